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

// Where inside a link's attributes the metrics read by add_link lie (the two are adjacent).
std::ptrdiff_t metrics_offset() {
  const IgpLinkBgpLsAttributes sample;
  return reinterpret_cast<const char*>(&sample.te_default_metric) -
         reinterpret_cast<const char*>(&sample);
}
const std::ptrdiff_t kMetricsOffset = metrics_offset();

// Where inside a node's attributes its flags lie.
std::ptrdiff_t node_flags_offset() {
  const NodeBgpLsAttributes sample;
  return reinterpret_cast<const char*>(&sample.node_flags) - reinterpret_cast<const char*>(&sample);
}
const std::ptrdiff_t kNodeFlagsOffset = node_flags_offset();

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

    // Both tables are first listed in key order by a walk that overlaps its misses
    // (common/map_entries.h); their entries are then read a few places ahead of their turn. Node
    // ids are copied into one buffer of the view before any link is read, which keeps the id
    // lookups of the links (one per link) inside a small, dense area instead of the store's
    // scattered map nodes.
    const std::vector<const NodeTable::value_type*> node_entries =
        entries_in_order(nodes, [](const NodeTable::value_type* e) { prefetch(*e); });
    const std::size_t node_count = node_entries.size();
    std::vector<u32> name_end;
    name_end.reserve(node_count);
    v.node_flags.reserve(node_count);
    // The walk requested the entries' lines; ids too long to lie inside their string are
    // requested some places ahead.
    constexpr std::size_t kEntriesAhead = 8;
    for (std::size_t i = 0; i < node_count; ++i) {
      if (i + kEntriesAhead < node_count) prefetch_outside(node_entries[i + kEntriesAhead]->first);
      const auto& [id, node] = *node_entries[i];
      v.name_chars += id;
      name_end.push_back(static_cast<u32>(v.name_chars.size()));
      v.node_flags.push_back(node_flags_of(id, node));
    }
    v.names.reserve(node_count);
    u32 begin = 0;
    for (u32 end : name_end) {
      v.names.emplace_back(v.name_chars.data() + begin, end - begin);
      begin = end;
    }
    make_index();

    // A node's links are the list of the links table under its id, if any. Both tables are in
    // id order, so the lists come in the order of the nodes they belong to.
    const std::vector<const LinkTable::value_type*> list_entries = entries_in_order(
        domain_links(topology_, d_), [](const LinkTable::value_type* e) { prefetch(*e); });
    const std::size_t list_count = list_entries.size();
    v.first_link.resize(node_count + 1);
    std::size_t next_node = 0;  // the first node whose links have not begun yet
    for (std::size_t j = 0; j < list_count; ++j) {
      if (j + kEntriesAhead < list_count) prefetch_outside(list_entries[j + kEntriesAhead]->first);
      // The list's node, if the node table has it, is the first one whose id is not below its id.
      const std::string_view id = list_entries[j]->first;
      int order = 1;
      while (next_node < node_count && (order = compare_ids(v.names[next_node], id)) < 0) {
        v.first_link[next_node++] = v.link_count();
      }
      if (order != 0) continue;
      v.first_link[next_node++] = v.link_count();
      for (const IgpLink& link : list_entries[j]->second) v.links.push_back(&link);
    }
    while (next_node <= node_count) v.first_link[next_node++] = v.link_count();
    if (level2) {
      border_.assign(node_count, false);
      for (const auto& [id, node] : topology_.isis_l1_l2_nodes) {
        if (const i32 i = index_of(id); i >= 0) border_[static_cast<u32>(i)] = true;
      }
    }

    // The links are read in view order with the ones a few places ahead already requested: each
    // link spreads the fields read here over several cache lines of a large record. This pass
    // only copies, into columns sized beforehand; what needs other memory (id lookups, SRLG
    // lists) comes in the passes after, so that the reads of several links overlap.
    const u32 n = v.link_count();
    v.link_flags.resize(n);
    v.igp_metric.resize(n);
    v.te_metric.resize(n);
    v.mt_id.resize(n);
    v.unreserved.resize(n);
    id_end_.resize(n);
    remote_end_.resize(n);
    ids_.resize(std::size_t{24} * n);
    Columns out{v.link_flags.data(), v.igp_metric.data(), v.te_metric.data(), v.mt_id.data(),
                v.unreserved.data(), id_end_.data(),      remote_end_.data()};
    hashes_.reset(new std::size_t[n]);
    std::size_t ids_size = 0;
    constexpr u32 kAhead = 8;
    for (u32 k = 0; k < std::min(kAhead, n); ++k) prefetch(*v.links[k]);
    for (u32 i = 0; i < v.node_count(); ++i) {
      // Only a link between two l1_l2 nodes can be a level-1 adjacency to skip in level 2.
      const bool from_border = level2 && border_[i];
      for (u32 k = v.first_link[i]; k < v.first_link[i + 1]; ++k) {
        if (k + kAhead < n) prefetch(*v.links[k + kAhead]);
        add_link(out, k, *v.links[k], from_border, ids_size);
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
    __builtin_prefetch(&l.remote_igp_router_id);
    __builtin_prefetch(&l.multi_topology_id);
    const char* attrs = reinterpret_cast<const char*>(&l.bgp_ls_attributes);
    __builtin_prefetch(attrs + kMetricsOffset);
    __builtin_prefetch(attrs +
                       sizeof(IgpLinkBgpLsAttributes));  // where the optional keeps its presence
  }

  // The lines of a node table entry that the node pass reads: the id, the pseudonode flag and the
  // overload flag with its optionals' presence.
  static void prefetch(const NodeTable::value_type& e) {
    __builtin_prefetch(&e.first);
    __builtin_prefetch(&e.second.pseudonode);
    const char* attrs = reinterpret_cast<const char*>(&e.second.bgp_ls_attributes);
    __builtin_prefetch(attrs + kNodeFlagsOffset);
    __builtin_prefetch(attrs + sizeof(NodeBgpLsAttributes));  // the optional's presence
  }

  // The characters of a string when they are not kept inside it (longer than its inline buffer).
  static void prefetch_outside(const std::string& s) {
    if (s.size() > 15) __builtin_prefetch(s.data());
  }

  // A links table entry: its id and the bounds of its list.
  static void prefetch(const LinkTable::value_type& e) {
    __builtin_prefetch(&e.first);
    __builtin_prefetch(&e.second);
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

  // Equality of two ids of n characters; most are 8 to 16 long, which two overlapping word loads
  // settle without a call.
  static bool same_chars(const char* a, const char* b, std::size_t n) {
    if (n < 8 || n > 16) return std::memcmp(a, b, n) == 0;
    return load8(a) == load8(b) && load8(a + n - 8) == load8(b + n - 8);
  }

  // Bytewise order of two ids, quick when they are equal, as the ids of a node and its list are.
  static int compare_ids(std::string_view a, std::string_view b) {
    if (a.size() == b.size() && same_chars(a.data(), b.data(), a.size())) return 0;
    return a.compare(b);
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
          same_chars(v_->name_chars.data() + s.offset, id.data(), id.size())) {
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

  // Where add_link writes link k's data: the view's columns and the builder's id bounds.
  struct Columns {
    std::uint16_t* flags;
    i32* igp_metric;
    i32* te_metric;
    i32* mt_id;
    const std::optional<std::vector<i64>>** unreserved;
    u32* id_end;
    u32* remote_end;
  };

  void add_link(const Columns& out, u32 k, const IgpLink& link, bool from_border,
                std::size_t& ids_size) {
    const auto* attrs = link.bgp_ls_attributes ? &*link.bgp_ls_attributes : nullptr;
    std::uint16_t f = 0;
    if (attrs) f |= CompiledView::kHasAttrs;
    if (attrs && attrs->igp_metric) f |= CompiledView::kHasIgp;
    if (attrs && attrs->te_default_metric) f |= CompiledView::kHasTe;
    if (link.multi_topology_id) f |= CompiledView::kHasMt;
    // Marked for now; resolve_targets keeps the mark when the far end is an l1_l2 node too.
    if (from_border && level1_route_key(link.route_key)) f |= CompiledView::kLevel1Adjacency;
    out.flags[k] = f;
    out.igp_metric[k] = attrs && attrs->igp_metric ? *attrs->igp_metric : 0;
    out.te_metric[k] = attrs && attrs->te_default_metric ? *attrs->te_default_metric : 0;
    out.mt_id[k] = link.multi_topology_id.value_or(0);
    out.unreserved[k] = attrs ? &attrs->unreserved_bandwidth : nullptr;

    // In OSPF a link with a DR address leads to the LAN pseudonode "<router id>d<DR address>":
    // the remote router id is the start of the target's id.
    const std::string& remote_id = link.remote_igp_router_id;
    const std::string* dr = leads_to_lan(link) ? &*link.remote_ospf_dr_address : nullptr;
    const std::size_t needed = ids_size + remote_id.size() + (dr ? 1 + dr->size() : 0);
    if (needed > ids_.size()) ids_.resize(std::max(needed, 2 * ids_.size()));
    char* ids = ids_.data();
    const std::size_t begin = ids_size;
    std::memcpy(ids + ids_size, remote_id.data(), remote_id.size());
    ids_size += remote_id.size();
    out.remote_end[k] = static_cast<u32>(ids_size);
    if (dr) {
      ids[ids_size++] = 'd';
      std::memcpy(ids + ids_size, dr->data(), dr->size());
      ids_size += dr->size();
    }
    out.id_end[k] = static_cast<u32>(ids_size);
    hashes_[k] = hash_of(std::string_view(ids + begin, ids_size - begin));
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
    const std::size_t* hashes = hashes_.get();
    v.target.resize(n);
    v.remote.resize(n);
    constexpr u32 kSlotAhead = 16;
    constexpr u32 kNameAhead = 8;
    for (u32 k = 0; k < std::min(kSlotAhead, n); ++k) prefetch_slot(hashes[k]);
    u32 begin = 0;
    for (u32 k = 0; k < n; ++k) {
      if (k + kSlotAhead < n) prefetch_slot(hashes[k + kSlotAhead]);
      if (k + kNameAhead < n) prefetch_name(hashes[k + kNameAhead]);
      const std::string_view id(ids_.data() + begin, id_end_[k] - begin);
      const u32 remote_length = remote_end_[k] - begin;
      begin = id_end_[k];
      const i32 target = index_of(id, hashes[k]);
      v.target[k] = target;
      v.remote[k] = remote_length == id.size() ? target : index_of(id.substr(0, remote_length));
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
  std::vector<bool> border_;  // level 2: the node is a key of isis_l1_l2_nodes
  // Per link, the id of the node it leads to, one after the other; the remote router's id is the
  // start of it.
  std::string ids_;
  std::vector<u32> id_end_;
  std::vector<u32> remote_end_;
  std::unique_ptr<std::size_t[]> hashes_;  // of the ids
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
