// Converts a GML map (or a random geometric graph) into the engine's input messages and writes
// them as "TOPIC<TAB>JSON" lines, or publishes them to the broker and reports what the engine
// answered.
//
// Usage: topology_feed (--gml FILE | --random N) [--ospf] [--topology-id N] [--egress-peers N]
//                      [--mesh N] [--policies N] [--seed N] [--publish] [--brokers LIST]
//                      [--wait SECONDS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "feed/broker.h"
#include "feed/gml.h"
#include "feed/messages.h"
#include "feed/network.h"
#include "feed/summary.h"
#include "kafka/topics.h"

namespace {

using namespace qv;
using namespace qv::feed;

// Prints the reason and the usage text to stderr, then exits with status 2, which sets argument
// errors apart from the status 1 that read, conversion and broker failures return.
[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "topology_feed: %s\n"
               "usage: topology_feed (--gml FILE | --random N) [--ospf] [--topology-id N]\n"
               "       [--egress-peers N] [--mesh N] [--policies N] [--seed N]\n"
               "       [--publish] [--brokers LIST] [--wait SECONDS]\n",
               why);
  std::exit(2);
}

// Accepts only a whole decimal string from 0 to 2000000000, so "12x", "-1" and "3000000000" all
// end in usage; that bound also keeps the later casts to i32 and u32 from wrapping.
long number(const char* text) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < 0 || v > 2'000'000'000) usage("bad number");
  return v;
}

// Reads the engine's answers until nothing new arrives for `quiet` after the first run, or
// until `limit` passes.
EngineOutput watch(TopicReader& reader, std::chrono::seconds quiet, std::chrono::seconds limit) {
  EngineOutput out;
  auto start = std::chrono::steady_clock::now();
  auto last = start;
  // The quiet period only counts once the folded output holds a run, so an engine slow to begin
  // its first run is waited for until `limit`. Example: with quiet 3 s and the last record at 10
  // s, the first empty 200 ms poll at or after 13 s ends the watch.
  while (std::chrono::steady_clock::now() - start < limit) {
    if (auto r = reader.next(std::chrono::milliseconds(200))) {
      take_record(out, *r);
      last = std::chrono::steady_clock::now();
    } else if (out.runs > 0 && std::chrono::steady_clock::now() - last >= quiet) {
      break;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string gml;
  long random_nodes = 0;
  bool publish = false;
  std::string brokers(kBrokerAddress);
  long wait = 120;
  FeedOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Consumes the argument after the option by advancing i, so the loop does not read it again;
    // an option given last with no value ends in usage.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage("missing value");
      return argv[++i];
    };
    if (a == "--gml")
      gml = value();
    else if (a == "--random")
      random_nodes = number(value());
    else if (a == "--ospf")
      o.ospf = true;
    else if (a == "--topology-id")
      o.topology_id = static_cast<i32>(number(value()));
    else if (a == "--egress-peers")
      o.egress_peers = static_cast<i32>(number(value()));
    else if (a == "--mesh")
      o.mesh_nodes = static_cast<i32>(number(value()));
    else if (a == "--policies")
      o.policies = static_cast<i32>(number(value()));
    else if (a == "--seed")
      o.seed = static_cast<u32>(number(value()));
    else if (a == "--publish")
      publish = true;
    else if (a == "--brokers")
      brokers = value();
    else if (a == "--wait")
      wait = number(value());
    else
      usage("unknown option");
  }
  // Exactly one source must be given: both or neither ends in usage, and "--random 0" counts as
  // not given.
  if (gml.empty() == (random_nodes == 0)) usage("give one of --gml and --random");

  Network net;
  // The whole file is read into one string before parsing; a parse or conversion failure prints
  // the file name with the reason and returns 1.
  if (!gml.empty()) {
    std::ifstream in(gml);
    if (!in) usage("cannot read the GML file");
    std::stringstream text;
    text << in.rdbuf();
    auto graph = read_gml_graph(text.str());
    if (!graph) {
      std::fprintf(stderr, "topology_feed: %s: %s\n", gml.c_str(), graph.reason().c_str());
      return 1;
    }
    auto converted = network_from_gml(*graph);
    if (!converted) {
      std::fprintf(stderr, "topology_feed: %s: %s\n", gml.c_str(), converted.reason().c_str());
      return 1;
    }
    net = std::move(*converted);
  } else {
    net = random_geometric_network(static_cast<i32>(random_nodes), o.seed);
  }
  std::vector<FeedMessage> messages = all_messages(net, o);

  // Without --publish, each message goes to stdout as one tab-separated line, in the order
  // all_messages returned them, and nothing touches the broker.
  if (!publish) {
    for (const FeedMessage& m : messages) {
      std::printf("%s\t%s\n", m.topic.c_str(), m.value.c_str());
    }
    std::fflush(stdout);
    return 0;
  }

  // `wait` serves twice: as the limit for finding the engine here, and as the limit of the watch
  // below.
  if (!wait_for_engine(brokers, std::chrono::seconds(wait))) {
    std::fprintf(stderr, "topology_feed: the engine does not read from %s; is it running?\n",
                 brokers.c_str());
    return 1;
  }
  TopicReader reader(brokers, {"UpdatePolicy", "UpdateBandwidth", "PolicyRecalcStats"});
  if (!reader.ok()) {
    std::fprintf(stderr, "topology_feed: %s\n", reader.error().c_str());
    return 1;
  }
  FeedProducer producer(brokers);
  if (!producer.publish(messages)) {
    std::fprintf(stderr, "topology_feed: %s\n", producer.error().c_str());
    return 1;
  }
  std::printf("published %zu messages: %zu nodes, %zu links, %s\n", messages.size(),
              net.nodes.size(), net.links.size(), o.ospf ? "OSPF area 0" : "IS-IS level 2");
  std::fflush(stdout);
  // Three seconds without a new record after the first run ends the watch early; otherwise it
  // stops after `wait` seconds.
  EngineOutput out = watch(reader, std::chrono::seconds(3), std::chrono::seconds(wait));
  // No run seen means nothing the engine wrote was folded as a run within the limit, so no report
  // is printed and the exit status is 1.
  if (out.runs == 0) {
    std::fprintf(stderr, "topology_feed: no run of the engine seen in %ld s; is it running?\n",
                 wait);
    return 1;
  }
  // Uses the default of five busiest links after the per-kind counts.
  std::printf("%s", summary_text(out).c_str());
  std::fflush(stdout);
  return 0;
}
