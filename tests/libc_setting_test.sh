#!/usr/bin/env bash
# The responder's C library setting, checked by configuring afresh as a user would: musl, the
# default, stops the configure with one line that says what to install when musl or its
# libcrypto is missing; RESPONDER_LIBC=glibc then configures, and builds a responder whose loader
# reads what SECURITY.md says; any other value is refused.
#   libc_setting_test.sh SOURCE_DIR
set -u
source_dir=$1
source "$(dirname "$0")/script_support.sh"
printf 'Libc01\n' >"$work/secret"
chmod 600 "$work/secret"

# configure NAME EXPECTED-STATUS MESSAGE-PATTERN [cmake args...]: the run's status, and for a
# refusal, one line of CMake's error that matches the pattern.
configure() {
  local name=$1 expected=$2 pattern=$3 status=0
  shift 3
  rm -rf "$work/build"
  cmake -S "$source_dir" -B "$work/build" -G Ninja -DRESPONDER_BUILD_TESTS=OFF \
    -DRESPONDER_BUILD_BENCHMARKS=OFF -DRESPONDER_TAG_SECRET_FILE="$work/secret" "$@" \
    >"$work/out" 2>&1 || status=$?
  if [ "$expected" = ok ]; then
    [ "$status" -eq 0 ] || { cat "$work/out"; fail "$name: the configure failed"; }
    return
  fi
  [ "$status" -ne 0 ] || { fail "$name: the configure passed"; return; }
  # CMake prints the message on the line after "CMake Error at ...", indented.
  local message
  message=$(grep -A1 '^CMake Error' "$work/out" | sed -n '2p' | sed 's/^ *//')
  grep -Eq "$pattern" <<<"$message" || fail "$name: said '$message', not /$pattern/"
  [ "$(grep -c '^CMake Error' "$work/out")" = 1 ] || fail "$name: more than one error"
}

configure "an unknown C library" refused "RESPONDER_LIBC is 'uclibc': it must be musl or glibc" \
  -DRESPONDER_LIBC=uclibc
configure "musl's headers missing" refused "musl is not installed .*install Debian's musl-tools and musl-dev.*RESPONDER_LIBC=glibc" \
  -DRESPONDER_MUSL_INCLUDE_DIR="$work/nowhere"
configure "musl's libcrypto missing" refused "no libcrypto for musl in .*run scripts/build-openssl musl.*RESPONDER_LIBC=glibc" \
  -DRESPONDER_MUSL_OPENSSL_ROOT_DIR="$work/nowhere"
configure "glibc asked for" ok "" -DRESPONDER_LIBC=glibc -DRESPONDER_MUSL_INCLUDE_DIR="$work/nowhere"
# What SECURITY.md says of that responder: glibc's loader reads its cache and its variables.
if cmake --build "$work/build" --target responder >"$work/out" 2>&1; then
  # Bounded in time, a minute, and traced alone: timeout and env would read the cache too.
  timeout 60 strace -f -e trace=open,openat -o "$work/trace" "$work/build/bin/responder" </dev/null >/dev/null 2>&1
  grep -q '/etc/ld.so.cache' "$work/trace" || fail "the glibc responder's loader did not read /etc/ld.so.cache"
  timeout 60 env LD_DEBUG=libs "$work/build/bin/responder" </dev/null 2>&1 >/dev/null | grep -q 'libc.so.6' ||
    fail "the glibc responder's loader did not obey LD_DEBUG"
else
  cat "$work/out"
  fail "the glibc responder did not build"
fi
configure "musl, the default" ok ""
grep -q '^RESPONDER_LIBC:STRING=musl$' "$work/build/CMakeCache.txt" || fail "musl is not the default"

finish "C library setting: musl by default; what is missing said in one line; glibc on request"
