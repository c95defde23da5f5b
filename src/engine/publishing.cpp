/*
 * Publishes a pass's results. Each name on the successful and failed lists is looked up in the
 * stored policies and sent on UpdatePolicy. After that, the link tables of every topology and
 * every configured egress node go out on UpdateBandwidth. A hash of each node's text is kept per
 * key in published_bandwidth, which lets a run that only released bandwidth send just the lists
 * that changed. A keepalive follows every message published.
 */
#include "engine/publishing.h"

#include <functional>
#include <string>
#include <vector>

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

// A name missing from the stored policies is logged and skipped. The list is emptied either way,
// so the next pass starts from no names.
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
    send_keepalive(e);
  }
  names.clear();
}

// Every node's list, or with `changed_only` the lists whose text differs from the last one
// published for their node (a node never published holds no reservation anyone has seen).
class BandwidthPublisher {
 public:
  BandwidthPublisher(Engine& e, bool changed_only) : e_(e), changed_only_(changed_only) {}

  void link_table(i32 topology_id, std::string_view protocol, const LinkTable& table) {
    // For example, topology 3, protocol "ospf" and node "n1" give the key "3/ospf/n1". Egress keys
    // begin with "epe/", so the two forms never share a key.
    const std::string prefix = std::to_string(topology_id) + "/" + std::string(protocol) + "/";
    for (const auto& [node_id, links] : table) {
      send(prefix + node_id, write_update_bandwidth(topology_id, protocol, node_id, links),
           "Sending links for router-id {}", node_id);
    }
  }

  void egress_peers(const std::string& router_id, const std::vector<ConfiguredEgressPeer>& peers) {
    send("epe/" + router_id, write_update_bandwidth(router_id, peers),
         "Sending egress peers for router-id {}", router_id);
  }

 private:
  void send(std::string key, std::string text, const char* line, const std::string& id) {
    const u64 hash = std::hash<std::string>{}(text);
    if (changed_only_) {
      auto it = e_.state.published_bandwidth.find(key);
      // In this mode only an existing key's hash is overwritten; a list that is sent never adds a
      // new key to published_bandwidth.
      if (it == e_.state.published_bandwidth.end() || it->second == hash) return;
      it->second = hash;
    } else {
      // A full publication records every key's hash, so the next changed-only pass compares
      // against this one.
      e_.state.published_bandwidth.insert_or_assign(std::move(key), hash);
    }
    log_engine(e_, "debug", fill(line, {id}));
    e_.bus.publish(kUpdateBandwidthTopic, text);
    send_keepalive(e_);
  }

  Engine& e_;
  bool changed_only_;
};

void publish_bandwidth_state(Engine& e, bool changed_only) {
  log_engine(e, "debug", "Sending topologies bandwidth update to kafka");
  BandwidthPublisher publisher(e, changed_only);
  for (const auto& [topology_id, topology] : e.state.topology_database) {
    publisher.link_table(topology_id, "isis", topology.isis_links);
    publisher.link_table(topology_id, "ospf", topology.ospf_links);
  }
  for (const auto& [router_id, peers] : e.state.epe_database.configured_egress_nodes) {
    publisher.egress_peers(router_id, peers);
  }
  e.state.released_since_publication = false;
  e.state.run_released_bandwidth = false;
}

}  // namespace

void publish_results(Engine& e) {
  // Read before publish_list empties both lists, because afterwards they are always empty.
  bool any = !e.state.successful_list.empty() || !e.state.failed_list.empty();
  publish_list(e, e.state.successful_list, kSuccessful);
  publish_list(e, e.state.failed_list, kFailed);
  if (any) {
    publish_bandwidth_state(e, false);
  } else if (e.state.run_released_bandwidth) {
    // A run that calculated nothing still gave bandwidth back: without this, the last published
    // state would keep the released reservations until some later run calculates a policy.
    publish_bandwidth_state(e, true);
  }
}

}  // namespace qv
