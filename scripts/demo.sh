#!/usr/bin/env bash
# Installs what is missing, builds the library, kvzip and the desktop programs (no tests,
# benchmarks or fuzz targets), and shows kvzip at work on a sample folder it makes: create an
# archive, list it, test it, extract it elsewhere, compare the files, and let Info-ZIP's
# unzip -t judge the archive.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build -DKVZIP_TESTS=OFF -DKVZIP_BENCH=OFF
kvzip_exe="$PWD/build/tools/kvzip/kvzip"

work=$(mktemp -d "${TMPDIR:-/tmp}/kvzip-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The sample folder: text that deflates well, bytes that do not, an empty file, a name with
# a blank, and a subfolder tree.
mkdir -p sample/docs/notes sample/data
for i in $(seq 1 400); do echo "line $i: kvzip32 demo text, compressed with deflate"; done > sample/readme.txt
for i in $(seq 1 200); do echo "$i,$((i * i)),$((i * 7 % 13))"; done > sample/data/table.csv
head -c 50000 /dev/urandom > sample/data/random.bin
: > sample/empty.txt
echo "a name with a blank" > "sample/docs/read me.txt"
echo "deeper down" > sample/docs/notes/todo.txt

kvzip() { "$kvzip_exe" "$@"; }
# Prints a command as it would be typed, then runs it.
step() {
  local shown="" word
  for word in "$@"; do
    case "$word" in
      *[[:space:]]*) shown+=" \"$word\"" ;;
      *) shown+=" $word" ;;
    esac
  done
  printf '\n$%s\n' "$shown"
  "$@"
}

step kvzip create sample.zip -r -z "made by scripts/demo.sh" sample
step kvzip list sample.zip
step kvzip list -v sample.zip
step kvzip test sample.zip
step kvzip extract sample.zip -d extracted
step diff -r sample extracted/sample
echo "(the extracted tree is identical to the sample)"
step unzip -t sample.zip
echo
echo "Demo finished: kvzip created, listed, tested and extracted the archive, and unzip -t agrees."
