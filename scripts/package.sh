#!/usr/bin/env bash
# Builds the release archives into dist/ (emptied first): the Linux tar.gz and the Windows
# ZIP, each a release build laid out for the host's folder, with its SHA-256 beside it.
# Usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh linux windows
rm -rf dist
for preset in release-linux release-windows; do
  echo "== $preset ==" >&2
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  cpack --preset "$preset"
done
rm -rf dist/_CPack_Packages # CPack's staging folder
ls -l dist
