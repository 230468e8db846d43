#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the console.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
exec build/release/app/console/vyrCryptoAPI-console "$@"
