#!/usr/bin/env bash
# Builds the engine and runs it in the foreground against the broker on 127.0.0.1:42069. When
# nothing listens there it starts one: Apache Kafka's broker (scripts/kafka.sh; the first start
# downloads it from Maven Central), or with --local-broker the in-process local broker, which
# needs no Java. Ctrl-C, or SIGTERM or SIGINT to this script's pid, stops the engine and the broker
# this script started.
#
# Usage: bash scripts/run.sh [--local-broker]
set -euo pipefail
cd "$(dirname "$0")/.."
local_broker=false
case "${1:-}" in
  "") ;;
  --local-broker) local_broker=true ;;
  *)
    echo "usage: bash scripts/run.sh [--local-broker]" >&2
    exit 2
    ;;
esac

bash scripts/setup.sh
cmake -S . -B build -G Ninja
targets=(qv_policy_engine)
if $local_broker; then targets+=(local_broker); fi
cmake --build build -j "$(nproc)" --target "${targets[@]}"

port_open() { (exec 3<>/dev/tcp/127.0.0.1/42069) 2>/dev/null; }

engine_pid=""
broker_pid=""
kafka_started=false
cleanup() {
  if [ -n "$engine_pid" ]; then
    kill "$engine_pid" 2>/dev/null || true
    wait "$engine_pid" 2>/dev/null || true
    engine_pid=""
  fi
  if [ -n "$broker_pid" ]; then
    kill "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" 2>/dev/null || true
    broker_pid=""
  fi
  if $kafka_started; then
    kafka_started=false
    bash scripts/kafka.sh stop || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if port_open; then
  echo "run.sh: using the broker that already listens on 127.0.0.1:42069"
elif $local_broker; then
  ./build/local_broker &
  broker_pid=$!
  for _ in $(seq 100); do port_open && break; sleep 0.1; done
  port_open || { echo "local broker did not come up on 127.0.0.1:42069" >&2; exit 1; }
else
  kafka_started=true
  bash scripts/kafka.sh start
fi
# A child waited for, not a foreground command: bash runs a trap only once its foreground command
# has ended, so a signal to this script's pid alone (a supervisor's, or kill PID) would not stop
# the engine.
./build/qv_policy_engine &
engine_pid=$!
status=0
wait "$engine_pid" || status=$?
engine_pid=""
exit "$status"
