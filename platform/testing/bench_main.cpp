// Entry point of the benchmark programs: everything they make under
// TESSEL_ROOT goes to a scratch root of their own, removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/base/paths.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    char tmpl[] = "/tmp/tessel-bench-XXXXXX";
    const char* root = ::mkdtemp(tmpl);
    if (!root) {
        std::perror("mkdtemp");
        return 2;
    }
    ::setenv("TESSEL_ROOT", root, 1);
    tessel::paths::setRootForTesting(root);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
