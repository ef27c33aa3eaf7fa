/*
 * Keeps the row counts per section and gathers nested edits into one batch. Edits collect in
 * pending_ while updateDepth_ is above zero, and the end that brings it back to zero hands them to
 * the caller's apply. resolveBatch checks such a batch against counts_ and the new counts, and
 * changes neither.
 */
#include "platform/touchviews/tv_indexed_cells.h"

#include "platform/log/log.h"
#include "platform/runloop/runloop.h"

namespace tessel::tv {

int64_t TVIndexedCellsBase::countInSection(int64_t section) const {
    // The range is checked before the cast, as a negative section would turn into a huge index.
    if (section < 0 || section >= int64_t(counts_.size())) return 0;
    return counts_[size_t(section)];
}

bool TVIndexedCellsBase::containsPath(const TVIndexPath& path) const {
    return path.row() >= 0 && path.row() < countInSection(path.section());
}

std::vector<int64_t> TVIndexedCellsBase::countsFrom(int64_t sections,
                                                    const std::function<int64_t(int64_t)>& rowsInSection) {
    std::vector<int64_t> counts;
    sections = std::max<int64_t>(0, sections);
    counts.reserve(size_t(sections));
    for (int64_t s = 0; s < sections; ++s) counts.push_back(std::max<int64_t>(0, rowsInSection(s)));
    return counts;
}

bool TVIndexedCellsBase::endUpdates(const ApplyBatch& apply) {
    if (updateDepth_ == 0) return false;
    if (--updateDepth_ > 0) return true;
    // Depth and pending_ are both reset before apply runs, so a change recorded inside apply forms
    // its own batch.
    TVBatchUpdate batch = std::move(pending_);
    pending_ = {};
    apply(batch);
    return true;
}

void TVIndexedCellsBase::performBatchUpdates(const std::function<void()>& updates,
                                             std::function<void(bool)> completion, const ApplyBatch& apply) {
    beginUpdates();
    try {
        if (updates) updates();
    } catch (...) {
        // Balances beginUpdates without calling apply; a throw at depth 2 leaves depth 1 and
        // pending_ to the outer batch.
        if (--updateDepth_ == 0) pending_ = {};
        throw;
    }
    endUpdates(apply);
    if (completion) runloop::RunLoop::main().perform([completion = std::move(completion)] { completion(true); });
}

TVBatchUpdateMapping TVIndexedCellsBase::resolveBatch(const TVBatchUpdate& batch, const std::vector<int64_t>& after,
                                                      const char* noun, const char* container,
                                                      const log::Logger& logger) const {
    try {
        return TVResolveBatchUpdate(batch, counts_, after, noun, container);
    } catch (const TVInternalInconsistencyException& e) {
        logger.fault("%{public}s", e.what());
        throw;
    }
}

} // namespace tessel::tv
