// The notification data provider's requests, quick actions, sound, cleared
// bookkeeping and section settings, made of the pieces beside this file.
// The application installs them once, before the provider starts:
//
//   MFMailDataProvider::setPartsFactory([] { return std::make_shared<MFMailDataProviderBulletinParts>(); });
//
// Only a unit that installs the parts includes this header, so the
// provider's header is there whenever it is compiled.
#pragma once

#if __has_include("mail/app/background/notifications/mf_mail_data_provider.h")
#define MF_HAS_MAIL_DATA_PROVIDER_PARTS 1

#include <memory>
#include <mutex>

#include "mail/app/background/notifications/mf_mail_bulletin_cleared_info.h"
#include "mail/app/background/notifications/mf_mail_bulletin_requests.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sound.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"
#include "mail/app/background/notifications/mf_mail_data_provider.h"
#include "mail/app/shell/mail_app_controller.h"

namespace tessel::quillon {

class MFMailDataProviderBulletinParts : public MFMailDataProviderParts {
public:
    noticehub::NHBulletinRequest bulletinRequestForMessageInfo(MFMailDataProvider& provider,
                                                              const MFMailNotificationMessageInfo& info) override;
    void handleBulletinActionResponse(MFMailDataProvider& provider, const noticehub::NHActionResponse& response) override;
    void addSoundToRequestIfNeeded(MFMailDataProvider& provider, noticehub::NHBulletinRequest& request) override;
    void autoFetchNotification(MFMailDataProvider& provider, const gnd::GndNotification& notification) override;

    std::vector<noticehub::NHBulletinRequest> bulletinsWithRequestParametersLastCleared(
        MFMailDataProvider& provider, const noticehub::NHBulletinRequestParameters& parameters,
        const prim::Ref<prim::Dictionary>& lastCleared) override;
    prim::Ref<prim::Dictionary> clearedInfoForClearingAllBulletinsWithLastClearedInfo(
        MFMailDataProvider& provider, const prim::Ref<prim::Dictionary>& lastCleared) override;
    prim::Ref<prim::Dictionary> clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
        MFMailDataProvider& provider, noticehub::Clock::time_point from, noticehub::Clock::time_point to,
        const prim::Ref<prim::Dictionary>& lastCleared) override;
    prim::Ref<prim::Dictionary> clearedInfoForBulletinsLastClearedInfo(MFMailDataProvider& provider,
                                                                       const std::vector<noticehub::NHBulletinRequest>& bulletins,
                                                                       const prim::Ref<prim::Dictionary>& lastCleared) override;
    void updateClearedInfoCutoffDatesForMailboxes(MFMailDataProvider& provider, const MFMessageBulletinsFilter::CutoffTable& cutoffs) override;

    std::string sectionIdentifier(MFMailDataProvider&) override;
    std::string universalSectionIdentifier(MFMailDataProvider&) override;
    noticehub::NHSectionParameters sectionParameters(MFMailDataProvider&) override;
    noticehub::NHSectionInfo defaultSectionInfo(MFMailDataProvider&) override;
    std::vector<noticehub::NHSubsectionInfo> defaultSubsectionInfos(MFMailDataProvider& provider) override;
    std::optional<std::string> displayNameForSubsectionID(MFMailDataProvider& provider, const std::string& subsectionID) override;
    bool migrateSectionInfoOldSectionInfo(MFMailDataProvider&, noticehub::NHSectionInfo& newInfo,
                                          const noticehub::NHSectionInfo& oldInfo) override;

private:
    // Made on first use, bound to the provider that asks (one per provider).
    MFMailBulletinSound& sound(MFMailDataProvider& provider);
    MFMailBulletinClearedInfo& clearedInfo(MFMailDataProvider& provider);

    std::mutex lock_;
    std::unique_ptr<MFMailBulletinSound> sound_;
    std::unique_ptr<MFMailBulletinClearedInfo> clearedInfo_;
    MFMailBulletinRequests actions_;
};

namespace bulletin_parts_detail {
using TimePoint = std::chrono::system_clock::time_point;

inline TimePoint fromUnixSeconds(double seconds) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds)));
}
inline double toUnixSeconds(TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

inline std::vector<prim::Ref<prim::Dictionary>> accountEntries(MFMailDataProvider& provider) {
    std::vector<prim::Ref<prim::Dictionary>> entries;
    if (auto accounts = provider.accounts())
        for (size_t i = 0; i < accounts->size(); ++i)
            if (auto entry = accounts->get<prim::Dictionary>(i)) entries.push_back(entry);
    return entries;
}

inline MFBulletinRequestFields fieldsOf(const MFMailNotificationMessageInfo& info) {
    MFBulletinRequestFields f;
    f.accountReference = info.accountReference;
    f.messageReference = info.messageReference;
    if (!info.messageIDHash.empty()) f.messageIDHash = info.messageIDHash;
    f.localMessageReference = info.localMessageReference;
    f.globalMessageReference = info.globalMessageReference;
    f.suppressionContext = info.suppressionContext;
    f.sectionSubtype = info.sectionSubtype();
    f.subsectionIDs.assign(info.subsectionIDs().begin(), info.subsectionIDs().end());
    f.title = info.title();
    f.subject = info.subject.value_or(std::string());
    if (info.dateReceived) f.dateReceived = fromUnixSeconds(*info.dateReceived);
    f.messageBodySummary = info.messageBodySummary;
    f.showLoading = info.showLoading();
    f.senderCommentedAddress = info.senderCommentedAddress;
    f.coalesceThreadID = info.coalesceThreadID();
    f.account = info.account();
    f.mailboxURLString = info.mailboxURLString;
    f.messageStatus = info.messageStatus;
    return f;
}
} // namespace bulletin_parts_detail

inline noticehub::NHBulletinRequest MFMailDataProviderBulletinParts::bulletinRequestForMessageInfo(MFMailDataProvider& provider,
                                                                                  const MFMailNotificationMessageInfo& info) {
    MFMailBulletinRequests::Environment env;
    env.sectionIdentifier = MFMailBulletinSections::sectionIdentifier();
    std::weak_ptr<MFMailDataProvider> weak = provider.weak_from_this();
    env.usingExternalSyncForAccountWithID = [weak](const std::string& id) {
        auto p = weak.lock();
        return p && p->usingExternalSyncForAccountWithID(id);
    };
    return MFMailBulletinRequests(std::move(env)).bulletinRequestForMessageInfo(bulletin_parts_detail::fieldsOf(info));
}

inline void MFMailDataProviderBulletinParts::handleBulletinActionResponse(MFMailDataProvider&, const noticehub::NHActionResponse& response) {
    actions_.handleBulletinActionResponse(response);
}

inline MFMailBulletinSound& MFMailDataProviderBulletinParts::sound(MFMailDataProvider& provider) {
    std::lock_guard lock(lock_);
    if (!sound_) {
        MFMailBulletinSound::Environment env;
        std::weak_ptr<MFMailDataProvider> weak = provider.weak_from_this();
        env.isObservingMailboxIDInAccountID = [weak](const mail::MFMailboxUid& mailbox, const std::string& accountID) {
            auto p = weak.lock();
            auto observer = p ? p->bulletinsObserver() : nullptr;
            return observer && observer->isObservingMailboxIDInAccountID(mailbox, accountID);
        };
        env.center = &gnd::GndNotificationCenter::defaultCenter();
        env.poster = &provider;
        sound_ = std::make_unique<MFMailBulletinSound>(env);
    }
    return *sound_;
}

inline void MFMailDataProviderBulletinParts::addSoundToRequestIfNeeded(MFMailDataProvider& provider, noticehub::NHBulletinRequest& request) {
    sound(provider).addSoundToRequestIfNeeded(request);
}

inline void MFMailDataProviderBulletinParts::autoFetchNotification(MFMailDataProvider& provider, const gnd::GndNotification& n) {
    auto& s = sound(provider);
    if (n.name == kAutoFetchProcessStartNotification) s._autoFetchStarted();
    else if (n.name == kAutoFetchProcessJobCompletedNotification) s._autoFetchJobCompleted(MFAutoFetchJobInfo::fromUserInfo(n.userInfo));
    else if (n.name == kAutoFetchProcessFinishedNotification) s._autoFetchFinished();
    else if (n.name == kAutoFetchPushStartedNotification) s._autoFetchPushStarted(MFAutoFetchJobInfo::fromUserInfo(n.userInfo).dontNotify);
    else if (n.name == kAutoFetchPushCompletedNotification) s._autoFetchPushFinished(MFAutoFetchJobInfo::fromUserInfo(n.userInfo));
}

inline MFMailBulletinClearedInfo& MFMailDataProviderBulletinParts::clearedInfo(MFMailDataProvider& provider) {
    std::lock_guard lock(lock_);
    if (clearedInfo_) return *clearedInfo_;
    std::weak_ptr<MFMailDataProvider> weak = provider.weak_from_this();
    MFMailBulletinClearedInfo::Environment env;
    env.messagesForAccountIDsCountClearedInfoSinceDate = [weak](const std::vector<std::string>& ids, uint64_t count,
                                                               const prim::Ref<prim::Dictionary>& info, std::optional<bulletin_parts_detail::TimePoint> since) {
        std::vector<prim::Ref<prim::Dictionary>> out;
        auto p = weak.lock();
        auto observer = p ? p->bulletinsObserver() : nullptr;
        if (!observer) return out;
        std::optional<double> sinceSeconds;
        if (since) sinceSeconds = bulletin_parts_detail::toUnixSeconds(*since);
        auto found = observer->messagesForAccountIDsCountClearedInfoSinceDate(std::set<std::string>(ids.begin(), ids.end()), count, info,
                                                                              sinceSeconds);
        if (found)
            for (const auto& m : *found)
                if (m) out.push_back(m);
        return out;
    };
    env.updateCutoffForMailboxesWithDate = [weak](const prim::Ref<prim::Dictionary>& cutoffs) {
        auto p = weak.lock();
        auto observer = p ? p->bulletinsObserver() : nullptr;
        if (!observer || !cutoffs) return;
        MFMessageBulletinsFilter::CutoffTable table;
        for (const auto& entry : *cutoffs) {
            auto mailbox = prim::cast<prim::String>(entry.key);
            auto date = prim::cast<prim::Date>(entry.value);
            if (mailbox && date) table[mailbox->value()] = date->secondsSinceUnixEpoch();
        }
        observer->updateCutoffForMailboxesWithDate(std::move(table));
    };
    env.bulletinRequestForMessage = [this, weak](const prim::Ref<prim::Dictionary>& message) -> std::optional<noticehub::NHBulletinRequest> {
        auto p = weak.lock();
        auto record = p && message ? MFMailNotificationMessageInfo::notificationMessageInfoFromMessage(*message) : nullptr;
        if (!record) return std::nullopt;
        return bulletinRequestForMessageInfo(*p, *record);
    };
    env.updateClearedInfoWithHandler = [weak](noticehub::NHClearedInfoHandler handler) {
        auto p = weak.lock();
        if (p && p->proxy()) p->proxy()->updateClearedInfoWithHandler(std::move(handler));
    };
    env.setShouldInvalidateBulletinsForUnlock = [weak] {
        if (auto p = weak.lock()) p->setShouldInvalidateBulletinsForUnlock(true);
    };
    env.accountIDs = [weak] {
        std::vector<std::string> ids;
        if (auto p = weak.lock())
            for (const auto& entry : bulletin_parts_detail::accountEntries(*p))
                if (auto id = entry->getString(kMFBulletinAccountReferenceKey)) ids.push_back(*id);
        return ids;
    };
    clearedInfo_ = std::make_unique<MFMailBulletinClearedInfo>(env);
    return *clearedInfo_;
}

inline std::vector<noticehub::NHBulletinRequest> MFMailDataProviderBulletinParts::bulletinsWithRequestParametersLastCleared(
    MFMailDataProvider& provider, const noticehub::NHBulletinRequestParameters& parameters, const prim::Ref<prim::Dictionary>& lastCleared) {
    return clearedInfo(provider).bulletinsWithRequestParametersLastCleared(parameters, lastCleared);
}

inline prim::Ref<prim::Dictionary> MFMailDataProviderBulletinParts::clearedInfoForClearingAllBulletinsWithLastClearedInfo(
    MFMailDataProvider& provider, const prim::Ref<prim::Dictionary>& lastCleared) {
    return clearedInfo(provider).clearedInfoForClearingAllBulletinsWithLastClearedInfo(lastCleared);
}

inline prim::Ref<prim::Dictionary> MFMailDataProviderBulletinParts::clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
    MFMailDataProvider& provider, noticehub::Clock::time_point from, noticehub::Clock::time_point to, const prim::Ref<prim::Dictionary>& lastCleared) {
    return clearedInfo(provider).clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(from, to, lastCleared);
}

inline prim::Ref<prim::Dictionary> MFMailDataProviderBulletinParts::clearedInfoForBulletinsLastClearedInfo(
    MFMailDataProvider& provider, const std::vector<noticehub::NHBulletinRequest>& bulletins, const prim::Ref<prim::Dictionary>& lastCleared) {
    return clearedInfo(provider).clearedInfoForBulletinsLastClearedInfo(bulletins, lastCleared);
}

inline void MFMailDataProviderBulletinParts::updateClearedInfoCutoffDatesForMailboxes(MFMailDataProvider& provider,
                                                                               const MFMessageBulletinsFilter::CutoffTable& cutoffs) {
    std::map<std::string, bulletin_parts_detail::TimePoint> dates;
    for (const auto& [mailbox, seconds] : cutoffs) dates[mailbox] = bulletin_parts_detail::fromUnixSeconds(seconds);
    clearedInfo(provider).updateClearedInfoCutoffDatesForMailboxes(dates);
}

inline std::string MFMailDataProviderBulletinParts::sectionIdentifier(MFMailDataProvider&) { return MFMailBulletinSections::sectionIdentifier(); }

inline std::string MFMailDataProviderBulletinParts::universalSectionIdentifier(MFMailDataProvider&) {
    return MFMailBulletinSections::universalSectionIdentifier();
}

inline noticehub::NHSectionParameters MFMailDataProviderBulletinParts::sectionParameters(MFMailDataProvider&) {
    // The preview lines the user chose for the message list (two without an application object).
    auto application = MailAppController::sharedController();
    return MFMailBulletinSections::sectionParameters(application ? application->linesOfText() : 2);
}

inline noticehub::NHSectionInfo MFMailDataProviderBulletinParts::defaultSectionInfo(MFMailDataProvider&) {
    return MFMailBulletinSections::defaultSectionInfo();
}

inline std::vector<noticehub::NHSubsectionInfo> MFMailDataProviderBulletinParts::defaultSubsectionInfos(MFMailDataProvider& provider) {
    return MFMailBulletinSections::defaultSubsectionInfos(bulletin_parts_detail::accountEntries(provider));
}

inline std::optional<std::string> MFMailDataProviderBulletinParts::displayNameForSubsectionID(MFMailDataProvider& provider,
                                                                                     const std::string& subsectionID) {
    return MFMailBulletinSections::displayNameForSubsectionID(subsectionID, bulletin_parts_detail::accountEntries(provider));
}

inline bool MFMailDataProviderBulletinParts::migrateSectionInfoOldSectionInfo(MFMailDataProvider&, noticehub::NHSectionInfo& newInfo,
                                                                      const noticehub::NHSectionInfo& oldInfo) {
    return MFMailBulletinSections::migrateSectionInfoOldSectionInfo(newInfo, oldInfo);
}

} // namespace tessel::quillon

#endif
