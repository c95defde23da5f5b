#include "path/compiled_view.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "common/map_entries.h"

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

// Where inside a link's attributes the fields read by add_link lie.
std::ptrdiff_t attrs_offset(const void* field) {
  static const IgpLinkBgpLsAttributes sample;
  return static_cast<const char*>(field) - reinterpret_cast<const char*>(&sample);
}

class Builder {
 public:
  Builder(const Topology& topology, SpfDomain d) : topology_(topology), d_(d) {
    v_ = std::make_shared<CompiledView>();
    v_->domain = d;
    v_->topology = &topology;
  }

  std::shared_ptr<const CompiledView> build() {
    CompiledView& v = *v_;
    const NodeTable& nodes = domain_nodes(topology_, d_);
    const bool level2 = d_ == SpfDomain::kL2;

    // The node table and the links table are both ordered by id, so they are merged, and so is
    // the table of l1_l2 nodes in level 2. Node ids are copied into one buffer of the view before
    // any link is read, which keeps the id lookups of the links (one per link) inside a small,
    // dense area instead of the store's scattered map nodes. The tables are walked down their
    // trees (common/map_entries.h), not by iterator.
    std::vector<u32> name_end;
    name_end.reserve(nodes.size());
    v.node_flags.reserve(nodes.size());
    lists_of_.reserve(nodes.size());
    if (level2) border_.reserve(nodes.size());
    std::size_t link_count = 0;
    auto border = topology_.isis_l1_l2_nodes.begin();
    const auto border_end = topology_.isis_l1_l2_nodes.end();
    EntryWalk node_walk(nodes);
    EntryWalk list_walk(domain_links(topology_, d_));
    const LinkTable::value_type* lists = list_walk.next();
    while (const NodeTable::value_type* entry = node_walk.next()) {
      const auto& [id, node] = *entry;
      v.name_chars += id;
      name_end.push_back(static_cast<u32>(v.name_chars.size()));
      v.node_flags.push_back(node_flags_of(id, node));
      while (lists && lists->first < id) lists = list_walk.next();
      const bool found = lists && lists->first == id;
      lists_of_.push_back(found ? &lists->second : nullptr);
      if (found) link_count += lists->second.size();
      if (level2) {
        while (border != border_end && border->first < id) ++border;
        border_.push_back(border != border_end && border->first == id);
      }
    }
    v.names.reserve(nodes.size());
    u32 begin = 0;
    for (u32 end : name_end) {
      v.names.emplace_back(v.name_chars.data() + begin, end - begin);
      begin = end;
    }
    make_index();

    reserve_links(link_count);
    v.first_link.reserve(nodes.size() + 1);
    for (u32 i = 0; i < v.node_count(); ++i) {
      v.first_link.push_back(v.link_count());
      if (const std::vector<IgpLink>* list = lists_of_[i]) {
        for (const IgpLink& link : *list) v.links.push_back(&link);
      }
    }
    v.first_link.push_back(v.link_count());

    // The links are read in view order with the ones a few places ahead already requested: each
    // link spreads the fields read here over several cache lines of a large record. This pass
    // only copies; what needs other memory (id lookups, SRLG lists) comes in the passes after, so
    // that the reads of several links overlap.
    constexpr u32 kAhead = 8;
    for (u32 k = 0; k < std::min(kAhead, v.link_count()); ++k) prefetch(*v.links[k]);
    for (u32 i = 0; i < v.node_count(); ++i) {
      // Only a link between two l1_l2 nodes can be a level-1 adjacency to skip in level 2.
      const bool from_border = level2 && border_[i];
      for (u32 k = v.first_link[i]; k < v.first_link[i + 1]; ++k) {
        if (k + kAhead < v.link_count()) prefetch(*v.links[k + kAhead]);
        add_link(*v.links[k], from_border);
      }
    }
    resolve_targets();
    return v_;
  }

 private:
  // The fields of a link that add_link reads, requested without reading the link: a test of the
  // attributes' presence would wait for the very line it is meant to request. The attributes'
  // storage is taken to begin at the address of their optional; a wrong guess costs no more than a
  // useless request.
  static void prefetch(const IgpLink& l) {
    static const IgpLinkBgpLsAttributes a;
    static const std::ptrdiff_t offsets[] = {
        attrs_offset(&a.te_default_metric), attrs_offset(&a.igp_metric),
        static_cast<std::ptrdiff_t>(sizeof a)};  // where the optional keeps its presence
    __builtin_prefetch(&l.remote_igp_router_id);
    __builtin_prefetch(&l.multi_topology_id);
    const char* attrs = reinterpret_cast<const char*>(&l.bgp_ls_attributes);
    for (std::ptrdiff_t offset : offsets) __builtin_prefetch(attrs + offset);
  }

  void reserve_links(std::size_t count) {
    CompiledView& v = *v_;
    v.links.reserve(count);
    v.target.reserve(count);
    v.remote.reserve(count);
    v.link_flags.reserve(count);
    v.igp_metric.reserve(count);
    v.te_metric.reserve(count);
    v.mt_id.reserve(count);
    v.unreserved.reserve(count);
    id_end_.reserve(count);
    remote_end_.reserve(count);
    ids_.reserve(16 * count);
  }

  // Open addressing over the node indexes, at most half full; each slot keeps bits of the hash so
  // that a probe reads an id only when they match.
  void make_index() {
    std::size_t size = 16;
    while (size < 2 * v_->names.size()) size *= 2;
    slots_.assign(size, Slot{-1, 0, 0, 0});
    mask_ = size - 1;
    for (u32 i = 0; i < v_->node_count(); ++i) {
      const std::string_view name = v_->names[i];
      const std::size_t h = hash_of(name);
      std::size_t slot = h & mask_;
      while (slots_[slot].node >= 0) slot = (slot + 1) & mask_;
      slots_[slot] = Slot{static_cast<i32>(i), static_cast<u32>(h >> 32),
                          static_cast<u32>(name.data() - v_->name_chars.data()),
                          static_cast<u32>(name.size())};
    }
  }

  // Ids are short (a router id or system id, 7 to 17 characters): a few overlapping word loads and
  // two wide multiplies instead of a byte loop.
  static std::size_t hash_of(std::string_view id) {
    const char* p = id.data();
    const std::size_t n = id.size();
    u64 a = 0;
    u64 b = 0;
    if (n >= 8) {
      a = load8(p);
      b = load8(p + n - 8);
      for (std::size_t i = 8; i + 8 < n; i += 8) a = fold(a ^ load8(p + i), kSeed);
    } else if (n >= 4) {
      a = load4(p);
      b = load4(p + n - 4);
    } else if (n > 0) {
      a = static_cast<unsigned char>(p[0]) |
          static_cast<u64>(static_cast<unsigned char>(p[n / 2])) << 8 |
          static_cast<u64>(static_cast<unsigned char>(p[n - 1])) << 16;
    }
    return static_cast<std::size_t>(fold(a ^ kSeed, b ^ n ^ kOther));
  }

  static u64 load8(const char* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
  }

  static u64 load4(const char* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
  }

  static u64 fold(u64 x, u64 y) {
    const unsigned __int128 r = static_cast<unsigned __int128>(x) * y;
    return static_cast<u64>(r) ^ static_cast<u64>(r >> 64);
  }

  static constexpr u64 kSeed = 0x9E3779B97F4A7C15ull;
  static constexpr u64 kOther = 0xD6E8FEB86659FD93ull;

  i32 index_of(std::string_view id) const { return index_of(id, hash_of(id)); }

  i32 index_of(std::string_view id, std::size_t h) const {
    const u32 tag = static_cast<u32>(h >> 32);
    for (std::size_t slot = h & mask_; slots_[slot].node >= 0; slot = (slot + 1) & mask_) {
      const Slot& s = slots_[slot];
      if (s.tag == tag && s.length == id.size() &&
          std::string_view(v_->name_chars.data() + s.offset, s.length) == id) {
        return s.node;
      }
    }
    return -1;
  }

  // Requests what index_of(_, h) reads first: the slot, and the id it names when that is filled.
  void prefetch_slot(std::size_t h) const { __builtin_prefetch(&slots_[h & mask_]); }
  void prefetch_name(std::size_t h) const {
    const Slot& s = slots_[h & mask_];
    if (s.node >= 0) __builtin_prefetch(v_->name_chars.data() + s.offset);
  }

  void add_link(const IgpLink& link, bool from_border) {
    CompiledView& v = *v_;
    const auto* attrs = link.bgp_ls_attributes ? &*link.bgp_ls_attributes : nullptr;
    std::uint16_t f = 0;
    if (attrs) f |= CompiledView::kHasAttrs;
    if (attrs && attrs->igp_metric) f |= CompiledView::kHasIgp;
    if (attrs && attrs->te_default_metric) f |= CompiledView::kHasTe;
    if (link.multi_topology_id) f |= CompiledView::kHasMt;
    // Marked for now; resolve_targets keeps the mark when the far end is an l1_l2 node too.
    if (from_border && level1_route_key(link.route_key)) f |= CompiledView::kLevel1Adjacency;

    // In OSPF a link with a DR address leads to the LAN pseudonode "<router id>d<DR address>":
    // the remote router id is the start of the target's id.
    ids_ += link.remote_igp_router_id;
    remote_end_.push_back(static_cast<u32>(ids_.size()));
    if (leads_to_lan(link)) {
      ids_ += 'd';
      ids_ += *link.remote_ospf_dr_address;
    }
    id_end_.push_back(static_cast<u32>(ids_.size()));

    v.link_flags.push_back(f);
    v.igp_metric.push_back(attrs && attrs->igp_metric ? *attrs->igp_metric : 0);
    v.te_metric.push_back(attrs && attrs->te_default_metric ? *attrs->te_default_metric : 0);
    v.mt_id.push_back(link.multi_topology_id.value_or(0));
    v.unreserved.push_back(attrs ? &attrs->unreserved_bandwidth : nullptr);
  }

  bool leads_to_lan(const IgpLink& link) const {
    return !is_isis(d_) && link.remote_ospf_dr_address.has_value();
  }

  // The index of every link's target and remote router from the ids add_link copied. The slots
  // and ids a lookup reads lie anywhere in arrays larger than the cache: the hashes are computed
  // first, so that each lookup's slot, and then the id in it, can be requested a few links ahead.
  void resolve_targets() {
    CompiledView& v = *v_;
    const u32 n = v.link_count();
    std::vector<std::size_t> hashes(n);
    u32 begin = 0;
    for (u32 k = 0; k < n; ++k) {
      hashes[k] = hash_of(std::string_view(ids_.data() + begin, id_end_[k] - begin));
      begin = id_end_[k];
    }
    constexpr u32 kSlotAhead = 16;
    constexpr u32 kNameAhead = 8;
    for (u32 k = 0; k < std::min(kSlotAhead, n); ++k) prefetch_slot(hashes[k]);
    begin = 0;
    for (u32 k = 0; k < n; ++k) {
      if (k + kSlotAhead < n) prefetch_slot(hashes[k + kSlotAhead]);
      if (k + kNameAhead < n) prefetch_name(hashes[k + kNameAhead]);
      const std::string_view id(ids_.data() + begin, id_end_[k] - begin);
      const u32 remote_length = remote_end_[k] - begin;
      begin = id_end_[k];
      const i32 target = index_of(id, hashes[k]);
      v.target.push_back(target);
      v.remote.push_back(remote_length == id.size() ? target
                                                    : index_of(id.substr(0, remote_length)));
      if (v.link_flags[k] & CompiledView::kLevel1Adjacency) {
        // In IS-IS the target is the remote router; outside the domain it is looked up.
        const bool remote_border =
            target >= 0 ? border_[static_cast<u32>(target)]
                        : topology_.isis_l1_l2_nodes.count(v.links[k]->remote_igp_router_id) != 0;
        if (!remote_border)
          v.link_flags[k] &= static_cast<std::uint16_t>(~CompiledView::kLevel1Adjacency);
      }
    }
  }

  // A node and where its id lies, so that a probe reads no other array.
  struct Slot {
    i32 node;
    u32 tag;
    u32 offset;
    u32 length;
  };

  const Topology& topology_;
  SpfDomain d_;
  std::shared_ptr<CompiledView> v_;
  std::vector<const std::vector<IgpLink>*> lists_of_;
  std::vector<bool> border_;  // level 2: the node is a key of isis_l1_l2_nodes
  // Per link, the id of the node it leads to, one after the other; the remote router's id is the
  // start of it.
  std::string ids_;
  std::vector<u32> id_end_;
  std::vector<u32> remote_end_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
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

const LinkAttributes& CompiledView::attributes() const {
  if (!attributes_) attributes_ = std::make_unique<LinkAttributes>(build_link_attributes(*this));
  return *attributes_;
}

const LinkBandwidth& CompiledView::link_bandwidth() const {
  if (!bandwidth_) bandwidth_ = std::make_unique<LinkBandwidth>(*this);
  return *bandwidth_;
}

void CompiledView::bandwidth_written(const IgpLink& link, std::size_t priority, i64 value) const {
  if (bandwidth_) bandwidth_->written(link, priority, value);
}

CompiledViewCache::CompiledViewCache()
    : previous_(g_active_views), previous_observer_(set_unreserved_observer(this)) {
  g_active_views = this;
}

CompiledViewCache::~CompiledViewCache() {
  g_active_views = previous_;
  set_unreserved_observer(previous_observer_);
}

void CompiledViewCache::unreserved_written(const IgpLink& link, std::size_t priority, i64 value) {
  for (const auto& [key, view] : views_) view->bandwidth_written(link, priority, value);
  if (previous_observer_) previous_observer_->unreserved_written(link, priority, value);
}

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
