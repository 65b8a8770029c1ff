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

source "$(dirname "${BASH_SOURCE[0]}")/notices_check.sh"
