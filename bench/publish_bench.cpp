// Publishing rate of the Kafka bus: 40,000 UpdatePolicy records of about 1.5 KB, pipelined (all
// published, then one flush) against one round trip each (publish, then flush, per record).
// The broker is librdkafka's in-process mock cluster with the engine's topics.

#include <benchmark/benchmark.h>
#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "kafka/kafka_bus.h"
#include "kafka/topics.h"

namespace {

// Measures how fast the Kafka bus publishes a fixed set of UpdatePolicy records to librdkafka's
// mock cluster, with one flush after all records against one flush after each. records formats the
// payloads once and caches them. bus lazily creates a producer handle that hosts the mock cluster,
// creates every consumed and produced topic on it, and connects the engine's bus to the cluster's
// bootstrap address. Both benchmarks share that single bus and record set, and report turns the
// total payload size into throughput figures.
constexpr int kRecords = 40000;

// A calculated SR-TE policy as published on UpdatePolicy, path pieces left out to keep it near
// 1.5 KB; %05d is the policy number.
constexpr const char* kPolicyTemplate =
    R"(["pe1-pe7-blue-%05d","normal",{"valid_config":true,"success":true,"mesh_template_name":null,)"
    R"("invalid_config_reason":"N/A","last_config_update_time":"2024-05-01 13:45:12.345",)"
    R"("shutdown":false,"rsvp_te":null,"epe_only":null,"description":null,)"
    R"("policy_index":null,"srte_distinguisher":1,"bandwidth":100000000,"bandwidth_type":null,)"
    R"("minimum_bandwidth":null,"maximum_bandwidth":null,"aggregate_metric":30,"binding_sid":15001,)"
    R"("route_key":"[1][0][192.0.2.1][100][198.51.100.7]","setup_priority":3,"hold_priority":3,)"
    R"("configured_setup_priority":3,"configured_hold_priority":3,"reason_failed":null,)"
    R"("calculation_time_ms":"2","last_recalc_time":"2024-05-01 13:45:13.021",)"
    R"("headend":"192.0.2.1","topology_id":1,"endpoint":"198.51.100.7","color":100,)"
    R"("service_loopback":null,"enlp":null,"msd":10,"topologies":["1"],"install_peer":null,)"
    R"("install_protocol":"srte","install_peer_group_name":"RR","install_type":"bgp",)"
    R"("install_peer_list":[{"peer":"192.0.2.100"}],"sid_lists":[[{"PREFIX":{"af":"ipv4",)"
    R"("sid_value":16003,"prefix":"192.0.2.3/32"}},{"PREFIX":{"af":"ipv4","sid_value":16007,)"
    R"("prefix":"198.51.100.7/32"}}]],"rsvp_ero":null,"candidate_paths":[{"valid_config":true,)"
    R"("path_preference":200,"path_option":"dynamic","endpoint_override":null,)"
    R"("explicit_path_indexes":null,"bandwidth":100000000,"bandwidth_type":null,)"
    R"("minimum_bandwidth":null,"maximum_bandwidth":null,"setup_priority":3,"hold_priority":3,)"
    R"("rsvp_te":null,"multipath_limit":1,"metric":"te","disjoint":null,"assoc_source":null,)"
    R"("mesh_template":null,"include_constraint":null,"include_affinity_value":null,)"
    R"("exclude_affinity_value":null,"include_affinity_list":null,"exclude_affinity_list":["red"],)"
    R"("include_srlg_list":null,"exclude_srlg_list":[1001],"success":true,"reason_failed":null}],)"
    R"("path_chunks":null,"endpoint_dict":null,"lu_next_hop":null,)"
    R"("active_endpoint_override":null}])";

const std::vector<std::string>& records() {
  // Built on the first call and kept for the whole program; the static initializer runs once even
  // though both benchmarks ask for the records.
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    char buf[4096];
    for (int i = 0; i < kRecords; ++i) {
      // The %05d field pads the index, so record 42 is named pe1-pe7-blue-00042; a formatted
      // record longer than 4,095 characters would be cut off by snprintf.
      std::snprintf(buf, sizeof buf, kPolicyTemplate, i);
      out.emplace_back(buf);
    }
    return out;
  }();
  return all;
}

// One mock broker and one bus for the whole program.
qv::Bus& bus() {
  // Function-local statics are initialized in declaration order on the first call, so the host
  // handle exists before the cluster is created on it, and the cluster before its bootstrap string
  // reaches the bus.
  static rd_kafka_t* host = [] {
    char errstr[512];
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    rd_kafka_conf_set(conf, "log_level", "3", errstr, sizeof errstr);
    rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
    // Without a handle there is nothing to host the mock cluster, so failure stops the program
    // through qv::fatal with librdkafka's error text.
    if (rk == nullptr) qv::fatal(errstr);
    return rk;
  }();
  static rd_kafka_mock_cluster_t* cluster = [] {
    // One broker, and each topic is created with one partition and replication factor one, which
    // is what a single broker can hold.
    rd_kafka_mock_cluster_t* c = rd_kafka_mock_cluster_new(host, 1);
    for (std::string_view topic : qv::kConsumedTopics) {
      rd_kafka_mock_topic_create(c, std::string(topic).c_str(), 1, 1);
    }
    for (std::string_view topic : qv::kProducedTopics) {
      rd_kafka_mock_topic_create(c, std::string(topic).c_str(), 1, 1);
    }
    return c;
  }();
  static std::unique_ptr<qv::KafkaBus> instance =
      qv::make_kafka_bus(rd_kafka_mock_cluster_bootstraps(cluster));
  return *instance;
}

void report(benchmark::State& state) {
  std::int64_t bytes = 0;
  for (const std::string& r : records()) bytes += static_cast<std::int64_t>(r.size());
  // Each iteration publishes every record, so items are iterations times 40,000 and bytes are
  // iterations times the summed record sizes.
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * bytes);
  // Average payload per record, to check that the records stay near the intended size.
  state.counters["record_bytes"] = static_cast<double>(bytes) / kRecords;
}

void BM_PublishPipelined(benchmark::State& state) {
  qv::Bus& b = bus();
  for (auto _ : state) {
    // All 40,000 records are queued before the single flush, so the producer is free to batch
    // them.
    for (const std::string& r : records()) b.publish("UpdatePolicy", r);
    b.flush({});
  }
  report(state);
}
// The mock broker keeps every record, so a few iterations are enough.
BENCHMARK(BM_PublishPipelined)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PublishOneRoundTripEach(benchmark::State& state) {
  qv::Bus& b = bus();
  for (auto _ : state) {
    for (const std::string& r : records()) {
      b.publish("UpdatePolicy", r);
      // Flushing after every publish gives the one round trip per record this case measures, in
      // contrast to the pipelined case.
      b.flush({});
    }
  }
  report(state);
}
BENCHMARK(BM_PublishOneRoundTripEach)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
