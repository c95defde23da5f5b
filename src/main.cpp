// The policy engine process: connects to the local broker, then handles messages forever.

#include "common/clock.h"
#include "engine/engine_loop.h"
#include "kafka/kafka_bus.h"
#include "path/topology_index.h"

int main() {
  // Lookup indexes per topology state, dropped by the route handlers when a topology changes.
  qv::TopologyIndexCache topology_indexes;
  std::unique_ptr<qv::KafkaBus> bus = qv::make_kafka_bus();
  // Records already handed to the bus are delivered before a clock failure stops the process.
  qv::SystemClock clock([&bus] { bus->flush(); });
  qv::Engine engine{*bus, clock, qv::start_engine(*bus, clock)};
  qv::run_forever(engine);
}
