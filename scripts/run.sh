#!/usr/bin/env bash
# Installs what is missing, builds the release configuration of the program and runs it: the Qt
# window when a display is there, else the text console. Arguments go to the program (--help).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target vyrCryptoAPI >/dev/null
exec build/release/app/qt/vyrCryptoAPI "$@"
