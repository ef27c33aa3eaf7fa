// Prefetching for message lists: the table's prefetch data source turns
// the rows it announces into operations of a prefetch provider (the list
// model, through the screen's row mapping), runs them on a queue of its
// own, and cancels them when their rows are withdrawn.
#pragma once

#include <memory>
#include <vector>

#include <optional>

#include "platform/foundation/gnd_operation.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

class MessageMiniMall;
class MFTableViewPrefetcher;

// An operation for one row.
class MFTableViewPrefetchOperation : public gnd::GndOperation {
public:
    virtual tv::TVIndexPath indexPath() const = 0;
};
using MFTableViewPrefetchOperationRef = std::shared_ptr<MFTableViewPrefetchOperation>;

class MFTableViewPrefetchProvider {
public:
    virtual ~MFTableViewPrefetchProvider() = default;
    // Null when the row needs no work (it shows no message).
    virtual MFTableViewPrefetchOperationRef tableViewPrefetcherPrefetchOperationAtIndexPath(
        MFTableViewPrefetcher& prefetcher, const tv::TVIndexPath& indexPath) = 0;
};

class MFTableViewPrefetcher : public tv::TVTableViewDataSourcePrefetching {
public:
    static constexpr size_t kDefaultMaxConcurrentOperationCount = 4;
    // A null provider is a programming error.
    static std::shared_ptr<MFTableViewPrefetcher> initWithPrefetchProviderMaxConcurrentOperationCount(
        std::shared_ptr<MFTableViewPrefetchProvider> prefetchProvider, size_t maxConcurrentOperationCount);
    static std::shared_ptr<MFTableViewPrefetcher> initWithPrefetchProvider(
        std::shared_ptr<MFTableViewPrefetchProvider> prefetchProvider) {
        return initWithPrefetchProviderMaxConcurrentOperationCount(std::move(prefetchProvider),
                                                                   kDefaultMaxConcurrentOperationCount);
    }

    // Main thread, from the table.
    void tableViewPrefetchRowsAtIndexPaths(tv::TVTableView& tableView,
                                           const std::vector<tv::TVIndexPath>& indexPaths) override;
    void tableViewCancelPrefetchingForRowsAtIndexPaths(tv::TVTableView& tableView,
                                                       const std::vector<tv::TVIndexPath>& indexPaths) override;
    // The same without a table (the screen's own calls).
    void prefetchRowsAtIndexPaths(const std::vector<tv::TVIndexPath>& indexPaths);
    void cancelPrefetchingForRowsAtIndexPaths(const std::vector<tv::TVIndexPath>& indexPaths);

    const gnd::GndOperationQueueRef& operationQueue() const { return operationQueue_; }
    const std::shared_ptr<MFTableViewPrefetchProvider>& prefetchProvider() const { return prefetchProvider_; }

private:
    MFTableViewPrefetcher(std::shared_ptr<MFTableViewPrefetchProvider> provider, size_t max);
    gnd::GndOperationQueueRef operationQueue_;
    std::shared_ptr<MFTableViewPrefetchProvider> prefetchProvider_;
};

// The list model's work for one row: the message, its conversation's
// senders and its headers, each step skipped once cancelled.
class MFMessageMiniMallMessagePrefetchOperation : public MFTableViewPrefetchOperation {
public:
    // Trace points: the operation started executing; its finished state
    // changed. Argument: the message's uid.
    static constexpr uint32_t kTraceExecuting = 0x2B8E0190;
    static constexpr uint32_t kTraceFinished = 0x2B8E0194;

    // All three are required (a missing one is a programming error).
    static std::shared_ptr<MFMessageMiniMallMessagePrefetchOperation> initWithIndexPathMallMessageInfo(
        const std::optional<tv::TVIndexPath>& indexPath, std::shared_ptr<MessageMiniMall> mall,
        mail::MFMessageInfoRef messageInfo);
    ~MFMessageMiniMallMessagePrefetchOperation() override;

    void main() override;
    tv::TVIndexPath indexPath() const override { return indexPath_; }
    const std::shared_ptr<MessageMiniMall>& mall() const { return mall_; }
    const mail::MFMessageInfoRef& messageInfo() const { return messageInfo_; }

private:
    MFMessageMiniMallMessagePrefetchOperation(tv::TVIndexPath indexPath, std::shared_ptr<MessageMiniMall> mall,
                                              mail::MFMessageInfoRef messageInfo);
    tv::TVIndexPath indexPath_;
    std::shared_ptr<MessageMiniMall> mall_;
    mail::MFMessageInfoRef messageInfo_;
    // The two state observations, removed with the operation.
    std::vector<int> observationsToken_;
};

} // namespace tessel::quillon
