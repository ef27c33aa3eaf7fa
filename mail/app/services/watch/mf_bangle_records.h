// The watch's records of the phone's mail: messages, mailboxes and accounts
// as the watch mail framework takes them, the watch's ids of messages and
// mailboxes, and finding library messages again from the ids the watch
// sends back. Every watch object builds them here, so that an id made by
// one is understood by all.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/banglemail/banglemail.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_mime.h"

namespace tessel::quillon {

// Watch status bits.
enum BGMKMailItemStatus : uint64_t {
    BGMKMailItemStatusUnread = 1,
    BGMKMailItemStatusReplied = 2,
    BGMKMailItemStatusForwarded = 4,
    BGMKMailItemStatusFlagged = 8,
    BGMKMailItemStatusHasAttachments = 16,
    BGMKMailItemStatusToOrCcMe = 32,
    BGMKMailItemStatusVIP = 64,
    BGMKMailItemStatusNotifyThread = 128,
    BGMKMailItemStatusJunk = 256,
    BGMKMailItemStatusDeleted = 512,
    // Only ever in a change sent by the watch.
    BGMKMailItemStatusArchive = 1024,
};

// Library options of the watch's lookups: whole message records, nothing downloaded.
inline constexpr uint32_t kBangleLibraryOptions = 0x19F;

// --- MFLibraryMessage(BangleServer) -----------------------------------------

// The watch message id: the message's external message URL as text; empty
// when the message has none.
std::string bangleMessageId(const mail::MFLibraryMessage& message);
// The account's server id of the message, else its external message URL.
std::string publisherBulletinId(const mail::MFLibraryMessage& message);
// The watch record; `headers` (a parsed header block), when given, supply
// the sender, the recipients, the subject and the Message-ID header.
banglemail::BGMKMessage bangleMessageWithHeaders(const mail::MFLibraryMessage& message,
                                                 const mail::MFMimeMessage* headers);
inline banglemail::BGMKMessage bangleMessage(const mail::MFLibraryMessage& message) {
    return bangleMessageWithHeaders(message, nullptr);
}
uint64_t bgmkMailItemStatusFromMFMessageFlagsConversationFlags(uint64_t messageFlags, uint64_t conversationFlags);
std::vector<std::string> bangleMessageIdsForMailMessages(const std::vector<mail::MFLibraryMessageRef>& messages);
// A services result status (PDMessageStatus bits) as watch status bits.
uint64_t bangle_bgmkMailItemStatusFromPDResultsStatus(uint64_t status);

// --- MFMailboxUid(BangleMail) -----------------------------------------------

// "<watch account id>/<mailbox path>" (the account id empty when the
// mailbox's account is gone).
std::string bangle_mailboxId(const mail::MFMailboxUid& mailbox);
// The id a watch was given before: "<watch account id>/<last path component>".
std::string bangle_legacyMailboxId(const mail::MFMailboxUid& mailbox);
std::string bangle_displayName(const mail::MFMailboxUid& mailbox);
banglemail::BGMKMailbox bangle_mailbox(const mail::MFMailboxUid& mailbox);
uint64_t bangle_mailboxTypeForType(int type);
inline uint64_t bangle_mailboxType(const mail::MFMailboxUid& mailbox) { return bangle_mailboxTypeForType(mailbox.type()); }

// --- MailAccount(BangleMail) ------------------------------------------------

// The watch account record of a mail account and the active accounts are
// the account extension's (bangle_account, bangle_activeMailAccounts).

// --- MFMessageLibrary(BangleServer) -----------------------------------------

mail::MFLibraryMessageRef libraryMessageForMessageIdLibraryOptions(const std::string& messageId, uint32_t options);
// Ids that name no message criterion are logged and skipped. `protectedDataAvailable`,
// when given, ends true only when protected data was available before and after the query.
std::vector<mail::MFLibraryMessageRef> libraryMessagesForMessageIdsProtectedDataAvailable(
    const std::vector<std::string>& messageIds, bool* protectedDataAvailable);
// `count` kMFNotFound: no limit.
std::vector<mail::MFLibraryMessageRef> loadLibraryMessagesFromLibraryMatchingCriterionCountProtectedDataAvailable(
    const mail::MFMessageCriterion& criterion, uint64_t count, bool* protectedDataAvailable);

} // namespace tessel::quillon
