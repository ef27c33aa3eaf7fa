#include "mail/app/model/mf_table_view_prefetcher.h"

#include <set>

#include "mail/app/model/message_mini_mall.h"
#include "mail/app/model/mf_programming_error.h"
#include "platform/kdebug/kdebug.h"

namespace tessel::quillon {

std::shared_ptr<MFTableViewPrefetcher> MFTableViewPrefetcher::initWithPrefetchProviderMaxConcurrentOperationCount(
    std::shared_ptr<MFTableViewPrefetchProvider> prefetchProvider, size_t maxConcurrentOperationCount) {
    if (!prefetchProvider) MFInvalidParameter("prefetchProvider");
    return std::shared_ptr<MFTableViewPrefetcher>(
        new MFTableViewPrefetcher(std::move(prefetchProvider), maxConcurrentOperationCount));
}

MFTableViewPrefetcher::MFTableViewPrefetcher(std::shared_ptr<MFTableViewPrefetchProvider> provider, size_t max)
    // User-initiated: visible rows come first, but not behind background work.
    : operationQueue_(gnd::GndOperationQueue::create("com.corvex.quillon.prefetch", dispatch::QoS::UserInitiated, max)),
      prefetchProvider_(std::move(provider)) {}

void MFTableViewPrefetcher::tableViewPrefetchRowsAtIndexPaths(tv::TVTableView&,
                                                              const std::vector<tv::TVIndexPath>& indexPaths) {
    prefetchRowsAtIndexPaths(indexPaths);
}

void MFTableViewPrefetcher::tableViewCancelPrefetchingForRowsAtIndexPaths(
    tv::TVTableView&, const std::vector<tv::TVIndexPath>& indexPaths) {
    cancelPrefetchingForRowsAtIndexPaths(indexPaths);
}

void MFTableViewPrefetcher::prefetchRowsAtIndexPaths(const std::vector<tv::TVIndexPath>& indexPaths) {
    for (const auto& path : indexPaths)
        if (auto op = prefetchProvider_->tableViewPrefetcherPrefetchOperationAtIndexPath(*this, path))
            operationQueue_->addOperation(std::move(op));
}

void MFTableViewPrefetcher::cancelPrefetchingForRowsAtIndexPaths(const std::vector<tv::TVIndexPath>& indexPaths) {
    std::set<tv::TVIndexPath> wanted(indexPaths.begin(), indexPaths.end());
    // The first queued operation of each row only; stop once all are found.
    for (const auto& op : operationQueue_->operations()) {
        if (wanted.empty()) break;
        auto row = std::dynamic_pointer_cast<MFTableViewPrefetchOperation>(op);
        if (!row) continue;
        if (wanted.erase(row->indexPath())) row->cancel();
    }
}

std::shared_ptr<MFMessageMiniMallMessagePrefetchOperation>
MFMessageMiniMallMessagePrefetchOperation::initWithIndexPathMallMessageInfo(const std::optional<tv::TVIndexPath>& indexPath,
                                                                          std::shared_ptr<MessageMiniMall> mall,
                                                                          mail::MFMessageInfoRef messageInfo) {
    if (!indexPath) MFInvalidParameter("indexPath");
    if (!mall) MFInvalidParameter("mall");
    if (!messageInfo) MFInvalidParameter("messageInfo");
    auto op = std::shared_ptr<MFMessageMiniMallMessagePrefetchOperation>(
        new MFMessageMiniMallMessagePrefetchOperation(*indexPath, std::move(mall), std::move(messageInfo)));
    const uint64_t uid = op->messageInfo_->uid();
    op->observationsToken_.push_back(op->observeExecuting([uid](bool executing) {
        if (executing) kdebug::trace(kTraceExecuting, uid);
    }));
    op->observationsToken_.push_back(op->observeFinished([uid](bool) { kdebug::trace(kTraceFinished, uid); }));
    return op;
}

MFMessageMiniMallMessagePrefetchOperation::MFMessageMiniMallMessagePrefetchOperation(tv::TVIndexPath indexPath,
                                                                                     std::shared_ptr<MessageMiniMall> mall,
                                                                                     mail::MFMessageInfoRef messageInfo)
    : indexPath_(indexPath), mall_(std::move(mall)), messageInfo_(std::move(messageInfo)) {}

MFMessageMiniMallMessagePrefetchOperation::~MFMessageMiniMallMessagePrefetchOperation() {
    for (int token : observationsToken_) removeObserver(token);
}

void MFMessageMiniMallMessagePrefetchOperation::main() {
    if (isCancelled()) return;
    mall_->_cacheMessageForMessageInfo(messageInfo_);
    if (isCancelled()) return;
    mall_->_cacheSendersForMessageInfo(messageInfo_);
    if (isCancelled()) return;
    mall_->_cacheHeadersForMessageInfo(messageInfo_);
}

} // namespace tessel::quillon
