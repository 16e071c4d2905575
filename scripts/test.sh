#!/usr/bin/env bash
# Installs what is missing (with the test tools), builds everything (library, kvzip, desktop
# programs, tests, benchmarks) and runs every test. A small second tree built without ISA-L
# (build-zlib) runs the storage, engine and archive tests on zlib's inflate and CRC-32, the
# fallback of machines without libisal. With --sanitize, builds a third tree under
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test there too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --tests
bash scripts/build.sh build -DKVZIP_TESTS=ON -DKVZIP_BENCH=ON
(cd build && ctest --output-on-failure -j"$(nproc)")
cmake -S . -B build-zlib -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVZIP_WITH_ISAL=OFF \
  -DKVZIP_TESTS=ON -DKVZIP_BENCH=OFF -DKVZIP_EXAMPLES=OFF >/dev/null
cmake --build build-zlib -j"${JOBS:-$(nproc)}" --target test_storage test_engines test_archive
# From the folder CTest would run them in.
for t in test_storage test_engines test_archive; do
  (cd build-zlib/tests && "./$t" --gtest_brief=1)
done
if [ "${1:-}" = "--sanitize" ]; then
  bash scripts/build.sh build-asan -DKVZIP_SANITIZE=ON -DKVZIP_TESTS=ON -DKVZIP_BENCH=OFF
  # Qt and fontconfig keep some memory until exit on purpose; scripts/lsan.supp names them.
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" \
     ctest --output-on-failure -j"$(nproc)")
fi
