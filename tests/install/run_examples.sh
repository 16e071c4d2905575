# Sourced by the install tests: the checks of the programs of docs/examples/, each built some
# way, run in a fresh folder on archives that Python's zipfile made. The caller defines
# `work` (a temporary folder) and fail MESSAGE, which reports and exits; make_sample_archive
# runs first.
#   check_read_member PROGRAM  the bytes of members equal those of `unzip -p`, no file is
#                              opened for writing, made or removed, and a missing member fails
#   check_list PROGRAM         names in UTF-8 (one stored in CP437, one flagged UTF-8) and sizes
#   check_create PROGRAM       an archive that unzip and zipfile read back; a missing name
#                              fails, is named, and writes nothing
# Every step checks itself, so that the functions also work where errexit does not hold.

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

# writes_nothing ARCHIVE COMMAND...: runs the command (its output as the caller redirects
# it) and returns nonzero, saying why on standard error, when the command failed or opened a
# file other than ARCHIVE for writing, or made, removed or renamed one. Without a working
# strace, only what the folder holds afterwards is checked (by the caller).
writes_nothing() {
  local archive=$1 trace status
  shift
  # strace may be missing, or unable to trace here (ptrace refused in a container).
  if ! command -v strace > /dev/null || ! strace -qq -o /dev/null true 2> /dev/null; then
    "$@"
    return
  fi
  trace=$(mktemp "$work/trace.XXXXXX")
  status=0
  # LeakSanitizer cannot run under ptrace: in a build with AddressSanitizer the traced run
  # is checked for everything but leaks.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq -o "$trace" -e trace=open,openat,creat,mkdir,mkdirat,unlink,unlinkat,rename,renameat,renameat2,link,linkat,symlink,symlinkat \
    "$@" || status=$?
  # The archive itself may be opened for reading and writing; nothing may be created.
  grep -v -F "\"$archive\", O_RDWR|O_CLOEXEC)" "$trace" |
    grep -E 'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|creat\(|mkdir|unlink|rename|link\(|linkat\(' > "$trace.writes"
  if [ -s "$trace.writes" ]; then
    echo "$* wrote to the file system: $(cat "$trace.writes")" >&2
    status=1
  fi
  rm -f "$trace" "$trace.writes"
  return $status
}

check_read_member() {
  local program=$1 run member
  run=$(mktemp -d "$work/run.XXXXXX")
  cd "$run" || return 1
  for member in docs/table.csv random.bin; do
    unzip -p "$work/sample.zip" "$member" > expected.out || fail "unzip -p $member"
    writes_nothing "$work/sample.zip" "$program" "$work/sample.zip" "$member" > member.out 2> errors.out ||
      fail "$program: $member not read: $(cat errors.out)"
    cmp member.out expected.out || fail "$program: $member differs from unzip -p"
    [ ! -s errors.out ] || fail "$program: $member: $(cat errors.out)"
  done
  if "$program" "$work/sample.zip" no-such-member > member.out 2> errors.out; then
    fail "$program: a missing member was read"
  fi
  grep -F 'has no member no-such-member' errors.out > /dev/null || fail "$program: missing member: $(cat errors.out)"
  if "$program" "$work/no-such.zip" random.bin > member.out 2> errors.out; then
    fail "$program: a missing archive was read"
  fi
  grep -F 'no-such.zip' errors.out > /dev/null || fail "$program: missing archive: $(cat errors.out)"
  [ -z "$(ls | grep -v -e '\.out$')" ] || fail "$program: left $(ls)"
  cd - > /dev/null
  echo "ok: $program"
}

check_list() {
  local program=$1 run
  run=$(mktemp -d "$work/run.XXXXXX")
  cd "$run" || return 1
  # "café.txt" stored in CP437 without the UTF-8 flag (zipfile itself would set it), and
  # "naïve €.txt" with the flag.
  python3 -c '
import zipfile
class CP437Name(zipfile.ZipInfo):
    __slots__ = ()
    def _encodeFilenameFlags(self):
        return self.filename.encode("cp437"), self.flag_bits & ~0x800
with zipfile.ZipFile("names.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(CP437Name("caf\u00e9.txt"), b"x" * 1000)
    z.writestr("na\u00efve \u20ac.txt", b"")
    z.writestr("docs/", b"")
with open("names.zip", "rb") as f:
    head = f.read(38)
    assert head[6:8] == b"\0\0" and head[30:38] == b"caf\x82.txt", head
' || fail "names.zip"
  "$program" names.zip > listing.out 2> errors.out || fail "$program: $(cat errors.out)"
  printf '%12s  %s\n' 1000 'café.txt' 0 'naïve €.txt' 0 'docs/' | cmp - listing.out ||
    fail "$program listed: $(cat listing.out)"
  "$program" "$work/sample.zip" > listing.out 2> errors.out || fail "$program: $(cat errors.out)"
  printf '%12s  %s\n' "$(stat -c %s "$work/sample/docs/table.csv")" docs/table.csv 70000 random.bin |
    cmp - listing.out || fail "$program listed: $(cat listing.out)"
  if "$program" "$work/no-such.zip" > listing.out 2> errors.out; then fail "$program listed a missing archive"; fi
  grep -F 'no-such.zip' errors.out > /dev/null || fail "$program: missing archive: $(cat errors.out)"
  cd - > /dev/null
  echo "ok: $program"
}

check_create() {
  local program=$1 run
  run=$(mktemp -d "$work/run.XXXXXX")
  cd "$run" || return 1
  mkdir sub
  cp "$work/sample/random.bin" sub/random.bin
  printf 'blank name\n' > 'with blank.txt'
  "$program" new.zip sub/random.bin 'with blank.txt' > output.out 2> errors.out || fail "$program: $(cat errors.out)"
  unzip -tq new.zip > /dev/null || fail "$program: unzip -t new.zip"
  python3 -c '
import sys, zipfile
with zipfile.ZipFile("new.zip") as z:
    assert z.namelist() == ["sub/random.bin", "with blank.txt"], z.namelist()
    for name in z.namelist():
        assert z.read(name) == open(name, "rb").read(), name
' || fail "$program: zipfile reads other members from new.zip"
  # A missing name: the error names it, and neither a new archive nor the old one is written.
  cp new.zip before.zip
  for archive in other.zip new.zip; do
    if "$program" "$archive" 'with blank.txt' no-such-file sub/random.bin > output.out 2> errors.out; then
      fail "$program: created $archive with a missing name"
    fi
    grep -F 'no-such-file' errors.out > /dev/null || fail "$program: the error does not name the file: $(cat errors.out)"
  done
  [ ! -e other.zip ] || fail "$program: wrote other.zip"
  cmp new.zip before.zip || fail "$program: changed new.zip"
  [ ! -s output.out ] || fail "$program: wrote to standard output"
  cd - > /dev/null
  echo "ok: $program"
}
