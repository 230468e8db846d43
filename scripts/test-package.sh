#!/usr/bin/env bash
# Proves that the product installs, embeds and packages:
#  1. a Release build of the libraries and programs (no tests), installed into a temporary prefix;
#  2. every installed header compiles on its own, and examples/embed, built against the prefix with
#     find_package (and once more with pkg-config), streams Coinbase tickers from the installed
#     simulator with the certificate verified against the simulator's CA, and fails without it;
#  3. cpack -G DEB, dpkg -i (apt-get -f install for what is missing), then vyrCryptoAPI --help and
#     the three programs' --version from a clean folder; the package is removed again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

version=$(sed -n 's/^project(vyrCryptoAPI VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
sim_pid=""
deb_installed=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ -n "$deb_installed" ]; then "${sudo_cmd[@]}" dpkg -r vyrcryptoapi >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "test-package: $*" >&2; exit 1; }
step() { echo "== $* (${SECONDS}s)"; }

step "Release build"
cmake --preset package >/dev/null
cmake --build --preset package 2>&1 | tail -n 50

step "cmake --install into a temporary prefix"
prefix=$work/prefix
cmake --install build/package --prefix "$prefix" >/dev/null
include=$prefix/include/vyrCryptoAPI
for private in vyrText.h vyrWebSocket_Messages.h uCryptoAPI.h vyrTextConsole.h vyrVenueSim.h; do
  [ ! -e "$include/$private" ] || fail "$private is not a public header but was installed"
done

step "each installed header compiles on its own"
export include
# shellcheck disable=SC2016  # expanded by the inner shell
find "$include" -name '*.h' -printf '%f\n' | xargs -P 2 -I{} sh -c \
  'printf "#include \"%s\"\n" "$1" | g++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$include" -x c++ -' _ {}

step "examples/embed against the prefix: find_package and pkg-config"
cmake -S examples/embed -B "$work/embed" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/embed" 2>&1 | tail -n 50
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046  # the flags are words
g++ -std=c++20 examples/embed/embed-ticker.cpp -o "$work/embed-ticker-pc" $(pkg-config --cflags --libs vyr-venues)

step "the embedded client against the installed simulator"
"$prefix/bin/vyr-venue-sim" --no-stdin >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 300); do  # up to 30 s for the ready line
  grep -q '^Running until' "$work/sim.out" && break
  kill -0 "$sim_pid" 2>/dev/null || fail "the simulator ended: $(cat "$work/sim.out")"
  sleep 0.1
done
grep -q '^Running until' "$work/sim.out" || fail "the simulator did not start within 30 s"
ca=$(sed -n 's/^CA file: //p' "$work/sim.out")
url=$(sed -n 's/^COINBASE MarketDataStream: //p' "$work/sim.out")
[ -n "$ca" ] && [ -n "$url" ] || fail "no CA file or Coinbase stream in the simulator's output"
for program in "$work/embed/embed-ticker" "$work/embed-ticker-pc"; do
  timeout 60 "$program" --ca-file "$ca" --count 3 --timeout 20 "$url" >"$work/embed.out" 2>&1 ||
    fail "$(basename "$program") failed: $(cat "$work/embed.out")"
  [ "$(grep -c '^ticker ' "$work/embed.out")" -eq 3 ] || fail "no three tickers: $(cat "$work/embed.out")"
done
# Verification is on: without the simulator's CA the system store does not trust its certificate.
if timeout 60 "$work/embed/embed-ticker" --count 1 --timeout 10 "$url" >"$work/embed.out" 2>&1; then
  fail "connected without trusting the simulator's CA"
fi
grep -q 'certificate verify failed' "$work/embed.out" || fail "no certificate failure: $(cat "$work/embed.out")"
kill "$sim_pid"
wait "$sim_pid" || true
sim_pid=""

step "cpack -G DEB"
cpack --config build/package/CPackConfig.cmake -G DEB -B "$work/deb" >/dev/null
deb=$(ls "$work"/deb/vyrcryptoapi_"$version"_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/vyrCryptoAPI ./usr/bin/vyr-venue-sim ./usr/share/applications/vyrCryptoAPI.desktop \
  ./usr/share/icons/hicolor/scalable/apps/vyrCryptoAPI.svg ./usr/share/man/man1/vyrCryptoAPI.1.gz; do
  grep -q " $path\$" <<<"$contents" || fail "$path is not in the package"
done
dpkg-deb -f "$deb" Depends

step "dpkg -i, then the programs from a clean folder"
deb_installed=yes
if ! "${sudo_cmd[@]}" dpkg -i "$deb"; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -f install -y -q --no-install-recommends
fi
[ "$(dpkg-query -W -f='${Status}' vyrcryptoapi)" = "install ok installed" ] || fail "the package is not installed"
mkdir "$work/clean"
clean() { (cd "$work/clean" && env -i PATH=/usr/bin:/bin HOME="$work/clean" "$@"); }
[ "$(clean sh -c 'command -v vyrCryptoAPI')" = /usr/bin/vyrCryptoAPI ] || fail "vyrCryptoAPI is not /usr/bin/vyrCryptoAPI"
clean vyrCryptoAPI --help | grep -q '^Usage: vyrCryptoAPI' || fail "vyrCryptoAPI --help"
[ "$(clean vyrCryptoAPI --version)" = "vyrCryptoAPI $version" ] || fail "vyrCryptoAPI --version"
[ "$(clean vyr-venue-sim --version)" = "vyr-venue-sim $version" ] || fail "vyr-venue-sim --version"
[ "$(build/package/examples/ws-echo --version)" = "ws-echo $version" ] || fail "ws-echo --version"
[ -z "$(ls -A "$work/clean")" ] || fail "the programs left files in the folder they ran in"

step "done"
