#!/usr/bin/env bash
# What scripts/package wrote, on the default path (no SOURCE_DATE_EPOCH, no secret setting):
# every archive verifies with the checkout's one secret file, holds fixed modes, and names in its
# notices the libcrypto each image carries; both zips carry one responder.exe; the Python wheel
# installs offline into a venv that sees nothing else, its host verifies a reply with the secret
# alone, and its bill of materials is its contents; the same bytes
# come again from a second run a second later under another umask and with signing on, and from
# a second checkout in a path with a space whose build/ holds stale builds, packaged as on a
# second machine: under another HOME, whose musl and Windows libcrypto are built from nothing, at another
# time, in other work paths and under another umask. No archive names a path of the machine.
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

unpack() {  # archive directory
  mkdir -p "$2"
  case "$1" in
    *.tar.gz) tar -xzf "$1" -C "$2" ;;
    *.zip | *.whl) unzip -q "$1" -d "$2" ;;
  esac
}

for archive in "${archives[@]}"; do
  top=${archive%.tar.gz}
  top=${top%.zip}
  unpack "$packages/$archive" "$work/unpacked" || { fail "unpack $archive"; continue; }
  prefix=$work/unpacked/$top
  exe=""
  [[ "$archive" == *.zip ]] && exe=.exe
  odd=$(cd "$prefix" && find . \( -type d ! -perm 0755 \) -o \
          \( -type f ! -path "./bin/responder$exe" ! -perm 0755 ! -perm 0644 \) | head -n 3)
  [ -z "$odd" ] || fail "$archive has modes other than 0755 and 0644: $odd"
  [ "$(stat -c %a "$prefix/bin/responder$exe")" = 750 ] || fail "$archive: bin/responder$exe is not 0750"
  [ "$(stat -c %a "$prefix/bin/responder-host$exe")" = 755 ] || fail "$archive: bin/responder-host$exe is not 0755"
  check_notices_against_images "$prefix" "$exe"
done
# The wheel: installed by pip into a fresh venv that sees nothing else, offline, the host of the
# package verifies a reply with the secret file alone, the library and the responder its own;
# its bill of materials names each of its files with its checksums. It is compared as the
# archives are from here on.
wheel=$(cd "$packages" && ls "responder-$version-py3-none-manylinux_2_36_x86_64.whl" 2>/dev/null)
if [ -z "$wheel" ]; then
  fail "no wheel responder-$version-py3-none-manylinux_2_36_x86_64.whl: $(ls "$packages")"
else
  /usr/bin/python3 -m venv "$work/venv" &&
    "$work/venv/bin/python" -m pip install -q --no-index "$packages/$wheel" >"$work/pip" 2>&1 ||
    fail "the wheel does not install offline: $(tail -3 "$work/pip")"
  (cd "$work" && "$work/venv/bin/python" - "$secret" <<'HOST'
import sys

import responder

with responder.Client.start(secret=sys.argv[1]) as client:
    reply = client.send("7;Version")
sys.exit(0 if reply.verdict == responder.Verdict.VERIFIED and reply.result == b"0;4.4" else 1)
HOST
  ) >"$work/wheel-host" 2>&1 || fail "the wheel's host does not verify a reply: $(cat "$work/wheel-host")"
  /usr/bin/python3 - "$packages/$wheel" <<'SBOM' || fail "the wheel's bill of materials is not its contents"
import hashlib, json, re, sys, zipfile

wheel = zipfile.ZipFile(sys.argv[1])
names = [name for name in wheel.namelist() if name.endswith(".spdx.json")]
document = json.loads(wheel.read(names[0]))
assert re.fullmatch(r"urn:uuid:[0-9a-f-]{36}", document["documentNamespace"]), document["documentNamespace"]
listed = {entry["fileName"][2:]: {c["algorithm"]: c["checksumValue"] for c in entry["checksums"]}
          for entry in document["files"]}
carried = {name for name in wheel.namelist() if ".dist-info/" not in name}
assert set(listed) == carried, (sorted(listed), sorted(carried))
for name, sums in listed.items():
    data = wheel.read(name)
    assert sums == {"SHA1": hashlib.sha1(data).hexdigest(), "SHA256": hashlib.sha256(data).hexdigest()}, name
ids = {entry["SPDXID"] for entry in document["files"] + document["packages"]} | {"SPDXRef-DOCUMENT"}
assert all(r["spdxElementId"] in ids and r["relatedSpdxElement"] in ids for r in document["relationships"])
SBOM
  archives+=("$wheel")
fi

cmp -s "$work/unpacked/responder-$version-windows-i686/bin/responder.exe" \
       "$work/unpacked/responder-$version-windows-x86_64/bin/responder.exe" ||
  fail "the two zips carry different responder.exe images"

# One secret for all: the Linux tarball's responder-host checks its responder with it, the zips'
# responders are checked under Wine by windows_package_test.sh with the same file.
linux=$work/unpacked/responder-$version-linux-x86_64
"$linux/bin/responder-host" --secret-file "$secret" --check >"$work/check" 2>&1 ||
  fail "the Linux package does not verify with build/tag-secret: $(cat "$work/check")"
"$linux/bin/responder-host" --secret-file "$secret" --conformance >"$work/check" 2>&1 ||
  fail "the Linux package's responder does not conform: $(grep FAILED "$work/check")"

mkdir "$work/first"
for archive in "${archives[@]}"; do
  cp "$packages/$archive" "$work/first/"
done

# Again, a second later, with a umask that would keep everyone else out, and signing on: the
# unsigned archives are the same bytes; the signed zips carry one signed responder.exe.
password=throwaway-$RANDOM$RANDOM
printf '%s\n' "$password" >"$work/password"
cp "$work/password" "$work/password-out"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=responder package test" \
  -keyout "$work/key.pem" -out "$work/cert.pem" -passout "file:$work/password" >/dev/null 2>&1 &&
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/key.p12" \
  -passin "file:$work/password" -passout "file:$work/password-out" >/dev/null 2>&1 ||
  fail "openssl could not make a throwaway signing key"
sleep 1
(cd "$source_dir" && umask 077 && RESPONDER_SIGN_PKCS12=$work/key.p12 \
   RESPONDER_SIGN_PASSWORD_FILE=$work/password scripts/package) >"$work/log" 2>&1 ||
  { tail -20 "$work/log"; fail "the second run"; }
grep -q "^package: secret file: $secret$" "$work/log" || fail "the run does not say which secret file it used"
for archive in "${archives[@]}"; do
  cmp -s "$work/first/$archive" "$packages/$archive" ||
    fail "$archive differs from one run to the next (the second under umask 077)"
done
for architecture in i686 x86_64; do
  unpack "$packages/responder-$version-windows-$architecture-signed.zip" "$work/signed" ||
    fail "unpack the signed $architecture zip"
done
signed=$work/signed/responder-$version-windows
cmp -s "$signed-i686-signed/bin/responder.exe" "$signed-x86_64-signed/bin/responder.exe" ||
  fail "the two signed zips carry different responder.exe images"
osslsigncode verify -CAfile "$work/cert.pem" -in "$signed-x86_64-signed/bin/responder.exe" >"$work/verify" 2>&1 ||
  fail "the signed responder.exe does not verify: $(tail -3 "$work/verify")"
rm -f "$packages"/*-signed.zip

# Another checkout of the same commit, elsewhere, given the same secret file, whose build/ holds
# what a package must never take: a release build of a source changed and then put back with
# the time stamp of long ago (so Ninja would call the stale binary up to date), and a stray
# build/windows-i686/bin/responder.exe, where the x86_64 preset once took its responder from.
other="$work/other checkout"
git clone -q "$source_dir" "$other" || fail "clone the checkout"
source_file=$other/protocol/commands.cpp
cp "$source_file" "$work/commands.cpp"
sed -i 's/  return k_version_result;/  return "0;4.9";/' "$source_file"
grep -q '"0;4.9"' "$source_file" || fail "the stale source was not made (commands.cpp changed?)"
(cd "$other" && cmake --preset release -DRESPONDER_TAG_SECRET_FILE="$secret" -DRESPONDER_BUILD_TESTS=OFF \
   -DRESPONDER_BUILD_BENCHMARKS=OFF && cmake --build --preset release) >"$work/log" 2>&1 ||
  { tail -20 "$work/log"; fail "the stale build in the second checkout"; }
cp "$work/commands.cpp" "$source_file"
touch -d 2001-01-01 "$source_file"
mkdir -p "$other/build/windows-i686/bin"
echo "not a responder" >"$other/build/windows-i686/bin/responder.exe"
# As a second machine would: a HOME of its own, so every libcrypto of ours is built from nothing
# (about a minute on 15 cores, several on 2), in its own work paths and under another umask.
home="$work/second home"
mkdir -p "$home"
started=$(date +%s)
(cd "$other" && umask 027 && HOME=$home RESPONDER_TAG_SECRET_FILE=$secret scripts/package) \
  >"$work/log" 2>&1 || { tail -20 "$work/log"; fail "package in a second checkout"; }
echo "packages: the second checkout, its libcrypto built from nothing, in $(($(date +%s) - started)) s"
for triple in i686-w64-mingw32 x86_64-w64-mingw32 x86_64-linux-musl; do
  cmp -s "$HOME/.cache/responder/openssl-$triple/lib/libcrypto.a" \
         "$home/.cache/responder/openssl-$triple/lib/libcrypto.a" ||
    fail "the $triple libcrypto differs between two HOMEs built apart"
done
for archive in "${archives[@]}"; do
  cmp -s "$work/first/$archive" "$other/build/packages/$archive" ||
    fail "$archive differs between two checkouts (one with stale builds, another HOME)"
done
# Nothing in any archive names a path of the machines that made them: a HOME, a temporary or
# work directory, a checkout.
for archive in "${archives[@]}"; do
  rm -rf "$work/leak-check"
  unpack "$other/build/packages/$archive" "$work/leak-check" || { fail "unpack $archive"; continue; }
  for path in "$HOME" "$home" "$source_dir" "$other" "$work" "${TMPDIR:-/tmp}/tmp." openssl-work; do
    found=$(grep -rlaF -- "$path" "$work/leak-check" | head -n 3)
    [ -z "$found" ] || fail "$archive names '$path' in: $found"
  done
done
finish "packages: fixed modes, notices true to the images, one responder.exe, one secret, a wheel that installs offline and verifies; the same bytes from two runs and from two checkouts under two HOMEs, naming no path of either"
