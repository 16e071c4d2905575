#!/usr/bin/env bash
# Installs what is missing (with the test tools), builds everything (library, kvzip, desktop
# programs, tests, benchmarks) and runs every test. With --sanitize, builds a second
# tree under AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests there too.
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
     ctest --output-on-failure -j"$(nproc)")
fi
