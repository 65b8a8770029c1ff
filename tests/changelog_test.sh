#!/usr/bin/env bash
# The changelog against the tree and its history:
#   - the newest release is the project's version, and the C interface's version that the
#     newest section names (Unreleased's, while there is one) is the header's;
#   - the newest release is pinned by a commit id, the one the host kit page's FetchContent line
#     pins, and that commit is in this repository's history, with the same version, the C
#     interface's version the release's section gives, and that release as its own newest;
#   - the page's FetchContent line, as a user copies it with this repository as the mirror,
#     fetches that commit.
#   changelog_test.sh SOURCE_DIR
set -u
source_dir=$1
source "$(dirname "$0")/script_support.sh"
changelog=$source_dir/CHANGELOG.md
project_version() { sed -n 's/^project(responder VERSION \([0-9.]*\).*/\1/p'; }
c_version() {
  sed -n 's/^#define RESPONDER_C_VERSION_\(MAJOR\|MINOR\) \([0-9]*\)$/\2/p' | paste -sd . -
}
version=$(project_version <"$source_dir/CMakeLists.txt")
newest=$(sed -n 's/^## \([0-9][0-9.]*\).*/\1/p' "$changelog" | head -n 1)
[ "$newest" = "$version" ] || fail "the changelog's newest entry is '$newest', the project is $version"
header=$source_dir/include/responder/responder_c.h
c=$(c_version <"$header")
# The C interface's version is the one the newest section names: Unreleased's, while there is
# one, else the release's.
entry=$(awk '/^## /{ n++ } n == 1' "$changelog")
grep -q "^The C interface, version $c:" <<<"$entry" ||
  fail "the newest section does not give the C interface's version $c"

release=$(awk '/^## [0-9]/{ n++ } n == 1' "$changelog")
pin=$(grep -o 'GIT_TAG [0-9a-f]\{40\}' <<<"$release" | head -n 1 | cut -d ' ' -f 2)
line=$(grep '^FetchContent_Declare(responder GIT_REPOSITORY' "$source_dir/docs/host-kit.md")
if [ -z "$pin" ]; then
  fail "the newest release, $newest, is pinned by no commit id (GIT_TAG and 40 hex digits)"
elif ! grep -qF "GIT_TAG $pin)" <<<"$line"; then
  fail "the host kit page's FetchContent line does not pin $pin: $line"
elif ! git -C "$source_dir" cat-file -e "$pin^{commit}" 2>/dev/null; then
  fail "the pinned $pin is not a commit of this repository"
elif ! git -C "$source_dir" merge-base --is-ancestor "$pin" HEAD; then
  fail "the pinned $pin is not in the history of HEAD"
else
  pinned_version=$(git -C "$source_dir" show "$pin:CMakeLists.txt" | project_version)
  [ "$pinned_version" = "$version" ] || fail "the pinned commit is version $pinned_version, the tree $version"
  pinned_c=$(git -C "$source_dir" show "$pin:include/responder/responder_c.h" | c_version)
  grep -q "^The C interface, version $pinned_c:" <<<"$release" ||
    fail "the pinned commit's C interface is $pinned_c, which the $newest section does not give"
  pinned_newest=$(git -C "$source_dir" show "$pin:CHANGELOG.md" | sed -n 's/^## \([0-9][0-9.]*\).*/\1/p' | head -n 1)
  [ "$pinned_newest" = "$newest" ] || fail "the pinned commit's changelog's newest release is $pinned_newest"

  # The page's line as a user copies it, this repository standing for the mirror.
  mkdir -p "$work/fetch"
  {
    echo 'cmake_minimum_required(VERSION 3.25)'
    echo 'project(pin_check LANGUAGES NONE)'
    echo 'include(FetchContent)'
    sed "s|<your mirror of this repository>|$source_dir|" <<<"$line"
    echo 'FetchContent_GetProperties(responder)'
    echo 'FetchContent_Populate(responder)'
    echo 'file(STRINGS "${responder_SOURCE_DIR}/CMakeLists.txt" line REGEX "^project\\(responder VERSION")'
    echo 'message(STATUS "fetched: ${line}")'
  } >"$work/fetch/CMakeLists.txt"
  cmake -S "$work/fetch" -B "$work/fetch/build" >"$work/fetch.log" 2>&1 ||
    fail "the page's FetchContent line does not fetch: $(tail -5 "$work/fetch.log")"
  grep -q "fetched: project(responder VERSION $version " "$work/fetch.log" ||
    fail "the page's FetchContent line fetched another version: $(grep fetched: "$work/fetch.log")"
  [ "$(git -C "$work/fetch/build/_deps/responder-src" rev-parse HEAD 2>/dev/null)" = "$pin" ] ||
    fail "the page's FetchContent line did not check out $pin"
fi
finish "changelog: the newest release is $version, pinned as $pin, with the C interface's $c; the page's pin fetches it"
