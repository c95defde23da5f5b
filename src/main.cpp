// The policy engine process: connects to the local broker, then handles messages forever.

#include "common/allocator_setup.h"
#include "common/clock.h"
#include "engine/engine_loop.h"
#include "kafka/kafka_bus.h"

int main(int, char** argv) {
  qv::prefer_huge_pages(argv);
  qv::keep_freed_memory();
  std::unique_ptr<qv::KafkaBus> bus = qv::make_kafka_bus();
  // Records already handed to the bus are delivered before a clock failure stops the process.
  qv::SystemClock clock([&bus] { bus->flush({}); });
  qv::Engine engine{*bus, clock, qv::start_engine(*bus, clock)};
  qv::run_forever(engine);
}
