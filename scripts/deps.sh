#!/usr/bin/env bash
# Installs the Debian packages that are missing.
#   scripts/deps.sh           what building and running need: compiler, CMake, Ninja, zlib,
#                             OpenSSL's libcrypto (password-protected members),
#                             ISA-L (a faster inflate and CRC-32; the build does without it),
#                             libbz2, liblzma and libzstd (the bzip2, LZMA, XZ and Zstandard
#                             methods; the build leaves out any it lacks),
#                             pkg-config, Qt 6 and fonts for the desktop programs, unzip,
#                             which judges the demo's archive, and file, which cpack -G DEB
#                             runs on every binary (dpkg-shlibdeps comes with
#                             build-essential's dpkg-dev)
#   scripts/deps.sh --tests   also what the tests and benchmarks use: GoogleTest, the peer
#                             tools (zip, 7z, bsdtar, Python, and bzip2, xz and zstd, which
#                             judge the methods' streams), e2fsprogs and attr for the
#                             attribute tests, dpkg-dev for the package test, strace, which
#                             shows that read_member writes no file
#   scripts/deps.sh --fuzz    also clang and its libFuzzer run-time, for fuzz/run_fuzz.sh
#   scripts/deps.sh --list [OPTIONS]  prints the packages the options name, one a line, and
#                             installs nothing
# The options may be combined.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config zlib1g-dev libssl-dev libisal-dev
          libbz2-dev liblzma-dev libzstd-dev qt6-base-dev fonts-dejavu-core unzip file)
list=false
for option in "$@"; do
  case "$option" in
    --list) list=true ;;
    --tests) packages+=(libgtest-dev libgmock-dev zip p7zip-full libarchive-tools python3
                        bzip2 xz-utils zstd e2fsprogs attr dpkg-dev strace) ;;
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    *) echo "usage: scripts/deps.sh [--list] [--tests] [--fuzz]" >&2; exit 2 ;;
  esac
done
if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
