// The new-mail notification data provider: the application's one publisher
// of new-mail notifications at NoticeHub. It registers as the mail section's
// provider, takes new, changed and removed messages from the library
// observer, holds them back in the delayed presenter while a summary may
// still come, and adds, modifies or withdraws their notifications.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/background/notifications/mf_mail_notification_message_info.h"
#include "mail/app/background/notifications/mf_message_bulletins_observer.h"
#include "mail/app/background/upkeep/mf_delayed_messages_presenter.h"
#include "platform/dispatch/dispatch.h"
#include "platform/noticehub/noticehub.h"

namespace tessel::quillon {

inline constexpr const char* kMFMailBulletinDataProviderServiceName = "com.corvex.quillon.bulletindataprovider";
// The cached account list of the provider, in the application's domain.
inline constexpr const char* kMFLastDataProviderSubsections = "LastDataProviderSubsections";
// Contexts of the delayed presenter.
inline constexpr const char* kMFBulletinContextAdd = "add";
inline constexpr const char* kMFBulletinContextModify = "modify";
// Mail older than this when posted is shown without alerting.
inline constexpr double kMFBulletinInterruptWindow = 259200.0;

class MFMailDataProviderBulletinParts;

class MFMailDataProvider : public MFMessageBulletinsObserverDelegate,
                           public MFDelayedMessagesPresenterDelegate,
                           public noticehub::NHRemoteDataProvider,
                           public std::enable_shared_from_this<MFMailDataProvider> {
public:
    // `foreground`: whether the application is in the foreground now (none:
    // ask the application). `clock` times the delayed presenter (tests
    // drive their own).
    static std::shared_ptr<MFMailDataProvider> init(std::optional<bool> foreground = std::nullopt,
                                                    MFMessageBulletinsSources sources = {},
                                                    std::shared_ptr<MFPresenterClock> clock = MFPresenterClock::systemClock());
    ~MFMailDataProvider() override;

    // Main thread. Starting twice is a programming error.
    void start();
    void stop();
    bool isStarted() const;
    void applicationWillSuspend();
    void applicationWillResume();
    double postingDelay() const;

    prim::Ref<prim::Array> accounts();
    void setAccounts(prim::Ref<prim::Array> accounts);
    bool usingExternalSyncForAccountWithID(const std::string& accountReference);
    bool shouldInvalidateBulletinsForUnlock();
    void setShouldInvalidateBulletinsForUnlock(bool value);

    const dispatch::QueuePtr& queue() const { return queue_; }
    const MFMessageBulletinsObserverRef& bulletinsObserver() const { return bulletinsObserver_; }
    const std::shared_ptr<noticehub::NHDataProviderProxy>& proxy() const { return proxy_; }
    const MFDelayedMessagesPresenterRef& delayedMessages() const { return delayedMessages_; }

    // MFMessageBulletinsObserverDelegate.
    void protectedDataBecameAvailableForNotificationService(MFMessageBulletinsObserver&) override;
    void messagesInvalidatedForNotificationService(MFMessageBulletinsObserver&) override;
    void invalidateSectionParametersForNotificationService(MFMessageBulletinsObserver&) override;
    void updateClearedInfoCutoffDatesForMailboxes(const MFMessageBulletinsFilter::CutoffTable& cutoffs) override;
    void notificationServiceDidChangeAccountsError(MFMessageBulletinsObserver&, const prim::Ref<prim::Array>& sections,
                                                   const prim::Ref<prim::Error>& error) override;
    void notificationServiceDidFetchMessages(MFMessageBulletinsObserver&, const std::vector<MFMessageResults>& messages) override;
    void notificationServiceDidFetchSummaryForMessages(MFMessageBulletinsObserver&,
                                                       const std::vector<MFMessageResults>& messages) override;
    void notificationServiceDidRemoveMessageIds(MFMessageBulletinsObserver&, const std::vector<std::string>& ids) override;

    // MFDelayedMessagesPresenterDelegate.
    noticehub::NHBulletinRequest delayedMessagesPresenterBulletinRequestForMessageInfoContext(
        MFDelayedMessagesPresenter&, const MFDelayedMessageInfoRef& info, const std::string& context) override;
    void delayedMessagesPresenterHandleBulletinRequestNotificationMessageInfoContext(
        MFDelayedMessagesPresenter&, const noticehub::NHBulletinRequest& request, const MFDelayedMessageInfoRef& info,
        const std::string& context) override;

    // NHRemoteDataProvider, on queue().
    std::string sectionIdentifier() override;
    std::string universalSectionIdentifier() override;
    noticehub::NHSectionParameters sectionParameters() override;
    noticehub::NHSectionInfo defaultSectionInfo() override;
    std::vector<noticehub::NHSubsectionInfo> defaultSubsectionInfos() override;
    std::optional<std::string> displayNameForSubsectionID(const std::string& id) override;
    bool migrateSectionInfoOldSectionInfo(noticehub::NHSectionInfo& newInfo, const noticehub::NHSectionInfo& oldInfo) override;
    std::vector<noticehub::NHBulletinRequest> bulletinsWithRequestParametersLastCleared(
        const noticehub::NHBulletinRequestParameters& parameters, const prim::Ref<prim::Dictionary>& lastCleared) override;
    prim::Ref<prim::Dictionary> clearedInfoForClearingAllBulletinsWithLastClearedInfo(
        const prim::Ref<prim::Dictionary>& lastCleared) override;
    prim::Ref<prim::Dictionary> clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
        noticehub::Clock::time_point from, noticehub::Clock::time_point to,
        const prim::Ref<prim::Dictionary>& lastCleared) override;
    prim::Ref<prim::Dictionary> clearedInfoForBulletinsLastClearedInfo(
        const std::vector<noticehub::NHBulletinRequest>& bulletins, const prim::Ref<prim::Dictionary>& lastCleared) override;
    void handleBulletinActionResponse(const noticehub::NHActionResponse& response) override;
    std::vector<noticehub::NHSortDescriptor> sortDescriptors() override { return {{"date", false}}; }
    bool syncsBulletinDismissal() override { return true; }

private:
    MFMailDataProvider(std::optional<bool> foreground, MFMessageBulletinsSources sources,
                       std::shared_ptr<MFPresenterClock> clock);
    // _lock held.
    void nts_setAccountsShouldCache(prim::Ref<prim::Array> accounts, bool cache);
    void countUsage(const MFMailNotificationMessageInfo& info, bool modified);
    void setSummaryRequestTimestamp(double when, const std::string& identifier);
    void removeSummaryRequestTimestampsForIdentifiers(const std::vector<std::string>& identifiers);
    std::optional<double> summaryRequestTimestampForIdentifier(const std::string& identifier);
    static bool isDeviceLocked();
    // The hub told us the user cleared these: their held-back posts go.
    void forgetPostsOfClearedRecords(const std::vector<std::string>& recordIDs);

    MFMessageBulletinsSources sources_;
    MFMessageBulletinsObserverRef bulletinsObserver_;
    std::shared_ptr<noticehub::NHDataProviderConnection> connection_;
    std::shared_ptr<noticehub::NHDataProviderProxy> proxy_;
    MFDelayedMessagesPresenterRef delayedMessages_;
    std::unique_ptr<MFMailDataProviderBulletinParts> parts_;
    dispatch::QueuePtr queue_;
    mutable std::mutex lock_;
    prim::Ref<prim::Array> accounts_;
    std::set<std::string> accountsUsingExternalSync_;
    bool shouldInvalidateBulletinsForUnlock_ = false;
    std::mutex summaryFetchTimeLock_;
    std::map<std::string, double> summaryFetchTimes_;
    std::atomic<double> postingDelay_{2.0};
    // Records the user cleared, newest last and at most as many as the
    // cleared info keeps: a post still held back for one of them never
    // brings it back. The lock is held while a post is checked and sent, so
    // a post goes either before the clear is answered (the hub, still
    // waiting for that answer, drops it) or not at all.
    std::mutex postingLock_;
    std::deque<std::string> clearedRecords_;
    std::vector<gnd::GndObserverToken> tokens_;
};
using MFMailDataProviderRef = std::shared_ptr<MFMailDataProvider>;

} // namespace tessel::quillon
