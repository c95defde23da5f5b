#!/usr/bin/env bash
# Builds the engine, starts the local broker on 127.0.0.1:42069 unless something already listens
# there, and runs the engine in the foreground. Ctrl-C stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)" --target qv_policy_engine local_broker

port_open() { (exec 3<>/dev/tcp/127.0.0.1/42069) 2>/dev/null; }

broker_pid=""
cleanup() { [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null || true; }
trap cleanup EXIT INT TERM

if ! port_open; then
  ./build/local_broker &
  broker_pid=$!
  for _ in $(seq 100); do port_open && break; sleep 0.1; done
  port_open || { echo "local broker did not come up on 127.0.0.1:42069" >&2; exit 1; }
fi
./build/qv_policy_engine
