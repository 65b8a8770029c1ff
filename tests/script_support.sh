# Sourced by the shell tests: a private work directory that is removed at exit, failures
# counted as they are found, and one verdict at the end.
support_dir=$(dirname "${BASH_SOURCE[0]}")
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

# A copy of the checkout at SOURCE in DESTINATION, its tracked files alone: nothing of build/
# comes along. Fails the test, and finishes it, when the copy cannot be made.
#   copy_tree SOURCE DESTINATION
copy_tree() {
  mkdir -p "$2"
  (cd "$1" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$2" ||
    { fail "copy the tree"; finish ""; }
}

# What PROGRAM writes to its standard output with INPUT on its standard input, bounded: at most
# 64 KiB of it, and the program ended after a minute. A broken responder that writes for ever,
# or never ends, fails its test instead of filling memory or outliving ctest's timeout.
#   output_of INPUT PROGRAM [ARGUMENT...]
output_of() {
  local input=$1
  shift
  printf '%s' "$input" | timeout 60 "$@" | head -c 65536
}

source "$support_dir/under_wine.sh"
source "$support_dir/notices_check.sh"
