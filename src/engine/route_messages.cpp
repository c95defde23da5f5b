/*
 * Applies route add and delete messages to the engine's stores. The items of a message are the
 * operation, the topology id, the database name, the route key and, for an add, the payload. The
 * topology id selects an IGP topology, the egress-peer store, or one of two stores held directly
 * in the engine state. The database name then selects a table row, which reads, stores or erases
 * the entry and supplies the log lines. After a change the matching lookup index is invalidated,
 * link removals are noted for result reuse, and a recalculation is requested. Messages with a
 * malformed operation or text item are dropped without a recalculation.
 */
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/engine_loop.h"
#include "engine/handlers.h"
#include "engine/log_publisher.h"
#include "engine/reuse_removals.h"
#include "json/codec.h"
#include "path/topology_index.h"

namespace qv {

namespace {

// ---- stores and their tables ----

template <class>
struct MemberOf;
// Splits a pointer to a data member into the store that holds it and its table type, so one
// template argument names both.
template <class S, class T>
struct MemberOf<T S::*> {
  using Store = S;
  using Table = T;
};

// Reads the payload as the table's entry and stores it under the key, replacing the old entry;
// false (nothing stored) when the payload cannot be read.
template <auto Member>
bool store_entry(typename MemberOf<decltype(Member)>::Store& store, const std::string& key,
                 const json::Value& payload) {
  using Entry = typename MemberOf<decltype(Member)>::Table::mapped_type;
  // When the payload cannot be read, the old entry under the key is left unchanged.
  auto entry = json::read<Entry>(payload);
  if (!entry) return false;
  (store.*Member).insert_or_assign(key, std::move(*entry));
  return true;
}

// Removes the key's entry; false when there was none.
template <auto Member>
bool erase_entry(typename MemberOf<decltype(Member)>::Store& store, const std::string& key) {
  // Erasing a key that is absent changes nothing and returns false.
  return (store.*Member).erase(key) != 0;
}

// One table of a store, named by its database name, with its log lines.
template <class Store>
struct TableRow {
  // Matched exactly against item 2. It is empty for the single stores, which never look it up.
  std::string_view database;
  std::string_view add_line;
  std::string_view error_line;
  std::string_view del_line;
  // Function pointers bound to one member, so that a plain array of rows can be searched at run
  // time.
  bool (*store)(Store&, const std::string&, const json::Value&);
  bool (*erase)(Store&, const std::string&);
};

template <auto Member>
constexpr auto row(std::string_view database, std::string_view add_line,
                   std::string_view error_line, std::string_view del_line) {
  using Store = typename MemberOf<decltype(Member)>::Store;
  // store_entry and erase_entry are instantiated per member, so a row carries no state beyond its
  // pointers and lines.
  return TableRow<Store>{
      database, add_line, error_line, del_line, &store_entry<Member>, &erase_entry<Member>};
}

// Shared by every row whose payload has the same entry type.
constexpr std::string_view kNodeError =
    "Unable to deserealize received route as IgpNode, route_key {}";
constexpr std::string_view kLinkError =
    "Unable to deserealize received route as IgpLink, route_key {}";
constexpr std::string_view kPrefixError =
    "Unable to deserealize received route as IgpPrefix, route_key {}";

// In the "add" lines the first {} is the topology id, the second the route key.
const TableRow<Topology> kTopologyTables[] = {
    row<&Topology::isis_l1_nodes>("isis_l1_nodes",
                                  "Updating ISIS L1 nodes for topology-id {} router-id {}",
                                  kNodeError, "Deleting system-id from ISIS L1 nodes {}"),
    row<&Topology::isis_l2_nodes>("isis_l2_nodes",
                                  "Updating ISIS L2 nodes for topology-id {} router-id {}",
                                  kNodeError, "Deleting system-id from ISIS L2 nodes {}"),
    row<&Topology::isis_l1_l2_nodes>("isis_l1_l2_nodes",
                                     "Updating ISIS L1L2 nodes for topology-id {} router-id {}",
                                     kNodeError, "Deleting system-id from ISIS L1L2 nodes {}"),
    row<&Topology::ospf_area_0_nodes>("ospf_area_0_nodes",
                                      "Updating OSPF area 0 nodes for topology-id {} router-id {}",
                                      kNodeError, "Deleting router-id from OSPF area 0 nodes {}"),
    row<&Topology::ospf_area_non_0_nodes>(
        "ospf_area_non_0_nodes", "Updating OSPF area non 0 nodes for topology-id {} router-id {}",
        kNodeError, "Deleting router-id from OSPF area non 0 nodes {}"),
    row<&Topology::ospf_abr_nodes>("ospf_abr_nodes",
                                   "Updating OSPF ABR nodes for topology-id {} router-id {}",
                                   kNodeError, "Deleting router-id from OSPF ABR nodes {}"),
    row<&Topology::isis_links>("isis_links", "Updating ISIS links for topology-id {} router-id {}",
                               kLinkError, "Deleting system-id from ISIS links {}"),
    row<&Topology::ospf_links>("ospf_links", "Updating OSPF links for topology-id {} router-id {}",
                               kLinkError, "Deleting router-id from OSPF links {}"),
    row<&Topology::isis_prefixes>("isis_prefixes",
                                  "Updating ISIS prefixes for topology-id {} router-id {}",
                                  kPrefixError, "Deleting system-id from ISIS prefixes {}"),
    row<&Topology::ospf_prefixes>("ospf_prefixes",
                                  "Updating OSPF prefixes for topology-id {} router-id {}",
                                  kPrefixError, "Deleting router-id from OSPF prefixes {}"),
    row<&Topology::isis_rid_sysid_mappings>(
        "isis_rid_sysid_mappings",
        "Updating ISIS RID-SysID mappings for topology-id {} router-id {}",
        "Unable to deserealize received route as String, route_key {}",
        "Deleting system-id from ISIS RID-SysID mappings {}"),
};

// Every line has the route key (the egress router id) in place of {}.
const TableRow<EpeTopology> kEpeTables[] = {
    row<&EpeTopology::configured_egress_nodes>(
        "configured_egress_nodes", "Updating configured egress peers for router-id {}",
        "Unable to deserealize Configured Egress Peers for router-id {}",
        "Deleting configured egress peers for router-id {}"),
    row<&EpeTopology::ls_links>("ls_links", "Updating LS links for router-id {}",
                                "Unable to deserealize BGP LS Links for router-id {}",
                                "Deleting LS links for router-id {}"),
    row<&EpeTopology::lu_links>("lu_links", "Updating LU links for router-id {}",
                                "Unable to deserealize BGP LU Links for router-id {}",
                                "Deleting LU links for router-id {}"),
};

// A linear, exact-match search. It returns null for a name that no row has, and callers treat that
// as an unknown database.
template <class Store, std::size_t N>
const TableRow<Store>* find_table(const TableRow<Store> (&rows)[N], std::string_view database) {
  for (const auto& r : rows) {
    if (r.database == database) return &r;
  }
  return nullptr;
}

// A store of its own, addressed by a topology id word; {} is the route key in every line.
struct SingleStore {
  // Logged before the payload is read, whatever the outcome.
  std::string_view first_add_line;
  std::string_view first_del_line;
  TableRow<EngineState> table;
};

const SingleStore kSampledPoliciesStore{
    "Received AddRoute for route_key {}, topology_id sampled-policies",
    "Received DelRoute for route_key {}, topology_id sampled policies",
    row<&EngineState::sampled_policies>("", "Updating sampled policies for for router-id {}",
                                        "Unable to deserealize sampled policies for router-id {}",
                                        "Deleting router-id from sampled policies {}")};

const SingleStore kMultiTopologyNodesStore{
    "Received AddRoute for route_key {}, topology_id MT-nodes",
    "Received DelRoute for route_key {}, topology_id MT-nodes",
    row<&EngineState::multi_topology_nodes>(
        "", "Updating multi-topology nodes for for router-id {}",
        "Unable to deserealize Mapped Topologies for Multi-topology node router-id {}",
        "Deleting router-id from multi-topology nodes {}")};

// ---- the topology id (item 1) ----

enum class TopologyKind {
  kIgp,          // an integer: a topology of topology_database
  kOtherNumber,  // a fraction, an exponent or an integer beyond the signed 64-bit range
  kEpe,          // "epe"
  kSampledPolicies,
  kMultiTopologyNodes,
  kUnknownWord,
  kUnknownType,  // null, a boolean, an array or an object
};

struct TopologyWord {
  std::string_view word;
  TopologyKind kind;
};

// Matched exactly and case-sensitively, so "EPE" counts as an unknown word.
constexpr TopologyWord kTopologyWords[] = {
    {"epe", TopologyKind::kEpe},
    {"sampled_policies", TopologyKind::kSampledPolicies},
    {"multi_topology_nodes", TopologyKind::kMultiTopologyNodes},
};

// The id field is read only when the kind is kIgp.
struct TopologyId {
  TopologyKind kind;
  i32 id = 0;  // for kIgp: the low 32 bits of the integer
};

TopologyId classify_topology_id(const json::Value& v) {
  // is_int64 is tested before is_number, so any integer in the signed 64-bit range is an IGP
  // topology. The cast keeps the low 32 bits, so 4294967297 and 1 both address topology 1.
  if (v.is_int64()) return {TopologyKind::kIgp, static_cast<i32>(v.get_int64())};
  if (v.is_number()) return {TopologyKind::kOtherNumber};
  if (v.is_string()) {
    std::string_view s(v.get_string().data(), v.get_string().size());
    for (const auto& w : kTopologyWords) {
      if (w.word == s) return {w.kind};
    }
    return {TopologyKind::kUnknownWord};
  }
  return {TopologyKind::kUnknownType};
}

// ---- handling ----

std::optional<std::string> text_of(const json::Value& v) {
  // Only strings are accepted: a number item yields nothing rather than its text.
  if (!v.is_string()) return std::nullopt;
  return std::string(v.get_string().data(), v.get_string().size());
}

// The topology's path-lookup indexes no longer match it.
void on_topology_changed(EngineState& s, i32 topology_id) {
  // With no index there is nothing to invalidate.
  if (s.topology_index) s.topology_index->invalidate(topology_id);
}

// The egress-link index no longer matches the egress-peer store.
void on_egress_store_changed(EngineState& s) {
  if (s.topology_index) s.topology_index->invalidate_egress();
}

class RouteMessage {
 public:
  RouteMessage(Engine& e, const MessageItems& items) : e_(e), items_(items) {}

  void handle() {
    // A non-string operation is logged by text. An operation string other than "add" or "del" is
    // dropped without a log line.
    auto operation = text(0);
    if (!operation) return;
    bool add;
    if (*operation == "add") {
      add = true;
    } else if (*operation == "del") {
      add = false;
    } else {
      return;
    }
    TopologyId topology = classify_topology_id(items_[1]);
    switch (topology.kind) {
      case TopologyKind::kIgp:
        add ? add_igp(topology.id) : del_igp(topology.id);
        return;
      case TopologyKind::kOtherNumber:
        // A number that is not an int64 changes no store, yet it still requests a recalculation.
        request_recalculation(e_);
        return;
      case TopologyKind::kEpe:
        add ? add_epe() : del_epe();
        return;
      case TopologyKind::kSampledPolicies:
        add ? add_single(kSampledPoliciesStore) : del_single(kSampledPoliciesStore);
        return;
      case TopologyKind::kMultiTopologyNodes:
        add ? add_single(kMultiTopologyNodesStore) : del_single(kMultiTopologyNodesStore);
        return;
      case TopologyKind::kUnknownWord:
        // items_[1] is known to be a string here, because the word was classified from it.
        log("error",
            fill("Unable to deseralize received message for topology {} which is neither "
                 "EPE nor MT-nodes",
                 {std::string_view(items_[1].get_string().data(), items_[1].get_string().size())}));
        return;
      case TopologyKind::kUnknownType:
        log("error", "Received topology id of unknown format which is neither Number nor String");
        return;
    }
  }

 private:
  void add_igp(i32 id) {
    // The key is read only when the database is text, so a bad database logs one error instead of
    // two.
    auto database = text(2);
    auto key = database ? text(3) : std::nullopt;
    if (!key) return;
    std::string id_text = std::to_string(id);
    log("debug", fill("Received AddRoute for route_key {}, database name {}, topology_id {}",
                      {*key, *database, id_text}));
    auto& topologies = e_.state.topology_database;
    auto it = topologies.find(id);
    // The topology is created before the database and payload are checked. An unknown database
    // name or an unreadable payload therefore still leaves the new, possibly empty, topology in
    // place, with its index invalidated.
    if (it == topologies.end()) {
      it = topologies.emplace(id, Topology{}).first;
      on_topology_changed(e_.state, id);
      log("debug", fill("Creating new topology_id {}", {id_text}));
    }
    const auto* table = find_table(kTopologyTables, *database);
    // An unknown database stores nothing but still requests a recalculation.
    if (!table) {
      request_recalculation(e_);
      return;
    }
    // A kept result may stand a link taken out of a list: the run is told which.
    LinkTable* links = link_table(it->second, *database);
    // The old list is copied rather than referenced, because store replaces the key's list and the
    // old links must be held before it runs.
    std::vector<IgpLink> before;
    if (links) {
      if (auto old = links->find(*key); old != links->end()) before = old->second;
    }
    if (!table->store(it->second, *key, items_[4])) {
      log("error", fill(table->error_line, {*key}));
      return;
    }
    // Reached only after a successful store, so the key's list has just been written. The IS-IS
    // flag comes from which of the topology's two link tables this is.
    if (links) {
      note_removed_links(e_.state.reuse, id, links == &it->second.isis_links, *key, before,
                         &links->at(*key));
    }
    // Every successful add invalidates the index, even when the new entry equals the old one.
    on_topology_changed(e_.state, id);
    log("debug", fill(table->add_line, {id_text, *key}));
    request_recalculation(e_);
  }

  void del_igp(i32 id) {
    auto database = text(2);
    auto key = database ? text(3) : std::nullopt;
    if (!key) return;
    std::string id_text = std::to_string(id);
    log("debug", fill("Received DelRoute for route_key {}, database name {}, topology_id {}",
                      {*key, *database, id_text}));
    auto& topologies = e_.state.topology_database;
    auto it = topologies.find(id);
    // A delete for an unknown topology logs an error and requests no recalculation.
    if (it == topologies.end()) {
      log("error", fill("Received DelRoute for non-existent topology-id {}", {id_text}));
      return;
    }
    const auto* table = find_table(kTopologyTables, *database);
    // The removal is noted before the erase, with no after list, so every link of the old list
    // counts as removed.
    if (const LinkTable* links = table ? link_table(it->second, *database) : nullptr) {
      if (auto old = links->find(*key); old != links->end()) {
        note_removed_links(e_.state.reuse, id, links == &it->second.isis_links, *key, old->second,
                           nullptr);
      }
    }
    // An unknown database or an absent key erases nothing and leaves the index valid, but the
    // recalculation below is still requested.
    if (table && table->erase(it->second, *key)) {
      on_topology_changed(e_.state, id);
      log("debug", fill(table->del_line, {*key}));
    }
    // Checked even when nothing was erased, so a topology left empty (for example one created by
    // an add with an unknown database) is removed by any delete addressed to it.
    if (it->second.all_empty()) {
      log("debug", fill("Removing empty topology {}", {id_text}));
      topologies.erase(it);
      // The index is invalidated again once the topology itself is gone.
      on_topology_changed(e_.state, id);
    }
    request_recalculation(e_);
  }

  void add_epe() {
    auto database = text(2);
    auto key = database ? text(3) : std::nullopt;
    if (!key) return;
    log("debug", fill("Received AddRoute for route_key {}, database name {}, topology_id EPE",
                      {*key, *database}));
    // Changes to the egress-peer tables are not noted as link removals; only the egress index is
    // invalidated.
    const auto* table = find_table(kEpeTables, *database);
    if (!table) {
      request_recalculation(e_);
      return;
    }
    if (!table->store(e_.state.epe_database, *key, items_[4])) {
      log("error", fill(table->error_line, {*key}));
      return;
    }
    on_egress_store_changed(e_.state);
    log("debug", fill(table->add_line, {*key}));
    request_recalculation(e_);
  }

  void del_epe() {
    auto database = text(2);
    auto key = database ? text(3) : std::nullopt;
    if (!key) return;
    log("debug", fill("Received DelRoute for route_key {}, database name {}, topology_id EPE",
                      {*key, *database}));
    const auto* table = find_table(kEpeTables, *database);
    // A delete with an unknown database or an absent key changes nothing, yet it still requests a
    // recalculation.
    if (table && table->erase(e_.state.epe_database, *key)) {
      on_egress_store_changed(e_.state);
      log("debug", fill(table->del_line, {*key}));
    }
    request_recalculation(e_);
  }

  void add_single(const SingleStore& store) {
    // Item 2, the database name, is not read for these stores, because the topology word alone
    // picks the table.
    auto key = text(3);
    if (!key) return;
    log("debug", fill(store.first_add_line, {*key}));
    // Stores into the engine state itself, so there is no lookup index to invalidate.
    if (!store.table.store(e_.state, *key, items_[4])) {
      log("error", fill(store.table.error_line, {*key}));
      return;
    }
    log("debug", fill(store.table.add_line, {*key}));
    request_recalculation(e_);
  }

  void del_single(const SingleStore& store) {
    auto key = text(3);
    if (!key) return;
    log("debug", fill(store.first_del_line, {*key}));
    // The delete is logged only when an entry was there, and the recalculation follows either way.
    if (store.table.erase(e_.state, *key)) log("debug", fill(store.table.del_line, {*key}));
    request_recalculation(e_);
  }

  // Item i as text; an item that must be text but is not rejects the message.
  std::optional<std::string> text(std::size_t i) {
    // Every failure logs the item's index, so callers can simply return on nullopt.
    auto t = text_of(items_[i]);
    if (!t)
      log("error",
          fill("Received route message whose item {} is not a string", {std::to_string(i)}));
    return t;
  }

  // Forwards to log_engine with this message's engine.
  void log(std::string_view level, std::string_view line) { log_engine(e_, level, line); }

  Engine& e_;
  const MessageItems& items_;
};

}  // namespace

// Handles deletes as well as adds: the operation item chooses which.
void handle_add_route(Engine& engine, const MessageItems& items) {
  RouteMessage(engine, items).handle();
}

}  // namespace qv
