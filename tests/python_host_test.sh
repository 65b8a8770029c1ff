#!/usr/bin/env bash
# examples/python/host.py, a host written from the README alone, against the real responder:
# every verdict it gives is the kit's, and a wrong secret fails it; against fakes, a responder
# that never answers and one that writes every reply twice fail it in bounded time.
#   python_host_test.sh SOURCE_DIR RESPONDER SECRET_FILE FAKE_RESPONDER
set -u
host=$1/examples/python/host.py
responder=$2
secret=$3
fake=$4
source "$(dirname "$0")/script_support.sh"

output=$(python3 "$host" "$secret" "$responder" '7;Version' '7;Other' '7' ';Version' $'8;Version\r\n' 2>&1)
[ $? -eq 0 ] || fail "the Python host failed: $output"
for line in "b'7;Version' -> b'.*;0;4.4' (verified, result b'0;4.4')" \
            "b'7;Other' -> b'.*;Bad_Message' (verified, result b'Bad_Message')" \
            "b'7' -> b'Bad_Message' (untagged, result b'Bad_Message')" \
            "b';Version' -> b'.*;0;4.4' (verified, result b'0;4.4')" \
            "b'8;Version\\\\r\\\\n' -> b'.*;0;4.4' (verified, result b'0;4.4')"; do
  grep -qx "$line" <<<"$output" || fail "no line like: $line in: $output"
done
python3 "$host" "$secret" "$responder" >"$work/out" 2>&1 || fail "the version check failed: $(cat "$work/out")"
printf 'Wrong1\n' >"$work/wrong"
python3 "$host" "$work/wrong" "$responder" '7;Version' >"$work/out" 2>&1 &&
  fail "the Python host verified a reply with the wrong secret"
grep -q "(not verified: the tag is not this identifier's under this secret" "$work/out" ||
  fail "a wrong secret was not 'not verified' with its reason: $(cat "$work/out")"
# A program that is not there: one line, no traceback.
python3 "$host" "$secret" "$work/no-such-responder" >"$work/out" 2>&1
[ $? -eq 1 ] || fail "a missing responder did not fail the host with 1: $(cat "$work/out")"
[ "$(wc -l <"$work/out")" = 1 ] && grep -q "^host.py: cannot start '.*no-such-responder': " "$work/out" ||
  fail "a missing responder was not said in one line: $(cat "$work/out")"
# A responder that started a child and never answers: the kill ends the child too.
printf '#!/bin/sh\nsleep 60 &\necho $! >"%s"\nexec sleep 60\n' "$work/grandchild" >"$work/tree"
chmod +x "$work/tree"
python3 "$host" --timeout 500 "$secret" "$work/tree" '7;Version' >"$work/out" 2>&1
[ $? -eq 1 ] || fail "a responder that never answers did not fail the host: $(cat "$work/out")"
grandchild=$(cat "$work/grandchild" 2>/dev/null)
sleep 0.2
if [ -n "$grandchild" ] && kill -0 "$grandchild" 2>/dev/null &&
   ! grep -q '^State:.*Z' "/proc/$grandchild/status" 2>/dev/null; then
  kill "$grandchild"
  fail "the kill left the responder's child running"
fi
mkfifo "$work/fifo"
python3 "$host" "$work/fifo" "$responder" >"$work/out" 2>&1
[ $? -eq 2 ] || fail "a FIFO as the secret file was not refused: $(cat "$work/out")"
grep -q "is not a regular file" "$work/out" || fail "the FIFO was not named as such: $(cat "$work/out")"

# The fake takes its arguments from the environment, as host.py passes none.
started=$SECONDS
RESPONDER_FAKE_ARGUMENTS=$'sleep\n' timeout 20 python3 "$host" --timeout 500 "$secret" "$fake" \
  '7;Version' >"$work/out" 2>&1
[ $? -eq 1 ] || fail "a responder that never answers did not fail the host: $(cat "$work/out")"
grep -q "no reply within 500 ms" "$work/out" || fail "no deadline was said: $(cat "$work/out")"
[ $((SECONDS - started)) -lt 10 ] || fail "a responder that never answers held the host $((SECONDS - started)) s"
# One argument a line, the last one's line feed included.
RESPONDER_FAKE_ARGUMENTS=$'again\n30\n'"$secret"$'\n' timeout 20 python3 "$host" "$secret" \
  "$fake" '1;Version' '2;Version' '3;Version' >"$work/out" 2>&1
[ $? -eq 1 ] || fail "a responder that writes twice did not fail the host: $(cat "$work/out")"
# Caught waiting before the next write, or, when it comes just after that write, as a reply
# that is not that request's.
grep -Eq "nobody asked for: out of step|'2;Version' -> .*\(not verified" "$work/out" ||
  fail "the doubled reply was not caught: $(cat "$work/out")"
grep -q "b'2;Version' -> .*(verified" "$work/out" && fail "a reply after the doubled one was taken: $(cat "$work/out")"
finish "python host: verdicts as the kit gives them, a wrong secret with its reason and a FIFO refused, a missing program in one line, deadlines kept, a kill that ends the tree, a doubled reply caught"
