#!/usr/bin/env bash
# Times the library (bench/archive_bench) beside Info-ZIP zip/unzip, Python's zipfile,
# bsdtar and 7-Zip (on all cores) on the benchmark corpus, all in this one run, and prints a
# table of seconds, peak memory and the library's time as a multiple of each peer's (below 1
# means faster), then the archive sizes as multiples of Info-ZIP's zip -6.
#
#   bench/compare.sh [BUILD_DIR]
# Environment: CORPUS (default /tmp/corpus, built by make-corpus.py when missing),
# WORK (scratch folder, default /tmp/kvbench-work), REPEAT (runs per figure, the median is
# shown; default 3), ZLIMIT=0 to skip zlib's own figures, SETS="mixed many" to choose,
# METHODS=0 to skip the rows of the other compression methods (bzip2, LZMA, XZ and
# Zstandard through the kvzip tool, on the mixed set, beside 7-Zip's zip of the same method;
# 7-Zip writes no Zstandard members, so that row stands beside tar piped through zstd).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bench=$build/bench/archive_bench
corpus=${CORPUS:-/tmp/corpus}
work=${WORK:-/tmp/kvbench-work}
repeat=${REPEAT:-3}
sets=${SETS:-mixed many}
shared=$root/../shared/bench
[ -d "$shared" ] || shared=/work/shared/bench

[ -x "$bench" ] || { echo "no $bench: build the project first (scripts/build.sh)" >&2; exit 1; }
if [ ! -d "$corpus/mixed" ] || [ ! -d "$corpus/many" ]; then
  python3 "$shared/make-corpus.py" --out "$corpus"
fi
for tool in zip unzip bsdtar python3 7z; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
rm -rf "$work"
mkdir -p "$work"
results=$work/results.tsv
: >"$results"
sizes=$work/sizes.tsv
: >"$sizes"

# measure TASK TOOL PREP CMD: runs PREP (untimed) and CMD REPEAT times; records the median
# wall time and the largest peak resident set. PREP and CMD are shell text.
measure() {
  local task=$1 tool=$2 prep=$3 cmd=$4 times=() rss=0 i
  for ((i = 0; i < repeat; i++)); do
    bash -c "$prep" >/dev/null 2>&1 || true
    local t0 t1
    t0=$(date +%s%N)
    if ! /usr/bin/time -f "%M" -o "$work/time.out" bash -c "$cmd" >"$work/cmd.out" 2>&1; then
      echo "FAILED: $task / $tool: $cmd" >&2
      tail -5 "$work/cmd.out" >&2
      printf '%s\t%s\tfail\t0\n' "$task" "$tool" >>"$results"
      return 0
    fi
    t1=$(date +%s%N)
    read -r m <"$work/time.out"
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) / 1e9}')")
    ((m > rss)) && rss=$m
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf '%s\t%s\t%s\t%s\n' "$task" "$tool" "$median" "$rss" >>"$results"
  printf '  %-22s %-16s %8.3f s %8d KiB\n' "$task" "$tool" "$median" "$rss" >&2
}

py_create='import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for d, _, fs in os.walk(src):
        for f in sorted(fs):
            p = os.path.join(d, f)
            z.write(p, os.path.relpath(p, src))'
py_extract='import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])'
py_test='import sys, zipfile; r = zipfile.ZipFile(sys.argv[1]).testzip(); sys.exit(1 if r else 0)'
py_list='import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))'
py_append='import sys, os, zipfile
with zipfile.ZipFile(sys.argv[1], "a", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    z.write(sys.argv[2], os.path.basename(sys.argv[2]))'
printf '%s\n' "$py_create" >"$work/py_create.py"
printf '%s\n' "$py_extract" >"$work/py_extract.py"
printf '%s\n' "$py_test" >"$work/py_test.py"
printf '%s\n' "$py_list" >"$work/py_list.py"
printf '%s\n' "$py_append" >"$work/py_append.py"

w=$work
for set in $sets; do
  src=$corpus/$set
  echo "== $set ($(du -sh "$src" | cut -f1), $(find "$src" -type f | wc -l) files)" >&2
  # Warm the page cache, so that the first tool measured does not pay for the disk alone.
  find "$src" -type f -print0 | xargs -0 cat >/dev/null
  # Create at level 6: each tool makes its own archive; the zip-made one is then read by all.
  measure "$set create -6" kvzip32 "rm -f $w/kv.zip" "$bench create $src $w/kv.zip 6"
  measure "$set create -6" zip "rm -f $w/ref.zip" "cd $src && zip -6 -r -q -D $w/ref.zip ."
  measure "$set create -6" python "rm -f $w/py.zip" "python3 $w/py_create.py $src $w/py.zip"
  measure "$set create -6" bsdtar "rm -f $w/bt.zip" \
    "cd $src && bsdtar --format zip --options zip:compression=deflate,zip:compression-level=6 -cf $w/bt.zip ."
  # 7-Zip's zip deflate at its default level, with a thread on every core (-mmt=on).
  measure "$set create -6" "7z -mx=5" "rm -f $w/7z.zip" \
    "cd $src && 7z a -tzip -mx=5 -mmt=on -bd -bso0 -bsp0 $w/7z.zip ."
  for f in kv:kvzip32 ref:zip py:python bt:bsdtar 7z:"7z -mx=5"; do
    printf '%s\t%s\t%s\n' "$set" "${f#*:}" "$(stat -c %s "$w/${f%%:*}.zip")" >>"$sizes"
    printf '  %-40s %12d bytes\n' "$w/${f%%:*}.zip" "$(stat -c %s "$w/${f%%:*}.zip")" >&2
  done
  unzip -tqq "$w/kv.zip" || echo "  the library's archive fails unzip -t" >&2

  measure "$set list" kvzip32 "" "$bench list $w/ref.zip"
  measure "$set list" unzip "" "unzip -l $w/ref.zip >/dev/null"
  measure "$set list" "unzip -Z1" "" "unzip -Z1 $w/ref.zip >/dev/null"
  measure "$set list" python "" "python3 $w/py_list.py $w/ref.zip"
  measure "$set list" bsdtar "" "bsdtar -tf $w/ref.zip >/dev/null"

  measure "$set extract" kvzip32 "rm -rf $w/out" "$bench extract $w/ref.zip $w/out"
  measure "$set extract" unzip "rm -rf $w/out" "unzip -q -o $w/ref.zip -d $w/out"
  measure "$set extract" python "rm -rf $w/out" "python3 $w/py_extract.py $w/ref.zip $w/out"
  measure "$set extract" bsdtar "rm -rf $w/out; mkdir -p $w/out" "bsdtar -xf $w/ref.zip -C $w/out"
  rm -rf "$w/out"

  measure "$set test" kvzip32 "" "$bench test $w/ref.zip"
  measure "$set test" unzip "" "unzip -tq $w/ref.zip"
  measure "$set test" python "" "python3 $w/py_test.py $w/ref.zip"
  measure "$set test" bsdtar "" "bsdtar -xOf $w/ref.zip >/dev/null"

  # One member from the middle of the archive; fresh copies for each run.
  unzip -Z1 "$w/ref.zip" >"$w/names.txt"
  victim=$(awk -v n="$(wc -l <"$w/names.txt")" 'NR == int(n / 2) {print}' "$w/names.txt")
  add=$corpus/extra/append-4k.txt
  measure "$set delete one" kvzip32 "cp $w/ref.zip $w/d.zip" "$bench delete $w/d.zip '$victim'"
  measure "$set delete one" zip "cp $w/ref.zip $w/d.zip" "zip -d -q $w/d.zip '$victim'"
  measure "$set append 4 KiB" kvzip32 "cp $w/ref.zip $w/a.zip" "$bench append $w/a.zip $add"
  measure "$set append 4 KiB" "zip -g" "cp $w/ref.zip $w/a.zip" "cd $(dirname "$add") && zip -g -q -6 $w/a.zip $(basename "$add")"
  measure "$set append 4 KiB" python "cp $w/ref.zip $w/a.zip" "python3 $w/py_append.py $w/a.zip $add"
  rm -f "$w"/*.zip
done

# The other methods, each at its tool's default level, on every core: kvzip create -Z and
# extract beside 7z a -tzip -mm= and 7z x (each tool reads the archive it made).
kvzip=$build/tools/kvzip/kvzip
if [ "${METHODS:-1}" != 0 ] && [ -x "$kvzip" ] && [ -d "$corpus/mixed" ]; then
  src=$corpus/mixed
  echo "== mixed, other methods" >&2
  for pair in bzip2:BZip2 lzma:LZMA xz:XZ zstd:; do
    ours=${pair%%:*}
    theirs=${pair#*:}
    measure "mixed create $ours" kvzip32 "rm -f $w/m.zip" "cd $src && $kvzip create $w/m.zip -r -Z $ours ."
    if [ -n "$theirs" ]; then
      measure "mixed create $ours" "7z" "rm -f $w/m7.zip" \
        "cd $src && 7z a -tzip -mm=$theirs -mmt=on -bd -bso0 -bsp0 $w/m7.zip ."
      printf '%s\t%s\t%s\n' "mixed $ours" "7z" "$(stat -c %s "$w/m7.zip")" >>"$sizes"
    elif command -v zstd >/dev/null; then
      measure "mixed create $ours" "tar | zstd" "rm -f $w/m.tar.zst" \
        "cd $src && tar -cf - . | zstd -q -T0 -o $w/m.tar.zst"
      printf '%s\t%s\t%s\n' "mixed $ours" "tar | zstd" "$(stat -c %s "$w/m.tar.zst")" >>"$sizes"
    fi
    printf '%s\t%s\t%s\n' "mixed $ours" kvzip32 "$(stat -c %s "$w/m.zip")" >>"$sizes"
    "$kvzip" test "$w/m.zip" >/dev/null || echo "  the library's $ours archive fails kvzip test" >&2
    7z t -bd -bso0 -bsp0 "$w/m.zip" >/dev/null 2>&1 || echo "  7z does not read the library's $ours archive" >&2
    measure "mixed extract $ours" kvzip32 "rm -rf $w/out" "$kvzip extract $w/m.zip -d $w/out"
    if [ -n "$theirs" ]; then
      measure "mixed extract $ours" "7z x" "rm -rf $w/out" "7z x -y -bd -bso0 -bsp0 -o$w/out $w/m7.zip"
    elif command -v zstd >/dev/null; then
      measure "mixed extract $ours" "zstd | tar" "rm -rf $w/out; mkdir -p $w/out" \
        "zstd -q -d -c $w/m.tar.zst | tar -xf - -C $w/out"
    fi
    rm -rf "$w/out" "$w/m.zip" "$w/m7.zip" "$w/m.tar.zst"
  done
fi

if [ "${ZLIMIT:-1}" != 0 ] && [ -f "$shared/zlimit.c" ]; then
  if gcc -O2 -o "$w/zlimit" "$shared/zlimit.c" -lz -ldeflate -lisal 2>/dev/null; then
    for set in $sets; do
      "$w/zlimit" -r "$repeat" -o zlib "$corpus/$set" >"$w/zlimit.$set" 2>&1 || true
      for line in "zlib deflate -6 + crc32:$set create -6" "zlib inflate (of -6) + crc32:$set extract"; do
        name=${line%%:*}
        task=${line#*:}
        t=$(grep -F "$name " "$w/zlimit.$set" | head -1 | sed -n 's/.*median *\([0-9.]*\) s.*/\1/p')
        [ -n "$t" ] && printf '%s\t%s\t%s\t%s\n' "$task" "zlib limit" "$t" 0 >>"$results"
      done
    done
  fi
fi

# The table: one row per task and tool; the ratio is the library's time over that tool's.
echo
python3 - "$results" <<'PY'
import sys, collections
rows = collections.OrderedDict()
for line in open(sys.argv[1]):
    task, tool, t, rss = line.rstrip("\n").split("\t")
    rows.setdefault(task, []).append((tool, t, int(rss)))
print(f"{'task':<22} {'tool':<12} {'seconds':>9} {'peak MiB':>9} {'kvzip32 / tool':>15}")
# Wall times include starting the program (a few ms for every tool alike).
print("-" * 71)
for task, tools in rows.items():
    kv = next((float(t) for tool, t, _ in tools if tool == "kvzip32" and t != "fail"), None)
    for tool, t, rss in tools:
        if t == "fail":
            print(f"{task:<22} {tool:<12} {'failed':>9}")
            continue
        ratio = "" if tool == "kvzip32" or kv is None or float(t) <= 0 else f"{kv / float(t):.2f}"
        mem = f"{rss / 1024:.1f}" if rss else ""
        print(f"{task:<22} {tool:<12} {float(t):>9.3f} {mem:>9} {ratio:>15}")
    print()
PY
python3 - "$sizes" <<'PY'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
# The reference is zip -6 for the deflate sets, the peer (7z, or tar | zstd) for the others.
print(f"{'archive size':<22} {'tool':<12} {'bytes':>14} {'tool / reference':>17}")
print("-" * 66)
for corpus in dict.fromkeys(r[0] for r in rows):
    mine = [(tool, int(n)) for c, tool, n in rows if c == corpus]
    ref = next((n for tool, n in mine if tool == "zip"), mine[0][1] if mine else 0)
    for tool, n in mine:
        ratio = f"{n / ref:.4f}" if ref else ""
        print(f"{corpus:<22} {tool:<12} {n:>14} {ratio:>15}")
    print()
PY
