#pragma once

// One flooding domain of one topology compiled for shortest-path runs. Node ids are interned to
// indexes in bytewise id order, so comparing two indexes compares the ids the way the search
// breaks its ties. Each node's links form a slice of flat per-link arrays, in list order, holding
// the static data the usability tests of every run read: the far node's index, metrics and
// multi-topology id. What only constrained runs read (admin groups, SRLGs, companion links) is
// compiled on first use (attributes()).
//
// A view points into the topology store it was built from (its links): it stays valid only while
// that store keeps its links. The bandwidth state may change meanwhile: runs read it from a flat
// copy (path/link_bandwidth.h) that every write through write_unreserved updates while the view's
// cache is alive; a view used without a cache is made for a single run.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ints.h"
#include "path/constraint_table.h"
#include "path/link_attributes.h"
#include "path/link_bandwidth.h"
#include "path/spf_domain.h"
#include "topology/bandwidth_write.h"
#include "topology/stores.h"

namespace qv {

class NextHopCompareMemo;

struct CompiledView {
  // Node flags.
  static constexpr std::uint8_t kPseudonode = 1;  // the Node's pseudonode flag
  static constexpr std::uint8_t kOverloaded = 2;  // BGP-LS node flags with overload set
  static constexpr std::uint8_t kHasD = 4;        // the id contains 'd' (an OSPF LAN pseudonode id)

  // Link flags.
  static constexpr std::uint16_t kHasAttrs = 1;
  static constexpr std::uint16_t kHasIgp = 2;
  static constexpr std::uint16_t kHasTe = 4;
  static constexpr std::uint16_t kHasMt = 8;
  static constexpr std::uint16_t kLevel1Adjacency = 16;  // level 2: L1 adjacency of l1_l2 nodes

  SpfDomain domain = SpfDomain::kL1;
  const Topology* topology = nullptr;

  // Per node, by index.
  std::string name_chars;               // the ids, one after the other
  std::vector<std::string_view> names;  // keys of the domain's node table, inside name_chars
  std::vector<std::uint8_t> node_flags;
  std::vector<u32> first_link;  // node i's links are [first_link[i], first_link[i + 1])

  // Per link, by global link index.
  std::vector<const IgpLink*> links;
  std::vector<i32> target;  // index of the node the link leads to, -1 outside the domain
  // Index of the link's remote router id, -1 outside the domain; differs from the target only
  // for an OSPF link to a LAN pseudonode.
  std::vector<i32> remote;
  std::vector<std::uint16_t> link_flags;
  std::vector<i32> igp_metric;
  std::vector<i32> te_metric;
  std::vector<i32> mt_id;  // 0 when absent
  // The store's unreserved bandwidth of the link; null when it has no BGP-LS attributes.
  std::vector<const std::optional<std::vector<i64>>*> unreserved;

  u32 node_count() const { return static_cast<u32>(names.size()); }
  u32 link_count() const { return static_cast<u32>(links.size()); }

  // The index of a node id, -1 when the domain's node table does not hold it.
  i32 find(std::string_view id) const;

  // Unconstrained link costs per endpoint multi-topology id, filled on first use by the link
  // rules (path/spf_link_rules.h).
  mutable std::map<i32, std::vector<i32>> plain_costs;
  // Constrained link tables per constraint set (path/constraint_table.h), filled on first use.
  mutable std::map<ConstraintKey, std::shared_ptr<const ConstraintTable>> constraint_tables;

  // Per link, the id of its route key among its node's links, and the next-hop comparisons of the
  // view's runs (path/next_hop_compare.h); both made on first use.
  mutable std::vector<u32> route_key_ids;
  mutable std::shared_ptr<NextHopCompareMemo> compare_memo;
  // Per node, then per link, an id of its id or route key text: equal exactly when the texts are
  // (path/stored_next_hops.h); made on first use.
  mutable std::vector<u32> text_ids;
  // The SPF-cache entries of the view's nodes in one cache table and topology, by node index
  // (null: not looked up yet or absent); path/spf.cpp keeps it.
  struct SpfEntryIndex {
    u64 generation = 0;
    i32 topology_id = 0;
    std::vector<SpfCache*> entries;
  };
  mutable SpfEntryIndex spf_entry_index;
  // Plain runs (no multi-topology id) made ahead of the SPF cache's miss, by head index
  // (path/spf.h); weak, as a run holds its view.
  mutable std::vector<std::weak_ptr<const SpfRun>> plain_runs_ahead;

  // What only constrained runs read of the links (path/link_attributes.h), made on first use.
  const LinkAttributes& attributes() const;

  // The flat copy of the links' unreserved bandwidth, made on first use.
  const LinkBandwidth& link_bandwidth() const;
  // Mirrors a write of the store into the copy, when there is one.
  void bandwidth_written(const IgpLink& link, std::size_t priority, i64 value) const;

 private:
  mutable std::unique_ptr<LinkAttributes> attributes_;
  mutable std::unique_ptr<LinkBandwidth> bandwidth_;
};

std::shared_ptr<const CompiledView> build_compiled_view(const Topology& topology, SpfDomain d);

// Compiled views shared by the shortest-path runs of one recalculation run. Constructing one makes
// it the cache that the runs use until it is destroyed (the previously active one, if any, comes
// back); without one, every run compiles the domain it needs. While it is alive the topology
// stores must not change, except the bandwidth state, which must be written through
// write_unreserved: the cache forwards every such write to its views' bandwidth copies (and to the
// cache that was active before it). Single-threaded.
class CompiledViewCache : public UnreservedObserver {
 public:
  CompiledViewCache();
  ~CompiledViewCache();
  CompiledViewCache(const CompiledViewCache&) = delete;
  CompiledViewCache& operator=(const CompiledViewCache&) = delete;

  // The view of this topology and domain, compiled on first use. A different Topology object under
  // the same id gets a fresh view.
  std::shared_ptr<const CompiledView> get(i32 topology_id, const Topology& topology, SpfDomain d);

  static CompiledViewCache* active();

  void unreserved_written(const IgpLink& link, std::size_t priority, i64 value) override;

 private:
  std::map<std::pair<i32, SpfDomain>, std::shared_ptr<const CompiledView>> views_;
  CompiledViewCache* previous_ = nullptr;
  UnreservedObserver* previous_observer_ = nullptr;
};

// The active cache's view, or a fresh one when no cache is active.
std::shared_ptr<const CompiledView> compiled_view(i32 topology_id, const Topology& topology,
                                                  SpfDomain d);

}  // namespace qv
