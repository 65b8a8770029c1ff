#!/usr/bin/env bash
# The tag secret setting, checked by configuring and building the project afresh as a user would:
# bad secret files stop the configure with one named error and show nothing of their content;
# a good one, or a drawn one, reaches the responder and nowhere else.
set -u
source_dir=$1
source "$(dirname "$0")/script_support.sh"

configure() {  # build_dir [cmake args...]
  local dir=$1
  shift
  cmake -S "$source_dir" -B "$dir" -G Ninja -DRESPONDER_BUILD_TESTS=OFF "$@" >"$work/out" 2>&1
}

mode_of() { stat -c %a "$1"; }

# Bad secret files: each stops the configure, names the file and the rule, hides the content,
# and leaves the build directory's existing secret as it was.
printf 'Good12\n' >"$work/good"
configure "$work/kept" -DRESPONDER_TAG_SECRET_FILE="$work/good" || fail "configure with a good secret"
declare -A bad=(
  [short]='abc12'
  [long]='abc1234'
  [space]='abc 12'
  [semicolon]='ab;c12'
  [cr]=$'abc123\r'
  [crcrlf]=$'abc123\r\r\n'
  [two_newlines]=$'abc123\n\n'
  [leading_newline]=$'\nabc123'
  [non_ascii]=$'abc1\xc3\xa9'
  [empty]=''
)
for name in "${!bad[@]}"; do
  printf '%s' "${bad[$name]}" >"$work/$name"
  if configure "$work/kept" -DRESPONDER_TAG_SECRET_FILE="$work/$name"; then
    fail "$name: the configure accepted a bad secret file"
    continue
  fi
  grep -q "tag secret file '$work/$name' must hold exactly six ASCII letters or digits" "$work/out" ||
    fail "$name: the error is not one line that names the file and the rule"
  if [ -n "${bad[$name]}" ] && grep -qF "abc" "$work/out"; then
    fail "$name: the error shows the file's content"
  fi
  [ "$(cat "$work/kept/tag-secret")" = Good12 ] || fail "$name: the build's secret was changed"
done
configure "$work/missing" -DRESPONDER_TAG_SECRET_FILE="$work/absent" && fail "a missing secret file was accepted"
grep -q "cannot be read" "$work/out" || fail "a missing secret file is not reported as such"
[ -e "$work/missing/tag-secret" ] && fail "a failed configure wrote a secret"
# A path with a ';' is named as the problem, not split and reported as a file that is missing.
mkdir "$work/semi;colon"
printf 'Good12\n' >"$work/semi;colon/secret"
configure "$work/semicolon-path" -DRESPONDER_TAG_SECRET_FILE="$work/semi;colon/secret" &&
  fail "a secret file path with a ';' was taken"
grep -q "RESPONDER_TAG_SECRET_FILE holds a ';'" "$work/out" ||
  fail "a secret file path with a ';' is not refused as such: $(grep -m1 -i error "$work/out")"

# Anything but a regular file of a plausible size is refused at once, without being opened for
# reading: a FIFO would block the configure, a device would feed it without end.
mkfifo "$work/fifo"
mkdir "$work/directory"
: >"$work/empty-file"
head -c 100000 /dev/zero | tr '\0' 'a' >"$work/huge"
for target in fifo directory; do
  ln -s "$work/$target" "$work/link-to-$target"
done
ln -s /dev/zero "$work/link-to-zero"
declare -A odd=(
  [fifo]="$work/fifo|is not a regular file"
  [device]="/dev/zero|is not a regular file"
  [null]="/dev/null|is not a regular file"
  [directory]="$work/directory|is not a regular file"
  [link_to_fifo]="$work/link-to-fifo|is not a regular file"
  [link_to_device]="$work/link-to-zero|is not a regular file"
  [link_to_directory]="$work/link-to-directory|is not a regular file"
  [empty]="$work/empty-file|must hold exactly six"
  [huge]="$work/huge|must hold exactly six"
)
for name in "${!odd[@]}"; do
  path=${odd[$name]%%|*}
  expected=${odd[$name]#*|}
  started=$SECONDS
  if timeout 60 cmake -S "$source_dir" -B "$work/kept" -G Ninja -DRESPONDER_BUILD_TESTS=OFF \
       -DRESPONDER_TAG_SECRET_FILE="$path" >"$work/out" 2>&1; then
    fail "$name: the configure accepted '$path'"
    continue
  fi
  [ $((SECONDS - started)) -lt 30 ] || fail "$name: the configure took $((SECONDS - started)) s to refuse"
  grep -q "tag secret file '$path' $expected" "$work/out" || fail "$name: not refused with the rule: $(grep -m1 -i error "$work/out")"
  [ "$(grep -c "tag secret file" "$work/out")" -eq 1 ] || fail "$name: the refusal is not one line"
done

# A secret shared by build directories (the presets share <checkout>/build/tag-secret): the
# first configure draws it, every other uses it.
shared=$work/checkout/tag-secret
configure "$work/shared-one" -DRESPONDER_SHARED_TAG_SECRET_FILE="$shared" || fail "configure with a shared secret"
[ -f "$shared" ] || fail "the shared secret was not drawn"
[ "$(mode_of "$shared")" = 600 ] || fail "the shared secret is not private"
configure "$work/shared-two" -DRESPONDER_SHARED_TAG_SECRET_FILE="$shared" || fail "configure a second build with it"
for build in "$work/shared-one" "$work/shared-two"; do
  cmp -s "$shared" "$build/tag-secret" || fail "$(basename "$build") does not hold the shared secret"
done

# A file saved by a Windows editor, with CRLF, is as good as one with LF.
printf 'Crlf12\r\n' >"$work/crlf"
configure "$work/kept" -DRESPONDER_TAG_SECRET_FILE="$work/crlf" || fail "a secret file ending in CRLF was refused"
[ "$(cat "$work/kept/tag-secret")" = Crlf12 ] || fail "a CRLF secret file did not give its secret"

# A good secret file: the host's copy matches, is private, and the built responder tags with it.
# The secret appears in no build output, command line, cache or compilation database.
build=$work/given
printf 'Qz7Kp2' >"$work/given-secret"
configure "$build" -DRESPONDER_TAG_SECRET_FILE="$work/given-secret" || fail "configure with a given secret"
cp "$work/out" "$work/given-log"
cmake --build "$build" --target responder -v >>"$work/given-log" 2>&1 || fail "build with a given secret"
[ "$(cat "$build/tag-secret")" = Qz7Kp2 ] || fail "the host's copy differs from the given secret"
[ "$(mode_of "$build/tag-secret")" = 600 ] || fail "the host's copy is not private: $(mode_of "$build/tag-secret")"
for place in "$work/given-log" "$build/CMakeCache.txt" "$build/compile_commands.json" "$build/build.ninja"; do
  grep -q Qz7Kp2 "$place" && fail "the secret appears in $(basename "$place")"
done
expected="$(printf '7Qz7Kp2' | md5sum | cut -c1-32);0;4.4"
reply=$(output_of '7;Version' "$build/bin/responder")
[ "$reply" = "$expected" ] || fail "the responder's reply '$reply' is not '$expected'"

# No setting: a drawn secret, private, kept by later configures, replaced when a file is given.
build=$work/drawn
configure "$build" || fail "configure without a secret"
drawn=$(cat "$build/tag-secret")
[[ "$drawn" =~ ^[A-Za-z0-9]{6}$ ]] || fail "the drawn secret is not six letters or digits"
[ "$(mode_of "$build/tag-secret")" = 600 ] || fail "the drawn secret is not private"
grep -q "$drawn" "$work/out" "$build/CMakeCache.txt" && fail "the drawn secret was shown or cached"
configure "$build" || fail "second configure without a secret"
[ "$(cat "$build/tag-secret")" = "$drawn" ] || fail "a second configure drew a new secret"
configure "$work/other" || fail "configure of a second build directory"
[ "$(cat "$work/other/tag-secret")" != "$drawn" ] || fail "two build directories drew the same secret"
configure "$build" -DRESPONDER_TAG_SECRET_FILE="$work/good" || fail "configure with a later file"
[ "$(cat "$build/tag-secret")" = Good12 ] || fail "a later secret file did not replace the drawn one"

# Edits take effect: rewrite the secret file, or the build's own tag-secret when none is named,
# and build again; the responder and the host's copy follow, and the old secret no longer passes.
check_with() {  # build_dir secret_file
  "$1/bin/responder-host" --responder "$1/bin/responder" --secret-file "$2" --check >/dev/null 2>&1
}
for setting in named own; do
  build=$work/edit-$setting
  if [ "$setting" = named ]; then
    printf 'Before\n' >"$work/edited-secret"
    source_file=$work/edited-secret
    configure "$build" -DRESPONDER_TAG_SECRET_FILE="$source_file" || fail "$setting: configure"
  else
    configure "$build" || fail "$setting: configure"
    source_file=$build/tag-secret
  fi
  cmake --build "$build" --target responder responder-host >/dev/null 2>&1 || fail "$setting: build"
  cp "$build/tag-secret" "$work/old-secret"
  chmod 600 "$work/old-secret"
  check_with "$build" "$work/old-secret" || fail "$setting: the first build does not pass its own check"
  printf 'After9\n' >"$source_file"
  cmake --build "$build" --target responder responder-host >/dev/null 2>&1 || fail "$setting: rebuild"
  [ "$(cat "$build/tag-secret")" = After9 ] || fail "$setting: the host's copy did not follow the edit"
  printf 'After9\n' >"$work/new-secret" && chmod 600 "$work/new-secret"
  check_with "$build" "$work/new-secret" || fail "$setting: the rebuilt responder does not tag with the new secret"
  check_with "$build" "$work/old-secret" && fail "$setting: the rebuilt responder still tags with the old secret"
done
[ -n "$(find "$work"/*/.private -maxdepth 0 ! -perm 700 2>/dev/null)" ] && fail "a private directory is not 0700"

finish "tag secret setting: all checks passed"
