#pragma once

// Small drawn topologies shared by the tests. Node ids are short names; each node of a drawing
// has SRGB 16000/8000 and a /32 loopback 10.255.0.<n> with prefix SID index n unless said.

#include <string>
#include <vector>

#include "support/builders.h"
#include "topology/stores.h"

namespace qv::test {

inline void add_loopback(Topology& t, bool isis, const std::string& id, int n) {
  (isis ? t.isis_prefixes
        : t.ospf_prefixes)["10.255.0." + std::to_string(n) + "/32"] = {prefix(id, n)};
}

//   A --10-- B        IS-IS level 2, topology 1: two equal-cost paths A-B-D and A-C-D.
//   |        |        Links carry adjacency SIDs 24000 + their order of creation.
//  10       10
//   |        |
//   C --10-- D
inline TopologyDatabase equal_cost_square() {
  TopologyDatabase db;
  Topology& t = db[1];
  const std::vector<std::string> ids = {"A", "B", "C", "D"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    t.isis_l2_nodes[ids[i]] = node(16000, 8000);
    add_loopback(t, true, ids[i], static_cast<int>(i + 1));
  }
  connect(t.isis_links, "A", "B", 10, "10.0.1");
  connect(t.isis_links, "A", "C", 10, "10.0.2");
  connect(t.isis_links, "B", "D", 10, "10.0.3");
  connect(t.isis_links, "C", "D", 10, "10.0.4");
  i32 sid = 24000;
  for (auto& [from, links] : t.isis_links) {
    for (IgpLink& l : links) with_adj_sid(l, sid++);
  }
  return db;
}

//   A ==(10, 10)== B --5-- C     IS-IS level 2, topology 1: two parallel A-B links of equal
//                                metric, told apart by their addresses 10.0.1.x and 10.0.2.x.
inline TopologyDatabase parallel_links() {
  TopologyDatabase db;
  Topology& t = db[1];
  for (int i = 0; const char* id : {"A", "B", "C"}) {
    t.isis_l2_nodes[id] = node(16000, 8000);
    add_loopback(t, true, id, ++i);
  }
  connect(t.isis_links, "A", "B", 10, "10.0.1");
  connect(t.isis_links, "A", "B", 10, "10.0.2");
  connect(t.isis_links, "B", "C", 5, "10.0.3");
  for (auto& [from, links] : t.isis_links) {
    for (IgpLink& l : links) l.route_key += "-" + *l.ipv4_neighbor_address;
  }
  return db;
}

//   A --10--+                 IS-IS level 2, topology 1: A, B and C on one LAN, whose
//           |                 pseudonode is "0000.0000.0002.01" (router ids are system ids
//   B --10--P(B.01)--10-- C   "0000.0000.000n.00"); links into the pseudonode cost 10, out of it 0.
inline TopologyDatabase isis_lan() {
  TopologyDatabase db;
  Topology& t = db[1];
  const std::string a = "0000.0000.0001.00", b = "0000.0000.0002.00", c = "0000.0000.0003.00";
  const std::string p = "0000.0000.0002.01";
  for (int i = 0; const std::string& id : {a, b, c}) {
    t.isis_l2_nodes[id] = node(16000, 8000);
    add_loopback(t, true, id, ++i);
  }
  Node pseudo;
  pseudo.pseudonode = true;
  t.isis_l2_nodes[p] = pseudo;
  for (const std::string& id : {a, b, c}) {
    t.isis_links[id].push_back(link(id, p, 10));
    t.isis_links[p].push_back(link(p, id, 0));
  }
  return db;
}

//   L1a --10-- X --10-- L2a     IS-IS topology 1: L1a is level 1 (area 49.0001), X is the
//                               level-1-2 border router (in the level-1, level-2 and
//                               level-1-2 tables), L2a is level 2.
inline TopologyDatabase level_border() {
  TopologyDatabase db;
  Topology& t = db[1];
  t.isis_l1_nodes["L1a"] = node(16000, 8000);
  t.isis_l1_nodes["L1a"].bgp_ls_attributes->isis_area_id = "49.0001";
  t.isis_l1_l2_nodes["X"] = node(16000, 8000);
  t.isis_l1_l2_nodes["X"].bgp_ls_attributes->isis_area_id = "49.0001";
  t.isis_l1_nodes["X"] = t.isis_l2_nodes["X"] = t.isis_l1_l2_nodes["X"];
  t.isis_l2_nodes["L2a"] = node(16000, 8000);
  add_loopback(t, true, "L1a", 1);
  add_loopback(t, true, "X", 2);
  add_loopback(t, true, "L2a", 3);
  connect(t.isis_links, "L1a", "X", 10, "10.0.1");
  connect(t.isis_links, "X", "L2a", 10, "10.0.2");
  return db;
}

//   N --10-- R --10-- Z     OSPF topology 1: N in area 0.0.0.1 (non-backbone), R the area
//                           border router (in the abr, area-0 and non-backbone tables), Z in
//                           area 0.
inline TopologyDatabase ospf_area_border() {
  TopologyDatabase db;
  Topology& t = db[1];
  t.ospf_area_non_0_nodes["N"] = node(16000, 8000);
  t.ospf_area_non_0_nodes["N"].ospf_area_id = "0.0.0.1";
  t.ospf_abr_nodes["R"] = node(16000, 8000);
  t.ospf_area_0_nodes["R"] = t.ospf_area_non_0_nodes["R"] = t.ospf_abr_nodes["R"];
  t.ospf_area_0_nodes["Z"] = node(16000, 8000);
  add_loopback(t, false, "N", 1);
  add_loopback(t, false, "R", 2);
  add_loopback(t, false, "Z", 3);
  connect(t.ospf_links, "N", "R", 10, "10.0.1");
  connect(t.ospf_links, "R", "Z", 10, "10.0.2");
  return db;
}

//   H --10-- E ---> 198.51.100.1 (peer-node SID 300, 100 free, group 4)
//                \-> 198.51.100.2 (peer-node SID 301, 100 free, group 4)
// IS-IS level 2, topology 1; egress router E (router id "192.0.2.5") holds two configured peers in
// bandwidth group 4 and a BGP-LS link to each.
struct EgressFixture {
  TopologyDatabase db;
  EpeTopology epe;
};

inline EgressFixture egress_router() {
  EgressFixture f;
  Topology& t = f.db[1];
  t.isis_l2_nodes["H"] = node(16000, 8000);
  t.isis_l2_nodes["E"] = node(16000, 8000);
  t.isis_rid_sysid_mappings["192.0.2.1"] = "H";
  t.isis_rid_sysid_mappings["192.0.2.5"] = "E";
  add_loopback(t, true, "H", 1);
  add_loopback(t, true, "E", 5);
  connect(t.isis_links, "H", "E", 10, "10.0.1");
  for (int i = 0; i < 2; ++i) {
    const std::string peer = "198.51.100." + std::to_string(i + 1);
    f.epe.configured_egress_nodes["192.0.2.5"].push_back(egress_peer(peer, 100, 4));
    f.epe.ls_links["192.0.2.5"].push_back(bgp_ls_link("192.0.2.5", peer, 300 + i));
  }
  return f;
}

}  // namespace qv::test
