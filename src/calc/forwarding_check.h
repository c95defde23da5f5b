#pragma once

// Whether segment lists forward along the computed path: each label is read by the router it
// reaches (a prefix label decoded in that router's SRGB, an adjacency label as one of its links),
// carried over every equal-cost IGP branch, and every branch must end at the endpoint at the
// path's cost in the path's metric, passing the explicit path's loose hops in order. Runs over the
// compact shortest-path runs; the SPF cache is read without counting hits.
//
// What the check cannot read (a LAN link without LAN adjacency SIDs, a label whose owner lies
// outside the flooding domain, a link without the metric) it does not hold against a list.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/ints.h"
#include "path/spf_run.h"
#include "policy/candidate_path.h"
#include "policy/endpoint_dict.h"
#include "policy/sid_list.h"
#include "policy/working.h"
#include "topology/stores.h"

namespace qv {

class ForwardingCheck {
 public:
  // `headend_reads_first`: the headend decodes the first label itself (a later piece); otherwise
  // the SRGB of any of its equal-cost first hops serves.
  ForwardingCheck(const HeadendStruct& headend, i32 topology_id, const EndpointDict& endpoint,
                  const TopologyDatabase& topologies, SpfCacheTable& spf_cache,
                  const CandidatePath* candidate_path, bool headend_reads_first);
  ~ForwardingCheck();
  ForwardingCheck(const ForwardingCheck&) = delete;
  ForwardingCheck& operator=(const ForwardingCheck&) = delete;

  // Every list of the SID structure from the headend to the endpoint, followed over the structure
  // so that each step is carried once.
  bool forwards_all(const std::optional<SidStructure>& sid_structure, i32 metric);
  // The lists given that forward, one by one, in their order.
  std::vector<SidList> forwarding_lists(std::vector<SidList> lists, i32 metric);

  // The SRGB of the routers the IGP hands the headend's packets towards `node` to first (beyond
  // LANs), when they all have the same one.
  std::optional<std::pair<i32, i32>> first_hop_srgb(const std::string& node);

 private:
  // One list, with the memo of the structure it comes from.
  bool forwards(const SidList& list, i32 metric);
  // A packet on one branch: where it is, what it has cost, how many loose hops it has passed.
  struct At {
    u32 node;
    i64 cost;
    u32 loose;
    auto operator<=>(const At&) const = default;
  };
  enum class Step { kOk, kFails, kUnknown };

  const SpfRun* run_from(u32 node);
  const std::pair<Step, std::set<At>>& moved(u32 node, u32 loose, const SidSubObject& sid,
                                             bool first, i32 toward);
  bool arrived(const std::set<At>& packets, i32 metric) const;
  // `toward`: the node the step is recorded towards, where a label most likely leads; -1 if none.
  Step carry(const At& at, const SidSubObject& sid, bool first, i32 toward, std::set<At>& out);
  Step carry_prefix(const At& at, const PrefixSidSubObject& sid, bool first, std::set<At>& out);
  Step carry_adj(const At& at, const AdjSidSubObject& sid, i32 toward, std::set<At>& out);
  // Over one link of the node: kUnknown when the link does not carry the label.
  Step carry_over(const At& at, const AdjSidSubObject& sid, const IgpLink& link, bool isis,
                  const std::function<std::optional<i32>()>& base, std::set<At>& out);
  std::optional<i64> cost_of(u32 from, const IgpLink& link) const;
  u32 advance(u32 loose, u32 node) const;

  const HeadendStruct& headend_;
  i32 topology_id_;
  const EndpointDict& endpoint_;
  const TopologyDatabase& topologies_;
  SpfCacheTable& spf_cache_;
  const CandidatePath* cp_;
  bool headend_reads_first_;
  bool usable_ = false;

  std::shared_ptr<const SpfRun> base_;  // the headend's run: the view and node numbering
  u32 head_ = 0;
  u32 end_ = 0;
  std::vector<std::vector<u32>> loose_;  // per loose hop, the nodes that stand for it
  std::map<u32, std::shared_ptr<const SpfRun>> runs_;
  // (node, loose hops passed, first label, label value) to where each SID of that value goes.
  using MemoKey = std::tuple<u32, u32, bool, i32>;
  struct Moved {
    const SidSubObject* sid;  // of the structure being checked, emptied with every structure
    std::pair<Step, std::set<At>> result;
  };
  std::map<MemoKey, std::vector<Moved>> memo_;

  // Scratch of carry_prefix, by node index; left all clear after each use, so that checks take it
  // from a pool instead of making it for every structure.
  struct PrefixScratch {
    std::vector<std::uint8_t> marked;
    std::vector<std::uint8_t> visiting;
    std::vector<std::uint8_t> seen;
    std::vector<std::uint8_t> known;
    std::vector<std::vector<std::pair<i64, u32>>> states;  // (cost, loose hops passed), sorted
  };
  std::unique_ptr<PrefixScratch> scratch_;
  static std::vector<std::unique_ptr<PrefixScratch>>& scratch_pool();
};

}  // namespace qv
