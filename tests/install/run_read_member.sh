# Sourced by the install tests: check_read_member PROGRAM runs docs/examples/read_member.c,
# built some way, in a fresh folder on an archive that Python's zipfile made (deflated, with a
# subfolder), and compares what it read with the original bytes. A missing member fails and
# leaves nothing behind. The caller defines fail MESSAGE, which reports and exits.
check_read_member() {
  local program=$1 run
  run=$(mktemp -d "$work/run.XXXXXX")
  # Every step checks itself, so that the function also works where errexit does not hold.
  cd "$run" || return 1
  "$program" "$work/sample.zip" docs/table.csv > table.out 2> listing.txt || fail "$program: read"
  cmp table.out "$work/sample/docs/table.csv" || fail "$program: wrong bytes"
  grep ' random.bin$' listing.txt > /dev/null || fail "$program: listing"
  "$program" "$work/sample.zip" random.bin > random.out 2>/dev/null || fail "$program: read"
  cmp random.out "$work/sample/random.bin" || fail "$program: wrong bytes"
  if "$program" "$work/sample.zip" no-such-member > /dev/null 2>&1; then
    fail "$program: a missing member was read"
  fi
  [ -z "$(ls | grep -v -e '\.out$' -e '^listing.txt$')" ] || fail "$program: left $(ls)"
  cd - > /dev/null
  echo "ok: $program"
}

make_sample_archive() {
  mkdir -p "$work/sample/docs"
  for i in $(seq 1 300); do echo "$i,$((i * i)),row $i"; done > "$work/sample/docs/table.csv"
  head -c 70000 /dev/urandom > "$work/sample/random.bin"
  (cd "$work/sample" && python3 -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.write("docs/table.csv")
    z.write("random.bin")
' "$work/sample.zip")
}
