/*
 * Runs at most one healing pass per activation, using a flag that is read and written on a serial
 * background queue. The two notification handlers only enqueue work: activation clears the flag,
 * and a finished fetch runs the pass if the flag is clear, then sets it. Because the queue keeps
 * their order, the flag needs no lock. A pass gathers the mailboxes anew, recomputes each count
 * through the library and posts a change notice per mailbox.
 */
#include "mail/app/background/upkeep/mf_unread_count_healer.h"

#include <set>

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

namespace {
const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "UnreadCountHealing");
    return kLog;
}

// Passed as a source and called on each pass, so accounts added or removed since the last one are
// taken into account. An account without a primary mailbox adds nothing.
std::vector<mail::MFMailboxUidRef> activePrimaryMailboxes() {
    std::vector<mail::MFMailboxUidRef> out;
    for (const auto& account : mail::MailAccount::activeAccounts())
        if (account)
            if (auto primary = account->primaryMailboxUid()) out.push_back(primary);
    return out;
}
} // namespace

std::shared_ptr<MFUnreadCountHealer> MFUnreadCountHealer::initWithLibraryVisibleFavorites(
    mail::MFMailMessageLibraryRef library, MailboxesSource visibleFavorites) {
    return initWithLibraryMailboxSources(std::move(library), activePrimaryMailboxes, std::move(visibleFavorites));
}

std::shared_ptr<MFUnreadCountHealer> MFUnreadCountHealer::initWithLibraryMailboxSources(
    mail::MFMailMessageLibraryRef library, MailboxesSource primaryMailboxes, MailboxesSource visibleFavorites) {
    auto healer = std::shared_ptr<MFUnreadCountHealer>(new MFUnreadCountHealer());
    healer->library_ = std::move(library);
    healer->primaryMailboxes_ = std::move(primaryMailboxes);
    healer->visibleFavorites_ = std::move(visibleFavorites);
    healer->processingQueue_ = dispatch::Queue::create(kMFUnreadCountHealerQueueName, dispatch::QueueKind::Serial,
                                                       dispatch::Queue::global(dispatch::QoS::Background));
    // Comes last because the handlers use the queue, and outside the constructor because
    // weak_from_this is empty until a shared_ptr owns the healer.
    healer->registerNotifications();
    return healer;
}

MFUnreadCountHealer::~MFUnreadCountHealer() { unregisterNotifications(); }

void MFUnreadCountHealer::registerNotifications() {
    // Makes a second call harmless; without it each notification would be handled twice.
    if (!observers_.empty()) return;
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    std::weak_ptr<MFUnreadCountHealer> weak = weak_from_this();
    observers_.push_back(center.addObserverForName(kAutoFetchDoneNotification, nullptr, nullptr,
                                                   [weak](const gnd::GndNotification&) {
                                                       if (auto self = weak.lock()) self->_handleAutoFetchDoneNotification();
                                                   }));
    observers_.push_back(center.addObserverForName(tv::TVApplicationDidBecomeActiveNotification, nullptr, nullptr,
                                                   [weak](const gnd::GndNotification&) {
                                                       if (auto self = weak.lock())
                                                           self->_handleApplicationDidBecomeActiveNotification();
                                                   }));
}

void MFUnreadCountHealer::unregisterNotifications() {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    for (auto token : observers_) center.removeObserver(token);
    // Emptying the list lets registerNotifications add the observers again and makes a repeated
    // call, such as the destructor's, do nothing.
    observers_.clear();
}

uint64_t MFUnreadCountHealer::state() {
    uint64_t state = 0;
    // Waits for work already queued, including a running pass. It must not be called from that
    // queue, where it would wait for itself.
    processingQueue_->sync([&] { state = state_; });
    return state;
}

void MFUnreadCountHealer::_handleApplicationDidBecomeActiveNotification() {
    auto self = shared_from_this();
    // The strong reference keeps the healer alive until the block has run, even if its owner lets
    // go meanwhile.
    processingQueue_->async([self] { self->state_ = 0; });
}

void MFUnreadCountHealer::_handleAutoFetchDoneNotification() { _heal(); }

void MFUnreadCountHealer::_heal() {
    // The pass's lines carry the activity's id on the processing queue too.
    log::Activity activity("Unread Count Healing");
    log::Activity::Scope scope(activity);
    auto self = shared_from_this();
    processingQueue_->async(log::Activity::carry([self] {
        // Checked on the queue rather than before enqueuing: if two fetches finish in quick
        // succession, the first block heals and sets 1, and the second finds 1 and returns.
        if (self->state_ != 0) return;
        self->_executeHealing();
        // An activation that arrives during the pass queues its reset behind this line, so the
        // flag ends at 0 and the next finished fetch heals again.
        self->state_ = 1;
    }));
}

std::vector<mail::MFMailboxUidRef> MFUnreadCountHealer::_mailboxes() {
    std::vector<mail::MFMailboxUidRef> out;
    std::set<uint32_t> seen;
    // Primary mailboxes come first, and a mailbox found in both sources is kept once, by its ID:
    // primaries 7 and 9 with favourites 9 and 12 give 7, 9, 12. An empty source is skipped.
    for (const auto& source : {primaryMailboxes_, visibleFavorites_}) {
        if (!source) continue;
        for (const auto& mailbox : source())
            if (mailbox && seen.insert(mailbox->mailboxID()).second) out.push_back(mailbox);
    }
    return out;
}

void MFUnreadCountHealer::_executeHealing() {
    for (const auto& mailbox : _mailboxes()) {
        const std::string url = mailbox->URLString();
        if (url.empty()) {
            // An inconsistency to look into, not a reason to stop healing.
            auto account = mail::MailAccount::accountWithUniqueId(mailbox->accountIdentifier());
            logger().fault("Could not perform healing for mailbox without URLString: mailbox: %@, URL: %@, root "
                           "mailbox: %@, account: %@",
                           mailbox->path(), url, account ? account->rootMailbox()->path() : std::string("(null)"),
                           mailbox->accountIdentifier());
            continue;
        }
        logger().info("#UnreadCountHealing [%@] begin healing mailbox unread count", url);
        if (library_) library_->recomputeUnreadCountForMailboxWithURL(url);
        logger().info("#UnreadCountHealing [%@] finish healing mailbox unread count", url);
        // Posted after the recount, so an observer that reads the count on this notice does not
        // get the one from before it. The post is made from the processing queue, not the main
        // thread.
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(mail::MailboxUserInfoDidChange, mailbox.get());
    }
}

} // namespace tessel::quillon
