// What the user already saw and dismissed of the mail notifications: the
// "cleared info" dictionary NoticeHub keeps for the provider (last clear-all,
// single dismissals, cleared date ranges, a cutoff per mailbox), the
// provider's copy of it with its three states, the hub's clearing
// operations and its request for the notifications that exist now.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/gnd_calendar.h"
#include "platform/noticehub/noticehub.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

class MFMailBulletinClearedInfo {
public:
    // Keys of the cleared info.
    static constexpr const char* kVersionKey = "MFMailBulletinClearedInfoVersion";
    static constexpr const char* kLastAllClearedKey = "MFMailBulletinLastAllClearedKey";
    static constexpr const char* kDismissedKey = "MFMailDismissedBulletins";
    static constexpr const char* kClearedDateRangesKey = "MFMailBulletinClearedDateRangesKey";
    static constexpr const char* kCutoffDatesKey = "MFMailBulletinCutoffDates";
    static constexpr size_t kMaxDismissed = 100;
    // Messages a clear-all looks at for the mailboxes' cutoffs.
    static constexpr uint64_t kClearAllMessageLimit = 500;

    using TimePoint = std::chrono::system_clock::time_point;
    // Base info in, new info out; `changed` set when the hub must hear of it.
    using Updater = std::function<prim::Ref<prim::Dictionary>(const prim::Ref<prim::Dictionary>& base, bool& changed)>;

    enum State : int { kStateUnknown = 0, kStateUpdatePending = 1, kStateCurrent = 2 };

    struct Environment {
        // The observer's messages (result dictionaries) of those accounts or
        // subsections, leaving out what the cleared info excludes.
        std::function<std::vector<prim::Ref<prim::Dictionary>>(const std::vector<std::string>& ids, uint64_t count,
                                                               const prim::Ref<prim::Dictionary>& clearedInfo,
                                                               std::optional<TimePoint> sinceDate)>
            messagesForAccountIDsCountClearedInfoSinceDate;
        // The observer's filter takes these cutoffs (mailbox URL to date).
        std::function<void(const prim::Ref<prim::Dictionary>& cutoffs)> updateCutoffForMailboxesWithDate;
        // A message's notification request (through its record); none skips it.
        std::function<std::optional<noticehub::NHBulletinRequest>(const prim::Ref<prim::Dictionary>& message)>
            bulletinRequestForMessage;
        // The hub's updateClearedInfoWithHandler.
        std::function<void(noticehub::NHClearedInfoHandler)> updateClearedInfoWithHandler;
        std::function<bool()> protectedDataAvailable;
        // Protected data was away when the hub asked: ask again once it is back.
        std::function<void()> setShouldInvalidateBulletinsForUnlock;
        // Identifiers of the provider's account list as it stands.
        std::function<std::vector<std::string>()> accountIDs;
        std::function<TimePoint()> now;
        // The calendar that says when "a week before" a date was (across a
        // daylight-saving change it is not 168 hours); the user's when none.
        gnd::GndCalendarRef calendar;
    };

    explicit MFMailBulletinClearedInfo(Environment environment);

    std::vector<noticehub::NHBulletinRequest> bulletinsWithRequestParametersLastCleared(
        const noticehub::NHBulletinRequestParameters& parameters, const prim::Ref<prim::Dictionary>& lastCleared);
    // How many of the hub's list requests naming at least one subsection
    // have been answered in this process: the hub asks again once a new
    // account's subsection exists, and mail stored before that answer is
    // shown by it rather than posted.
    static uint64_t answeredListRequestsNamingSubsections();
    prim::Ref<prim::Dictionary> clearedInfoForClearingAllBulletinsWithLastClearedInfo(const prim::Ref<prim::Dictionary>& lastCleared);
    prim::Ref<prim::Dictionary> clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
        TimePoint from, TimePoint to, const prim::Ref<prim::Dictionary>& lastCleared);
    prim::Ref<prim::Dictionary> clearedInfoForBulletinsLastClearedInfo(const std::vector<noticehub::NHBulletinRequest>& bulletins,
                                                                       const prim::Ref<prim::Dictionary>& lastCleared);
    // Observer delegate: cutoffs found for mailboxes (later dates win).
    void updateClearedInfoCutoffDatesForMailboxes(const std::map<std::string, TimePoint>& cutoffs);

    prim::Ref<prim::Dictionary> _clearedInfoWithRemoteInfoUpdater(const prim::Ref<prim::Dictionary>& remoteInfo,
                                                                  const Updater& updater);
    // Version-1 info from what the hub holds: an older format is dropped,
    // and a known key whose value is not well formed is dropped whole.
    static prim::Ref<prim::Dictionary> _migratedClearedInfoWithRemoteClearedInfo(const prim::Ref<prim::Value>& remoteInfo);

    // The cleared ranges of the info as [start, end] pairs (none when absent).
    static std::vector<std::pair<TimePoint, TimePoint>> clearedRanges(const prim::Ref<prim::Dictionary>& info);
    // Inserts [from, to] sorted by start and merges overlapping ranges.
    static std::vector<std::pair<TimePoint, TimePoint>> rangesByInsertingRange(std::vector<std::pair<TimePoint, TimePoint>> ranges,
                                                                             TimePoint from, TimePoint to);
    static prim::Ref<prim::Array> arrayOfRanges(const std::vector<std::pair<TimePoint, TimePoint>>& ranges);

    State state() const;
    prim::Ref<prim::Dictionary> pendingClearedInfo() const;

private:
    TimePoint now() const { return environment_.now ? environment_.now() : std::chrono::system_clock::now(); }

    // The copy and its state, shared with the handlers given to the hub, so
    // that a handler the hub runs after the provider went finds them gone
    // and leaves the hub's info as it is.
    struct Copy {
        std::mutex lock;
        State state = kStateUnknown;
        prim::Ref<prim::Dictionary> pendingClearedInfo;
        // Cutoffs came before the hub handed over its copy: the pending
        // copy holds only them until they are laid over the hub's.
        bool hubCopyUnknown = false;
    };

    Environment environment_;
    std::shared_ptr<Copy> copy_ = std::make_shared<Copy>();
};

} // namespace tessel::quillon
