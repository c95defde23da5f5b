// Mesh template expansion on large drawn topologies, and the index allocator at the edges of its
// range.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "mesh/policy_id_manager.h"

namespace qv {
namespace {

constexpr i32 kMin = 100001;
constexpr i32 kMax = 200000;

// Every index in use.
PolicyIdManager full_allocator() {
  PolicyIdManager ids(kMin, kMax);
  for (i32 i = 0; i <= kMax - kMin; ++i) ids.get_policy_index("p" + std::to_string(i));
  return ids;
}

// 99,999 indexes in use; the free one lies just behind the cursor, so the search goes round the
// whole range to find it.
void BM_NewNameWithOneFreeIndex(benchmark::State& state) {
  PolicyIdManager ids = full_allocator();
  ids.remove_policy_id("p" + std::to_string(kMax - kMin));  // 200000; the cursor is at 100001
  for (auto _ : state) {
    benchmark::DoNotOptimize(ids.get_policy_index("new"));
    ids.remove_policy_id("new");
    ids.next_id = kMin;
  }
}
BENCHMARK(BM_NewNameWithOneFreeIndex)->Unit(benchmark::kMicrosecond);

// Silences standard error for the length of a scope: the exhausted range writes a line per call.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(2)) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
  }
  ~QuietStderr() {
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_;
};

void BM_NewNameOnAFullRange(benchmark::State& state) {
  PolicyIdManager ids = full_allocator();
  QuietStderr quiet;
  for (auto _ : state) benchmark::DoNotOptimize(ids.get_policy_index("new"));
}
BENCHMARK(BM_NewNameOnAFullRange)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qv
