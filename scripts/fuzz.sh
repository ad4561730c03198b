#!/usr/bin/env bash
# Runs the fuzzers built by the fuzz preset from their seed corpora: `capture` (the module's
# exported capture through the emulated host) and `image` (the tool's PPM and PNG readers).
# The arguments after the name go to libFuzzer; the default is a run without end: stop it
# with Ctrl-C. Without a name, both run, one after the other, each with the arguments given,
# which must then bound the run.
#   scripts/fuzz.sh capture                  the capture fuzzer until stopped
#   scripts/fuzz.sh image -max_total_time=3600
#   scripts/fuzz.sh -runs=1000000            both, a bounded run each
# New inputs go to build/fuzz/corpus (build/fuzz/image_corpus); a failing input to
# build/fuzz/artifacts/ (build/fuzz/image_artifacts/). Copy such an input into
# fuzz/regressions/ (fuzz/image_regressions/) once it is fixed: every test build replays
# those folders.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  capture | image) fuzzers=("$1"); shift ;;
  *)
    fuzzers=(capture image)
    bounded=
    for arg in "$@"; do
      case "$arg" in -runs=* | -max_total_time=*) bounded=yes ;; esac
    done
    if [ -z "$bounded" ]; then
      echo "fuzz.sh: name one fuzzer (capture or image) for a run without end, or bound both with -runs= or -max_total_time=" >&2
      exit 2
    fi
    ;;
esac

if [ ! -x build/fuzz/bin/mirelda_capture_fuzzer ] || [ ! -x build/fuzz/bin/mirelda_image_fuzzer ]; then
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz
fi

# One process starts from seed 1, so that a bounded run (the test command's) repeats
# exactly. Workers (-jobs, -workers) would all be handed that same seed and run alike:
# without one, each picks its own and names it in its log ("INFO: Seed:"). A -seed given
# here still wins.
seed=-seed=1
for arg in "$@"; do
  case "$arg" in -jobs=* | -workers=*) seed= ;; esac
done

for fuzzer in "${fuzzers[@]}"; do
  case "$fuzzer" in
    # The capture's input is a handful of fields; a picture file needs room for its chunks.
    capture) binary=mirelda_capture_fuzzer max_len=64 seeds=fuzz/corpus corpus=build/fuzz/corpus artifacts=build/fuzz/artifacts/ ;;
    image) binary=mirelda_image_fuzzer max_len=4096 seeds=fuzz/image_corpus corpus=build/fuzz/image_corpus artifacts=build/fuzz/image_artifacts/ ;;
  esac
  mkdir -p "$corpus" "$artifacts"
  echo "== $fuzzer fuzzer ==" >&2
  "build/fuzz/bin/$binary" -max_len="$max_len" ${seed:+"$seed"} -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$@" "$corpus" "$seeds"
done
