/*
 * Computes the unread count for the application icon and hands it to the application when it
 * changes. Unread-count notifications and settings updates both end in a block on one serial
 * queue, where nts_calculateBadgeCount does the counting; the result then goes to the main queue,
 * which owns the last number shown. A counter of waiting requests ties the two sides together: it
 * is raised before a block is queued and lowered once inside it, so only the last block of a burst
 * computes. The subsections are touched only on the serial queue.
 */
#include "mail/app/background/upkeep/mf_app_badge_controller.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "mail/app/model/mail_change_manager.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "Badge");
    return kLog;
}

constexpr const char* kDisableThreadingKey = "DisableThreadingKey";

} // namespace

// Only subsections with badges off change the result; one that is missing leaves its default,
// which is to count. An ID that is none of the three known ones is taken as an account's. With VIP
// on, thread-notify off and "a1" off, the result excludes "a1", keeps VIPs and drops notified
// threads. Favorite mailboxes with badges off change nothing.
MFBadgeExclusions MFBadgeExclusionsForSubsections(const std::vector<notifysettings::Subsection>& subsections) {
    MFBadgeExclusions out;
    for (const auto& subsection : subsections) {
        if (subsection.pushSettings & notifysettings::kPushSettingBadges) continue;
        if (subsection.subsectionID == kMFMailBulletinSubsectionVIP) {
            out.includeUnreadVIPs = false;
        } else if (subsection.subsectionID == kMFMailBulletinSubsectionThreadNotify) {
            out.includeUnreadNotifiedThreads = false;
        } else if (subsection.subsectionID != kMFMailBulletinSubsectionFavoriteMailboxes) {
            out.excludedAccounts.insert(subsection.subsectionID);
        }
    }
    return out;
}

// The setup is done here and not in the constructor because it needs a shared_ptr to the
// controller, for the weak reference, the delegate and shared_from_this.
std::shared_ptr<MFAppBadgeController> MFAppBadgeController::init() {
    auto controller = std::shared_ptr<MFAppBadgeController>(new MFAppBadgeController());
    controller->queue_ = dispatch::Queue::create("com.corvex.quillon.badgecontroller", dispatch::QueueKind::Serial,
                                              dispatch::Queue::global(dispatch::QoS::Utility));
    // A strong reference in the observer block would keep the controller alive, and the destructor
    // that removes the observer would never run.
    std::weak_ptr<MFAppBadgeController> weak = controller;
    // Delivered on the posting thread: the mailbox the notification names
    // lives only as long as the post.
    controller->token_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MailChangeSetUnreadCountChanged, nullptr, nullptr, [weak](const gnd::GndNotification& n) {
            if (auto self = weak.lock()) self->mailboxUserInfoDidChange(n);
        });
    controller->observer_ = MFBulletinSettingsObserver::init();
    // Set before start, so that an update delivered early finds its delegate.
    controller->observer_->setDelegate(controller);
    controller->observer_->start();
    // Until the settings are read every inbox counts in full.
    controller->requestBadgeCount();
    return controller;
}

MFAppBadgeController::~MFAppBadgeController() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(token_);
    if (observer_) observer_->invalidate();
}

void MFAppBadgeController::mailboxUserInfoDidChange(const gnd::GndNotification& notification) {
    // The changed mailboxes: the user-info list (mailbox URLs), else the
    // mailbox the notification is about. Neither: anything may have changed.
    std::vector<int> types;
    // True as soon as a list is present, even if it is empty or none of its URLs gives a mailbox;
    // such a notification causes no count.
    bool named = false;
    if (notification.userInfo) {
        if (auto list = notification.userInfo->getArray(MailMessageStoreChangedMailboxesKey)) {
            named = true;
            auto library = mail::MFMailMessageLibrary::defaultInstance();
            for (size_t i = 0; i < list->size(); ++i) {
                auto url = list->get<prim::String>(i);
                if (!url || !library) continue;
                if (auto mailbox = library->mailboxUidForURL(url->value())) types.push_back(mailbox->type());
            }
        }
    }
    if (!named && notification.object) {
        named = true;
        // The object comes as an untyped pointer, so whoever posts this notification must pass an
        // MFMailboxUid.
        types.push_back(static_cast<const mail::MFMailboxUid*>(notification.object)->type());
    }
    // Starts true only when nothing was named. Otherwise one inbox among the changed mailboxes is
    // enough, and changes elsewhere are ignored as they can't alter the badge.
    bool inbox = !named;
    for (int type : types) inbox = inbox || type == mail::kMFMailboxTypeInbox;
    if (inbox) requestBadgeCount();
}

void MFAppBadgeController::bulletinSettingsObserverDidUpdateSubsections(
    MFBulletinSettingsObserver&, const std::vector<notifysettings::Subsection>& subsections) {
    // Raised before the block is queued. The other way round, the block could run first, find the
    // counter at zero and abort.
    waitingCalculateRequests_.fetch_add(1);
    auto self = shared_from_this();
    // The block takes its own copy of the subsections and stores it even when the computation is
    // then skipped, so the later request counts with the new settings.
    queue_->async([self, subsections] {
        self->subsections_ = subsections;
        self->nts_calculateBadgeCount();
    });
}

void MFAppBadgeController::requestBadgeCount() {
    waitingCalculateRequests_.fetch_add(1);
    auto self = shared_from_this();
    queue_->async([self] { self->nts_calculateBadgeCount(); });
}

void MFAppBadgeController::nts_calculateBadgeCount() {
    // fetch_sub gives the value before the subtraction. With three requests waiting the blocks see
    // 3, 2 and 1: the first two return and the third counts.
    const int32_t waiting = waitingCalculateRequests_.fetch_sub(1);
    if (waiting < 1) {
        std::fprintf(stderr, "MFAppBadgeController: waiting >= 0 && \"unbalanced increment/decrement of waiting requests counter\"\n");
        std::abort();
    }
    // A later request is queued and will count.
    if (waiting > 1) return;
    calculations_.fetch_add(1);
    // Before the first settings update this is an empty list, which excludes no account.
    const auto exclusions = MFBadgeExclusionsForSubsections(subsections_.value_or(std::vector<notifysettings::Subsection>{}));
    std::vector<mail::MFMailboxUidRef> counted, excluded;
    for (const auto& account : mail::MailAccount::activeAccounts()) {
        auto inbox = account->primaryMailboxUid();
        if (!inbox) continue;
        (exclusions.excludedAccounts.count(account->uniqueId()) ? excluded : counted).push_back(inbox);
    }
    auto manager = MailChangeManager::sharedChangeManager();
    int64_t count = 0;
    if (!counted.empty() && manager) count = int64_t(manager->unreadCountForMailboxes(counted));
    // With neither criterion wanted, excluded accounts add nothing, and the compound below is
    // never built from an empty list.
    if (!excluded.empty() && manager && (exclusions.includeUnreadVIPs || exclusions.includeUnreadNotifiedThreads)) {
        std::vector<mail::MFMessageCriterionRef> criteria;
        if (exclusions.includeUnreadVIPs) criteria.push_back(mail::MFMessageCriterion::VIPSenderMessageCriterion());
        if (exclusions.includeUnreadNotifiedThreads)
            criteria.push_back(mail::MFMessageCriterion::notifiedConversationCriterion());
        // One OR criterion, not two counts added up, so a message that is both from a VIP and in a
        // notified thread isn't counted twice.
        auto criterion = std::make_shared<mail::MFMessageCriterion>(
            *mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(criteria)));
        criterion->setIncludesRelatedMessages(!gnd::GndUserDefaults::standardUserDefaults().boolForKey(kDisableThreadingKey));
        count += int64_t(manager->unreadCountForMailboxesCriteria(excluded, criterion));
    }
    logger().debug("#Bulletins badge count %lld", static_cast<long long>(count));
    setBadgeCount(count);
}

void MFAppBadgeController::setBadgeCount(int64_t count) {
    auto self = shared_from_this();
    dispatch::Queue::main()->async([self, count] {
        // oldBadgeCount_ is read and written on the main queue only, so it needs no lock. It
        // starts at the largest int64_t, so even a first count of 0 differs and reaches the
        // application.
        if (count == self->oldBadgeCount_) return;
        if (auto app = tv::TVApplication::sharedApplication()) app->setApplicationIconBadgeNumber(count);
        self->oldBadgeCount_ = count;
    });
}

int64_t MFAppBadgeController::badgeCount() {
    int64_t value = 0;
    auto main = dispatch::Queue::main();
    // On the main queue the value is read directly, since a sync onto the queue already running
    // would deadlock. Until the first update the result is the largest int64_t.
    if (main->isCurrent()) return oldBadgeCount_;
    main->sync([&] { value = oldBadgeCount_; });
    return value;
}

// The queue is serial, so the empty block runs only after the computations queued before it.
void MFAppBadgeController::waitUntilIdle() { queue_->sync([] {}); }

} // namespace tessel::quillon
