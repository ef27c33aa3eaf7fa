// Takes the messages a local library search finds and hands them to the
// search manager in batches: each once more than 100 are pending, sized to
// how long the client took over the last one, at most four while the
// search runs; the rest goes out in one batch when the search is done.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/gnd_progress.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class SearchOperation;

class MessageSearchResultsConsumer : public mail::MFMessageConsumer {
public:
    static constexpr size_t kFirstBatchSize = 100;
    static constexpr uint64_t kBatchesWhileSearching = 4;

    explicit MessageSearchResultsConsumer(std::shared_ptr<SearchOperation> operation);

    // Total -1 (open) until the first delivery; then the messages received
    // plus one unit kept for `done`.
    const gnd::GndProgressRef& progress() const { return progress_; }

    bool shouldCancel() const override;
    void newMessagesAvailable(const std::vector<mail::MFLibraryMessageRef>& messages) override;
    // After the library returned: sends what is pending and completes the
    // progress; nothing when the operation was cancelled.
    void done();

private:
    void _sendForcibly(bool force);
    void handOver(const std::vector<mail::MFLibraryMessageRef>& batch);

    std::shared_ptr<SearchOperation> operation_;
    gnd::GndProgressRef progress_;
    // The library delivers on one thread; the lock keeps done() from a
    // caller that is not that thread safe too.
    std::recursive_mutex mutex_;
    uint64_t sentBatchCount_ = 0;
    uint64_t nextBatchSize_ = 0; // 0 reads as kFirstBatchSize
    std::vector<mail::MFLibraryMessageRef> pendingMessages_;
};

} // namespace tessel::quillon
