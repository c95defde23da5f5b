/*
 * Sets the allocator up, hands the command line to the benchmark library, runs the benchmarks it
 * selects, then shuts the library down.
 */
#include "support/run_benchmarks.h"

#include "common/allocator_setup.h"

namespace qv {

int run_benchmarks(int argc, char** argv, benchmark::BenchmarkReporter* display) {
  prefer_huge_pages(argv);
  keep_freed_memory();
  benchmark::Initialize(&argc, argv);
  // Exits with status 1, running nothing, when arguments remain that the library did not take.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(display);
  benchmark::Shutdown();
  return 0;
}

}  // namespace qv
