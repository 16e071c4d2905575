#!/usr/bin/env bash
# kvzip create of one member of 3 GiB beside one of 300 MB, per byte, and Info-ZIP's zip -6
# on the same files: does a member past 2 GiB (64-bit counts and positions) cost more per
# byte than a small one? Both files are built alike from the benchmark corpus:
# in every 32 MiB, 8 MiB of the corpus's mixed files one after another, then a 24 MiB hole
# (sparse, so the 3 GiB file takes some 770 MB of disk). kvzip runs on all cores and on one
# (-T 1, what zip uses). Prints the median of REPEAT runs (default 1: zip takes some 90 s on
# the 3 GiB file) in seconds and in
# nanoseconds per byte, the two sizes side by side, and the 3 GiB figure per byte as a
# multiple of the 300 MB one (1.00: the same cost per byte).
#
#   bench/large_member.sh [BUILD_DIR]
# Environment: CORPUS (default /tmp/corpus, built by make-corpus.py when missing),
# WORK (scratch folder, default /tmp/kvbench-large), REPEAT.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
kvzip=$build/tools/kvzip/kvzip
corpus=${CORPUS:-/tmp/corpus}
work=${WORK:-/tmp/kvbench-large}
repeat=${REPEAT:-1}
shared=$root/../shared/bench
[ -d "$shared" ] || shared=/work/shared/bench

[ -x "$kvzip" ] || { echo "no $kvzip: build the project first (scripts/build.sh)" >&2; exit 1; }
command -v zip >/dev/null || { echo "missing zip" >&2; exit 1; }
if [ ! -d "$corpus/mixed" ]; then
  python3 "$shared/make-corpus.py" --out "$corpus"
fi
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# The two inputs: 300 MB and 3 GiB, corpus stretches between holes.
python3 - "$corpus/mixed" "$work" <<'PY'
import os, sys
source, work = sys.argv[1], sys.argv[2]
blob = bytearray()
for folder, _, files in sorted(os.walk(source)):
    for name in sorted(files):
        with open(os.path.join(folder, name), "rb") as f:
            blob += f.read()
stretch, period = 8 << 20, 32 << 20
while len(blob) < stretch:
    blob += blob
data = bytes(blob[:stretch])
for name, size in (("300MB.bin", 300_000_000), ("3GiB.bin", 3 << 30)):
    with open(os.path.join(work, name), "wb") as f:
        for start in range(0, size, period):
            f.seek(start)
            f.write(data[: min(stretch, size - start)])
        f.truncate(size)
PY

# measure TOOL FILE CMD: the median wall time of REPEAT runs of CMD (after removing the
# archive), in seconds.
results=$work/results.tsv
: >"$results"
measure() {
  local tool=$1 file=$2 cmd=$3 times=() i t0 t1
  for ((i = 0; i < repeat; i++)); do
    rm -f "$work/out.zip"
    t0=$(date +%s%N)
    if ! bash -c "$cmd" >"$work/cmd.out" 2>&1; then
      echo "FAILED: $tool on $file: $cmd" >&2
      tail -5 "$work/cmd.out" >&2
      printf '%s\t%s\tfail\n' "$tool" "$file" >>"$results"
      return 0
    fi
    t1=$(date +%s%N)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) / 1e9}')")
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf '%s\t%s\t%s\n' "$tool" "$file" "$median" >>"$results"
  printf '  %-14s %-10s %8.3f s\n' "$tool" "$file" "$median" >&2
}

cd "$work"
for file in 300MB.bin 3GiB.bin; do
  cat "$file" >/dev/null  # into the page cache, so that no tool pays for the disk alone
  measure "kvzip" "$file" "$kvzip create out.zip $file"
  measure "kvzip -T 1" "$file" "$kvzip create -T 1 out.zip $file"
  measure "zip -6" "$file" "zip -6 -q out.zip $file"
done

echo
python3 - "$results" <<'PY'
import sys
sizes = {"300MB.bin": 300_000_000, "3GiB.bin": 3 << 30}
rows = {}
for line in open(sys.argv[1]):
    tool, name, t = line.rstrip("\n").split("\t")
    rows.setdefault(tool, {})[name] = None if t == "fail" else float(t)
print(f"{'create, one member':<20} {'300 MB s':>9} {'ns/B':>7} {'3 GiB s':>9} {'ns/B':>7} {'3 GiB / 300 MB per byte':>24}")
print("-" * 80)
for tool, times in rows.items():
    cells, per_byte = [], {}
    for name in ("300MB.bin", "3GiB.bin"):
        t = times.get(name)
        if t is None:
            cells += ["failed", ""]
            continue
        per_byte[name] = t * 1e9 / sizes[name]
        cells += [f"{t:.3f}", f"{per_byte[name]:.3f}"]
    ratio = ""
    if len(per_byte) == 2 and per_byte["300MB.bin"] > 0:
        ratio = f"{per_byte['3GiB.bin'] / per_byte['300MB.bin']:.2f}"
    print(f"{tool:<20} {cells[0]:>9} {cells[1]:>7} {cells[2]:>9} {cells[3]:>7} {ratio:>24}")
PY
