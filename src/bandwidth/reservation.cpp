/*
 * Reserves a policy's bandwidth along a path. reserve_bandwidth checks the bandwidth and
 * priorities, then walks each link and egress peer with an Admission. For each resource, Admission
 * tests the setup priority, then every priority from the hold priority on. It lowers unreserved
 * bandwidth only when all of them pass, and collects the holders whose kicking covers a shortfall.
 * Last, it lists the policy under its hold priority. The walk's result and the collected names
 * come back as a Reservation, which provision_bandwidth acts on.
 */
#include "bandwidth/reservation.h"

#include <utility>

#include "bandwidth/debug_line.h"
#include "bandwidth/listing_index.h"
#include "bandwidth/resource_state.h"
#include "bandwidth/resource_walk.h"
#include "topology/bandwidth_write.h"

namespace qv {

namespace {

// One set of debug lines per resource kind: no bandwidth values, the setup priority short, and a
// priority short with no policies listed there.
struct FailureTexts {
  const char* no_bandwidth;
  const char* setup;
  const char* no_key;
};

const FailureTexts kLinkFailures{
    "While reserving bandwidth for policy {}, unable to access bandwidth on link {}",
    "Unable to reserve bandwidth for policy {}: insufficient bandwidth on link {}",
    "Unable to reserve bandwidth for policy {}: insufficient bandwidth on link {} and no policies "
    "to kick of priority {}",
};

const FailureTexts kPeerFailures{
    "While reserving bandwidth for policy {}, unable to access bandwidth on egress peer {}",
    "Unable to reserve bandwidth for policy {}: insufficient bandwidth on egress peer {}",
    "Unable to reserve bandwidth for policy {}: insufficient bandwidth on egress peer {} and no "
    "policies to kick of priority {}",
};

class Admission : public ResourceActions {
 public:
  Admission(const std::string& name, i64 bandwidth, i32 setup, i32 hold, LogSink& log, bool debug)
      : name_(name), b_(bandwidth), s_(setup), h_(hold), log_(log), debug_(debug) {}

  std::vector<std::string> to_kick;

  bool on_link(IgpLink& link) override {
    // A link is named by its route key in every line.
    return admit(link, kLinkFailures, link.route_key, link.route_key);
  }

  bool on_peer(ConfiguredEgressPeer& peer, const std::string& address, PeerReach reach) override {
    // How the peer was reached picks the address each line names. By address, both lines name the
    // address. From a chunk's group, the setup line names the remote IP and the others name the
    // address.
    switch (reach) {
      case PeerReach::kByAddress:
        return admit(peer, kPeerFailures, address, address);
      case PeerReach::kGroupFromChunk:
        return admit(peer, kPeerFailures, peer.remote_ip, address);
      case PeerReach::kGroupFromEndpoint:
        break;
    }
    // Reached from the endpoint's group, every line names the peer's remote IP.
    return admit(peer, kPeerFailures, peer.remote_ip, peer.remote_ip);
  }

 private:
  template <class... Values>
  void line(const char* text, const Values&... values) {
    debug_line(log_, debug_, text, values...);
  }

  // Every priority is tested before any is lowered, so that a failing resource keeps its state.
  template <class Record>
  bool admit(Record& record, const FailureTexts& texts, const std::string& setup_address,
             const std::string& other_address) {
    // The listing is created before any check, so a resource that then fails still keeps an empty
    // listing.
    if (!record.provisioned_policies) record.provisioned_policies.emplace();
    Listing& listing = *record.provisioned_policies;
    const std::vector<i64>* values = unreserved_values(record);
    if (!values) {
      line(texts.no_bandwidth, name_, other_address);
      return false;
    }
    const std::vector<i64>& v = *values;
    // The setup test applies only when s_ indexes the vector. For example, with b_ 100 and v[s_]
    // 80, the resource fails and nothing changes.
    if (s_ >= 0 && static_cast<std::size_t>(s_) < v.size() &&
        v[static_cast<std::size_t>(s_)] < b_) {
      line(texts.setup, name_, setup_address);
      return false;
    }
    PriorityRange range = priorities_from(h_, v.size());
    std::size_t failing = range.end;
    // A priority short of bandwidth fails the resource only when the listing has no key for it at
    // all, since then nobody can be kicked to free room.
    for (std::size_t p = range.first; p < range.end; ++p) {
      if (v[p] < b_ && listing.count(static_cast<i32>(p)) == 0) {
        failing = p;
        break;
      }
    }
    bool admitted = failing == range.end;
    // For example, with range 3 to 7, b_ 100, v[3] 50 and A listed under 3, A is marked to kick
    // and v[3] becomes 50 minus 100. On a failing resource, holders below the failing priority are
    // still collected, but nothing is written.
    for (std::size_t p = range.first; p < failing; ++p) {
      if (v[p] < b_) {
        // The key exists because any short priority with no key would have stopped the first loop.
        // settled drops removed names before they are read.
        for (const auto& holder : settled(listing.find(static_cast<i32>(p))->second)) {
          to_kick.push_back(holder);
          line("Will kick policy {} to free bandwidth", holder);
        }
      }
      if (admitted) {
        line("Reserving {} bandwidth priority {}", b_, p);
        write_unreserved(record, p, saturating_sub(v[p], b_));
      }
    }
    if (!admitted) {
      line(texts.no_key, name_, other_address, failing);
      return false;
    }
    // list_once keeps the name from being listed twice; the line appears only when it was newly
    // added.
    if (list_once(listing[h_], name_)) line("Adding policy {} to priority {}", name_, h_);
    return true;
  }

  const std::string& name_;
  i64 b_;
  i32 s_;
  i32 h_;
  LogSink& log_;
  bool debug_;
};

}  // namespace

Reservation reserve_bandwidth(const std::string& policy_name,
                              const std::optional<std::vector<PathChunk>>& path_chunks,
                              const std::optional<EndpointDict>& endpoint,
                              const CandidatePath& candidate_path, TopologyDatabase& topologies,
                              EpeTopology& epe_topology, LogSink& log, bool debug) {
  send_debug(
      log, [&] { return fill("Reserving bandwidth for policy {}", {policy_name}); }, debug);
  const auto& b = candidate_path.bandwidth;
  const auto& s = candidate_path.setup_priority;
  const auto& h = candidate_path.hold_priority;
  // A missing or zero bandwidth, a missing priority, or a priority above 7 fails at once with
  // nobody to kick.
  if (!b || *b == 0 || !s || !h || *s > 7 || *h > 7) return {false, {}};
  Admission admission(policy_name, *b, *s, *h, log, debug);
  bool ok = walk_resources(policy_name, path_chunks, endpoint, topologies, epe_topology,
                           kReservingTexts, true, admission, log, debug);
  // Names gathered before a failing resource stay in to_kick even when ok is false;
  // provision_bandwidth kicks only on success.
  return {ok, std::move(admission.to_kick)};
}

}  // namespace qv
