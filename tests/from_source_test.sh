#!/usr/bin/env bash
# The kit taken from source into an integrator's own build, as examples/from-source does it:
# FetchContent pointed at this checkout, the parent's own secret, no GoogleTest or Google
# Benchmark looked for, no suite of ours run by the parent's ctest. The host it builds verifies
# the responder it built, and responder-host --conformance passes on it with the parent's
# secret, and on Linux its responder is the static musl one; for windows-i686 and windows-x86_64, a mingw cross build run under Wine (WINEPREFIX
# from the caller), the 64-bit parent getting the 32-bit responder as the windows-x86_64
# preset does.
# On Linux, given the release build's responder and its secret file, it also builds a product
# (tests/from_source_product) that takes the kit with no build type named, before and after
# finding OpenSSL itself: its responder and its C library must be the release build's, byte for
# byte, its own programs must get OpenSSL as they would without the kit (one of them using the
# kit and TLS at once, which must hold no libcrypto of its own), and a file of its own that
# includes a private header of the kit must not compile.
#   from_source_test.sh SOURCE_DIR [windows-i686|windows-x86_64|linux RESPONDER SECRET_FILE]
set -u
source_dir=$1
target=${2:-linux}
release_responder=${3:-}
release_secret=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/under_wine.sh"
fail() {
  echo "FAILED: $*"
  exit 1
}
printf 'Parnt7\n' >"$work/secret"
chmod 600 "$work/secret"
configure=(cmake -S "$source_dir/examples/from-source" -B "$work/build" -G Ninja
           -DCMAKE_BUILD_TYPE=Release -DFETCHCONTENT_SOURCE_DIR_RESPONDER="$source_dir"
           -DRESPONDER_TAG_SECRET_FILE="$work/secret"
           -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=TRUE)
run=()
exe=""
kit=$work/build/_deps/responder-build
responder=$kit/bin/responder
if [ "$target" != linux ]; then
  # The parent's own cross set-up: the system, its compilers, and where its libcrypto is.
  architecture=${target#windows-}
  configure+=(-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR="$architecture"
              -DCMAKE_C_COMPILER="$architecture-w64-mingw32-gcc-posix"
              -DCMAKE_CXX_COMPILER="$architecture-w64-mingw32-g++-posix"
              -DCMAKE_RC_COMPILER="$architecture-w64-mingw32-windres"
              -DOPENSSL_ROOT_DIR="$HOME/.cache/responder/openssl-$architecture-w64-mingw32")
  run=(under_wine)
  exe=.exe
  responder=$kit/bin/responder.exe
  [ "$architecture" = x86_64 ] && responder=$kit/responder-i686/bin/responder.exe
fi
"${configure[@]}" >"$work/configure.log" 2>&1 || { tail -30 "$work/configure.log"; fail "configure the parent"; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; fail "build the parent"; }
tests=$(ctest --test-dir "$work/build" -N 2>/dev/null | sed -n 's/^Total Tests: //p')
[ "${tests:-0}" = 0 ] || fail "the parent's ctest has $tests tests of ours"
for file in "$responder" "$kit/bin/responder-host$exe" "$kit/tag-secret"; do
  [ -f "$file" ] || fail "the kit's build lacks $file"
done
[ "$(stat -c %a "$kit/tag-secret")" = 600 ] || fail "the host's copy of the parent's secret is not 0600"
# On Linux the parent gets the responder the package ships: a static PIE on musl.
if [ "$target" = linux ]; then
  readelf -lW "$responder" | grep -q INTERP && fail "the parent's responder has a loader: not the static musl one"
  grep -aqE 'glibc|GLIBC_' "$responder" && fail "the parent's responder carries glibc"
fi
cmp -s <(head -c 6 "$work/secret") <(head -c 6 "$kit/tag-secret") || fail "the kit did not take the parent's secret"
output=$("${run[@]}" "$work/build/from_source_host$exe" "$work/secret" "$responder" 2>&1)
[ "${output%$'\r'}" = "from_source_host: responder version 4.4, tag verified by the C++ kit and in C" ] ||
  fail "the parent's host said: $output"
# With no option, responder-host finds the responder beside itself: a 64-bit parent's too.
check=$("${run[@]}" "$kit/bin/responder-host$exe" --check --secret-file "$work/secret" 2>&1) ||
  fail "responder-host --check with no --responder did not pass: $check"
conformance=$("${run[@]}" "$kit/bin/responder-host$exe" --conformance --responder "$responder" \
  --secret-file "$work/secret" 2>&1)
status=$?
[ "$status" = 0 ] || fail "--conformance did not pass on what the parent built (exit $status): $(tail -5 <<<"$conformance")"
# Under another secret the same responder fails: the parent's secret is the one built in.
printf 'Other1\n' >"$work/other"
chmod 600 "$work/other"
"${run[@]}" "$work/build/from_source_host$exe" "$work/other" "$responder" >/dev/null 2>&1 &&
  fail "the parent's host verified its responder under another secret"
# The secret setting's refusals hold for a parent as for a build of the tree itself.
printf 'short\n' >"$work/bad"
"${configure[@]/#-DRESPONDER_TAG_SECRET_FILE=*/-DRESPONDER_TAG_SECRET_FILE=$work/bad}" -B "$work/bad-build" \
  >"$work/bad.log" 2>&1 && fail "a parent's secret of five characters was taken"
grep -q "$work/bad" "$work/bad.log" || fail "the refusal of the parent's secret does not name its file: $(tail -5 "$work/bad.log")"

if [ "$target" = linux ] && [ -n "$release_responder" ]; then
  release_c_library=$(dirname "$(dirname "$release_responder")")/capi/libresponder_c.so.1
  libcrypto_so=$(gcc -print-file-name=libcrypto.so.3)
  [ -f "$libcrypto_so" ] || libcrypto_so=/usr/lib/$(gcc -print-multiarch)/libcrypto.so.3
  for first in OFF ON; do
    product=$work/product-$first
    cmake -S "$source_dir/tests/from_source_product" -B "$product" -G Ninja \
      -DRESPONDER_SOURCE_DIR="$source_dir" -DFIND_OPENSSL_FIRST=$first \
      -DRESPONDER_TAG_SECRET_FILE="$release_secret" \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=TRUE \
      >"$work/product.log" 2>&1 || { tail -30 "$work/product.log"; fail "configure the product (OpenSSL first: $first)"; }
    cmake --build "$product" >>"$work/product.log" 2>&1 ||
      { tail -30 "$work/product.log"; fail "build the product (OpenSSL first: $first)"; }
    readelf -d "$product/tls_user" | grep -q 'NEEDED.*libssl\.so' ||
      fail "the product's own program did not get the shared libssl (OpenSSL first: $first)"
    grep -Eq '^OPENSSL_(SSL|CRYPTO)_LIBRARY:[A-Z]*=.*\.a$' "$product/CMakeCache.txt" &&
      fail "the product's cache holds a static OpenSSL (OpenSSL first: $first)"
    readelf -d "$product/_deps/responder-build/bin/responder-host" | grep -q 'NEEDED.*libcrypto' &&
      fail "the kit took the product's shared libcrypto (OpenSSL first: $first)"
    # The kit and TLS in one program: libcrypto once, from the system, none of it defined there.
    readelf -d "$product/kit_tls_user" | grep -q 'NEEDED.*\[libcrypto\.so\.3\]' ||
      fail "the product's program that uses the kit and TLS does not need libcrypto.so.3 (OpenSSL first: $first)"
    own=$(comm -12 <(nm --defined-only "$product/kit_tls_user" | awk '{print $3}' | sort -u) \
      <(nm -D --defined-only "$libcrypto_so" | awk '{print $3}' | sed 's/@.*//' | sort -u) | head -3)
    [ -z "$own" ] || fail "the product's program defines libcrypto's own symbols, such as $own (OpenSSL first: $first)"
    "$product/kit_tls_user" || fail "the product's program that uses the kit and TLS failed (OpenSSL first: $first)"
    cmp -s "$product/_deps/responder-build/bin/responder" "$release_responder" ||
      fail "a product's responder, no build type named, is not the release build's (OpenSSL first: $first)"
    cmp -s "$product/_deps/responder-build/capi/libresponder_c.so.1" "$release_c_library" ||
      fail "a product's C library, no build type named, is not the release build's (OpenSSL first: $first)"
    if cmake --build "$product" --target private_header_user >"$work/private.log" 2>&1; then
      fail "a product's file compiled with a private header of the kit"
    fi
    grep -q 'host/printable.h' "$work/private.log" || fail "the private header's failure is not about it: $(tail -3 "$work/private.log")"
  done
fi
echo "from source ($target): built inside a parent, its secret taken; $(tail -n 1 <<<"$conformance" | tr -d '\r')"
