#!/usr/bin/env bash
# The guide's read_member example, built in the build tree, on a Python-made archive.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-read-member.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
. "$(dirname "$0")/run_read_member.sh"
make_sample_archive
check_read_member "$1"
# docs/guide.md quotes the program whole.
python3 - "$(dirname "$0")/../../docs" <<'PY'
import sys
docs = sys.argv[1]
source = open(docs + "/examples/read_member.c").read()
if "```c\n" + source + "```" not in open(docs + "/guide.md").read():
    sys.exit("docs/guide.md does not quote docs/examples/read_member.c as it is")
PY
