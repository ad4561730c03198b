#!/bin/sh
# write_faults.sh TOOL WORK
# Writes that fail after a successful call: into a full device and past a file size
# limit. Each run must exit 2, say which file it could not write, and leave no file, whole
# or partial, and no temporary file beside it. Also names left empty, which a CMake list
# cannot pass.
set -u
tool=$1
work=$2/write_faults
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failed=0

expect() { # expect WHAT STDERR-PATTERN FILE... -- COMMAND...
  what=$1 pattern=$2
  shift 2
  files=
  while [ "$1" != -- ]; do files="$files $1"; shift; done
  shift
  "$@" >out.txt 2>err.txt
  status=$?
  if [ $status -ne 2 ]; then echo "$what: exit $status, expected 2"; failed=1; fi
  if ! grep -q -- "$pattern" err.txt; then echo "$what: stderr lacks '$pattern':"; cat err.txt; failed=1; fi
  for f in $files; do
    if [ -f "$f" ]; then echo "$what: $f was left behind"; failed=1; fi
  done
  if ls -A | grep -q 'mirelda-tmp$'; then echo "$what: a temporary file was left behind"; failed=1; fi
  # A failed write comes after the call, which the first line still reports.
  if [ -n "$files" ] && ! head -n 1 out.txt | grep -q '^0 CAPTURE_OK'; then
    echo "$what: first line '$(head -n 1 out.txt)'"; failed=1
  fi
  rm -f out.txt err.txt
}

if [ -w /dev/full ]; then
  for name in full.ppm full.png full.raw; do
    ln -sf /dev/full "$name"
  done
  expect "PPM into a full device" "cannot write full.ppm" -- "$tool" capture --out full.ppm
  expect "PNG into a full device" "cannot write full.png" -- "$tool" capture --out full.png
  expect "raw into a full device" "cannot write full.raw" -- "$tool" capture --raw full.raw
  expect "raw beside a full device" "cannot write full.ppm" cut.raw -- \
    "$tool" capture --raw cut.raw --out full.ppm
  rm -f full.ppm full.png full.raw
fi

# One block (512 or 1024 bytes, by the shell): smaller than any file of the default capture.
for name in cut.ppm cut.png cut.raw; do
  case $name in *.raw) option=--raw ;; *) option=--out ;; esac
  expect "$name past a file size limit" "cannot write $name" $name -- \
    sh -c 'ulimit -f 1 && exec "$@"' sh "$tool" capture $option $name
done

# Two outputs into one file, by one name or through a link, are refused before the call:
# the file stays as it was.
echo old >same.ppm
ln -sf same.ppm link.ppm
expect "--raw and --out the same file" "name the same file" -- "$tool" capture --raw same.ppm --out same.ppm
expect "--raw and --out the same file by a link" "name the same file" -- "$tool" capture --raw link.ppm --out same.ppm
if [ "$(cat same.ppm)" != old ]; then echo "one file twice: same.ppm was written"; failed=1; fi
rm -f same.ppm link.ppm

# A link where a temporary file once went is a user's own: it stays, what it names stays as
# it was, and the output is a file of its own.
echo precious >victim
ln -s victim planted.ppm.part
if ! "$tool" capture --out planted.ppm >/dev/null 2>&1; then echo "planted link: the capture failed"; failed=1; fi
if [ "$(cat victim)" != precious ] || [ -L planted.ppm ] || [ ! -f planted.ppm ] ||
  [ "$(readlink planted.ppm.part)" != victim ] || ls -A | grep -q 'mirelda-tmp$'; then
  echo "planted link: followed or removed"; failed=1
fi
rm -f victim planted.ppm planted.ppm.part

for option in --image --module --scene --out --raw; do
  expect "$option left empty" "$option needs" -- "$tool" capture $option ""
done

exit $failed
