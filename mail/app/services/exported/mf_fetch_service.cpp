/*
 * Lets a client ask for a fetch of one named mailbox and answers, when that fetch is reported
 * complete, with the mailbox's unread count. A request finds the mailbox, records it with its
 * completion under the object's lock, and then asks the fetch controller to start. The answer
 * arrives later through a notification, whose mailbox must match the recorded one. Each object
 * holds at most one open request; destroying the object answers it with an error.
 */
#include "mail/app/services/exported/mf_fetch_service.h"

#include "mail/app/background/fetch/auto_fetch_controller.h"
#include "mail/app/model/mail_change_manager.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/mailengine/mf_imap_account.h"

namespace tessel::quillon {

namespace {

// What every fetch asks for; the controller gives the bits their meaning.
constexpr int32_t kFetchOptionWord = 0x6D;
// These bits do not overlap the base word, so each can be added on its own: 0x6D becomes 0xED with
// the first, 0x106D with the second and 0x10ED with both.
constexpr int32_t kFetchOptionGrowWindow = 0x80;
constexpr int32_t kFetchOptionDownloadAll = 0x1000;

prim::Ref<prim::Error> fetchError(int64_t code) {
    // A code not listed below still makes an error, with an empty text.
    const char* text = "";
    switch (code) {
        case postdesk::PDDFetchErrorNoSuchMailbox: text = "No account had a mailbox with the given name."; break;
        case postdesk::PDDFetchErrorNoActiveAccounts: text = "No active accounts found."; break;
        case postdesk::PDDFetchErrorFetchInProgress: text = "Cannot manage more than one fetch at a time."; break;
        case postdesk::PDDFetchErrorClientGone: text = "MFDFetch was dealloced before request completed."; break;
    }
    return prim::makeError(postdesk::PDDFetchErrorDomain, code, text);
}

std::mutex& requesterLock() {
    static std::mutex m;
    return m;
}
MFDFetch::FetchRequester& requester() {
    static MFDFetch::FetchRequester r;
    return r;
}

void requestFetch(int32_t optionWord, const mail::MFMailboxUidRef& mailbox) {
    MFDFetch::FetchRequester custom;
    {
        // Copying the requester under the lock lets it run unlocked, so it may replace itself or
        // block without holding up others. When one is set, the controller is not asked at all.
        std::lock_guard lock(requesterLock());
        custom = requester();
    }
    if (custom) return custom(optionWord, mailbox);
    // No controller (automatic fetching is off): nothing fetches, so the
    // request stays open until the client goes.
    if (auto controller = AutoFetchController::sharedController()) controller->fetchNowWithMailboxes(optionWord, {mailbox});
}

} // namespace

// The observer hears of every completed fetch, whatever its mailbox; the handler does the
// filtering. It captures a bare this, so the destructor has to remove it before any member goes
// away.
MFDFetch::MFDFetch(MFHopwireClientRef client) : MFHopwireServer(std::move(client)) {
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        this, kAutoFetchPushCompletedNotification, nullptr,
        [this](const gnd::GndNotification& notification) { _autoFetchCompleted(notification); });
}

MFDFetch::~MFDFetch() {
    // Removal waits for a delivery in progress, so no handler runs after it.
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    Completion pending;
    {
        std::lock_guard lock(lock_);
        // If a notification has already taken the completion, this one is empty and nothing is
        // answered twice. It is moved out here and called after the lock is released.
        pending = std::move(completionAfterFetchCompleted_);
        waitingForMailbox_ = nullptr;
    }
    if (pending) pending(std::nullopt, fetchError(postdesk::PDDFetchErrorClientGone));
}

hopwire::InterfacePtr MFDFetch::exportedInterface() {
    auto i = std::make_shared<hopwire::Interface>();
    i->addMethod("fetchMessagesForMailboxWithName:options:withCompletion:",
                 {{&gnd::GndStringClass()}, {&gnd::GndNumberClass()}},
                 std::vector<gnd::GndClassList>{{&gnd::GndNumberClass()}, {&gnd::GndErrorClass()}});
    return i;
}

void MFDFetch::setFetchRequester(FetchRequester r) {
    std::lock_guard lock(requesterLock());
    requester() = std::move(r);
}

int32_t MFDFetch::optionWordForOptions(int64_t options) {
    int32_t word = kFetchOptionWord;
    if (options & postdesk::PDDFetchOptionGrowWindow) word |= kFetchOptionGrowWindow;
    if (options & postdesk::PDDFetchOptionDownloadAll) word |= kFetchOptionDownloadAll;
    return word;
}

// Two fixed names stand for an account's special mailboxes, whatever their real paths; any other
// name is looked up as a path. The comparison is case-sensitive, so "Inbox" is treated as a path.
mail::MFMailboxUidRef MFDFetch::_mailboxWithName(const std::string& name, const mail::MailAccountRef& account) {
    if (!account) return nullptr;
    if (name == "INBOX") return account->primaryMailboxUid();
    if (name == "ALL_MAIL") return account->allMailMailboxUid();
    // Never created here.
    return account->mailboxUidForPath(name);
}

// Accounts are searched in order and the first match wins. An IMAP account without the name has
// its list refreshed before the next account is tried, so a name found only in a later account
// costs a refresh of each IMAP account ahead of it. A failed refresh is ignored and the search
// goes on.
mail::MFMailboxUidRef MFDFetch::_findMailboxWithName(const std::string& name,
                                                     const std::vector<mail::MailAccountRef>& accounts) {
    for (const auto& account : accounts) {
        if (auto mailbox = _mailboxWithName(name, account)) return mailbox;
        // The list may be out of date: refresh it once and look again.
        if (auto imap = std::dynamic_pointer_cast<mail::IMAPAccount>(account)) {
            (void)imap->fetchMailboxList();
            if (auto mailbox = _mailboxWithName(name, account)) return mailbox;
        }
    }
    return nullptr;
}

bool MFDFetch::_isWaitingForMailboxFetch() const {
    std::lock_guard lock(lock_);
    return waitingForMailbox_ != nullptr;
}

void MFDFetch::_waitForFetchCompletedForMailbox(mail::MFMailboxUidRef mailbox, Completion completion) {
    std::lock_guard lock(lock_);
    // Both or neither.
    if (!mailbox || !completion) {
        // Clearing drops a stored completion without running it. The notification handler and the
        // destructor move it out first and then call it.
        waitingForMailbox_ = nullptr;
        completionAfterFetchCompleted_ = nullptr;
        return;
    }
    waitingForMailbox_ = std::move(mailbox);
    completionAfterFetchCompleted_ = std::move(completion);
}

void MFDFetch::fetchMessagesForMailboxWithName(const std::optional<std::string>& name, int64_t options,
                                               const Completion& completion) {
    if (!completion) return;
    // This early test spares a request that would be refused the account lookup and a possible
    // mailbox list refresh.
    if (_isWaitingForMailboxFetch()) return completion(std::nullopt, fetchError(postdesk::PDDFetchErrorFetchInProgress));
    prim::Ref<prim::Error> error;
    (void)mail::MailAccount::mailAccountsWithError(&error);
    // An error from loading the accounts is passed on unchanged, so the client can also see codes
    // from outside this protocol's domain.
    if (error) return completion(std::nullopt, error);
    auto accounts = mail::MailAccount::activeAccounts();
    if (accounts.empty()) return completion(std::nullopt, fetchError(postdesk::PDDFetchErrorNoActiveAccounts));
    // A missing name ends in the same error as an unknown one.
    auto mailbox = name ? _findMailboxWithName(*name, accounts) : nullptr;
    if (!mailbox) return completion(std::nullopt, fetchError(postdesk::PDDFetchErrorNoSuchMailbox));
    {
        // A second request that raced past the first check is refused here.
        std::lock_guard lock(lock_);
        if (waitingForMailbox_) return completion(std::nullopt, fetchError(postdesk::PDDFetchErrorFetchInProgress));
        waitingForMailbox_ = mailbox;
        completionAfterFetchCompleted_ = completion;
    }
    // The wait is recorded before the fetch is requested, or a quick completion would find nobody
    // waiting. The lock is already released, because the completion handler takes it too.
    requestFetch(optionWordForOptions(options), mailbox);
}

void MFDFetch::_autoFetchCompleted(const gnd::GndNotification& notification) {
    auto uid = notification.userInfo ? notification.userInfo->get<prim::String>(kAutoFetchJobMailboxUidKey) : nullptr;
    Completion completion;
    mail::MFMailboxUidRef mailbox;
    {
        std::lock_guard lock(lock_);
        // Mailboxes are compared by URL text, since the notification carries text and no mailbox
        // object. A notification for another mailbox, or without one, leaves the request open.
        if (!waitingForMailbox_ || !uid || uid->value() != waitingForMailbox_->URLString()) return;
        mailbox = std::move(waitingForMailbox_);
        completion = std::move(completionAfterFetchCompleted_);
        // A moved-from function has no guaranteed state, so the members are cleared explicitly. A
        // second notification for the same mailbox then finds nothing to answer.
        waitingForMailbox_ = nullptr;
        completionAfterFetchCompleted_ = nullptr;
    }
    // A fetch error does not change the answer: the count as it stands.
    uint64_t unread = 0;
    if (auto manager = MailChangeManager::sharedChangeManager()) unread = manager->unreadCountForMailbox(mailbox);
    // The lock is free by now, so the completion may start the next fetch on this object.
    if (completion) completion(unread, nullptr);
}

void MFDFetch::handleCall(const std::string& selector, hopwire::Arguments arguments, hopwire::ReplyBlock reply) {
    if (selector != "fetchMessagesForMailboxWithName:options:withCompletion:" || arguments.size() != 2) return;
    auto name = prim::cast<prim::String>(arguments[0]);
    auto number = prim::cast<prim::Number>(arguments[1]);
    // A missing or non-integer option counts as 0, which requests a fetch with the base word
    // alone.
    const int64_t options = number && number->isInteger() ? number->int64Value() : 0;
    // The reply block is captured by value because the answer usually comes after this call has
    // returned.
    fetchMessagesForMailboxWithName(name ? std::optional<std::string>(name->value()) : std::nullopt, options,
                                    [reply](std::optional<uint64_t> count, prim::Ref<prim::Error> error) {
                                        reply({count ? prim::Ref<prim::Value>(prim::Number::fromUInt(*count)) : nullptr,
                                               error ? prim::Ref<prim::Value>(gnd::GndErrorValue::make(error)) : nullptr});
                                    });
}

} // namespace tessel::quillon
