#!/usr/bin/env bash
# Installs what is missing, checks the include layers and the formatting, then builds and runs
# every test twice: a plain build and one under AddressSanitizer + UndefinedBehaviorSanitizer.
# Each ctest run starts Apache Kafka's broker (scripts/kafka.sh) on 127.0.0.1:42069 before its
# end-to-end tests and stops it after them; the broker is fetched here, once per machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/kafka.sh fetch
bash scripts/check_layers.sh
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
jobs=$(nproc)

# A fresh clone in another folder still hits the compiler cache.
export CCACHE_BASEDIR="$(cd .. && pwd)" CCACHE_NOHASHDIR=1

cmake -S . -B build -G Ninja -DQV_WERROR=ON -DQV_UNITY=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DQV_WERROR=ON -DQV_UNITY=ON -DQV_SANITIZE=ON -DQV_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
