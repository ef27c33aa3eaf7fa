// What the list's bookkeeping of open threads costs: a thread of 500
// messages opened under its row among 2,000 list rows with 20 other open
// threads, then 100 batches of list changes (new mail above, rows removed
// around the threads, a thread moved to the top) followed by the map,
// against std::sort of the same number of row records in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "mail/app/conversation/mf_expanded_rows_map.h"

using namespace tessel;
using namespace tessel::quillon;

namespace {

constexpr int64_t kListRows = 2000;
constexpr uint64_t kBigThread = 500;
constexpr int kOtherThreads = 20;
constexpr int kBatches = 100;

tv::TVIndexPath row(int64_t r) { return tv::TVIndexPath::indexPathForRowInSection(r, 0); }

struct Batch {
    MMRowsChangedContext context;
    std::map<int64_t, tv::TVIndexPath> destinations;
};

// The map with its threads open: the big one at list row 10, the others
// every 50 list rows below it with 3 messages each.
void openThreads(MFExpandedRowsMap& map) {
    map.expandFromRootRowKeyNumEntries(10, 1, kBigThread);
    for (int i = 0; i < kOtherThreads; ++i) {
        auto root = map.offsetIndexPath(row(100 + 50 * i)).row();
        map.expandFromRootRowKeyNumEntries(static_cast<uint64_t>(root), 100 + i, 3);
    }
}

// A batch as the list model reports it: its rows (numbered after the change
// for insertions and destinations) translated with the map as it stands.
Batch nextBatch(const MFExpandedRowsMap& map, int n) {
    Batch b;
    switch (n % 3) {
    case 0: // new mail at the top
        b.context.insertedIndexPaths = {map.offsetIndexPath(row(0)), map.offsetIndexPath(row(1))};
        break;
    case 1: { // a plain row below the big thread goes
        auto list = static_cast<int64_t>(30 + n % 40);
        b.context.removedIndexPaths = {map.offsetIndexPath(row(list))};
        break;
    }
    default: { // a small thread moves to the top
        auto roots = map.keysAndRootRows();
        auto [key, rootRow] = roots.back();
        b.context.relocatedIndexPaths = {row(static_cast<int64_t>(rootRow))};
        b.context.destinationIndexPaths = {map.offsetIndexPath(row(0))};
        b.destinations[key] = map.offsetIndexPath(row(0));
        break;
    }
    }
    return b;
}

void BM_ExpandedRowsMapOpenAndFollow100Batches(benchmark::State& state) {
    state.SetLabel("vs BM_StdSortOfTheSameRows");
    for (auto _ : state) {
        MFExpandedRowsMap map;
        openThreads(map);
        for (int n = 0; n < kBatches; ++n) {
            auto b = nextBatch(map, n);
            std::shared_ptr<MMRowsChangedContext> cascaded;
            std::vector<int64_t> removed;
            map.updateRowsForContext(b.context, b.destinations, &cascaded, &removed);
            benchmark::DoNotOptimize(cascaded);
        }
        benchmark::DoNotOptimize(map.numberOfExpandedRows());
    }
}
BENCHMARK(BM_ExpandedRowsMapOpenAndFollow100Batches)->Unit(benchmark::kMicrosecond);

// Baseline: sorting the table's rows (list rows and thread rows) by date.
void BM_StdSortOfTheSameRows(benchmark::State& state) {
    struct Record {
        int64_t date;
        int64_t key;
    };
    std::mt19937_64 random(7);
    std::vector<Record> records(static_cast<size_t>(kListRows) + kBigThread + 3 * kOtherThreads);
    for (auto& r : records) r = {static_cast<int64_t>(random() % 1000000), static_cast<int64_t>(random())};
    for (auto _ : state) {
        auto copy = records;
        std::sort(copy.begin(), copy.end(), [](const Record& a, const Record& b) { return a.date > b.date; });
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_StdSortOfTheSameRows)->Unit(benchmark::kMicrosecond);

} // namespace
