#!/usr/bin/env bash
# The C interface's shared library exports the functions its header declares and nothing else,
# as its .def file and version script list them, and needs only the system's own libraries:
# libc alone on Linux, as the C interface's page says with the glibc it needs.
#   exports_test.sh LIBRARY HEADER DEF MAP C_PAGE [IMPORT_LIBRARY OBJDUMP]
# An ELF library is read with nm and readelf; a DLL (with its import library) with OBJDUMP.
set -u
library=$1 header=$2 def=$3 map=$4 readme=$5 import_library=${6:-} objdump=${7:-}
fail() {
  echo "FAILED: $*"
  exit 1
}
declared=$(grep -o 'RESPONDER_CALL responder_[a-z_]*(' "$header" | sed 's/^RESPONDER_CALL //;s/($//' | sort)
[ "$(wc -l <<<"$declared")" -ge 10 ] || fail "too few functions found in $header: $declared"
listed_def=$(sed -n '/^EXPORTS$/,$p' "$def" | sed '1d' | awk '{print $1}' | sort)
listed_map=$(sed -n 's/^ *\(responder_[a-z_]*\);$/\1/p' "$map" | sort)
[ "$listed_def" = "$declared" ] || fail "the .def file lists other functions than the header: $listed_def"
[ "$listed_map" = "$declared" ] || fail "the version script lists other functions than the header: $listed_map"

if [ -z "$objdump" ]; then
  exported=$(nm -D --defined-only "$library" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort)
  soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  major=$(sed -n 's/^#define RESPONDER_C_VERSION_MAJOR \([0-9]*\)$/\1/p' "$header")
  [ -n "$major" ] && [ "$soname" = "libresponder_c.so.$major" ] ||
    fail "the SONAME is '$soname', for the header's major version '$major'"
  grep -q "^RESPONDER_C_$major {" "$map" || fail "the version script's node is not RESPONDER_C_$major"
  imports=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  # glibc's own: the C runtime and its loader. The C++ runtime is inside, hidden.
  allowed='^(libc\.so\.6|ld-linux[-a-z0-9_]*\.so\.[0-9])$'
  glibc=$(objdump -T "$library" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -Vu | tail -n 1)
  grep -q "glibc $glibc or later" "$readme" ||
    fail "the library needs glibc $glibc, and the C interface's page does not say 'glibc $glibc or later'"
  objdump -T "$library" | grep -Eq 'GLIBCXX|CXXABI|GCC_[0-9]' &&
    fail "the library still takes symbols from the shared C++ runtime"
else
  table=$("$objdump" -p "$library")
  exported=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" |
    sed -n 's/^\s*\[ *[0-9]*\] \(.*\)$/\1/p' | sort)
  imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$table")
  # The system's DLLs alone: no libstdc++-6, libgcc_s or libwinpthread-1 to carry beside it.
  allowed='^(KERNEL32|msvcrt|ADVAPI32)\.dll$'
  names=$("$objdump" -t "$import_library" | sed -n 's/.*__imp__\{0,1\}\(responder_[a-z_]*\)$/\1/p' | sort -u)
  [ "$names" = "$declared" ] || fail "the import library names other functions: $names"
fi
if [ "$exported" != "$declared" ]; then
  differ=$(comm -3 <(echo "$declared") <(echo "$exported") | tr -d '\t')
  fail "$(basename "$library") exports other symbols than the header's ($(wc -l <<<"$differ") differ): $(head -n 5 <<<"$differ" | tr '\n' ' ')"
fi
while read -r name; do
  grep -Eiq "$allowed" <<<"$name" || fail "$(basename "$library") needs $name"
done <<<"$imports"
echo "exports: $(wc -l <<<"$declared") functions, and nothing else; needs $(tr '\n' ' ' <<<"$imports")"
