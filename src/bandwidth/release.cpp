/*
 * Gives back the bandwidth a policy holds along a path. kick_policy checks the candidate path's
 * bandwidth and hold priority, then walks the path's links and egress peers with a Release. Its
 * handlers return the bandwidth and take the policy's name out of each resource's provisioned
 * lists. They answer true on every resource, even one they skip. kick_policy_before_recalculation
 * looks the stored policy up and kicks it once for each of its successful candidate paths, along
 * its stored path.
 */
#include "bandwidth/release.h"

#include "bandwidth/debug_line.h"
#include "bandwidth/listing_index.h"
#include "bandwidth/resource_state.h"
#include "bandwidth/resource_walk.h"
#include "topology/bandwidth_write.h"

namespace qv {

namespace {

class Release : public ResourceActions {
 public:
  Release(const std::string& name, i64 bandwidth, i32 hold, LogSink& log, bool debug)
      : name_(name), b_(bandwidth), h_(hold), log_(log), debug_(debug) {}

  bool on_link(IgpLink& link) override {
    give_back(link, "While kicking policy {}, unable to access bandwidth on link {}",
              link.route_key);
    return true;
  }

  bool on_peer(ConfiguredEgressPeer& peer, const std::string& address, PeerReach) override {
    give_back(peer, "While kicking policy {}, unable to access bandwidth on egress peer {}",
              address);
    return true;
  }

 private:
  template <class... Values>
  void line(const char* text, const Values&... values) {
    debug_line(log_, debug_, text, values...);
  }

  // Bandwidth comes back only where the name stands under the hold priority itself; the name
  // leaves every list from there down.
  template <class Record>
  void give_back(Record& record, const char* no_bandwidth, const std::string& address) {
    // A resource without unreserved values gets a debug line and is left alone, listing included.
    const std::vector<i64>* values = unreserved_values(record);
    if (!values) {
      line(no_bandwidth, name_, address);
      return;
    }
    // No listing means nothing was provisioned here, so there is neither bandwidth nor a name to
    // take back.
    if (!record.provisioned_policies) return;
    Listing& listing = *record.provisioned_policies;
    // Whether the name stood under the hold priority decides the give-back; the lines of the
    // give-back come before those of the removals.
    auto it = listing.lower_bound(h_);
    // lower_bound finds the first priority at or above h_. Bandwidth comes back only when that
    // priority is exactly h_ and its list actually held the name; remove_name is not called
    // otherwise.
    bool under_hold = it != listing.end() && it->first == h_ && remove_name(it->second, name_);
    if (under_hold) {
      PriorityRange range = priorities_from(h_, values->size());
      for (std::size_t p = range.first; p < range.end; ++p) {
        line("Returning {} bandwidth priority {}", b_, p);
        write_unreserved(record, p, saturating_add((*values)[p], b_));
      }
      line("Removing policy {} from priority {}", name_, h_);
      // Steps past the hold-priority list, which was already handled, so the loop below starts at
      // the next priority.
      ++it;
    }
    // The name also leaves the lists of higher priorities up to 7, without any bandwidth coming
    // back. For example, with hold 3 and the name listed only under 5, nothing is returned and the
    // name leaves list 5.
    for (; it != listing.end() && it->first <= 7; ++it) {
      if (remove_name(it->second, name_)) {
        line("Removing policy {} from priority {}", name_, it->first);
      }
    }
  }

  const std::string& name_;
  i64 b_;
  i32 h_;
  LogSink& log_;
  bool debug_;
};

}  // namespace

void kick_policy(const std::string& policy_name,
                 const std::optional<std::vector<PathChunk>>& path_chunks,
                 const std::optional<EndpointDict>& endpoint, const CandidatePath& candidate_path,
                 TopologyDatabase& topologies, EpeTopology& epe_topology, LogSink& log,
                 bool debug) {
  send_debug(
      log, [&] { return fill("Kicking bandwidth reservations for policy {}", {policy_name}); },
      debug);
  const auto& b = candidate_path.bandwidth;
  const auto& h = candidate_path.hold_priority;
  // Nothing is released without a nonzero bandwidth and a hold priority below 8.
  if (!b || *b == 0 || !h || *h >= 8) return;
  Release release(policy_name, *b, *h, log, debug);
  walk_resources(policy_name, path_chunks, endpoint, topologies, epe_topology, kKickingTexts, false,
                 release, log, debug);
}

void kick_policy_before_recalculation(const std::string& policy_name,
                                      const std::map<std::string, Policy>& policies,
                                      TopologyDatabase& topologies, EpeTopology& epe_topology,
                                      LogSink& log, bool debug) {
  auto it = policies.find(policy_name);
  if (it == policies.end()) return;
  const Policy& stored = it->second;
  if (!stored.success || !stored.candidate_paths) return;
  for (const auto& candidate_path : *stored.candidate_paths) {
    // Skips candidate paths whose success is not exactly true, so failed paths and paths never
    // calculated release nothing.
    if (candidate_path.success != true) continue;
    kick_policy(policy_name, stored.path_chunks, stored.endpoint_dict, candidate_path, topologies,
                epe_topology, log, debug);
  }
}

}  // namespace qv
