#!/usr/bin/env bash
# Apache Kafka's broker for local runs and tests: one node (broker and KRaft controller) on
# 127.0.0.1:42069 holding the engine's fourteen topics, one partition each. The first use fetches
# org.apache.kafka:kafka_2.13 and its runtime dependencies from Maven Central (about 45 MB) into a
# cache that later runs, other checkouts included, reuse. Needs java (17) and mvn on PATH.
#
# Usage: bash scripts/kafka.sh start | stop | kill | reset | fetch
#   start  starts the broker on an empty log directory, creates the topics, waits until it
#          answers and prints where its log is; fails if 127.0.0.1:42069 is taken
#   stop   stops the broker that start started, by its pid, and waits until it has ended
#   kill   ends it at once with SIGKILL, as a crash would
#   reset  empties the running broker: every consumer group goes, the topics are created anew
#   fetch  only downloads the broker
#
# Environment: QV_KAFKA_CACHE (default ~/.cache/qv-kafka), QV_KAFKA_RUN (pid, data and log of the
# running broker; default /tmp/qv-kafka-42069), QV_KAFKA_HEAP_OPTS (the JVM's heap options; the
# default -Xms32m -Xmx128m -XX:+UseSerialGC keeps the broker at 220-400 MB resident).
set -euo pipefail
here="$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)"
address=127.0.0.1:42069
run="${QV_KAFKA_RUN:-/tmp/qv-kafka-42069}"
heap="${QV_KAFKA_HEAP_OPTS:--Xms32m -Xmx128m -XX:+UseSerialGC}"
# The engine's topics (src/engine/topics.h): what it consumes, then what it publishes.
topics=(AddRoute DelRoute AddPolicy DelPolicy AddTemplate DelTemplate ConfigUpdate
  PolicyServerSignal PolicyEngineSignal UpdatePolicy WithdrawPolicy UpdateBandwidth
  PolicyRecalcStats PolicyEngineLog)

die() {
  echo "kafka.sh: $*" >&2
  exit 1
}

for tool in java mvn sha256sum flock; do
  command -v "$tool" > /dev/null || die "$tool is not on PATH"
done

key() { cat "$@" | sha256sum | cut -c1-12; }
# One folder per set of jars; the launcher's classes and the JVM's class archive per source.
cache="${QV_KAFKA_CACHE:-$HOME/.cache/qv-kafka}/$(key "$here/kafka/pom.xml")"
libs="$cache/libs"
source_key="$(key "$here/kafka/KafkaBroker.java" <(readlink -f "$(command -v java)"))"
# The launcher as a jar: the JVM's class archive takes jars only.
launcher="$cache/launcher-$source_key.jar"
# Classes the JVM loads at start, kept from the first broker's run: later starts take ~2 s less.
class_archive="$cache/broker-$source_key.jsa"

port_open() { (exec 3<> "/dev/tcp/${address%:*}/${address#*:}") 2> /dev/null; }

fetch() {
  mkdir -p "$cache"
  (
    flock 9
    if [ ! -f "$cache/fetched" ]; then
      echo "kafka.sh: fetching Apache Kafka's broker from Maven Central (about 45 MB, once) into $cache" >&2
      rm -rf "$libs.part"
      if ! mvn -B -q -f "$here/kafka/pom.xml" dependency:copy-dependencies -DincludeScope=runtime \
        -DoutputDirectory="$libs.part" > "$cache/fetch.log" 2>&1; then
        cat "$cache/fetch.log" >&2
        die "cannot fetch org.apache.kafka:kafka_2.13 from Maven Central"
      fi
      rm -rf "$libs"
      mv "$libs.part" "$libs"
      touch "$cache/fetched"
    fi
    if [ ! -f "$launcher" ]; then
      local classes="$cache/classes.part"
      rm -rf "$classes"
      javac -nowarn -d "$classes" -cp "$libs/*" "$here/kafka/KafkaBroker.java" ||
        die "cannot compile $here/kafka/KafkaBroker.java"
      jar cf "$launcher.part" -C "$classes" . && mv "$launcher.part" "$launcher"
      rm -rf "$classes"
    fi
  ) 9> "$cache/lock"
}

# The pid of the running broker that start started, if any.
broker_pid() {
  local pid
  pid="$(cat "$run/pid" 2> /dev/null)" || return 1
  # A pid that has been reused, or a zombie, is no broker.
  tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null | grep -q "KafkaBroker start" || return 1
  [ "$(awk '{print $3}' "/proc/$pid/stat" 2> /dev/null)" != Z ] || return 1
  echo "$pid"
}

java_options() {
  # Temporary direct buffers of large records are not kept per thread.
  options=($heap -Djdk.nio.maxCachedBufferSize=262144 -Djava.awt.headless=true
    -Dlog4j2.configurationFile="$here/kafka/log4j2.properties")
  if [ -s "$class_archive" ]; then
    options+=(-XX:SharedArchiveFile="$class_archive" -Xlog:cds=off -Xlog:cds+dynamic=off)
  fi
  options+=(-cp "$launcher:$libs/*")
}

start() {
  fetch
  if port_open; then
    local owner=""
    if pid="$(broker_pid)"; then owner=" by the broker of an earlier start (pid $pid; kafka.sh stop ends it)"; fi
    die "$address is already in use$owner"
  fi
  mkdir -p "$run"
  rm -rf "$run/data" "$run/server.properties" "$run/broker.jsa"
  local log="$run/broker.log"
  java_options
  if [ ! -s "$class_archive" ]; then options=(-XX:ArchiveClassesAtExit="$run/broker.jsa" "${options[@]}"); fi
  local began
  began=$(date +%s%N)
  # A session of its own: Ctrl-C in the terminal that started it reaches its owner, not the broker.
  MALLOC_ARENA_MAX=2 setsid java "${options[@]}" KafkaBroker start "$here/kafka/server.properties" "$run" \
    "${topics[@]}" > "$log" 2>&1 < /dev/null &
  local pid=$!
  echo "$pid" > "$run/pid"
  for _ in $(seq 1200); do
    if grep -q "^Kafka broker ready on $address" "$log"; then
      local ms=$((($(date +%s%N) - began) / 1000000))
      printf 'Kafka broker ready on %s (pid %d, %d.%01d s); its log: %s\n' "$address" "$pid" \
        $((ms / 1000)) $((ms % 1000 / 100)) "$log"
      return 0
    fi
    if ! kill -0 "$pid" 2> /dev/null; then
      tail -n 20 "$log" >&2
      die "the broker did not start; its log: $log"
    fi
    sleep 0.1
  done
  kill -KILL "$pid" 2> /dev/null || true
  die "the broker did not answer within 120 s; its log: $log"
}

# Waits until the process has ended: gone, or a zombie without threads that still hold its
# sockets (its main thread turns zombie before the others have ended), and its port is closed.
wait_gone() {
  for _ in $(seq "$2"); do
    if [ ! -d "/proc/$1" ] || { [ "$(awk '{print $3}' "/proc/$1/stat" 2> /dev/null)" = Z ] &&
      [ "$(ls "/proc/$1/task" 2> /dev/null | wc -l)" -le 1 ]; }; then
      port_open || return 0
    fi
    sleep 0.1
  done
  return 1
}

stop() {
  local signal="$1" pid
  if ! pid="$(broker_pid)"; then
    echo "kafka.sh: no broker of kafka.sh runs" >&2
    rm -f "$run/pid"
    return 0
  fi
  kill "-$signal" "$pid"
  if ! wait_gone "$pid" 600; then
    kill -KILL "$pid" 2> /dev/null || true
    wait_gone "$pid" 100 || die "broker pid $pid does not end"
  fi
  rm -f "$run/pid"
  # Written by the first broker at its exit.
  if [ -s "$run/broker.jsa" ] && [ ! -s "$class_archive" ]; then mv "$run/broker.jsa" "$class_archive"; fi
  echo "Kafka broker stopped (pid $pid)"
}

reset() {
  fetch
  port_open || die "nothing listens on $address: start the broker with 'bash scripts/kafka.sh start'"
  java_options
  java "${options[@]}" -Dqv.kafka.log.level=warn KafkaBroker reset "$address" "${topics[@]}"
}

case "${1:-}" in
  start) start ;;
  stop) stop TERM ;;
  kill) stop KILL ;;
  reset) reset ;;
  fetch) fetch ;;
  *)
    echo "usage: bash scripts/kafka.sh start|stop|kill|reset|fetch" >&2
    exit 2
    ;;
esac
