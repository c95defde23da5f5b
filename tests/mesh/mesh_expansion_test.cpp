/*
 * Tests generate_policies_from_mesh_template, which turns a mesh template and a topology database
 * into one policy per admitted pair of head node and remote endpoint prefix. Drawn writes nodes,
 * router-id mappings, node-SID prefixes, areas and two-way links into topology kTopo. expand runs
 * the generator with a fresh PolicyIdManager and a CapturedLines sink. The tests then compare
 * policy names, indexes, logged lines and stderr. Names take the form h<router
 * id>_e<prefix>_c<color>, which name() builds for the expected sets.
 */
#include "mesh/mesh_expansion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "path/endpoints_reachability.h"

namespace qv {
namespace {

using Names = std::vector<std::string>;
using Lines = std::vector<std::string>;

// The one topology every Drawn writes into; mesh_template points at it, so a case that sets
// another id finds no topology.
constexpr i32 kTopo = 1;

// Keeps every logged line, and fails the test if the generator logs under any category but
// template or at any level but info.
class CapturedLines : public LogSink {
 public:
  Lines lines;
  void log(std::string_view category, std::string_view level, std::string_view text) override {
    EXPECT_EQ(category, "template");
    EXPECT_EQ(level, "info");
    lines.emplace_back(text);
  }
  // How many lines equal text exactly; used where a line must appear once, or once per node met.
  long count(const std::string& text) const { return std::count(lines.begin(), lines.end(), text); }
};

// An advertisement that carries a usable node SID under both protocols' flag rules.
IgpPrefix node_sid(const std::string& node, i32 sid) {
  IgpPrefix p;
  p.igp_router_id = node;
  p.bgp_ls_attributes.emplace();
  // The SID value is the only field that differs between nodes; Drawn hands them out as 1, 2, 3 in
  // call order.
  auto& ps = p.bgp_ls_attributes->prefix_sid.emplace();
  ps.prefix_sid = sid;
  ps.prefix_flags.node = true;
  ps.prefix_flags.readvertisement = false;
  ps.prefix_flags.mapping_server = false;
  p.bgp_ls_attributes->prefix_attribute_flags.emplace().node = true;
  return p;
}

// A drawn topology: nodes with their router ids, prefixes and areas, and links.
struct Drawn {
  TopologyDatabase db;
  // Refers to db's entry for kTopo, created by operator[]; it is declared after db so that db
  // exists first.
  Topology& t = db[kTopo];
  // Each prefix added takes the next SID, so SIDs are unique within one Drawn.
  i32 next_sid = 1;

  // An IS-IS node in the given tables; router id and prefixes only when given.
  Drawn& isis(const std::string& id, std::initializer_list<NodeTable Topology::*> tables,
              std::optional<std::string> router_id, std::optional<std::string> v4,
              std::optional<std::string> v6 = {}, std::optional<std::string> area = {}) {
    for (auto table : tables) {
      // Creates the node in every listed table, e.g. both kL1 and kL2 for a node in both levels.
      // The area is written into each table's node only when given.
      Node& n = (t.*table)[id];
      if (area) n.bgp_ls_attributes.emplace().isis_area_id = area;
    }
    // Maps router id to system id. Leaving router_id out makes a node with no router id for the
    // generator to find.
    if (router_id) t.isis_rid_sysid_mappings[*router_id] = id;
    if (v4) t.isis_prefixes[*v4] = {node_sid(id, next_sid++)};
    if (v6) t.isis_prefixes[*v6] = {node_sid(id, next_sid++)};
    return *this;
  }

  Drawn& ospf(const std::string& id, NodeTable Topology::*table, std::optional<std::string> v4,
              std::optional<std::string> area = {}) {
    (t.*table)[id].ospf_area_id = area;
    if (v4) t.ospf_prefixes[*v4] = {node_sid(id, next_sid++)};
    return *this;
  }

  // Links both ways between a and b.
  Drawn& link(const std::string& a, const std::string& b, bool ospf = false) {
    // Each direction gets its own IgpLink with metric 10, stored under its from node in the chosen
    // protocol's list.
    auto& links = ospf ? t.ospf_links : t.isis_links;
    for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
      IgpLink l;
      l.route_key = from + ">" + to;
      l.igp_router_id = from;
      l.remote_igp_router_id = to;
      l.ipv4_neighbor_address = "192.168.0." + to;
      l.bgp_ls_attributes.emplace().igp_metric = 10;
      links[from].push_back(l);
    }
    return *this;
  }
};

// Member pointers that pick the node table isis and ospf write into.
constexpr auto kL1 = &Topology::isis_l1_nodes;
constexpr auto kL2 = &Topology::isis_l2_nodes;
constexpr auto kArea0 = &Topology::ospf_area_0_nodes;
constexpr auto kNon0 = &Topology::ospf_area_non_0_nodes;

std::string v4(int n) { return "10.0.0." + std::to_string(n) + "/32"; }
std::string v6(int n) { return "2001:db8::" + std::to_string(n) + "/128"; }
std::string rid(int n) { return "10.0.0." + std::to_string(n); }
std::string sys(int n) { return "0000.0000.000" + std::to_string(n) + ".00"; }

// Three dual-stack level-2 nodes, each with a router id.
Drawn three_dual_stack() {
  Drawn d;
  for (int n = 1; n <= 3; ++n) d.isis(sys(n), {kL2}, rid(n), v4(n), v6(n));
  return d;
}

MeshTemplate mesh_template() {
  MeshTemplate t;
  t.valid_config = true;
  t.color = 100;
  t.topology_id = kTopo;
  return t;
}

std::string name(int from, const std::string& endpoint) {
  return "h" + rid(from) + "_e" + endpoint + "_c100";
}

Names names_of(const std::map<std::string, Policy>& policies) {
  Names out;
  for (const auto& [n, p] : policies) out.push_back(n);
  return out;
}

// names_of yields std::map key order, which is sorted, so expected lists are sorted before they
// are compared.
Names sorted(Names n) {
  std::sort(n.begin(), n.end());
  return n;
}

// Ids run from 100001 up to 200000. FullIndexRange shows the upper bound is inclusive: 100001 to
// 100003 gives three indexes.
struct Expanded {
  std::map<std::string, Policy> policies;
  CapturedLines log;
  PolicyIdManager ids{100001, 200000};
};

// The template name t appears in every logged line and in each policy's mesh_template_name; debug
// decides whether lines are logged at all.
void expand(Expanded& out, const Drawn& d, const MeshTemplate& t, bool debug = true) {
  out.policies = generate_policies_from_mesh_template("t", t, d.db, out.ids, out.log, debug);
}

TEST(MeshExpansion, PoliciesPerAdmittedPair) {
  struct Case {
    const char* what;
    std::function<Drawn()> draw;
    std::function<void(MeshTemplate&)> configure;
    Names expected;
  };
  auto nothing = [](MeshTemplate&) {};
  // Every ordered pair of distinct nodes, each pair with an IPv4 and an IPv6 endpoint: 3 × 2 × 2 =
  // 12 names.
  Names all12;
  for (int a = 1; a <= 3; ++a) {
    for (int b = 1; b <= 3; ++b) {
      if (a == b) continue;
      all12.push_back(name(a, v4(b)));
      all12.push_back(name(a, v6(b)));
    }
  }
  // The IPv6 endpoints are exactly the names that contain a colon; the IPv4 names have none.
  Names ipv6_only;
  for (const auto& n : all12) {
    if (n.find(':') != std::string::npos) ipv6_only.push_back(n);
  }
  const Case cases[] = {
      {"3 dual-stack level-2 nodes", three_dual_stack, nothing, all12},
      {"ids ending in 00 and short ids are ends, others pseudonodes",
       [] {
         Drawn d;
         d.isis("0000.0000.0001.00", {kL2}, rid(1), v4(1));
         d.isis("7", {kL2}, rid(7), v4(7));
         d.isis("0000.0000.0001.01", {kL2}, rid(9), v4(9));
         return d;
       },
       nothing, Names{name(1, v4(7)), name(7, v4(1))}},
      {"OSPF id with d is a pseudonode",
       [] {
         Drawn d;
         d.ospf(rid(1), kArea0, v4(1));
         d.ospf(rid(2), kArea0, v4(2));
         // The id containing d marks a pseudonode, so v4(9) is never an endpoint.
         d.ospf("10.0.0.1d10.0.0.9", kArea0, v4(9));
         return d;
       },
       nothing, Names{name(1, v4(2)), name(2, v4(1))}},
      {"2 mappings and OSPF nodes: IS-IS only",
       [] {
         Drawn d;
         d.isis(sys(1), {kL2}, rid(1), v4(1));
         d.isis(sys(2), {kL2}, rid(2), v4(2));
         // With router-id mappings present, only IS-IS is processed, so OSPF nodes 3 and 4 get
         // nothing.
         d.ospf(rid(3), kArea0, v4(3));
         d.ospf(rid(4), kArea0, v4(4));
         return d;
       },
       nothing, Names{name(1, v4(2)), name(2, v4(1))}},
      {"1 mapping and 2 IS-IS nodes: nothing",
       [] {
         Drawn d;
         d.isis(sys(1), {kL2}, rid(1), v4(1));
         // Node 2 has no mapping, and the expected result is empty, so node 1 gets no policy
         // toward node 2 either.
         d.isis(sys(2), {kL2}, std::nullopt, v4(2));
         return d;
       },
       nothing, Names{}},
      {"OSPF with 1 node per area: nothing",
       [] {
         Drawn d;
         d.ospf(rid(1), kArea0, v4(1));
         d.ospf(rid(2), kNon0, v4(2), "0.0.0.1");
         return d;
       },
       nothing, Names{}},
      {"OSPF with 1 backbone and 2 non-backbone nodes in one area",
       [] {
         Drawn d;
         d.ospf(rid(1), kArea0, v4(1));
         d.ospf(rid(2), kNon0, v4(2), "0.0.0.1");
         d.ospf(rid(3), kNon0, v4(3), "0.0.0.1");
         d.link(rid(2), rid(3), true);
         return d;
       },
       nothing, Names{name(2, v4(3)), name(3, v4(2))}},
      {"OSPF non-backbone nodes in different areas",
       [] {
         Drawn d;
         d.ospf(rid(2), kNon0, v4(2), "0.0.0.1");
         d.ospf(rid(3), kNon0, v4(3), "0.0.0.2");
         d.link(rid(2), rid(3), true);
         return d;
       },
       nothing, Names{}},
      {"level-1 pair in one area, linked",
       [] {
         Drawn d;
         // A level-1 pair forms only when both nodes share an area and a link joins them. The next
         // two cases break one condition each.
         d.isis(sys(1), {kL1}, rid(1), v4(1), v6(1), "49.0001");
         d.isis(sys(2), {kL1}, rid(2), v4(2), v6(2), "49.0001");
         d.link(sys(1), sys(2));
         return d;
       },
       nothing, Names{name(1, v4(2)), name(1, v6(2)), name(2, v4(1)), name(2, v6(1))}},
      {"level-1 nodes in different areas",
       [] {
         Drawn d;
         d.isis(sys(1), {kL1}, rid(1), v4(1), v6(1), "49.0001");
         d.isis(sys(2), {kL1}, rid(2), v4(2), v6(2), "49.0002");
         d.link(sys(1), sys(2));
         return d;
       },
       nothing, Names{}},
      {"level-1 nodes unreachable: IPv6 dropped with IPv4",
       [] {
         Drawn d;
         d.isis(sys(1), {kL1}, rid(1), v4(1), v6(1), "49.0001");
         d.isis(sys(2), {kL1}, rid(2), v4(2), v6(2), "49.0001");
         // With no link the IPv4 reachability test fails, and the IPv6 policies are dropped along
         // with it.
         return d;
       },
       nothing, Names{}},
      {"empty IPv4 access list admits no IPv4 prefix", three_dual_stack,
       [](MeshTemplate& t) { t.ipv4_access_list = std::vector<AccessList>{}; }, ipv6_only},
      {"access lists match node prefixes by network", three_dual_stack,
       [](MeshTemplate& t) {
         // The first entry denies node 3's IPv4 prefix, leaving only the pair of nodes 1 and 2 for
         // IPv4. The /120 IPv6 list covers ::0 to ::ff, so every IPv6 name stays.
         t.ipv4_access_list =
             std::vector<AccessList>{{10, "deny", "10.0.0.3/32"}, {20, "permit", "10.0.0.0/8"}};
         t.ipv6_access_list = std::vector<AccessList>{{10, "permit", "2001:db8::/120"}};
       },
       [&] {
         Names n{name(1, v4(2)), name(2, v4(1))};
         n.insert(n.end(), ipv6_only.begin(), ipv6_only.end());
         return n;
       }()},
      {"a local node without router id heads nothing",
       [] {
         Drawn d = three_dual_stack();
         // Without its mapping, node 3 heads no policy but stays an endpoint for nodes 1 and 2.
         d.t.isis_rid_sysid_mappings.erase(rid(3));
         return d;
       },
       nothing,
       [&] {
         Names n;
         for (const auto& x : all12) {
           if (x.rfind("h" + rid(3) + "_", 0) != 0) n.push_back(x);
         }
         return n;
       }()},
      {"no color", three_dual_stack, [](MeshTemplate& t) { t.color.reset(); }, Names{}},
      {"no topology id", three_dual_stack, [](MeshTemplate& t) { t.topology_id.reset(); }, Names{}},
      {"unknown topology", three_dual_stack, [](MeshTemplate& t) { t.topology_id = 2; }, Names{}},
  };
  for (const auto& c : cases) {
    const Drawn d = c.draw();
    // Each case starts from color 100 and topology kTopo, then its configure lambda changes the
    // template.
    MeshTemplate t = mesh_template();
    c.configure(t);
    Expanded out;
    expand(out, d, t);
    EXPECT_EQ(names_of(out.policies), sorted(c.expected)) << c.what;
    std::set<i32> indexes;
    for (const auto& [n, p] : out.policies) {
      EXPECT_EQ(p.mesh_template_name, "t") << c.what;
      EXPECT_EQ(p.endpoint, n.substr(n.find("_e") + 2, n.rfind("_c") - n.find("_e") - 2));
      // A missing index counts as 0, so two policies without one would collapse in the set and
      // fail the size check below.
      indexes.insert(p.policy_index.value_or(0));
    }
    EXPECT_EQ(indexes.size(), out.policies.size()) << c.what << ": distinct indexes";
  }
}

TEST(MeshExpansion, PairInBothLevelsGivesOneEntryWithOneIndex) {
  Drawn d;
  // Both nodes are in L1 and L2 within one area, so both levels admit the same two pairs.
  d.isis(sys(1), {kL1, kL2}, rid(1), v4(1), std::nullopt, "49.0001");
  d.isis(sys(2), {kL1, kL2}, rid(2), v4(2), std::nullopt, "49.0001");
  d.link(sys(1), sys(2));
  Expanded out;
  expand(out, d, mesh_template());
  EXPECT_EQ(names_of(out.policies), (Names{name(1, v4(2)), name(2, v4(1))}));
  // L2 is checked first and assigns 100001 and 100002. L1 produces the same names and reuses their
  // ids, so no third id is taken. Both levels still log their own success line.
  EXPECT_EQ(out.policies.at(name(1, v4(2))).policy_index, 100001);
  EXPECT_EQ(out.policies.at(name(2, v4(1))).policy_index, 100002);
  EXPECT_EQ(out.ids.next_id, 100003) << "level 1 found both names known";
  const std::string l2 =
      "Template t: Successfully generated IS-IS L2 IPv4 policy " + name(1, v4(2));
  const std::string l1 =
      "Template t: Successfully generated IS-IS L1 IPv4 policy " + name(1, v4(2));
  EXPECT_EQ(out.log.count(l2), 1);
  EXPECT_EQ(out.log.count(l1), 1);
}

// A full index range is reported once per template with the number of policies left without an
// index, not once per policy.
TEST(MeshExpansion, FullIndexRangeIsReportedOnceWithTheCount) {
  Expanded out;
  // Only 100001 to 100003 can be assigned, so 3 of the 12 policies get an index and 9 are kept
  // without one.
  out.ids = PolicyIdManager(100001, 100003);
  // The full-range message goes to stderr, not to the log sink, so stderr is captured around the
  // run.
  testing::internal::CaptureStderr();
  expand(out, three_dual_stack(), mesh_template());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(out.policies.size(), 12u);
  long without = std::count_if(out.policies.begin(), out.policies.end(),
                               [](const auto& entry) { return !entry.second.policy_index; });
  EXPECT_EQ(without, 9);
  EXPECT_EQ(err,
            "Policy-server: Reached the max number of policy IDs, unable to assign a new ID "
            "(template t: 9 policies without an index)\n");
}

TEST(MeshExpansion, SkipLinesForAreasRouterIdsAndColor) {
  {
    Drawn d = three_dual_stack();
    d.t.isis_rid_sysid_mappings.erase(rid(3));
    Expanded out;
    expand(out, d, mesh_template());
    EXPECT_EQ(out.log.count("Template t: Unable to find router-id for system-id " + sys(3) +
                            ", skipping"),
              2)
        << "one line per remote node";
  }
  {
    Drawn d;
    // Different areas: each direction logs its own mismatch line, and this count is for node 1
    // checking node 2.
    d.isis(sys(1), {kL1}, rid(1), v4(1), std::nullopt, "49.0001");
    d.isis(sys(2), {kL1}, rid(2), v4(2), std::nullopt, "49.0002");
    Expanded out;
    expand(out, d, mesh_template());
    EXPECT_EQ(out.log.count("Template t: IS-IS L1 local-system-id " + sys(1) +
                            " is not in same area as remote-system-id " + sys(2)),
              1);
    // The area test comes before any prefix line of the remote node.
    auto remote = std::find(out.log.lines.begin(), out.log.lines.end(),
                            "Template t: checking IS-IS L1 remote-system-id " + sys(2));
    ASSERT_NE(remote, out.log.lines.end());
    // remote + 1 is checked against end first so that remote[1] can be read.
    ASSERT_NE(remote + 1, out.log.lines.end());
    EXPECT_NE(remote[1].find("is not in same area"), std::string::npos) << remote[1];
  }
  {
    Expanded out;
    MeshTemplate t = mesh_template();
    t.color.reset();
    expand(out, three_dual_stack(), t);
    // With no color the run stops at its first line, before the topology is looked up, and hands
    // out no id.
    EXPECT_EQ(out.log.lines, Lines{"Template t: no color configured, skipping"});
    EXPECT_TRUE(out.ids.policy_ids.empty());
  }
}

TEST(MeshExpansion, DebugOffSendsNoLine) {
  Expanded on, off;
  expand(on, three_dual_stack(), mesh_template(), true);
  expand(off, three_dual_stack(), mesh_template(), false);
  EXPECT_FALSE(on.log.lines.empty());
  EXPECT_TRUE(off.log.lines.empty());
  // Debug changes only the logging. Each run has its own id manager starting at 100001, so even
  // the indexes match.
  EXPECT_EQ(off.policies, on.policies);
}

// One shortest-path run per local node of level 1, however many remote nodes it meets.
TEST(MeshExpansion, ReachabilityTestsShareTheRunsMemo) {
  Drawn d;
  // Four level-1 nodes in one area, chained 1-2-3-4, so every ordered pair is reachable: 12 pairs
  // × 2 families = 24 policies.
  for (int n = 1; n <= 4; ++n) d.isis(sys(n), {kL1}, rid(n), v4(n), v6(n), "49.0001");
  for (int n = 1; n < 4; ++n) d.link(sys(n), sys(n + 1));
  ReachabilityMemo memo;
  Expanded out;
  expand(out, d, mesh_template(), false);
  EXPECT_EQ(out.policies.size(), 24u);
  EXPECT_EQ(memo.runs(), 4u);
}

TEST(MeshExpansion, LineSequenceOfALevelOneDomain) {
  Drawn d;
  // D has no links. Every pair with D fails the IPv4 SPF test, and the IPv6 prefix of D's remote
  // is never looked up.
  d.isis("A", {kL1}, rid(1), v4(1), v6(1), "49.0001");
  d.isis("B", {kL1}, rid(2), v4(2), std::nullopt, "49.0001");
  d.isis("D", {kL1}, std::nullopt, v4(4), v6(4), "49.0001");
  d.link("A", "B");
  MeshTemplate t = mesh_template();
  // Only the IPv6 list is set, so IPv4 lines report that no ACL is configured, while IPv6 lines
  // report the prefix allowed by ACL.
  t.ipv6_access_list = std::vector<AccessList>{{10, "permit", "2001:db8::/32"}};
  Expanded out;
  expand(out, d, t);
  const std::string p = "Template t: ";
  // L2 is checked first and adds no line of its own before L1. B has no IPv6 prefix, so A to B and
  // B to A each yield only the IPv4 policy.
  const Lines expected{
      p + "found topology id 1",
      p + "found IS-IS nodes, processing as IS-IS topology",
      p + "checking IS-IS level L2",
      p + "checking IS-IS level L1",
      p + "checking IS-IS L1 local-system-id A",
      p + "found IPv4 prefix 10.0.0.1/32 for system-id A",
      p + "No IPv4 ACL configured, allowing IP 10.0.0.1/32",
      p + "found IPv6 prefix 2001:db8::1/128 for system-id A",
      p + "IPv6 prefix 2001:db8::1/128 allowed by ACL",
      p + "checking IS-IS L1 remote-system-id B",
      p + "found IPv4 prefix 10.0.0.2/32 for system-id B",
      p + "No IPv4 ACL configured, allowing IP 10.0.0.2/32",
      p + "Unable to find IPv6 prefix for system-id B",
      p + "Successfully generated IS-IS L1 IPv4 policy h10.0.0.1_e10.0.0.2/32_c100",
      p + "checking IS-IS L1 remote-system-id D",
      p + "found IPv4 prefix 10.0.0.4/32 for system-id D",
      p + "Unable to SPF from local-system-id A to remote-system-id D using IPv4 - L1 seems "
          "discontiguous",
      p + "checking IS-IS L1 local-system-id B",
      p + "found IPv4 prefix 10.0.0.2/32 for system-id B",
      p + "No IPv4 ACL configured, allowing IP 10.0.0.2/32",
      p + "Unable to find IPv6 prefix for system-id B",
      p + "checking IS-IS L1 remote-system-id A",
      p + "found IPv4 prefix 10.0.0.1/32 for system-id A",
      p + "No IPv4 ACL configured, allowing IP 10.0.0.1/32",
      p + "found IPv6 prefix 2001:db8::1/128 for system-id A",
      p + "IPv6 prefix 2001:db8::1/128 allowed by ACL",
      p + "Successfully generated IS-IS L1 IPv4 policy h10.0.0.2_e10.0.0.1/32_c100",
      p + "checking IS-IS L1 remote-system-id D",
      p + "found IPv4 prefix 10.0.0.4/32 for system-id D",
      p + "Unable to SPF from local-system-id B to remote-system-id D using IPv4 - L1 seems "
          "discontiguous",
      p + "checking IS-IS L1 local-system-id D",
      p + "found IPv4 prefix 10.0.0.4/32 for system-id D",
      p + "No IPv4 ACL configured, allowing IP 10.0.0.4/32",
      p + "found IPv6 prefix 2001:db8::4/128 for system-id D",
      p + "IPv6 prefix 2001:db8::4/128 allowed by ACL",
      p + "checking IS-IS L1 remote-system-id A",
      p + "found IPv4 prefix 10.0.0.1/32 for system-id A",
      p + "Unable to SPF from local-system-id D to remote-system-id A using IPv4 - L1 seems "
          "discontiguous",
      p + "checking IS-IS L1 remote-system-id B",
      p + "found IPv4 prefix 10.0.0.2/32 for system-id B",
      p + "Unable to SPF from local-system-id D to remote-system-id B using IPv4 - L1 seems "
          "discontiguous",
  };
  EXPECT_EQ(out.log.lines, expected);
}

}  // namespace
}  // namespace qv
