#!/usr/bin/env bash
# Which folder may include which, as ARCHITECTURE.md draws it: each row names the files that
# may not include a header of a folder, and the files among them that may. Sources and headers
# are read as they are, so a new include that crosses a line fails here at once.
#   layering_test.sh SOURCE_DIR
set -u
cd "$1" || exit 1
failures=0
# folder whose headers are guarded | who may include them besides the folder itself
rows=(
  "host/process/|host/responder_client.cpp tools/conformance/ tests/"
  "host/|tools/ tests/ capi/ bench/ fuzz/"
  # A fuzz target reaches what it fuzzes, as a test does, and the checker's reference model.
  "tools/|tests/ fuzz/"
  "capi/|tests/ fuzz/"
)
for row in "${rows[@]}"; do
  guarded=${row%%|*}
  allowed=" ${row#*|} "
  while IFS=: read -r file _; do
    [[ "$file" == "$guarded"* ]] && continue
    [[ "$file" == *_test.cpp ]] && continue  # a test may reach whatever it tests
    ok=0
    for prefix in $allowed; do
      [[ "$file" == "$prefix"* ]] && ok=1
    done
    # host/ may include its own lower rooms (system/, process/ for the client), checked above.
    [[ "$guarded" == host/ && "$file" == host/* ]] && ok=1
    if [ "$ok" = 0 ]; then
      echo "FAILED: $file includes a header of $guarded"
      failures=$((failures + 1))
    fi
  done < <(grep -rln --include='*.cpp' --include='*.h' --include='*.c' "#include \"$guarded" \
             app protocol runtime host capi tools tests bench fuzz examples 2>/dev/null | sed 's/$/:/')
done
# The general helpers stand below the process layer: nothing in host/system/ reaches up.
if grep -rn '#include "host/process/\|#include "host/[a-z_]*\.h"' host/system/ >/dev/null; then
  echo "FAILED: host/system/ includes a header of the rooms above it"
  failures=$((failures + 1))
fi
# The process layer's platform files are primitives under the policy: none includes the
# policy's headers, so that no primitive calls back up into a loop of the policy's.
for file in host/process/*_posix.* host/process/*_win32.* host/process/*_linux.*; do
  [ -e "$file" ] || continue
  [[ "$file" == *_test* ]] && continue
  if grep -n '#include "host/process/\(child_process\|waits\)\.h"' "$file" >/dev/null; then
    echo "FAILED: $file, a platform file, includes a header of the process layer's policy"
    failures=$((failures + 1))
  fi
done
# What only Linux has lives in *_linux.* files; the portable POSIX files never ask for it.
if grep -ln '__linux__' host/process/*_posix.* host/*_posix.* host/system/*_posix.* 2>/dev/null; then
  echo "FAILED: a portable POSIX file above asks for __linux__: move that code to a *_linux.cpp"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "layering: every include keeps to its folder's rules"
