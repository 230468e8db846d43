#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need. Safe to run again:
# only missing packages are installed, and apt is not touched when nothing is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config clang libclang-rt-14-dev
  libssl-dev zlib1g-dev libcurl4-openssl-dev
  libgtest-dev libbenchmark-dev nlohmann-json3-dev rapidjson-dev
  libboost-dev libwebsocketpp-dev
  tinyproxy dante-server microsocks
  qt6-base-dev fonts-dejavu-core
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
