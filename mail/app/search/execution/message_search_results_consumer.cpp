/*
 * Collects found messages as the library delivers them and passes them on in batches, holding one
 * lock for the whole of a delivery, hand-over included. A delivery adds to the pending list and
 * may start the send loop, which times each hand-over to choose the next size. done() runs the
 * same loop with force to flush what is left, so it has to be called last.
 */
#include "mail/app/search/execution/message_search_results_consumer.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "mail/app/search/execution/search_manager.h"

namespace tessel::quillon {

MessageSearchResultsConsumer::MessageSearchResultsConsumer(std::shared_ptr<SearchOperation> operation)
    : operation_(std::move(operation)), progress_(gnd::GndProgress::progressWithTotalUnitCount(-1)) {}

bool MessageSearchResultsConsumer::shouldCancel() const { return operation_ && operation_->isCancelled(); }

void MessageSearchResultsConsumer::newMessagesAvailable(const std::vector<mail::MFLibraryMessageRef>& messages) {
    std::lock_guard lock(mutex_);
    // An open total counts as 1: one unit stays for done().
    const int64_t old = progress_->totalUnitCount();
    // The total grows before anything is sent, so the completed count stays below it: deliveries
    // of 60 and 60 make it 61, then 121.
    progress_->setTotalUnitCount(static_cast<int64_t>(messages.size()) + (old < 0 ? 1 : old));
    pendingMessages_.insert(pendingMessages_.end(), messages.begin(), messages.end());
    // The loop drains the list instead of stopping at the threshold: with none sent before, 120
    // pending go out as 100 and 20.
    if (pendingMessages_.size() > kFirstBatchSize) _sendForcibly(false);
}

// Without an operation or manager the batch goes nowhere, yet the caller still counts it as sent.
void MessageSearchResultsConsumer::handOver(const std::vector<mail::MFLibraryMessageRef>& batch) {
    if (!operation_) return;
    if (auto manager = operation_->manager()) manager->_searchOperationFoundMessagesShouldWait(*operation_, batch, true);
}

void MessageSearchResultsConsumer::_sendForcibly(bool force) {
    if (sentBatchCount_ >= kBatchesWhileSearching && !force) return;
    if (shouldCancel()) return;
    while (!pendingMessages_.empty()) {
        if (nextBatchSize_ == 0) nextBatchSize_ = kFirstBatchSize;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(pendingMessages_.size(), nextBatchSize_));
        std::vector<mail::MFLibraryMessageRef> batch(pendingMessages_.begin(), pendingMessages_.begin() + n);
        const auto start = std::chrono::steady_clock::now();
        handOver(batch);
        ++sentBatchCount_;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        pendingMessages_.erase(pendingMessages_.begin(), pendingMessages_.begin() + n);
        progress_->setCompletedUnitCount(progress_->completedUnitCount() + static_cast<int64_t>(n));
        if (sentBatchCount_ >= kBatchesWhileSearching) {
            // The rest goes in one batch once the library is done.
            nextBatchSize_ = std::numeric_limits<uint64_t>::max();
            if (!force) break;
        } else if (took > 0.1) {
            nextBatchSize_ /= 3;
        } else if (took < 0.05) {
            // A quick client given 1,000 at once gets 100, 200, 400 and then 300; between the two
            // time limits the size stays as it is.
            nextBatchSize_ = nextBatchSize_ > std::numeric_limits<uint64_t>::max() / 2 ? std::numeric_limits<uint64_t>::max()
                                                                                       : nextBatchSize_ * 2;
        }
        if (!shouldCancel() && !pendingMessages_.empty()) std::this_thread::yield();
        if (shouldCancel()) break;
    }
}

void MessageSearchResultsConsumer::done() {
    std::lock_guard lock(mutex_);
    if (shouldCancel()) return;
    if (!pendingMessages_.empty()) _sendForcibly(true);
    // Still negative when nothing was delivered: the progress then ends at 1 of 1.
    if (progress_->totalUnitCount() < 0) progress_->setTotalUnitCount(1);
    progress_->setCompletedUnitCount(progress_->totalUnitCount());
}

} // namespace tessel::quillon
