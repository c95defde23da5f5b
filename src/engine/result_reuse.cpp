/*
 * Lets a run put back an earlier calculation's result instead of calculating a policy again. The
 * constructor digests the stores and keeps earlier results only when nothing changed but links
 * taken out of lists, rechecking the affected ones. The before_calculation and after_calculation
 * pair follows a plain policy's calculation through the SPF lookup observer and the line-keeping
 * sink. It records the input and output digests, the cache keys looked up with their counts, and
 * the log lines. The reuse method matches the input digest, replays the lookups and lines, and
 * restamps the times.
 */
#include "engine/result_reuse.h"

#include <algorithm>
#include <set>
#include <utility>

#include "json/record_digest.h"

namespace qv {

// Gives each (topology, domain, node) a dense id equal to its index in spf_keys. For example, the
// first key gets 0, a new one gets 1, and a repeat of the first returns 0.
u32 ReuseBook::spf_key_id(i32 topology_id, SpfDomain domain, std::string_view node) {
  auto [it, added] = spf_key_ids.try_emplace({topology_id, domain, std::string(node)},
                                             static_cast<u32>(spf_keys.size()));
  if (added) spf_keys.push_back(SpfKey{topology_id, domain, std::string(node)});
  return it->second;
}

namespace {

void mix(u64& h, u64 x) { h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

// A candidate path qualifies only when none of its optional constraints is set, its path option is
// "dynamic" and its metric is absent or "igp".
bool plain_candidate_path(const CandidatePath& cp) {
  return !cp.rsvp_te && !cp.disjoint && !cp.multipath_limit && !cp.bandwidth &&
         !cp.bandwidth_type && !cp.minimum_bandwidth && !cp.nominal_bandwidth &&
         !cp.maximum_bandwidth && !cp.affinity_set_name && !cp.include_constraint &&
         !cp.include_affinity_list && !cp.include_affinity_value && !cp.exclude_affinity_list &&
         !cp.exclude_affinity_value && !cp.include_srlg_list && !cp.exclude_srlg_list &&
         cp.path_option == "dynamic" && !cp.explicit_path_name && !cp.explicit_path_indexes &&
         !cp.endpoint_override && !cp.capacity_profile_name && (!cp.metric || *cp.metric == "igp");
}

// A policy whose calculation reads only what a kept result accounts for.
bool plain_policy(const Policy& p) {
  return p.valid_config && !p.shutdown && !p.rsvp_te.value_or(false) &&
         !p.epe_only.value_or(false) && p.headend && p.topology_id && !p.bandwidth &&
         !p.bandwidth_type && !p.minimum_bandwidth && !p.maximum_bandwidth && p.candidate_paths &&
         p.candidate_paths->size() == 1 && plain_candidate_path(p.candidate_paths->front());
}

bool plain_result(const Policy& p) {
  // A result qualifies only when it succeeded with exactly one path chunk that has no EPE
  // topology, no MT id and a single headend. Callers rely on this before reading the chunks'
  // front().
  if (!p.success || !p.path_chunks || p.path_chunks->size() != 1) return false;
  const PathChunk& chunk = p.path_chunks->front();
  return !chunk.epe_topology && !chunk.mt_id && chunk.headend_list.size() == 1;
}

// What a calculation writes anew and a generated record does not hold.
void clear_calculated_fields(Policy& policy) {
  // These are the same five fields that policy_input_digest sets aside, so a record cleared here
  // digests to its input digest.
  policy.path_chunks.reset();
  policy.endpoint_dict.reset();
  policy.sid_lists.reset();
  policy.last_recalc_time.reset();
  policy.calculation_time_ms.reset();
}

// Topologies where some prefix has more than one router advertising it: the nearest of them, seen
// from a node of a path, may lie off the path, so their results are not kept.
std::set<i32> anycast_topologies(const TopologyDatabase& topologies) {
  std::set<i32> out;
  for (const auto& [id, t] : topologies) {
    for (const PrefixTable* table : {&t.isis_prefixes, &t.ospf_prefixes}) {
      for (const auto& [prefix, adverts] : *table) {
        for (const IgpPrefix& advert : adverts) {
          // Each advert is compared with the first in its list, so a single differing router id
          // for any prefix marks the whole topology.
          if (advert.igp_router_id != adverts.front().igp_router_id) out.insert(id);
        }
      }
    }
  }
  return out;
}

// domain_word and domain_protocol by SpfDomain, as views: every repeated lookup compares them, and
// the C strings would be measured each time.
constexpr std::string_view kLevelWords[] = {"l1", "l2", "area_0", "area_non_0"};
constexpr std::string_view kProtocolWords[] = {"isis", "isis", "ospf", "ospf"};

}  // namespace

StoreDigest store_digest(const EngineState& s) {
  StoreDigest d;
  u64 h = 0;
  for (const auto& [id, t] : s.topology_database) {
    mix(h, static_cast<u64>(static_cast<u32>(id)));
    for (const NodeTable* nodes :
         {&t.isis_l1_nodes, &t.isis_l2_nodes, &t.isis_l1_l2_nodes, &t.ospf_area_0_nodes,
          &t.ospf_area_non_0_nodes, &t.ospf_abr_nodes}) {
      mix(h, json::digest_of(*nodes));
    }
    mix(h, json::digest_of(t.isis_rid_sysid_mappings));
    mix(h, json::digest_of(t.isis_prefixes));
    mix(h, json::digest_of(t.ospf_prefixes));
    for (const bool isis : {true, false}) {
      for (const auto& [node, list] : isis ? t.isis_links : t.ospf_links) {
        // Each (topology, IS-IS or OSPF, node) link list gets its own digests, sorted so
        // removals_only can test containment; everything else is folded into d.rest.
        std::vector<u64>& digests = d.link_lists[{id, isis, node}];
        for (const IgpLink& link : list) digests.push_back(json::digest_of(link));
        std::sort(digests.begin(), digests.end());
      }
    }
  }
  mix(h, json::digest_of(s.epe_database.configured_egress_nodes));
  mix(h, json::digest_of(s.epe_database.ls_links));
  mix(h, json::digest_of(s.epe_database.lu_links));
  mix(h, json::digest_of(s.multi_topology_nodes));
  mix(h, json::digest_of(s.sampled_policies));
  d.rest = h;
  return d;
}

bool removals_only(const StoreDigest& before, const StoreDigest& now,
                   std::vector<LinkListKey>& changed) {
  if (before.rest != now.rest) return false;
  auto b = before.link_lists.begin();
  auto n = now.link_lists.begin();
  while (b != before.link_lists.end() || n != now.link_lists.end()) {
    // Both maps are walked together in key order, like a merge. A key found only before counts as
    // a removal when its list held links.
    if (n == now.link_lists.end() || (b != before.link_lists.end() && b->first < n->first)) {
      if (!b->second.empty()) changed.push_back(b->first);
      ++b;
    } else if (b == before.link_lists.end() || n->first < b->first) {
      // A key found only now with links means links were added, which is more than a removal.
      if (!n->second.empty()) return false;
      ++n;
    } else {
      if (b->second != n->second) {
        // Sorted digests: the new list must be a sub-multiset of the old one.
        if (!std::includes(b->second.begin(), b->second.end(), n->second.begin(),
                           n->second.end())) {
          return false;
        }
        // For example, going from {a,b,c} to {a,c} passes includes and records the key, while
        // going to {a,d} fails and ends reuse.
        changed.push_back(b->first);
      }
      ++b;
      ++n;
    }
  }
  return true;
}

bool keep_calculated_record(KeptResult& kept, const Policy& generated) {
  if (generated.path_chunks || generated.endpoint_dict || generated.sid_lists ||
      generated.last_recalc_time || generated.calculation_time_ms) {
    return false;
  }
  // Without those, the record's digest is its input digest.
  const u64 digest = json::digest_of(generated);
  // Setting in_place tells reuse to take placed_input as the input digest instead of digesting the
  // record again.
  if (digest != kept.input && digest != kept.output) return false;
  kept.in_place = true;
  kept.placed_input = digest;
  return true;
}

u64 policy_input_digest(Policy& policy) {
  // Moved out and back rather than copied: the path can be large.
  auto chunks = std::move(policy.path_chunks);
  auto endpoint = std::move(policy.endpoint_dict);
  auto lists = std::move(policy.sid_lists);
  auto recalc = std::move(policy.last_recalc_time);
  auto took = std::move(policy.calculation_time_ms);
  // The resets make each field absent for the digest, whatever state a move leaves behind.
  policy.path_chunks.reset();
  policy.endpoint_dict.reset();
  policy.sid_lists.reset();
  policy.last_recalc_time.reset();
  policy.calculation_time_ms.reset();
  const u64 digest = json::digest_of(policy);
  policy.path_chunks = std::move(chunks);
  policy.endpoint_dict = std::move(endpoint);
  policy.sid_lists = std::move(lists);
  policy.last_recalc_time = std::move(recalc);
  policy.calculation_time_ms = std::move(took);
  return digest;
}

void LineKeepingSink::log(std::string_view category, std::string_view level,
                          std::string_view text) {
  out_.log(category, level, text);
  if (into_) into_->push_back({std::string(category), std::string(level), std::string(text)});
}

RunReuse::RunReuse(EngineState& state, LogSink& out, bool on)
    : s_(state), book_(state.reuse), sink_(out), on_(on) {
  // Turning reuse off clears the kept results, the set-aside records and the digest, so turning it
  // on again compares against nothing and reuses nothing.
  if (!on_) {
    book_.kept.clear();
    book_.previous.clear();
    book_.digest.reset();
    forget_removed_links();
    return;
  }
  auto now = std::make_unique<StoreDigest>(store_digest(s_));
  std::vector<LinkListKey> changed;
  // With no earlier digest, or any change beyond removals, every kept result is dropped. With
  // removals only, the kept result of each stored policy is checked against the changed lists.
  if (!book_.digest || !removals_only(*book_.digest, *now, changed)) {
    book_.kept.clear();
  } else if (!changed.empty()) {
    // The calculated records are the stored ones: nothing has been set aside yet. The table is
    // walked in order and each name found by hash, which costs less than the other way round.
    RemovalCheck check(s_, std::move(changed));
    std::size_t checked = 0;
    for (const auto& [name, policy] : s_.policies) {
      auto kept = book_.kept.find(name);
      if (kept == book_.kept.end()) continue;
      ++checked;
      if (!plain_result(policy) || !check.stands(kept->second, policy)) book_.kept.erase(kept);
    }
    // Fewer checks than entries left means some kept name has no stored policy; the erase removes
    // such names.
    if (checked < book_.kept.size()) {
      std::erase_if(book_.kept, [&](const auto& kept) { return !s_.policies.count(kept.first); });
    }
  }
  forget_removed_links();
  book_.digest = std::move(now);
}

void RunReuse::begin_calculations() {
  if (!on_ || observing_) return;
  // The anycast set is fixed once calculations start. The observer is installed only once, and the
  // previous observer is kept so the destructor can put it back.
  anycast_ = anycast_topologies(s_.topology_database);
  previous_observer_ = set_spf_lookup_observer(this);
  observing_ = true;
}

RunReuse::~RunReuse() {
  if (!on_) return;
  if (observing_) set_spf_lookup_observer(previous_observer_);
  book_.previous.clear();
  for (auto& [name, kept] : book_.kept) kept.in_place = false;
  // Results of policies that are gone; a name taken again is told apart by its record.
  if (book_.kept.size() > s_.policies.size()) {
    std::erase_if(book_.kept, [&](const auto& kept) { return !s_.policies.count(kept.first); });
  }
}

void RunReuse::looked_up(SpfCache& entry, i32 topology_id, std::string_view node, bool stored) {
  // The tag holds the entry's key plus one until the entry is stored anew.
  if (stored || entry.observer_tag == 0) {
    const u32 id = book_.spf_key_id(topology_id, entry.run->view->domain, node);
    if (id >= entries_.size()) entries_.resize(id + 1, nullptr);
    entries_[id] = &entry;
    entry.observer_tag = id + 1;
  }
  const u32 key = entry.observer_tag - 1;
  if (!following_) return;
  // A deferred entry makes a plain run.
  if (entry.run && !entry.run->plain) impure_ = true;
  if (key >= stamp_.size()) {
    stamp_.resize(key + 1, 0);
    slot_.resize(key + 1, 0);
  }
  // stamp_now_ rises with each followed calculation, so older stamps read as unseen without
  // clearing stamp_. A key's first lookup appends it and later lookups add to its count, so three
  // lookups of key 7 give {7, 3}.
  if (stamp_[key] != stamp_now_) {
    stamp_[key] = stamp_now_;
    slot_[key] = static_cast<u32>(lookups_.size());
    lookups_.push_back({key, 0});
  }
  ++lookups_[slot_[key]].count;
}

void RunReuse::forget_removed_links() {
  book_.removed_links.clear();
  book_.removed_links_incomplete = false;
}

SpfCache* RunReuse::serving(u32 key) {
  const SpfKey& k = book_.spf_keys[key];
  if (key >= entries_.size()) entries_.resize(key + 1, nullptr);
  SpfCache* e = entries_[key];
  if (!e) {
    auto topology = s_.spf_cache.find(k.topology_id);
    if (topology == s_.spf_cache.end()) return nullptr;
    auto found = topology->second.find(k.node);
    if (found == topology->second.end()) return nullptr;
    e = &found->second;
    entries_[key] = e;
  }
  const auto d = static_cast<std::size_t>(k.domain);
  // An entry serves only while it holds or defers a run for the key's level and protocol; for
  // example, domain index 1 needs "l2" and "isis".
  if ((!e->run && !e->deferred) || e->level != kLevelWords[d] || e->protocol != kProtocolWords[d]) {
    return nullptr;
  }
  return e;
}

bool RunReuse::reuse(const std::string& name, bool debug, Clock& clock) {
  input_name_.clear();
  if (!on_) return false;
  auto kept = book_.kept.find(name);
  if (kept == book_.kept.end()) return false;
  auto policy = s_.policies.find(name);
  if (policy == s_.policies.end()) return false;
  KeptResult& k = kept->second;
  auto previous = book_.previous.end();
  if (std::exchange(k.in_place, false)) {
    // The calculated record stands where the generated one would: a calculation starts from it
    // as from that one, once it no longer holds what a calculation writes anew.
    input_ = k.placed_input;
    input_name_ = name;
    // A debug policy, a result that is no longer plain, or a serving run that is not plain sends
    // the policy to calculation. It is first emptied of calculated fields, so it starts as a
    // generated record would.
    if (debug || !plain_result(policy->second) || !lookups_plain(k)) {
      clear_calculated_fields(policy->second);
      return false;
    }
  } else {
    if (debug) return false;
    // The calculated record: the one this run's expansion replaced, else the stored one.
    previous = book_.previous.find(name);
    if (!plain_result(previous != book_.previous.end() ? previous->second : policy->second)) {
      return false;
    }
    input_ = policy_input_digest(policy->second);
    input_name_ = name;
    if (input_ != k.input && input_ != k.output) return false;
    if (!lookups_plain(k)) return false;
  }

  const auto start = clock.monotonic();
  // The entries found above serve until an entry is made here, which may take another's place.
  bool made = false;
  for (std::size_t i = 0; i < k.lookups.size(); ++i) {
    const KeptLookup& l = k.lookups[i];
    if (SpfCache* e = made ? serving(l.key) : serving_now_[i]) {
      // A serving entry takes the kept count as hits. A missing one gets a deferred entry made
      // with that count, tagged with the key id plus one.
      e->hits += l.count;
    } else {
      const SpfKey& key = book_.spf_keys[l.key];
      SpfCache* stored =
          defer_spf_lookups(s_.spf_cache, key.topology_id, key.node, key.domain, l.count);
      stored->observer_tag = l.key + 1;
      entries_[l.key] = stored;
      made = true;
    }
  }
  // The kept lines go straight to the outer sink, so replaying them is never copied as new lines.
  for (const KeptLine& line : k.lines) sink_.out().log(line.category, line.level, line.text);
  if (previous != book_.previous.end()) {
    // A record set aside by this run's expansion is the calculated record that the kept result
    // describes, so it replaces the stored one.
    policy->second = std::move(previous->second);
    book_.previous.erase(previous);
  }
  Policy& stored = policy->second;
  stored.last_recalc_time = clock.local_time_text();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - start).count();
  stored.calculation_time_ms = std::to_string(elapsed > 0 ? static_cast<u64>(elapsed) : 0);
  ++book_.reused;
  return true;
}

bool RunReuse::lookups_plain(const KeptResult& k) {
  serving_now_.clear();
  for (const KeptLookup& l : k.lookups) {
    SpfCache* e = serving(l.key);
    if (e && e->run && !e->run->plain) return false;
    serving_now_.push_back(e);
  }
  return true;
}

void RunReuse::before_calculation(const std::string& name, bool debug) {
  following_ = false;
  if (!on_) return;
  auto policy = s_.policies.find(name);
  if (debug || policy == s_.policies.end() || !plain_policy(policy->second)) {
    // A policy that is debugged, unknown or not plain loses any kept result and is not followed.
    book_.kept.erase(name);
    return;
  }
  if (input_name_ != name) input_ = policy_input_digest(policy->second);
  input_name_.clear();
  following_ = true;
  impure_ = false;
  ++stamp_now_;
  lookups_.clear();
  lines_.clear();
  sink_.keep(&lines_);
}

void RunReuse::after_calculation(const std::string& name, const PolicyCalculation& result) {
  sink_.keep(nullptr);
  if (!on_) return;
  // Any set-aside record for this name is dropped, because the calculation has now written the
  // stored record.
  book_.previous.erase(name);
  const bool followed = std::exchange(following_, false);
  if (!followed) return;
  auto policy = s_.policies.find(name);
  // A result is kept only when it succeeded, kicked no policy, read no run that is not plain, is
  // itself plain, and lies on a topology without anycast prefixes.
  if (!result.success || !result.kicked_policies.empty() || impure_ ||
      policy == s_.policies.end() || !plain_result(policy->second) ||
      anycast_.count(policy->second.path_chunks->front().topology_id) != 0) {
    book_.kept.erase(name);
    return;
  }
  KeptResult k;
  k.input = input_;
  k.output = policy_input_digest(policy->second);
  k.lookups = lookups_;
  k.lines = std::move(lines_);
  lines_ = {};
  book_.kept.insert_or_assign(name, std::move(k));
}

}  // namespace qv
