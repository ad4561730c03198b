#!/usr/bin/env bash
# Builds the release archives into dist/ (emptied first): the Linux tar.gz and the Windows
# ZIP, each a release build laid out for the host's folder, and beside each the module's
# debugging information in a -debug archive of the same layout; every archive with its
# SHA-256.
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
  # The module's debugging information, alone, in an archive named like the release's.
  cpack --preset "$preset" -D CPACK_ARCHIVE_COMPONENT_INSTALL=ON -D CPACK_COMPONENTS_ALL=debug
done
rm -rf dist/_CPack_Packages # CPack's staging folder
ls -l dist
