#!/usr/bin/env bash
# Installs the Debian packages a build needs, once: only those that are missing.
# Usage: scripts/install-deps.sh [capture] [linux] [python] [windows] [bench] [fuzz]   (default: linux)
set -euo pipefail

[ $# -eq 0 ] && set -- linux
packages=(cmake ninja-build binutils)
# The linux preset's build: the compilers, GoogleTest (the preset configures the tests)
# and libpng for the tool's PNG files.
build=(g++ gcc libgtest-dev libpng-dev)
for target in "$@"; do
  case "$target" in
    # All that scripts/capture.sh needs.
    capture) packages+=("${build[@]}") ;;
    # The Linux suite besides: qemu-user runs the row kernels' tests on processor models
    # without AVX2 or SSSE3; pkgconf reads the release's pkg-config file as a caller's
    # build does; clang-tidy reads the project's code in a clang build of it (the
    # linux-tidy preset).
    linux) packages+=("${build[@]}" qemu-user clang-format git pkgconf clang clang-tidy) ;;
    # pytest, numpy and Pillow for Debian's /usr/bin/python3; Chromium, its driver and
    # Selenium to open the frame server's page in a real browser.
    python) packages+=(python3 python3-pytest python3-numpy python3-pil chromium chromium-driver python3-selenium) ;;
    # The cross compilers, Wine to run the Windows programs, GoogleTest's sources to build
    # it for Windows, stb's header-only PNG codecs (no libpng is packaged for mingw), and
    # pefile to read the version resources back.
    windows) packages+=(g++-mingw-w64-x86-64 wine64 googletest libstb-dev python3-pefile) ;;
    bench) packages+=(g++ gcc libbenchmark-dev libopencv-dev) ;;
    # clang with libFuzzer and the sanitizer runtimes; libpng for the image fuzzer, which
    # reads PNG as the Linux tool does.
    fuzz) packages+=(clang libclang-rt-14-dev libpng-dev) ;;
    *) echo "install-deps: unknown target $target" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
