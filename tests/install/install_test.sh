#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses it as a client would:
#   install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER [EXTRA_FLAGS]
# Checks the installed files and the SONAMEs, runs the installed kvzip with no
# LD_LIBRARY_PATH, builds the programs of docs/examples/ (read_member.c, list.c, create.c)
# with pkg-config (shared; read_member also static by the documented line) and with
# find_package(kvzip32) from the prefix and from the build tree (C projects and C and C++
# projects), and runs every build (tests/install/run_examples.sh); a program that calls
# nothing of libkvplatform is also linked with --as-needed.
set -euo pipefail
build=$1 source=$2 cc=$3 cxx=$4 flags=${5:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
. "$(dirname "$0")/run_examples.sh"
unset LD_LIBRARY_PATH
examples=$source/docs/examples
example=$examples/read_member.c
count_members=$source/tests/install/consumer/count_members.c
# count_members PROGRAM: the program runs and counts the sample's two members.
check_count_members() {
  local out
  out=$("$1" "$work/sample.zip" 2>&1) || fail "$1: $out"
  [ "$out" = 2 ] || fail "$1 counted $out"
  echo "ok: $1"
}
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
libdir=$(find "$prefix" -name libkvzip32.so.1 -printf '%h\n')
[ -n "$libdir" ] || fail "libkvzip32.so.1 not installed"
for f in bin/kvzip include/kvzip32.h include/kvzip32_ext.h include/kvplatform.h \
         share/man/man1/kvzip.1 share/doc/kvzip32/guide.md share/doc/kvzip32/examples/read_member.c \
         share/doc/kvzip32/examples/list.c share/doc/kvzip32/examples/create.c; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
for f in libkvzip32.so libkvzip32.so.1.0.0 libkvzip32.a libkvplatform.so libkvplatform.so.1 \
         pkgconfig/kvzip32.pc cmake/kvzip32/kvzip32Config.cmake \
         cmake/kvzip32/kvzip32ConfigVersion.cmake cmake/kvzip32/kvzip32Targets.cmake; do
  [ -e "$libdir/$f" ] || fail "lib/$f not installed"
done
# The packages point into the prefix only, never back into the source or build tree.
grep -rlF -e "$build" -e "$source" "$libdir/cmake" "$libdir/pkgconfig" && fail "package files name the tree"
objdump -p "$libdir/libkvzip32.so.1" | grep -E '^ *SONAME +libkvzip32\.so\.1$' > /dev/null || fail "SONAME of libkvzip32"
objdump -p "$libdir/libkvplatform.so.1" | grep -E '^ *SONAME +libkvplatform\.so\.1$' > /dev/null || fail "SONAME of libkvplatform"
objdump -p "$prefix/bin/kvzip" | grep -E 'R(UN)?PATH +\$ORIGIN/\.\./lib$' > /dev/null || fail "run path of kvzip"
objdump -p "$libdir/libkvzip32.so.1" | grep -E 'R(UN)?PATH +\$ORIGIN$' > /dev/null || fail "run path of libkvzip32"

# The installed tool runs from the prefix on its own run path.
"$prefix/bin/kvzip" --version | grep kvzip > /dev/null || fail "kvzip --version"
make_sample_archive
"$prefix/bin/kvzip" test "$work/sample.zip" > /dev/null || fail "installed kvzip test"

export PKG_CONFIG_PATH=$libdir/pkgconfig
pkg-config --static --libs kvzip32 | grep -- '-lz' > /dev/null || fail "pkg-config --static lacks -lz"
for program in read_member list create; do
  # shellcheck disable=SC2046,SC2086
  "$cc" $flags -std=c99 -Wall -Wextra -Werror -pedantic -o "$work/${program}_pc" "$examples/$program.c" \
    $(pkg-config --cflags --libs kvzip32) -Wl,-rpath,"$(pkg-config --variable=libdir kvzip32)"
  "check_$program" "$work/${program}_pc"
done
# A program that calls nothing of libkvplatform, linked with --as-needed: only libkvzip32.so.1
# is on its run path's list, and that finds libkvplatform.so.1 beside itself.
# shellcheck disable=SC2046,SC2086
"$cc" $flags -std=c99 -Wall -Wextra -Werror -pedantic -o "$work/count_members_pc" "$count_members" \
  -Wl,--as-needed $(pkg-config --cflags --libs kvzip32) -Wl,-rpath,"$(pkg-config --variable=libdir kvzip32)"
objdump -p "$work/count_members_pc" | grep 'NEEDED *libkvplatform' > /dev/null && fail "--as-needed kept libkvplatform"
check_count_members "$work/count_members_pc"
# The static library by the line docs/guide.md gives.
# shellcheck disable=SC2046,SC2086
"$cc" $flags -std=c99 -Wall -Wextra -Werror -o "$work/read_member_pc_static" "$example" \
  $(pkg-config --cflags kvzip32) -L"$libdir" -l:libkvzip32.a -lkvplatform \
  $(pkg-config --libs-only-l --static kvzip32 | sed 's/-lkvzip32 -lkvplatform//') \
  -Wl,-rpath,"$libdir"
objdump -p "$work/read_member_pc_static" | grep 'NEEDED *libkvzip32' > /dev/null && fail "static build needs the shared library"
check_read_member "$work/read_member_pc_static"

# find_package(kvzip32) from the prefix and from the build tree, each by a C project (the
# static library then brings the C++ run-time itself) and by a C and C++ project.
for consumer in prefix-C prefix-CXX build-C build-CXX; do
  from=${consumer%-*} cxx_on=OFF
  [ "${consumer#*-}" = CXX ] && cxx_on=ON
  if [ $from = prefix ]; then where=(-DCMAKE_PREFIX_PATH="$prefix"); else where=(-Dkvzip32_DIR="$build"); fi
  dir=$work/consumer-$consumer
  cmake -S "$source/tests/install/consumer" -B "$dir" -G Ninja -DCONSUMER_CXX=$cxx_on \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_CXX_FLAGS="$flags" -DEXAMPLES_DIR="$examples" "${where[@]}" > "$dir.configure.log" \
    || { cat "$dir.configure.log"; fail "find_package ($consumer)"; }
  cmake --build "$dir" > "$dir.build.log" || { cat "$dir.build.log"; fail "consumer build ($consumer)"; }
  check_read_member "$dir/read_member_shared"
  check_list "$dir/list_shared"
  check_create "$dir/create_shared"
  check_read_member "$dir/read_member_static"
  objdump -p "$dir/read_member_static" | grep 'NEEDED *libkvzip32' > /dev/null && fail "$consumer: static build needs the shared library"
  check_count_members "$dir/count_members"
done
echo "install test passed"
