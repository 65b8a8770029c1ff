# Sourced by the tests that read an installed package's notices; calls `fail` of its caller.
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
