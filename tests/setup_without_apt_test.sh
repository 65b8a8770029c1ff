#!/usr/bin/env bash
# scripts/setup on a machine without apt or dpkg: with every tool there it carries on, with one
# missing it names it and what provides it, and exits 1 without trying to install anything.
#   setup_without_apt_test.sh SOURCE_DIR
set -u
source_dir=$1
source "$(dirname "$0")/script_support.sh"

# A PATH of the machine's own commands, less dpkg and apt.
mkdir "$work/bin"
for tool in bash sh env id grep dirname cat c++ g++ cmake ninja x86_64-linux-musl-gcc; do
  found=$(command -v "$tool") && ln -s "$found" "$work/bin/$tool"
done

PATH=$work/bin "$source_dir/scripts/setup" --build >"$work/out" 2>&1 ||
  fail "with every tool there, setup --build refused: $(cat "$work/out")"
# The same with a HOME that holds a space, where the libcrypto for musl is too.
spaced="$work/home with space"
mkdir -p "$spaced/.cache/responder"
ln -s "$HOME/.cache/responder/openssl-x86_64-linux-musl" "$spaced/.cache/responder/"
HOME=$spaced PATH=$work/bin "$source_dir/scripts/setup" --build >"$work/out" 2>&1 ||
  fail "with a HOME that holds a space, setup --build refused: $(cat "$work/out")"

rm "$work/bin/cmake"
if PATH=$work/bin "$source_dir/scripts/setup" --build >"$work/out" 2>&1; then
  fail "setup --build passed without cmake"
fi
grep -q "^  CMake (cmake)$" "$work/out" || fail "the missing CMake is not named: $(cat "$work/out")"
grep -q "apt-get: command not found" "$work/out" && fail "setup tried apt-get"

finish "setup without apt: carries on when all is there, names what is missing"
