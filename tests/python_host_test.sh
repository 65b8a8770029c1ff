#!/usr/bin/env bash
# examples/python/host.py, a host written from the README alone, against the real responder:
# every verdict it gives is the kit's, and a wrong secret fails it.
#   python_host_test.sh SOURCE_DIR RESPONDER SECRET_FILE
set -u
host=$1/examples/python/host.py
responder=$2
secret=$3
source "$(dirname "$0")/script_support.sh"

output=$(python3 "$host" "$responder" "$secret" '7;Version' '7;Other' '7' ';Version' $'8;Version\r\n' 2>&1)
[ $? -eq 0 ] || fail "the Python host failed: $output"
for line in "b'7;Version' -> b'.*;0;4.4' (verified, result b'0;4.4')" \
            "b'7;Other' -> b'.*;Bad_Message' (verified, result b'Bad_Message')" \
            "b'7' -> b'Bad_Message' (untagged, result b'Bad_Message')" \
            "b';Version' -> b'.*;0;4.4' (verified, result b'0;4.4')" \
            "b'8;Version\\\\r\\\\n' -> b'.*;0;4.4' (verified, result b'0;4.4')"; do
  grep -qx "$line" <<<"$output" || fail "no line like: $line in: $output"
done
python3 "$host" "$responder" "$secret" >"$work/out" 2>&1 || fail "the version check failed: $(cat "$work/out")"
printf 'Wrong1\n' >"$work/wrong"
python3 "$host" "$responder" "$work/wrong" '7;Version' >"$work/out" 2>&1 &&
  fail "the Python host verified a reply with the wrong secret"
grep -q "(not verified)" "$work/out" || fail "a wrong secret was not 'not verified': $(cat "$work/out")"
finish "python host: verdicts as the kit gives them, a wrong secret refused"
