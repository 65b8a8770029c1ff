#!/usr/bin/env bash
# Sixteen copies at once of the test that kills a child while it may still be starting: each
# must see the child's streams end soon after the kill, and no helper process of its Wine prefix
# (a console host, say) may be left behind holding them.
#   parallel_kill_test.sh CHILD_PROCESS_TESTS [LAUNCHER]
set -u
suite=$1
launcher=${2:-}
source "$(dirname "$0")/script_support.sh"
# Only the helpers of this run's Wine prefix count: another prefix's console hosts (other Wine
# work on the machine) were never ours to judge.
prefix=${WINEPREFIX:-$HOME/.wine}
count_helpers() {
  local count=0 pid theirs
  for pid in $(pgrep -f 'conhost\.exe'); do
    theirs=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | sed -n 's/^WINEPREFIX=//p')
    [ "${theirs:-$HOME/.wine}" = "$prefix" ] && count=$((count + 1))
  done
  echo "$count"
}

before=$(count_helpers)
pids=()
for i in $(seq 16); do
  $launcher "$suite" --gtest_filter=ChildProcessTest.AWaitThatRunsOutLeavesTheChildToAKill --gtest_brief=1 \
    </dev/null >"$work/run-$i.log" 2>&1 &
  pids+=($!)
done
passed=0
for i in "${!pids[@]}"; do
  # A filter that names no test passes with nothing run: the one test must have passed.
  if wait "${pids[$i]}" && grep -q 'PASSED.*1 test' "$work/run-$((i + 1)).log"; then
    passed=$((passed + 1))
  else
    fail "copy $((i + 1)): $(grep -m1 -E 'Failure|error' "$work/run-$((i + 1)).log")"
  fi
done
[ "$passed" -eq 16 ] || fail "$passed of 16 copies passed"
sleep 1
after=$(count_helpers)
[ "$after" -le "$before" ] || fail "$((after - before)) helper processes outlived their children"
finish "parallel kill: 16 of 16 passed, no helper process left behind"
