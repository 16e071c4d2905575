#!/usr/bin/env bash
# Installs what is missing (with the test tools), builds everything (library, kvzip, desktop
# programs, tests, benchmarks) and runs every test with CTest. The build also links
# zlib-only variants of the storage, engine and archive tests (CTest label zlib: zlib's
# inflate and CRC-32, the fallback of machines without libisal; only the two sources that
# read KVZIP_WITH_ISAL are compiled twice) and replays the fuzz seeds that fuzz/make_seeds
# writes. With --sanitize, builds a second tree under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test there too, but for those of label large
# (files of 2 to 5 GiB, minutes of disk writes each), which the main tree ran already.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --tests
bash scripts/build.sh build -DKVZIP_TESTS=ON -DKVZIP_BENCH=ON
(cd build && ctest --output-on-failure -j"$(nproc)")
if [ "${1:-}" = "--sanitize" ]; then
  bash scripts/build.sh build-asan -DKVZIP_SANITIZE=ON -DKVZIP_TESTS=ON -DKVZIP_BENCH=OFF
  # Qt and fontconfig keep some memory until exit on purpose; scripts/lsan.supp names them.
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" \
     ctest --output-on-failure -j"$(nproc)" -LE large)
fi
