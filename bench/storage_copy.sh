#!/usr/bin/env bash
# Builds the storage copy benchmark and runs it: a file copied through two KVFile objects,
# byte by byte and in blocks, beside `cp` of the same file in the same run.
#
#   bench/storage_copy.sh [BUILD_DIR] [-- options of storage_copy_bench]
# Options: --size MB (default 100), --repeat N (default 3), --dir FOLDER, --block BYTES.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  bash "$root/scripts/build.sh" "$build"
fi
cmake --build "$build" --target storage_copy_bench -j"${JOBS:-4}" >/dev/null
"$build/bench/storage_copy_bench" "$@"
