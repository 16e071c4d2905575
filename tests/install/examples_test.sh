#!/usr/bin/env bash
# The programs of docs/examples/, built in the build tree, on Python-made archives:
#   examples_test.sh READ_MEMBER LIST CREATE
set -euo pipefail
read_member=$1 list=$2 create=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-examples.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
. "$(dirname "$0")/run_examples.sh"
make_sample_archive
check_read_member "$read_member"
check_list "$list"
check_create "$create"
# A member of 2 GiB or more: list gives its true size, and read_member writes all of it to a
# pipe (it never holds the member whole) and nothing to the file system.
(cd "$work" && python3 -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    with z.open("zeros.bin", "w", force_zip64=True) as f:
        for i in range(2049): f.write(bytes(1 << 20))
' big.zip)
size=$((2049 << 20))
big=$(mktemp -d "$work/big.XXXXXX")
cd "$big"
[ "$("$list" "$work/big.zip")" = "$(printf '%12s  %s' $size zeros.bin)" ] || fail "big listing: $("$list" "$work/big.zip")"
writes_nothing "$work/big.zip" "$read_member" "$work/big.zip" zeros.bin | cmp - <(head -c $size /dev/zero) ||
  fail "read_member did not write the member of 2 GiB as it is"
[ -z "$(ls)" ] || fail "left $(ls)"
cd - > /dev/null
echo "ok: a member of 2 GiB or more"
# docs/guide.md quotes each program whole.
python3 - "$(dirname "$0")/../../docs" <<'PY'
import sys
docs = sys.argv[1]
guide = open(docs + "/guide.md").read()
for name in ("read_member.c", "list.c", "create.c"):
    source = open(docs + "/examples/" + name).read()
    if "```c\n" + source + "```" not in guide:
        sys.exit("docs/guide.md does not quote docs/examples/" + name + " as it is")
PY
