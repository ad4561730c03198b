"""Runs `mirelda-host validate` and checks its report from the outside.

usage: check_report.py --tool TOOL [--emulator RUNNER] --exit N [--expect REGEX]... [--junit FILE]
                       [--most-files N] -- VALIDATE-ARGUMENTS...

The report must be complete whatever the module did: a first line, one line per case that
`validate --list` gives for the same arguments, in that order, each PASS, FAIL, CRASH,
TIMEOUT or ERROR with the case's name, and a last line whose counts are those of the
lines. It must be UTF-8 with no control character but its line ends, whatever the module
printed. The exit status must be N, and every REGEX must match a whole line of the report.
With --junit, FILE is passed to the run, and afterwards must be well-formed XML with one
testcase per listed case, in order, each saying what its report line says; where there is
an ERROR line (the validator's own trouble) there must be no such file. --most-files runs
the validator with at most N open files (POSIX).
"""

import argparse
import os
import re
import subprocess
import sys
import unicodedata
import xml.etree.ElementTree as ElementTree

LINE = re.compile(r"(PASS|FAIL|CRASH|TIMEOUT|ERROR) (\S+)(?:: (.+))?")
SUMMARY = re.compile(r"validate: (\d+) passed, (\d+) failed, (\d+) crashed, (\d+) timed out(?:, (\d+) not judged)?")
KINDS = ("PASS", "FAIL", "CRASH", "TIMEOUT", "ERROR")
BIDI_CONTROLS = ("LRE", "RLE", "LRO", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI")


def run(command, most_files=None):
    def limit():
        import resource
        resource.setrlimit(resource.RLIMIT_NOFILE, (most_files, most_files))

    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          preexec_fn=limit if most_files else None)
    try:
        # Windows ends a line with CR LF: a line end, not a module's byte.
        text = done.stdout.decode("utf-8").replace("\r\n", "\n")
    except UnicodeDecodeError as error:
        fail("the report is not UTF-8: {}".format(error), done.stdout.decode("utf-8", "replace").split("\n"))
    # Nothing that moves a terminal's cursor or repaints what it shows: a module's bytes are
    # quoted, never passed through.
    steering = [c for c in text if c != "\n" and (unicodedata.category(c) in ("Cc", "Zl", "Zp") or
                                                  unicodedata.bidirectional(c) in BIDI_CONTROLS)]
    if steering:
        fail("the report holds control characters {!r}".format(sorted(set(steering))), text.split("\n"))
    return done.returncode, text.split("\n")[:-1] if text.endswith("\n") else text.split("\n"), \
        done.stderr.decode("utf-8", "replace")


def fail(message, lines=()):
    sys.stderr.write("check_report: " + message + "\n")
    for line in lines:
        sys.stderr.write("  | " + line + "\n")
    sys.exit(1)


def check_junit(path, names, results):
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        fail("the JUnit file {} does not parse: {}".format(path, error))
    cases = root.findall("./testsuite/testcase")
    if root.tag != "testsuites" or len(cases) != len(names):
        fail("the JUnit file has {} testcases under <{}>, the list {} cases".format(len(cases), root.tag, len(names)))
    if root.get("tests") != str(len(names)):
        fail("the JUnit file counts {} tests, the list {}".format(root.get("tests"), len(names)))
    for case, name, (kind, message) in zip(cases, names, results):
        full = "{}/{}".format(case.get("classname"), case.get("name"))
        if full != name:
            fail("JUnit testcase {} where the list has {}".format(full, name))
        try:
            if float(case.get("time")) < 0:
                raise ValueError
        except (TypeError, ValueError):
            fail("JUnit testcase {} has no time in seconds".format(name))
        failures, errors = case.findall("failure"), case.findall("error")
        if kind == "PASS" and (failures or errors):
            fail("JUnit testcase {} is not a pass, as the report says it is".format(name))
        if kind == "FAIL" and (len(failures) != 1 or failures[0].get("message") != message):
            fail("JUnit testcase {} does not carry the report's failure {!r}".format(name, message))
        if kind in ("CRASH", "TIMEOUT") and (len(errors) != 1 or errors[0].get("type") != kind):
            fail("JUnit testcase {} does not carry the report's {}".format(name, kind))
        if kind == "CRASH" and errors[0].get("message") != message:
            fail("JUnit testcase {} does not carry the report's crash {!r}".format(name, message))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--exit", type=int, required=True)
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--junit")
    parser.add_argument("--most-files", type=int)
    parser.add_argument("arguments", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    arguments = [a for a in options.arguments if a != "--"]
    tool = ([options.emulator] if options.emulator else []) + [options.tool, "validate"]

    status, names, errors = run(tool + arguments + ["--list"])
    if status != 0 or not names:
        fail("validate --list exited with {}: {}".format(status, errors))

    if options.junit:
        if os.path.exists(options.junit):
            os.remove(options.junit)
        arguments += ["--junit", options.junit]
    status, lines, errors = run(tool + arguments, options.most_files)
    if status != options.exit:
        fail("validate exited with {}, where {} was expected; its error output: {}".format(status, options.exit, errors),
             lines)
    if len(lines) != len(names) + 2 or not lines[0].startswith("validate: {} case".format(len(names))):
        fail("the report is not a first line, one line for each of the {} cases and a last line".format(len(names)),
             lines)

    counts = {kind: 0 for kind in KINDS}
    results = []
    for name, line in zip(names, lines[1:-1]):
        match = LINE.fullmatch(line)
        if not match or match.group(2) != name:
            fail("the report has {!r} where the case {} belongs".format(line, name), lines)
        kind, message = match.group(1), match.group(3)
        if (message is None) != (kind in ("PASS", "TIMEOUT")):
            fail("the line {!r} should {}say why".format(line, "not " if message is None else ""), lines)
        counts[kind] += 1
        results.append((kind, message))
    summary = SUMMARY.fullmatch(lines[-1])
    if not summary or [int(n or 0) for n in summary.groups()] != [counts[k] for k in KINDS] or \
            (summary.group(5) is not None and counts["ERROR"] == 0):
        fail("the last line does not count the report's lines", lines)
    if counts["ERROR"] and status != 2:
        fail("a report with ERROR lines, the validator's own trouble, exited with {}, not 2".format(status), lines)
    for expected in options.expect:
        if not any(re.fullmatch(expected, line) for line in lines):
            fail("no line of the report matches {!r}".format(expected), lines)
    if options.junit and counts["ERROR"]:
        if os.path.exists(options.junit):
            fail("a run with no verdict on the module left a JUnit file {}".format(options.junit), lines)
    elif options.junit:
        check_junit(options.junit, names, results)
    print("\n".join(lines))


if __name__ == "__main__":
    main()
