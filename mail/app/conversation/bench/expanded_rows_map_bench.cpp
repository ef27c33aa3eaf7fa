// What the list's bookkeeping of open threads costs: a thread of 500
// messages opened under its row among 2,000 list rows with 20 other open
// threads, then 100 batches of list changes (new mail above, rows removed
// around the threads, a thread moved to the top) followed by the map, which
// gives each batch for the table (its rows and the thread rows that go and
// come with them, numbered in table rows) and the threads that closed.
//
// Beside it, the same bookkeeping kept plainly: the list's rows in a vector
// (each the id of its thread), the open threads in a std::map from thread id
// to the list row of their row and the number of message rows under it, a
// table row found by adding the message rows of the open threads above. It
// follows the same 100 batches and gives the same table rows and closed
// threads for each; checked once against the map before it is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mail/app/conversation/mf_expanded_rows_map.h"

using namespace tessel;
using namespace tessel::quillon;

namespace {

constexpr int64_t kListRows = 2000;
constexpr uint64_t kBigThread = 500;
constexpr int kOtherThreads = 20;
constexpr int kBatches = 100;

// Where the threads open: the big one at list row 10 (thread id 1), the
// others (ids 100 on) every 50 list rows from list row 100 with 3 messages.
constexpr int64_t kBigThreadListRow = 10;
constexpr int64_t kBigThreadId = 1;
constexpr uint64_t kOtherThreadMessages = 3;
int64_t otherThreadListRow(int i) { return 100 + 50 * i; }
int64_t otherThreadId(int i) { return 100 + i; }

// The batches: new mail at the top, a plain row below the big thread goes,
// the lowest open thread moves to the top.
enum class BatchKind { kNewMail, kRemoveRow, kMoveLowestThread };
BatchKind batchKind(int n) { return n % 3 == 0 ? BatchKind::kNewMail : n % 3 == 1 ? BatchKind::kRemoveRow : BatchKind::kMoveLowestThread; }
constexpr int64_t kNewMailRows = 2; // list rows 0 and 1 after the batch
int64_t removedListRow(int n) { return 30 + n % 40; }

tv::TVIndexPath row(int64_t r) { return tv::TVIndexPath::indexPathForRowInSection(r, 0); }

struct Batch {
    MMRowsChangedContext context;
    std::map<int64_t, tv::TVIndexPath> destinations;
};

void openThreads(MFExpandedRowsMap& map) {
    map.expandFromRootRowKeyNumEntries(kBigThreadListRow, kBigThreadId, kBigThread);
    for (int i = 0; i < kOtherThreads; ++i) {
        auto root = map.offsetIndexPath(row(otherThreadListRow(i))).row();
        map.expandFromRootRowKeyNumEntries(static_cast<uint64_t>(root), otherThreadId(i), kOtherThreadMessages);
    }
}

// A batch as the list model reports it: its rows (numbered after the change
// for insertions and destinations) translated with the map as it stands.
Batch nextBatch(const MFExpandedRowsMap& map, int n) {
    Batch b;
    switch (batchKind(n)) {
    case BatchKind::kNewMail:
        b.context.insertedIndexPaths = {map.offsetIndexPath(row(0)), map.offsetIndexPath(row(1))};
        break;
    case BatchKind::kRemoveRow:
        b.context.removedIndexPaths = {map.offsetIndexPath(row(removedListRow(n)))};
        break;
    case BatchKind::kMoveLowestThread: {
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

std::shared_ptr<MMRowsChangedContext> followBatch(MFExpandedRowsMap& map, int n, std::vector<int64_t>* removed) {
    auto b = nextBatch(map, n);
    std::shared_ptr<MMRowsChangedContext> cascaded;
    map.updateRowsForContext(b.context, b.destinations, &cascaded, removed);
    return cascaded;
}

void BM_ExpandedRowsMapOpenAndFollow100Batches(benchmark::State& state) {
    state.SetLabel("vs BM_PlainOpenThreadsFollow100Batches; goal <= 3x");
    for (auto _ : state) {
        MFExpandedRowsMap map;
        openThreads(map);
        for (int n = 0; n < kBatches; ++n) {
            std::vector<int64_t> removed;
            auto cascaded = followBatch(map, n, &removed);
            benchmark::DoNotOptimize(cascaded);
        }
        benchmark::DoNotOptimize(map.numberOfExpandedRows());
    }
}
BENCHMARK(BM_ExpandedRowsMapOpenAndFollow100Batches)->Unit(benchmark::kMicrosecond);

// ---- The same bookkeeping, kept plainly -------------------------------------------

// One batch for the table: removed and relocated rows numbered before it,
// inserted, updated and destination rows after it, each list ascending.
struct PlainTableChanges {
    std::vector<int64_t> removed;
    std::vector<int64_t> relocated;
    std::vector<int64_t> updated;
    std::vector<int64_t> inserted;
    std::vector<int64_t> destinations;
    std::vector<int64_t> closedThreads;
};

class PlainOpenThreads {
public:
    struct OpenThread {
        int64_t listRow;
        uint64_t messages;
    };

    explicit PlainOpenThreads(std::vector<int64_t> listRows) : list_(std::move(listRows)) {}

    void open(int64_t listRow, uint64_t messages) {
        open_[list_[static_cast<size_t>(listRow)]] = {listRow, messages};
        messageRows_ += messages;
    }

    // The table row of a list row: the message rows of every open thread
    // whose row is above it come before it.
    int64_t tableRow(int64_t listRow) const {
        int64_t table = listRow;
        for (const auto& [id, thread] : open_)
            if (thread.listRow < listRow) table += static_cast<int64_t>(thread.messages);
        return table;
    }

    void insertAtTop(const std::vector<int64_t>& ids, PlainTableChanges& changes) {
        list_.insert(list_.begin(), ids.begin(), ids.end());
        const auto count = static_cast<int64_t>(ids.size());
        for (auto& [id, thread] : open_) thread.listRow += count;
        for (int64_t r = 0; r < count; ++r) changes.inserted.push_back(tableRow(r));
    }

    // An open thread whose row goes closes, its message rows going too.
    void removeListRow(int64_t listRow, PlainTableChanges& changes) {
        const int64_t table = tableRow(listRow);
        changes.removed.push_back(table);
        auto it = open_.find(list_[static_cast<size_t>(listRow)]);
        if (it != open_.end()) {
            for (uint64_t i = 1; i <= it->second.messages; ++i) changes.removed.push_back(table + static_cast<int64_t>(i));
            messageRows_ -= it->second.messages;
            changes.closedThreads.push_back(it->first);
            open_.erase(it);
        }
        list_.erase(list_.begin() + listRow);
        for (auto& [id, thread] : open_)
            if (thread.listRow > listRow) --thread.listRow;
    }

    // The thread's message rows move with its row; one already at the top
    // is only updated.
    void moveToTop(int64_t id, PlainTableChanges& changes) {
        OpenThread& moved = open_.at(id);
        const int64_t from = moved.listRow;
        const int64_t table = tableRow(from);
        if (from == 0) {
            changes.updated.push_back(table);
            return;
        }
        changes.relocated.push_back(table);
        for (uint64_t i = 1; i <= moved.messages; ++i) changes.removed.push_back(table + static_cast<int64_t>(i));
        list_.erase(list_.begin() + from);
        list_.insert(list_.begin(), id);
        for (auto& [otherId, thread] : open_)
            if (thread.listRow < from) ++thread.listRow;
        moved.listRow = 0;
        changes.destinations.push_back(0);
        for (uint64_t i = 1; i <= moved.messages; ++i) changes.inserted.push_back(static_cast<int64_t>(i));
    }

    // The open thread whose row is lowest in the list.
    int64_t lowestThread() const {
        int64_t lowest = 0;
        int64_t lowestRow = -1;
        for (const auto& [id, thread] : open_) {
            if (thread.listRow > lowestRow) {
                lowest = id;
                lowestRow = thread.listRow;
            }
        }
        return lowest;
    }

    const std::map<int64_t, OpenThread>& threads() const { return open_; }
    uint64_t messageRows() const { return messageRows_; }
    uint64_t tableRows() const { return list_.size() + messageRows_; }

private:
    std::vector<int64_t> list_;
    std::map<int64_t, OpenThread> open_;
    uint64_t messageRows_ = 0;
};

// The list's rows by thread id: the open threads' ids where they open,
// ids from 1000 elsewhere.
std::vector<int64_t> initialListRows() {
    std::vector<int64_t> list(static_cast<size_t>(kListRows));
    for (int64_t r = 0; r < kListRows; ++r) list[static_cast<size_t>(r)] = 1000 + r;
    list[kBigThreadListRow] = kBigThreadId;
    for (int i = 0; i < kOtherThreads; ++i) list[static_cast<size_t>(otherThreadListRow(i))] = otherThreadId(i);
    return list;
}

void openPlainThreads(PlainOpenThreads& rows) {
    rows.open(kBigThreadListRow, kBigThread);
    for (int i = 0; i < kOtherThreads; ++i) rows.open(otherThreadListRow(i), kOtherThreadMessages);
}

PlainTableChanges followPlainBatch(PlainOpenThreads& rows, int n, int64_t& nextMailId) {
    PlainTableChanges changes;
    switch (batchKind(n)) {
    case BatchKind::kNewMail: {
        std::vector<int64_t> ids;
        for (int64_t r = 0; r < kNewMailRows; ++r) ids.push_back(nextMailId++);
        rows.insertAtTop(ids, changes);
        break;
    }
    case BatchKind::kRemoveRow:
        rows.removeListRow(removedListRow(n), changes);
        break;
    case BatchKind::kMoveLowestThread:
        rows.moveToTop(rows.lowestThread(), changes);
        break;
    }
    return changes;
}

std::vector<int64_t> rowsOf(const MMIndexPathSet& paths) {
    std::vector<int64_t> out;
    for (const auto& p : paths) out.push_back(p.row());
    return out;
}

// Both follow the batches once; empty when every batch's table rows and
// closed threads, and then every thread's row and message rows, agree.
std::string plainDiffersFromMap() {
    MFExpandedRowsMap map;
    openThreads(map);
    PlainOpenThreads rows(initialListRows());
    openPlainThreads(rows);
    int64_t nextMailId = 1000000;
    for (int n = 0; n < kBatches; ++n) {
        std::vector<int64_t> closed;
        auto cascaded = followBatch(map, n, &closed);
        auto plain = followPlainBatch(rows, n, nextMailId);
        if (rowsOf(cascaded->removedIndexPaths) != plain.removed || rowsOf(cascaded->relocatedIndexPaths) != plain.relocated ||
            rowsOf(cascaded->updatedIndexPaths) != plain.updated || rowsOf(cascaded->insertedIndexPaths) != plain.inserted ||
            rowsOf(cascaded->destinationIndexPaths) != plain.destinations || closed != plain.closedThreads)
            return "batch " + std::to_string(n) + " differs";
    }
    std::vector<std::pair<int64_t, uint64_t>> plainRoots;
    for (const auto& [id, thread] : rows.threads()) {
        if (map.numberOfExpandedRowsForKey(id) != thread.messages) return "message rows of thread " + std::to_string(id) + " differ";
        plainRoots.emplace_back(id, static_cast<uint64_t>(rows.tableRow(thread.listRow)));
    }
    auto roots = map.keysAndRootRows();
    std::sort(roots.begin(), roots.end());
    if (roots != plainRoots) return "thread rows differ";
    if (map.numberOfExpandedRows() != rows.messageRows()) return "message row counts differ";
    return {};
}

void BM_PlainOpenThreadsFollow100Batches(benchmark::State& state) {
    if (auto error = plainDiffersFromMap(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto initial = initialListRows();
    for (auto _ : state) {
        PlainOpenThreads rows(initial);
        openPlainThreads(rows);
        int64_t nextMailId = 1000000;
        for (int n = 0; n < kBatches; ++n) {
            auto changes = followPlainBatch(rows, n, nextMailId);
            benchmark::DoNotOptimize(changes);
        }
        benchmark::DoNotOptimize(rows.tableRows());
    }
}
BENCHMARK(BM_PlainOpenThreadsFollow100Batches)->Unit(benchmark::kMicrosecond);

} // namespace
