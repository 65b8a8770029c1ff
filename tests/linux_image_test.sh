#!/usr/bin/env bash
# Reads the built Linux images and holds them to what the package promises: every image
# position-independent (ASLR), with full RELRO, BIND_NOW and no executable stack; the responder
# a static PIE on musl with no glibc in it; and each image's needs at run time, its NEEDED
# entries and the newest glibc symbol version it asks for, as the host kit page's table states them.
#   linux_image_test.sh HOST_KIT_PAGE RESPONDER RESPONDER_HOST C_LIBRARY
set -u
readme=$1
shift
source "$(dirname "$0")/script_support.sh"

# The page's row for an image: "| `NAME` | linked in | needs (NEEDED) | newest glibc version |".
row() {  # NAME COLUMN
  awk -F '|' -v start="| \`$1\` |" -v column="$2" 'index($0, start) == 1 { print $(column + 1); exit }' "$readme" |
    tr -d '`' | sed 's/^ *//; s/ *$//'
}

check_image() {  # the name the host kit page gives it, the file
  local name=$1 image=$2 header program dynamic needed newest said_needed said_newest
  header=$(readelf -h "$image") || { fail "$name: cannot be read"; return; }
  program=$(readelf -lW "$image")
  dynamic=$(readelf -d "$image")
  grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || fail "$name: not position-independent (a fixed address every run)"
  grep -q 'GNU_RELRO' <<<"$program" || fail "$name: no RELRO"
  grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$name: relocations are not all resolved at start (no BIND_NOW)"
  grep -E 'GNU_STACK' <<<"$program" | grep -q 'RWE' && fail "$name: executable stack"

  needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic" | sort | paste -sd ' ' -)
  # The versions of the symbols it takes from glibc, newest last.
  newest=$(objdump -T "$image" 2>/dev/null | grep -o '(GLIBC_[0-9.]*)' | tr -d '()' | sort -uV | tail -n 1)
  said_needed=$(row "$name" 3 | tr -d ',' | tr ' ' '\n' | grep . | sort | paste -sd ' ' -)
  said_newest=$(row "$name" 4)
  [ -n "$(row "$name" 2)" ] || { fail "$name: the host kit page's table has no row for it"; return; }
  [ "$said_needed" = nothing ] && said_needed=""
  [ "$said_newest" = none ] && said_newest=""
  [ "$needed" = "$said_needed" ] || fail "$name needs '${needed:-nothing}'; the host kit page says '${said_needed:-nothing}'"
  [ "$newest" = "$said_newest" ] || fail "$name asks for glibc symbols up to '${newest:-none}'; the host kit page says '${said_newest:-none}'"
}

check_image bin/responder "$1"
check_image bin/responder-host "$2"
check_image lib/libresponder_c.so.1 "$3"

# The responder: static, so no loader and no library at run time, and nothing of glibc inside
# (its start-up and its fatal-error path name it).
program=$(readelf -lW "$1")
grep -q 'INTERP' <<<"$program" && fail "bin/responder needs a program interpreter, so it is not static"
grep -aqE 'glibc|GLIBC_' "$1" && fail "bin/responder carries glibc"
# The others take glibc from the system, so none carries a copy of it.
for image in "$2" "$3"; do
  grep -aq 'Fatal glibc error' "$image" && fail "$(basename "$image") carries a static glibc"
done
finish "linux images: hardened; the responder a static PIE on musl; each needs what the host kit page says"
