#pragma once

#include <benchmark/benchmark.h>

namespace qv {

// Sets the allocator up as the engine does, then runs the benchmarks the command line selects,
// shown by `display` (the console reporter when null). Returns main's status.
int run_benchmarks(int argc, char** argv, benchmark::BenchmarkReporter* display = nullptr);

}  // namespace qv
