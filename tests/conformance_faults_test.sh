#!/usr/bin/env bash
# responder-host --conformance against a copy of the tree with one fault planted at a time: in
# the responder alone (request handling, the loop, how replies are written), checked by the
# responder-host of this build; and in the tag code, built into the whole copy, checker
# included, which must then refuse to certify anything ("the checker itself"). Every fault
# must fail, the unpatched copy must pass, and no process of a checked responder may be left.
# No hook in shipped code: the faults are edits of the sources, made here.
#   conformance_faults_test.sh SOURCE_DIR RESPONDER_HOST
set -u
source_dir=$1
host=$2
source "$(dirname "$0")/script_support.sh"

# scope | file | what the fault is | sed script that plants it
# scope: responder (checked by this build's responder-host) or tree (checked by the copy's own).
# A reply split into two writes back to back is not planted: both writes reach the pipe before
# a reader wakes, so one read takes them together and no checker can tell. Two writes a moment
# apart are what a reader can always see.
faults=(
  "responder|protocol/fields.cpp|spaces trimmed with CR and LF|s/request\[end - 1\] == '\\\\n'))/request[end - 1] == '\\\\n' || request[end - 1] == ' '))/"
  "responder|protocol/fields.cpp|a ';' at the very end makes an empty field|s/while (start < size \&\&/while (start <= size \&\&/"
  "responder|protocol/fields.cpp|a trim that takes at most 8 CR and LF|s/while (end > 0 \&\& (request/while (end > 0 \&\& request.size() - end < 8 \&\& (request/"
  "responder|protocol/commands.cpp|a command matched by its first letters|s/if (command.name == fields.fields\[1\])/if (fields.fields[1].starts_with(command.name))/"
  "responder|protocol/commands.cpp|a command compared as a C string|s/if (command.name == fields.fields\[1\])/if (command.name == fields.fields[1].substr(0, fields.fields[1].find('\\\\0') == std::string_view::npos ? fields.fields[1].size() : fields.fields[1].find('\\\\0')))/"
  "responder|protocol/tag.cpp|the tag in capital hex digits|s/0123456789abcdef/0123456789ABCDEF/"
  "responder|protocol/tag.cpp|each byte's two hex digits swapped|s/digits\[byte >> 4\]/HIGH/;s/digits\[byte \& 0x0f\]/digits[byte >> 4]/;s/HIGH/digits[byte \& 0x0f]/"
  "responder|protocol/tag.cpp|the secret hashed before the identifier|s/MD5_Update(&context, identifier.data(), identifier.size());/FIRST/;s/MD5_Update(&context, secret.bytes.data(), secret.bytes.size());/MD5_Update(\&context, identifier.data(), identifier.size());/;s/FIRST/MD5_Update(\&context, secret.bytes.data(), secret.bytes.size());/"
  "responder|protocol/tag.cpp|identifiers cut at 300 bytes|s/identifier.data(), identifier.size())/identifier.data(), identifier.size() > 300 ? 300 : identifier.size())/"
  "responder|protocol/tag.cpp|an identifier ended by its first NUL|s/identifier.data(), identifier.size())/identifier.data(), identifier.find('\\\\0') == std::string_view::npos ? identifier.size() : identifier.find('\\\\0'))/"
  "responder|protocol/tag.cpp|a wrong tag for identifiers of 301 to 3999 bytes|s/identifier.data(), identifier.size())/identifier.data(), identifier.size() - (identifier.size() > 300 \&\& identifier.size() < 4000 ? 1 : 0))/"
  "responder|app/main.cpp|an exit of 1 at the end of the input|s/  return 0;/  return 1;/"
  "responder|app/request_loop.cpp|every reply written twice|s/if (!write_all(streams, reply.view())) {/if (!write_all(streams, reply.view()) || !write_all(streams, reply.view())) {/"
  "responder|app/request_loop.cpp|every reply in two writes, 2 ms apart|s/#include \"protocol\/handle_request.h\"/#include <poll.h>\n#include \"protocol\/handle_request.h\"/;s/if (!write_all(streams, reply.view())) {/if (!write_all(streams, reply.view().substr(0, 4)) || (poll(nullptr, 0, 2), false) || !write_all(streams, {reply.view().data() + 4, reply.view().size() - 4})) {/"
  "responder|app/request_loop.cpp|wrong tags from the 1001st request on|s/handle_request({request, \*size}, secret)/handle_request({request, *size}, ++served > 1000 ? TagSecret{} : secret)/;s/  for (;;) {/  int served = 0;\n  for (;;) {/"
  "tree|protocol/tag.cpp|capital hex digits, in the checker too|s/0123456789abcdef/0123456789ABCDEF/"
  "tree|protocol/tag.cpp|each byte's two hex digits swapped|s/digits\[byte >> 4\]/HIGH/;s/digits\[byte \& 0x0f\]/digits[byte >> 4]/;s/HIGH/digits[byte \& 0x0f]/"
  "tree|protocol/tag.cpp|the secret hashed before the identifier|s/MD5_Update(&context, identifier.data(), identifier.size());/FIRST/;s/MD5_Update(&context, secret.bytes.data(), secret.bytes.size());/MD5_Update(\&context, identifier.data(), identifier.size());/;s/FIRST/MD5_Update(\&context, secret.bytes.data(), secret.bytes.size());/"
  "tree|protocol/tag.cpp|identifiers cut at 300 bytes|s/identifier.data(), identifier.size())/identifier.data(), identifier.size() > 300 ? 300 : identifier.size())/"
  "tree|protocol/tag.cpp|0xa7 written \"a8\", in the checker too|s/pairs\[2 \* byte + 1\] = digits\[byte \& 0x0f\];/pairs[2 * byte + 1] = byte == 0xa7 ? '8' : digits[byte \& 0x0f];/"
  "tree|protocol/tag.cpp|0x03 written \"04\", in the checker too|s/pairs\[2 \* byte + 1\] = digits\[byte \& 0x0f\];/pairs[2 * byte + 1] = byte == 0x03 ? '4' : digits[byte \& 0x0f];/"
  "tree|protocol/tag.cpp|an identifier ended by its first NUL|s/identifier.data(), identifier.size())/identifier.data(), identifier.find('\\\\0') == std::string_view::npos ? identifier.size() : identifier.find('\\\\0'))/"
)

# For a slip in the tag code, the words of the note the report must name it with.
declare -A notes=(
  ["the tag in capital hex digits"]="the right one in upper-case hex"
  ["each byte's two hex digits swapped"]="two hex digits swapped"
  ["the secret hashed before the identifier"]="the secret followed by the identifier"
  ["identifiers cut at 300 bytes"]="cut short, to 300 bytes"
  ["an identifier ended by its first NUL"]="cut short, at its first NUL"
)

printf 'Plant1\n' >"$work/secret"
chmod 600 "$work/secret"
# One copy of the tree as it stands, tracked files only (nothing of build/ comes along), built
# once; each fault is an edit of one file of it, built again incrementally and then put back.
copy=$work/copy
copy_tree "$source_dir" "$copy"
cmake -S "$copy" -B "$copy/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRESPONDER_BUILD_TESTS=OFF \
  -DRESPONDER_BUILD_BENCHMARKS=OFF -DRESPONDER_WARNINGS_AS_ERRORS=OFF \
  -DRESPONDER_TAG_SECRET_FILE="$work/secret" >"$work/log" 2>&1 ||
  { tail -20 "$work/log"; fail "configure the copy"; finish ""; }

build() {  # name
  cmake --build "$copy/build" --target responder responder-host >"$work/log" 2>&1 ||
    { tail -20 "$work/log"; fail "$1: build"; return 1; }
}

check() {  # name checker
  "$2" --conformance --timeout 2 --responder "$copy/build/bin/responder" \
    --secret-file "$work/secret" >"$work/$1.out" 2>&1
}

# Processes of the copy's responder still running: a checker must leave none behind.
left_running() {
  pgrep -f "$copy/build/bin/responder\$" || true
}

if build unpatched; then
  check unpatched "$host" || fail "the unpatched responder did not pass: $(grep -A3 FAILED "$work/unpatched.out")"
fi
for i in "${!faults[@]}"; do
  IFS='|' read -r scope file what script <<<"${faults[$i]}"
  note=""
  [ "$scope" = responder ] && note=${notes[$what]:-}
  cp "$copy/$file" "$work/before"
  sed -i "$script" "$copy/$file"
  if cmp -s "$copy/$file" "$work/before"; then
    fail "$what: the fault did not apply to $file"
    continue
  fi
  checker=$host
  [ "$scope" = tree ] && checker=$copy/build/bin/responder-host
  if ! build "fault-$i"; then
    :
  elif check "fault-$i" "$checker"; then
    fail "a responder with $what ($file) passed"
  elif [ "$scope" = tree ] && ! grep -q '^FAILED the checker itself: ' "$work/fault-$i.out"; then
    fail "with $what built into the checker, it did not refuse itself: $(head -3 "$work/fault-$i.out")"
  elif [ "$scope" = responder ] && ! grep -q '^FAILED  ' "$work/fault-$i.out"; then
    fail "a responder with $what failed without a FAILED line: $(tail -3 "$work/fault-$i.out")"
  elif [ -n "$note" ] && ! grep -q "^note: .*$note" "$work/fault-$i.out"; then
    fail "a responder with $what was not named as such ('$note'): $(grep '^note' "$work/fault-$i.out")"
  elif [ -n "$note" ] && grep -q "another secret" "$work/fault-$i.out"; then
    fail "a responder with $what was taken for one with another secret"
  else
    echo "$what: $(grep -m 1 -A 1 '^FAILED' "$work/fault-$i.out" | tail -n 1 | cut -c 1-200)"
  fi
  # Put back, newer than the build, so the next build compiles it again.
  cp "$work/before" "$copy/$file"
  touch "$copy/$file"
done
running=$(left_running)
[ -z "$running" ] || fail "responder processes left running: $running"
finish "conformance: the unpatched responder passes; ${#faults[@]} planted faults each fail it"
