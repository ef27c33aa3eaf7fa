// Running the registered benchmarks with every run reported also carrying
// its benchmark's peak resident memory ("peak_rss", bytes: the resident
// high-water mark while that benchmark was set up and ran), so memory is
// read beside time.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/testing/bench_run.h"
#include "platform/testing/bench_memory.h"

namespace {

double programPeakBytes() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return double(usage.ru_maxrss) * 1024.0; // Linux reports KiB
}

// Each benchmark's own peak: after a benchmark is reported, freed memory
// goes back to the system and the high-water mark is reset to what the
// process holds now, so the next benchmark's peak is its set-up and its
// runs, not an earlier one's. Where the mark cannot be reset, the peak is
// the program's so far (getrusage). Both reporters read the same figure.
class PeakTracker {
public:
    double peakFor(const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
        // A benchmark's repetitions and their aggregates arrive in two
        // reports under one run name: both carry the same peak.
        const std::string name = runs.empty() ? std::string() : runs.front().run_name.str();
        if (measured_ && name == lastName_) return lastPeak_;
        const double mark = resettable_ ? tessel::bench::statusBytes("VmHWM") : 0;
        lastPeak_ = mark > 0 ? mark : programPeakBytes();
        lastName_ = name;
        measured_ = true;
        ::malloc_trim(0);
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        resettable_ = resettable_ && clear.good();
        return lastPeak_;
    }

private:
    bool resettable_ = true;
    bool measured_ = false;
    std::string lastName_;
    double lastPeak_ = 0;
};

// Hands every run to another reporter with the peak added.
class PeakMemoryReporter : public benchmark::BenchmarkReporter {
public:
    PeakMemoryReporter(benchmark::BenchmarkReporter* inner, PeakTracker& tracker) : inner_(inner), tracker_(tracker) {}

    bool ReportContext(const Context& context) override {
        // The library points our streams at the output file before this.
        inner_->SetOutputStream(&GetOutputStream());
        inner_->SetErrorStream(&GetErrorStream());
        return inner_->ReportContext(context);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> withPeak = runs;
        const double peak = tracker_.peakFor(runs);
        for (auto& run : withPeak)
            run.counters["peak_rss"] = benchmark::Counter(peak, benchmark::Counter::kDefaults,
                                                          benchmark::Counter::kIs1024);
        inner_->ReportRuns(withPeak);
    }
    void Finalize() override { inner_->Finalize(); }

private:
    benchmark::BenchmarkReporter* inner_;
    PeakTracker& tracker_;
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
    if (format == "csv") {
        // The library still writes CSV for --benchmark_out_format=csv, though
        // it marks the reporter for removal: the flag keeps working here too.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        return std::make_unique<benchmark::CSVReporter>();
#pragma GCC diagnostic pop
    }
    if (format == "console") return std::make_unique<benchmark::ConsoleReporter>(benchmark::ConsoleReporter::OO_None);
    return std::make_unique<benchmark::JSONReporter>();
}

// Read before the library's Initialize, which takes its flags out of argv.
bool gToFile = false;
std::string gOutFormat;

} // namespace

namespace tessel::bench {

bool initialize(int* argc, char** argv) {
    gToFile = !flag(*argc, argv, "benchmark_out").empty();
    gOutFormat = flag(*argc, argv, "benchmark_out_format");
    benchmark::Initialize(argc, argv);
    return !benchmark::ReportUnrecognizedArguments(*argc, argv);
}

void runSpecifiedWithPeakMemory() {
    // The display reporter is the library's own (it honours
    // --benchmark_format) and stays the library's to free.
    PeakTracker peaks;
    PeakMemoryReporter display(benchmark::CreateDefaultDisplayReporter(), peaks);
    auto file = fileReporter(gOutFormat);
    PeakMemoryReporter fileWithPeak(file.get(), peaks);
    benchmark::RunSpecifiedBenchmarks(&display, gToFile ? &fileWithPeak : nullptr);
}

std::string makeScratchRoot() {
    char tmpl[] = "/tmp/tessel-bench-XXXXXX";
    const char* root = ::mkdtemp(tmpl);
    if (!root) {
        std::perror("mkdtemp");
        return {};
    }
    ::setenv("TESSEL_ROOT", root, 1);
    paths::setRootForTesting(root);
    return root;
}

} // namespace tessel::bench
