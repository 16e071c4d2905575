#!/usr/bin/env bash
# The guide's read_member example, built in the build tree, on a Python-made archive.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-read-member.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/run_read_member.sh"
make_sample_archive
check_read_member "$1"
