#!/usr/bin/env bash
# Makes the keys and signatures of the signature tests with the openssl command line, and
# openssl's own verdict on each case, so that the tests compare the tool's verdict with it.
# The Linux tests run it themselves; scripts/test-windows.sh runs it for the Windows build.
# Usage: make_signature_cases.sh DIR IMAGE
# In DIR (file names relative to it):
#   cases.tsv  name, public key, image, signature, and openssl's verdict: "valid" when
#              `openssl dgst -sha256 -verify KEY -signature SIG IMAGE` says "Verified OK",
#              else "invalid"
#   keys.tsv   name, key file, and the SHA-256 of its DER form as
#              `openssl pkey -pubin -outform DER | sha256sum` prints it ("-" where openssl
#              reads no public key)
set -euo pipefail
dir=$1
image=$2
cp "$image" "$dir/image.bin"
cd "$dir"

# One byte changed inside the Main section (its data start at offset 12 or 24).
offset=100
byte=$(od -An -tu1 -j "$offset" -N 1 image.bin | tr -d ' ')
cp image.bin changed.bin
printf "\\$(printf '%03o' $((byte ^ 0xff)))" |
  dd of=changed.bin bs=1 seek="$offset" conv=notrunc status=none

key() {  # key NAME ALGORITHM OPTION: a private key NAME.key and its public key NAME.pub
  openssl genpkey -algorithm "$2" -pkeyopt "$3" -out "$1.key" 2>/dev/null
  openssl pkey -in "$1.key" -pubout -out "$1.pub"
}
key p256 EC ec_paramgen_curve:P-256
key p256-other EC ec_paramgen_curve:P-256
key rsa RSA rsa_keygen_bits:2048
key rsa-other RSA rsa_keygen_bits:2048
key rsa3072 RSA rsa_keygen_bits:3072
key p384 EC ec_paramgen_curve:P-384
key rsa1024 RSA rsa_keygen_bits:1024
echo "this is a text file, no key" >nokey.pub

for signer in p256 p256-other rsa rsa-other rsa3072 p384; do
  openssl dgst -sha256 -sign "$signer.key" -out "$signer.sig" image.bin
done
: >empty.sig
for signer in p256 rsa; do
  size=$(stat -c %s "$signer.sig")
  head -c $((size / 2)) "$signer.sig" >"$signer-truncated.sig"
done
head -c 1048576 /dev/urandom >oversized.sig

verdict() {  # verdict KEY IMAGE SIGNATURE
  if openssl dgst -sha256 -verify "$1" -signature "$3" "$2" 2>/dev/null | grep -qx "Verified OK"; then
    echo valid
  else
    echo invalid
  fi
}
{
  for kind in p256 rsa; do
    other=$([ "$kind" = p256 ] && echo rsa || echo p256)
    while read -r name image signature; do
      printf '%s\t%s\t%s\t%s\t%s\n' "$kind-$name" "$kind.pub" "$image" "$signature" \
        "$(verdict "$kind.pub" "$image" "$signature")"
    done <<LIST
valid image.bin $kind.sig
byte-changed changed.bin $kind.sig
other-key image.bin $kind-other.sig
other-kind image.bin $other.sig
no-signature-file image.bin none.sig
empty image.bin empty.sig
truncated image.bin $kind-truncated.sig
oversized image.bin oversized.sig
LIST
  done
  printf '%s\t%s\t%s\t%s\t%s\n' rsa3072-valid rsa3072.pub image.bin rsa3072.sig \
    "$(verdict rsa3072.pub image.bin rsa3072.sig)"
} >cases.tsv

{
  for name in p256 rsa rsa3072 p384 rsa1024 nokey; do
    fingerprint=$(openssl pkey -pubin -in "$name.pub" -outform DER 2>/dev/null | sha256sum |
      cut -d' ' -f1) || fingerprint=-
    openssl pkey -pubin -in "$name.pub" -noout 2>/dev/null || fingerprint=-
    printf '%s\t%s\t%s\n' "$name" "$name.pub" "$fingerprint"
  done
  printf '%s\t%s\t%s\n' private-key p256.key -
} >keys.tsv
