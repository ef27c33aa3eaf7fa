/*
 * Supplies the hub with the mail section's texts and default settings, and carries settings of an
 * older layout over to the per-subsection one. Each subsection is known by its reference string:
 * three fixed ids stand for VIP senders, notified threads and favourite mailboxes, and whatever
 * else appears is taken for an account. The functions keep no state between calls apart from the
 * shared log; account entries and section infos are handed in. The one lasting side effect is the
 * removal of the old preview preference once its value has been applied.
 */
#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"

#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mail_app_notifications.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/prefs/prefs.h"

namespace tessel::quillon {

namespace nh = noticehub;

namespace {
const log::Logger& logger() { return MFBulletinsLog(); }

// The two masks are complements (8 & -9 is 0), so a setting suppressed at one level is left open
// at the other. Change them together, or a setting ends up suppressed at both levels or at
// neither.
constexpr int64_t kSubsectionSuppressedSettings = 8;
// Every bit but that of value 8.
constexpr int64_t kSectionSuppressedSettings = -9;

struct SubsectionDefaults {
    int64_t pushSettings;
    bool inNotificationCenter;
    bool onLockScreen;
    int64_t alertType;
    int64_t priority;
};

// Ids are compared exactly, and one that matches none of the three gets the account row. The
// priorities rank the kinds as threads 3, VIP 2, favourites 1, accounts 0.
SubsectionDefaults defaultsFor(const std::string& subsectionID) {
    if (subsectionID == kMFMailBulletinSubsectionVIP) return {13, true, true, 1, 2};
    if (subsectionID == kMFMailBulletinSubsectionThreadNotify) return {13, true, true, 1, 3};
    if (subsectionID == kMFMailBulletinSubsectionFavoriteMailboxes) return {4, false, false, 0, 1};
    return {13, false, false, 0, 0};
}

// A null entry and an entry without a reference both give an empty string.
std::string accountReferenceOf(const prim::Ref<prim::Dictionary>& entry) {
    if (!entry) return {};
    return entry->getString(PDAccountResultsKeyAccountReference).value_or("");
}

// Only the missed-banner and summary texts differ between subtypes; the rest is shared. Both
// arguments are keys of the MailBulletin table, not display text. The %1$u%2$@ at the end of a
// summary key belongs to the key and must match the table letter for letter, as nothing is
// formatted here.
nh::NHSubtypeParameters subtypeParameters(const char* missedBanners, const char* summaryFormat) {
    nh::NHSubtypeParameters p;
    p.unlockActionLabel = MFMailBulletinLocalized("READ");
    p.fullUnlockActionLabel = MFMailBulletinLocalized("SLIDE_TO_READ");
    p.preservesUnlockActionCase = true;
    p.missedBannerDescriptionFormat = MFMailBulletinLocalized(missedBanners);
    p.hiddenPreviewsBodyPlaceholder = MFMailBulletinLocalized("PREVIEW_TOPIC");
    p.privacySettings = 1;
    p.summaryFormat = MFMailBulletinLocalized(summaryFormat);
    return p;
}
} // namespace

const log::Logger& MFBulletinsLog() {
    // Built on the first call, so it can be used from other files without depending on the order
    // in which their statics are set up.
    static const log::Logger kLog("com.corvex.mail", "Bulletins");
    return kLog;
}

std::string MFMailBulletinLocalized(const std::string& key) {
    return gnd::GndBundle::mainBundle().localizedStringForKey(key, "MailBulletin");
}

std::string MFMailBulletinSections::sectionIdentifier() { return kMFQuillonBundleIdentifier; }

nh::NHSectionParameters MFMailBulletinSections::sectionParameters(int64_t linesOfText) {
    nh::NHSectionParameters parameters;
    parameters.messageNumberOfLines = linesOfText;
    // These texts are worded for accounts, and kMFMailSectionSubtypeAccount gets no entry of its
    // own in the map below.
    parameters.defaultSubtypeParameters = subtypeParameters("MISSED_BANNERS", "NUMBER_OF_MESSAGE_FROM_ACCOUNT_%1$u%2$@");
    // Each special subtype starts as a copy of the defaults and replaces two texts, so a change to
    // the unlock labels, preview placeholder or privacy value above reaches all of them. Make such
    // changes before the copies are taken.
    auto vip = parameters.defaultSubtypeParameters;
    vip.missedBannerDescriptionFormat = MFMailBulletinLocalized("VIP_MISSED_BANNERS");
    vip.summaryFormat = MFMailBulletinLocalized("NUMBER_OF_MESSAGE_FROM_VIP_%1$u%2$@");
    auto threads = parameters.defaultSubtypeParameters;
    threads.missedBannerDescriptionFormat = MFMailBulletinLocalized("THREADS_MISSED_BANNERS");
    threads.summaryFormat = MFMailBulletinLocalized("NUMBER_OF_MESSAGE_FROM_THREAD_%1$u%2$@");
    auto favorites = parameters.defaultSubtypeParameters;
    favorites.missedBannerDescriptionFormat = MFMailBulletinLocalized("FAVORITE_MAILBOX_MISSED_BANNERS");
    favorites.summaryFormat = MFMailBulletinLocalized("NUMBER_OF_MESSAGE_FROM_FAVORITE_MAILBOX_%1$u%2$@");
    parameters.subtypeParameters[kMFMailSectionSubtypeVIP] = vip;
    parameters.subtypeParameters[kMFMailSectionSubtypeThreadNotify] = threads;
    parameters.subtypeParameters[kMFMailSectionSubtypeFavoriteMailboxes] = favorites;
    return parameters;
}

nh::NHSectionInfo MFMailBulletinSections::defaultSectionInfo() {
    auto info = nh::defaultSectionInfoForType(nh::kNHSectionInfoTypeSection, sectionIdentifier());
    // The migration takes version 0 with no suppressed settings for the old layout. Version 1 and
    // the mask below keep these defaults from being mistaken for it and migrated again.
    info.version = 1;
    info.suppressedSettings = kSectionSuppressedSettings;
    return info;
}

// One pass builds the infos in the order of the entries and notes which kinds occurred. For
// example, VIP plus one account gives two infos and an account count of 1, while VIP alone gives
// an empty list.
std::vector<nh::NHSubsectionInfo> MFMailBulletinSections::defaultSubsectionInfos(
    const std::vector<prim::Ref<prim::Dictionary>>& accounts) {
    std::vector<nh::NHSubsectionInfo> infos;
    int accountCount = 0;
    bool vip = false, favorites = false, threads = false;
    for (const auto& entry : accounts) {
        const std::string reference = accountReferenceOf(entry);
        if (reference == kMFMailBulletinSubsectionVIP) vip = true;
        else if (reference == kMFMailBulletinSubsectionFavoriteMailboxes) favorites = true;
        else if (reference == kMFMailBulletinSubsectionThreadNotify) threads = true;
        else ++accountCount;
        auto info = nh::defaultSubsectionInfo(reference);
        const auto d = defaultsFor(reference);
        info.suppressedSettings = kSubsectionSuppressedSettings;
        info.pushSettings = d.pushSettings;
        info.showsInNotificationCenter = d.inNotificationCenter;
        info.showsOnLockScreen = d.onLockScreen;
        info.alertType = d.alertType;
        info.subsectionPriority = d.priority;
        infos.push_back(std::move(info));
    }
    // The flags are reset together with the list so that the log line below describes what is
    // returned, not what was read.
    if (accountCount == 0) {
        infos.clear();
        vip = favorites = threads = false;
    }
    logger().info("#Bulletins Default subsection infos: %lu Total -  %d accounts - VIP: %d - Favorites: %d - Notified Threads: %d",
                  infos.size(), accountCount, int(vip), int(favorites), int(threads));
    return infos;
}

// The fixed ids are answered before the entries are searched, so their names come from the text
// table and do not depend on the accounts. For an account the first entry with that reference
// decides, and an unknown id gives no name.
std::optional<std::string> MFMailBulletinSections::displayNameForSubsectionID(
    const std::string& subsectionID, const std::vector<prim::Ref<prim::Dictionary>>& accounts) {
    if (subsectionID == kMFMailBulletinSubsectionVIP) return MFMailBulletinLocalized("VIP_SECTION_DISPLAY_NAME");
    if (subsectionID == kMFMailBulletinSubsectionFavoriteMailboxes)
        return MFMailBulletinLocalized("FAVORITE_MAILBOXES_SECTION_DISPLAY_NAME");
    if (subsectionID == kMFMailBulletinSubsectionThreadNotify)
        return MFMailBulletinLocalized("THREADS_SECTION_DISPLAY_NAME");
    for (const auto& entry : accounts) {
        if (accountReferenceOf(entry) != subsectionID) continue;
        return entry->getString(PDAccountResultsKeyName);
    }
    return std::nullopt;
}

// Two independent steps, either of which makes the result true: moving section-wide settings down
// to the subsections, and applying the old preview preference. The subsections of newInfo must be
// filled in beforehand, because both steps only write to those already present.
bool MFMailBulletinSections::migrateSectionInfoOldSectionInfoPreviewPreference(nh::NHSectionInfo& newInfo,
                                                                              const nh::NHSectionInfo& oldInfo,
                                                                              const prim::Ref<prim::Value>& showMessagePreview,
                                                                              bool* consumedPreference) {
    bool migrated = false;
    if (consumedPreference) *consumedPreference = false;
    // Settings of the time when mail had one section and no subsections.
    if (oldInfo.version == 0 && oldInfo.suppressedSettings == 0 && oldInfo.subsections.empty()) {
        for (auto& subsection : newInfo.subsections) {
            subsection.showsInNotificationCenter = oldInfo.showsInNotificationCenter;
            subsection.showsOnLockScreen = oldInfo.showsOnLockScreen;
            subsection.pushSettings = oldInfo.pushSettings;
            subsection.alertType = oldInfo.alertType;
        }
        // The section's own values are cleared once every subsection has its copy. With an old
        // alertType of 1, each subsection ends up with 1 and the section with 0.
        newInfo.showsInNotificationCenter = false;
        newInfo.showsOnLockScreen = false;
        newInfo.pushSettings = 0;
        newInfo.alertType = 0;
        migrated = true;
    }
    if (showMessagePreview && !prim::cast<prim::Null>(showMessagePreview)) {
        // Only a stored false gives 2; true gives 1, and so does any other non-null value that is
        // not a boolean. The result replaces the preview setting of every subsection.
        int64_t setting = 1;
        if (auto b = prim::cast<prim::Boolean>(showMessagePreview)) setting = b->value() ? 1 : 2;
        for (auto& subsection : newInfo.subsections) subsection.contentPreviewSetting = setting;
        if (consumedPreference) *consumedPreference = true;
        migrated = true;
    }
    return migrated;
}

// If the domain cannot be opened, the preference stays null and the section settings are still
// migrated. The preference is removed only after it was applied; left in place, it would overwrite
// the subsections' preview settings again at the next migration. A failed write is logged and does
// not change the result.
bool MFMailBulletinSections::migrateSectionInfoOldSectionInfo(nh::NHSectionInfo& newInfo, const nh::NHSectionInfo& oldInfo) {
    auto domain = prefs::Domain::open(gnd::GndUserDefaults::standardUserDefaults().domain(), gnd::kGndMobileUser);
    prim::Ref<prim::Value> preference;
    if (domain.ok()) preference = (*domain)->copyValue(kMFShowMessagePreviewKey);
    bool consumed = false;
    const bool migrated = migrateSectionInfoOldSectionInfoPreviewPreference(newInfo, oldInfo, preference, &consumed);
    if (consumed && domain.ok()) {
        (void)(*domain)->removeValue(kMFShowMessagePreviewKey);
        auto written = (*domain)->synchronize();
        if (!written.ok()) logger().error("#Warning #Bulletins cannot remove %@: %@", kMFShowMessagePreviewKey,
                                          written.error()->description());
    }
    return migrated;
}

} // namespace tessel::quillon
