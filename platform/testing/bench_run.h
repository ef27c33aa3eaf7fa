// Running a benchmark program's benchmarks as the shared main does, for the
// programs that need a main of their own: every run reported carries its
// benchmark's peak resident memory (the "peak_rss" counter).
#pragma once

namespace tessel::bench {

// In place of benchmark::Initialize: also reads where the results go.
// False when arguments are left that nobody knows (they are reported).
bool initialize(int* argc, char** argv);

// In place of benchmark::RunSpecifiedBenchmarks().
void runSpecifiedWithPeakMemory();

} // namespace tessel::bench
