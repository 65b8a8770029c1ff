#!/usr/bin/env bash
# A libcrypto or one of its headers replaced under an existing build tree by one with an older
# time stamp, as a package manager's upgrade leaves them: the next build compiles and links
# against it all the same, and a build with nothing changed relinks nothing. Each image is
# checked against the libcrypto it links: responder-host the build's own, and the responder
# the same one on glibc, or on musl the one its own build links (MUSL_ROOT, a
# scripts/build-openssl prefix).
#   libcrypto_relink_test.sh SOURCE_DIR LIBCRYPTO INCLUDE_DIR glibc|musl [MUSL_ROOT]
set -u
source_dir=$1
library=$2
include_dir=$3
libc=$4
musl_root=${5:-}
source "$(dirname "$0")/script_support.sh"

mkdir -p "$work/openssl/lib" "$work/openssl/include"
cp "$library" "$work/openssl/lib/libcrypto.a"
cp -r "$include_dir/openssl" "$work/openssl/include/"
options=(-DRESPONDER_LIBC="$libc" -DOPENSSL_CRYPTO_LIBRARY="$work/openssl/lib/libcrypto.a"
  -DOPENSSL_INCLUDE_DIR="$work/openssl/include")
# image | its target | the libcrypto it links, copied under the work directory
images=("responder-host|responder-host|$work/openssl")
if [ "$libc" = musl ]; then
  cp -r "$musl_root" "$work/openssl-musl"
  options+=(-DRESPONDER_MUSL_OPENSSL_ROOT_DIR="$work/openssl-musl")
  images+=("responder|responder|$work/openssl-musl")
else
  images+=("responder|responder|$work/openssl")
fi
printf 'Relink\n' >"$work/secret"
chmod 600 "$work/secret"
build=$work/build
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DRESPONDER_BUILD_TESTS=OFF -DRESPONDER_BUILD_BENCHMARKS=OFF -DRESPONDER_TAG_SECRET_FILE="$work/secret" \
  "${options[@]}" >"$work/log" 2>&1 || { cat "$work/log"; fail "configure"; finish ""; }
cmake --build "$build" --target responder responder-host >"$work/log" 2>&1 ||
  { cat "$work/log"; fail "build"; finish ""; }

# Builds IMAGE's target again and says whether IMAGE was linked, and whether a tag.cpp was
# compiled.
rebuild() {
  cmake --build "$build" --target "$2" >"$work/log" 2>&1 || { cat "$work/log"; fail "$1: rebuild"; }
  linked=no compiled=no
  grep -Eq "Linking CXX executable (.*/)?bin/$1\$" "$work/log" && linked=yes
  grep -q 'Building CXX object .*tag\.cpp\.o$' "$work/log" && compiled=yes
}

for row in "${images[@]}"; do
  IFS='|' read -r image target root <<<"$row"
  rebuild "$image" "$target"
  [ "$linked$compiled" = nono ] ||
    fail "$image: a build with nothing changed linked ($linked) or compiled ($compiled)"

  # Another library with the time stamp of long ago: one more member, which links to nothing,
  # and a member of each image's own, as on glibc the images' rows change the same library.
  echo "int responder_relink_test_${target//-/_};" >"$work/member-$target.c"
  cc -c "$work/member-$target.c" -o "$work/member-$target.o"
  ar r "$root/lib/libcrypto.a" "$work/member-$target.o" 2>/dev/null
  touch -d 2001-01-01 "$root/lib/libcrypto.a"
  rebuild "$image" "$target"
  [ "$linked" = yes ] || fail "$image: a libcrypto replaced by one with an older time stamp was not linked again"

  echo "/* replaced for $image */" >>"$root/include/openssl/md5.h"
  touch -d 2001-01-01 "$root/include/openssl/md5.h"
  rebuild "$image" "$target"
  [ "$compiled" = yes ] || fail "$image: a libcrypto header replaced by one with an older time stamp was not compiled against"

  rebuild "$image" "$target"
  [ "$linked$compiled" = nono ] || fail "$image: the build after the change linked ($linked) or compiled ($compiled) again"
  # On glibc the next image links the same library: it is brought up to date before its row.
  cmake --build "$build" --target responder responder-host >"$work/log" 2>&1 || { cat "$work/log"; fail "build"; }
done
finish "libcrypto relink: a library or header swapped under the build with older times is built against, for ${#images[@]} images"
