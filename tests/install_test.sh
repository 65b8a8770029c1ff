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
# A space in the prefix, as in "C:\Program Files": every way of consuming the package must take it.
prefix="$work/install prefix"
fail() {
  echo "FAILED: $*"
  exit 1
}
source "$(dirname "$0")/notices_check.sh"

# One run of an example host over several responders, the second of them silent: it exits 1,
# its outcomes come in an order PATTERN allows (a glob over the responders' numbers), the
# silent one's timeout is said, and CLOSED responders are closed with exit code 0.
#   check_loop_run WHO STATUS OUTPUT PATTERN CLOSED
check_loop_run() {
  local who=$1 status=$2 output=$3 pattern=$4 closed=$5 order
  [ "$status" = 1 ] || fail "$who did not fail for its silent responder (exit $status): $output"
  order=$(sed -n 's/^responder \([0-9]\): \(tag verified\|no reply\|the responder closed\).*/\1/p' \
    <<<"$output" | tr -d '\n')
  # shellcheck disable=SC2053  # the pattern is a glob on purpose
  [[ "$order" == $pattern ]] || fail "$who's outcomes came in the order $order: $output"
  grep -q '^responder 1: no reply: no answer within 3000 ms$' <<<"$output" ||
    fail "$who did not see the silent responder's timeout: $output"
  [ "$(grep -c 'closed, exit code 0$' <<<"$output")" = "$closed" ] || fail "$who did not close all: $output"
}

cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
exe=""
case "$target" in
  windows-*) exe=.exe architecture=${target#windows-} ;;
esac
# Nothing at the prefix's root; each component installs alone what it is for, and the two
# together are the whole install, so that no file is left without one.
root_files=$(find "$prefix" -mindepth 1 -maxdepth 1 ! -type d)
[ -z "$root_files" ] || fail "the install puts files at the prefix's root: $root_files"
c_runtime=lib/libresponder_c.so.1
[ -n "$exe" ] && c_runtime=bin/responder_c.dll
for component in runtime development; do
  cmake --install "$build_dir" --prefix "$work/$component" --component "$component" \
    >"$work/install-$component.log" 2>&1 || { cat "$work/install-$component.log"; fail "install the $component component"; }
done
for file in "bin/responder$exe" "bin/responder-host$exe" "$c_runtime" share/doc/responder/LICENSE \
            share/doc/responder/THIRD_PARTY_NOTICES.md share/doc/responder/openssl-LICENSE.txt; do
  [ -e "$work/runtime/$file" ] || fail "the runtime component lacks $file"
  [ -e "$work/development/$file" ] && fail "the development component has $file"
done
for file in include/responder/host/responder_client.h lib/cmake/responder/responderConfig.cmake \
            lib/pkgconfig/responder-c.pc share/doc/responder/README.md \
            share/doc/responder/docs/host-kit.md; do
  [ -e "$work/development/$file" ] || fail "the development component lacks $file"
  [ -e "$work/runtime/$file" ] && fail "the runtime component has $file"
done
whole=$(cd "$prefix" && find . ! -type d | sort)
parts=$( (cd "$work/runtime" && find . ! -type d; cd "$work/development" && find . ! -type d) | sort)
[ "$whole" = "$parts" ] || fail "the components together are not the whole install: $(diff <(echo "$whole") <(echo "$parts") | head -5)"
# Staged under DESTDIR, into a prefix that does not exist: the same files, each where the prefix
# puts it under DESTDIR, and the bill of materials made from the staged images.
DESTDIR=$work/destdir cmake --install "$build_dir" --prefix /opt/responder-staged >"$work/destdir.log" 2>&1 ||
  { cat "$work/destdir.log"; fail "install under DESTDIR"; }
[ -d /opt/responder-staged ] && fail "the DESTDIR install wrote to /opt/responder-staged itself"
staged=$(cd "$work/destdir/opt/responder-staged" 2>/dev/null && find . ! -type d | sort)
[ "$staged" = "$whole" ] || fail "the DESTDIR install differs from the plain one: $(diff <(echo "$whole") <(echo "$staged") | head -5)"
staged_doc=$work/destdir/opt/responder-staged/share/doc/responder
python3 "$source_dir/tests/spdx_check.py" "$staged_doc/responder.spdx" "$staged_doc/responder.spdx.json" \
  "$work/destdir/opt/responder-staged" >"$work/spdx.log" 2>&1 ||
  fail "the staged bill of materials: $(cat "$work/spdx.log")"
for file in bin/responder$exe bin/responder-host$exe include/responder/host/responder_client.h \
            include/responder/host/secret_file.h include/responder/host/result.h \
            include/responder/host/tag_verdict.h include/responder/protocol/tag_secret.h \
            lib/cmake/responder/responderConfig.cmake lib/cmake/responder/responderConfigVersion.cmake \
            share/doc/responder/LICENSE share/doc/responder/THIRD_PARTY_NOTICES.md \
            share/doc/responder/openssl-LICENSE.txt share/doc/responder/README.md \
            share/doc/responder/gcc-runtime-library-exception.txt; do
  [ -f "$prefix/$file" ] || fail "the install lacks $file"
done
# The licence of each runtime the notices say is linked in is beside them.
if [ -n "$exe" ]; then
  [ -f "$prefix/share/doc/responder/winpthreads-LICENSE.txt" ] || fail "the install lacks winpthreads' licence"
fi
for licence in $(grep -o '`[a-z-]*\(LICENSE\|exception\)\.txt`' "$prefix/share/doc/responder/THIRD_PARTY_NOTICES.md" | tr -d '`'); do
  [ -f "$prefix/share/doc/responder/$licence" ] || [ -z "$exe" -a "$licence" = winpthreads-LICENSE.txt ] ||
    [ -n "$exe" -a "$licence" = musl-LICENSE.txt ] ||
    fail "the notices point at $licence, which the install lacks"
done
# The bill of materials against the notices and the images: each image of this platform's table
# is a file of it with the installed file's checksum, linking statically what the table says and
# dynamically glibc where the table says it comes from the system.
spdx=$prefix/share/doc/responder/responder.spdx
heading="The Linux archive, image by image:"
[ -n "$exe" ] && heading="Each Windows zip, image by image:"
for field in "SPDXVersion: SPDX-2.3" "DataLicense: CC0-1.0" "SPDXID: SPDXRef-DOCUMENT" \
             "DocumentName: responder-$(sed -n 's/^project(responder VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")-${target/#linux/linux-x86_64}"; do
  grep -qxF "$field" "$spdx" 2>/dev/null || fail "the bill of materials lacks '$field'"
done
python3 "$source_dir/tests/spdx_check.py" "$spdx" "$spdx.json" "$prefix" >"$work/spdx.log" 2>&1 ||
  fail "the bill of materials breaks SPDX 2.3's rules: $(cat "$work/spdx.log")"
table=$(awk -v heading="$heading" '$0 == heading { on = 1; next } on && /^\|/ { print } on && !/^\|/ && seen++ > 0 { exit }' \
  "$prefix/share/doc/responder/THIRD_PARTY_NOTICES.md" | grep '^| `')
described=0
while IFS='|' read -r _ name linked system _; do
  name=$(tr -d '` ' <<<"$name")
  id=$(sed 's/[^A-Za-z0-9.]\+/-/g; s/^-//; s/-$//' <<<"File-$name")
  grep -qx "FileName: ./$name" "$spdx" || { fail "the bill of materials does not describe $name"; continue; }
  grep -A3 -x "SPDXID: SPDXRef-$id" "$spdx" | grep -qx "FileChecksum: SHA256: $(sha256sum "$prefix/$name" | cut -d ' ' -f 1)" ||
    fail "the bill of materials gives $name another checksum than the installed file's"
  said=$(sed 's/^ *//; s/ *$//; s/, /\n/g' <<<"$linked" | sort | paste -sd ',' -)
  relations=$(sed -n "s/^Relationship: SPDXRef-$id STATIC_LINK SPDXRef-Package-//p" "$spdx")
  linked_names=$(for package in $relations; do
    grep -B1 -x "SPDXID: SPDXRef-Package-$package" "$spdx" | sed -n 's/^PackageName: //p'; done | sort | paste -sd ',' -)
  [ "$said" = "$linked_names" ] || fail "the notices say $name links $said; the bill of materials $linked_names"
  dynamic=$(grep -c "^Relationship: SPDXRef-$id DYNAMIC_LINK SPDXRef-Package-glibc$" "$spdx")
  [ "$(tr -d ' ' <<<"$system")" = glibc ] && [ "$dynamic" != 1 ] && fail "the bill of materials does not say $name takes glibc from the system"
  [ "$(tr -d ' ' <<<"$system")" != glibc ] && [ "$dynamic" != 0 ] && fail "the bill of materials says $name takes glibc from the system"
  described=$((described + 1))
done <<<"$table"
[ "$described" = "$(grep -c '^FileName: ' "$spdx")" ] && [ "$described" -gt 0 ] ||
  fail "the bill of materials describes $(grep -c '^FileName: ' "$spdx") files; the notices' table $described images"

# The notices' table of the Linux images against the images: what they say comes from the
# system is what each needs, and what they say is linked statically is not needed.
if [ -z "$exe" ]; then
  notices=$prefix/share/doc/responder/THIRD_PARTY_NOTICES.md
  grep -q 'MIT' "$prefix/share/doc/responder/musl-LICENSE.txt" || fail "musl-LICENSE.txt holds no MIT licence"
  for name in bin/responder bin/responder-host lib/libresponder_c.so.1; do
    row=$(awk -v start="| \`$name\` |" 'index($0, start) == 1 { print; exit }' "$notices")
    [ -n "$row" ] || { fail "the notices' table has no row for $name"; continue; }
    linked=$(cut -d '|' -f 3 <<<"$row")
    system=$(cut -d '|' -f 4 <<<"$row" | tr -d ' ')
    needed=$(readelf -d "$prefix/$name" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | paste -sd ' ' -)
    case "$system" in
      nothing) [ -z "$needed" ] || fail "the notices say $name takes nothing from the system; it needs $needed" ;;
      glibc) grep -qw 'libc\.so\.6' <<<"$needed" || fail "the notices say $name takes glibc from the system; it needs '$needed'" ;;
      *) fail "the notices' table says $name takes '$system' from the system" ;;
    esac
    for library in libstdc++ libgcc; do
      if grep -qF "$library," <<<"$linked," && grep -qF "$library" <<<"$needed"; then
        fail "the notices say $name links $library statically; it needs it at run time"
      fi
    done
    if grep -qw musl <<<"$linked"; then
      readelf -lW "$prefix/$name" | grep -q INTERP && fail "the notices say $name links musl statically; it has a loader"
      grep -aqE 'glibc|GLIBC_' "$prefix/$name" && fail "the notices say $name links musl; it carries glibc"
    fi
  done
fi
# The README and the manual's pages in the package are an integrator's: every link between
# them leads to a page the package has, and every path they name is in this package (a
# program's with .exe on Windows), or in the other platform's (the DLL's files on Linux, the
# Linux library on Windows).
doc_dir=$prefix/share/doc/responder
other_platform='^(lib/responder/libcrypto\.a|bin/responder_c\.dll|lib/libresponder_c\.dll\.a|lib/responder_c\.def|lib/libresponder_c\.so\.1|bin/responder\.exe|lib/debug/?|share/responder/abi/libresponder_c\.abi)$'
shopt -s nullglob
for page in "$doc_dir/README.md" "$doc_dir"/docs/*.md; do
  grep -q '<!--' "$page" && fail "the packaged ${page#"$doc_dir"/} still holds the tree's markers"
  for link in $(grep -o '](\([a-z-]*/\)\?[a-z-]*\.md)' "$page" | sed 's/^](//;s/)$//'); do
    [ -f "$(dirname "$page")/$link" ] || fail "the packaged ${page#"$doc_dir"/} links $link, which the package lacks"
  done
  for named in $(grep -o '`[A-Za-z0-9_.-]\+/[A-Za-z0-9_./-]*`' "$page" | tr -d '`' | sort -u); do
    [ -e "$prefix/$named" ] || [ -e "$prefix/$named$exe" ] || [ -e "$doc_dir/$named" ] ||
      [ -e "$prefix/include/$named" ] || [[ "$named" =~ $other_platform ]] ||
      fail "the packaged ${page#"$doc_dir"/} names $named, which the package lacks"
  done
done
# The tree's documentation as one text, for the commands and lines it gives.
cat "$source_dir/README.md" "$source_dir"/docs/*.md >"$work/docs.md"
shopt -u nullglob

# Only the integrator's headers, the tree's include/ as it is: ChildProcess and the protocol's
# internals stay in the build.
headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
public=$(cd "$source_dir/include" && find . -type f | sort | tr '\n' ' ')
[ "$headers" = "$public" ] ||
  fail "the install has other headers: $headers"
# So a consumer's file that includes a private header of the kit fails against the package, as
# it does from source (from_source_test.sh).
if [ -z "$exe" ]; then
  c++ -std=c++17 -fsyntax-only -I"$prefix/include" "$source_dir/tests/from_source_product/private_header_user.cpp" \
    >"$work/private.log" 2>&1 && fail "a file that includes a private header compiled against the package"
  grep -q 'host/printable.h' "$work/private.log" || fail "the private header's failure is not about it: $(tail -3 "$work/private.log")"
fi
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
# What a distributor checks, from the package as it is unpacked: the stripped C library against
# the ABI baseline beside it, through its debug information found by build-id, by the manual's
# own command; and it must compare the functions, not an empty description.
if [ -z "$exe" ]; then
  mkdir -p "$work/archive/responder-test" "$work/unpacked"
  cp -a "$prefix/." "$work/archive/responder-test/"
  "$source_dir/scripts/make-archive" "$work/archive/responder-test" "$work/archive.tar.gz" ||
    fail "pack the install"
  tar -xzf "$work/archive.tar.gz" -C "$work/unpacked"
  unpacked=$work/unpacked/responder-test
  library=$unpacked/lib/libresponder_c.so.1
  readelf -S "$library" | grep -Eq '\.symtab|\.debug_info' && fail "libresponder_c.so.1 is not stripped"
  id=$(readelf -n "$library" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
  [ -n "$id" ] || fail "libresponder_c.so.1 has no build-id"
  [ -f "$unpacked/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] ||
    fail "the package has no debug information for libresponder_c.so.1's build-id $id"
  command=$(grep -o '`abidiff [^`]*`' "$work/docs.md" | head -n 1 | tr -d '`')
  [ -n "$command" ] || fail "the documentation gives no abidiff command"
  (cd "$unpacked" && eval "$command") >"$work/abidiff.log" 2>&1 ||
    { cat "$work/abidiff.log"; fail "the documentation's abidiff command failed on the unpacked package"; }
  # The stripped library alone describes no function; its debug information all of them.
  describe() { abidw --headers-dir "$unpacked/include/responder" --drop-private-types "$@" "$library" | grep -c '<function-decl'; }
  alone=$(describe)
  with_debug=$(describe --debug-info-dir "$unpacked/lib/debug")
  [ "$alone" = 0 ] && [ "$with_debug" -gt 0 ] ||
    fail "the shipped library describes $alone functions alone and $with_debug with its debug information"
fi

secret=$(cat "$build_dir/tag-secret")
if grep -rqF "$secret" "$prefix/lib" "$prefix/include" "$prefix/share"; then
  fail "the tag secret was installed with the library"
fi

# How a consumer finds the installed package, for the C++ example and the C one alike.
if [ -n "$exe" ]; then
  # Cross-built: the package is found by its directory, as the toolchain's find root would
  # otherwise hide a prefix outside it. Nothing else: the package brings its own libcrypto.
  [ -f "$prefix/lib/responder/libcrypto.a" ] || fail "the Windows package lacks its libcrypto"
  find_package=(-DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-$architecture-w64-mingw32.cmake"
                -Dresponder_DIR="$prefix/lib/cmake/responder")
else
  find_package=(-DCMAKE_PREFIX_PATH="$prefix")
fi
# A consumer that asks for C++14 gets the C++17 the package's targets require.
configure=(cmake -S "$source_dir/examples/host" -B "$work/example" -G Ninja "${find_package[@]}"
           -DCMAKE_CXX_STANDARD=14)
"${configure[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure the example"; }
cmake --build "$work/example" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build the example"; }

run=()
[ -n "$exe" ] && run=(wine)
printf 'Wrong1\n' >"$work/wrong-secret"
output=$("${run[@]}" "$work/example/example_host$exe" "$build_dir/tag-secret" "$prefix/bin/responder$exe")
[ $? -eq 0 ] || fail "the example did not verify the installed responder"
output=${output%$'\r'}  # a Windows program's text-mode line end
[ "$output" = "example_host: responder version 4.4, tag verified" ] || fail "the example said: $output"
"${run[@]}" "$work/example/example_host$exe" "$work/wrong-secret" "$prefix/bin/responder$exe" >/dev/null 2>&1 &&
  fail "the example verified a responder with the wrong secret"
if [ -z "$exe" ]; then
  # responder::responder: with no responder named, the example runs the one the package installed.
  output=$("$work/example/example_host" "$build_dir/tag-secret") ||
    fail "the example did not run the package's responder::responder: $output"
fi

# The manual's step 3, as it stands, against the installed headers.
if [ -z "$exe" ]; then
  sed -n '/^   ```cpp$/,/^   ```$/p' "$work/docs.md" | sed '1d;$d' >"$work/readme_step.cpp"
  grep -q "check_responder" "$work/readme_step.cpp" || fail "the manual's step 3 was not found"
  c++ -std=c++17 -fsyntax-only -Wall -Werror -I"$prefix/include" "$work/readme_step.cpp" \
    >"$work/readme.log" 2>&1 || { cat "$work/readme.log"; fail "the manual's step 3 does not compile"; }
fi

# Runs the manual's pkg-config line that begins with START as an integrator pastes it, with
# this prefix (and its space) in place of the manual's, SOURCE for its host.cpp or host.c and
# OUTPUT for the program; for a Windows target, with the target's compiler. EXTRA goes after
# the source.
#   readme_build START SOURCE OUTPUT [EXTRA...]
readme_build() {
  local start=$1 source=$2 output=$3 line
  shift 3
  line=$(grep -o '`eval "[^`]*`' "$work/docs.md" | tr -d '`' | grep -F "eval \"$start" | head -n 1)
  [ -n "$line" ] || fail "the documentation has no pkg-config line that begins with '$start'"
  line=${line//\/opt\/responder-$version-linux-x86_64/$prefix}
  line=${line//\/opt\/responder-$version-windows-x86_64/$prefix}
  line=${line//x86_64-w64-mingw32-g++/${architecture:-x86_64}-w64-mingw32-g++-posix}
  local extra="${*:-}"
  line=${line/ host.cpp / \'$source\' -o \'$output\' $extra }
  line=${line/ host.c / \'$source\' -o \'$output\' $extra }
  eval "$line"
}
version=$(sed -n 's/^project(responder VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")

# Without CMake: pkg-config's flags alone build the same host, by the manual's own lines.
for file in share/doc/responder/ARCHITECTURE.md share/doc/responder/examples/host/main.cpp \
            share/doc/responder/examples/python/host.py lib/pkgconfig/responder-host.pc; do
  [ -f "$prefix/$file" ] || fail "the install lacks $file"
done
PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --exists responder-host ||
  fail "pkg-config does not know responder-host"
start="c++ -std=c++17 host.cpp \$("
[ -n "$exe" ] && start="x86_64-w64-mingw32-g++ -std=c++17 -static host.cpp"
readme_build "$start" "$source_dir/examples/host/main.cpp" "$work/pc_host$exe" >"$work/pc.log" 2>&1 ||
  { cat "$work/pc.log"; fail "build the example with the manual's pkg-config line"; }
output=$("${run[@]}" "$work/pc_host$exe" "$build_dir/tag-secret" "$prefix/bin/responder$exe")
[ "${output%$'\r'}" = "example_host: responder version 4.4, tag verified" ] ||
  fail "the example built with pkg-config said: $output"
if [ -z "$exe" ]; then
  # libcrypto linked statically, as the manual says: with CMake, OPENSSL_USE_STATIC_LIBS; with
  # pkg-config, whose -lcrypto would pick the shared library, inside -Wl,-Bstatic.
  cmake -S "$source_dir/examples/host" -B "$work/example-static" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DOPENSSL_USE_STATIC_LIBS=ON >"$work/static.log" 2>&1 && cmake --build "$work/example-static" \
    >>"$work/static.log" 2>&1 || { cat "$work/static.log"; fail "build the example with OPENSSL_USE_STATIC_LIBS"; }
  readme_build "c++ -std=c++17 host.cpp -Wl,-Bstatic" "$source_dir/examples/host/main.cpp" \
    "$work/pc_static_host" >"$work/pc.log" 2>&1 ||
    { cat "$work/pc.log"; fail "build the example with a static libcrypto through the manual's pkg-config line"; }
  for host in "$work/example-static/example_host" "$work/pc_static_host"; do
    readelf -d "$host" | grep -q 'NEEDED.*libcrypto' && fail "$host needs libcrypto's shared library"
    output=$("$host" "$build_dir/tag-secret" "$prefix/bin/responder")
    [ "$output" = "example_host: responder version 4.4, tag verified" ] || fail "$host said: $output"
  done
fi
# The C interface: the C99 host built as C with CMake (responder::c) and with pkg-config's
# flags, run over several responders from one thread, one of them silent: the others' replies
# come first, and the silent one's timeout last.
c_files=(include/responder/responder_c.h lib/pkgconfig/responder-c.pc
         share/doc/responder/examples/c/host.c share/doc/responder/examples/python/host_package.py
         share/doc/responder/examples/python/host_asyncio.py)
if [ -n "$exe" ]; then
  c_files+=(bin/responder_c.dll lib/libresponder_c.dll.a lib/responder_c.def)
else
  c_files+=(lib/libresponder_c.so.1)
fi
for file in "${c_files[@]}"; do
  [ -f "$prefix/$file" ] || fail "the install lacks $file"
done
c_configure=(cmake -S "$source_dir/examples/c" -B "$work/c-example" -G Ninja "${find_package[@]}")
# COMPONENTS c alone needs no libcrypto of the consumer's: the shared library carries its own.
[ -z "$exe" ] && c_configure+=(-DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=TRUE)
"${c_configure[@]}" >"$work/c-configure.log" 2>&1 && cmake --build "$work/c-example" \
  >"$work/c-build.log" 2>&1 || { cat "$work/c-configure.log" "$work/c-build.log"; fail "build the C example"; }
responder=$prefix/bin/responder$exe
output=$("${run[@]}" "$work/c-example/c_host$exe" --timeout 3000 "$build_dir/tag-secret" "$responder" \
  + "$build_dir/bin/fake_responder$exe" sleep + "$responder" + "$responder")
status=$?
output=$(tr -d '\r' <<<"$output")
expected="c_host: kit $(sed -n 's/^project(responder VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
c_host: responder version 4.4, tag verified, 38 bytes"
[ "$(head -n 2 <<<"$output")" = "$expected" ] || fail "the C example began: $output"
check_loop_run "the C example" "$status" "$output" '[023][023][023]1' 3

c_compiler=(cc)
[ -n "$exe" ] && c_compiler=("$architecture-w64-mingw32-gcc-posix")
PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --exists responder-c || fail "pkg-config does not know responder-c"
if [ -z "$exe" ]; then
  readme_build "cc -std=c99 host.c" "$source_dir/examples/c/host.c" "$work/pc_c_host" \
    -Wall -Wextra -Wpedantic -Werror >"$work/pc-c.log" 2>&1
else
  # The manual gives the line for Linux; for mingw it is the same with the compiler's name, and
  # -static, as a Windows host links the C runtime in.
  eval "${c_compiler[*]} -std=c99 -static -Wall -Wextra -Wpedantic -Werror -o '$work/pc_c_host$exe' \
    '$source_dir/examples/c/host.c' $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs responder-c)" \
    >"$work/pc-c.log" 2>&1
fi || { cat "$work/pc-c.log"; fail "build the C example with pkg-config's flags"; }
if [ -n "$exe" ]; then
  cp "$prefix/bin/responder_c.dll" "$work/"
  "$architecture-w64-mingw32-objdump" -p "$work/pc_c_host$exe" | grep -q 'DLL Name: responder_c.dll' ||
    fail "the C example does not import responder_c.dll"
fi
output=$(LD_LIBRARY_PATH=$prefix/lib "${run[@]}" "$work/pc_c_host$exe" "$build_dir/tag-secret" "$responder")
[ $? -eq 0 ] || fail "the C example built with pkg-config did not verify: $output"
if [ -n "$exe" ]; then
  # An import library made from the shipped .def alone, as MSVC's lib /def: makes one.
  "$architecture-w64-mingw32-dlltool" -d "$prefix/lib/responder_c.def" -l "$work/responder_c.lib" ||
    fail "dlltool cannot make an import library from responder_c.def"
  "${c_compiler[@]}" -std=c99 -I"$prefix/include" -o "$work/def_c_host$exe" \
    "$source_dir/examples/c/host.c" "$work/responder_c.lib" >"$work/def-c.log" 2>&1 ||
    { cat "$work/def-c.log"; fail "link the C example against an import library from the .def"; }
  output=$("${run[@]}" "$work/def_c_host$exe" "$build_dir/tag-secret" "$responder") ||
    fail "the C example linked through the .def did not verify: $output"
fi
if [ -z "$exe" ]; then
  # The Python hosts run over the package of this tree, as pip would install it, and the
  # installed library.
  output=$(PYTHONPATH=$source_dir/python python3 "$prefix/share/doc/responder/examples/python/host_package.py" \
    "$prefix/lib/libresponder_c.so.1" "$build_dir/tag-secret" "$responder") ||
    fail "the Python host did not verify the installed responder: $output"
  [[ "$output" == "host_package: "*", tag verified, version 4.4" ]] ||
    fail "the Python host said: $output"
  PYTHONPATH=$source_dir/python python3 "$prefix/share/doc/responder/examples/python/host_package.py" \
    "$prefix/lib/libresponder_c.so.1" "$work/wrong-secret" "$responder" >/dev/null 2>&1 &&
    fail "the Python host verified a responder with the wrong secret"
  # The asyncio host: three responders and a silent one on one loop that keeps no timer of its
  # own. The silent one's timeout reaches the loop through its handle, after the other replies.
  output=$(PYTHONPATH=$source_dir/python python3 "$prefix/share/doc/responder/examples/python/host_asyncio.py" --timeout 3000 \
    "$prefix/lib/libresponder_c.so.1" "$build_dir/tag-secret" "$responder" \
    + "$build_dir/bin/fake_responder" sleep + "$responder" + "$responder")
  check_loop_run "the asyncio host" $? "$output" '[023][023][023]1' 3

  # The libuv host: uv_poll on the handles and no uv_timer, the proof that an event-loop library
  # takes the handle as it is. A responder that closes its output and lives on is ended as soon
  # as it closes, and the silent one's timeout still comes last.
  cmake -S "$source_dir/examples/libuv" -B "$work/uv-example" -G Ninja "${find_package[@]}" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror" >"$work/uv.log" 2>&1 &&
    cmake --build "$work/uv-example" >>"$work/uv.log" 2>&1 ||
    { cat "$work/uv.log"; fail "build the libuv example (libuv1-dev: scripts/setup)"; }
  output=$("$work/uv-example/uv_host" --timeout 3000 "$build_dir/tag-secret" "$responder" \
    + "$build_dir/bin/fake_responder" sleep + "$responder" \
    + "$build_dir/bin/fake_responder" close-late 300)
  check_loop_run "the libuv host" $? "$output" '[02][02]31' 2
fi
echo "install: $target package found by CMake (C++14 consumer, COMPONENTS host, responder::responder) and pkg-config, tag verified; the C, libuv and Python hosts too"
