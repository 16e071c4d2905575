#!/usr/bin/env bash
# The guide's read_member example, built in the build tree, on a Python-made archive.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-read-member.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
. "$(dirname "$0")/run_read_member.sh"
make_sample_archive
check_read_member "$1"
# A member of 2 GiB or more (its size given as 2147483647) is more than one byte-array read
# takes: refused before it is extracted, listed with that size, and nothing is left behind.
(cd "$work" && python3 -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    with z.open("zeros.bin", "w", force_zip64=True) as f:
        for i in range(2049): f.write(bytes(1 << 20))
' big.zip)
big=$(mktemp -d "$work/big.XXXXXX")
cd "$big"
if "$1" "$work/big.zip" zeros.bin > zeros.out 2> listing.txt; then fail "a member of 2 GiB was read"; fi
grep -x '2147483647  zeros.bin' listing.txt > /dev/null || fail "big listing: $(cat listing.txt)"
grep -x 'read_member: not read: zeros.bin has 2 GiB or more' listing.txt > /dev/null ||
  fail "big refusal: $(cat listing.txt)"
[ ! -s zeros.out ] || fail "bytes of a member of 2 GiB were written"
[ -z "$(ls | grep -v -e '\.out$' -e '^listing.txt$')" ] || fail "left $(ls)"
cd - > /dev/null
echo "ok: a member of 2 GiB or more is refused"
# docs/guide.md quotes the program whole.
python3 - "$(dirname "$0")/../../docs" <<'PY'
import sys
docs = sys.argv[1]
source = open(docs + "/examples/read_member.c").read()
if "```c\n" + source + "```" not in open(docs + "/guide.md").read():
    sys.exit("docs/guide.md does not quote docs/examples/read_member.c as it is")
PY
