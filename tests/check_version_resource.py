"""check_version_resource.py FILE VERSION

Reads FILE's Windows version resource back, as Explorer and installers read it, and checks
that it carries VERSION (major.minor.patch) in both numeric and both text fields, names the
file it was built as, and describes it.
"""

import os
import sys

import pefile


def fail(message):
    sys.exit("{}: {}".format(sys.argv[1], message))


def main():
    path, version = sys.argv[1], sys.argv[2]
    image = pefile.PE(path, fast_load=True)
    image.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not getattr(image, "VS_FIXEDFILEINFO", None):
        fail("no version resource")

    major, minor, patch = (int(part) for part in version.split("."))
    expected = ((major << 16) | minor, patch << 16)
    fixed = image.VS_FIXEDFILEINFO[0]
    for field in ("FileVersion", "ProductVersion"):
        found = (getattr(fixed, field + "MS"), getattr(fixed, field + "LS"))
        if found != expected:
            fail("numeric {} {:#x},{:#x}, expected {:#x},{:#x}".format(field, *(found + expected)))

    strings = {}
    for info in image.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update((key.decode(), value.decode()) for key, value in table.entries.items())
    wanted = {
        "FileVersion": version,
        "ProductVersion": version,
        "OriginalFilename": os.path.basename(path),
    }
    for key, value in wanted.items():
        if strings.get(key) != value:
            fail("{} is {!r}, expected {!r}".format(key, strings.get(key), value))
    if not strings.get("FileDescription"):
        fail("no FileDescription")
    print("{}: {}".format(os.path.basename(path), ", ".join(
        "{}={}".format(key, strings[key]) for key in sorted(strings))))


if __name__ == "__main__":
    main()
