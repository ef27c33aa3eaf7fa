// Importing a 10,000-row recents export, beside a plain line-and-comma
// split of the same file in the same run: the split is the least any
// reader must do, so comparing against it shows what the dialect's rules and the
// recording cost on top of it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "mail/plugins/quillecho/cr_csv_parser.h"
#include "mail/plugins/quillecho/quillecho.h"
#include "platform/base/paths.h"
#include "platform/latelyused/latelyused_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace tessel::quillecho;

constexpr int kRows = 10000;

// The export as an old device wrote it: mostly e-mail rows, some names
// quoted for their commas and quotes, some other kinds and CR LF ends.
const fs::path& sourceExport() {
    static const fs::path path = [] {
        const fs::path p = tessel::paths::resolve("bench/RXRecents.csv");
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ofstream::binary | std::ofstream::trunc);
        for (int i = 0; i < kRows; ++i) {
            out << (700000000 + i * 37) << ',';
            if (i % 5 == 0) out << "\"Person, Number " << i << " \"\"the " << (i % 7) << "\"\"\"";
            else out << "Person " << i;
            out << ',' << (i % 11 == 0 ? "3" : "4") << ",person" << i << "@example" << (i % 50) << ".com";
            out << (i % 3 == 0 ? "\r\n" : "\n");
        }
        return p;
    }();
    return path;
}

void placeExport() {
    const fs::path target = Quillecho::recentsExportPath();
    fs::create_directories(target.parent_path());
    fs::copy_file(sourceExport(), target, fs::copy_options::overwrite_existing);
}

void clearStore() {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(tessel::paths::resolve(std::string("var/mobile/Library/LatelyUsed/recents.db") + suffix), ec);
}

// The whole migration: read, normalise, record each row in the store.
void BM_ImportExport(benchmark::State& state) {
    if (!tessel::latelyused::installForTesting(kLatelyUsedLibraryPath)) {
        state.SkipWithError("the recents store is not built");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        clearStore();
        placeExport();
        state.ResumeTiming();
        Quillecho migrator;
        if (!migrator.performMigration()) state.SkipWithError("migration failed");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(sourceExport())));
}
BENCHMARK(BM_ImportExport)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The reader and the record rules alone, without the store.
void BM_ReadExport(benchmark::State& state) {
    size_t accepted = 0;
    for (auto _ : state) {
        CRCSVParser parser(sourceExport());
        parser.setParsedLineBlock([&](CRCSVParser&, const std::vector<std::string>& fields) {
            accepted += decideRecord(fields).accepted;
        });
        if (!parser.parse()) state.SkipWithError("parse failed");
    }
    benchmark::DoNotOptimize(accepted);
    state.SetItemsProcessed(state.iterations() * kRows);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(sourceExport())));
}
BENCHMARK(BM_ReadExport)->Unit(benchmark::kMillisecond);

// Baseline: lines split on every comma, no quotes, no checks.
void BM_PlainLineCommaSplit(benchmark::State& state) {
    size_t fieldsSeen = 0;
    for (auto _ : state) {
        std::ifstream in(sourceExport(), std::ifstream::binary);
        std::string line;
        std::vector<std::string> fields;
        while (std::getline(in, line)) {
            fields.clear();
            std::stringstream split(line);
            std::string field;
            while (std::getline(split, field, ',')) fields.push_back(field);
            fieldsSeen += fields.size();
        }
    }
    benchmark::DoNotOptimize(fieldsSeen);
    state.SetItemsProcessed(state.iterations() * kRows);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(sourceExport())));
}
BENCHMARK(BM_PlainLineCommaSplit)->Unit(benchmark::kMillisecond);

} // namespace
