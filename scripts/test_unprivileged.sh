#!/usr/bin/env bash
# Runs the permission cases of a build (the CTest label "permissions": unreadable and
# read-only folders, an archive in a folder the user may not write, owners kept) as an
# ordinary user. Root reads and writes every folder, so run as root these cases take their
# root way or skip; here a throw-away user (kvzip-unpriv, made with useradd and removed again)
# runs them on the same build through setpriv, with its own temporary folder. The step fails
# when a case fails or skips, or when no case carries the label. Run by anyone but root it
# does nothing: the main ctest ran these cases as that user already.
#   scripts/test_unprivileged.sh [BUILD_FOLDER]   (from the top of the work tree, default build;
#                                                 JOBS: ctest's -j, default all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$(realpath "${1:-build}")
if [ "$(id -u)" -ne 0 ]; then
  echo "test_unprivileged: run as $(id -un), not root: the permission cases ran unskipped in the main ctest"
  exit 0
fi
[ -f "$build/CTestTestfile.cmake" ] || { echo "test_unprivileged: no CTest build in $build" >&2; exit 2; }

user=kvzip-unpriv
made_user=false
opened=()
work=""
log_owner=""
cleanup() {
  local folder
  [ -z "$log_owner" ] || chown -R "$log_owner" "$build/Testing"
  for folder in "${opened[@]}"; do chmod o-x "$folder"; done
  [ -z "$work" ] || rm -rf "$work"
  if $made_user; then userdel "$user" 2>/dev/null || true; fi
}
trap cleanup EXIT
if ! id -u "$user" >/dev/null 2>&1; then
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  made_user=true
fi
as_user() { setpriv --reuid="$user" --regid="$user" --init-groups -- "$@"; }

# The user reads the build and the sources where root made them (files 0644, folders 0755);
# a folder above them that it cannot pass (such as /root) is made passable, not readable
# (o+x), until the step ends.
for top in "$build" "$source_dir"; do
  chain=()
  folder=$top
  while [ "$folder" != / ]; do
    chain=("$folder" "${chain[@]}")
    folder=$(dirname "$folder")
  done
  for folder in "${chain[@]}"; do
    if ! as_user test -x "$folder"; then
      chmod o+x "$folder"
      opened+=("$folder")
    fi
  done
done
if ! as_user test -r "$build/CTestTestfile.cmake" -a -r "$source_dir/CMakeLists.txt"; then
  echo "test_unprivileged: $user cannot read $build or $source_dir (made under umask $(umask)?)" >&2
  exit 1
fi

# The user's own temporary folder and home; CTest's log folder in the build is handed to it
# for the run and back afterwards.
work=$(mktemp -d /tmp/kvzip-unpriv.XXXXXX)
chown "$user:$user" "$work"
mkdir -p "$build/Testing/Temporary"
log_owner=$(stat -c %u:%g "$build")
chown -R "$user:$user" "$build/Testing"

log=$work/ctest.log
status=0
as_user env HOME="$work" TMPDIR="$work" USER="$user" LOGNAME="$user" XDG_RUNTIME_DIR= \
  ctest --test-dir "$build" -L permissions -LE large --output-on-failure -j"${JOBS:-$(nproc)}" 2>&1 |
  tee "$log" || status=$?

total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
skipped=$(grep -cE '\((Skipped|Disabled|Not Run)\)$' "$log" || true)
if [ "$status" -ne 0 ]; then
  echo "test_unprivileged: the permission cases failed as $user" >&2
  exit 1
fi
if [ -z "$total" ] || [ "$total" -eq 0 ]; then
  echo "test_unprivileged: no test carries the label permissions in $build" >&2
  exit 1
fi
if [ "$skipped" -ne 0 ]; then
  echo "test_unprivileged: $skipped of the $total permission cases skipped as $user" >&2
  exit 1
fi
echo "test_unprivileged: $total permission cases ran as $user, 0 skipped"
