#!/usr/bin/env bash
# The C header's constants against the list committed beside the ABI baseline: every macro and
# enum value a host compiles into itself. A host built against 1.0 keeps the values it was
# built with, so a changed value breaks it though no function changed, which abidiff cannot
# see. Any difference fails, an added constant too: adding one is a change of the list, in a
# commit of its own.
#   constants_test.sh C_COMPILER HEADER LIST
# To write the list, after a change that is meant:
#   bash capi/constants_test.sh --write cc include/responder/responder_c.h capi/abi/responder_c.constants
set -u
write=false
if [ "${1:-}" = --write ]; then
  write=true
  shift
fi
compiler=$1 header=$(realpath "$2") list=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
includes=(-include stddef.h -include stdint.h)
# The header's own macros: those it defines beyond what its includes do. The include guard and
# the calling-convention and export macros are no values.
: >"$work/empty.h"
"$compiler" -dM -E "${includes[@]}" "$work/empty.h" | sort >"$work/before" &&
  "$compiler" -dM -E "${includes[@]}" "$header" | sort >"$work/after" ||
  { echo "FAILED: $compiler could not read $header"; exit 1; }
comm -13 "$work/before" "$work/after" | sed -n 's/^#define \([A-Z_][A-Z0-9_]*\) .*/\1/p' |
  grep -vx 'RESPONDER_RESPONDER_C_H\|RESPONDER_ERROR_KINDS_H\|RESPONDER_CALL\|RESPONDER_C_API' >"$work/names"
# Enum values: every `RESPONDER_NAME = value` of a typedef enum, as the preprocessor writes it
# (some enums are made from a list macro).
"$compiler" -E -P "${includes[@]}" "$header" | grep -o 'RESPONDER_[A-Z0-9_]* =' |
  sed 's/ =$//' >>"$work/names"
{
  echo "#include <stdio.h>"
  echo "#include \"$header\""
  echo "int main(void) {"
  sort -u "$work/names" | while read -r name; do
    echo "  printf(\"%s %lld\\n\", \"$name\", (long long)($name));"
  done
  echo "  return 0;"
  echo "}"
} >"$work/print.c"
"$compiler" -o "$work/print" "$work/print.c" && "$work/print" >"$work/now" ||
  { echo "FAILED: cannot print the constants of $header"; exit 1; }
if [ "$write" = true ]; then
  cp "$work/now" "$list"
  exit 0
fi
if ! diff -u "$list" "$work/now"; then
  echo "FAILED: the C header's constants differ from $(basename "$list") (above: - listed, + now)"
  exit 1
fi
echo "constants: as $(basename "$list") lists, $(wc -l <"$work/now") of them"
