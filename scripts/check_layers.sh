#!/usr/bin/env bash
# Fails when a file under src/ includes a project header from a directory it may not use.
# Each directory may include itself and the directories listed for it (lower layers only).
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [common]=""
  [json]="common"
  [topology]="common json"
  [policy]="common json topology"
  [path]="common json topology policy"
  [bandwidth]="common topology policy"
  [calc]="common json topology policy path bandwidth"
  [mesh]="common json topology policy path"
  [engine]="common json topology policy path bandwidth calc mesh"
  [kafka]="common json engine"
  [main]="common engine kafka"
)

status=0
while IFS= read -r file; do
  rel=${file#src/}
  if [[ $rel == */* ]]; then dir=${rel%%/*}; else dir=main; fi
  if [[ -z ${allowed[$dir]+set} ]]; then
    echo "$file: directory '$dir' has no row in the layer table" >&2
    status=1
    continue
  fi
  while IFS= read -r inc; do
    target=${inc%%/*}
    [[ $target == "$dir" ]] && continue
    if [[ " ${allowed[$dir]} " != *" $target "* ]]; then
      echo "$file: includes \"$inc\", but $dir/ may use only: ${allowed[$dir]:-nothing}" >&2
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\/[^"]*\)".*/\1/p' "$file")
  if [[ $dir != kafka ]] && grep -q '#[[:space:]]*include[[:space:]]*<librdkafka' "$file"; then
    echo "$file: only kafka/ may include librdkafka" >&2
    status=1
  fi
done < <(find src -name '*.h' -o -name '*.cpp' | sort)
exit $status
