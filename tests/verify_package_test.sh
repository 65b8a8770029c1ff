#!/usr/bin/env bash
# An auditor's check of what scripts/package wrote: `scripts/package --verify` rebuilds every
# archive from the commit it records and finds each the same bytes, but for a copy of the Linux
# archive with one byte of one file changed, which it reports by that file's name, and exits 1.
# What it cannot verify at all it refuses with exit 2 and one line, before building anything.
#   verify_package_test.sh SOURCE_DIR VERSION
set -u
source_dir=$1
version=$2
source "$(dirname "$0")/script_support.sh"
packages=$source_dir/build/packages
linux=responder-$version-linux-x86_64
verify() { (cd "$source_dir" && scripts/package --verify "$@"); }

# The refusals: one line each, exit 2.
mkdir -p "$work/bad/$linux/bin"
echo "not a responder" >"$work/bad/$linux/bin/responder"
"$source_dir/scripts/make-archive" "$work/bad/$linux" "$work/bad/$linux.tar.gz"
cp "$packages/$linux.tar.gz" "$work/bad/responder-$version-windows-i686-signed.zip"
while IFS='|' read -r what archive expected; do
  output=$(verify "$archive" 2>&1)
  status=$?
  [ "$status" = 2 ] || fail "$what: exit $status, not 2: $output"
  [ "$(wc -l <<<"$output")" = 1 ] || fail "$what: more than one line: $output"
  grep -q "$expected" <<<"$output" || fail "$what: said '$output', not /$expected/"
done <<EOF
no such file|$work/none.tar.gz|is not a file
not an archive of ours|$source_dir/README.md|is not an archive of scripts/package
no record|$work/bad/$linux.tar.gz|records nothing it was built from
a signed zip|$work/bad/responder-$version-windows-i686-signed.zip|is signed
EOF

# One byte of bin/responder-host changed, the archive made again as scripts/package makes it.
mkdir "$work/changed"
tar -xzf "$packages/$linux.tar.gz" -C "$work/changed"
host=$work/changed/$linux/bin/responder-host
printf '\x01' | dd of="$host" bs=1 seek=4096 conv=notrunc status=none
epoch=$(sed -n 's/^Source-Date-Epoch: //p' "$work/changed/$linux/share/doc/responder/BUILDINFO")
SOURCE_DATE_EPOCH=$epoch "$source_dir/scripts/make-archive" "$work/changed/$linux" "$work/changed/$linux.tar.gz"

output=$(verify "$packages/$linux.tar.gz" "$packages/responder-$version-windows-i686.zip" \
  "$packages/responder-$version-windows-x86_64.zip" "$work/changed/$linux.tar.gz" 2>&1)
status=$?
[ "$status" = 1 ] || fail "the run with a changed archive exited $status, not 1: $output"
[ "$(grep -c 'rebuilding commit' <<<"$output")" = 1 ] || fail "not one rebuild for one commit: $output"
for archive in "$linux.tar.gz" "responder-$version-windows-i686.zip" "responder-$version-windows-x86_64.zip"; do
  grep -q "^package: --verify: $archive: the same bytes as a rebuild of [0-9a-f]\{40\}$" <<<"$output" ||
    fail "$archive was not found the same as its rebuild: $output"
done
grep -q "^package: --verify: $linux.tar.gz DIFFERS from a rebuild" <<<"$output" ||
  fail "the changed archive was not reported: $output"
grep -q "$linux/bin/responder-host" <<<"$output" || fail "the report does not name the changed file: $output"
if ! command -v diffoscope >/dev/null; then
  others=$(grep '^  differs: ' <<<"$output" | grep -v "differs: $linux/bin/responder-host$")
  [ -z "$others" ] || fail "the report names files that did not change: $others"
fi

finish "verify: the three archives are the same bytes as a rebuild of their commit; a changed file is named"
