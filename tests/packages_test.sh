#!/usr/bin/env bash
# What scripts/package wrote, on the default path (no SOURCE_DATE_EPOCH, no secret setting):
# every archive verifies with the checkout's one secret file, and the same bytes come again from
# a second run a second later and from a second checkout in a path with a space.
#   packages_test.sh SOURCE_DIR VERSION
set -u
source_dir=$1
version=$2
source "$(dirname "$0")/script_support.sh"
packages=$source_dir/build/packages
secret=$source_dir/build/tag-secret
archives=("responder-$version-linux-x86_64.tar.gz" "responder-$version-windows-i686.zip"
          "responder-$version-windows-x86_64.zip")
[ -z "${SOURCE_DATE_EPOCH:-}" ] || fail "SOURCE_DATE_EPOCH is set: this is not the default path"

# One secret for all: the Linux tarball's responder-host checks its responder with it, the zips'
# responders are checked under Wine by windows_package_test.sh with the same file.
tar -xzf "$packages/${archives[0]}" -C "$work"
linux=$work/responder-$version-linux-x86_64
"$linux/bin/responder-host" --secret-file "$secret" --check >"$work/check" 2>&1 ||
  fail "the Linux package does not verify with build/tag-secret: $(cat "$work/check")"

mkdir "$work/first"
for archive in "${archives[@]}"; do
  cp "$packages/$archive" "$work/first/"
done
sleep 1
(cd "$source_dir" && scripts/package) >"$work/log" 2>&1 || { cat "$work/log"; fail "the second run"; }
for archive in "${archives[@]}"; do
  cmp -s "$work/first/$archive" "$packages/$archive" || fail "$archive differs from one run to the next"
done

# Another checkout of the same commit, elsewhere, given the same secret file.
other="$work/other checkout"
git clone -q "$source_dir" "$other" || fail "clone the checkout"
(cd "$other" && RESPONDER_TAG_SECRET_FILE=$secret scripts/package) >"$work/log" 2>&1 ||
  { tail -20 "$work/log"; fail "package in a second checkout"; }
for archive in "${archives[@]}"; do
  cmp -s "$work/first/$archive" "$other/build/packages/$archive" ||
    fail "$archive differs between two checkouts"
done
finish "packages: one secret verifies them all; the same bytes from two runs and two checkouts"
