#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors,
# runs the whole test suite, then proves installing, embedding and packaging.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake --preset asan >/dev/null
cmake --build --preset asan 2>&1 | tail -n 200
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan -j2 --output-on-failure --timeout 600

# Bounded fuzzing of the parsers of outside input (clang's libFuzzer, a build of its own).
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz 2>&1 | tail -n 50
ctest --test-dir build/fuzz -j2 --output-on-failure --timeout 300

# cmake --install, the embedding example against the installed package, the Debian package
# (a Release build of its own, without tests).
bash scripts/test-package.sh
