#!/usr/bin/env bash
# Installs every Debian package the build, the tests, local runs and benchmarks need.
# Idempotent; run as root on Debian 12.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  librdkafka-dev
  libboost1.81-dev libboost-json1.81-dev
  libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  kcat ccache clang-format
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
