#!/usr/bin/env bash
# scripts/sign-windows-images with a throwaway self-signed certificate: both images signed and
# verified against that certificate, the password nowhere in the output, and nothing signed
# when no key is set.
#   signing_test.sh SOURCE_DIR IMAGE...
set -u
source_dir=$1
shift
source "$(dirname "$0")/script_support.sh"
sign=$source_dir/scripts/sign-windows-images

password=throwaway-$RANDOM$RANDOM
printf '%s\n' "$password" >"$work/password"
# openssl reads -passin and -passout from one file as two lines: each gets a file of its own.
cp "$work/password" "$work/password-out"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=responder signing test" \
  -keyout "$work/key.pem" -out "$work/cert.pem" -passout "file:$work/password" >/dev/null 2>&1 ||
  { echo "FAILED: openssl could not make a certificate"; exit 1; }
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/key.p12" \
  -passin "file:$work/password" -passout "file:$work/password-out" >/dev/null 2>&1 ||
  { echo "FAILED: openssl could not make a PKCS#12 file"; exit 1; }

images=()
for image in "$@"; do
  cp "$image" "$work/"
  images+=("$work/$(basename "$image")")
done

# Unset: nothing signed, and said so.
out=$(env -u RESPONDER_SIGN_PKCS12 -u RESPONDER_SIGN_PASSWORD_FILE "$sign" "${images[@]}" 2>&1) ||
  fail "unset signing settings failed: $out"
grep -q "not signed" <<<"$out" || fail "unset signing settings did not say so: $out"
for i in "${!images[@]}"; do
  cmp -s "${images[$i]}" "${@:$((i + 1)):1}" || fail "$(basename "${images[$i]}") changed without a key"
done

# Half set: refused in one line.
out=$(RESPONDER_SIGN_PKCS12=$work/key.p12 "$sign" "${images[@]}" 2>&1) && fail "a key without a password file was taken"
[ "$(grep -c . <<<"$out")" -eq 1 ] || fail "the refusal is not one line: $out"

out=$(RESPONDER_SIGN_PKCS12=$work/key.p12 RESPONDER_SIGN_PASSWORD_FILE=$work/password \
      "$sign" "${images[@]}" 2>&1) || fail "signing failed: $out"
grep -qF "$password" <<<"$out" && fail "the password appears in the output"
for image in "${images[@]}"; do
  osslsigncode verify -CAfile "$work/cert.pem" -in "$image" >"$work/verify" 2>&1 ||
    fail "$(basename "$image") does not verify against the certificate: $(tail -3 "$work/verify")"
done

finish "signing: both images signed and verified against a throwaway certificate"
