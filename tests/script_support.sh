# Sourced by the shell tests: a private work directory that is removed at exit, failures
# counted as they are found, and one verdict at the end.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Exits 1 when any check failed, else prints what passed.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
  fi
  echo "$1"
}

# The notices in PREFIX/share/doc/responder name, for each image, the libcrypto it carries;
# each image's own marker (written by the build from the library it linked) must say the same.
#   check_notices_against_images PREFIX EXE_SUFFIX
check_notices_against_images() {
  local prefix=$1 exe=$2 notices=$1/share/doc/responder/THIRD_PARTY_NOTICES.md image name said marker
  local c_library=lib/libresponder_c.so.1
  [ -n "$exe" ] && c_library=bin/responder_c.dll
  for name in "bin/responder$exe" "bin/responder-host$exe" "$c_library"; do
    image=$prefix/$name
    name=${name%"$exe"}
    said=$(sed -n "s|^- \`$name\`: ||p" "$notices")
    marker=$(grep -ao 'responder-libcrypto: [ -~]*' "$image" | head -n 1)
    marker=${marker#responder-libcrypto: }
    [ -n "$said" ] || { fail "the notices name no libcrypto for $name"; continue; }
    [ "$said" = "$marker" ] || fail "the notices say $name has '$said'; the image says '$marker'"
  done
}
