#!/usr/bin/env bash
# Each checked image refuses, before it links, a call it may not make: a copy of the tree with a
# getenv planted in the request loop, as a maintainer might add one, does not build, and the
# refusal names the call and the file that says why. The musl responder always; the Windows one
# where the mingw cross build and its libcrypto are set up (scripts/setup --windows).
#   symbol_check_test.sh SOURCE_DIR
set -u
source_dir=$1
source "$(dirname "$0")/script_support.sh"
copy=$work/copy
copy_tree "$source_dir" "$copy"
printf 'Check1\n' >"$work/secret"
chmod 600 "$work/secret"
sed -i 's|^  char request\[k_max_request_size\];|  (void)std::getenv("HOME");\n&|; s|^#include "protocol/handle_request.h"|&\n#include <cstdlib>|' \
  "$copy/app/request_loop.cpp"
grep -q 'getenv("HOME")' "$copy/app/request_loop.cpp" || { fail "could not plant getenv"; finish ""; }

# image | configure options | what the refusal says
images=("the musl responder||the musl responder would call getenv, which it may not.*cmake/musl.cmake says why")
mingw_libcrypto=$HOME/.cache/responder/openssl-i686-w64-mingw32
if command -v i686-w64-mingw32-g++ >/dev/null && [ -d "$mingw_libcrypto" ]; then
  images+=("the Windows responder|-DCMAKE_TOOLCHAIN_FILE=$copy/cmake/toolchain-i686-w64-mingw32.cmake -DRESPONDER_STATIC=ON -DOPENSSL_ROOT_DIR=$mingw_libcrypto|the Windows responder would call .*getenv.*, which it may not.*app/CMakeLists.txt says why")
fi
for row in "${images[@]}"; do
  IFS='|' read -r image options refusal <<<"$row"
  build=$work/build-${#image}
  # shellcheck disable=SC2086  # the options are words
  cmake -S "$copy" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRESPONDER_BUILD_TESTS=OFF \
    -DRESPONDER_BUILD_BENCHMARKS=OFF -DRESPONDER_INSTALL=OFF -DRESPONDER_TAG_SECRET_FILE="$work/secret" \
    $options >"$work/log" 2>&1 || { tail -20 "$work/log"; fail "$image: configure the copy"; continue; }
  if cmake --build "$build" --target responder >"$work/log" 2>&1; then
    fail "$image: built with a getenv planted"
  # CMake folds a message over lines: read as one.
  elif ! tr -s ' \n' '  ' <"$work/log" | grep -Eq "$refusal"; then
    fail "$image: the refusal does not say '$refusal': $(grep -m 3 -i 'error' "$work/log")"
  fi
done
finish "symbol check: a planted getenv stops ${#images[@]} image(s) before the link, named"
