#!/usr/bin/env bash
# Builds the threaded tests with ThreadSanitizer (a build of its own) and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target vyr_websocket_tests vyr_platform_tests 2>&1 | tail -n 50
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
build/tsan/tests/websocket/vyr_websocket_tests
build/tsan/tests/platform/vyr_platform_tests
