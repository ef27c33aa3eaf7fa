// MessageMiniMallFetching: checking for new mail in a list model's sources,
// following the fetch the automatic fetch controller runs for the visible
// mailbox, and growing the list as the user scrolls towards its end (older
// messages from the server, or a wider fetch window). A base class of
// MessageMiniMall.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/model/mini_mall_source.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_index_path.h"

namespace tessel::quillon {

class MessageMiniMall;

// Ordering of (deepest visible row, a source's oldest row, row count): -1
// while the visible row is not deep enough to ask for more.
using MessageMiniMallGrowthThresholdComparator =
    std::function<int(const tv::TVIndexPath&, const tv::TVIndexPath&, uint64_t)>;

// Source -> model index path of its oldest row.
using MessageMiniMallIndexPathsBySource = std::map<MiniMallSourceRef, tv::TVIndexPath>;

// What a load-more scan works from, captured on the main thread.
struct MessageMiniMallLoadMoreContext {
    tv::TVIndexPath maxVisiblePath;                       // "maxVisiblePath", model index path
    MessageMiniMallIndexPathsBySource maximumIndexPathsBySource; // "maximumIndexPathsBySource"
    uint64_t totalCount = 0;                              // "totalCount"
};

// Option bit of trackFetchVisibleMailboxActivityOptions.
inline constexpr uint64_t kMiniMallTrackFetchGrowsWindow = 1;

// Option bits passed to a source's fetchMobileSynchronously.
enum : uint32_t {
    kMiniMallFetchUserRequest = 0x01,
    kMiniMallFetchCompact = 0x02,
    kMiniMallFetchForeground = 0x10,
    kMiniMallFetchAlways = 0x20,
};

// Reasons given to the automatic fetch controller.
inline constexpr int32_t kMiniMallFetchReasonGrowWindow = 237;
inline constexpr int32_t kMiniMallFetchReasonServerCount = 29;
// How many older messages one load asks each source for.
inline constexpr uint32_t kMiniMallOlderMessagesPerLoad = 500;
// Error code of a cancelled fetch.
inline constexpr int64_t kMiniMallFetchCancelledErrorCode = 1028;

class MessageMiniMallFetching {
public:
    using ActivityRef = std::shared_ptr<mail::MFActivityMonitor>;

    // Main thread.
    void checkForNewMailAndNotifyOnFailureUserRefresh(bool notifyOnFailure, bool userRefresh);
    void _checkForNewMailAndNotifyOnFailure(bool notifyOnFailure);
    // Background (the invocation queue).
    void _checkForNewMailAndNotifyOnFailureBackgroundUserRefreshForegroundRequestSourcesToCheckRemoteID(
        bool notifyOnFailure, bool userRefresh, bool foregroundRequest, std::vector<MiniMallSourceRef> sources,
        std::string remoteID);

    // Main thread; options bit 1: the fetch grows the mailbox's fetch window.
    void trackFetchVisibleMailboxActivityOptions(const mail::MFMailboxUidRef& mailbox, const ActivityRef& activity,
                                                 uint64_t options);
    std::optional<std::string> currentRemoteIDForMailbox(const mail::MFMailboxUidRef& mailbox);

    ActivityRef fetchActivity();
    void _clearFetchActivity();
    // The end of an activity (any thread).
    void _fetchCompleted(const ActivityRef& activity);

    bool isGrowingFetchWindowForAnySource();
    bool isGrowingFetchWindowForSource(const MiniMallSourceRef& source);
    bool _nts_isGrowingFetchWindowForAnySource();
    ActivityRef _nts_growingMailboxActivityMonitorForSource(const MiniMallSourceRef& source);
    void _notifyGrowingMailboxesChanged();
    void _cancelGrowingMailboxes();

    MessageMiniMallIndexPathsBySource maximumIndexPathsBySource();
    void _invalidateMaximumIndexPathsBySource();
    std::optional<tv::TVIndexPath> _tableIndexPathOfOldestMessageInSource(const MiniMallSourceRef& source);
    bool shouldGrowFetchWindowForSource(const MiniMallSourceRef& source);
    void growFetchWindowForSources(const std::vector<MiniMallSourceRef>& sources);

    // Main thread; owner's index path of the deepest visible row.
    void loadMoreMessagesWithMaxVisibleIndexPath(const tv::TVIndexPath& indexPath);
    // Background.
    void _loadMoreMessagesWithContext(const MessageMiniMallLoadMoreContext& context);
    // Main thread schedules, background loads.
    void loadOlderMessages();

    MessageMiniMallGrowthThresholdComparator growthThresholdComparator();
    void setGrowthThresholdComparator(MessageMiniMallGrowthThresholdComparator comparator);
    // The comparator a new model starts with; holds the model weakly.
    static MessageMiniMallGrowthThresholdComparator defaultGrowthThresholdComparatorForMall(
        std::weak_ptr<MessageMiniMall> mall);

    // "MiniMallSourceRemoteCountChanged" from a source.
    void _checkServerCount(const MiniMallSourceRef& source);

private:
    MessageMiniMall& mall();
    void observeActivityEnd(const ActivityRef& activity);
    void stopObservingActivityEnd(const ActivityRef& activity);
};

} // namespace tessel::quillon
