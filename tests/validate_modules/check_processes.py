"""Runs `mirelda-host validate` on a module that forks, and checks that no process of a case
outlives the case or the validator, and that a stopped validator leaves no file behind.

usage: check_processes.py --tool TOOL --module MODULE --folder FOLDER [--short-limit SECONDS]

The module (forks_and_sleeps.c) forks a sleeping process in every capture and hangs when
there is no document; it writes each process's id into the file MIRELDA_VALIDATE_TEST_PIDS
names. Each scenario below runs the validator in a fresh folder and then looks for those
processes: every one must be gone, whether its case passed, timed out, or the validator
was stopped by a signal while the case hung.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

# Each: a name, the signal that stops the validator while a case hangs (None: it runs to its
# end), and the cases it runs.
SCENARIOS = [
    ("ends with its case", None, ["--only", "pixels/1920x1080_to_640", "--only", "host/no_document"]),
    ("stopped by TERM", signal.SIGTERM, ["--only", "host/no_document"]),
    ("stopped by HUP", signal.SIGHUP, ["--only", "host/no_document"]),
    ("stopped by INT", signal.SIGINT, ["--only", "host/no_document"]),
    ("stopped by KILL", signal.SIGKILL, ["--only", "host/no_document"]),
]
# How long to wait for something that should happen at once, before calling it a failure;
# only a bound against waiting for ever, never a measure.
PATIENCE = 60


def fail(scenario, message):
    sys.stderr.write("check_processes: {}: {}\n".format(scenario, message))
    sys.exit(1)


def noted(pids):
    try:
        with open(pids) as file:
            return [line.split() for line in file if len(line.split()) == 2]
    except FileNotFoundError:
        return []


def alive(pid):
    # A zombie is gone: it runs nothing, and only waits for a parent to collect it.
    try:
        with open("/proc/{}/stat".format(pid)) as file:
            return file.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def until(condition):
    deadline = time.monotonic() + PATIENCE
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def defaults():
    # The stop signals as the system has them, whatever the test runner ignores.
    for each in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(each, signal.SIG_DFL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--short-limit", default="3")
    options = parser.parse_args()

    for name, stop, cases in SCENARIOS:
        folder = os.path.join(options.folder, name.replace(" ", "_"))
        shutil.rmtree(folder, ignore_errors=True)
        reports = os.path.join(folder, "reports")
        os.makedirs(reports)
        pids = os.path.join(folder, "pids")
        environment = dict(os.environ, MIRELDA_VALIDATE_TEST_PIDS=pids)
        limit = options.short_limit if stop is None else "86400"
        command = [options.tool, "validate", "--module", options.module, "--timeout", limit,
                   "--junit", os.path.join(reports, "report.xml")] + cases
        validator = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment,
                                     preexec_fn=defaults)
        if stop is not None:
            if not until(lambda: {kind for kind, _ in noted(pids)} >= {"case", "fork"}):
                validator.kill()
                fail(name, "the hanging case never started its processes")
            validator.send_signal(stop)
        try:
            _, errors = validator.communicate(timeout=PATIENCE if stop is not None else None)
        except subprocess.TimeoutExpired:
            validator.kill()
            fail(name, "the validator did not end")
        expected = 1 if stop is None else -stop
        if validator.returncode != expected:
            fail(name, "the validator exited with {}, where {} was expected: {}".format(
                validator.returncode, expected, errors.decode("utf-8", "replace")))
        processes = noted(pids)
        if not processes:
            fail(name, "the module noted no process")
        if not until(lambda: not any(alive(pid) for _, pid in processes)):
            left = ["{} {}".format(kind, pid) for kind, pid in processes if alive(pid)]
            for _, pid in processes:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
            fail(name, "processes outlived the validator: " + ", ".join(left))
        left = os.listdir(reports)
        if stop is not None and left:
            fail(name, "the stopped validator left files behind: " + ", ".join(left))
        print("{}: {} processes noted, none left".format(name, len(processes)))


if __name__ == "__main__":
    main()
