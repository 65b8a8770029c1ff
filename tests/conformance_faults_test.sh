#!/usr/bin/env bash
# responder-host --conformance, built once from this tree, against responders built from copies
# of the tree with one fault planted in each, in the request handling and in the loop: every
# one must fail it, and the unpatched copy must pass. No hook in shipped code: the faults are
# edits of the sources, made here.
#   conformance_faults_test.sh SOURCE_DIR RESPONDER_HOST
set -u
source_dir=$1
host=$2
source "$(dirname "$0")/script_support.sh"

# file | what the fault is | sed expression that plants it
faults=(
  "protocol/fields.cpp|spaces trimmed with CR and LF|s/request\[end - 1\] == '\\\\n'))/request[end - 1] == '\\\\n' || request[end - 1] == ' '))/"
  "protocol/fields.cpp|a ';' at the very end makes an empty field|s/while (start < size \&\&/while (start <= size \&\&/"
  "protocol/commands.cpp|a command matched by its first letters|s/if (command.name == fields.fields\[1\])/if (fields.fields[1].starts_with(command.name))/"
  "protocol/tag.cpp|the tag in capital hex digits|s/0123456789abcdef/0123456789ABCDEF/"
  "app/main.cpp|an exit of 1 at the end of the input|s/  return 0;/  return 1;/"
  "app/request_loop.cpp|every reply written twice|s/if (!write_all(streams, reply.view())) {/if (!write_all(streams, reply.view()) || !write_all(streams, reply.view())) {/"
)

printf 'Plant1\n' >"$work/secret"
chmod 600 "$work/secret"
# A copy of the tree as it stands, tracked files only: nothing of build/ comes along.
(cd "$source_dir" && git ls-files -z | tar --null -T - -cf -) >"$work/tree.tar" ||
  { fail "copy the tree"; finish ""; }

# Builds the responder from a copy of the tree with `sed` applied to `file` (none: as it is).
build_responder() {  # name file sed
  local copy=$work/$1
  mkdir -p "$copy"
  tar -xf "$work/tree.tar" -C "$copy"
  if [ -n "$2" ]; then
    cp "$copy/$2" "$work/before"
    sed -i "$3" "$copy/$2"
    cmp -s "$copy/$2" "$work/before" && { fail "$1: the fault did not apply to $2"; return 1; }
  fi
  cmake -S "$copy" -B "$copy/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRESPONDER_BUILD_TESTS=OFF \
    -DRESPONDER_BUILD_BENCHMARKS=OFF -DRESPONDER_WARNINGS_AS_ERRORS=OFF \
    -DRESPONDER_TAG_SECRET_FILE="$work/secret" >"$work/log" 2>&1 &&
    cmake --build "$copy/build" --target responder >>"$work/log" 2>&1 ||
    { tail -20 "$work/log"; fail "$1: build the responder"; return 1; }
}

check() {  # name
  "$host" --conformance --timeout 2 --responder "$work/$1/build/bin/responder" \
    --secret-file "$work/secret" >"$work/$1.out" 2>&1
}

if build_responder unpatched "" ""; then
  check unpatched || fail "the unpatched responder did not pass: $(grep FAILED "$work/unpatched.out")"
fi
for i in "${!faults[@]}"; do
  IFS='|' read -r file what expression <<<"${faults[$i]}"
  build_responder "fault-$i" "$file" "$expression" || continue
  if check "fault-$i"; then
    fail "a responder with $what ($file) passed"
  elif ! grep -q '^FAILED ' "$work/fault-$i.out"; then
    fail "a responder with $what failed without a FAILED line: $(tail -3 "$work/fault-$i.out")"
  fi
done
finish "conformance: the unpatched responder passes; ${#faults[@]} planted faults each fail it"
