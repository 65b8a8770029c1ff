#!/usr/bin/env bash
# The Windows zips as an integrator gets them: each unpacked, examples/host built against it
# with the mingw-w64 compiler of its architecture in both thread models (the -posix compiler
# through our toolchain file; the default one, win32, named plainly, as an integrator's own
# build would), and each example run under Wine against the zip's own 32-bit responder. A
# consumer of the other architecture is refused by the package with a clear word. The C example
# is built against each zip's C interface and run too.
#   windows_package_test.sh SOURCE_DIR PACKAGES_DIR VERSION SECRET_FILE
set -u
source_dir=$1
packages=$2
version=$3
secret=$4
source "$(dirname "$0")/script_support.sh"

for architecture in i686 x86_64; do
  name=responder-$version-windows-$architecture
  unzip -q "$packages/$name.zip" -d "$work/unpacked" || { fail "unzip $name.zip"; continue; }
  prefix=$work/unpacked/$name
  # What an integrator runs on Windows itself before shipping.
  under_wine "$prefix/bin/responder-host.exe" --conformance --secret-file "$secret" >"$work/conformance" ||
    fail "$name: the responder does not conform: $(grep FAILED "$work/conformance" | tr -d '\r')"
  for model in posix win32; do
    build=$work/example-$architecture-$model
    if [ "$model" = posix ]; then
      compiler=(-DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-$architecture-w64-mingw32.cmake")
    else
      # The README's one-line cross configure: no toolchain file, the default compiler.
      compiler=(-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_CXX_COMPILER="$architecture-w64-mingw32-g++")
    fi
    cmake -S "$source_dir/examples/host" -B "$build" -G Ninja "${compiler[@]}" \
      -Dresponder_DIR="$prefix/lib/cmake/responder" >"$work/log" 2>&1 || { cat "$work/log"; fail "configure the example ($architecture, $model)"; continue; }
    cmake --build "$build" >"$work/log" 2>&1 || { cat "$work/log"; fail "build the example ($architecture, $model)"; continue; }
    output=$(under_wine "$build/example_host.exe" "$secret" "$prefix/bin/responder.exe")
    [ $? -eq 0 ] || fail "the example ($architecture, $model) said: $output"
    [ "${output%$'\r'}" = "example_host: responder version 4.4, tag verified" ] ||
      fail "the example ($architecture, $model) said: $output"
  done
  # The C interface as a host in C gets it: the DLL, its import library and its .def in the
  # zip, and the C example built as C with the default compiler, as the README's one line says.
  for file in bin/responder_c.dll lib/libresponder_c.dll.a lib/responder_c.def \
              include/responder/responder_c.h lib/pkgconfig/responder-c.pc; do
    [ -f "$prefix/$file" ] || fail "$name lacks $file"
  done
  build=$work/c-example-$architecture
  cmake -S "$source_dir/examples/c" -B "$build" -G Ninja -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER="$architecture-w64-mingw32-gcc" -Dresponder_DIR="$prefix/lib/cmake/responder" \
    >"$work/log" 2>&1 && cmake --build "$build" >>"$work/log" 2>&1 ||
    { cat "$work/log"; fail "build the C example ($architecture)"; continue; }
  output=$(under_wine "$build/c_host.exe" "$secret" "$prefix/bin/responder.exe" + "$prefix/bin/responder.exe")
  [ $? -eq 0 ] || fail "the C example ($architecture) said: $output"
done

# A 64-bit host pointed at the 32-bit kit, and the other way round.
for pair in "x86_64 i686 32bit" "i686 x86_64 64bit"; do
  read -r host kit bits <<<"$pair"
  cmake -S "$source_dir/examples/host" -B "$work/mismatch-$host" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-$host-w64-mingw32.cmake" \
    -Dresponder_DIR="$work/unpacked/responder-$version-windows-$kit/lib/cmake/responder" \
    >"$work/log" 2>&1 && fail "a $host consumer took the $kit package"
  grep -q "version: $version ($bits)" "$work/log" ||
    { cat "$work/log"; fail "a $host consumer of the $kit package was not told it is $bits"; }
done
finish "windows packages: examples built for i686 and x86_64 in both thread models, and the C example, each verified its zip's responder"
