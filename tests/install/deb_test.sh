#!/usr/bin/env bash
# cpack -G DEB makes a package of the library, the headers and kvzip:
#   deb_test.sh BUILD_DIR
# Checks its control fields and contents, and runs kvzip from the unpacked tree.
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH
fail() { echo "FAILED: $*"; exit 1; }
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" || { cat "$work/cpack.log"; fail cpack; }
deb=$(find "$work" -maxdepth 1 -name 'kvzip32_*.deb')
[ -n "$deb" ] || fail "no package made"
dpkg-deb -I "$deb" > "$work/info"
cat "$work/info"
grep -q '^ Package: kvzip32$' "$work/info" || fail "package name"
grep -q '^ Version: 1\.0\.0' "$work/info" || fail "version"
grep -Eq '^ Depends: .*libc6' "$work/info" || fail "shared-library dependencies"
grep -Eq '^ Depends: .*zlib1g' "$work/info" || fail "zlib dependency"
dpkg-deb -c "$deb" | awk '{print $6}' > "$work/contents"
for f in ./usr/bin/kvzip ./usr/lib/libkvzip32.so.1.0.0 ./usr/lib/libkvzip32.so.1 ./usr/lib/libkvzip32.so \
         ./usr/lib/libkvzip32.a ./usr/lib/libkvplatform.so.1.0.0 ./usr/include/kvzip32.h \
         ./usr/include/kvplatform.h ./usr/lib/pkgconfig/kvzip32.pc \
         ./usr/lib/cmake/kvzip32/kvzip32Config.cmake ./usr/share/man/man1/kvzip.1 \
         ./usr/share/doc/kvzip32/guide.md; do
  grep -qx -- "$f" "$work/contents" || fail "$f not in the package"
done
# Nothing of the tests, benchmarks or desktop programs.
[ "$(grep -c '^\./usr/bin/.' "$work/contents")" = 1 ] || fail "more than kvzip in usr/bin"
dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/kvzip" --version | grep kvzip > /dev/null || fail "unpacked kvzip --version"
echo "package test passed: $(basename "$deb")"
