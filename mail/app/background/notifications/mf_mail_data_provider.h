// The new-mail notification data provider: the application's one publisher
// of new-mail notifications at NoticeHub. It registers as the mail section's
// provider, takes new, changed and removed messages from the library
// observer, holds them back in the delayed presenter while a summary may
// still come, and adds, modifies or withdraws their notifications.
#pragma once

#include <atomic>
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
#include "platform/dispatch/dispatch.h"
#include "platform/noticehub/noticehub.h"

namespace tessel::quillon {

inline constexpr const char* kMFMailBulletinDataProviderServiceName = "com.corvex.quillon.bulletindataprovider";
inline constexpr const char* kMFMailBulletinSectionIdentifier = "com.corvex.quillon";
inline constexpr const char* kMFMailBulletinContextAccountReference = "com.corvex.quillon.accountReference";
inline constexpr const char* kMFMailBulletinContextMessageReference = "com.corvex.quillon.messageReference";
inline constexpr const char* kMFMailBulletinContextMessageIDHash = "com.corvex.quillon.messageIdHash";
// The cached account list of the provider, in the application's domain.
inline constexpr const char* kMFLastDataProviderSubsections = "LastDataProviderSubsections";
// The new-mail sound's state in the application's preferences.
inline constexpr const char* kMFMailNewBulletinSound = "MFMailNewBulletinSound";
inline constexpr const char* kMFMailNewBulletinSoundAlertContexts = "MFMailNewBulletinSoundAlertContexts";
inline constexpr const char* kMFMailNewBulletinSoundAlertSuppressionContexts =
    "MFMailNewBulletinSoundAlertSuppressionContexts";
inline constexpr const char* kMFMailNewBulletinSoundAccountIDOfSoundToPlay = "MFMailNewBulletinSoundAccountIDOfSoundToPlay";
inline constexpr const char* kMFMailNewBulletinSoundLoudestState = "MFMailNewBulletinSoundLoudestState";
// Contexts of the delayed presenter.
inline constexpr const char* kMFBulletinContextAdd = "add";
inline constexpr const char* kMFBulletinContextModify = "modify";
// Mail older than this when posted is shown without alerting.
inline constexpr double kMFBulletinInterruptWindow = 259200.0;

class MFDelayedMessagesPresenting;

// The delegate of the delayed presenter: for each due message first the
// request, then its handling, one message at a time on the presenter's
// delegate queue.
class MFDelayedMessagesPresenterDelegate {
public:
    virtual ~MFDelayedMessagesPresenterDelegate() = default;
    virtual std::optional<noticehub::NHBulletinRequest> delayedMessagesPresenterBulletinRequestForMessageInfoContext(
        MFDelayedMessagesPresenting& presenter, const MFMailNotificationMessageInfoRef& info, const std::string& context) = 0;
    virtual void delayedMessagesPresenterHandleBulletinRequestNotificationMessageInfoContext(
        MFDelayedMessagesPresenting& presenter, const noticehub::NHBulletinRequest& request,
        const MFMailNotificationMessageInfoRef& info, const std::string& context) = 0;
};

// What the provider needs of the delayed presenter, whose owner supplies it
// through MFMailDataProvider::setDelayedPresenterFactory.
class MFDelayedMessagesPresenting {
public:
    virtual ~MFDelayedMessagesPresenting() = default;
    virtual void setDelegate(std::weak_ptr<MFDelayedMessagesPresenterDelegate> delegate) = 0;
    virtual void setPostingDelay(double seconds) = 0;
    virtual void schedulePendingMessageInfoIdentifierContext(const MFMailNotificationMessageInfoRef& info,
                                                             const std::string& identifier, const std::string& context) = 0;
    virtual void immediatelyProcessPendingMessagesWithIdentifiers(const std::vector<std::string>& identifiers) = 0;
    virtual void removePendingMessagesWithIdentifiers(const std::vector<std::string>& identifiers) = 0;
};

class MFMailDataProvider;

// The requests, actions, sound, cleared bookkeeping and section settings of
// the provider, filled by their owner. Every default answers the least:
// plain requests without actions or sound, cleared info unchanged, actions
// logged and ignored, one subsection per account entry.
class MFMailDataProviderParts {
public:
    virtual ~MFMailDataProviderParts() = default;
    // Requests and actions.
    virtual noticehub::NHBulletinRequest bulletinRequestForMessageInfo(MFMailDataProvider& provider,
                                                                      const MFMailNotificationMessageInfo& info);
    virtual void handleBulletinActionResponse(MFMailDataProvider& provider, const noticehub::NHActionResponse& response);
    // The sound of mail found by a fetch (may wait for the fetch).
    virtual void addSoundToRequestIfNeeded(MFMailDataProvider&, noticehub::NHBulletinRequest&) {}
    // Automatic-fetch notifications, on the posting thread.
    virtual void autoFetchNotification(MFMailDataProvider&, const gnd::GndNotification&) {}
    // Cleared bookkeeping.
    virtual std::vector<noticehub::NHBulletinRequest> bulletinsWithRequestParametersLastCleared(
        MFMailDataProvider& provider, const noticehub::NHBulletinRequestParameters& parameters,
        const prim::Ref<prim::Dictionary>& lastCleared);
    virtual prim::Ref<prim::Dictionary> clearedInfoForClearingAllBulletinsWithLastClearedInfo(
        MFMailDataProvider&, const prim::Ref<prim::Dictionary>& lastCleared) {
        return lastCleared;
    }
    virtual prim::Ref<prim::Dictionary> clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
        MFMailDataProvider&, noticehub::Clock::time_point, noticehub::Clock::time_point,
        const prim::Ref<prim::Dictionary>& lastCleared) {
        return lastCleared;
    }
    virtual prim::Ref<prim::Dictionary> clearedInfoForBulletinsLastClearedInfo(
        MFMailDataProvider&, const std::vector<noticehub::NHBulletinRequest>&, const prim::Ref<prim::Dictionary>& lastCleared) {
        return lastCleared;
    }
    virtual void updateClearedInfoCutoffDatesForMailboxes(MFMailDataProvider&, const MFMessageBulletinsFilter::CutoffTable&) {}
    // Sections and subsections.
    virtual std::string sectionIdentifier(MFMailDataProvider&) { return kMFMailBulletinSectionIdentifier; }
    virtual std::string universalSectionIdentifier(MFMailDataProvider&) { return kMFMailBulletinSectionIdentifier; }
    virtual noticehub::NHSectionParameters sectionParameters(MFMailDataProvider&) { return {}; }
    virtual noticehub::NHSectionInfo defaultSectionInfo(MFMailDataProvider& provider);
    virtual std::vector<noticehub::NHSubsectionInfo> defaultSubsectionInfos(MFMailDataProvider& provider);
    virtual std::optional<std::string> displayNameForSubsectionID(MFMailDataProvider& provider, const std::string& subsectionID);
    virtual bool migrateSectionInfoOldSectionInfo(MFMailDataProvider&, noticehub::NHSectionInfo&, const noticehub::NHSectionInfo&) {
        return false;
    }
};

class MFMailDataProvider : public MFMessageBulletinsObserverDelegate,
                           public MFDelayedMessagesPresenterDelegate,
                           public noticehub::NHRemoteDataProvider,
                           public std::enable_shared_from_this<MFMailDataProvider> {
public:
    using PresenterFactory = std::function<std::shared_ptr<MFDelayedMessagesPresenting>()>;
    // Process-wide: the presenter's owner sets its factory, the notification
    // parts' owner their object. Without a presenter, records are posted at
    // once, without waiting for summaries.
    static void setDelayedPresenterFactory(PresenterFactory factory);
    static void setPartsFactory(std::function<std::shared_ptr<MFMailDataProviderParts>()> factory);

    // `foreground`: whether the application is in the foreground now (none:
    // ask the application).
    static std::shared_ptr<MFMailDataProvider> init(std::optional<bool> foreground = std::nullopt,
                                                    MFMessageBulletinsSources sources = {});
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
    MFMailDataProviderParts& parts() { return *parts_; }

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
    std::optional<noticehub::NHBulletinRequest> delayedMessagesPresenterBulletinRequestForMessageInfoContext(
        MFDelayedMessagesPresenting&, const MFMailNotificationMessageInfoRef& info, const std::string& context) override;
    void delayedMessagesPresenterHandleBulletinRequestNotificationMessageInfoContext(
        MFDelayedMessagesPresenting&, const noticehub::NHBulletinRequest& request,
        const MFMailNotificationMessageInfoRef& info, const std::string& context) override;

    // NHRemoteDataProvider, on queue().
    std::string sectionIdentifier() override { return parts_->sectionIdentifier(*this); }
    std::string universalSectionIdentifier() override { return parts_->universalSectionIdentifier(*this); }
    noticehub::NHSectionParameters sectionParameters() override { return parts_->sectionParameters(*this); }
    noticehub::NHSectionInfo defaultSectionInfo() override { return parts_->defaultSectionInfo(*this); }
    std::vector<noticehub::NHSubsectionInfo> defaultSubsectionInfos() override { return parts_->defaultSubsectionInfos(*this); }
    std::optional<std::string> displayNameForSubsectionID(const std::string& id) override {
        return parts_->displayNameForSubsectionID(*this, id);
    }
    bool migrateSectionInfoOldSectionInfo(noticehub::NHSectionInfo& n, const noticehub::NHSectionInfo& o) override {
        return parts_->migrateSectionInfoOldSectionInfo(*this, n, o);
    }
    std::vector<noticehub::NHBulletinRequest> bulletinsWithRequestParametersLastCleared(
        const noticehub::NHBulletinRequestParameters& parameters, const prim::Ref<prim::Dictionary>& lastCleared) override {
        return parts_->bulletinsWithRequestParametersLastCleared(*this, parameters, lastCleared);
    }
    prim::Ref<prim::Dictionary> clearedInfoForClearingAllBulletinsWithLastClearedInfo(
        const prim::Ref<prim::Dictionary>& lastCleared) override {
        return parts_->clearedInfoForClearingAllBulletinsWithLastClearedInfo(*this, lastCleared);
    }
    prim::Ref<prim::Dictionary> clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
        noticehub::Clock::time_point from, noticehub::Clock::time_point to,
        const prim::Ref<prim::Dictionary>& lastCleared) override {
        return parts_->clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(*this, from, to, lastCleared);
    }
    prim::Ref<prim::Dictionary> clearedInfoForBulletinsLastClearedInfo(
        const std::vector<noticehub::NHBulletinRequest>& bulletins, const prim::Ref<prim::Dictionary>& lastCleared) override {
        return parts_->clearedInfoForBulletinsLastClearedInfo(*this, bulletins, lastCleared);
    }
    void handleBulletinActionResponse(const noticehub::NHActionResponse& response) override {
        parts_->handleBulletinActionResponse(*this, response);
    }
    std::vector<noticehub::NHSortDescriptor> sortDescriptors() override { return {{"date", false}}; }
    bool syncsBulletinDismissal() override { return true; }

private:
    MFMailDataProvider(std::optional<bool> foreground, MFMessageBulletinsSources sources);
    // _lock held.
    void nts_setAccountsShouldCache(prim::Ref<prim::Array> accounts, bool cache);
    void countUsage(const MFMailNotificationMessageInfo& info, bool modified);
    void setSummaryRequestTimestamp(double when, const std::string& identifier);
    void removeSummaryRequestTimestampsForIdentifiers(const std::vector<std::string>& identifiers);
    std::optional<double> summaryRequestTimestampForIdentifier(const std::string& identifier);
    static bool isDeviceLocked();

    MFMessageBulletinsSources sources_;
    MFMessageBulletinsObserverRef bulletinsObserver_;
    std::shared_ptr<noticehub::NHDataProviderConnection> connection_;
    std::shared_ptr<noticehub::NHDataProviderProxy> proxy_;
    std::shared_ptr<MFDelayedMessagesPresenting> delayedMessages_;
    std::shared_ptr<MFMailDataProviderParts> parts_;
    dispatch::QueuePtr queue_;
    mutable std::mutex lock_;
    prim::Ref<prim::Array> accounts_;
    std::set<std::string> accountsUsingExternalSync_;
    bool shouldInvalidateBulletinsForUnlock_ = false;
    std::mutex summaryFetchTimeLock_;
    std::map<std::string, double> summaryFetchTimes_;
    std::atomic<double> postingDelay_{2.0};
    std::vector<gnd::GndObserverToken> tokens_;
};
using MFMailDataProviderRef = std::shared_ptr<MFMailDataProvider>;

} // namespace tessel::quillon
