#!/usr/bin/env bash
# Makes the test CA and the certificates the TLS tests use, into the directory given (the build
# tree; generated keys are never committed):
#   ca.crt / ca.key                 the test CA, the only root the tests trust
#   server.crt / server.key         CN=localhost, SAN DNS:localhost, IP:127.0.0.1, IP:::1, signed by the CA
#   wronghost.crt / wronghost.key   signed by the CA, but for other.invalid only (host-name checks)
#   selfsigned.crt / selfsigned.key localhost, self-signed (a chain no test root vouches for)
#   client.crt / client.key         a client certificate signed by the CA (clientAuth)
#   client-encrypted.key            client.key under AES-256, pass phrase "vyr-test-pass"
# P-256 keys keep generation fast. Run again to replace everything.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTPUT_DIR" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

new_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
serial() { echo "0x$(openssl rand -hex 8)"; }

# sign NAME SUBJECT EXTENSIONS: a key and a certificate for NAME, signed by the CA
sign() {
  new_key "$work/$1.key"
  openssl req -new -key "$work/$1.key" -subj "$2" -out "$work/$1.csr"
  printf '%s\n' "$3" >"$work/$1.ext"
  openssl x509 -req -in "$work/$1.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" -set_serial "$(serial)" \
    -days 3650 -sha256 -extfile "$work/$1.ext" -out "$work/$1.crt" 2>/dev/null
}

new_key "$work/ca.key"
openssl req -x509 -new -key "$work/ca.key" -subj "/CN=vyr test CA" -days 3650 -sha256 -set_serial "$(serial)" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out "$work/ca.crt"

leaf='basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment'
sign server "/CN=localhost" "$leaf
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"
sign wronghost "/CN=other.invalid" "$leaf
extendedKeyUsage=serverAuth
subjectAltName=DNS:other.invalid"
sign client "/CN=vyr test client" "$leaf
extendedKeyUsage=clientAuth"

new_key "$work/selfsigned.key"
openssl req -x509 -new -key "$work/selfsigned.key" -subj "/CN=localhost" -days 3650 -sha256 \
  -set_serial "$(serial)" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" -out "$work/selfsigned.crt"

openssl pkey -in "$work/client.key" -aes256 -passout pass:vyr-test-pass -out "$work/client-encrypted.key"

for f in ca server wronghost selfsigned client; do
  cp "$work/$f.crt" "$work/$f.key" "$out/"
done
cp "$work/client-encrypted.key" "$out/"
chmod 600 "$out"/*.key
