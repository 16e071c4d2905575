#!/usr/bin/env bash
# Append and delete on the benchmark corpus, interleaved so that the machine's load falls on
# every figure alike: the library (bench/archive_bench), the library with its syncs turned
# into no-ops by eatmydata (when installed: the difference is what durability costs), an
# optional second build of the library (to compare two versions), and Info-ZIP's zip -g and
# zip -d as the peer. Prints the median of REPEAT runs (default 11) in milliseconds.
#
#   bench/append_delete.sh [BUILD_DIR] [OTHER_BUILD_DIR]
# Environment: CORPUS (default /tmp/corpus), WORK (default /tmp/kvbench-ad), SETS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
other=${2:-}
corpus=${CORPUS:-/tmp/corpus}
work=${WORK:-/tmp/kvbench-ad}
repeat=${REPEAT:-11}
sets=${SETS:-mixed many}
shared=$root/../shared/bench
[ -x "$build/bench/archive_bench" ] || { echo "no $build/bench/archive_bench: build first" >&2; exit 1; }
if [ ! -d "$corpus/mixed" ] || [ ! -d "$corpus/many" ]; then
  python3 "$shared/make-corpus.py" --out "$corpus"
fi
rm -rf "$work"
mkdir -p "$work"
add=$corpus/extra/append-4k.txt

variants=(library)
command -v eatmydata >/dev/null && variants+=("library-nosync")
[ -n "$other" ] && variants+=(other)
variants+=(zip)

# run VARIANT OP SET: one timed run in microseconds, after an untimed fresh copy.
run() {
  local variant=$1 op=$2 set=$3 victim=$4 cmd
  cp "$work/$set.zip" "$work/t.zip"
  rm -f "$work/t.bak" "$work"/.t.zip.kvtmp-*
  case $variant:$op in
    library:append) cmd="$build/bench/archive_bench append $work/t.zip $add" ;;
    library-nosync:append) cmd="eatmydata $build/bench/archive_bench append $work/t.zip $add" ;;
    other:append) cmd="$other/bench/archive_bench append $work/t.zip $add" ;;
    zip:append) cmd="zip -g -q -6 -j $work/t.zip $add" ;;
    library:delete) cmd="$build/bench/archive_bench delete $work/t.zip $victim" ;;
    library-nosync:delete) cmd="eatmydata $build/bench/archive_bench delete $work/t.zip $victim" ;;
    other:delete) cmd="$other/bench/archive_bench delete $work/t.zip $victim" ;;
    zip:delete) cmd="zip -d -q $work/t.zip $victim" ;;
  esac
  local t0 t1
  t0=$(date +%s%N)
  $cmd >/dev/null 2>&1 || { echo "FAILED: $cmd" >&2; exit 1; }
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}

for set in $sets; do
  (cd "$corpus" && zip -qr "$work/$set.zip" "$set")
  victim=$(unzip -Z1 "$work/$set.zip" | sed -n 2p)
  for op in append delete; do
    for v in "${variants[@]}"; do : >"$work/times.$v"; done
    for ((i = 0; i < repeat; i++)); do
      for v in "${variants[@]}"; do run "$v" "$op" "$set" "$victim" >>"$work/times.$v"; done
    done
    printf '%-6s %-7s' "$set" "$op"
    for v in "${variants[@]}"; do
      printf '  %s %7.1f ms' "$v" "$(sort -n "$work/times.$v" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)] / 1000}')"
    done
    echo
  done
done
