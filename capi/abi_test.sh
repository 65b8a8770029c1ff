#!/usr/bin/env bash
# The C interface's ABI against the description committed beside it: any change but an added
# function fails (a struct's layout, a type, a removed or changed function).
#   abi_test.sh LIBRARY BASELINE HEADERS_DIR
# To change the baseline, after a change that is meant (a new function, or a new major version):
#   abidw $(bash capi/abi_test.sh --flags) LIBRARY > capi/abi/libresponder_c.abi
# in a commit of its own that says why. LIBRARY is build/release/capi/abi/libresponder_c.so.1.
set -u
# What the description holds: the public headers' types, with no paths or source lines.
flags=(--no-corpus-path --no-comp-dir-path --no-show-locs --drop-private-types)
if [ "${1:-}" = --flags ]; then
  echo "${flags[*]} --headers-dir include/responder"
  exit 0
fi
library=$1 baseline=$2 headers=$3
for tool in abidw abidiff; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (abigail-tools: scripts/setup)"; exit 1; }
done
[ -f "$baseline" ] || { echo "FAILED: no baseline at $baseline"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
abidw "${flags[@]}" --headers-dir "$headers" "$library" >"$work/now.abi" ||
  { echo "FAILED: abidw could not read $library"; exit 1; }
# Added functions are what a minor version may bring; every other difference is reported.
if ! abidiff --no-added-syms "$baseline" "$work/now.abi" >"$work/report"; then
  cat "$work/report"
  echo "FAILED: the C interface's ABI changed against $(basename "$baseline")"
  exit 1
fi
echo "abi: as $(basename "$baseline") describes, $(grep -c "<elf-symbol " "$work/now.abi") functions"
