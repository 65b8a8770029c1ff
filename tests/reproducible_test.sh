#!/usr/bin/env bash
# Two builds of the package from two build directories, one of them with a space in its path,
# with the same secret file and SOURCE_DATE_EPOCH: responder, responder-host and the archive
# must be byte for byte the same, and no build or source path may be in what ships.
#   reproducible_test.sh SOURCE_DIR [windows OPENSSL_ROOT_DIR]
set -u
source_dir=$1
target=${2:-linux}
settings=()
exe=""
archive=tar.gz
if [ "$target" = windows ]; then
  settings=(-DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-i686-w64-mingw32.cmake"
            -DOPENSSL_ROOT_DIR="$3")
  exe=.exe
  archive=zip
fi
source "$(dirname "$0")/script_support.sh"
export SOURCE_DATE_EPOCH=1767225600
printf 'Repro1\n' >"$work/secret"
chmod 600 "$work/secret"

for build in "$work/first" "$work/second build"; do
  cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DRESPONDER_BUILD_TESTS=OFF -DRESPONDER_BUILD_BENCHMARKS=OFF \
    -DRESPONDER_TAG_SECRET_FILE="$work/secret" "${settings[@]}" >"$work/log" 2>&1 || { cat "$work/log"; fail "configure $build"; continue; }
  cmake --build "$build" >"$work/log" 2>&1 || { cat "$work/log"; fail "build $build"; continue; }
  stage="$build/stage/responder-test"
  cmake --install "$build" --prefix "$stage" --strip >"$work/log" 2>&1 || fail "install $build"
  "$source_dir/scripts/make-archive" "$stage" "$build/responder-test.$archive" || fail "archive $build"
  # No path of the build, of the source or of this machine's layout in anything shipped.
  for path in "$build" "$source_dir" "$work"; do
    if grep -rlaF "$path" "$stage" >"$work/leaks"; then
      fail "'$path' appears in $(tr '\n' ' ' <"$work/leaks")"
    fi
  done
done
for file in bin/responder$exe bin/responder-host$exe; do
  cmp -s "$work/first/$file" "$work/second build/$file" || fail "$file differs between the two builds"
done
cmp -s "$work/first/responder-test.$archive" "$work/second build/responder-test.$archive" ||
  fail "the archives differ between the two builds"

finish "reproducible ($target): responder, responder-host and the archive are the same from two build directories"
