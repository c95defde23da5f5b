/*
 * Expands one mesh template over one topology into SR-TE policies, one per ordered pair of
 * non-pseudonodes and address family that both ends' access lists admit. The public entry picks
 * IS-IS (level 2, then level 1) or OSPF (area 0, then non-zero areas) and runs one Expansion pass
 * for each. A pass gathers every node's prefixes and verdicts once; run then walks the local nodes
 * and pair tests each remote, handing finished policies to the sink. The Expansion holds only
 * references, and its set of index-less names spans both passes and is reported once at the end.
 */
#include "mesh/mesh_expansion.h"

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "mesh/access_list.h"
#include "mesh/policy_from_template.h"
#include "path/endpoints_reachability.h"
#include "path/node_lookups.h"
#include "path/sid_lookups.h"

namespace qv {

namespace {

// Indexes of every two-slot array here: slot 0 is IPv4, slot 1 IPv6. kAf gives the family text
// passed to the prefix-SID and reachability lookups.
constexpr int kV4 = 0;
constexpr int kV6 = 1;
constexpr const char* kAf[2] = {"ipv4", "ipv6"};

// The texts that name a node by its kind of id: system ids in IS-IS, router ids in OSPF.
struct ProtocolTexts {
  const char* protocol;
  const char* no_prefix[2];
  const char* found_prefix[2];
  const char* local_none;
  const char* remote_none;
};

constexpr ProtocolTexts kIsis{
    "isis",
    {"Template {}: Unable to find IPv4 prefix for system-id {}",
     "Template {}: Unable to find IPv6 prefix for system-id {}"},
    {"Template {}: found IPv4 prefix {} for system-id {}",
     "Template {}: found IPv6 prefix {} for system-id {}"},
    "Template {}: Neither IPv4 nor IPv6 policies allowed for local system-id {}, skipping",
    "Template {}: Neither IPv4 nor IPv6 policies allowed for remote system-id {}, skipping"};

// OSPF passes cover one family, so the empty IPv6 texts are never read.
constexpr ProtocolTexts kOspf{
    "ospf",
    {"Template {}: Unable to find IPv4 prefix for router-id {}", ""},
    {"Template {}: found IPv4 prefix {} for router-id {}", ""},
    "Template {}: No IPv4 policies allowed for local router-id {}, skipping",
    "Template {}: No IPv4 policies allowed for remote router-id {}, skipping"};

constexpr const char* kNoAcl[2] = {"Template {}: No IPv4 ACL configured, allowing IP {}",
                                   "Template {}: No IPv6 ACL configured, allowing IP {}"};
constexpr const char* kAllowed[2] = {"Template {}: IPv4 prefix {} allowed by ACL",
                                     "Template {}: IPv6 prefix {} allowed by ACL"};
constexpr const char* kRejected[2] = {"Template {}: IPv4 prefix {} rejected by ACL",
                                      "Template {}: IPv6 prefix {} rejected by ACL"};

// One flooding domain. Passes with a reachability level also test every pair for the same area
// and the remote node's reachability.
struct Pass {
  const NodeTable* table;
  const ProtocolTexts* texts;
  int families;             // IPv4 only (1) or IPv4 then IPv6 (2)
  const char* reach_level;  // null: no area or reachability tests
  const char* local_line;
  const char* remote_line;
  const char* other_area_line;
  // Read only when reach_level is set, and the IPv6 slot only when the pass covers two families.
  const char* unreachable_line[2];
  const char* success_line[2];
};

// What a node offers for one family: its prefix text and the access list's verdict on it.
struct FamilyFacts {
  // False when the node has no prefix SID for the family; prefix and admitted_by_list are then
  // never read.
  bool found = false;
  std::string prefix;
  bool admitted_by_list = false;
};

struct NodeFacts {
  // Points at a key of the pass's node table, so nodes are compared by address and the table must
  // outlive the facts.
  const std::string* id = nullptr;
  FamilyFacts family[2];
};

// For IS-IS, an id of two or more characters that does not end in "00" counts, so an id ending
// "01" is skipped and one ending "00" is kept. For OSPF, any id containing 'd' counts.
bool is_mesh_pseudonode(const std::string& id, bool isis) {
  if (isis) return id.size() >= 2 && !id.ends_with("00");
  return id.find('d') != std::string::npos;
}

class Expansion {
 public:
  // Every argument is held by reference and must outlive the Expansion; the public entry keeps it
  // local to one call.
  Expansion(const std::string& template_name, const MeshTemplate& mesh_template, i32 topology_id,
            const TopologyDatabase& topologies, PolicyIdManager& id_manager, LogSink& log,
            bool debug, const GeneratedPolicySink& sink)
      : name_(template_name),
        template_(mesh_template),
        topology_id_(topology_id),
        topologies_(topologies),
        ids_(id_manager),
        log_(log),
        debug_(debug),
        sink_(sink) {}

  template <class... Args>
  void say(const char* pattern, const Args&... args) {
    send_debug(
        log_,
        [&] {
          // The template name fills the first placeholder and args fill the rest, in order. Each
          // arg must convert to string_view, so numbers are passed as strings. The text is built
          // inside a lambda, so it is only made if send_debug calls it.
          return fill(pattern, {std::string_view(name_), std::string_view(args)...});
        },
        debug_, "template");
  }

  void run(const Pass& pass) {
    // IS-IS is told apart by the address of its text table, which isis_pass always supplies.
    const bool isis = pass.texts == &kIsis;
    const std::vector<NodeFacts> nodes = gather(pass, isis);
    for (const NodeFacts& local : nodes) {
      say(pass.local_line, *local.id);
      // An IS-IS headend is the BGP router id mapped from the system id and may be absent; an OSPF
      // router id serves as the headend itself. An absent headend is reported only per pair, in
      // pair.
      std::optional<std::string> headend =
          isis ? get_bgp_router_id_by_system_id(*local.id, topology_id_, topologies_)
               : std::optional<std::string>(*local.id);
      bool local_admits[2] = {false, false};
      for (int f = 0; f < pass.families; ++f) {
        if (!tell_prefix(pass, local, f)) continue;
        // A family without a prefix stays not admitted, and so does one the list rejects.
        local_admits[f] = tell_verdict(f, local.family[f]);
      }
      if (!local_admits[kV4] && !local_admits[kV6]) {
        say(pass.texts->local_none, *local.id);
        continue;
      }
      for (const NodeFacts& remote : nodes) {
        // Ids point into one table, so equal addresses mean the same node, and no node is paired
        // with itself.
        if (remote.id == local.id) continue;
        pair(pass, local, remote, local_admits, headend);
      }
    }
  }

  // The names whose standing policy has no index.
  std::size_t without_index() const { return unindexed_.size(); }

 private:
  // Every non-pseudonode of the pass's table with its prefixes and verdicts, worked out once: a
  // remote node meets every local node with the same facts.
  std::vector<NodeFacts> gather(const Pass& pass, bool isis) {
    std::vector<NodeFacts> nodes;
    nodes.reserve(pass.table->size());
    // Every node's prefix meets the same lists: their prefixes are read once.
    std::optional<ReadAccessList> lists[2];
    for (int f = 0; f < pass.families; ++f) {
      const auto& list = f == kV4 ? template_.ipv4_access_list : template_.ipv6_access_list;
      // An absent list leaves lists[f] empty, which admits every prefix. A present but empty list
      // has no entries, so it rejects every prefix.
      if (list) lists[f] = read_access_list(*list);
    }
    for (const auto& [id, node] : *pass.table) {
      if (is_mesh_pseudonode(id, isis)) continue;
      NodeFacts& facts = nodes.emplace_back();
      facts.id = &id;
      for (int f = 0; f < pass.families; ++f) {
        auto sid = get_prefix_sid(id, pass.texts->protocol, kAf[f], topology_id_, topologies_);
        if (!sid) continue;
        FamilyFacts& ff = facts.family[f];
        ff.found = true;
        ff.prefix = std::move(sid->first.prefix);
        // The verdict is worked out here for both roles of the node; tell_verdict only reports it.
        ff.admitted_by_list = !lists[f] || match_access_list(ff.prefix, *lists[f]);
      }
    }
    return nodes;
  }

  // The prefix line of one family; whether the node has a prefix.
  bool tell_prefix(const Pass& pass, const NodeFacts& node, int f) {
    const FamilyFacts& ff = node.family[f];
    if (!ff.found) {
      say(pass.texts->no_prefix[f], *node.id);
      return false;
    }
    say(pass.texts->found_prefix[f], ff.prefix, *node.id);
    return true;
  }

  // The access-list line of one family; whether the list admits the prefix.
  bool tell_verdict(int f, const FamilyFacts& ff) {
    const auto& list = f == kV4 ? template_.ipv4_access_list : template_.ipv6_access_list;
    if (!list) {
      say(kNoAcl[f], ff.prefix);
    } else {
      say(ff.admitted_by_list ? kAllowed[f] : kRejected[f], ff.prefix);
    }
    return ff.admitted_by_list;
  }

  void pair(const Pass& pass, const NodeFacts& local, const NodeFacts& remote,
            const bool local_admits[2], const std::optional<std::string>& headend) {
    say(pass.remote_line, *remote.id);
    // Only passes with a reachability level test the area. A failed test drops the pair before any
    // remote prefix line is logged.
    if (pass.reach_level != nullptr &&
        !check_if_same_area_id(*local.id, *remote.id, pass.texts->protocol, topology_id_,
                               topologies_)) {
      say(pass.other_area_line, *local.id, *remote.id);
      return;
    }
    bool remote_admits[2] = {false, false};
    for (int f = 0; f < pass.families; ++f) {
      if (!tell_prefix(pass, remote, f)) continue;
      // An unreachable remote node drops the whole pair, the families not yet evaluated too.
      if (pass.reach_level != nullptr &&
          !reachability().check_if_shortest_path_possible(
              *local.id, *remote.id, pass.texts->protocol, pass.reach_level, kAf[f], std::nullopt,
              topology_id_, topologies_)) {
        say(pass.unreachable_line[f], *local.id, *remote.id);
        return;
      }
      // Reached only when the remote node has a prefix and, in tested passes, a shortest path
      // exists for this family.
      remote_admits[f] = tell_verdict(f, remote.family[f]);
    }
    if (!remote_admits[kV4] && !remote_admits[kV6]) {
      say(pass.texts->remote_none, *remote.id);
      return;
    }
    // Checked after both nodes' verdicts, so a missing router id is logged only for pairs where
    // each end admits some family.
    if (!headend) {
      say("Template {}: Unable to find router-id for system-id {}, skipping", *local.id);
      return;
    }
    // A family yields a policy only when both ends admit it, and the endpoint is the remote node's
    // prefix in that family. For example, a local node admitting IPv4 only and a remote admitting
    // both give one IPv4 policy.
    for (int f = 0; f < pass.families; ++f) {
      if (!local_admits[f] || !remote_admits[f]) continue;
      auto [name, policy] =
          generate_policy_from_template(name_, *headend, remote.family[f].prefix, template_, ids_);
      say(pass.success_line[f], name);
      // A pair seen in both IS-IS levels gives the same name twice; level 1 comes last and stays.
      if (!policy.policy_index) {
        // The set follows the last policy made under each name, so a later indexed policy clears
        // an earlier index-less entry. The emptiness test only spares a lookup.
        unindexed_.insert(name);
      } else if (!unindexed_.empty()) {
        unindexed_.erase(name);
      }
      sink_(std::move(name), std::move(policy));
    }
  }

  // The run's memo when one is active, so that each local node costs one shortest-path run.
  ReachabilityMemo& reachability() {
    // An active memo is shared beyond this expansion. Otherwise one is made on first use and kept
    // for both passes of this call.
    if (ReachabilityMemo* active = ReachabilityMemo::active()) return *active;
    if (!own_memo_) own_memo_.emplace();
    return *own_memo_;
  }

  const std::string& name_;
  const MeshTemplate& template_;
  i32 topology_id_;
  const TopologyDatabase& topologies_;
  PolicyIdManager& ids_;
  LogSink& log_;
  bool debug_;
  std::optional<ReachabilityMemo> own_memo_;
  const GeneratedPolicySink& sink_;
  // Names whose latest policy had no index; being a set, a name counts once however many passes
  // produced it.
  std::set<std::string> unindexed_;
};

// Level 2 runs without area or reachability tests; level 1 runs both, using reachability level
// "l1".
Pass isis_pass(const Topology& t, bool level1) {
  if (!level1) {
    return Pass{&t.isis_l2_nodes,
                &kIsis,
                2,
                nullptr,
                "Template {}: checking IS-IS L2 local-system-id {}",
                "Template {}: checking IS-IS L2 remote-system-id {}",
                nullptr,
                {nullptr, nullptr},
                {"Template {}: Successfully generated IS-IS L2 IPv4 policy {}",
                 "Template {}: Successfully generated IS-IS L2 IPv6 policy {}"}};
  }
  return Pass{&t.isis_l1_nodes,
              &kIsis,
              2,
              "l1",
              "Template {}: checking IS-IS L1 local-system-id {}",
              "Template {}: checking IS-IS L1 remote-system-id {}",
              "Template {}: IS-IS L1 local-system-id {} is not in same area as remote-system-id {}",
              {"Template {}: Unable to SPF from local-system-id {} to remote-system-id {} using "
               "IPv4 - L1 seems discontiguous",
               "Template {}: Unable to SPF from local-system-id {} to remote-system-id {} using "
               "IPv6 - L1 seems discontiguous"},
              {"Template {}: Successfully generated IS-IS L1 IPv4 policy {}",
               "Template {}: Successfully generated IS-IS L1 IPv6 policy {}"}};
}

// Area 0 runs without tests; non-zero areas test area and reachability at level "area_non_0". Both
// passes cover IPv4 only.
Pass ospf_pass(const Topology& t, bool non_backbone) {
  if (!non_backbone) {
    return Pass{&t.ospf_area_0_nodes,
                &kOspf,
                1,
                nullptr,
                "Template {}: checking OSPF area 0 local-router-id {}",
                "Template {}: checking OSPF area 0 remote-router-id {}",
                nullptr,
                {nullptr, nullptr},
                {"Template {}: Successfully generated OSPF area 0 IPv4 policy {}", nullptr}};
  }
  return Pass{&t.ospf_area_non_0_nodes,
              &kOspf,
              1,
              "area_non_0",
              "Template {}: checking OSPF area non 0 local-router-id {}",
              "Template {}: checking OSPF area non 0 remote-router-id {}",
              "Template {}: OSPF area non 0 local-router-id {} is not in same area as "
              "remote-router-id {}",
              {"Template {}: Unable to SPF from local-router-id {} to remote-router-id {} using "
               "IPv4 - area seems discontiguous",
               nullptr},
              {"Template {}: Successfully generated OSPF area non 0 IPv4 policy {}", nullptr}};
}

// One line per template and run: a full mesh over a large map can leave hundreds of thousands of
// names without an index, and a line for each would flood standard error.
void report_policies_without_index(const std::string& template_name, std::size_t missing) {
  // Nothing is printed when every policy got an index, including runs that made no policy.
  if (missing == 0) return;
  std::fprintf(stderr,
               "Policy-server: Reached the max number of policy IDs, unable to assign a new ID "
               "(template %s: %zu policies without an index)\n",
               template_name.c_str(), missing);
  std::fflush(stderr);
}

}  // namespace

std::map<std::string, Policy> generate_policies_from_mesh_template(
    const std::string& template_name, const MeshTemplate& mesh_template,
    const TopologyDatabase& topologies, PolicyIdManager& id_manager, LogSink& log, bool debug) {
  std::map<std::string, Policy> result;
  generate_policies_from_mesh_template(template_name, mesh_template, topologies, id_manager, log,
                                       debug, [&](std::string name, Policy policy) {
                                         // A name produced twice keeps the later policy.
                                         result.insert_or_assign(std::move(name),
                                                                 std::move(policy));
                                       });
  return result;
}

void generate_policies_from_mesh_template(const std::string& template_name,
                                          const MeshTemplate& mesh_template,
                                          const TopologyDatabase& topologies,
                                          PolicyIdManager& id_manager, LogSink& log, bool debug,
                                          const GeneratedPolicySink& sink) {
  // The topology id defaults to 0 only so the Expansion can be built before the checks below; no
  // pass runs without a real id.
  Expansion expansion(template_name, mesh_template, mesh_template.topology_id.value_or(0),
                      topologies, id_manager, log, debug, sink);
  // Without a color no policy can be named.
  if (!mesh_template.color) {
    expansion.say("Template {}: no color configured, skipping");
    return;
  }
  // A missing topology id or an unknown topology ends the call with no line logged and no report.
  if (!mesh_template.topology_id) return;
  auto found = topologies.find(*mesh_template.topology_id);
  if (found == topologies.end()) return;
  const Topology& t = found->second;
  expansion.say("Template {}: found topology id {}", std::to_string(*mesh_template.topology_id));

  // The number of router-id mappings decides for IS-IS, not the number of IS-IS nodes.
  if (t.isis_rid_sysid_mappings.size() >= 2) {
    expansion.say("Template {}: found IS-IS nodes, processing as IS-IS topology");
    expansion.say("Template {}: checking IS-IS level L2");
    expansion.run(isis_pass(t, false));
    expansion.say("Template {}: checking IS-IS level L1");
    expansion.run(isis_pass(t, true));
  } else if (t.ospf_area_0_nodes.size() >= 2 || t.ospf_area_non_0_nodes.size() >= 2) {
    expansion.say("Template {}: found OSPF nodes, processing as OSPF topology");
    expansion.say("Template {}: checking OSPF area 0");
    expansion.run(ospf_pass(t, false));
    expansion.say("Template {}: checking OSPF area non 0");
    expansion.run(ospf_pass(t, true));
  }
  report_policies_without_index(template_name, expansion.without_index());
}

}  // namespace qv
