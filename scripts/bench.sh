#!/usr/bin/env bash
# Builds the benchmark (optimised) and runs it; arguments go to Google Benchmark, e.g.
#   scripts/bench.sh --benchmark_filter=1920x1080
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh bench
cmake --preset bench >/dev/null
cmake --build --preset bench
exec build/bench/bin/mirelda_bench "$@"
