#pragma once

// One run's use of the kept results (engine/reuse_book.h): the comparison of the stores with those
// of the last run, a kept result put back in place of a calculation, and the following of a
// calculation whose result may be kept.

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "calc/calculate_policy.h"
#include "common/clock.h"
#include "common/log_sink.h"
#include "engine/engine_state.h"
#include "engine/reuse_removals.h"
#include "path/spf.h"

namespace qv {

// Digest of the stores as a kept result depends on them.
StoreDigest store_digest(const EngineState& s);

// Whether `now` differs from `before` only by links taken out of lists; the lists that changed
// are appended to `changed`.
bool removals_only(const StoreDigest& before, const StoreDigest& now,
                   std::vector<LinkListKey>& changed);

// Digest of what a calculation of the policy starts from: the record without its path, SID lists,
// endpoint and the two times every calculation writes.
u64 policy_input_digest(Policy& policy);

// Whether a generated record is one that the kept result's calculation started from, or left,
// with nothing of a calculation's own: the calculated record may then stay in its place (the kept
// result is marked so).
bool keep_calculated_record(KeptResult& kept, const Policy& generated);

// Writes lines on to another sink and, while asked to, keeps a copy.
class LineKeepingSink : public LogSink {
 public:
  explicit LineKeepingSink(LogSink& out) : out_(out) {}
  void log(std::string_view category, std::string_view level, std::string_view text) override;
  void keep(std::vector<KeptLine>* into) { into_ = into; }
  LogSink& out() { return out_; }

 private:
  LogSink& out_;
  std::vector<KeptLine>* into_ = nullptr;
};

class RunReuse : public SpfLookupObserver {
 public:
  // Off: nothing is kept and nothing used (the book is emptied). On: compares the stores with the
  // last run's and drops the kept results they no longer hold for. Made before the expansion of
  // the templates, which may then leave calculated records in place (keep_calculated_record).
  RunReuse(EngineState& state, LogSink& out, bool on);
  ~RunReuse() override;
  RunReuse(const RunReuse&) = delete;
  RunReuse& operator=(const RunReuse&) = delete;

  // Follows the SPF-cache lookups from here on: call once the run's cache is emptied.
  void begin_calculations();

  // Where the run's calculations write their lines.
  LogSink& sink() { return sink_; }

  // Puts the named policy's kept result back, when one holds, stamped by `clock`; false when the
  // policy is to be calculated.
  bool reuse(const std::string& name, bool debug, Clock& clock);

  // Around the calculation of the named policy: keeps its result when it may be used again.
  void before_calculation(const std::string& name, bool debug);
  void after_calculation(const std::string& name, const PolicyCalculation& result);

  void looked_up(SpfCache& entry, i32 topology_id, std::string_view node, bool stored) override;

 private:
  // Whether no entry serving the kept result's lookups holds a run a repeated lookup would not
  // make; those entries (null: none yet) are left in serving_now_.
  bool lookups_plain(const KeptResult& k);
  // The cache entry that serves a lookup of the key now, or null.
  SpfCache* serving(u32 key);
  // The notes of removed links are read by the run that follows them only.
  void forget_removed_links();

  EngineState& s_;
  ReuseBook& book_;
  LineKeepingSink sink_;
  bool on_;
  bool observing_ = false;
  SpfLookupObserver* previous_observer_ = nullptr;
  std::set<i32> anycast_;  // topologies whose results are not kept

  // Per key id, its entry once found in this run (entries stay in place for the run).
  std::vector<SpfCache*> entries_;
  std::vector<SpfCache*> serving_now_;

  // The calculation followed now.
  bool following_ = false;
  bool impure_ = false;  // it read a run that a repeated lookup would not make
  std::string input_name_;
  u64 input_ = 0;
  std::vector<KeptLookup> lookups_;
  std::vector<u32> slot_;   // per key id, its index in lookups_ when stamped
  std::vector<u32> stamp_;  // per key id
  u32 stamp_now_ = 0;
  std::vector<KeptLine> lines_;
};

}  // namespace qv
