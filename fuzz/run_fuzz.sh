#!/usr/bin/env bash
# Builds the fuzz target with clang and runs it for a bounded time.
#   fuzz/run_fuzz.sh [SECONDS] [extra libFuzzer arguments...]
# Environment: FUZZ_BUILD (build folder, default build-fuzz at the top of the work tree),
# FUZZ_CORPUS (corpus folder, default $FUZZ_BUILD/corpus), FUZZ_JOBS (parallel fuzzing jobs,
# default 1). Crashes land in $FUZZ_BUILD/artifacts; the script exits non-zero when any did.
# With several jobs, libFuzzer's fork mode runs them on one shared corpus and goes on past a
# crash, a time-out or an out-of-memory input (each is kept as an artifact), so a finding
# stops one child, not the run. Inputs kept in fuzz/regressions seed every run, and so do
# the archives of fuzz/method_seeds: members of bzip2 and LZMA (Python's zipfile), XZ and
# Zstandard (streams of the xz and zstd tools), one byte of options before each, which
# make_seeds does not write.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=${1:-120}
shift || true
build=${FUZZ_BUILD:-$root/build-fuzz}
corpus=${FUZZ_CORPUS:-$build/corpus}
jobs=${FUZZ_JOBS:-1}

bash "$root/scripts/deps.sh" --fuzz

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j4
mkdir -p "$corpus" "$build/artifacts" "$build/seeds"
"$build/make_seeds" "$build/seeds"

args=(-max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20
      -artifact_prefix="$build/artifacts/" -print_final_stats=1)
if [ "$jobs" -gt 1 ]; then
  args+=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi
cd "$build"
status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
  "$build/fuzz_archive" "${args[@]}" "$@" "$corpus" "$build/seeds" "$here/method_seeds" "$here/regressions" || status=$?
if ls "$build"/artifacts/* >/dev/null 2>&1; then
  echo "findings in $build/artifacts:" && ls -l "$build/artifacts"
  exit 1
fi
exit "$status"
