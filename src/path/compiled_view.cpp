#include "path/compiled_view.h"

#include <algorithm>
#include <string>
#include <utility>

#include "path/hex_mask.h"

namespace qv {

namespace {

// Bytes 4 and 5 of the route key read "L1"; a key shorter than 6 bytes, or one whose byte 6 falls
// inside a multi-byte character, never matches.
bool level1_route_key(const std::string& key) {
  if (key.size() < 6 || key[4] != 'L' || key[5] != '1') return false;
  return key.size() == 6 || (static_cast<unsigned char>(key[6]) & 0xC0) != 0x80;
}

std::uint8_t node_flags_of(std::string_view id, const Node& node) {
  std::uint8_t f = 0;
  if (node.pseudonode) f |= CompiledView::kPseudonode;
  if (node.bgp_ls_attributes && node.bgp_ls_attributes->node_flags &&
      node.bgp_ls_attributes->node_flags->overload) {
    f |= CompiledView::kOverloaded;
  }
  if (id.find('d') != std::string_view::npos) f |= CompiledView::kHasD;
  return f;
}

class Builder {
 public:
  Builder(const Topology& topology, SpfDomain d) : topology_(topology), d_(d) {
    v_ = std::make_shared<CompiledView>();
    v_->domain = d;
    v_->topology = &topology;
  }

  std::shared_ptr<const CompiledView> build() {
    const NodeTable& nodes = domain_nodes(topology_, d_);
    v_->names.reserve(nodes.size());
    v_->node_flags.reserve(nodes.size());
    for (const auto& [id, node] : nodes) {
      v_->names.push_back(id);
      v_->node_flags.push_back(node_flags_of(id, node));
    }
    make_index();

    // Both tables are ordered by id, so a merged pass finds every node's list.
    const LinkTable& link_table = domain_links(topology_, d_);
    std::vector<const std::vector<IgpLink>*> lists_of;
    lists_of.reserve(nodes.size());
    std::size_t link_count = 0;
    auto lists = link_table.begin();
    for (const auto& entry : nodes) {
      while (lists != link_table.end() && lists->first < entry.first) ++lists;
      const bool found = lists != link_table.end() && lists->first == entry.first;
      lists_of.push_back(found ? &lists->second : nullptr);
      if (found) link_count += lists->second.size();
    }
    reserve_links(link_count);

    v_->first_link.reserve(nodes.size() + 1);
    v_->first_srlg.push_back(0);
    u32 i = 0;
    for (const auto& entry : nodes) {
      v_->first_link.push_back(v_->link_count());
      const std::vector<IgpLink>* list = lists_of[i++];
      if (!list) continue;
      const u32 first = v_->link_count();
      // Only a link between two l1_l2 nodes can be a level-1 adjacency to skip in level 2.
      const bool border =
          d_ == SpfDomain::kL2 && topology_.isis_l1_l2_nodes.count(entry.first) != 0;
      for (const IgpLink& link : *list) add_link(link, border);
      if (is_isis(d_)) find_companions(first, v_->link_count());
    }
    v_->first_link.push_back(v_->link_count());
    return v_;
  }

 private:
  void reserve_links(std::size_t count) {
    CompiledView& v = *v_;
    v.links.reserve(count);
    v.target.reserve(count);
    v.remote.reserve(count);
    v.link_flags.reserve(count);
    v.igp_metric.reserve(count);
    v.te_metric.reserve(count);
    v.mt_id.reserve(count);
    v.companion.reserve(count);
    v.admin_group.reserve(count);
    v.unreserved.reserve(count);
    v.first_srlg.reserve(count + 1);
  }

  // Open addressing over the node indexes; the table is at most half full.
  void make_index() {
    std::size_t size = 16;
    while (size < 2 * v_->names.size()) size *= 2;
    slots_.assign(size, -1);
    mask_ = size - 1;
    for (u32 i = 0; i < v_->node_count(); ++i) {
      std::size_t slot = std::hash<std::string_view>()(v_->names[i]) & mask_;
      while (slots_[slot] >= 0) slot = (slot + 1) & mask_;
      slots_[slot] = static_cast<i32>(i);
    }
  }

  i32 index_of(std::string_view id) const {
    std::size_t slot = std::hash<std::string_view>()(id) & mask_;
    for (; slots_[slot] >= 0; slot = (slot + 1) & mask_) {
      if (v_->names[static_cast<u32>(slots_[slot])] == id) return slots_[slot];
    }
    return -1;
  }

  void add_link(const IgpLink& link, bool from_border) {
    CompiledView& v = *v_;
    const auto* attrs = link.bgp_ls_attributes ? &*link.bgp_ls_attributes : nullptr;
    std::uint16_t f = 0;
    if (attrs) f |= CompiledView::kHasAttrs;
    if (attrs && attrs->igp_metric) f |= CompiledView::kHasIgp;
    if (attrs && attrs->te_default_metric) f |= CompiledView::kHasTe;
    if (link.multi_topology_id) f |= CompiledView::kHasMt;
    if (attrs && attrs->lsattr_local_link_id) f |= CompiledView::kHasLocalLinkId;
    if (link.ipv4_neighbor_address) f |= CompiledView::kHasIpv4Neighbor;
    if (from_border && level1_route_key(link.route_key) &&
        topology_.isis_l1_l2_nodes.count(link.remote_igp_router_id) != 0) {
      f |= CompiledView::kLevel1Adjacency;
    }
    u64 admin = 0;
    if (attrs && attrs->admin_group) {
      if (auto mask = parse_hex_mask(*attrs->admin_group)) {
        admin = *mask;
        f |= CompiledView::kAdminKnown;
      }
    }
    if (attrs && attrs->srlg) {
      f |= CompiledView::kSrlgKnown;
      const auto first = static_cast<std::ptrdiff_t>(v.srlgs.size());
      v.srlgs.insert(v.srlgs.end(), attrs->srlg->begin(), attrs->srlg->end());
      std::sort(v.srlgs.begin() + first, v.srlgs.end());
      v.srlgs.erase(std::unique(v.srlgs.begin() + first, v.srlgs.end()), v.srlgs.end());
    }
    v.first_srlg.push_back(static_cast<u32>(v.srlgs.size()));

    v.links.push_back(&link);
    v.target.push_back(target_of(link));
    v.remote.push_back(leads_to_lan(link) ? index_of(link.remote_igp_router_id) : v.target.back());
    v.link_flags.push_back(f);
    v.igp_metric.push_back(attrs && attrs->igp_metric ? *attrs->igp_metric : 0);
    v.te_metric.push_back(attrs && attrs->te_default_metric ? *attrs->te_default_metric : 0);
    v.mt_id.push_back(link.multi_topology_id.value_or(0));
    v.companion.push_back(-1);
    v.admin_group.push_back(admin);
    v.unreserved.push_back(attrs ? &attrs->unreserved_bandwidth : nullptr);
  }

  bool leads_to_lan(const IgpLink& link) const {
    return !is_isis(d_) && link.remote_ospf_dr_address.has_value();
  }

  // In OSPF a link with a DR address leads to the LAN pseudonode "<router id>d<DR address>".
  i32 target_of(const IgpLink& link) {
    std::string_view id = link.remote_igp_router_id;
    if (leads_to_lan(link)) {
      buffer_.assign(link.remote_igp_router_id);
      buffer_ += 'd';
      buffer_ += *link.remote_ospf_dr_address;
      id = buffer_;
    }
    return index_of(id);
  }

  // The companion of a link is the first other link of the same list (another route key) with
  // BGP-LS attributes and the same local link id.
  void find_companions(u32 first, u32 end) {
    CompiledView& v = *v_;
    std::vector<std::pair<i32, u32>> by_id;  // (local link id, link index), list order kept
    for (u32 k = first; k < end; ++k) {
      if (v.link_flags[k] & CompiledView::kHasLocalLinkId) {
        by_id.emplace_back(*v.links[k]->bgp_ls_attributes->lsattr_local_link_id, k);
      }
    }
    std::stable_sort(by_id.begin(), by_id.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < by_id.size();) {
      std::size_t j = i;
      while (j < by_id.size() && by_id[j].first == by_id[i].first) ++j;
      for (std::size_t a = i; a < j; ++a) {
        const std::string& key = v.links[by_id[a].second]->route_key;
        for (std::size_t b = i; b < j; ++b) {
          if (v.links[by_id[b].second]->route_key != key) {
            v.companion[by_id[a].second] = static_cast<i32>(by_id[b].second);
            break;
          }
        }
      }
      i = j;
    }
  }

  const Topology& topology_;
  SpfDomain d_;
  std::shared_ptr<CompiledView> v_;
  std::vector<i32> slots_;
  std::size_t mask_ = 0;
  std::string buffer_;
};

CompiledViewCache* g_active_views = nullptr;

}  // namespace

i32 CompiledView::find(std::string_view id) const {
  auto it = std::lower_bound(names.begin(), names.end(), id);
  if (it == names.end() || *it != id) return -1;
  return static_cast<i32>(it - names.begin());
}

std::shared_ptr<const CompiledView> build_compiled_view(const Topology& topology, SpfDomain d) {
  return Builder(topology, d).build();
}

CompiledViewCache::CompiledViewCache() : previous_(g_active_views) { g_active_views = this; }

CompiledViewCache::~CompiledViewCache() { g_active_views = previous_; }

CompiledViewCache* CompiledViewCache::active() { return g_active_views; }

std::shared_ptr<const CompiledView> CompiledViewCache::get(i32 topology_id,
                                                           const Topology& topology, SpfDomain d) {
  auto& slot = views_[{topology_id, d}];
  if (!slot || slot->topology != &topology) slot = build_compiled_view(topology, d);
  return slot;
}

std::shared_ptr<const CompiledView> compiled_view(i32 topology_id, const Topology& topology,
                                                  SpfDomain d) {
  if (CompiledViewCache* cache = CompiledViewCache::active()) {
    return cache->get(topology_id, topology, d);
  }
  return build_compiled_view(topology, d);
}

}  // namespace qv
