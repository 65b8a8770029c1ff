#!/usr/bin/env bash
# The changelog's newest release is the project's version, and the C interface's version that
# its newest section names is the header's: a change of either without its entry fails here.
#   changelog_test.sh SOURCE_DIR
set -u
source_dir=$1
source "$(dirname "$0")/script_support.sh"
changelog=$source_dir/CHANGELOG.md
version=$(sed -n 's/^project(responder VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
newest=$(sed -n 's/^## \([0-9][0-9.]*\).*/\1/p' "$changelog" | head -n 1)
[ "$newest" = "$version" ] || fail "the changelog's newest entry is '$newest', the project is $version"
header=$source_dir/include/responder/responder_c.h
major=$(sed -n 's/^#define RESPONDER_C_VERSION_MAJOR \([0-9]*\)$/\1/p' "$header")
minor=$(sed -n 's/^#define RESPONDER_C_VERSION_MINOR \([0-9]*\)$/\1/p' "$header")
# The C interface's version is the one the newest section names: Unreleased's, while there is
# one, else the release's.
entry=$(awk '/^## /{ n++ } n == 1' "$changelog")
grep -q "^The C interface, version $major\.$minor:" <<<"$entry" ||
  fail "the newest section does not give the C interface's version $major.$minor"
finish "changelog: the newest entry is $version, with the C interface's $major.$minor"
