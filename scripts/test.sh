#!/usr/bin/env bash
# Builds and runs the test suites: Linux (with the source layout and clang-tidy's checks), the
# Python caller against the Linux build, Linux under AddressSanitizer and
# UndefinedBehaviorSanitizer, Linux under ThreadSanitizer, Windows under Wine, bounded runs of
# the capture and image fuzzers, then the release archives, built and unpacked.
# Usage: scripts/test.sh [linux] [python] [asan] [tsan] [windows] [fuzz] [package]
#        (default: all, in that order)
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 0 ] && set -- linux python asan tsan windows fuzz package

# The Windows suite leaves a Wine server waiting for more programs; end it with the run,
# in the build's Wine environment (its wine-env.sh). Debian keeps wineserver off the PATH.
stop_wine() {
  local server
  server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  if [ -f build/windows-mingw/wine-env.sh ] && [ -x "$server" ]; then
    (. build/windows-mingw/wine-env.sh && [ -d "$WINEPREFIX" ] && "$server" -k) >/dev/null 2>&1 || true
  fi
}
trap stop_wine EXIT

passed=0 # set -e ends the script at the first suite that fails
for target in "$@"; do
  case "$target" in
    linux) preset=linux deps=linux ;;
    python) preset=linux deps="linux python" ;;
    asan) preset=linux-asan deps=linux ;;
    tsan) preset=linux-tsan deps=linux ;;
    windows) preset=windows-mingw deps=windows ;;
    fuzz) preset=fuzz deps=fuzz ;;
    package) preset="" deps="python windows" ;; # scripts/package.sh builds its own presets
    *) echo "test.sh: unknown suite $target (linux, python, asan, tsan, windows, fuzz or package)" >&2; exit 2 ;;
  esac
  # shellcheck disable=SC2086 # a suite may need several targets
  bash scripts/install-deps.sh $deps
  if [ "$target" = windows ] && [ ! -x build/linux/bin/mirelda-host ]; then
    # The Windows suite compares its tool with the Linux one.
    bash scripts/install-deps.sh linux
    cmake --preset linux
    cmake --build --preset linux --target mirelda-host
  fi
  echo "== $target suite ==" >&2
  # The layout .clang-format gives and clang-tidy's checks (.clang-tidy, in a clang build of
  # the module, the host library and the tool), run once, with the first suite's tools.
  if [ "$target" = linux ]; then
    bash scripts/check-format.sh
    cmake --preset linux-tidy
    cmake --build --preset linux-tidy
  fi
  if [ -n "$preset" ]; then
    cmake --preset "$preset"
    cmake --build --preset "$preset"
  fi
  if [ "$target" = fuzz ]; then
    bash scripts/fuzz.sh capture -runs="${MIRELDA_FUZZ_RUNS:-1000000}"
    # Each input is read three ways, one of them through a file: 500,000 take under a minute.
    bash scripts/fuzz.sh image -runs="${MIRELDA_IMAGE_FUZZ_RUNS:-500000}"
  elif [ "$target" = python ]; then
    # Debian's own interpreter, which the packages installed for it belong to, whatever else
    # comes first on PATH; nothing is written into the source tree.
    MIRELDA_BUILD_DIR="$PWD/build/linux" PYTHONDONTWRITEBYTECODE=1 \
      /usr/bin/python3 -m pytest -o cache_dir="$PWD/build/linux/pytest_cache" tests/python
  elif [ "$target" = package ]; then
    bash scripts/package.sh
    PYTHONDONTWRITEBYTECODE=1 \
      /usr/bin/python3 -m pytest -o cache_dir="$PWD/build/package/pytest_cache" tests/package
  else
    ctest --preset "$preset"
  fi
  passed=$((passed + 1))
done
echo "suites: $passed passed, 0 failed"
