#!/usr/bin/env bash
# Builds the module and mirelda-host, and nothing else (quietly; a log is kept), then runs
#   mirelda-host capture "$@"
# in the folder it was called from, e.g. scripts/capture.sh --out viewport.png
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" capture
mkdir -p "$root/build"
log="$root/build/capture-build.log"
if ! (cd "$root" && cmake --preset linux && cmake --build --preset linux --target mirelda-host) >"$log" 2>&1 </dev/null; then
  cat "$log" >&2
  echo "build failed; the log is $log" >&2
  exit 2
fi
exec "$root/build/linux/bin/mirelda-host" capture "$@"
