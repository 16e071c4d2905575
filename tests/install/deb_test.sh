#!/usr/bin/env bash
# cpack -G DEB makes two packages: kvzip32 (what running needs) and kvzip32-dev (what building
# against the library needs):
#   deb_test.sh BUILD_DIR SOURCE_DIR C_COMPILER [EXTRA_FLAGS]
# Checks their control fields and contents, runs kvzip from the unpacked packages, and builds
# and runs a program against them through pkg-config.
set -euo pipefail
build=$1 source=$2 cc=$3 flags=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH
fail() { echo "FAILED: $*"; exit 1; }
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" || { cat "$work/cpack.log"; fail cpack; }
runtime=$(find "$work" -maxdepth 1 -name 'kvzip32_1.0.0_*.deb')
dev=$(find "$work" -maxdepth 1 -name 'kvzip32-dev_1.0.0_*.deb')
[ -n "$runtime" ] || fail "no kvzip32 package made"
[ -n "$dev" ] || fail "no kvzip32-dev package made"
isal=false
objdump -p "$build/libkvzip32.so.1" | grep -q 'NEEDED *libisal' && isal=true
# The libraries of the other methods, each linked when the build found it.
needed=$(objdump -p "$build/libkvzip32.so.1" | sed -n 's/^ *NEEDED *//p')

# Control fields. kvzip32 depends on run-time libraries only, never on a -dev package or a
# compiler; kvzip32-dev on kvzip32 of its version and on what the static library links.
dpkg-deb -I "$runtime" > "$work/runtime.info"
dpkg-deb -I "$dev" > "$work/dev.info"
cat "$work/runtime.info" "$work/dev.info"
grep -q '^ Package: kvzip32$' "$work/runtime.info" || fail "kvzip32: package name"
grep -q '^ Package: kvzip32-dev$' "$work/dev.info" || fail "kvzip32-dev: package name"
grep -q '^ Version: 1\.0\.0$' "$work/runtime.info" || fail "kvzip32: version"
grep -q '^ Version: 1\.0\.0$' "$work/dev.info" || fail "kvzip32-dev: version"
runtime_depends=$(sed -n 's/^ Depends: //p' "$work/runtime.info" | tr ',' '\n' | sed 's/^ *//; s/ .*//')
dev_depends=$(sed -n 's/^ Depends: //p' "$work/dev.info")
expected_runtime=(libc6 libstdc++6 zlib1g)
expected_dev=("kvzip32 (= 1.0.0)" zlib1g-dev libssl-dev)
# libcrypto comes in the run-time package of OpenSSL, named after its ABI (libssl3 here).
crypto_package=$(dpkg -S "$(sed -n 's/^ *NEEDED *//p' <<< "$(objdump -p "$build/libkvzip32.so.1")" | grep '^libcrypto')" | grep -v -- '-dev' | head -n 1 | cut -d: -f1)
[ -n "$crypto_package" ] || fail "libkvzip32.so.1 does not link libcrypto"
expected_runtime+=("$crypto_package")
if $isal; then expected_runtime+=(libisal2); expected_dev+=(libisal-dev); fi
if grep -q '^libbz2' <<< "$needed"; then expected_runtime+=(libbz2-1.0); expected_dev+=(libbz2-dev); fi
if grep -q '^liblzma' <<< "$needed"; then expected_runtime+=(liblzma5); expected_dev+=(liblzma-dev); fi
if grep -q '^libzstd' <<< "$needed"; then expected_runtime+=(libzstd1); expected_dev+=(libzstd-dev); fi
for p in "${expected_runtime[@]}"; do
  grep -qx -- "$p" <<< "$runtime_depends" || fail "kvzip32 does not depend on $p"
done
grep -E -- '-dev$|^build-essential$|^gcc|^g\+\+|^cpp' <<< "$runtime_depends" && fail "kvzip32 depends on a build package"
for p in "${expected_dev[@]}"; do
  tr ',' '\n' <<< "$dev_depends" | sed 's/^ *//' | grep -qxF -- "$p" || fail "kvzip32-dev does not depend on $p"
done

# Contents: each file in its package and in no other.
dpkg-deb -c "$runtime" | awk '{print $6}' > "$work/runtime.contents"
dpkg-deb -c "$dev" | awk '{print $6}' > "$work/dev.contents"
in_runtime=(./usr/bin/kvzip ./usr/lib/libkvzip32.so.1.0.0 ./usr/lib/libkvzip32.so.1
            ./usr/lib/libkvplatform.so.1.0.0 ./usr/lib/libkvplatform.so.1 ./usr/share/man/man1/kvzip.1
            ./usr/share/bash-completion/completions/kvzip ./usr/share/doc/kvzip32/guide.md
            ./usr/share/doc/kvzip32/kvzip.md ./usr/share/doc/kvzip32/examples/read_member.c
            ./usr/share/doc/kvzip32/examples/list.c ./usr/share/doc/kvzip32/examples/create.c)
in_dev=(./usr/include/kvzip32.h ./usr/include/kvzip32_ext.h ./usr/include/kvplatform.h
        ./usr/lib/libkvzip32.a ./usr/lib/libkvzip32.so ./usr/lib/libkvplatform.so
        ./usr/lib/pkgconfig/kvzip32.pc ./usr/lib/cmake/kvzip32/kvzip32Config.cmake
        ./usr/lib/cmake/kvzip32/kvzip32ConfigVersion.cmake ./usr/lib/cmake/kvzip32/kvzip32Targets.cmake)
for f in "${in_runtime[@]}"; do
  grep -qx -- "$f" "$work/runtime.contents" || fail "$f not in kvzip32"
  grep -qx -- "$f" "$work/dev.contents" && fail "$f also in kvzip32-dev"
done
for f in "${in_dev[@]}"; do
  grep -qx -- "$f" "$work/dev.contents" || fail "$f not in kvzip32-dev"
  grep -qx -- "$f" "$work/runtime.contents" && fail "$f also in kvzip32"
done
grep -E '^\./usr/include/|\.a$|\.so$|\.pc$|/cmake/' "$work/runtime.contents" && fail "development files in kvzip32"
# Nothing of the tests, benchmarks or desktop programs: kvzip is the only program.
cat "$work/runtime.contents" "$work/dev.contents" | grep -E '^\./usr/(s?bin|libexec)/.' > "$work/programs" || true
[ "$(cat "$work/programs")" = ./usr/bin/kvzip ] || fail "programs other than kvzip: $(cat "$work/programs")"
cat "$work/runtime.contents" "$work/dev.contents" | grep -v '^\./usr/share/doc/' \
  | grep -E 'mfczip|zipview|vbzip|kvqt|test_|bench' && fail "desktop programs or tests packed"

# Both unpacked into one tree: kvzip runs there, and a program builds against it through
# the relocatable kvzip32.pc and counts the members of an archive that kvzip made.
dpkg-deb -x "$runtime" "$work/root"
"$work/root/usr/bin/kvzip" --version | grep kvzip > /dev/null || fail "kvzip of kvzip32 --version"
dpkg-deb -x "$dev" "$work/root"
export PKG_CONFIG_PATH=$work/root/usr/lib/pkgconfig
# shellcheck disable=SC2046,SC2086
"$cc" $flags -std=c99 -Wall -Wextra -Werror -o "$work/count_members" "$source/tests/install/consumer/count_members.c" \
  $(pkg-config --cflags --libs kvzip32) -Wl,-rpath,"$work/root/usr/lib" || fail "build against kvzip32-dev"
mkdir "$work/files" && echo one > "$work/files/a.txt" && echo two > "$work/files/b.txt"
(cd "$work" && root/usr/bin/kvzip create files.zip files/a.txt files/b.txt) || fail "kvzip create"
[ "$("$work/count_members" "$work/files.zip")" = 2 ] || fail "count_members on the packages' library"
echo "package test passed: $(basename "$runtime") $(basename "$dev")"
