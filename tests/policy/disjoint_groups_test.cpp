/*
 * Tests the disjoint-group bookkeeping. Tables keyed by two integers hold the links, nodes and
 * SRLGs that disjoint paths have already taken, grouped per association source or per mesh
 * template with headend and endpoint. The per-link helpers find or create an entry and record one
 * link into it, following the Disjoint flags and the SRLG ignore range. The avoided-group queries
 * return the entries a new path must stay clear of. record_path_usage runs these helpers over a
 * whole path and notes each policy's share in a ledger, so forget_policy_usage removes only what
 * no other policy still holds.
 */
#include "policy/disjoint_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qv::Disjoint;
using qv::DisjointGroupTable;
using qv::MeshDisjointGroupTable;

// Group 5 with link, node and SRLG recording all on and no ignore range, so every SRLG passed in
// is kept.
const Disjoint kAll{5, true, true, true, std::nullopt, std::nullopt};

TEST(DisjointGroups, RecordingJoinsTheEntryOfItsAssociationSource) {
  DisjointGroupTable table;
  // The two integer keys pick the cell, and entries in a cell keep their creation order, which the
  // index checks below rely on.
  auto& a = qv::disjoint_group_entry(table, 1, 5, "10.0.0.1");
  qv::record_link_usage(a, kAll, "A_B", "B", "Z", {100, 101});
  auto& dflt = qv::disjoint_group_entry(table, 1, 5, qv::kDefaultAssocSource);
  qv::record_link_usage(dflt, kAll, "C_D", "D", "Z", {});
  // Same source again: the first entry grows, nothing is repeated, the endpoint is not a node.
  auto& a_again = qv::disjoint_group_entry(table, 1, 5, "10.0.0.1");
  // SRLGs are merged without duplicates: {100, 101} plus {101, 102, 102} gives {100, 101, 102},
  // and A_B is not listed a second time.
  qv::record_link_usage(a_again, kAll, "A_B", "B", "Z", {101, 102, 102});
  qv::record_link_usage(a_again, kAll, "B_Z", "Z", "Z", {});

  const auto& entries = table.at(1).at(5);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (qv::DisjointGroup{"10.0.0.1", {"A_B", "B_Z"}, {"B"}, {100, 101, 102}}));
  EXPECT_EQ(entries[1], (qv::DisjointGroup{"0.0.0.0", {"C_D"}, {"D"}, {}}));
}

TEST(DisjointGroups, FlagsAndIgnoreRangeDecideWhatIsRecorded) {
  struct Case {
    const char* what;
    Disjoint d;
    qv::DisjointGroup expected;
  };
  // Each case records link A_B, node B and SRLGs {99, 100, 200, 201}. A range of [100, 200] drops
  // both inclusive ends and leaves {99, 201}. A range with only one end, or with min above max,
  // ignores nothing.
  const Case cases[] = {
      {"links only", {1, true, false, false, std::nullopt, std::nullopt}, {"s", {"A_B"}, {}, {}}},
      {"nodes only", {1, false, true, false, std::nullopt, std::nullopt}, {"s", {}, {"B"}, {}}},
      {"both range ends", {1, false, false, true, 100, 200}, {"s", {}, {}, {99, 201}}},
      {"min only", {1, false, false, true, 100, std::nullopt}, {"s", {}, {}, {99, 100, 200, 201}}},
      {"max only", {1, false, false, true, std::nullopt, 200}, {"s", {}, {}, {99, 100, 200, 201}}},
      {"min above max", {1, false, false, true, 200, 100}, {"s", {}, {}, {99, 100, 200, 201}}},
  };
  for (const auto& c : cases) {
    qv::DisjointGroup e{"s", {}, {}, {}};
    qv::record_link_usage(e, c.d, "A_B", "B", "Z", {99, 100, 200, 201});
    EXPECT_EQ(e, c.expected) << c.what;
  }
}

TEST(DisjointGroups, AvoidedEntriesAreThoseOfTheOwnAssociationSource) {
  DisjointGroupTable table;
  // The four entries differ in source or in one key, and only the first matches all three values
  // of the query below.
  qv::disjoint_group_entry(table, 1, 5, "10.0.0.1");
  qv::disjoint_group_entry(table, 1, 5, "0.0.0.0");
  qv::disjoint_group_entry(table, 1, 6, "10.0.0.1");
  qv::disjoint_group_entry(table, 2, 5, "10.0.0.1");

  auto own = qv::avoided_disjoint_groups(table, 1, 5, std::string("10.0.0.1"));
  ASSERT_EQ(own.size(), 1u);
  // The result points into the table itself, so a caller sees any later recording into those
  // entries.
  EXPECT_EQ(own[0], &table.at(1).at(5)[0]);
  // Without an association source nothing constrains the path, not even the "0.0.0.0" entry.
  EXPECT_TRUE(qv::avoided_disjoint_groups(table, 1, 5, std::nullopt).empty());
  EXPECT_TRUE(qv::avoided_disjoint_groups(table, 1, 7, std::string("10.0.0.1")).empty());
  EXPECT_TRUE(qv::avoided_disjoint_groups(table, 3, 5, std::string("10.0.0.1")).empty());
}

TEST(MeshDisjointGroups, TemplatesShareEntriesByHeadendAndEndpoint) {
  MeshDisjointGroupTable table;
  // A's first recording finds no entry of another template and creates its own.
  auto& a1 = qv::mesh_disjoint_group_entry(table, 1, 5, "A", "H", "E");
  qv::record_link_usage(a1, kAll, "H_X", "X", "E", {});
  // A again: its own entry is never extended, so a second A entry appears.
  auto& a2 = qv::mesh_disjoint_group_entry(table, 1, 5, "A", "H", "E");
  qv::record_link_usage(a2, kAll, "X_E", "E", "E", {});
  // B joins the first entry of another template with the same ends.
  auto& b = qv::mesh_disjoint_group_entry(table, 1, 5, "B", "H", "E");
  qv::record_link_usage(b, kAll, "H_Y", "Y", "E", {});
  // Other ends: a new entry.
  qv::mesh_disjoint_group_entry(table, 1, 5, "B", "H", "F");

  const auto& entries = table.at(1).at(5);
  ASSERT_EQ(entries.size(), 3u);
  // Entry 0 keeps template A after B joins it, which is why B's later query still counts it.
  EXPECT_EQ(entries[0], (qv::MeshDisjointGroup{"A", "H", "E", {"H_X", "H_Y"}, {"X", "Y"}, {}}));
  EXPECT_EQ(entries[1], (qv::MeshDisjointGroup{"A", "H", "E", {"X_E"}, {}, {}}));
  EXPECT_EQ(entries[2], (qv::MeshDisjointGroup{"B", "H", "F", {}, {}, {}}));

  // A query counts entries with the same headend and endpoint but another template. C and B each
  // see both A entries, because B's own entry ends at F. A sees none, and A with endpoint F sees
  // only B's entry.
  EXPECT_EQ(qv::avoided_mesh_disjoint_groups(table, 1, 5, "C", "H", "E").size(), 2u);
  EXPECT_EQ(qv::avoided_mesh_disjoint_groups(table, 1, 5, "B", "H", "E").size(), 2u);
  EXPECT_TRUE(qv::avoided_mesh_disjoint_groups(table, 1, 5, "A", "H", "E").empty());
  EXPECT_TRUE(qv::avoided_mesh_disjoint_groups(table, 1, 5, "A", "H", "F").size() == 1u);
  EXPECT_TRUE(qv::avoided_mesh_disjoint_groups(table, 2, 5, "C", "H", "E").empty());
}

// Builds a candidate path that carries only the disjoint settings and, for mesh cases, a template
// name.
qv::CandidatePath member(qv::Disjoint d, std::optional<std::string> mesh_template = {}) {
  qv::CandidatePath cp;
  cp.disjoint = d;
  cp.mesh_template = std::move(mesh_template);
  return cp;
}

TEST(DisjointUsage, PathRecordingAppliesFlagsAndRangeToEveryLink) {
  DisjointGroupTable dg;
  MeshDisjointGroupTable mdg;
  qv::DisjointUsageLedger ledger;
  const std::vector<qv::LinkUsage> path = {{"X_Z", "Z", {7, 8}}, {"H_X", "X", {8, 150}}};
  // The range [100, 200] drops 150 and the repeated 8 collapses, which leaves SRLGs {7, 8}. Links
  // keep path order, and Z, the endpoint, is not recorded as a node. No association source is set,
  // so the default-source entry is used.
  qv::record_path_usage(dg, mdg, ledger, 1, member({5, true, true, true, 100, 200}), "H", "Z", path,
                        "p1");
  EXPECT_EQ(dg.at(1).at(5).at(0), (qv::DisjointGroup{"0.0.0.0", {"X_Z", "H_X"}, {"X"}, {7, 8}}));
  // Without `disjoint` nothing is recorded.
  qv::record_path_usage(dg, mdg, ledger, 2, qv::CandidatePath{}, "H", "Z", path, "p1");
  // Not even an empty entry is created for key 2, and the mesh table stays untouched.
  EXPECT_EQ(dg.count(2), 0u);
  EXPECT_TRUE(mdg.empty());
}

TEST(DisjointUsage, ForgettingAPolicyKeepsWhatAnotherHolds) {
  DisjointGroupTable dg;
  MeshDisjointGroupTable mdg;
  qv::DisjointUsageLedger ledger;
  const auto cp = member(kAll);
  // The three policies overlap: H_A and A are shared by p1 and p3, SRLGs 1 and 2 by p1 and p2, and
  // A_Z belongs to p1 alone.
  qv::record_path_usage(dg, mdg, ledger, 1, cp, "H", "Z", {{"H_A", "A", {1}}, {"A_Z", "Z", {2}}},
                        "p1");
  qv::record_path_usage(dg, mdg, ledger, 1, cp, "H", "Z", {{"H_B", "B", {1}}, {"B_Z", "Z", {2}}},
                        "p2");
  qv::record_path_usage(dg, mdg, ledger, 1, cp, "H", "Z", {{"H_A", "A", {3}}}, "p3");
  qv::forget_policy_usage(dg, mdg, ledger, "p1");
  // A_Z was p1's alone; H_A, A and SRLG 1 are still held by p3 or p2.
  EXPECT_EQ(dg.at(1).at(5).at(0),
            (qv::DisjointGroup{"0.0.0.0", {"H_A", "H_B", "B_Z"}, {"A", "B"}, {1, 2, 3}}));
  qv::forget_policy_usage(dg, mdg, ledger, "p2");
  qv::forget_policy_usage(dg, mdg, ledger, "p2");  // a second time changes nothing
  EXPECT_EQ(dg.at(1).at(5).at(0), (qv::DisjointGroup{"0.0.0.0", {"H_A"}, {"A"}, {3}}));
  qv::forget_policy_usage(dg, mdg, ledger, "p3");
  // Once every holder is forgotten, the entry stays in the table but is empty.
  EXPECT_EQ(dg.at(1).at(5).at(0), (qv::DisjointGroup{"0.0.0.0", {}, {}, {}}));
  // Recording again after forgetting counts afresh.
  qv::record_path_usage(dg, mdg, ledger, 1, cp, "H", "Z", {{"H_A", "A", {}}}, "p1");
  EXPECT_EQ(dg.at(1).at(5).at(0).links, (std::vector<std::string>{"H_A"}));
}

TEST(DisjointUsage, MeshRecordingsAreForgottenPerPolicy) {
  DisjointGroupTable dg;
  MeshDisjointGroupTable mdg;
  qv::DisjointUsageLedger ledger;
  // Only node recording is on, so the checks below look at nodes alone.
  const Disjoint nodes{5, false, true, false, std::nullopt, std::nullopt};
  // A template never extends its own entry, so the second link of m1 cannot reuse the entry its
  // first link opened.
  qv::record_path_usage(dg, mdg, ledger, 1, member(nodes, "T1"), "H", "Z",
                        {{"X_Z", "Z", {}}, {"H_X", "X", {}}}, "m1");
  qv::record_path_usage(dg, mdg, ledger, 1, member(nodes, "T2"), "H", "Z", {{"H_Y", "Y", {}}},
                        "m2");
  // T2 joined T1's first entry; each link of T1 opened an entry of its own.
  ASSERT_EQ(mdg.at(1).at(5).size(), 2u);
  EXPECT_EQ(mdg.at(1).at(5)[0].nodes, (std::vector<std::string>{"Y"}));
  EXPECT_EQ(mdg.at(1).at(5)[1].nodes, (std::vector<std::string>{"X"}));
  qv::forget_policy_usage(dg, mdg, ledger, "m1");
  // Forgetting m1 clears X from its entry but leaves T2's Y in the shared entry.
  EXPECT_TRUE(mdg.at(1).at(5)[1].nodes.empty());
  EXPECT_EQ(mdg.at(1).at(5)[0].nodes, (std::vector<std::string>{"Y"}));
  // Paths with a mesh template are recorded only in the mesh table.
  EXPECT_TRUE(dg.empty());
}

}  // namespace
