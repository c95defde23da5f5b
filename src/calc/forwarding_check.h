#pragma once

// Whether segment lists forward along the computed path: each label is read by the router it
// reaches (a prefix label decoded in that router's SRGB; an adjacency label as one of its links,
// or decoded in its SRGB as the global adjacency SID of another router's link, which the IGP
// carries it to first), carried over every equal-cost IGP branch, and every branch must end at
// the endpoint at the path's cost in the path's metric, passing the explicit path's hops in order:
// a loose hop by reaching one of its routers, a strict hop by taking its link. Pseudonodes only
// pass packets on: a label's branches are the routers beyond the LANs, also where LANs link to
// each other. Runs over the compact shortest-path runs; the SPF cache is read without counting
// hits.
//
// What the check cannot read by design (a LAN link without LAN adjacency SIDs, a label whose owner
// lies outside the flooding domain, a link without the metric) it does not hold against a list;
// any other step it cannot read fails the list.

#include <array>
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

  // What the check cannot read by design.
  enum class Gap { kLanWithoutLanSids, kOwnerOutside, kNoMetric };
  static constexpr std::size_t kGaps = 3;
  // How often each gap let a list, or a step of a structure, pass unjudged.
  const std::array<u64, kGaps>& gaps_met() const { return gaps_met_; }

 private:
  // One list, with the memo of the structure it comes from.
  bool forwards(const SidList& list, i32 metric);
  // A packet on one branch: where it is, what it has cost, how many hops of the path it passed.
  struct At {
    u32 node;
    i64 cost;
    u32 passed;
    auto operator<=>(const At&) const = default;
  };
  // kNoMatch: the link does not carry the label (carry_over only).
  enum class Step { kOk, kFails, kGap, kNoMatch };
  struct Moved {
    Step step = Step::kFails;
    Gap gap = Gap::kNoMetric;  // when step is kGap
    std::set<At> out;
  };
  // A global adjacency SID of some router's link that a label may be: into a LAN, on to the
  // neighbour it names.
  struct GlobalAdj {
    i32 owner;  // -1 outside the view
    const IgpLink* link;
    i32 far;  // where the link leads in the view, -1 when not known
    i64 index;
    std::optional<std::string> neighbor;
  };

  const SpfRun* run_from(u32 node);
  const Moved& moved(u32 node, u32 passed, const SidSubObject& sid, bool first, i32 toward);
  bool arrived(const std::set<At>& packets, i32 metric) const;
  // `toward`: the node the step is recorded towards, where a label most likely leads; -1 if none.
  Step carry(const At& at, const SidSubObject& sid, bool first, i32 toward, Moved& out);
  Step carry_prefix(const At& at, const PrefixSidSubObject& sid, bool first, Moved& out);
  // Over every equal-cost branch from `at` to the nearest of `owners`, the label read where
  // `decodes` says (for the headend's first label: by one of the routers the branches reach first).
  Step carry_to(const At& at, const std::vector<u32>& owners, bool first,
                const std::function<bool(u32)>& decodes, Moved& out);
  Step carry_adj(const At& at, const AdjSidSubObject& sid, bool first, i32 toward, Moved& out);
  // Over the node's link `k` of the view: kNoMatch when the link does not carry the label.
  Step carry_over(const At& at, const AdjSidSubObject& sid, u32 k, bool isis,
                  const std::function<std::optional<i32>()>& base, Moved& out);
  // Over the link from `from` to `far`; into a LAN, on to `neighbor`.
  Step over_link(const At& at, u32 from, const IgpLink& link, i32 far, const std::string* neighbor,
                 Moved& out);
  Step carry_global(const At& at, const AdjSidSubObject& sid, bool first, Moved& out);
  std::vector<GlobalAdj> global_adjs(const AdjSidSubObject& sid) const;
  std::optional<i64> cost_of(u32 from, const IgpLink& link) const;
  bool decodes(u32 reader, i64 index, i32 label) const;
  // The hops passed once a branch stands at `node`, and once it steps from `from` over `link`.
  u32 reach_stage(u32 passed, u32 node) const;
  u32 step_stage(u32 passed, u32 from, const IgpLink& link, u32 to) const;
  void resolve_hops(const Topology& t);

  const HeadendStruct& headend_;
  i32 topology_id_;
  const EndpointDict& endpoint_;
  const TopologyDatabase& topologies_;
  SpfCacheTable& spf_cache_;
  const CandidatePath* cp_;
  bool headend_reads_first_;
  bool usable_ = false;
  bool unreadable_hop_ = false;  // a strict hop whose link is not found: no list holds it
  std::array<u64, kGaps> gaps_met_{};

  std::shared_ptr<const SpfRun> base_;  // the headend's run: the view and node numbering
  u32 head_ = 0;
  u32 end_ = 0;
  // The explicit path's hops in order: a loose hop is passed on reaching one of `nodes`, a strict
  // hop's link on a step over one of `links` (from, link); a strict hop into an OSPF LAN is two
  // such steps.
  struct Stage {
    std::vector<u32> nodes;
    std::vector<std::pair<u32, const IgpLink*>> links;
  };
  std::vector<Stage> stages_;
  std::map<u32, std::shared_ptr<const SpfRun>> runs_;
  // (node, hops passed, first label, label value) to where each SID of that value goes.
  using MemoKey = std::tuple<u32, u32, bool, i32>;
  struct Memo {
    const SidSubObject* sid;  // of the structure being checked, emptied with every structure
    Moved result;
  };
  std::map<MemoKey, std::vector<Memo>> memo_;

  // Scratch of carry_to, by node index; left all clear after each use, so that checks take it
  // from a pool instead of making it for every structure.
  struct PrefixScratch {
    std::vector<std::uint8_t> marked;
    std::vector<std::uint8_t> visiting;
    std::vector<std::uint8_t> seen;
    std::vector<std::uint8_t> known;
    std::vector<std::vector<std::pair<i64, u32>>> states;  // (cost, hops passed), sorted
  };
  std::unique_ptr<PrefixScratch> scratch_;
  static std::vector<std::unique_ptr<PrefixScratch>>& scratch_pool();
};

}  // namespace qv
