/*
 * Collects the engine's broker records into an EngineOutput and renders it as a text report.
 * take_record parses each record's value as a JSON array and dispatches on its topic. It counts
 * recalculation runs, keeps the last policy seen under each name, and stores egress peer lists and
 * link lists under their ids. A value that cannot be read only increments unreadable. summary_text
 * then groups policies by policy_kind_of, shows the top three failure reasons for each kind, and
 * ranks links by their reserved share.
 */
#include "feed/summary.h"

#include <algorithm>
#include <cstdio>

#include "feed/messages.h"
#include "json/codec.h"
#include "json/parse.h"

namespace qv::feed {

namespace {

// Only strings and int64 values render; anything else becomes "?", so a key can still be built
// from it.
std::string text_of(const json::Value& v) {
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_int64()) return std::to_string(v.get_int64());
  return "?";
}

// The reason a failed policy shows: its candidate path's when the policy only says they failed.
std::string failure_reason(const Policy& p) {
  // Prefers reason_failed. Without it, the reason is "no reason given" for a valid config, or else
  // the invalid-config reason. The first candidate path that has a reason is appended, as in "a:
  // b".
  std::string reason =
      p.reason_failed.value_or(p.valid_config ? "no reason given" : p.invalid_config_reason);
  if (p.candidate_paths) {
    for (const CandidatePath& cp : *p.candidate_paths) {
      if (cp.reason_failed) return reason + ": " + *cp.reason_failed;
    }
  }
  return reason;
}

struct Kind {
  i32 calculated = 0;
  i32 failed = 0;
  std::map<std::string, i32> reasons;
};

}  // namespace

// Records with any other topic, or with an unexpected item count, are dropped without counting as
// unreadable. A later record under the same key replaces the earlier one.
void take_record(EngineOutput& out, const BrokerRecord& record) {
  auto parsed = json::parse(record.value);
  if (!parsed || !parsed->is_array()) {
    ++out.unreadable;
    return;
  }
  const auto& items = parsed->get_array();
  if (record.topic == "PolicyRecalcStats") {
    ++out.runs;
  } else if (record.topic == "UpdatePolicy" && items.size() == 3 && items[0].is_string()) {
    auto policy = json::read<Policy>(items[2]);
    if (!policy) {
      ++out.unreadable;
      return;
    }
    const std::string name(items[0].get_string());
    out.policies[name] = std::move(*policy);
    out.kinds[name] = text_of(items[1]);
  } else if (record.topic == "UpdateBandwidth" && items.size() == 4) {
    // A string in the first item marks an egress-peer update, keyed by the third item. Otherwise
    // the record is a link list, keyed by the first three items joined with "/".
    if (items[0].is_string()) {
      auto peers = json::read<std::vector<ConfiguredEgressPeer>>(items[3]);
      if (!peers) {
        ++out.unreadable;
        return;
      }
      out.peers[text_of(items[2])] = std::move(*peers);
      return;
    }
    auto links = json::read<std::vector<IgpLink>>(items[3]);
    if (!links) {
      ++out.unreadable;
      return;
    }
    out.links[text_of(items[0]) + "/" + text_of(items[1]) + "/" + text_of(items[2])] =
        std::move(*links);
  }
}

std::string summary_text(const EngineOutput& out, std::size_t busiest) {
  // std::map keeps the kinds in name order, so the report lists them alphabetically.
  std::map<std::string, Kind> kinds;
  for (const auto& [name, p] : out.policies) {
    Kind& k = kinds[policy_kind_of(name)];
    if (p.success) {
      ++k.calculated;
    } else {
      ++k.failed;
      ++k.reasons[failure_reason(p)];
    }
  }
  std::string text;
  // snprintf truncates any line longer than 511 characters, such as one with a long failure
  // reason.
  char line[512];
  std::snprintf(line, sizeof line, "runs seen: %d, policies: %zu\n", out.runs, out.policies.size());
  text += line;
  for (const auto& [kind, k] : kinds) {
    std::snprintf(line, sizeof line, "%-15s calculated %5d  failed %5d\n", kind.c_str(),
                  k.calculated, k.failed);
    text += line;
    std::vector<std::pair<i32, std::string>> reasons;
    for (const auto& [reason, count] : k.reasons) reasons.push_back({count, reason});
    // Reasons are ordered by count descending, with the text breaking ties so the output is
    // stable.
    std::sort(reasons.begin(), reasons.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (std::size_t i = 0; i < reasons.size() && i < 3; ++i) {
      std::snprintf(line, sizeof line, "    %4d x %s\n", reasons[i].first,
                    reasons[i].second.c_str());
      text += line;
    }
  }
  struct Busy {
    double share;
    i64 used;
    i64 total;
    std::size_t holders;
    std::string what;
  };
  std::vector<Busy> links;
  for (const auto& [key, list] : out.links) {
    for (const IgpLink& l : list) {
      if (!l.bgp_ls_attributes) continue;
      const auto& a = *l.bgp_ls_attributes;
      if (!a.max_reservable_bandwidth || !a.unreserved_bandwidth ||
          a.unreserved_bandwidth->size() < 8 || *a.max_reservable_bandwidth <= 0) {
        continue;
      }
      // Uses the eighth unreserved entry, index 7. With 1000 reservable and 250 unreserved, used
      // is 750 and the share is 0.75. Links with nothing reserved are left out.
      i64 used = *a.max_reservable_bandwidth - (*a.unreserved_bandwidth)[7];
      if (used <= 0) continue;
      std::size_t holders = 0;
      if (l.provisioned_policies) {
        // Names are summed across all priorities, so a policy listed at two priorities counts
        // twice.
        for (const auto& [priority, names] : *l.provisioned_policies) holders += names.size();
      }
      links.push_back(
          Busy{static_cast<double>(used) / static_cast<double>(*a.max_reservable_bandwidth), used,
               *a.max_reservable_bandwidth, holders,
               l.igp_router_id + " -> " + l.remote_igp_router_id + " (" +
                   l.ipv4_interface_address.value_or("?") + ")"});
    }
  }
  // Sorted by share descending, with ties broken by description. Only the first `busiest` links
  // are printed.
  std::sort(links.begin(), links.end(), [](const Busy& a, const Busy& b) {
    return a.share != b.share ? a.share > b.share : a.what < b.what;
  });
  text += links.empty() ? "no bandwidth reserved on any link\n" : "busiest links:\n";
  for (std::size_t i = 0; i < links.size() && i < busiest; ++i) {
    std::snprintf(line, sizeof line, "  %s  %lld of %lld reserved (%.1f%%), %zu policies\n",
                  links[i].what.c_str(), static_cast<long long>(links[i].used),
                  static_cast<long long>(links[i].total), 100 * links[i].share, links[i].holders);
    text += line;
  }
  return text;
}

}  // namespace qv::feed
