// The label-forwarding model of tests/support on drawn networks where the forwarding of a list is
// worked out by hand: it accepts the lists that reach the endpoint at the path's cost through every
// loose hop, and names the check that a faulty list fails; its search finds a list where one
// forwards and says no, or gives up, where none does within its bounds.

#include "support/label_forwarding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/builders.h"

namespace qv::test {
namespace {

// Routers are "1".."9", IS-IS level 2, SRGB 16000/8000, prefix "1.1.1.<n>" with SID index n. Each
// drawn link "a-b igp/te" goes both ways, carries the local adjacency SID 24000 + 10a + b from a
// to b and names b's end "10.b.a". A LAN's routers link into its pseudonode at 1/1 and out of it at
// 0/0, and carry LAN adjacency SIDs 25000 + 10a + b towards each other member b.
struct Drawing {
  Topology t;

  explicit Drawing(const std::string& links) {
    std::istringstream in(links);
    std::string item;
    while (std::getline(in, item, ',')) {
      int a = 0, b = 0, igp = 0, te = 0;
      if (std::sscanf(item.c_str(), " %d-%d %d/%d", &a, &b, &igp, &te) != 4) continue;
      add_link(router(a), router(b), igp, te, 24000 + 10 * a + b);
      add_link(router(b), router(a), igp, te, 24000 + 10 * b + a);
    }
  }

  const std::string& router(int n) {
    const std::string id = std::to_string(n);
    if (!t.isis_l2_nodes.count(id)) {
      t.isis_l2_nodes[id] = node(16000, 8000);
      t.isis_prefixes["1.1.1." + id] = {prefix(id, n)};
    }
    return t.isis_l2_nodes.find(id)->first;
  }

  IgpLink& add_link(const std::string& from, const std::string& to, i32 igp, i32 te,
                    std::optional<i32> adj = {}) {
    IgpLink& l = t.isis_links[from].emplace_back(link(from, to, igp, "10." + to + "." + from));
    l.bgp_ls_attributes->te_default_metric = te;
    if (adj) {
      AdjSid s;
      s.adj_flags = AdjFlags{false, {}, {}, false, true, true, false};
      s.adj_sid = *adj;
      l.bgp_ls_attributes->adj_sids = std::vector<AdjSid>{s};
    }
    return l;
  }

  Drawing& lan(const std::string& pseudonode, const std::vector<int>& members) {
    Node p;
    p.pseudonode = true;
    t.isis_l2_nodes[pseudonode] = p;
    for (int a : members) {
      IgpLink& in = add_link(router(a), pseudonode, 1, 1);
      auto& sids = in.bgp_ls_attributes->lan_adj_sids.emplace();
      for (int b : members) {
        if (b == a) continue;
        LanAdjSid s;
        s.adj_flags = AdjFlags{false, {}, {}, false, true, true, false};
        s.neighbor_router_id = std::to_string(b);
        s.lan_adj_sid = 25000 + 10 * a + b;
        sids.push_back(s);
      }
      add_link(pseudonode, router(a), 0, 0);
    }
    return *this;
  }

  // A global adjacency SID of index `index` on the link from a to b.
  Drawing& global(int a, int b, i32 index) {
    for (IgpLink& l : t.isis_links[std::to_string(a)]) {
      if (l.remote_igp_router_id != std::to_string(b)) continue;
      AdjSid s;
      s.adj_flags = AdjFlags{false, {}, {}, false, false, false, false};
      s.adj_sid = index;
      l.bgp_ls_attributes->adj_sids->push_back(s);
    }
    return *this;
  }
};

// "16003" is a prefix label, "adj 1-2" the adjacency 1->2, "lan 1-3" the LAN adjacency 1->3,
// "gadj 16900" an adjacency label of that value.
SidList labels(const std::vector<std::string>& words) {
  SidList list;
  for (const std::string& w : words) {
    int a = 0, b = 0;
    if (std::sscanf(w.c_str(), "adj %d-%d", &a, &b) == 2) {
      list.push_back({AdjSidSubObject{"ipv4", 24000 + 10 * a + b, "", ""}});
    } else if (std::sscanf(w.c_str(), "lan %d-%d", &a, &b) == 2) {
      list.push_back({AdjSidSubObject{"ipv4", 25000 + 10 * a + b, "", ""}});
    } else if (std::sscanf(w.c_str(), "gadj %d", &a) == 1) {
      list.push_back({AdjSidSubObject{"ipv4", a, "", ""}});
    } else {
      list.push_back({PrefixSidSubObject{"ipv4", std::stoi(w), ""}});
    }
  }
  return list;
}

struct Faulty {
  std::vector<std::string> list;
  std::string why;  // a piece of the failure text: the check that fails
};

struct Case {
  const char* name;
  std::string links;
  std::function<void(Drawing&)> more;
  int headend, endpoint;
  std::string metric;
  std::vector<std::vector<int>> loose;  // each hop: the routers its address names
  i64 cost;
  std::vector<std::vector<std::string>> sound;
  std::vector<Faulty> faulty;
  std::map<std::size_t, StrictLink> strict = {};  // by position in `loose`
};

void none(Drawing&) {}

ForwardingCheck path_check(const Case& c) {
  ForwardingCheck check{
      std::to_string(c.headend), std::to_string(c.endpoint), c.metric, {}, c.cost, {}, c.strict};
  for (const auto& routers : c.loose) {
    auto& ids = check.loose_hops.emplace_back();
    for (int r : routers) ids.push_back(std::to_string(r));
  }
  return check;
}

// The row's sound lists forward, and its faulty ones fail the check they name.
void expect_judged(const Case& c, const LabelForwarding& net) {
  const ForwardingCheck check = path_check(c);
  for (const auto& words : c.sound) {
    const Forwarded f = net.forward(labels(words), check);
    EXPECT_TRUE(f.ok()) << c.name << " " << words.front() << ": " << f.failure;
    EXPECT_FALSE(f.costs.empty()) << c.name;
  }
  for (const Faulty& bad : c.faulty) {
    const Forwarded f = net.forward(labels(bad.list), check);
    EXPECT_NE(f.failure.find(bad.why), std::string::npos)
        << c.name << " " << bad.list.front() << ": " << f.failure;
  }
}

TEST(LabelForwarding, DrawnListsAreJudgedAsWorkedOutByHand) {
  // clang-format off
  const Case cases[] = {
      // Two te paths of cost 3, 1-2-4 and 1-3-4; from 2 the IGP goes 2-5-4 (te 18).
      {"A2 pass-through", "1-2 1/2, 1-3 1/1, 3-2 5/1, 2-4 10/1, 3-4 1/2, 2-5 1/9, 5-4 1/9",
       none, 1, 4, "te", {}, 3,
       {{"adj 1-2", "adj 2-4"}, {"16003", "16004"}},
       {{{"16002", "16004"}, "costs 20, not 3"}}},
      {"B1 take-over", "1-2 2/2, 2-3 1/1, 2-4 5/1, 2-5 5/1, 3-6 2/1, 4-6 1/1, 5-6 1/2",
       none, 1, 6, "te", {}, 4,
       {{"16003", "16006"}},
       {{{"16005", "16006"}, "costs 8, not 4"}}},
      // The IGP from 4 to 3 goes 4-2-3 (te 3) and 4-5-1-3 (te 5).
      {"queued equal-cost branches", "1-2 5/2, 1-3 2/1, 1-5 1/3, 2-3 3/1, 2-4 1/2, 3-6 1/1, 4-5 1/1",
       none, 4, 1, "te", {}, 4,
       {{"16005", "16001"}, {"16002", "adj 2-1"}},
       {{{"16003", "16001"}, "costs 6, not 4"}}},
      // The IGP from 4 to 3 has three branches; 4-2-1-3 costs te 8.
      {"A2 and queued branches", "1-2 1/2, 1-3 1/3, 1-4 2/1, 2-3 2/1, 2-4 1/3",
       none, 4, 3, "te", {}, 4,
       {{"adj 4-1", "16003"}, {"adj 4-2", "adj 2-3"}},
       {{{"16003"}, "branch 4>2>1>3: costs 8, not 4"}}},
      {"loose hop skipped", "1-2 3/1, 1-4 1/3, 2-3 5/2, 3-4 1/1",
       none, 1, 2, "igp", {{3}}, 7,
       {{"16003", "16002"}, {"adj 1-4", "adj 4-3", "adj 3-2"}},
       {{{"16002"}, "misses loose hop 1"}}},
      // The path comes back over 2 after the loose hop 3.
      {"loose hop doubling back", "1-2 1/1, 2-3 1/1, 2-4 1/1",
       none, 1, 4, "igp", {{3}}, 4,
       {{"16003", "16004"}},
       {{{"16004"}, "misses loose hop 1"}, {{"16003"}, "ends off the endpoint 4"}}},
      {"loose hop, equal-cost way back",
       "1-2 1/3, 1-4 1/3, 1-5 1/1, 2-3 5/1, 2-4 1/1, 2-5 2/1, 3-5 3/2, 5-6 3/2",
       none, 1, 2, "igp", {{3}}, 9,
       {{"16003", "16002"}},
       {{{"16002"}, "misses loose hop 1"}}},
      // 1 and 2 on LAN P1, 3 and 4 on LAN P2, P1 linked to P2: 1 reaches 4 at cost 1.
      {"pseudonode chain", "",
       [](Drawing& d) { d.lan("P1", {1, 2}).lan("P2", {3, 4}).add_link("P1", "P2", 0, 0); },
       1, 4, "igp", {}, 1,
       {{"16004"}},
       {{{"16002", "16004"}, "costs 2, not 1"}, {{"lan 1-2"}, "ends off the endpoint 4"}}},
      {"LAN adjacency", "",
       [](Drawing& d) { d.lan("P1", {1, 2, 3}); },
       1, 3, "te", {}, 1,
       {{"lan 1-3"}, {"16003"}},
       {{{"lan 1-4"}, "adjacency label 25014 of 1 unknown"}}},
      // 2 reads labels in its SRGB 500000/8000, both as first hop and after an adjacency.
      {"label read in the reader's SRGB", "1-2 1/1, 2-3 1/1",
       [](Drawing& d) { d.t.isis_l2_nodes["2"] = node(500000, 8000); },
       1, 3, "igp", {}, 2,
       {{"500003"}, {"adj 1-2", "500003"}, {"adj 1-2", "adj 2-3"}},
       {{{"16003"}, "prefix label 16003 means nothing to 1's first hops"},
        {{"adj 1-2", "16003"}, "label 1, branch 1>2: prefix label 16003 means nothing to 2"}}},
      // Anycast: 2 and 3 are equal-cost ends; of 3 and 5 only the nearer, 3, is one; 2 and 6 are
      // equal-cost ends, but 6 is farther from 4.
      {"anycast", "1-2 1/1, 1-3 1/1, 2-4 1/1, 3-4 1/1, 4-5 1/1, 1-6 1/1, 6-5 1/1",
       [](Drawing& d) {
         d.t.isis_prefixes["9.9.9.1"] = {prefix("2", 50), prefix("3", 50)};
         d.t.isis_prefixes["9.9.9.2"] = {prefix("3", 60), prefix("5", 60)};
         d.t.isis_prefixes["9.9.9.3"] = {prefix("2", 80), prefix("6", 80)};
       },
       1, 4, "te", {}, 2,
       {{"16050", "16004"}, {"16060", "16004"}},
       {{{"16080", "16004"}, "branch 1>6>5>4: costs 3, not 2"},
        {{"adj 1-2", "16050"}, "ends off the endpoint 4"}}},
      {"adjacency of another router", "1-2 1/1, 2-3 1/1",
       none, 1, 3, "igp", {}, 2,
       {{"adj 1-2", "adj 2-3"}},
       {{{"adj 2-3"}, "adjacency label 24023 of 1 unknown"}}},
      // The global adjacency SID 900 of 3-4 is read in the SRGB of the router it reaches (the
      // first label in a first hop's): the IGP from 1 to 3 splits over 2 and 5.
      {"global adjacency of another router", "1-2 1/1, 2-3 1/1, 1-5 1/1, 5-3 1/1, 3-4 1/1",
       [](Drawing& d) { d.global(3, 4, 900); d.t.isis_l2_nodes["5"] = node(30000, 8000); },
       1, 4, "igp", {{5}}, 3,
       {{"30005", "gadj 30900"}, {"adj 1-5", "gadj 30900"}},
       {{{"gadj 16900"}, "branch 1>2>3>4: misses loose hop 1"},
        {{"30005", "gadj 16900"}, "adjacency label 16900 of 5 unknown"}}},
      // The IGP from 1 to 2 splits over 3; the strict hop takes the link 1-2.
      {"strict hop", "1-2 2/2, 1-3 1/1, 3-2 1/1, 2-4 1/1",
       none, 1, 4, "igp", {{2}}, 3,
       {{"adj 1-2", "16004"}},
       {{{"16004"}, "branch 1>3>2>4: misses loose hop 1"}},
       {{0, {"1", "10.2.1"}}}},
      {"pseudonodes linked both ways", "",
       [](Drawing& d) {
         d.lan("P1", {1, 2}).lan("P2", {3, 4}).add_link("P1", "P2", 0, 0);
         d.add_link("P2", "P1", 0, 0);
       },
       1, 4, "igp", {}, 1,
       {{"16004"}},
       {{{"16002", "16004"}, "costs 2, not 1"}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    Drawing d(c.links);
    c.more(d);
    expect_judged(c, LabelForwarding(d.t, "isis", d.t.isis_l2_nodes));
  }
}

// 1 reaches 2 at te 2 straight and over 3, but its IGP goes straight to 2, whose SRGB is 30000: a
// first label in 3's SRGB is lost there unless the check names 3 as a first hop it may be meant
// for.
TEST(LabelForwarding, FirstLabelInTheSrgbOfAPathFirstHopTheIgpDoesNotUse) {
  Drawing d("1-2 1/2, 1-3 2/1, 3-2 3/1");
  d.t.isis_l2_nodes["2"] = node(30000, 8000);
  const LabelForwarding net(d.t, "isis", d.t.isis_l2_nodes);
  ForwardingCheck check{"1", "2", "te", {}, 2, {}};
  EXPECT_TRUE(net.forward(labels({"30002"}), check).ok());
  EXPECT_EQ(net.forward(labels({"16002"}), check).failure,
            "label 0, branch 1: prefix label 16002 means nothing to 1's first hops");
  check.first_hops = {"3"};
  const Forwarded lenient = net.forward(labels({"16002"}), check);
  EXPECT_TRUE(lenient.ok()) << lenient.failure;
  EXPECT_EQ(lenient.costs, std::vector<i64>{2});  // the IGP branch, straight to 2
}

struct SearchCase {
  Case path;  // its sound and faulty lists are judged as above
  SearchLimits limits;
  ListSearch::Outcome outcome;
  std::vector<std::string> found;  // the list found: the fewest labels
};

TEST(LabelForwarding, SearchFindsAListWhereOneForwards) {
  const SearchLimits limits;
  // clang-format off
  const SearchCase cases[] = {
      // A strict hop over the link 1-2 names 2; the path comes back over 2 from the loose hop 3.
      {{"strict hop", "1-2 1/1, 2-3 1/1, 2-4 1/1", none, 1, 4, "igp", {{2}, {3}}, 4,
        {{"16002", "16003", "16004"}}, {{{"16004"}, "misses loose hop 2"}}},
       limits, ListSearch::kFound, {"16003", "16004"}},
      {{"comes back to a segment start", "1-2 1/1, 2-3 1/1", none, 1, 2, "igp", {{2}, {3}}, 3,
        {{"16002", "16003", "16002"}}, {{{"16003"}, "ends off the endpoint 2"}}},
       limits, ListSearch::kFound, {"16003", "16002"}},
      // Of the anycast routers 3 and 6, 3 is the nearer; 6 lies beyond the endpoint.
      {{"anycast loose hop", "1-2 1/1, 2-3 1/1, 2-4 1/1, 4-5 1/1, 5-6 1/1",
        [](Drawing& d) { d.t.isis_prefixes["9.9.9.1"] = {prefix("3", 50), prefix("6", 50)}; },
        1, 4, "igp", {{3, 6}}, 4,
        {{"16050", "16004"}}, {{{"16006", "16004"}, "costs 6, not 4"}}},
       limits, ListSearch::kFound, {"16003", "16004"}},
      // The IGP from 1 to 2 splits over 3, where te costs 10: only the adjacency keeps te 1.
      {{"only an adjacency label", "1-2 2/1, 1-3 1/5, 3-2 1/5", none, 1, 2, "te", {}, 1,
        {}, {{{"16002"}, "costs 10, not 1"}}},
       limits, ListSearch::kFound, {"adj 1-2"}},
      // The IGP from 1 to 2 splits over 3 at the same cost: only the adjacency takes the link.
      {{"strict hop with equal-cost branches around it", "1-2 2/2, 1-3 1/1, 3-2 1/1, 2-4 1/1",
        none, 1, 4, "igp", {{2}}, 3, {}, {{{"16004"}, "misses loose hop 1"}},
        {{0, {"1", "10.2.1"}}}},
       limits, ListSearch::kFound, {"adj 1-2", "16004"}},
      // The IGP from 1 to 3 goes on from 2 over 5 (te 12); one label keeps te 3: the global
      // adjacency SID of 2-3, read by 4 and carried to 2.
      {{"a global adjacency label", "1-4 1/1, 4-2 1/1, 2-3 5/1, 2-5 1/5, 5-3 1/5",
        [](Drawing& d) { d.global(2, 3, 900); }, 1, 3, "te", {}, 3,
        {{"16002", "adj 2-3"}}, {{{"16003"}, "costs 12, not 3"}}},
       limits, ListSearch::kFound, {"gadj 16900"}},
      {{"first label in its reader's SRGB", "1-2 1/1, 2-3 1/1",
        [](Drawing& d) { d.t.isis_l2_nodes["2"] = node(500000, 8000); },
        1, 3, "igp", {}, 2, {{"adj 1-2", "500003"}}, {}},
       limits, ListSearch::kFound, {"500003"}},
      {{"cost below any walk", "1-2 1/1, 2-3 1/1, 2-4 1/1", none, 1, 4, "igp", {{2}, {3}}, 3,
        {}, {{{"16003", "16004"}, "costs 4, not 3"}}},
       limits, ListSearch::kNone, {}},
      {{"waypoint out of reach", "1-2 1/1, 2-3 1/1",
        [](Drawing& d) { d.router(4); },
        1, 3, "igp", {{4}}, 2, {}, {}},
       limits, ListSearch::kNone, {}},
      {{"lists of one label only", "1-2 1/1, 2-3 1/1, 2-4 1/1", none, 1, 4, "igp", {{2}, {3}}, 4,
        {}, {}},
       {1, 20000}, ListSearch::kGaveUp, {}},
      {{"one state only", "1-2 1/1, 2-3 1/1, 2-4 1/1", none, 1, 4, "igp", {{2}, {3}}, 4,
        {}, {}},
       {8, 1}, ListSearch::kGaveUp, {}},
  };
  // clang-format on
  for (const SearchCase& c : cases) {
    Drawing d(c.path.links);
    c.path.more(d);
    const LabelForwarding net(d.t, "isis", d.t.isis_l2_nodes);
    const ForwardingCheck check = path_check(c.path);
    const ListSearch search = net.find_list(check, c.limits);
    EXPECT_EQ(search.outcome, c.outcome) << c.path.name;
    EXPECT_EQ(search.list, c.found.empty() ? SidList{} : labels(c.found)) << c.path.name;
    if (search.outcome == ListSearch::kFound) {
      const Forwarded f = net.forward(search.list, check);
      EXPECT_TRUE(f.ok()) << c.path.name << ": " << f.failure;
    }
    expect_judged(c.path, net);
  }
}

}  // namespace
}  // namespace qv::test
