#pragma once

// The two walks of a SID-structure resolution over one path: backwards from the endpoint to the
// SL structure (where segments start and which kind of SID serves each), forwards from the
// headend to the SID structure (the labels). An attempt walks both, as specified or with the rules
// that mend them where their lists would not forward.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calc/sid_path.h"
#include "common/ints.h"
#include "common/log_sink.h"
#include "path/run_caches.h"
#include "policy/endpoint_dict.h"
#include "policy/next_hop_table.h"
#include "policy/sl_structure.h"
#include "policy/working.h"
#include "topology/stores.h"

namespace qv {

// Debug lines of one walk attempt, published only when the attempt is kept.
class HeldLines {
 public:
  HeldLines(LogSink& log, bool debug) : log_(log), debug_(debug) {}
  template <class Builder>
  void add(Builder&& builder) {
    if (debug_) held_.push_back(std::forward<Builder>(builder)());
  }
  void publish() {
    for (const std::string& line : held_) log_.log("policy", "info", line);
    held_.clear();
  }
  void drop() { held_.clear(); }
  LogSink& sink() const { return log_; }
  bool debug() const { return debug_; }
  void move_to(HeldLines& other) {
    for (std::string& line : held_) other.held_.push_back(std::move(line));
    held_.clear();
  }

 private:
  LogSink& log_;
  bool debug_;
  std::vector<std::string> held_;
};

// The outcome of one walk of both structures: the reason, or the structures.
struct Walked {
  bool built = false;  // the SL structure is complete
  std::optional<std::string> error;
  SlStructure sl;
  std::optional<SidStructure> sid;
};

using Srgb = std::pair<i32, i32>;  // base, range
using FirstLabelSrgb = std::function<std::optional<Srgb>(const std::string& node)>;

// What an attempt walks by besides the specified rules.
struct WalkRules {
  // Case B1 takes over only the steps towards the item's anchor (the others were checked for
  // another anchor), and the LAN step crosses a chain of pseudonodes whole.
  bool mended = false;
  // The SRGB the headend's first prefix label towards a node is read in, where it is known;
  // otherwise it is that of the step's next node. Unused when the headend reads it itself.
  FirstLabelSrgb first_label_srgb;
};

class StructureWalk {
 public:
  // `headend_reads_first`: the headend reads the first label with its own SRGB (a later piece or
  // segment), not its first hop.
  StructureWalk(const HeadendStruct& headend, i32 topology_id, const EndpointDict& endpoint,
                const TopologyDatabase& topologies, SpfCacheTable& spf_cache,
                const ResolvedPath& path, bool headend_reads_first);
  ~StructureWalk();
  StructureWalk(const StructureWalk&) = delete;
  StructureWalk& operator=(const StructureWalk&) = delete;

  // Both walks; the debug lines of the attempt are appended to `kept`.
  Walked attempt(const WalkRules& rules, HeldLines& kept);
  // The forward walk again, by `rules`, over the SL structure of `base`, the attempt just made
  // (built): the same steps, other labels.
  Walked reencode(const Walked& base, const WalkRules& rules, HeldLines& kept);
  // The path's next hops as a policy keeps them.
  NextHopTable stored_next_hops() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `base`, the attempt just made by the specified or the mended rules, encoded again with the
// headend's first label read in the SRGB `first_label` gives; its debug lines moved to `kept` when
// its lists pass `forwards`. Absent when they do not, or when `base` is not built.
std::optional<Walked> relabel_forwarding(StructureWalk& walk, const Walked& base, bool mended,
                                         const FirstLabelSrgb& first_label,
                                         const std::function<bool(const Walked&)>& forwards,
                                         HeldLines& kept);

// The walks by the specified or the mended rules; when their lists do not forward and
// `first_label` is given, the same steps again with the headend's first label read in the SRGB it
// gives. The first whose lists pass `forwards`, its debug lines moved to `kept`; absent when none.
std::optional<Walked> walk_forwarding(StructureWalk& walk, bool mended,
                                      const FirstLabelSrgb& first_label,
                                      const std::function<bool(const Walked&)>& forwards,
                                      HeldLines& kept);

}  // namespace qv
