// Entry point of the benchmark programs: everything they make under
// TESSEL_ROOT goes to a scratch root of their own, removed at the end.
// Every run reported also carries the program's peak resident memory so
// far ("peak_rss", bytes, from getrusage), so memory is read beside time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/paths.h"

namespace {

double peakResidentBytes() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return double(usage.ru_maxrss) * 1024.0; // Linux reports KiB
}

// Hands every run to another reporter with the peak added.
class PeakMemoryReporter : public benchmark::BenchmarkReporter {
public:
    explicit PeakMemoryReporter(benchmark::BenchmarkReporter* inner) : inner_(inner) {}

    bool ReportContext(const Context& context) override {
        // The library points our streams at the output file before this.
        inner_->SetOutputStream(&GetOutputStream());
        inner_->SetErrorStream(&GetErrorStream());
        return inner_->ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> withPeak = runs;
        const double peak = peakResidentBytes();
        for (auto& run : withPeak)
            run.counters["peak_rss"] = benchmark::Counter(peak, benchmark::Counter::kDefaults,
                                                          benchmark::Counter::kIs1024);
        inner_->ReportRuns(withPeak);
    }
    void Finalize() override { inner_->Finalize(); }

private:
    benchmark::BenchmarkReporter* inner_;
};

// The value of --NAME=VALUE, else of the environment variable the library
// reads for it (BENCHMARK_NAME), else empty.
std::string flag(int argc, char** argv, const char* name) {
    const std::string prefix = std::string("--") + name + "=";
    std::string value;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) value = argv[i] + prefix.size();
    if (!value.empty()) return value;
    std::string env = name;
    for (auto& c : env) c = char(std::toupper(static_cast<unsigned char>(c)));
    const char* fromEnv = std::getenv(env.c_str());
    return fromEnv ? fromEnv : "";
}

std::unique_ptr<benchmark::BenchmarkReporter> fileReporter(const std::string& format) {
    if (format == "csv") return std::make_unique<benchmark::CSVReporter>();
    if (format == "console") return std::make_unique<benchmark::ConsoleReporter>(benchmark::ConsoleReporter::OO_None);
    return std::make_unique<benchmark::JSONReporter>();
}

} // namespace

int main(int argc, char** argv) {
    // Read before Initialize, which takes the library's flags out of argv.
    const bool toFile = !flag(argc, argv, "benchmark_out").empty();
    const std::string outFormat = flag(argc, argv, "benchmark_out_format");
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
    // The display reporter is the library's own (it honours
    // --benchmark_format) and stays the library's to free.
    PeakMemoryReporter display(benchmark::CreateDefaultDisplayReporter());
    auto file = fileReporter(outFormat);
    PeakMemoryReporter fileWithPeak(file.get());
    benchmark::RunSpecifiedBenchmarks(&display, toFile ? &fileWithPeak : nullptr);
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
