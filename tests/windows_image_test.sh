#!/usr/bin/env bash
# Reads the built responder.exe and checks what Windows will see: a PE32 console program for
# i386 that needs only Windows' own DLLs and carries exactly one application manifest, asking
# for the invoker's rights and no UI access.
set -u
image=$1
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

headers=$(i686-w64-mingw32-objdump -p "$image") || { echo "FAILED: cannot read $image"; exit 1; }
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

manifests=$(wrestool -l --type=24 "$image" 2>/dev/null)
[ "$(grep -c . <<<"$manifests")" -eq 1 ] || fail "expected exactly one manifest, found: ${manifests:-none}"
grep -q -- '--name=1 ' <<<"$manifests" || fail "the manifest is not resource id 1"
manifest=$(wrestool -x --raw --type=24 --name=1 "$image" 2>/dev/null | tr -d '\r')
grep -Eq '<requestedExecutionLevel[[:space:]]+level="asInvoker"[[:space:]]+uiAccess="false"' <<<"$manifest" ||
  fail "the manifest does not ask for asInvoker without UI access"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "windows image: $(basename "$image") is a PE32 i386 console program, imports $(echo $imports), one asInvoker manifest"
