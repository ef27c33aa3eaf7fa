// Entry point of the benchmark programs: everything they make under
// TESSEL_ROOT goes to a scratch root of their own, removed at the end.
// Programs with a main of their own run their benchmarks the same way
// (bench_run.h).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/testing/bench_run.h"

int main(int argc, char** argv) {
    if (!tessel::bench::initialize(&argc, argv)) return 1;
    const std::string root = tessel::bench::makeScratchRoot();
    if (root.empty()) return 2;
    tessel::bench::runSpecifiedWithPeakMemory();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
