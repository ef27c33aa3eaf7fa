/*
 * Keeps one shared controller per smart mailbox kind and the badge count it shows. Changes to
 * preferences, conversation flags or unread counts lead to a recount on the controller's own
 * queue, which starts suspended; the result goes to the main thread, where it is stored, saved and
 * announced. A generation number raised by each new request makes older results drop out on the
 * way. mu_ guards the mailboxes, the criterion and the suspended flag, while the badge count and
 * the icon, once set up, are used on the main thread. A table of traits, read through macros,
 * gives each kind its criterion, titles and formats.
 */
#include "mail/app/model/shared_mailbox_controller.h"

#include <chrono>
#include <ctime>
#include <typeinfo>

#include "mail/app/model/conversation_flags_library.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mail_change_manager.h"
#include "mail/app/model/mf_mail_accounts_provider.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "mail/app/model/mail_app_notifications.h"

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
    // An empty map means not yet built, so the first call, and the first after a reset, creates
    // the eight kinds. The mutex is held throughout and is not recursive: code run by create() or
    // setSourceType() must not come back here on the same thread, or it would lock up.
    std::lock_guard lock(mappingMutex());
    auto& mapping = mappingStorage();
    if (mapping.empty()) {
        auto add = [&](Ref controller, uint64_t type) {
            controller->setSourceType(type);
            mapping.emplace(type, std::move(controller));
        };
        add(create<FlaggedMailboxController>(), kMFSourceTypeFlagged);
        add(create<VIPMailboxController>(), kMFSourceTypeVIP);
        add(create<UnreadMailboxController>(), kMFSourceTypeUnread);
        add(create<IncludesMeMailboxController>(), kMFSourceTypeToCcMe);
        add(create<HasAttachmentsMailboxController>(), kMFSourceTypeAttachments);
        add(create<NotifyThreadsMailboxController>(), kMFSourceTypeNotifiedThreads);
        add(create<MuteThreadsMailboxController>(), kMFSourceTypeMutedThreads);
        add(create<TodayMailboxController>(), kMFSourceTypeToday);
    }
    return mapping;
}

// std::map orders by key, so the controllers come in rising order of source type, not in the order
// they were added.
std::vector<SharedMailboxController::Ref> SharedMailboxController::allSharedInstances() {
    std::vector<Ref> all;
    for (auto& [type, controller] : sharedInstanceMapping()) all.push_back(controller);
    return all;
}

SharedMailboxController::Ref SharedMailboxController::sharedInstanceForSourceType(uint64_t sourceType) {
    // A plain mailbox has no shared controller, so null is a normal answer here and is not logged,
    // unlike the unknown type below.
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
    // The old controllers are moved out under the lock but resumed and released after it, so their
    // destructors do not run with the mapping locked. The next lookup builds new ones.
    std::map<uint64_t, Ref> old;
    {
        std::lock_guard lock(mappingMutex());
        old.swap(mappingStorage());
    }
    // A suspended queue is never released by the dispatch layer; resume it.
    for (auto& [type, controller] : old) controller->resume();
}

// ---- The unread-count subscription ----
// Bursts of unread-count changes reach the controller at most once a
// second: the first change of a quiet period starts a one-second window and
// the last change seen in it is handed on when the window closes.

struct SharedMailboxController::UnreadSampler {
    std::mutex mu;
    bool windowOpen = false;
    // Set by the controller's destructor; a block still waiting for its window to close then hands
    // nothing on.
    bool cancelled = false;
    // Overwritten by each change in the window. Its object points at what lastMailbox owns, so the
    // two are replaced and moved together.
    gnd::GndNotification last;
    // The poster's mailbox lives only while it posts: the sampled
    // notification names a copy of it instead.
    std::shared_ptr<const mail::MFMailboxUid> lastMailbox;
    // Needed to end the subscription: it is registered by name without the controller as observer,
    // so removeObserver(this) does not cover it.
    gnd::GndObserverToken token = 0;
};

namespace {
constexpr auto kUnreadCountSampleInterval = std::chrono::seconds(1);
constexpr const char* kThreadingDidChange = "MailApplicationsDisableThreadingKeyChanged";
constexpr const char* kDisableThreadingKey = "DisableThreadingKey";
} // namespace

// ---- One controller ----

SharedMailboxController::~SharedMailboxController() {
    // Null until registerForNotifications has run, which happens later on another queue. The
    // cancel mark goes up under the sampler's mutex, so a callback that gets the mutex afterwards
    // stops at its check.
    if (unreadCountToken_) {
        std::lock_guard lock(unreadCountToken_->mu);
        unreadCountToken_->cancelled = true;
        gnd::GndNotificationCenter::defaultCenter().removeObserver(unreadCountToken_->token);
    }
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
}

// Runs after construction, on an object already held by a shared_ptr: weak_from_this() needs that
// owner, and unreadCriterion() must reach the kind's own version, which a call from the base
// constructor could not do.
void SharedMailboxController::init() {
    queue_ = dispatch::Queue::create("com.corvex.quillon." + className());
    // Counts requested from now on wait in the queue until resume(). The flag records this first
    // suspension, so resume() and suspend() stay paired.
    queue_->suspend();
    suspended_ = true;
    badgeCount_ = gnd::GndUserDefaults::standardUserDefaults().integerForKey(badgeCountDefaultsKey());
    criterion_ = unreadCriterion();
    std::weak_ptr<SharedMailboxController> weak = weak_from_this();
    // Reading the accounts and registering happen off the calling thread. The weak reference lets
    // a controller released before the block runs go away without being registered.
    dispatch::Queue::global()->async([weak] {
        if (auto self = weak.lock()) self->registerForNotifications();
    });
    // The thread kinds hold conversations by their flags: following or
    // muting a thread changes what they count without any unread change.
    if (typeid(*this) == typeid(NotifyThreadsMailboxController) || typeid(*this) == typeid(MuteThreadsMailboxController))
        gnd::GndNotificationCenter::defaultCenter().addObserver(this, ConversationFlagsChanged, nullptr,
                                                                [weak](const gnd::GndNotification&) {
                                                                    if (auto self = weak.lock())
                                                                        self->setBadgeCountNeedsUpdate();
                                                                });
}

void SharedMailboxController::registerForNotifications() {
    updateMailboxes();
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    std::weak_ptr<SharedMailboxController> weak = weak_from_this();
    // The observers hold the controller weakly: a strong capture would let the notification center
    // keep it alive, and its destructor, which removes them, would not run.
    center.addObserver(this, MailApplicationDidChangeAccounts, nullptr, [weak](const gnd::GndNotification&) {
        if (auto self = weak.lock()) self->accountsDidChange();
    });
    center.addObserver(this, kThreadingDidChange, nullptr, [weak](const gnd::GndNotification&) {
        if (auto self = weak.lock()) self->reloadPreferences();
    });
    // Each change replaces the sampled one, and the first also starts the timer. Changes at 0.0,
    // 0.3 and 0.8 seconds lead to one call at about 1.0 with the change from 0.8; one at 1.2 opens
    // the next window.
    auto sampler = std::make_shared<UnreadSampler>();
    std::weak_ptr<UnreadSampler> weakSampler = sampler;
    sampler->token = center.addObserverForName(
        MailChangeSetUnreadCountChanged, nullptr, nullptr, [weak, weakSampler](const gnd::GndNotification& n) {
            auto sampler = weakSampler.lock();
            if (!sampler) return;
            std::lock_guard lock(sampler->mu);
            if (sampler->cancelled) return;
            sampler->last = n;
            sampler->lastMailbox =
                n.object ? std::make_shared<mail::MFMailboxUid>(*static_cast<const mail::MFMailboxUid*>(n.object))
                         : nullptr;
            // The copied notification still points at the poster's mailbox, which may be gone once
            // the post returns; it must point at the copy, or at null when no mailbox was named.
            sampler->last.object = sampler->lastMailbox.get();
            if (sampler->windowOpen) return;
            sampler->windowOpen = true;
            dispatch::Queue::global()->asyncAfter(kUnreadCountSampleInterval, [weak, weakSampler] {
                auto sampler = weakSampler.lock();
                if (!sampler) return;
                gnd::GndNotification last;
                std::shared_ptr<const mail::MFMailboxUid> mailbox;
                {
                    std::lock_guard lock(sampler->mu);
                    // The window closes and the sample is taken out under one lock, so a change
                    // that comes right after opens a window of its own and is not lost.
                    sampler->windowOpen = false;
                    if (sampler->cancelled) return;
                    last = std::move(sampler->last);
                    // Keeps the mailbox copy alive while messageFlagChanged reads it through
                    // last.object.
                    mailbox = std::move(sampler->lastMailbox);
                }
                if (auto self = weak.lock()) self->messageFlagChanged(last);
            });
        });
    std::lock_guard lock(mu_);
    unreadCountToken_ = std::move(sampler);
}

std::string SharedMailboxController::badgeCountDefaultsKey() const { return className() + "BadgeCount"; }

void SharedMailboxController::resume() {
    std::lock_guard lock(mu_);
    // Each resume of the queue must match one suspension. The flag makes a repeated call do
    // nothing, here and in suspend().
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

// Collects the inboxes of the displayed accounts in the provider's order. With no services or no
// provider the list becomes empty.
void SharedMailboxController::updateMailboxes() {
    std::vector<mail::MFMailboxUidRef> inboxes;
    auto services = MailAppServices::shared();
    if (auto provider = services ? services->accountsProvider() : nullptr) {
        auto displayed = provider->displayedAccounts();
        for (const auto& account : provider->mailAccounts()) {
            if (!account || !displayed.count(account)) continue;
            if (auto inbox = account->mailboxUidOfType(mail::kMFMailboxTypeInbox)) inboxes.push_back(std::move(inbox));
        }
    }
    bool changed;
    {
        std::lock_guard lock(mu_);
        // The four-iterator form also compares lengths, so an added or removed inbox counts as a
        // change, and so does a new order. Mailboxes match by URL even when the objects differ.
        changed = !std::equal(inboxes.begin(), inboxes.end(), mailboxes_.begin(), mailboxes_.end(),
                              [](const mail::MFMailboxUidRef& a, const mail::MFMailboxUidRef& b) {
                                  return a == b || (a && b && a->URLString() == b->URLString());
                              });
        mailboxes_.swap(inboxes);
    }
    if (changed) setBadgeCountNeedsUpdate();
}

std::vector<mail::MFMailboxUidRef> SharedMailboxController::mailboxes() const {
    std::lock_guard lock(mu_);
    return mailboxes_;
}

// Exposure 1 starts a fresh count. Exposure 0 raises the generation instead, so a count still
// queued or running is thrown away; other values are just stored.
void SharedMailboxController::setExposure(int32_t exposure) {
    int32_t current = exposure_.load();
    if (current == exposure) return;
    // Another thread changing it at the same moment wins.
    if (!exposure_.compare_exchange_strong(current, exposure)) return;
    if (exposure == 1)
        updateBadgeCountAsynchronously();
    else if (exposure == 0)
        ++badgeCountGenerationNumber_;
}

// The flagged mailbox recounts even when it is not exposed; the other kinds wait for
// setExposure(1), which counts anew.
void SharedMailboxController::setBadgeCountNeedsUpdate() {
    const bool flagged = typeid(*this) == typeid(FlaggedMailboxController);
    if (exposure_.load() == 1 || flagged) updateBadgeCountAsynchronously();
}

void SharedMailboxController::updateBadgeCountAsynchronously() {
    // Only the newest request survives. If two requests take generations 5 and 6 before the queue
    // gets to them, the block for 5 sees 6 and returns without counting.
    const int32_t generation = ++badgeCountGenerationNumber_;
    std::weak_ptr<SharedMailboxController> weak = weak_from_this();
    queue_->async([weak, generation] {
        auto self = weak.lock();
        if (!self || self->badgeCountGenerationNumber_.load() != generation) return;
        int64_t count = self->computeBadgeCountSynchronously();
        // A newer request may have come during the count, so the generation is tested again on the
        // main thread before the result is used.
        dispatch::Queue::main()->async([weak, generation, count] {
            auto self = weak.lock();
            if (self && self->badgeCountGenerationNumber_.load() == generation) self->setBadgeCountNotifyChange(count, true);
        });
    });
}

// Must run off the main thread. The mailboxes and the criterion are copied under the lock and the
// query runs without it, so a slow count does not block updateMailboxes or reloadCriterion.
int64_t SharedMailboxController::computeBadgeCountSynchronously() {
    if (gnd::GndThread::isMainThread())
        MFProgrammingError("-[SharedMailboxController computeBadgeCountSynchronously]: This method must be called off the main thread");
    std::vector<mail::MFMailboxUidRef> counted;
    mail::MFMessageCriterionRef criterion;
    {
        std::lock_guard lock(mu_);
        counted = mailboxes_;
        criterion = criterion_;
    }
    return static_cast<int64_t>(MailChangeManager::sharedChangeManager()->unreadCountForMailboxesCriteria(counted, criterion));
}

// Other threads fetch the value on the main thread and wait for it. Do not call this off the main
// thread while holding a lock the main thread may want, mu_ for one, or both would wait forever.
int64_t SharedMailboxController::badgeCount() const {
    if (gnd::GndThread::isMainThread()) return badgeCount_;
    int64_t count = 0;
    dispatch::Queue::main()->sync([&] { count = badgeCount_; });
    return count;
}

void SharedMailboxController::setBadgeCount(int64_t count) {
    MF_MAIN_THREAD_ASSERT();
    // Raises the generation so that a count still under way cannot overwrite the value set here.
    ++badgeCountGenerationNumber_;
    setBadgeCountNotifyChange(count, true);
}

void SharedMailboxController::setBadgeCountNotifyChange(int64_t count, bool notify) {
    MF_MAIN_THREAD_ASSERT();
    // An unchanged count is neither saved again nor announced. Otherwise the new value is in place
    // before the notification goes out, so observers can read it at once.
    if (badgeCount_ == count) return;
    badgeCount_ = count;
    gnd::GndUserDefaults::standardUserDefaults().setIntegerForKey(count, badgeCountDefaultsKey());
    if (notify)
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(
            SharedMailboxControllerBadgeCountDidChange, this,
            prim::dict({{SharedNetworkControllerBadgeCountKey, count}}));
}

// The badge counts inboxes, so a change in another type of mailbox is dropped. A notification
// without a mailbox may concern an inbox and leads to a recount.
void SharedMailboxController::messageFlagChanged(const gnd::GndNotification& notification) {
    // Every poster of unread-count changes names a mailbox or nothing.
    if (notification.object &&
        static_cast<const mail::MFMailboxUid*>(notification.object)->type() != mail::kMFMailboxTypeInbox)
        return;
    setBadgeCountNeedsUpdate();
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
    // Kept after the first lookup until invalidateIcon(). A null result is looked up again on the
    // next call. Use on the main thread takes the place of a lock.
    if (!icon_) icon_ = iconImage();
    return icon_;
}

void SharedMailboxController::invalidateIcon() {
    MF_MAIN_THREAD_ASSERT();
    icon_.reset();
}

mail::MFMessageCriterionRef SharedMailboxController::criterion() const {
    MFProgrammingError("-[SharedMailboxController criterion]: unrecognized selector sent to instance");
}

mail::MFMessageCriterionRef SharedMailboxController::unreadCriterion() const {
    return mail::MFMessageCriterion::unreadMessageCriterion();
}

mail::MFMessageCriterionRef SharedMailboxController::countedCriterion() const {
    std::lock_guard lock(mu_);
    return criterion_;
}

void SharedMailboxController::reloadCriterion() {
    // Built before the lock is taken, so the kind's own code and the defaults lookup do not run
    // under mu_.
    auto fresh = unreadCriterion();
    std::lock_guard lock(mu_);
    criterion_ = std::move(fresh);
}

// Tests the kind's own criterion, not the counted one: a message counted merely as related to a
// match is not included.
bool SharedMailboxController::shouldIncludeMessage(const mail::MFLibraryMessage& message) const {
    auto own = criterion();
    return own && own->doesMessageSatisfyCriterion(message);
}

mail::MFMessageCriterionRef SharedMailboxController::withRelatedUnlessThreadingIsOff(mail::MFMessageCriterionRef criterion) {
    // Null stays null, and with threading turned off the criterion goes back as it came. Otherwise
    // a copy is widened, so other holders of the given criterion keep theirs unchanged.
    if (!criterion || gnd::GndUserDefaults::standardUserDefaults().boolForKey(kDisableThreadingKey)) return criterion;
    auto widened = std::make_shared<mail::MFMessageCriterion>(*criterion);
    widened->setIncludesRelatedMessages(true);
    return widened;
}

// ---- The smart mailboxes ----
// What each kind fixes; the class members below read their row.

namespace {

// Which messages the badge counts: Own takes the kind's criterion, and OwnWithRelated adds the
// messages related to a match unless threading is off.
enum class Counted { Unread, Own, OwnWithRelated };
// Always shows the mailbox even at zero; WhenCounted hides it until the badge count is above zero.
enum class Shown { Always, WhenCounted };

// One row per kind. The fields are filled by position, so a new field or a new order means
// changing the rows below as well.
struct ControllerTraits {
    mail::MFMessageCriterionRef (*criterion)();
    Counted counted;
    const char* titlePrefix;
    MailModelColor tint;
    const char* shortcut;
    Shown shown;
    const char* badgeFormat;
    // Threading-aware kinds rebuild their criterion and recount on reload.
    bool reloads;
};

mail::MFMessageCriterionRef journaledOut(mail::MFMessageCriterionRef (*factory)()) { return notJournaled(factory()); }

// Declared without a general body, so a kind that has no row below fails to build instead of
// getting defaults.
template <class C>
const ControllerTraits& traitsOf();

#define QUILLON_CONTROLLER_TRAITS(Name, ...)              \
    template <>                                           \
    const ControllerTraits& traitsOf<Name>() {            \
        static const ControllerTraits traits{__VA_ARGS__}; \
        return traits;                                    \
    }

mail::MFMessageCriterionRef flaggedCriterion() { return journaledOut(&mail::MFMessageCriterion::flaggedMessageCriterion); }
mail::MFMessageCriterionRef includesMeCriterion() { return journaledOut(&mail::MFMessageCriterion::includesMeCriterion); }
mail::MFMessageCriterionRef attachmentsCriterion() { return journaledOut(&mail::MFMessageCriterion::hasAttachmentsCriterion); }
mail::MFMessageCriterionRef todayCriterion() {
    return mail::MFMessageCriterion::dateReceivedCriterion(MFStartOfToday(), std::nullopt);
}

// Reading one row: VIP counts its matches with related messages, takes its titles from keys
// beginning "VIP", shows even at zero and rebuilds its criterion on reload. The rows with reloads
// set are the ones that count related messages, since their counted criterion depends on the
// threading setting. Flagged can have a null shortcut because its shortcutIconName() does not read
// the row.
QUILLON_CONTROLLER_TRAITS(VIPMailboxController, &mail::MFMessageCriterion::VIPSenderMessageCriterion,
                          Counted::OwnWithRelated, "VIP", MailModelColor::Interactive, "MFVIPFavoriteIcon", Shown::Always,
                          "UNREAD_COUNT_FORMAT %lu", true)
QUILLON_CONTROLLER_TRAITS(FlaggedMailboxController, &flaggedCriterion, Counted::Own, "FLAGGED", MailModelColor::Flagged,
                          nullptr, Shown::WhenCounted, "MESSAGE_COUNT_FORMAT %lu", false)
QUILLON_CONTROLLER_TRAITS(UnreadMailboxController, &mail::MFMessageCriterion::unreadMessageCriterion, Counted::Own,
                          "UNREAD", MailModelColor::Interactive, "MFUnreadFavoriteIcon", Shown::WhenCounted,
                          "MESSAGE_COUNT_FORMAT %lu", false)
QUILLON_CONTROLLER_TRAITS(IncludesMeMailboxController, &includesMeCriterion, Counted::Own, "INCLUDES_ME",
                          MailModelColor::TransparentLightGray, "", Shown::WhenCounted, "UNREAD_COUNT_FORMAT %lu", false)
QUILLON_CONTROLLER_TRAITS(HasAttachmentsMailboxController, &attachmentsCriterion, Counted::Own, "HAS_ATTACHMENTS",
                          MailModelColor::Interactive, "MFAttachmentsFavoriteIcon", Shown::WhenCounted,
                          "UNREAD_COUNT_FORMAT %lu", false)
QUILLON_CONTROLLER_TRAITS(NotifyThreadsMailboxController, &mail::MFMessageCriterion::notifiedConversationCriterion,
                          Counted::OwnWithRelated, "NOTIFY_ME", MailModelColor::Interactive,
                          "MFThreadNotificationsFavoriteIcon", Shown::Always, "UNREAD_COUNT_FORMAT %lu", true)
QUILLON_CONTROLLER_TRAITS(TodayMailboxController, &todayCriterion, Counted::Own, "TODAY", MailModelColor::Interactive,
                          "MFTodayFavoriteIcon", Shown::WhenCounted, "UNREAD_COUNT_FORMAT %lu", false)
QUILLON_CONTROLLER_TRAITS(MuteThreadsMailboxController, &mail::MFMessageCriterion::mutedConversationCriterion,
                          Counted::OwnWithRelated, "MUTED", MailModelColor::DarkGray, "MFInboxFavoriteIcon",
                          Shown::Always, "UNREAD_COUNT_FORMAT %lu", true)

#undef QUILLON_CONTROLLER_TRAITS

} // namespace

// Writes a kind's common overrides from its row. For VIP the title keys are "VIP_MAILBOX" and
// "VIP_NAVIGATION_TITLE", and the source class is the name without its 17-letter ending
// "MailboxController", plus "CriterionSource": "VIPCriterionSource". A class name passed in must
// therefore have that ending, or the cut falls in the wrong place. shouldBeDisplayed() asks for
// the badge count only for WhenCounted kinds; off the main thread that means waiting for it.
// reloadPreferences() replaces the criterion before asking for a recount, so the count uses the
// new one.
#define QUILLON_CONTROLLER(Name)                                                                                   \
    mail::MFMessageCriterionRef Name::criterion() const { return traitsOf<Name>().criterion(); }                  \
    mail::MFMessageCriterionRef Name::unreadCriterion() const {                                                   \
        switch (traitsOf<Name>().counted) {                                                                       \
        case Counted::Unread:                                                                                     \
            return SharedMailboxController::unreadCriterion();                                                    \
        case Counted::Own:                                                                                        \
            return criterion();                                                                                   \
        case Counted::OwnWithRelated:                                                                             \
            return withRelatedUnlessThreadingIsOff(criterion());                                                  \
        }                                                                                                         \
        return criterion();                                                                                       \
    }                                                                                                             \
    std::optional<std::string> Name::mailboxTitle() const {                                                       \
        return MFLocalizedString(std::string(traitsOf<Name>().titlePrefix) + "_MAILBOX");                         \
    }                                                                                                             \
    std::optional<std::string> Name::navigationTitle() const {                                                    \
        return MFLocalizedString(std::string(traitsOf<Name>().titlePrefix) + "_NAVIGATION_TITLE");                \
    }                                                                                                             \
    std::optional<tv::TVColor> Name::iconTintColor() const { return MailModelPalette::colorFor(traitsOf<Name>().tint); } \
    bool Name::shouldBeDisplayed() const {                                                                        \
        return traitsOf<Name>().shown == Shown::Always || badgeCount() > 0;                                       \
    }                                                                                                             \
    std::string Name::badgeCountString() const { return formattedCount(traitsOf<Name>().badgeFormat, badgeCount()); } \
    MFCriterionSourceClassName Name::criterionSourceClass() const {                                               \
        std::string name = #Name;                                                                                 \
        return name.substr(0, name.size() - std::string("MailboxController").size()) + "CriterionSource";        \
    }                                                                                                             \
    tv::TVPoint Name::iconOffset() const { return {0, 0}; }                                                       \
    void Name::reloadPreferences() {                                                                              \
        if (!traitsOf<Name>().reloads) return;                                                                    \
        reloadCriterion();                                                                                        \
        setBadgeCountNeedsUpdate();                                                                               \
    }

QUILLON_CONTROLLER(VIPMailboxController)
QUILLON_CONTROLLER(FlaggedMailboxController)
QUILLON_CONTROLLER(UnreadMailboxController)
QUILLON_CONTROLLER(IncludesMeMailboxController)
QUILLON_CONTROLLER(HasAttachmentsMailboxController)
QUILLON_CONTROLLER(NotifyThreadsMailboxController)
QUILLON_CONTROLLER(TodayMailboxController)
QUILLON_CONTROLLER(MuteThreadsMailboxController)

#undef QUILLON_CONTROLLER

// Icons: most kinds name one image of the application's assets.
std::string VIPMailboxController::iconImageName() const { return "star"; }
// The flag style is asked for at each call, but icon() keeps its image, so a changed style shows
// there only after invalidateIcon().
std::string FlaggedMailboxController::iconImageName() const { return MFFlagStyleIsShape(false) ? "FlagShapeMbox" : "FlagDotMbox"; }
// The standalone unread dot of the message list's status indicators.
std::string UnreadMailboxController::iconImageName() const { return "MFStandaloneIndicatorDot"; }
std::string IncludesMeMailboxController::iconImageName() const { return "IncludesMeMbox"; }
std::string HasAttachmentsMailboxController::iconImageName() const { return "AttachmentsMbox"; }
std::string NotifyThreadsMailboxController::iconImageName() const { return "bell-lg-filled"; }
std::string TodayMailboxController::iconImageName() const { return "today"; }
std::string MuteThreadsMailboxController::iconImageName() const { return "bell-mute-lg-outline"; }

#define QUILLON_NAMED_ICON(Name) \
    std::shared_ptr<tv::TVImage> Name::iconImage() const { return SharedMailboxController::iconImage(); }
QUILLON_NAMED_ICON(VIPMailboxController)
QUILLON_NAMED_ICON(FlaggedMailboxController)
QUILLON_NAMED_ICON(UnreadMailboxController)
QUILLON_NAMED_ICON(IncludesMeMailboxController)
QUILLON_NAMED_ICON(HasAttachmentsMailboxController)
QUILLON_NAMED_ICON(NotifyThreadsMailboxController)
QUILLON_NAMED_ICON(MuteThreadsMailboxController)
#undef QUILLON_NAMED_ICON

// The calendar page runs the other way only when both the layout and the
// calendar of the locale do.
std::shared_ptr<tv::TVImage> TodayMailboxController::iconImage() const {
    auto image = SharedMailboxController::iconImage();
    auto services = MailAppServices::shared();
    // Without an image or services the flip is skipped and the image, perhaps null, goes back as
    // loaded.
    if (image && services && services->prefersRightToLeftInterfaceLayout() && services->calendarIsRightToLeft())
        return image->imageWithHorizontallyFlippedOrientation();
    return image;
}

// Reads the row's text, which must not be null, since std::string cannot be built from a null
// pointer; an empty one is allowed.
std::string VIPMailboxController::shortcutIconName() const { return traitsOf<VIPMailboxController>().shortcut; }
std::string FlaggedMailboxController::shortcutIconName() const {
    return MFFlagStyleIsShape(false) ? "MFFlaggedFavoriteIcon" : "MFUnreadFavoriteIcon";
}
std::string UnreadMailboxController::shortcutIconName() const { return traitsOf<UnreadMailboxController>().shortcut; }
std::string IncludesMeMailboxController::shortcutIconName() const { return traitsOf<IncludesMeMailboxController>().shortcut; }
std::string HasAttachmentsMailboxController::shortcutIconName() const {
    return traitsOf<HasAttachmentsMailboxController>().shortcut;
}
std::string NotifyThreadsMailboxController::shortcutIconName() const {
    return traitsOf<NotifyThreadsMailboxController>().shortcut;
}
std::string TodayMailboxController::shortcutIconName() const { return traitsOf<TodayMailboxController>().shortcut; }
std::string MuteThreadsMailboxController::shortcutIconName() const { return traitsOf<MuteThreadsMailboxController>().shortcut; }

// Gives local midnight as a time_t value: 14:35:20 becomes 00:00:00 of the same date.
int64_t MFStartOfToday() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // -1 lets mktime work out daylight saving for midnight itself. On a day when clocks go forward
    // at 02:00, the flag read at 14:35 says summer time while midnight was still standard time;
    // keeping it could put the result an hour off.
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local));
}

} // namespace tessel::quillon
