#!/usr/bin/env bash
# Makes the certificates the TLS stage tests need beyond the shared test set, signed by the shared
# test CA (never committed; made in the build tree):
#   expired.crt / expired.key   localhost and 127.0.0.1, signed by the CA, already expired
#   chain.crt / chain.key       localhost and 127.0.0.1, signed by an intermediate CA that the CA
#                               signed; chain.crt holds the leaf and then the intermediate
# usage: make-platform-certs.sh SHARED_CERT_DIR OUTPUT_DIR
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 SHARED_CERT_DIR OUTPUT_DIR" >&2
  exit 2
fi
shared=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

new_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
serial() { echo "0x$(openssl rand -hex 8)"; }
leaf='basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1'

# sign NAME ISSUER DAYS EXTENSIONS
sign() {
  new_key "$work/$1.key"
  openssl req -new -key "$work/$1.key" -subj "/CN=$1" -out "$work/$1.csr"
  printf '%s\n' "$4" >"$work/$1.ext"
  openssl x509 -req -in "$work/$1.csr" -CA "$2.crt" -CAkey "$2.key" -set_serial "$(serial)" \
    -days "$3" -sha256 -extfile "$work/$1.ext" -out "$work/$1.crt" 2>/dev/null
}

# -days -1: the certificate ends a day before it starts, so it has expired from the moment it is made
sign expired "$shared/ca" -1 "$leaf"
sign intermediate "$shared/ca" 3650 'basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign'
sign chain "$work/intermediate" 3650 "$leaf"

cp "$work/expired.crt" "$work/expired.key" "$out/"
cat "$work/chain.crt" "$work/intermediate.crt" >"$out/chain.crt"
cp "$work/chain.key" "$out/"
chmod 600 "$out"/*.key
