// Running a benchmark program's benchmarks as the shared main does, for the
// programs that need a main of their own: every run reported carries its
// benchmark's peak resident memory (the "peak_rss" counter).
#pragma once

#include <string>

namespace tessel::bench {

// In place of benchmark::Initialize: also reads where the results go.
// False when arguments are left that nobody knows (they are reported).
bool initialize(int* argc, char** argv);

// In place of benchmark::RunSpecifiedBenchmarks().
void runSpecifiedWithPeakMemory();

// A fresh scratch directory made TESSEL_ROOT for this process and what it
// starts; empty (with the reason printed) when none could be made.
std::string makeScratchRoot();

} // namespace tessel::bench
