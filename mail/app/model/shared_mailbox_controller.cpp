#include "mail/app/model/shared_mailbox_controller.h"

#include <chrono>
#include <ctime>

#include "mail/app/background/mf_programming_error.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& controllerLog() {
    static const log::Logger logger("com.corvex.mail", "SharedMailboxController");
    return logger;
}


std::string formattedCount(const std::string& formatKey, int64_t count) {
    return gnd::GndStringWithFormat(MFLocalizedString(formatKey), {std::to_string(count)});
}

std::mutex& mappingMutex() {
    static std::mutex m;
    return m;
}
std::map<uint64_t, SharedMailboxController::Ref>& mappingStorage() {
    static std::map<uint64_t, SharedMailboxController::Ref> mapping;
    return mapping;
}

mail::MFMessageCriterionRef notJournaled(mail::MFMessageCriterionRef criterion) {
    return mail::MFMessageCriterion::andCompoundCriterionWithCriteria(
        {std::move(criterion), mail::MFMessageCriterion::messageIsJournaledCriterion(false)});
}

} // namespace

// ---- The mapping ----

std::map<uint64_t, SharedMailboxController::Ref>& SharedMailboxController::sharedInstanceMapping() {
    std::lock_guard lock(mappingMutex());
    auto& mapping = mappingStorage();
    if (mapping.empty()) {
        auto add = [&](Ref controller, uint64_t type) {
            controller->setSourceType(type);
            mapping.emplace(type, std::move(controller));
        };
        add(create<VIPMailboxController>(), kMFSourceTypeVIP);
        add(create<FlaggedMailboxController>(), kMFSourceTypeFlagged);
        add(create<UnreadMailboxController>(), kMFSourceTypeUnread);
        add(create<IncludesMeMailboxController>(), kMFSourceTypeToCcMe);
        add(create<HasAttachmentsMailboxController>(), kMFSourceTypeAttachments);
        add(create<NotifyThreadsMailboxController>(), kMFSourceTypeNotifiedThreads);
        add(create<TodayMailboxController>(), kMFSourceTypeToday);
        add(create<MuteThreadsMailboxController>(), kMFSourceTypeMutedThreads);
    }
    return mapping;
}

std::vector<SharedMailboxController::Ref> SharedMailboxController::allSharedInstances() {
    std::vector<Ref> all;
    for (auto& [type, controller] : sharedInstanceMapping()) all.push_back(controller);
    return all;
}

SharedMailboxController::Ref SharedMailboxController::sharedInstanceForSourceType(uint64_t sourceType) {
    if (sourceType == kMFSourceTypeMailbox) return nullptr;
    auto& mapping = sharedInstanceMapping();
    auto it = mapping.find(sourceType);
    if (it == mapping.end()) {
        controllerLog().fault("Unsupported source type");
        return nullptr;
    }
    return it->second;
}

void SharedMailboxController::resetSharedInstancesForTesting() {
    std::map<uint64_t, Ref> old;
    {
        std::lock_guard lock(mappingMutex());
        old.swap(mappingStorage());
    }
    // A suspended queue is never released by the dispatch layer; resume it.
    for (auto& [type, controller] : old) controller->resume();
}

// ---- One controller ----

SharedMailboxController::~SharedMailboxController() = default;

void SharedMailboxController::init() {
    queue_ = dispatch::Queue::create("com.corvex.quillon." + className());
    queue_->suspend();
    suspended_ = true;
    badgeCount_ = gnd::GndUserDefaults::standardUserDefaults().integerForKey(badgeCountDefaultsKey());
}

std::string SharedMailboxController::badgeCountDefaultsKey() const { return className() + "BadgeCount"; }

void SharedMailboxController::resume() {
    std::lock_guard lock(mu_);
    if (!suspended_) return;
    suspended_ = false;
    queue_->resume();
}

void SharedMailboxController::suspend() {
    std::lock_guard lock(mu_);
    if (suspended_) return;
    suspended_ = true;
    queue_->suspend();
}

void SharedMailboxController::setLibrary(mail::MFMailMessageLibraryRef library) {
    std::lock_guard lock(mu_);
    library_ = std::move(library);
}

void SharedMailboxController::setBadgeCountNeedsUpdate() {
    const bool flagged = dynamic_cast<FlaggedMailboxController*>(this) != nullptr;
    if (exposure_ != 1 && !flagged) return;
    std::weak_ptr<SharedMailboxController> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        int64_t count = self->computeBadgeCount();
        dispatch::Queue::main()->async([weak, count] {
            if (auto self = weak.lock()) self->setBadgeCount(count);
        });
    });
}

int64_t SharedMailboxController::computeBadgeCount() {
    mail::MFMailMessageLibraryRef library;
    {
        std::lock_guard lock(mu_);
        library = library_;
    }
    if (!library) library = mail::MFMailMessageLibrary::defaultInstance();
    if (!library) return badgeCount_.load();
    auto own = criterion();
    auto counted = unreadCriterion();
    mail::MFMessageCriterionRef both =
        counted && counted != own ? mail::MFMessageCriterion::andCompoundCriterionWithCriteria({own, counted}) : own;
    return static_cast<int64_t>(library->countMatchingCriterion(both.get()));
}

void SharedMailboxController::setBadgeCount(int64_t count) {
    if (badgeCount_.exchange(count) == count) return;
    gnd::GndUserDefaults::standardUserDefaults().setIntegerForKey(count, badgeCountDefaultsKey());
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(SharedMailboxControllerBadgeCountDidChange, this);
}

std::string SharedMailboxController::badgeCountString() const {
    return formattedCount("UNREAD_COUNT_FORMAT %lu", badgeCount());
}

std::shared_ptr<tv::TVImage> SharedMailboxController::iconImage() const {
    auto name = iconImageName();
    return name.empty() ? nullptr : tv::TVImage::imageNamed(name);
}

std::shared_ptr<tv::TVImage> SharedMailboxController::icon() {
    MF_MAIN_THREAD_ASSERT();
    if (!icon_) icon_ = iconImage();
    return icon_;
}

mail::MFMessageCriterionRef SharedMailboxController::criterion() const {
    MFProgrammingError("-[SharedMailboxController criterion]: unrecognized selector sent to instance");
}

mail::MFMessageCriterionRef SharedMailboxController::unreadCriterion() const {
    return mail::MFMessageCriterion::unreadMessageCriterion();
}

// ---- The smart mailboxes ----
// Each kind: criterion, counted criterion, titles, tint, icon names,
// display rule, badge text and the class of its criterion source.

#define QUILLON_DEFAULT_UNREAD(Name) \
    mail::MFMessageCriterionRef Name::unreadCriterion() const { return SharedMailboxController::unreadCriterion(); }
#define QUILLON_COUNTS_OWN(Name) \
    mail::MFMessageCriterionRef Name::unreadCriterion() const { return criterion(); }
#define QUILLON_TITLES(Name, Prefix)                                                                              \
    std::optional<std::string> Name::mailboxTitle() const { return MFLocalizedString(Prefix "_MAILBOX"); }                 \
    std::optional<std::string> Name::navigationTitle() const { return MFLocalizedString(Prefix "_NAVIGATION_TITLE"); }
#define QUILLON_SOURCE_CLASS(Name, Class) \
    MFCriterionSourceClassName Name::criterionSourceClass() const { return std::string(Class); }

// VIP senders.
mail::MFMessageCriterionRef VIPMailboxController::criterion() const {
    return mail::MFMessageCriterion::VIPSenderMessageCriterion();
}
QUILLON_DEFAULT_UNREAD(VIPMailboxController)
QUILLON_TITLES(VIPMailboxController, "VIP")
std::optional<tv::TVColor> VIPMailboxController::iconTintColor() const { return MailModelPalette::colorFor(MailModelColor::Flagged); }
std::string VIPMailboxController::iconImageName() const { return "VIPMbox"; }
std::string VIPMailboxController::shortcutIconName() const { return "MFVIPFavoriteIcon"; }
bool VIPMailboxController::shouldBeDisplayed() const { return true; }
std::string VIPMailboxController::badgeCountString() const { return SharedMailboxController::badgeCountString(); }
QUILLON_SOURCE_CLASS(VIPMailboxController, "VIPCriterionSource")

// Flagged.
mail::MFMessageCriterionRef FlaggedMailboxController::criterion() const {
    return notJournaled(mail::MFMessageCriterion::flaggedMessageCriterion());
}
QUILLON_COUNTS_OWN(FlaggedMailboxController)
QUILLON_TITLES(FlaggedMailboxController, "FLAGGED")
std::optional<tv::TVColor> FlaggedMailboxController::iconTintColor() const { return MailModelPalette::colorFor(MailModelColor::Flagged); }
std::string FlaggedMailboxController::iconImageName() const { return MFFlagStyleIsShape(false) ? "FlagShapeMbox" : "FlagDotMbox"; }
std::string FlaggedMailboxController::shortcutIconName() const {
    return MFFlagStyleIsShape(false) ? "MFFlaggedFavoriteIcon" : "MFUnreadFavoriteIcon";
}
bool FlaggedMailboxController::shouldBeDisplayed() const { return badgeCount() > 0; }
std::string FlaggedMailboxController::badgeCountString() const {
    return formattedCount("MESSAGE_COUNT_FORMAT %lu", badgeCount());
}
QUILLON_SOURCE_CLASS(FlaggedMailboxController, "FlaggedCriterionSource")

// Unread.
mail::MFMessageCriterionRef UnreadMailboxController::criterion() const {
    return notJournaled(mail::MFMessageCriterion::unreadMessageCriterion());
}
QUILLON_DEFAULT_UNREAD(UnreadMailboxController)
QUILLON_TITLES(UnreadMailboxController, "UNREAD")
std::optional<tv::TVColor> UnreadMailboxController::iconTintColor() const { return MailModelPalette::colorFor(MailModelColor::Interactive); }
std::string UnreadMailboxController::iconImageName() const { return "UnreadMbox"; }
std::string UnreadMailboxController::shortcutIconName() const { return "MFUnreadFavoriteIcon"; }
bool UnreadMailboxController::shouldBeDisplayed() const { return true; }
std::string UnreadMailboxController::badgeCountString() const { return SharedMailboxController::badgeCountString(); }
QUILLON_SOURCE_CLASS(UnreadMailboxController, "UnreadCriterionSource")

// To or Cc me.
mail::MFMessageCriterionRef IncludesMeMailboxController::criterion() const {
    return notJournaled(mail::MFMessageCriterion::includesMeCriterion());
}
QUILLON_COUNTS_OWN(IncludesMeMailboxController)
QUILLON_TITLES(IncludesMeMailboxController, "INCLUDES_ME")
std::optional<tv::TVColor> IncludesMeMailboxController::iconTintColor() const {
    return MailModelPalette::colorFor(MailModelColor::TransparentLightGray);
}
std::string IncludesMeMailboxController::iconImageName() const { return "IncludesMeMbox"; }
std::string IncludesMeMailboxController::shortcutIconName() const { return {}; }
bool IncludesMeMailboxController::shouldBeDisplayed() const { return badgeCount() > 0; }
std::string IncludesMeMailboxController::badgeCountString() const { return SharedMailboxController::badgeCountString(); }
QUILLON_SOURCE_CLASS(IncludesMeMailboxController, "IncludesMeCriterionSource")

// With attachments.
mail::MFMessageCriterionRef HasAttachmentsMailboxController::criterion() const {
    return notJournaled(mail::MFMessageCriterion::hasAttachmentsCriterion());
}
QUILLON_COUNTS_OWN(HasAttachmentsMailboxController)
QUILLON_TITLES(HasAttachmentsMailboxController, "HAS_ATTACHMENTS")
std::optional<tv::TVColor> HasAttachmentsMailboxController::iconTintColor() const {
    return MailModelPalette::colorFor(MailModelColor::Interactive);
}
std::string HasAttachmentsMailboxController::iconImageName() const { return "AttachmentsMbox"; }
std::string HasAttachmentsMailboxController::shortcutIconName() const { return "MFAttachmentsFavoriteIcon"; }
bool HasAttachmentsMailboxController::shouldBeDisplayed() const { return badgeCount() > 0; }
std::string HasAttachmentsMailboxController::badgeCountString() const {
    return SharedMailboxController::badgeCountString();
}
QUILLON_SOURCE_CLASS(HasAttachmentsMailboxController, "HasAttachmentsCriterionSource")

// Notified threads.
mail::MFMessageCriterionRef NotifyThreadsMailboxController::criterion() const {
    return notJournaled(mail::MFMessageCriterion::notifiedConversationCriterion());
}
QUILLON_DEFAULT_UNREAD(NotifyThreadsMailboxController)
QUILLON_TITLES(NotifyThreadsMailboxController, "NOTIFY_THREADS")
std::optional<tv::TVColor> NotifyThreadsMailboxController::iconTintColor() const {
    return MailModelPalette::colorFor(MailModelColor::Interactive);
}
std::string NotifyThreadsMailboxController::iconImageName() const { return "NotifyThreadsMbox"; }
std::string NotifyThreadsMailboxController::shortcutIconName() const { return {}; }
bool NotifyThreadsMailboxController::shouldBeDisplayed() const { return true; }
std::string NotifyThreadsMailboxController::badgeCountString() const {
    return SharedMailboxController::badgeCountString();
}
QUILLON_SOURCE_CLASS(NotifyThreadsMailboxController, "NotifyThreadsCriterionSource")

// Today.
mail::MFMessageCriterionRef TodayMailboxController::criterion() const {
    return notJournaled(mail::MFMessageCriterion::dateReceivedCriterion(MFStartOfToday(), std::nullopt));
}
QUILLON_DEFAULT_UNREAD(TodayMailboxController)
QUILLON_TITLES(TodayMailboxController, "TODAY")
std::optional<tv::TVColor> TodayMailboxController::iconTintColor() const { return MailModelPalette::colorFor(MailModelColor::Interactive); }
std::string TodayMailboxController::iconImageName() const { return "TodayMbox"; }
std::string TodayMailboxController::shortcutIconName() const { return {}; }
bool TodayMailboxController::shouldBeDisplayed() const { return true; }
std::string TodayMailboxController::badgeCountString() const { return SharedMailboxController::badgeCountString(); }
QUILLON_SOURCE_CLASS(TodayMailboxController, "TodayCriterionSource")

// Muted threads.
mail::MFMessageCriterionRef MuteThreadsMailboxController::criterion() const {
    return notJournaled(mail::MFMessageCriterion::mutedConversationCriterion());
}
QUILLON_DEFAULT_UNREAD(MuteThreadsMailboxController)
QUILLON_TITLES(MuteThreadsMailboxController, "MUTE_THREADS")
std::optional<tv::TVColor> MuteThreadsMailboxController::iconTintColor() const {
    return MailModelPalette::colorFor(MailModelColor::TransparentLightGray);
}
std::string MuteThreadsMailboxController::iconImageName() const { return "MuteThreadsMbox"; }
std::string MuteThreadsMailboxController::shortcutIconName() const { return {}; }
bool MuteThreadsMailboxController::shouldBeDisplayed() const { return true; }
std::string MuteThreadsMailboxController::badgeCountString() const {
    return SharedMailboxController::badgeCountString();
}
QUILLON_SOURCE_CLASS(MuteThreadsMailboxController, "MuteThreadsCriterionSource")

int64_t MFStartOfToday() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local));
}

} // namespace tessel::quillon
