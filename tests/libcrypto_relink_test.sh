#!/usr/bin/env bash
# A libcrypto or one of its headers replaced under an existing build tree by one with an older
# time stamp, as a package manager's upgrade leaves them: the next build compiles and links
# against it all the same, and a build with nothing changed relinks nothing.
#   libcrypto_relink_test.sh SOURCE_DIR LIBCRYPTO INCLUDE_DIR
set -u
source_dir=$1
library=$2
include_dir=$3
source "$(dirname "$0")/script_support.sh"

mkdir -p "$work/openssl/lib" "$work/openssl/include"
cp "$library" "$work/openssl/lib/libcrypto.a"
cp -r "$include_dir/openssl" "$work/openssl/include/"
printf 'Relink\n' >"$work/secret"
chmod 600 "$work/secret"
build=$work/build
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DRESPONDER_BUILD_TESTS=OFF -DRESPONDER_BUILD_BENCHMARKS=OFF -DRESPONDER_TAG_SECRET_FILE="$work/secret" \
  -DOPENSSL_CRYPTO_LIBRARY="$work/openssl/lib/libcrypto.a" -DOPENSSL_INCLUDE_DIR="$work/openssl/include" \
  >"$work/log" 2>&1 || { cat "$work/log"; fail "configure"; finish ""; }
cmake --build "$build" --target responder >"$work/log" 2>&1 || { cat "$work/log"; fail "build"; finish ""; }

# Builds the responder again and says whether it was linked, and whether tag.cpp was compiled.
rebuild() {
  cmake --build "$build" --target responder >"$work/log" 2>&1 || { cat "$work/log"; fail "rebuild"; }
  linked=no compiled=no
  grep -q 'Linking CXX executable bin/responder$' "$work/log" && linked=yes
  grep -q 'Building CXX object .*tag\.cpp\.o$' "$work/log" && compiled=yes
}

rebuild
[ "$linked$compiled" = nono ] || fail "a build with nothing changed linked ($linked) or compiled ($compiled)"

# Another library with the time stamp of long ago: one more member, which links to nothing.
echo 'int responder_relink_test_member;' >"$work/member.c"
cc -c "$work/member.c" -o "$work/member.o"
ar r "$work/openssl/lib/libcrypto.a" "$work/member.o" 2>/dev/null
touch -d 2001-01-01 "$work/openssl/lib/libcrypto.a"
rebuild
[ "$linked" = yes ] || fail "a libcrypto replaced by one with an older time stamp was not linked again"

echo '/* replaced */' >>"$work/openssl/include/openssl/md5.h"
touch -d 2001-01-01 "$work/openssl/include/openssl/md5.h"
rebuild
[ "$compiled" = yes ] || fail "a libcrypto header replaced by one with an older time stamp was not compiled against"

rebuild
[ "$linked$compiled" = nono ] || fail "the build after the change linked ($linked) or compiled ($compiled) again"
finish "libcrypto relink: a library or header swapped under the build with older times is built against"
