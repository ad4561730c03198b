#!/usr/bin/env bash
# Builds and runs the test suites: Linux, Linux under AddressSanitizer and
# UndefinedBehaviorSanitizer, then Windows under Wine.
# Usage: scripts/test.sh [linux] [asan] [windows]   (default: all, in that order)
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 0 ] && set -- linux asan windows

# The Windows suite leaves a Wine server waiting for more programs; end it with the run.
stop_wine() {
  if [ -d build/windows-mingw/wineprefix ] && command -v wineserver >/dev/null; then
    WINEPREFIX="$PWD/build/windows-mingw/wineprefix" wineserver -k >/dev/null 2>&1 || true
  fi
}
trap stop_wine EXIT

for target in "$@"; do
  case "$target" in
    linux) preset=linux deps=linux ;;
    asan) preset=linux-asan deps=linux ;;
    windows) preset=windows-mingw deps=windows ;;
    *) echo "test.sh: unknown suite $target (linux, asan or windows)" >&2; exit 2 ;;
  esac
  bash scripts/install-deps.sh "$deps"
  echo "== $target suite ==" >&2
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
