#!/usr/bin/env bash
# Reads the built responder.exe and checks what Windows will see: a PE32 console program for
# i386 that needs only Windows' own DLLs and carries exactly one application manifest, asking
# for the invoker's rights and no UI access. Every shipped image, responder.exe,
# responder-host.exe and responder_c.dll, is checked for what the package promises of them: ASLR
# and DEP with a relocation table, no debug sections, no link time, and a version resource.
#   windows_image_test.sh RESPONDER_EXE RESPONDER_HOST_EXE LICENSE VERSION [RESPONDER_C_DLL]
set -u
image=$1
host_image=$2
licence=$3
version=$4
c_library=${5:-}
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

headers=$(x86_64-w64-mingw32-objdump -p "$image") || { echo "FAILED: cannot read $image"; exit 1; }
grep -q 'file format pei-i386' <<<"$headers" || fail "not an i386 PE image"
grep -Eq '^Magic[[:space:]]+010b[[:space:]]+\(PE32\)' <<<"$headers" || fail "not PE32"
grep -Eq '^Subsystem[[:space:]]+00000003[[:space:]]+\(Windows CUI\)' <<<"$headers" || fail "not a console program"

# Windows' own DLLs; anything else (libgcc, libstdc++, libwinpthread, libcrypto) would have to be
# shipped beside the program.
system_dlls='^(kernel32|msvcrt|ntdll|advapi32|user32|ws2_32|crypt32|bcrypt|ucrtbase|api-ms-win-.*)\.dll$'
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
[ -n "$imports" ] || fail "no imported DLLs found"
for dll in $imports; do
  grep -Eiq "$system_dlls" <<<"$dll" || fail "imports $dll, which is not a Windows system DLL"
done

# The responder links no C runtime: it imports KERNEL32 alone, and of it only what it calls.
[ "$(echo $imports | tr 'A-Z' 'a-z')" = "kernel32.dll" ] ||
  fail "the responder imports $(echo $imports), not KERNEL32.dll alone"
allowed_functions=(ExitProcess GetCurrentProcess GetCurrentProcessId GetCurrentThreadId GetFileType
  GetLastError GetNamedPipeHandleStateW GetNamedPipeInfo GetStdHandle GetSystemTimeAsFileTime GetTickCount
  QueryPerformanceCounter ReadFile Sleep TerminateProcess WriteFile)
functions=$(sed -n '/DLL Name: KERNEL32.dll/,/^$/p' <<<"$headers" |
  sed -n 's/^[[:space:]]*[0-9a-f]\+[[:space:]]\+[0-9]\+[[:space:]]\+\([A-Za-z0-9_]\+\)$/\1/p')
[ -n "$functions" ] || fail "no function of KERNEL32 found in the import table"
for function in $functions; do
  [[ " ${allowed_functions[*]} " == *" $function "* ]] || fail "the responder imports $function from KERNEL32"
done

manifests=$(wrestool -l --type=24 "$image" 2>/dev/null)
[ "$(grep -c . <<<"$manifests")" -eq 1 ] || fail "expected exactly one manifest, found: ${manifests:-none}"
grep -q -- '--name=1 ' <<<"$manifests" || fail "the manifest is not resource id 1"
manifest=$(wrestool -x --raw --type=24 --name=1 "$image" 2>/dev/null | tr -d '\r')
grep -Eq '<requestedExecutionLevel[[:space:]]+level="asInvoker"[[:space:]]+uiAccess="false"' <<<"$manifest" ||
  fail "the manifest does not ask for asInvoker without UI access"

copyright=$(grep -m1 '^Copyright ' "$licence")
for shipped in "$image" "$host_image" ${c_library:+"$c_library"}; do
  name=$(basename "$shipped")
  pe=$(x86_64-w64-mingw32-objdump -p "$shipped")
  grep -q 'DYNAMIC_BASE' <<<"$pe" || fail "$name: no DYNAMIC_BASE (ASLR)"
  grep -q 'NX_COMPAT' <<<"$pe" || fail "$name: no NX_COMPAT (DEP)"
  sections=$(x86_64-w64-mingw32-objdump -h "$shipped")
  grep -q ' \.reloc ' <<<"$sections" || fail "$name: no relocation table, so ASLR cannot move it"
  grep -q ' \.debug' <<<"$sections" && fail "$name: ships with debug sections"
  grep -Eq '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970' <<<"$pe" || fail "$name: a link time is stamped in"
  # Our stack protector runtime is linked only when protected code asks for its canary, whose
  # initial value it carries: the responder's own (runtime/bare_stack_guard_win32.cpp), the
  # others' with the C runtime (runtime/stack_guard_win32.cpp).
  marker='\x13\x7a\x4c\x5e'
  [ "$shipped" = "$image" ] && marker='\x5b\x1c\x7a\x2f'
  LC_ALL=C grep -qaP "$marker" "$shipped" || fail "$name: not built with the stack protector"
  for dll in $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$pe"); do
    grep -Eiq "$system_dlls" <<<"$dll" || fail "$name: imports $dll, which is not a Windows system DLL"
  done
  info=$(wrestool -x --raw --type=16 "$shipped" 2>/dev/null | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr '\0' '\n')
  for expected in "FileVersion" "$version.0" "ProductName" "ProductVersion" "FileDescription" \
                  "OriginalFilename" "$name" "LegalCopyright" "$copyright"; do
    grep -qF "$expected" <<<"$info" || fail "$name: the version resource lacks '$expected'"
  done
  # FILEVERSION and PRODUCTVERSION 4.4.1.0 as numbers: major<<16|minor, then patch<<16|0.
  fixed=$(wrestool -x --raw --type=16 "$shipped" 2>/dev/null | od -An -tx4 -v | tr -s ' \n' ' ')
  IFS=. read -r major minor patch <<<"$version"
  printf -v ms '%08x' $(((major << 16) | minor))
  printf -v ls '%08x' $((patch << 16))
  grep -q "feef04bd 00010000 $ms $ls $ms $ls" <<<"$fixed" || fail "$name: FILEVERSION or PRODUCTVERSION is not $version.0"
done

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "windows image: $(basename "$image") is a PE32 i386 console program, imports $(echo $imports), one asInvoker manifest; every image hardened, stripped, unstamped and versioned $version.0"
