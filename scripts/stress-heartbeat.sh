#!/usr/bin/env bash
# Runs the heartbeat-timeout tests again and again and stops at the first failure. A run of the
# silent-server case mostly waits on its one-second timers, so the repetitions are shared among a
# few test processes running side by side; each stops at its first failure (--gtest_break_on_failure)
# and the others are then ended.
#
#   scripts/stress-heartbeat.sh [--build DIR] [--repeat N] [--jobs J] [--filter GTEST_FILTER]
#
# Defaults: build/asan, 2000 repetitions in all, 4 processes, HeartBeat.SilentServerTimesOut.
# Build the test program first: cmake --build build/asan --target vyr_websocket_tests
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/asan
repeat=2000
jobs=4
filter=HeartBeat.SilentServerTimesOut
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --filter) filter=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--repeat N] [--jobs J] [--filter GTEST_FILTER]" >&2; exit 2 ;;
  esac
done
program=$build/tests/websocket/vyr_websocket_tests
if [ ! -x "$program" ]; then
  echo "$program is missing: build the target vyr_websocket_tests first" >&2
  exit 2
fi
if [ "$jobs" -lt 1 ] || [ "$repeat" -lt "$jobs" ]; then
  echo "need 1 <= jobs <= repeat" >&2
  exit 2
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
logs=$(mktemp -d)
declare -A share
pids=()
for ((i = 0; i < jobs; i++)); do
  n=$((repeat / jobs + (i < repeat % jobs ? 1 : 0)))
  "$program" --gtest_filter="$filter" --gtest_repeat="$n" --gtest_break_on_failure >"$logs/$i.log" 2>&1 &
  pids+=($!)
  share[$!]=$i
done

start=$SECONDS
failed=""
remaining=${#pids[@]}
while [ "$remaining" -gt 0 ]; do
  status=0
  wait -n -p done "${pids[@]}" || status=$?
  remaining=$((remaining - 1))
  running=()
  for pid in "${pids[@]}"; do [ "$pid" != "$done" ] && running+=("$pid"); done
  pids=("${running[@]}")
  if [ "$status" -ne 0 ]; then
    failed=${share[$done]}
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    break
  fi
done

passed=$(cat "$logs"/*.log | grep -c '^\[       OK \]' || true)
if [ -n "$failed" ]; then
  echo "FAILED after $passed passing runs ($((SECONDS - start)) s); the failing process's output:"
  grep -n -B2 -A30 'Failure\|ERROR\|Sanitizer' "$logs/$failed.log" | head -120 || tail -n 60 "$logs/$failed.log"
  echo "logs kept in $logs"
  exit 1
fi
echo "passed: $passed runs of $filter in $((SECONDS - start)) s"
rm -rf "$logs"
