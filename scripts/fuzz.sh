#!/usr/bin/env bash
# Runs the capture fuzzer (built by the fuzz preset) from the seed corpus. Arguments go to
# libFuzzer; the default is a run without end: stop it with Ctrl-C.
#   scripts/fuzz.sh -runs=1000000        a bounded run, as the test command makes
#   scripts/fuzz.sh -max_total_time=3600 an hour
# New inputs go to build/fuzz/corpus; a failing input to build/fuzz/artifacts/. Copy such
# an input into fuzz/regressions/ once it is fixed: every test build replays that folder.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/fuzz/bin/mirelda_capture_fuzzer ] || { cmake --preset fuzz >/dev/null && cmake --build --preset fuzz; }
mkdir -p build/fuzz/corpus build/fuzz/artifacts
# One process starts from seed 1, so that a bounded run (the test command's) repeats
# exactly. Workers (-jobs, -workers) would all be handed that same seed and run alike:
# without one, each picks its own and names it in its log ("INFO: Seed:"). A -seed given
# here still wins.
seed=-seed=1
for arg in "$@"; do
  case "$arg" in -jobs=* | -workers=*) seed= ;; esac
done
exec build/fuzz/bin/mirelda_capture_fuzzer -max_len=64 ${seed:+"$seed"} -print_final_stats=1 \
  -artifact_prefix=build/fuzz/artifacts/ "$@" build/fuzz/corpus fuzz/corpus
