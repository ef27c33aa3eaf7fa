#include "mail/app/services/watch/mf_bangle_records.h"

#include <limits>

#include "mail/app/model/mail_protected_data_monitor.h"
#include "mail/app/model/mf_message_references.h"
#include "mail/app/model/mf_results_generator.h"
#include "mail/app/services/watch/mf_watch_quota_extensions.h"
#include "mail/app/background/message_url.h"
#include "platform/foundation/gnd_url.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& bangleLog() {
    static const log::Logger logger("com.corvex.quillon", "Bangle");
    return logger;
}

std::optional<banglemail::BGMKAddress> watchAddress(const mail::MFAddress& a) {
    return banglemail::BGMKAddress{a.displayName, a.address};
}

std::vector<banglemail::BGMKAddress> watchAddresses(const std::vector<mail::MFAddress>& list) {
    std::vector<banglemail::BGMKAddress> out;
    for (const auto& a : list) out.push_back({a.displayName, a.address});
    return out;
}

std::vector<banglemail::BGMKAddress> mimeAddresses(const std::vector<mail::MFMimeAddress>& list) {
    std::vector<banglemail::BGMKAddress> out;
    for (const auto& a : list) out.push_back({a.displayName, a.address});
    return out;
}

std::string firstHeader(const mail::MFMimeMessage& headers, const std::string& name) {
    return headers.header(name).value_or(std::string());
}

mail::MailAccountRef accountOfMailbox(const mail::MFMailboxUid& mailbox) {
    return mail::MailAccount::accountWithUniqueId(mailbox.accountIdentifier());
}

uint64_t protectedDataAvailability() { return MailProtectedDataMonitor::sharedMonitor().protectedDataAvailability(); }

} // namespace

std::string bangleMessageId(const mail::MFLibraryMessage& message) {
    auto url = mf_externalReference(message);
    return url ? url->absoluteString() : std::string();
}

std::string publisherBulletinId(const mail::MFLibraryMessage& message) {
    if (auto mailbox = message.mailbox())
        if (auto account = accountOfMailbox(*mailbox))
            if (auto id = account->uniqueServerIdForMessage(message)) return *id;
    return bangleMessageId(message);
}

banglemail::BGMKMessage bangleMessageWithHeaders(const mail::MFLibraryMessage& message,
                                                 const mail::MFMimeMessage* headers) {
    banglemail::BGMKMessage m;
    m.messageId = bangleMessageId(message);
    // Our record class has the publisher setter, so the notification id is
    // the framework's own form of mailbox name and remote id.
    m.publisherBulletinId = publisherBulletinId(message);
    auto mailbox = message.mailbox();
    m.notificationMessageId = banglemail::BGMKMessage::generateNotificationIdWithFolderIdRemoteId(
        mailbox ? mailbox->name() : std::string(), message.remoteID());
    if (mailbox) {
        if (auto account = accountOfMailbox(*mailbox)) if (auto record = bangle_account(*account)) m.accountId = record->accountId;
        m.mailboxId = bangle_mailboxId(*mailbox);
    }
    m.conversationId = std::to_string(static_cast<long long>(message.conversationID()));
    m.dateSent = message.dateSent();
    m.dateReceived = message.dateReceived();
    if (headers) {
        if (!headers->from.empty()) m.from = banglemail::BGMKAddress{headers->from[0].displayName, headers->from[0].address};
        m.to = mimeAddresses(headers->to);
        m.cc = mimeAddresses(headers->cc);
        m.bcc = mimeAddresses(headers->bcc);
        m.subject = firstHeader(*headers, mail::H_SUBJECT);
        m.messageIdHeader = firstHeader(*headers, mail::H_MESSAGE_ID);
    } else {
        if (auto sender = message.firstSender()) m.from = watchAddress(*sender);
        m.to = watchAddresses(message.to());
        m.cc = watchAddresses(message.cc());
        m.subject = message.subject();
        m.messageIdHeader = message.messageID();
    }
    m.status = bgmkMailItemStatusFromMFMessageFlagsConversationFlags(message.messageFlags(), message.conversationFlags());
    return m;
}

uint64_t bgmkMailItemStatusFromMFMessageFlagsConversationFlags(uint64_t flags, uint64_t conversationFlags) {
    uint64_t status = 0;
    if (!(flags & (1ULL << 0))) status |= BGMKMailItemStatusUnread;
    if (flags & (1ULL << 2)) status |= BGMKMailItemStatusReplied;
    if (flags & (1ULL << 8)) status |= BGMKMailItemStatusForwarded;
    if (flags & (1ULL << 4)) status |= BGMKMailItemStatusFlagged;
    // Bits 10 to 15 count attachments; 63 means "not known", not 63 of them.
    const uint64_t attachments = (flags >> 10) & 0x3F;
    if (attachments >= 1 && attachments <= 62) status |= BGMKMailItemStatusHasAttachments;
    if (flags & ((1ULL << 39) | (1ULL << 40))) status |= BGMKMailItemStatusToOrCcMe;
    if (flags & (1ULL << 24)) status |= BGMKMailItemStatusVIP;
    if (conversationFlags & 1ULL) status |= BGMKMailItemStatusNotifyThread;
    if (flags & (1ULL << 21)) status |= BGMKMailItemStatusJunk;
    if (flags & (1ULL << 1)) status |= BGMKMailItemStatusDeleted;
    return status;
}

std::vector<std::string> bangleMessageIdsForMailMessages(const std::vector<mail::MFLibraryMessageRef>& messages) {
    std::vector<std::string> ids;
    for (const auto& m : messages)
        if (m) ids.push_back(bangleMessageId(*m));
    return ids;
}

uint64_t bangle_bgmkMailItemStatusFromPDResultsStatus(uint64_t status) {
    uint64_t out = status & (1 | 2 | 4 | 8 | 16 | 128);
    if (status & PDMessageStatusVIP) out |= BGMKMailItemStatusVIP;
    if (status & PDMessageStatusBit21) out |= BGMKMailItemStatusJunk;
    if (status & PDMessageStatusToOrCcMe) out |= BGMKMailItemStatusToOrCcMe;
    return out;
}

namespace {
std::string watchAccountIdOfMailbox(const mail::MFMailboxUid& mailbox) {
    auto account = accountOfMailbox(mailbox);
    const auto record = account ? bangle_account(*account) : std::nullopt;
    return record ? record->accountId : std::string();
}
} // namespace

std::string bangle_mailboxId(const mail::MFMailboxUid& mailbox) {
    // The whole path: the last component alone gives "Work" and
    // "Lists/Work" one id. A top-level mailbox keeps the id it always had.
    return watchAccountIdOfMailbox(mailbox) + "/" + mailbox.path();
}

std::string bangle_legacyMailboxId(const mail::MFMailboxUid& mailbox) {
    return watchAccountIdOfMailbox(mailbox) + "/" + mailbox.name();
}

std::string bangle_displayName(const mail::MFMailboxUid& mailbox) {
    // displayName() is the special name for the inbox (and the other
    // special mailboxes), the mailbox's own name otherwise.
    return mailbox.displayName();
}

banglemail::BGMKMailbox bangle_mailbox(const mail::MFMailboxUid& mailbox) {
    banglemail::BGMKMailbox b;
    b.mailboxId = bangle_mailboxId(mailbox);
    b.type = bangle_mailboxType(mailbox);
    b.url = mailbox.URLString();
    if (auto account = accountOfMailbox(mailbox)) {
        if (auto record = bangle_account(*account)) {
            b.accountId = record->accountId;
            b.accountLocalId = record->localId;
        }
    }
    return b;
}

uint64_t bangle_mailboxTypeForType(int type) {
    switch (type) {
    case 7: case 100: return 1;
    case 4: case 104: return 2;
    case 2: case 102: return 3;
    case 3: case 103: return 4;
    case 1: case 101: return 5;
    case 5: case 105: return 6;
    case 6: case 106: return 7;
    case 8: return 8;
    default: return 0;
    }
}

mail::MFLibraryMessageRef libraryMessageForMessageIdLibraryOptions(const std::string& messageId, uint32_t options) {
    auto url = gnd::GndURL::URLWithString(messageId);
    auto criterion = url ? mf_messageCriterion(*url) : nullptr;
    if (!criterion) return nullptr;
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    auto found = library ? library->messagesMatchingCriterionOptions(criterion.get(), options)
                         : std::vector<mail::MFLibraryMessageRef>{};
    return found.empty() ? nullptr : found.front();
}

std::vector<mail::MFLibraryMessageRef> libraryMessagesForMessageIdsProtectedDataAvailable(
    const std::vector<std::string>& messageIds, bool* protectedDataAvailable) {
    std::vector<mail::MFMessageCriterionRef> criteria;
    for (const auto& id : messageIds) {
        auto url = gnd::GndURL::URLWithString(id);
        auto criterion = url ? mf_messageCriterion(*url) : nullptr;
        if (!criterion) {
            bangleLog().error("#Bangle Could not create criterion for message id: %{public}s", id.c_str());
            continue;
        }
        criteria.push_back(std::move(criterion));
    }
    // An empty "any of" matches nothing.
    if (criteria.empty()) {
        if (protectedDataAvailable) *protectedDataAvailable = protectedDataAvailability() == 0;
        return {};
    }
    auto compound = mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(criteria));
    return loadLibraryMessagesFromLibraryMatchingCriterionCountProtectedDataAvailable(*compound, mail::kMFNotFound,
                                                                                     protectedDataAvailable);
}

std::vector<mail::MFLibraryMessageRef> loadLibraryMessagesFromLibraryMatchingCriterionCountProtectedDataAvailable(
    const mail::MFMessageCriterion& criterion, uint64_t count, bool* protectedDataAvailable) {
    if (protectedDataAvailable) *protectedDataAvailable = protectedDataAvailability() == 0;
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    std::vector<mail::MFLibraryMessageRef> messages;
    if (library) {
        if (count == mail::kMFNotFound)
            messages = library->messagesMatchingCriterionOptions(&criterion, kBangleLibraryOptions);
        else
            messages = library->messagesMatchingCriterion(&criterion, mail::MFSortOrder::DateReceivedDescending, 0, count);
    }
    if (protectedDataAvailable && protectedDataAvailability() != 0) *protectedDataAvailable = false;
    return messages;
}

} // namespace tessel::quillon
