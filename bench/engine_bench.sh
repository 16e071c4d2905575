#!/usr/bin/env bash
# Runs engine_bench on the mixed corpus, pinned to one CPU so that the engines and zlib meet
# the same conditions. Builds the corpus first when it is missing.
#
# usage: bench/engine_bench.sh [BUILD_DIR] [engine_bench options...]
#   BUILD_DIR defaults to build; the corpus lives in $ZB_CORPUS (default /tmp/zipbench/corpus).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
shift || true
corpus="${ZB_CORPUS:-/tmp/zipbench/corpus}"
maker="$root/../shared/bench/make-corpus.py"
if [ ! -d "$corpus/mixed" ]; then
  [ -f "$maker" ] || { echo "no corpus at $corpus and no $maker" >&2; exit 1; }
  python3 "$maker" --out "$corpus"
fi
bench="$root/$build/bench/engine_bench"
[ -x "$bench" ] || cmake --build "$root/$build" --target engine_bench
cpu=$(( $(nproc) - 1 ))
if command -v taskset >/dev/null; then
  exec taskset -c "$cpu" "$bench" "$@" "$corpus/mixed"
fi
exec "$bench" "$@" "$corpus/mixed"
