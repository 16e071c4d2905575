#!/usr/bin/env bash
# The programs that cpack -G DEB runs come with the packages scripts/deps.sh installs: each
# one's package is named by deps.sh (without options, as the README's cpack line needs it on
# a machine that ran demo.sh only) or is a dependency of one that is.
#   deps_test.sh SOURCE_DIR
set -euo pipefail
source=$1
fail() { echo "FAILED: $*"; exit 1; }
listed=$(bash "$source/scripts/deps.sh" --list)
pulled=$(for p in $listed; do dpkg-query -W -f='${Depends}, ${Pre-Depends}\n' "$p" 2>/dev/null || true; done |
         tr ',|' '\n\n' | sed 's/^ *//; s/[ :].*//' | sort -u)
# (dpkg-deb comes with dpkg, which every Debian system has.)
for program in file dpkg-shlibdeps; do
  path=$(command -v "$program") || fail "$program is not installed here"
  owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null || dpkg -S "$path") || fail "no package holds $path"
  owner=${owner%%:*}
  grep -qx -- "$owner" <<< "$listed" || grep -qx -- "$owner" <<< "$pulled" ||
    fail "$program ($owner) is not installed by scripts/deps.sh"
  echo "ok: $program from $owner"
done
