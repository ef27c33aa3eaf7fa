/*
 * Builds the record behind a new-mail notification. A result dictionary is copied into the fields,
 * the account and then the mailbox are looked up, and the grouping values are computed last
 * because they read all of these. VIP senders rank above notified threads, those above favourite
 * mailboxes, and the plain account comes last. The grouping values are stored, so later changes to
 * the fields or favourites do not move a finished record. The source of the favourites is shared
 * by the whole process and guarded by a mutex.
 */
#include "mail/app/background/notifications/mf_mail_notification_message_info.h"

#include "mail/app/background/mail_background_hooks.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"

#include <mutex>

#include "mail/app/model/mf_results_generator.h"
#include "platform/composesheet/mf_address_atom.h"

namespace tessel::quillon {

namespace {
// A static inside the function is created on first use, so it is ready even for a call made while
// other globals are still being set up.
std::mutex& providerMutex() {
    static std::mutex m;
    return m;
}
// Hold the mutex above while touching this. An empty function means that the installed hook is
// asked.
MFMailNotificationMessageInfo::FavoriteMailboxesProvider& favoritesProvider() {
    static MFMailNotificationMessageInfo::FavoriteMailboxesProvider p;
    return p;
}
std::vector<mail::MFMailboxUidRef> favoriteMailboxesForAccount(const mail::MailAccountRef& account) {
    MFMailNotificationMessageInfo::FavoriteMailboxesProvider p;
    {
        // The function is copied under the lock and called after it is released, so a slow source
        // holds up nobody and one that sets a new provider does not deadlock.
        std::lock_guard lock(providerMutex());
        p = favoritesProvider();
    }
    // A provider that was set is called even with a null account. Only the default path tests for
    // it first.
    if (p) return p(account);
    if (!account) return {};
    return MailBackgroundHooks::installed().favoriteMailboxesForAccount(account);
}

// A missing key and an empty string look the same to the caller.
std::string stringOf(const prim::Dictionary& d, const char* key) { return d.getString(key).value_or(std::string()); }
} // namespace

// Passing an empty function brings the default source back. Records already made keep their stored
// grouping.
void MFMailNotificationMessageInfo::setFavoriteMailboxesProvider(FavoriteMailboxesProvider provider) {
    std::lock_guard lock(providerMutex());
    favoritesProvider() = std::move(provider);
}

MFMailNotificationMessageInfoRef MFMailNotificationMessageInfo::notificationMessageInfoFromMessage(
    const prim::Dictionary& message) {
    return initWithMessageInfoBuilder([&](MFMailNotificationMessageInfoBuilder& b) {
        b.globalMessageReference = stringOf(message, _PDResultsKeyPublisherBulletinID);
        b.localMessageReference = stringOf(message, _PDResultsKeyLocalMessageReference);
        b.accountReference = stringOf(message, PDResultsKeyAccountReference);
        b.messageReference = stringOf(message, PDResultsKeyMessageReference);
        if (auto date = message.getDate(PDResultsKeyDateReceived)) b.dateReceived = date->secondsSinceUnixEpoch();
        // Unsigned, because the status is read as a set of bit flags.
        if (auto status = message.getInt(PDResultsKeyStatus)) b.messageStatus = static_cast<uint64_t>(*status);
        b.mailboxURLString = stringOf(message, PDResultsKeyMailboxURL);
        b.messageIDHash = stringOf(message, PDResultsKeyMessageIDHash);
        b.senderCommentedAddress = stringOf(message, PDResultsKeySender);
        // Kept optional so that a missing subject can be told from an empty one: only the missing
        // one gets the placeholder text later.
        b.subject = message.getString(PDResultsKeySubject);
        b.messageBodySummary = message.getString(PDResultsKeyBodySummary);
        if (auto contexts = message.getArray(_PDResultsKeySuppressionContexts))
            for (size_t i = 0; i < contexts->size(); ++i)
                if (auto s = contexts->get<prim::String>(i)) b.suppressionContext.push_back(s->value());
        if (auto type = message.getInt(_PDResultsKeyMailboxType)) b.mailboxType = static_cast<int32_t>(*type);
    });
}

// The order matters: the block fills the fields, the account needs its reference, the mailbox
// needs the account's library, and the computed values need both. Without an account the mailbox
// stays null, and the record then cannot count as being in a favourite mailbox.
MFMailNotificationMessageInfoRef MFMailNotificationMessageInfo::initWithMessageInfoBuilder(
    const std::function<void(MFMailNotificationMessageInfoBuilder&)>& block) {
    // The constructor is private, so make_shared could not reach it.
    MFMailNotificationMessageInfoRef info(new MFMailNotificationMessageInfo());
    // The record is its own builder, so the block writes straight into it.
    if (block) block(*info);
    if (!info->subject) info->subject = MFMailBulletinLocalized("NO_SUBJECT");
    info->senderAddressCommentOnly_ = compose::mf_addressComment(info->senderCommentedAddress);
    if (!info->accountReference.empty()) info->account_ = mail::MailAccount::accountWithUniqueId(info->accountReference);
    if (info->account_ && !info->mailboxURLString.empty())
        if (auto library = info->account_->library()) info->mailboxUID_ = library->mailboxUidForURL(info->mailboxURLString);
    info->showLoading_ = false;
    info->subsectionIDs_ = info->computeSubsectionIDs();
    info->coalesceThreadID_ = info->computeCoalesceThreadID();
    info->sectionSubtype_ = info->computeSectionSubtype();
    return info;
}

std::string MFMailNotificationMessageInfo::title() const {
    if (!senderAddressCommentOnly_.empty()) return senderAddressCommentOnly_;
    if (!senderCommentedAddress.empty()) return senderCommentedAddress;
    return MFMailBulletinLocalized("NO_FROM");
}

// One message can carry both this bit and the next, so the order of the tests in the methods below
// decides which wins.
bool MFMailNotificationMessageInfo::isVIPSender() const { return messageStatus & PDMessageStatusVIP; }
bool MFMailNotificationMessageInfo::isNotifyThread() const { return messageStatus & PDMessageStatusNotifyThread; }

// Compares mailbox identifiers and not pointers, since two objects can stand for the same mailbox.
// The favourites are asked for on each call, up to three times while a record is made.
bool MFMailNotificationMessageInfo::isInFavoriteMailbox() const {
    if (!mailboxUID_ || !account_) return false;
    for (const auto& favorite : favoriteMailboxesForAccount(account_))
        if (favorite && favorite->mailboxID() == mailboxUID_->mailboxID()) return true;
    return false;
}

// The first match wins: a VIP sender's message in a favourite mailbox gets the VIP subtype,
// although its subsections name both.
int64_t MFMailNotificationMessageInfo::computeSectionSubtype() const {
    if (isVIPSender()) return kMFMailSectionSubtypeVIP;
    if (isNotifyThread()) return kMFMailSectionSubtypeThreadNotify;
    if (isInFavoriteMailbox()) return kMFMailSectionSubtypeFavoriteMailboxes;
    return kMFMailSectionSubtypeAccount;
}

// Unlike the subtype, the subsections add up. A VIP sender in a favourite mailbox gives VIP and
// favourites without the account, and a plain message gives only its account reference. The set is
// never empty.
std::set<std::string> MFMailNotificationMessageInfo::computeSubsectionIDs() const {
    std::set<std::string> ids;
    if (isVIPSender()) ids.insert(kMFMailBulletinSubsectionVIP);
    if (isNotifyThread()) ids.insert(kMFMailBulletinSubsectionThreadNotify);
    // Mail of a favourite mailbox shows under the favourites, not its account.
    if (isInFavoriteMailbox()) ids.insert(kMFMailBulletinSubsectionFavoriteMailboxes);
    else ids.insert(accountReference);
    return ids;
}

// The name that groups notifications: the sender for a VIP, the subject for a notified thread,
// otherwise the account. For the mailbox Plans of the account Work, if it is a favourite, the
// result is "Work - Plans". The mailbox is used there without a null test because the favourite
// check is true only when it exists.
std::string MFMailNotificationMessageInfo::computeCoalesceThreadID() const {
    if (isVIPSender()) return senderAddressCommentOnly_;
    if (isNotifyThread()) return subject.value_or(std::string());
    if (isInFavoriteMailbox())
        return (account_ ? account_->displayName() : std::string()) + " - " + mailboxUID_->displayName();
    return account_ ? account_->displayName() : std::string();
}

} // namespace tessel::quillon
