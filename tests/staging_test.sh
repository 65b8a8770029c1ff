#!/usr/bin/env bash
# The tree built and staged as a distribution's packaging does it (debhelper's cmake build
# system): prefix /usr, a multiarch libdir, build type None with the distribution's own flags,
# the host's secret file under the sysconfdir, and `DESTDIR` staging of each component and of
# the whole install. What is staged must be whole and relocatable: nothing written outside
# DESTDIR, the bill of materials made from the staged files, a C host built with the staged
# .pc and a C++ host with the staged CMake package, both verifying the staged responder,
# responder-host finding its secret where the setting says, and the C library's debug
# information and ABI baseline where the manual's abidiff command for split packages finds
# them, from a None build and a RelWithDebInfo one. It prints each component's staged files.
#   staging_test.sh SOURCE_DIR SECRET_FILE
set -u
source_dir=$1
secret=$2
source "$(dirname "$0")/script_support.sh"

multiarch=lib/$(gcc -print-multiarch)
build=$work/build
# What dpkg-buildflags gives a package, as debhelper passes it in the environment.
CFLAGS="-g -O2" CXXFLAGS="-g -O2" cmake -S "$source_dir" -B "$build" -G Ninja \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="$multiarch" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_INSTALL_SYSCONFDIR=/etc -DRESPONDER_BUILD_TESTS=OFF -DRESPONDER_BUILD_BENCHMARKS=OFF \
  -DRESPONDER_TAG_SECRET_FILE="$secret" -DRESPONDER_HOST_SECRET_FILE=etc/responder/tag-secret \
  >"$work/configure.log" 2>&1 || { tail -20 "$work/configure.log"; fail "configure as a packager"; finish; }
cmake --build "$build" >"$work/build.log" 2>&1 || { tail -20 "$work/build.log"; fail "build as a packager"; finish; }

# Nothing of ours under the live /usr, before or after.
live_before=$(find /usr -path '*responder*' 2>/dev/null | sort)
for stage in runtime development whole; do
  component=(--component "$stage")
  [ "$stage" = whole ] && component=()
  # Into a DESTDIR that does not exist yet: the install makes it.
  DESTDIR=$work/stage-$stage cmake --install "$build" "${component[@]}" >"$work/install-$stage.log" 2>&1 ||
    { cat "$work/install-$stage.log"; fail "DESTDIR install of $stage"; }
done
[ "$(find /usr -path '*responder*' 2>/dev/null | sort)" = "$live_before" ] ||
  fail "a staged install wrote under the live /usr"

files() { (cd "$1" && find . ! -type d | sed 's|^\./||' | sort); }
whole=$(files "$work/stage-whole")
parts=$( (files "$work/stage-runtime"; files "$work/stage-development") | sort)
[ "$whole" = "$parts" ] || fail "the staged components are not the whole install: $(diff <(echo "$whole") <(echo "$parts") | head -5)"
grep -qv '^usr/' <<<"$whole" && fail "the install put files outside the prefix: $(grep -v '^usr/' <<<"$whole" | head -3)"
for stage in runtime development; do
  echo "== staged $stage files:"
  files "$work/stage-$stage" | sed 's/^/  /'
done

usr=$work/stage-whole/usr
for file in bin/responder bin/responder-host "$multiarch/libresponder_c.so.1" \
            "$multiarch/pkgconfig/responder-c.pc" "$multiarch/cmake/responder/responderConfig.cmake" \
            share/responder/abi/libresponder_c.abi share/doc/responder/responder.spdx \
            share/doc/responder/responder.spdx.json; do
  [ -f "$usr/$file" ] || fail "the staged install lacks $file"
done
for stage in runtime whole; do
  doc=$work/stage-$stage/usr/share/doc/responder
  python3 "$source_dir/tests/spdx_check.py" "$doc/responder.spdx" "$doc/responder.spdx.json" \
    "$work/stage-$stage/usr" >"$work/spdx.log" 2>&1 ||
    fail "the staged $stage bill of materials: $(cat "$work/spdx.log")"
done

# The debug information where gdb and debuginfod look for /usr, whatever the libdir.
library=$usr/$multiarch/libresponder_c.so.1
id=$(readelf -n "$library" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
[ -n "$id" ] && [ -f "$usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] ||
  fail "no debug information for the library's build-id '$id' under usr/lib/debug/.build-id"
readelf -S "$library" | grep -Eq '\.symtab|\.debug_info' && fail "the staged library is not stripped"

# The manual's abidiff command for split packages: the library from the runtime package, the
# rest from the development one.
command=$(sed -n 's/^`\(abidiff [^`]*RUNTIME[^`]*\)`$/\1/p' "$source_dir/docs/c-interface.md" | head -n 1)
[ -n "$command" ] || fail "the manual gives no abidiff command for split packages"
command=${command//DEVELOPMENT\//$work/stage-development/usr/}
command=${command//RUNTIME\/lib\//$work/stage-runtime/usr/$multiarch/}
eval "$command" >"$work/abidiff.log" 2>&1 ||
  { cat "$work/abidiff.log"; fail "the manual's abidiff command for split packages failed on the staged files"; }

# A C host built with the staged .pc alone, and a C++ host with the staged CMake package.
export PKG_CONFIG_PATH=$usr/$multiarch/pkgconfig
[ "$(pkg-config --variable=includedir responder-c)" -ef "$usr/include" ] ||
  fail "responder-c.pc's includedir is $(pkg-config --variable=includedir responder-c), not the staged include/"
[ "$(pkg-config --variable=responder responder-host)" -ef "$usr/bin/responder" ] ||
  fail "responder-host.pc's responder is $(pkg-config --variable=responder responder-host)"
# shellcheck disable=SC2046  # the flags are words
cc -std=c99 -o "$work/c_host" "$source_dir/examples/c/host.c" $(pkg-config --cflags --libs responder-c) \
  >"$work/c.log" 2>&1 || { cat "$work/c.log"; fail "build a C host with the staged responder-c.pc"; }
output=$(LD_LIBRARY_PATH=$usr/$multiarch "$work/c_host" "$secret" "$usr/bin/responder" 2>&1) ||
  fail "the C host built from the staged .pc did not verify: $output"
unset PKG_CONFIG_PATH
cmake -S "$source_dir/examples/host" -B "$work/cpp" -G Ninja -DCMAKE_PREFIX_PATH="$usr" \
  >"$work/cpp.log" 2>&1 && cmake --build "$work/cpp" >>"$work/cpp.log" 2>&1 ||
  { tail -20 "$work/cpp.log"; fail "build the C++ host with the staged CMake package"; }
output=$("$work/cpp/example_host" "$secret" "$usr/bin/responder" 2>&1)
[ "$output" = "example_host: responder version 4.4, tag verified" ] ||
  fail "the C++ host built from the staged package said: $output"

# responder-host takes its default secret from the setting, under the prefix it runs from.
"$usr/bin/responder-host" --help | grep -q 'default: etc/responder/tag-secret in the directory above' ||
  fail "responder-host --help does not name the secret file setting"
"$usr/bin/responder-host" --check >"$work/check.log" 2>&1 &&
  fail "responder-host --check passed with no secret file in place"
mkdir -p "$usr/etc/responder"
install -m 600 "$secret" "$usr/etc/responder/tag-secret"
"$usr/bin/responder-host" --check >"$work/check.log" 2>&1 ||
  fail "responder-host --check did not find its secret at etc/responder/tag-secret: $(cat "$work/check.log")"

# The debug information and the baseline come with RelWithDebInfo too.
CFLAGS="-g -O2" CXXFLAGS="-g -O2" cmake -S "$source_dir" -B "$work/relwithdebinfo" -G Ninja \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="$multiarch" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRESPONDER_BUILD_TESTS=OFF -DRESPONDER_BUILD_BENCHMARKS=OFF -DRESPONDER_TAG_SECRET_FILE="$secret" \
  >"$work/relwithdebinfo.log" 2>&1 && cmake --build "$work/relwithdebinfo" >>"$work/relwithdebinfo.log" 2>&1 &&
  DESTDIR=$work/stage-relwithdebinfo cmake --install "$work/relwithdebinfo" --component development \
  >>"$work/relwithdebinfo.log" 2>&1 || { tail -20 "$work/relwithdebinfo.log"; fail "build and stage RelWithDebInfo"; }
[ -f "$work/stage-relwithdebinfo/usr/share/responder/abi/libresponder_c.abi" ] &&
  [ -n "$(find "$work/stage-relwithdebinfo/usr/lib/debug/.build-id" -name '*.debug' 2>/dev/null)" ] ||
  fail "a RelWithDebInfo build stages no ABI baseline or no debug information"

# A setting no path can be is refused at configure time, in one line.
cmake -S "$source_dir" -B "$work/bad" -G Ninja -DRESPONDER_BUILD_TESTS=OFF \
  -DRESPONDER_BUILD_BENCHMARKS=OFF -DRESPONDER_TAG_SECRET_FILE="$secret" \
  -DRESPONDER_HOST_SECRET_FILE="$(printf 'a\tb')" >"$work/bad.log" 2>&1 &&
  fail "a secret file setting with a tab was taken"
grep -q 'RESPONDER_HOST_SECRET_FILE must be a path of printable ASCII' "$work/bad.log" ||
  fail "the bad setting's refusal: $(grep -A2 'Error' "$work/bad.log" | head -3)"

finish "staging: /usr, $multiarch, None, DESTDIR for each component and the whole; C and C++ hosts from the staged files verified"
