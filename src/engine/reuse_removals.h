#pragma once

// Kept results after links were only taken out of some nodes' lists.
//
// A removed link u -> b of cost w > 0 lies on the run rooted at a node x (the shortest paths
// towards x) exactly when it lay on a shortest path from u to x: w + d(b, x) == d(u, x). A
// shortest path from b, or one to u, never takes that link, so d(b, x) is the same on the new map
// and the test reads there w + d(b, x) <= d(u, x) (d(u, x) grew, or a path of the same cost is
// left). A plain calculation reads the runs towards nodes of its path only (every anchor of a
// comparison is one, the endpoint included) and, of u's list, the links its path takes from u
// by route key. So its result stands when no removed link of a node on its path lies on the run
// towards any node of the path, and none has the route key of a link the path takes from there.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/engine_state.h"
#include "engine/reuse_book.h"
#include "path/compiled_view.h"
#include "path/spf_domain.h"

namespace qv {

// A link list: topology id, IS-IS (else OSPF), node id.
using LinkListKey = std::tuple<i32, bool, std::string>;

// Notes in the book the links of `before` that `after` (null: the list is gone) no longer holds.
void note_removed_links(ReuseBook& book, i32 topology_id, bool isis, const std::string& node,
                        const std::vector<IgpLink>& before, const std::vector<IgpLink>* after);

class RemovalCheck {
 public:
  // `changed`: the lists that lost links since the last run; the book's notes say which links.
  RemovalCheck(const EngineState& s, std::vector<LinkListKey> changed);

  // Whether the kept result of a calculation that left the record `calculated` stands.
  bool stands(const KeptResult& kept, const Policy& calculated);

 private:
  // Per node of a view, whether a removed link of node `u` lies on the run towards it.
  struct Marks {
    bool on_no_run = false;  // on none: the link had no cost, or led out of the domain
    bool proof = false;      // on_run holds; without, the link may lie on any run
    std::vector<std::uint8_t> on_run;
  };
  const Marks& marks(const CompiledView& view, const std::string& u, const IgpLink& link);
  // Whether a removed link of node `u` lies on no run, in this view, towards a node of the path.
  bool off_the_runs(const CompiledView& view, const std::string& u, const IgpLink& link,
                    const Policy& calculated);
  // The view's node ids to their indexes.
  const std::unordered_map<std::string_view, u32>& names_of(const CompiledView& view);
  // The run's view of a domain; null when the topology is gone.
  const CompiledView* view_of(i32 topology_id, SpfDomain domain);

  const EngineState& s_;
  std::vector<LinkListKey> changed_;
  // The links each changed list lost; a list missing here lost links the notes do not tell.
  std::map<LinkListKey, std::vector<const IgpLink*>> removed_;
  std::map<std::pair<i32, SpfDomain>, std::shared_ptr<const CompiledView>> views_;
  // Made on first use, for those views.
  std::map<std::pair<const CompiledView*, const IgpLink*>, Marks> marks_;
  std::map<const CompiledView*, std::unordered_map<std::string_view, u32>> names_;
};

}  // namespace qv
