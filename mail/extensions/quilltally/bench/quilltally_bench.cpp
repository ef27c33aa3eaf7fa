// Measuring a mail directory of 10,000 files as the plug-in does, beside the
// standard library's recursive directory iterator summing the same sizes in
// the same run: the ratio is the cost of the plug-in's walk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mail/extensions/quilltally/mf_quilltally_reporter.h"

namespace fs = std::filesystem;
using namespace tessel;

namespace {

constexpr int kFiles = 10000;

// 100 mailboxes of 100 messages each, of sizes from 100 to 4,195 bytes.
const fs::path& mailDirectory() {
    static const fs::path dir = [] {
        char tmpl[] = "/tmp/tessel-quilltally-bench-XXXXXX";
        fs::path root = ::mkdtemp(tmpl) ? fs::path(tmpl) : fs::temp_directory_path() / "tessel-quilltally-bench";
        const std::string body(4196, 'm');
        for (int i = 0; i < kFiles; ++i) {
            fs::path file = root / ("Mailbox-" + std::to_string(i / 100) + ".mbox") / "Messages" /
                            (std::to_string(i) + ".emlx");
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ofstream::binary).write(body.data(), 100 + (i * 37) % 4096);
        }
        // The tree goes with the run.
        static const fs::path made = root;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(made, ec);
        });
        return root;
    }();
    return dir;
}

uint64_t standardSum(const fs::path& root) {
    uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!it->is_directory(ec) && !ec) {
            auto size = it->is_symlink(ec) ? 0 : it->file_size(ec);
            if (!ec) total += size;
        }
    }
    return total;
}

void BM_RecursiveDirectoryIteratorSum(benchmark::State& state) {
    const fs::path& root = mailDirectory();
    for (auto _ : state) benchmark::DoNotOptimize(standardSum(root));
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_RecursiveDirectoryIteratorSum)->Unit(benchmark::kMillisecond);

void BM_QuilltallyTotalFileSize(benchmark::State& state) {
    state.SetLabel("vs BM_RecursiveDirectoryIteratorSum; goal <= 3x");
    const fs::path& root = mailDirectory();
    quillon::MFQuilltallyReporter reporter("");
    if (reporter._totalFileSizeAtPath(root) != standardSum(root)) {
        state.SkipWithError("the two walks disagree");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(reporter._totalFileSizeAtPath(root));
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_QuilltallyTotalFileSize)->Unit(benchmark::kMillisecond);

} // namespace
