#include "engine/publishing.h"

#include <string>

#include "engine/engine_loop.h"
#include "engine/log_publisher.h"
#include "engine/messages.h"

namespace qv {

namespace {

struct ListWords {
  const char* heading;
  const char* sending;
  const char* missing;
};

constexpr ListWords kSuccessful = {
    "Updating successful policies", "Sending updated policy {} to kafka",
    "Unable to send updated policy {} to kafka: policy not present in policies"};
constexpr ListWords kFailed = {
    "Updating failed policies", "Sending failed policy {} to kafka",
    "Unable to send failed policy {} to kafka: policy not present in policies"};

void publish_list(Engine& e, std::vector<std::string>& names, const ListWords& words) {
  if (names.empty()) return;
  log_engine(e, "debug", words.heading);
  for (const std::string& name : names) {
    log_engine(e, "debug", fill(words.sending, {name}));
    auto it = e.state.policies.find(name);
    if (it == e.state.policies.end()) {
      log_engine(e, "error", fill(words.missing, {name}));
      continue;
    }
    e.bus.publish(kUpdatePolicyTopic,
                  write_update_policy(name, policy_kind(it->second), it->second));
  }
  names.clear();
}

void publish_link_table(Engine& e, i32 topology_id, std::string_view protocol,
                        const LinkTable& table) {
  for (const auto& [node_id, links] : table) {
    log_engine(e, "debug", fill("Sending links for router-id {}", {node_id}));
    e.bus.publish(kUpdateBandwidthTopic,
                  write_update_bandwidth(topology_id, protocol, node_id, links));
  }
}

void publish_bandwidth_state(Engine& e) {
  log_engine(e, "debug", "Sending topologies bandwidth update to kafka");
  for (const auto& [topology_id, topology] : e.state.topology_database) {
    publish_link_table(e, topology_id, "isis", topology.isis_links);
    publish_link_table(e, topology_id, "ospf", topology.ospf_links);
  }
  for (const auto& [router_id, peers] : e.state.epe_database.configured_egress_nodes) {
    log_engine(e, "debug", fill("Sending egress peers for router-id {}", {router_id}));
    e.bus.publish(kUpdateBandwidthTopic, write_update_bandwidth(router_id, peers));
  }
}

}  // namespace

void publish_results(Engine& e) {
  bool any = !e.state.successful_list.empty() || !e.state.failed_list.empty();
  publish_list(e, e.state.successful_list, kSuccessful);
  publish_list(e, e.state.failed_list, kFailed);
  if (any) publish_bandwidth_state(e);
}

}  // namespace qv
