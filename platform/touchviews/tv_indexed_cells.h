// The bookkeeping the table and the collection view share: the snapshot of
// counts per section, the cells placed for index paths, the reuse queues,
// the selected paths and the batch being collected. The views keep their
// own geometry and talk to their own delegates; this only moves cells and
// paths about. Main thread only.
#pragma once

#include "platform/touchviews/tv_index_path.h"
#include "platform/touchviews/tv_view.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessel::log {
class Logger;
}

namespace tessel::tv {

// The part that does not depend on the cell type.
class TVIndexedCellsBase {
public:
    using ApplyBatch = std::function<void(const TVBatchUpdate&)>;

    bool isLoaded() const { return loaded_; }
    const std::vector<int64_t>& counts() const { return counts_; }
    int64_t numberOfSections() const { return int64_t(counts_.size()); }
    // 0 for a section outside the snapshot.
    int64_t countInSection(int64_t section) const;
    // Whether the path's row is inside its section of the snapshot.
    bool containsPath(const TVIndexPath& path) const;
    // Counts from a data source, negative answers taken as 0.
    static std::vector<int64_t> countsFrom(int64_t sections, const std::function<int64_t(int64_t)>& rowsInSection);

    // Selected paths, in order.
    const std::set<TVIndexPath>& selected() const { return selected_; }
    bool isSelected(const TVIndexPath& path) const { return selected_.count(path) > 0; }

    // Batches. `apply` gets the collected batch at the outermost end.
    void beginUpdates() { ++updateDepth_; }
    // False when no batch was open.
    bool endUpdates(const ApplyBatch& apply);
    // A throwing `updates` drops the batch and leaves everything as it was;
    // the completion runs (with true) on the next turn of the main run loop.
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion,
                             const ApplyBatch& apply);
    // One change as a batch of its own, or into the open batch.
    void record(const std::function<void(TVBatchUpdate&)>& change, const ApplyBatch& apply) {
        beginUpdates();
        change(pending_);
        endUpdates(apply);
    }
    int updateDepth() const { return updateDepth_; }

    // Checks a batch against the counts the data source now gives; on an
    // inconsistency logs a fault on `logger` and throws, leaving the state.
    TVBatchUpdateMapping resolveBatch(const TVBatchUpdate& batch, const std::vector<int64_t>& after,
                                      const char* noun, const char* container, const log::Logger& logger) const;

protected:
    std::vector<int64_t> counts_;
    bool loaded_ = false;
    std::set<TVIndexPath> selected_;
    int updateDepth_ = 0;
    TVBatchUpdate pending_;
};

template <class Cell>
class TVIndexedCells : public TVIndexedCellsBase {
public:
    using CellPtr = std::shared_ptr<Cell>;
    using CellFactory = std::function<CellPtr(const std::string& reuseIdentifier)>;
    struct Placed { TVIndexPath path; CellPtr cell; };
    // Told of a placed cell leaving view.
    using EndDisplaying = std::function<void(Cell&, const TVIndexPath&)>;

    // ---- Reuse ----
    void registerFactory(CellFactory factory, const std::string& identifier) {
        if (factory) factories_[identifier] = std::move(factory);
        else factories_.erase(identifier);
    }
    // A queued cell (prepared for reuse), a new one from the factory, or null.
    CellPtr dequeue(const std::string& identifier) {
        auto& queue = reuseQueue_[identifier];
        if (!queue.empty()) {
            auto cell = queue.back();
            queue.pop_back();
            cell->prepareForReuse();
            return cell;
        }
        auto it = factories_.find(identifier);
        if (it == factories_.end()) return nullptr;
        return it->second(identifier);
    }
    void enqueue(const CellPtr& cell) {
        if (!cell) return;
        cell->removeFromSuperview();
        if (!cell->reuseIdentifier().empty()) reuseQueue_[cell->reuseIdentifier()].push_back(cell);
    }

    // ---- Loading ----
    // Queues every placed cell and forgets the selection.
    void dropCells(const EndDisplaying& ended = {}) {
        for (auto& placed : visible_) {
            if (ended) ended(*placed.cell, placed.path);
            enqueue(placed.cell);
        }
        visible_.clear();
        selected_.clear();
    }
    // Drops the cells first, then asks `ask()` for the counts.
    template <class AskCounts>
    void reload(AskCounts&& ask, const EndDisplaying& ended = {}) {
        dropCells(ended);
        counts_ = ask();
        loaded_ = true;
    }
    // A new data source: asked afresh at the next layout.
    void unload() {
        dropCells();
        counts_.clear();
        loaded_ = false;
    }
    // The first layout asks for the counts.
    template <class AskCounts>
    void loadIfNeeded(AskCounts&& ask) {
        if (loaded_) return;
        counts_ = ask();
        loaded_ = true;
    }

    // ---- Placed cells ----
    const std::vector<Placed>& placed() const { return visible_; }
    std::vector<CellPtr> visibleCells() const {
        std::vector<CellPtr> out;
        for (const auto& p : visible_) out.push_back(p.cell);
        return out;
    }
    std::vector<TVIndexPath> visiblePaths() const {
        std::vector<TVIndexPath> out;
        for (const auto& p : visible_) out.push_back(p.path);
        return out;
    }
    CellPtr cellAt(const TVIndexPath& path) const {
        for (const auto& p : visible_)
            if (p.path == path) return p.cell;
        return nullptr;
    }
    std::optional<TVIndexPath> pathOf(const Cell& cell) const {
        for (const auto& p : visible_)
            if (p.cell.get() == &cell) return p.path;
        return std::nullopt;
    }

    // Places cells for `want` (sorted) in `host`: cells still wanted keep
    // their path, the others are queued (told `ended`), new paths get
    // `make(path)` then `willDisplay(cell, path)`. Every placed cell gets
    // `frameOf(path)` and its selection, then `placedCell(cell)`.
    template <class Make, class FrameOf, class WillDisplay, class PlacedCell>
    void place(TVView& host, const std::vector<TVIndexPath>& want, Make&& make, FrameOf&& frameOf,
               const EndDisplaying& ended, WillDisplay&& willDisplay, PlacedCell&& placedCell) {
        std::vector<Placed> kept;
        for (auto& placed : visible_) {
            if (std::binary_search(want.begin(), want.end(), placed.path)) {
                kept.push_back(placed);
            } else {
                const bool stays = keepLeaving && keepLeaving(placed.cell, placed.path);
                if (ended) ended(*placed.cell, placed.path);
                if (!stays) enqueue(placed.cell);
            }
        }
        std::vector<Placed> next;
        next.reserve(want.size());
        for (const auto& path : want) {
            auto it = std::find_if(kept.begin(), kept.end(), [&](const Placed& p) { return p.path == path; });
            Placed placed;
            if (it != kept.end()) {
                placed = *it;
            } else {
                placed = {path, make(path)};
                willDisplay(*placed.cell, path);
            }
            if (placed.cell->superview().get() != &host) host.addSubview(placed.cell);
            placed.cell->setFrame(frameOf(path));
            placed.cell->setSelected(isSelected(path));
            placedCell(*placed.cell);
            next.push_back(std::move(placed));
        }
        visible_ = std::move(next);
    }

    // A placed cell leaving view that this answers true for is neither queued
    // nor taken out of its host (`ended` still hears of it): the collection
    // view keeps the cell that holds the first responder.
    std::function<bool(const CellPtr&, const TVIndexPath&)> keepLeaving;

    // ---- Selection ----
    void showSelected(const TVIndexPath& path, bool selected) {
        for (auto& p : visible_)
            if (p.path == path) p.cell->setSelected(selected);
    }
    void select(const TVIndexPath& path) {
        selected_.insert(path);
        showSelected(path, true);
    }
    // False when the path was not selected (its cell is left alone then).
    bool deselect(const TVIndexPath& path) {
        if (!selected_.erase(path)) return false;
        showSelected(path, false);
        return true;
    }

    // ---- Batches ----
    // Carries the placed cells and the selection over a resolved batch and
    // takes the new counts; cells of removed or fresh paths are queued.
    void applyMapping(const TVBatchUpdateMapping& mapping, std::vector<int64_t> after,
                      const EndDisplaying& ended = {}) {
        std::vector<Placed> moved;
        for (auto& placed : visible_) {
            auto to = mapping.map(placed.path);
            if (to && !mapping.freshRows.count(*to)) {
                moved.push_back({*to, placed.cell});
            } else {
                if (ended) ended(*placed.cell, placed.path);
                enqueue(placed.cell);
            }
        }
        std::sort(moved.begin(), moved.end(), [](const Placed& a, const Placed& b) { return a.path < b.path; });
        std::set<TVIndexPath> selected;
        for (const auto& p : selected_)
            if (auto to = mapping.map(p); to && !mapping.freshRows.count(*to)) selected.insert(*to);
        visible_ = std::move(moved);
        selected_ = std::move(selected);
        counts_ = std::move(after);
    }

private:
    std::map<std::string, CellFactory> factories_;
    std::map<std::string, std::vector<CellPtr>> reuseQueue_;
    std::vector<Placed> visible_;
};

} // namespace tessel::tv
