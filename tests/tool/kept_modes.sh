#!/bin/sh
# kept_modes.sh TOOL MODULE WORK
# The tool's outputs (--raw, --out, validate's --junit) put in place of files that were
# there keep those files' modes, and, run as root, their owners and groups; a new output
# has the mode a plain open gives.
set -u
tool=$1 module=$2
work=$3/kept_modes
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failed=0
root=false
[ "$(id -u)" = 0 ] && root=true

for name in r.raw o.ppm j.xml; do
  echo old >"$name"
  if $root; then chown 4321:8765 "$name"; fi # before the mode, which a change of owner alters
  chmod 0604 "$name"
done
umask 022
"$tool" capture --raw r.raw --out o.ppm >/dev/null || { echo "capture failed"; failed=1; }
"$tool" validate --module "$module" --only exports/names --junit j.xml >/dev/null ||
  { echo "validate failed"; failed=1; }
"$tool" capture --raw new.raw >/dev/null || { echo "capture of a new file failed"; failed=1; }

for name in r.raw o.ppm j.xml; do
  if [ "$(head -c 3 "$name")" = old ]; then echo "$name was not replaced"; failed=1; fi
  expected=604:$(id -u):$(id -g)
  if $root; then expected=604:4321:8765; fi
  kept=$(stat -c %a:%u:%g "$name")
  if [ "$kept" != "$expected" ]; then echo "$name: mode, owner, group $kept, expected $expected"; failed=1; fi
done
if [ "$(stat -c %a new.raw)" != 644 ]; then echo "new.raw: mode $(stat -c %a new.raw), expected 644"; failed=1; fi
if ls -A | grep -q 'mirelda-tmp$'; then echo "a temporary file was left behind"; failed=1; fi
exit $failed
