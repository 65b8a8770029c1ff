#!/usr/bin/env bash
# Installs a build into a fresh prefix and builds examples/host against the installed package,
# not the build tree, then runs it against the installed responder, as an integrator would.
#   install_test.sh SOURCE_DIR BUILD_DIR [linux|windows-i686|windows-x86_64]
set -u
source_dir=$1
build_dir=$2
target=${3:-linux}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() {
  echo "FAILED: $*"
  exit 1
}

cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
exe=""
case "$target" in
  windows-*) exe=.exe architecture=${target#windows-} ;;
esac
for file in bin/responder$exe bin/responder-host$exe include/responder/host/responder_client.h \
            include/responder/host/secret_file.h include/responder/host/result.h \
            include/responder/host/tag_verdict.h include/responder/protocol/tag_secret.h \
            lib/cmake/responder/responderConfig.cmake lib/cmake/responder/responderConfigVersion.cmake \
            LICENSE share/doc/responder/LICENSE share/doc/responder/THIRD_PARTY_NOTICES.md \
            share/doc/responder/openssl-LICENSE.txt share/doc/responder/README.md; do
  [ -f "$prefix/$file" ] || fail "the install lacks $file"
done
# Only the integrator's headers, the tree's include/ as it is: ChildProcess and the protocol's
# internals stay in the build.
headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
public=$(cd "$source_dir/include" && find . -type f | sort | tr '\n' ' ')
[ "$headers" = "$public" ] ||
  fail "the install has other headers: $headers"
check_notices_against_images "$prefix" "$exe"
grep -q '^- `bin/responder`: .*[0-9]\.[0-9]' "$prefix/share/doc/responder/THIRD_PARTY_NOTICES.md" ||
  fail "the notices do not record the libcrypto's version"
# The responder holds the secret: owner and group only. Shipped images carry no symbols.
[ "$(stat -c %a "$prefix/bin/responder$exe")" = 750 ] || fail "bin/responder$exe is mode $(stat -c %a "$prefix/bin/responder$exe"), not 750"
for image in "$prefix/bin/responder$exe" "$prefix/bin/responder-host$exe"; do
  if [ -n "$exe" ]; then
    x86_64-w64-mingw32-objdump -h "$image" | grep -q '\.debug' && fail "$(basename "$image") has debug sections"
  else
    readelf -S "$image" | grep -Eq '\.symtab|\.debug' && fail "$(basename "$image") is not stripped"
  fi
done
# Every Windows package carries the one responder there is, the 32-bit one.
if [ -n "$exe" ]; then
  x86_64-w64-mingw32-objdump -f "$prefix/bin/responder.exe" | grep -q 'file format pei-i386' ||
    fail "bin/responder.exe is not the 32-bit responder"
fi
secret=$(cat "$build_dir/tag-secret")
if grep -rqF "$secret" "$prefix/lib" "$prefix/include" "$prefix/share"; then
  fail "the tag secret was installed with the library"
fi

configure=(cmake -S "$source_dir/examples/host" -B "$work/example" -G Ninja)
if [ -n "$exe" ]; then
  # Cross-built: the package is found by its directory, as the toolchain's find root would
  # otherwise hide a prefix outside it. Nothing else: the package brings its own libcrypto.
  [ -f "$prefix/lib/responder/libcrypto.a" ] || fail "the Windows package lacks its libcrypto"
  configure+=(-DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-$architecture-w64-mingw32.cmake"
              -Dresponder_DIR="$prefix/lib/cmake/responder")
else
  configure+=(-DCMAKE_PREFIX_PATH="$prefix")
fi
# A consumer that asks for C++14 gets the C++17 the package's targets require.
configure+=(-DCMAKE_CXX_STANDARD=14)
"${configure[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure the example"; }
cmake --build "$work/example" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build the example"; }

run=()
[ -n "$exe" ] && run=(wine)
printf 'Wrong1\n' >"$work/wrong-secret"
output=$("${run[@]}" "$work/example/example_host$exe" "$prefix/bin/responder$exe" "$build_dir/tag-secret")
[ $? -eq 0 ] || fail "the example did not verify the installed responder"
output=${output%$'\r'}  # a Windows program's text-mode line end
[ "$output" = "example_host: responder version 4.4, tag verified" ] || fail "the example said: $output"
"${run[@]}" "$work/example/example_host$exe" "$prefix/bin/responder$exe" "$work/wrong-secret" >/dev/null 2>&1 &&
  fail "the example verified a responder with the wrong secret"
if [ -z "$exe" ]; then
  # responder::responder: with no responder named, the example runs the one the package installed.
  output=$("$work/example/example_host" "$build_dir/tag-secret") ||
    fail "the example did not run the package's responder::responder: $output"
fi

# The README's step 3, as it stands, against the installed headers.
if [ -z "$exe" ]; then
  sed -n '/^   ```cpp$/,/^   ```$/p' "$source_dir/README.md" | sed '1d;$d' >"$work/readme_step.cpp"
  grep -q "check_responder" "$work/readme_step.cpp" || fail "the README's step 3 was not found"
  c++ -std=c++17 -fsyntax-only -Wall -Werror -I"$prefix/include" "$work/readme_step.cpp" \
    >"$work/readme.log" 2>&1 || { cat "$work/readme.log"; fail "the README's step 3 does not compile"; }
fi

# Without CMake: pkg-config's flags alone build the same host.
for file in share/doc/responder/ARCHITECTURE.md share/doc/responder/examples/host/main.cpp \
            share/doc/responder/examples/python/host.py lib/pkgconfig/responder-host.pc; do
  [ -f "$prefix/$file" ] || fail "the install lacks $file"
done
compiler=(c++)
[ -n "$exe" ] && compiler=("$architecture-w64-mingw32-g++-posix" -static)
flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs responder-host) ||
  fail "pkg-config does not know responder-host"
# shellcheck disable=SC2086 # the flags are words
"${compiler[@]}" -std=c++17 -o "$work/pc_host$exe" "$source_dir/examples/host/main.cpp" $flags \
  >"$work/pc.log" 2>&1 || { cat "$work/pc.log"; fail "build the example with pkg-config's flags"; }
output=$("${run[@]}" "$work/pc_host$exe" "$prefix/bin/responder$exe" "$build_dir/tag-secret")
[ "${output%$'\r'}" = "example_host: responder version 4.4, tag verified" ] ||
  fail "the example built with pkg-config said: $output"
if [ -z "$exe" ]; then
  # libcrypto linked statically, as the README says: with CMake, OPENSSL_USE_STATIC_LIBS; with
  # pkg-config, whose -lcrypto would pick the shared library, inside -Wl,-Bstatic.
  cmake -S "$source_dir/examples/host" -B "$work/example-static" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DOPENSSL_USE_STATIC_LIBS=ON >"$work/static.log" 2>&1 && cmake --build "$work/example-static" \
    >>"$work/static.log" 2>&1 || { cat "$work/static.log"; fail "build the example with OPENSSL_USE_STATIC_LIBS"; }
  flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --static --cflags --libs responder-host)
  # shellcheck disable=SC2086 # the flags are words
  c++ -std=c++17 -o "$work/pc_static_host" "$source_dir/examples/host/main.cpp" -Wl,-Bstatic $flags \
    -Wl,-Bdynamic >"$work/pc.log" 2>&1 || { cat "$work/pc.log"; fail "build the example with a static libcrypto through pkg-config"; }
  for host in "$work/example-static/example_host" "$work/pc_static_host"; do
    readelf -d "$host" | grep -q 'NEEDED.*libcrypto' && fail "$host needs libcrypto's shared library"
    output=$("$host" "$prefix/bin/responder" "$build_dir/tag-secret")
    [ "$output" = "example_host: responder version 4.4, tag verified" ] || fail "$host said: $output"
  done
fi
echo "install: $target package found by CMake (C++14 consumer, COMPONENTS host, responder::responder) and pkg-config, tag verified"
