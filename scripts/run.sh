#!/usr/bin/env bash
# Builds the engine and runs it in the foreground against the broker on 127.0.0.1:42069. When
# nothing listens there it starts one: Apache Kafka's broker (scripts/kafka.sh; the first start
# downloads it from Maven Central), or with --local-broker the in-process local broker, which
# needs no Java. Ctrl-C stops the engine and the broker this script started.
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

broker_pid=""
kafka_started=false
cleanup() {
  if [ -n "$broker_pid" ]; then
    kill "$broker_pid" 2>/dev/null || true
    broker_pid=""
  fi
  if $kafka_started; then
    kafka_started=false
    bash scripts/kafka.sh stop || true
  fi
}
trap cleanup EXIT INT TERM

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
./build/qv_policy_engine
