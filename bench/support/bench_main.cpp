// The main of the benchmarks that bring none of their own.

#include "support/run_benchmarks.h"

int main(int argc, char** argv) { return qv::run_benchmarks(argc, argv); }
