#!/usr/bin/env bash
# Feeds a real network map to a running engine (start it first with scripts/run.sh, with either
# broker) and prints what the engine answered: per policy kind the policies calculated and failed
# with the most frequent failure reasons, then the links with the most bandwidth reserved.
#
# Usage: bash scripts/try-topology.sh [FILE.gml | NAME] [--ospf]
#   FILE.gml  a GML map; NAME one of the maps in data/topology-zoo (default AttMpls)
#   --ospf    OSPF area 0 instead of IS-IS level 2
set -euo pipefail
cd "$(dirname "$0")/.."

map="${1:-AttMpls}"
shift || true
if [ ! -f "$map" ]; then
  map="data/topology-zoo/${map%.gml}.gml"
fi
[ -f "$map" ] || { echo "no such map: $map" >&2; exit 2; }

if ! (exec 3<>/dev/tcp/127.0.0.1/42069) 2>/dev/null; then
  echo "nothing listens on 127.0.0.1:42069: start the engine with 'bash scripts/run.sh' first" >&2
  exit 1
fi

bash scripts/setup.sh
cmake -S . -B build -G Ninja > /dev/null 2>&1
cmake --build build -j "$(nproc)" --target topology_feed > /dev/null 2>&1

# Four egress peers, a mesh template over 10 nodes and three policies of each kind.
./build/topology_feed --gml "$map" --egress-peers 4 --mesh 10 --policies 3 --publish "$@"
