#!/usr/bin/env bash
# Reads the built Linux images and checks what the package promises of them: each is a static
# PIE (so it gets ASLR and needs no loader or library), with full RELRO and a stack that is not
# executable.
#   linux_image_test.sh IMAGE...
set -u
source "$(dirname "$0")/script_support.sh"

for image in "$@"; do
  name=$(basename "$image")
  header=$(readelf -h "$image") || { fail "$name: cannot be read"; continue; }
  program=$(readelf -lW "$image")
  dynamic=$(readelf -d "$image")
  grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || fail "$name: not position-independent (a fixed address every run)"
  grep -q 'INTERP' <<<"$program" && fail "$name: needs a program interpreter, so it is not static"
  grep -q 'NEEDED' <<<"$dynamic" && fail "$name: needs shared libraries"
  grep -q 'GNU_RELRO' <<<"$program" || fail "$name: no RELRO"
  grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$name: relocations are not all resolved at start (no BIND_NOW)"
  grep -E 'GNU_STACK' <<<"$program" | grep -q 'RWE' && fail "$name: executable stack"
done
finish "linux images: $(for image in "$@"; do basename "$image"; done | tr '\n' ' ')are static PIEs with full RELRO and no executable stack"
