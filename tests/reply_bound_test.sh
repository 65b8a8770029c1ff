#!/usr/bin/env bash
# A command with a longer result, added in a copy of the tree as a maintainer would add one:
# declared as long as it is, the build refuses it and says where the bound lives; declared
# shorter than it is, the responder builds and answers it whole, with "Bad_Message" in place
# of a result that would not fit, and never writes past its reply.
#   reply_bound_test.sh SOURCE_DIR
set -u
source_dir=$1
source "$(dirname "$0")/script_support.sh"
copy=$work/copy
copy_tree "$source_dir" "$copy"
printf 'Bound1\n' >"$work/secret"
chmod 600 "$work/secret"
cmake -S "$copy" -B "$copy/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRESPONDER_BUILD_TESTS=OFF \
  -DRESPONDER_BUILD_BENCHMARKS=OFF -DRESPONDER_TAG_SECRET_FILE="$work/secret" >"$work/log" 2>&1 ||
  { tail -20 "$work/log"; fail "configure the copy"; finish ""; }
commands=$copy/protocol/commands.cpp
cp "$commands" "$work/commands.cpp"
long='0;pong-pong-pong-pong-pong-pong-pong-pong-pong-pong'

# plant DECLARED: a Pong command whose result is $long, declared DECLARED bytes long.
plant() {
  cp "$work/commands.cpp" "$commands"
  sed -i "s|^std::string_view version(const FieldList&) {|std::string_view pong(const FieldList\&) {\n  return \"$long\";\n}\n\n&|; s|    {\"Version\", 2, \&version, k_version_result.size()},|&\n    {\"Pong\", 2, \&pong, $1},|" "$commands"
  grep -q '"Pong", 2' "$commands" || { fail "could not plant the command"; finish ""; }
}

plant "${#long}"
if cmake --build "$copy/build" --target responder >"$work/log" 2>&1; then
  fail "a command with a ${#long}-byte result, declared so, built"
fi
grep -q "a command's result is longer than a reply holds" "$work/log" ||
  fail "the refusal does not say where the bound is: $(grep -m 3 'error' "$work/log")"

plant 5
cmake --build "$copy/build" --target responder >"$work/log" 2>&1 ||
  { tail -20 "$work/log"; fail "build the copy with a command that says its result is short"; finish ""; }
reply=$(output_of '7;Pong' "$copy/build/bin/responder")
[[ "$reply" =~ ^[0-9a-f]{32}\;Bad_Message$ ]] || fail "the too-long result came out as '$reply'"
reply=$(output_of '7;Version' "$copy/build/bin/responder")
[[ "$reply" =~ ^[0-9a-f]{32}\;0\;4\.4$ ]] || fail "Version came out as '$reply' beside the planted command"
finish "reply bound: a longer result declared does not build; one undeclared is answered Bad_Message, whole"
