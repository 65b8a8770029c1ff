# Sourced by scripts/test and the shell tests that run Windows programs themselves.
# Absolute, so that a caller may change directory after sourcing this.
under_wine_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# PROGRAM run under Wine, its output and its errors together on standard output, its standard
# input left unread. Wine now and then fails to start a program at all, before any code of ours
# runs (failures.py knows what it writes then). A run that failed that way, and only that way, is
# made once more and named in the file $RESPONDER_SECOND_RUNS, whose names scripts/test lists at
# its end; any other failure stands, and so does a second one.
#   under_wine PROGRAM [ARGUMENT...]
under_wine() {
  local output status
  output=$(wine "$@" </dev/null 2>&1)
  status=$?
  if [ "$status" -ne 0 ] &&
     python3 "$under_wine_dir/failures.py" --wine-start-output <<<"$output"; then
    echo "  ${1##*/} ${*:2}" >>"${RESPONDER_SECOND_RUNS:-/dev/null}"
    output=$(wine "$@" </dev/null 2>&1)
    status=$?
  fi
  printf '%s\n' "$output"
  return "$status"
}
