/*
 * Answers the provider's calls by handing each to a helper: one builds notification requests, one
 * adds sound, one keeps the cleared bookkeeping, and static section functions describe the
 * settings. A message record is copied into plain fields and turned into a request, and the
 * cleared bookkeeping takes the same path for messages it reads back through the observer. The
 * sound and cleared helpers are made on first use under one lock and then kept. Callbacks that
 * need the provider hold it weakly and give an empty or false answer, or do nothing, once it is
 * gone. Dates are seconds since 1970 on the observer's side and time points on the hub's side.
 */
#include "mail/app/background/notifications/mf_mail_data_provider_bulletin_parts.h"

#include "mail/app/background/mail_background_hooks.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"
#include "mail/app/background/notifications/mf_mail_data_provider.h"
#include "mail/app/model/mail_protected_data_monitor.h"
#include "mail/app/model/mail_app_services.h"

namespace tessel::quillon {

namespace {
using TimePoint = std::chrono::system_clock::time_point;
// The monitor's availability value while the library can be read.
constexpr uint64_t kProtectedDataAvailable = 0;

// The explicit cast is needed because a floating-point duration does not convert to the clock's
// whole ticks by itself. Anything finer than one tick is cut off.
TimePoint fromUnixSeconds(double seconds) {
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds)));
}
// A double near present-day dates resolves about a quarter of a microsecond, so finer ticks do not
// survive a trip through seconds and back.
double toUnixSeconds(TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// Asks the provider anew on each call, so a changed account list shows in the next answer. A null
// list gives an empty vector, and an element that yields no dictionary is skipped, so callers need
// no null tests.
std::vector<prim::Ref<prim::Dictionary>> accountEntries(MFMailDataProvider& provider) {
    std::vector<prim::Ref<prim::Dictionary>> entries;
    if (auto accounts = provider.accounts())
        for (size_t i = 0; i < accounts->size(); ++i)
            if (auto entry = accounts->get<prim::Dictionary>(i)) entries.push_back(entry);
    return entries;
}

// Mixes copied fields with the values the record worked out at creation. The title comes from the
// title() method, which hides the builder's stored field of the same name.
MFBulletinRequestFields fieldsOf(const MFMailNotificationMessageInfo& info) {
    MFBulletinRequestFields f;
    f.accountReference = info.accountReference;
    f.messageReference = info.messageReference;
    // An empty hash is not assigned, so the field keeps its default instead of holding an empty
    // value.
    if (!info.messageIDHash.empty()) f.messageIDHash = info.messageIDHash;
    f.localMessageReference = info.localMessageReference;
    f.globalMessageReference = info.globalMessageReference;
    f.suppressionContext = info.suppressionContext;
    f.sectionSubtype = info.sectionSubtype();
    // The source is a set, so the identifiers arrive sorted and without duplicates.
    f.subsectionIDs.assign(info.subsectionIDs().begin(), info.subsectionIDs().end());
    f.title = info.title();
    f.subject = info.subject.value_or(std::string());
    // A message without a date leaves the field at its default instead of turning into 1970.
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
} // namespace

// Builds a fresh environment and a temporary builder for each request, so the currently installed
// hook is used each time. It takes no lock and touches no member, which lets the cleared
// bookkeeping call it from a callback. The weak pointer is empty until a shared pointer owns the
// provider, so external sync would read as false for a request made in the provider's constructor.
noticehub::NHBulletinRequest MFMailDataProviderBulletinParts::bulletinRequestForMessageInfo(MFMailDataProvider& provider,
                                                                                  const MFMailNotificationMessageInfo& info) {
    MFMailBulletinRequests::Environment env;
    env.sectionIdentifier = MFMailBulletinSections::sectionIdentifier();
    std::weak_ptr<MFMailDataProvider> weak = provider.weak_from_this();
    env.usingExternalSyncForAccountWithID = [weak](const std::string& id) {
        auto p = weak.lock();
        return p && p->usingExternalSyncForAccountWithID(id);
    };
    env.bangleBulletinFlags = MailBackgroundHooks::installed().bangleBulletinFlags;
    return MFMailBulletinRequests(std::move(env)).bulletinRequestForMessageInfo(fieldsOf(info));
}

// Goes to a member that is built without an environment, so none of the callbacks set up for
// building requests are involved.
void MFMailDataProviderBulletinParts::handleBulletinActionResponse(MFMailDataProvider&, const noticehub::NHActionResponse& response) {
    actions_.handleBulletinActionResponse(response);
}

// The lock covers only the creation, not what the caller then does with the helper. The reference
// stays valid as long as this object, since the pointer is not reset after it is set. The helper
// stays bound to the provider of the first call.
MFMailBulletinSound& MFMailDataProviderBulletinParts::sound(MFMailDataProvider& provider) {
    std::lock_guard lock(lock_);
    if (!sound_) {
        MFMailBulletinSound::Environment env;
        std::weak_ptr<MFMailDataProvider> weak = provider.weak_from_this();
        env.isObservingMailboxIDInAccountID = [weak](const mail::MFMailboxUid& mailbox, const std::string& accountID) {
            // The observer can be missing even while the provider lives, so both are tested, and a
            // missing one counts as not observing.
            auto p = weak.lock();
            auto observer = p ? p->bulletinsObserver() : nullptr;
            return observer && observer->isObservingMailboxIDInAccountID(mailbox, accountID);
        };
        env.center = &gnd::GndNotificationCenter::defaultCenter();
        // A plain address, unlike the weak pointer above: the provider owns this object, which in
        // turn owns the sound helper.
        env.poster = &provider;
        sound_ = std::make_unique<MFMailBulletinSound>(env);
    }
    return *sound_;
}

void MFMailDataProviderBulletinParts::addSoundToRequestIfNeeded(MFMailDataProvider& provider, noticehub::NHBulletinRequest& request) {
    sound(provider).addSoundToRequestIfNeeded(request);
}

// The center to listen to comes from the caller and is separate from the default center in the
// helper's environment. This may be the call that creates the helper, and later requests for sound
// then use the same one.
void MFMailDataProviderBulletinParts::startObservingAutoFetchNotifications(MFMailDataProvider& provider,
                                                                          gnd::GndNotificationCenter& center) {
    sound(provider).startObservingAutoFetchNotifications(center);
}

// Everything the bookkeeping needs from outside is passed in as callbacks, which look up the
// provider, its observer and its proxy when they run and not when they are made. As with the
// sound, the first provider stays bound and the lock is released before the helper is used.
MFMailBulletinClearedInfo& MFMailDataProviderBulletinParts::clearedInfo(MFMailDataProvider& provider) {
    std::lock_guard lock(lock_);
    if (clearedInfo_) return *clearedInfo_;
    std::weak_ptr<MFMailDataProvider> weak = provider.weak_from_this();
    MFMailBulletinClearedInfo::Environment env;
    env.messagesForAccountIDsCountClearedInfoSinceDate = [weak](const std::vector<std::string>& ids, uint64_t count,
                                                               const prim::Ref<prim::Dictionary>& info, std::optional<TimePoint> since) {
        std::vector<prim::Ref<prim::Dictionary>> out;
        auto p = weak.lock();
        auto observer = p ? p->bulletinsObserver() : nullptr;
        if (!observer) return out;
        // No date must stay no date: converting a default value would set a lower limit the caller
        // did not ask for.
        std::optional<double> sinceSeconds;
        if (since) sinceSeconds = toUnixSeconds(*since);
        // Going from a vector to a set drops repeated account identifiers. The count is passed on
        // unchanged, but null results are removed below, so fewer messages may come back than were
        // found.
        auto found = observer->messagesForAccountIDsCountClearedInfoSinceDate(std::set<std::string>(ids.begin(), ids.end()), count, info,
                                                                              sinceSeconds);
        if (found)
            for (const auto& m : *found)
                if (m) out.push_back(m);
        return out;
    };
    // Turns the hub-side dictionary into the observer's table: a mailbox string with a date one
    // day after the epoch becomes that string with 86400.0. An entry with another key or value
    // type is skipped, and the table is handed over even if it ends up empty.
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
    // Captures this object directly as well as the provider weakly. Locking the provider first
    // keeps it alive for the whole call, and with it the parts it owns, so the direct pointer
    // holds until the return. A missing provider or message gives no request.
    env.bulletinRequestForMessage = [this, weak](const prim::Ref<prim::Dictionary>& message) -> std::optional<noticehub::NHBulletinRequest> {
        auto p = weak.lock();
        auto record = p && message ? MFMailNotificationMessageInfo::notificationMessageInfoFromMessage(*message) : nullptr;
        if (!record) return std::nullopt;
        return bulletinRequestForMessageInfo(*p, *record);
    };
    env.updateClearedInfoWithHandler = [weak](noticehub::NHClearedInfoHandler handler) {
        auto p = weak.lock();
        // Without a provider or a proxy the handler is dropped and does not run.
        if (p && p->proxy()) p->proxy()->updateClearedInfoWithHandler(std::move(handler));
    };
    // The library is encrypted while the device is locked: what the hub
    // asks for then cannot be read, and is asked for again after the unlock.
    env.protectedDataAvailable = [] {
        return MailProtectedDataMonitor::sharedMonitor().protectedDataAvailability() == kProtectedDataAvailable;
    };
    env.setShouldInvalidateBulletinsForUnlock = [weak] {
        // Only raises the flag, which lives in the provider. Lowering it is not done here.
        if (auto p = weak.lock()) p->setShouldInvalidateBulletinsForUnlock(true);
    };
    env.accountIDs = [weak] {
        std::vector<std::string> ids;
        // Read on each call. An entry without an account reference is left out.
        if (auto p = weak.lock())
            for (const auto& entry : accountEntries(*p))
                if (auto id = entry->getString(PDAccountResultsKeyAccountReference)) ids.push_back(*id);
        return ids;
    };
    clearedInfo_ = std::make_unique<MFMailBulletinClearedInfo>(env);
    return *clearedInfo_;
}

// This and the three clearing calls below share the one helper, and whichever comes first creates
// it. The last cleared information is passed through as it came, with no null test at this level.
std::vector<noticehub::NHBulletinRequest> MFMailDataProviderBulletinParts::bulletinsWithRequestParametersLastCleared(
    MFMailDataProvider& provider, const noticehub::NHBulletinRequestParameters& parameters, const prim::Ref<prim::Dictionary>& lastCleared) {
    return clearedInfo(provider).bulletinsWithRequestParametersLastCleared(parameters, lastCleared);
}

prim::Ref<prim::Dictionary> MFMailDataProviderBulletinParts::clearedInfoForClearingAllBulletinsWithLastClearedInfo(
    MFMailDataProvider& provider, const prim::Ref<prim::Dictionary>& lastCleared) {
    return clearedInfo(provider).clearedInfoForClearingAllBulletinsWithLastClearedInfo(lastCleared);
}

prim::Ref<prim::Dictionary> MFMailDataProviderBulletinParts::clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
    MFMailDataProvider& provider, noticehub::Clock::time_point from, noticehub::Clock::time_point to, const prim::Ref<prim::Dictionary>& lastCleared) {
    return clearedInfo(provider).clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(from, to, lastCleared);
}

prim::Ref<prim::Dictionary> MFMailDataProviderBulletinParts::clearedInfoForBulletinsLastClearedInfo(
    MFMailDataProvider& provider, const std::vector<noticehub::NHBulletinRequest>& bulletins, const prim::Ref<prim::Dictionary>& lastCleared) {
    return clearedInfo(provider).clearedInfoForBulletinsLastClearedInfo(bulletins, lastCleared);
}

// The opposite direction to the cutoff callback above: the observer's seconds become time points
// for the bookkeeping, so 86400.0 turns into one day after the epoch. An empty table is still
// passed on.
void MFMailDataProviderBulletinParts::updateClearedInfoCutoffDatesForMailboxes(MFMailDataProvider& provider,
                                                                               const MFMessageBulletinsFilter::CutoffTable& cutoffs) {
    std::map<std::string, TimePoint> dates;
    for (const auto& [mailbox, seconds] : cutoffs) dates[mailbox] = fromUnixSeconds(seconds);
    clearedInfo(provider).updateClearedInfoCutoffDatesForMailboxes(dates);
}

std::string MFMailDataProviderBulletinParts::sectionIdentifier(MFMailDataProvider&) { return MFMailBulletinSections::sectionIdentifier(); }

std::string MFMailDataProviderBulletinParts::universalSectionIdentifier(MFMailDataProvider&) {
    return MFMailBulletinSections::universalSectionIdentifier();
}

noticehub::NHSectionParameters MFMailDataProviderBulletinParts::sectionParameters(MFMailDataProvider&) {
    // The preview lines the user chose for the message list (two without an application object).
    auto services = MailAppServices::shared();
    // Read on each call, so a changed setting takes effect the next time the parameters are asked
    // for.
    return MFMailBulletinSections::sectionParameters(services ? services->linesOfText() : 2);
}

noticehub::NHSectionInfo MFMailDataProviderBulletinParts::defaultSectionInfo(MFMailDataProvider&) {
    return MFMailBulletinSections::defaultSectionInfo();
}

// Built from the accounts the provider holds at this moment, and from an empty list when it has
// none.
std::vector<noticehub::NHSubsectionInfo> MFMailDataProviderBulletinParts::defaultSubsectionInfos(MFMailDataProvider& provider) {
    return MFMailBulletinSections::defaultSubsectionInfos(accountEntries(provider));
}

// The account entries are gathered again for each lookup, so a renamed account is found under the
// name in the current list.
std::optional<std::string> MFMailDataProviderBulletinParts::displayNameForSubsectionID(MFMailDataProvider& provider,
                                                                                     const std::string& subsectionID) {
    return MFMailBulletinSections::displayNameForSubsectionID(subsectionID, accountEntries(provider));
}

// The new section information is taken by reference for the migration to fill in, and the result
// is handed back unchanged.
bool MFMailDataProviderBulletinParts::migrateSectionInfoOldSectionInfo(MFMailDataProvider&, noticehub::NHSectionInfo& newInfo,
                                                                      const noticehub::NHSectionInfo& oldInfo) {
    return MFMailBulletinSections::migrateSectionInfoOldSectionInfo(newInfo, oldInfo);
}

} // namespace tessel::quillon
