#pragma once

// The parts of a constrained run's link test that do not change during a recalculation run, made
// once per compiled view and distinct constraint set, and shared by every run with the same set:
// affinities, SRLGs, metric type, RSVP-TE restrictions and the endpoint's multi-topology id. What
// may change between two runs (bandwidth, disjoint groups, exclusions) is tested per run.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/ints.h"
#include "policy/candidate_path.h"

namespace qv {

struct CompiledView;

// A candidate path's constraints as the table reads them: masks parsed, SRLG lists sorted. Two
// candidate paths with equal keys get the same table.
struct ConstraintKey {
  enum class Mode : std::uint8_t { kAll, kAny, kOther };
  enum class Metric : std::uint8_t { kIgp, kHopCount, kTe };

  bool has_setup = false;
  bool rsvp = false;
  Metric metric = Metric::kIgp;
  std::optional<i32> mt_id;  // the endpoint's
  bool exclude_affinity = false;
  std::optional<u64> exclude_mask;  // absent: the text does not read as a mask
  bool include_affinity = false;
  std::optional<u64> include_mask;
  Mode include_mode = Mode::kOther;
  std::vector<i64> exclude_srlgs;  // sorted, distinct
  bool include_srlg = false;
  std::vector<i64> include_srlgs;  // sorted, distinct

  auto operator<=>(const ConstraintKey&) const = default;
};

ConstraintKey constraint_key(const CandidatePath& cp, std::optional<i32> endpoint_mt_id);

// Whether the affinity and SRLG tests admit the link whose attributes are those of link `source`
// of the view (the link itself, or its companion).
bool admits_affinities_and_srlgs(const ConstraintKey& key, const CompiledView& view, u32 source);

struct ConstraintTable {
  static constexpr std::uint8_t kTestBandwidth = 1;  // the bandwidth test is made on this link

  // Per link: its cost in a constrained run, -1 when a test other than bandwidth, disjointness and
  // exclusion rules it out.
  std::vector<i32> cost;
  // Per link: kTestBandwidth when every test before the bandwidth test passes (the link leaves no
  // pseudonode and has no companion link). The bandwidth test may print a line, so it is made
  // exactly for these links, also when a later test rules the link out.
  std::vector<std::uint8_t> flags;
};

// The table of this constraint set, made on first use and kept in the view.
std::shared_ptr<const ConstraintTable> constraint_table(const CompiledView& view,
                                                        const ConstraintKey& key);

}  // namespace qv
