/*
 * Resolves the mailbox of a message or message record, asking its own map before the message, the
 * library or the accounts. Both lookups share that map, keyed by library mailbox ID, so an answer
 * found through one is served by the other. A lookup that finds no mailbox stores nothing and is
 * tried afresh at the next call.
 */
#include "mail/app/model/message_to_mailbox_uid_cache.h"

#include <cstdio>

#include "mail/app/model/mf_programming_error.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

std::shared_ptr<MessageToMailboxUidCache> MessageToMailboxUidCache::init() {
    return initWithLibrary(mail::MFMailMessageLibrary::defaultInstance());
}

std::shared_ptr<MessageToMailboxUidCache> MessageToMailboxUidCache::initWithLibrary(
    mail::MFMailMessageLibraryRef library) {
    if (!library) MFInvalidParameter("library");
    return std::make_shared<MessageToMailboxUidCache>(std::move(library));
}

mail::MFMailboxUidRef MessageToMailboxUidCache::mailboxForMessage(const mail::MFMailMessageRef& message) {
    if (!message) return nullptr;
    auto libraryMessage = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message);
    // A message outside the library has no stable mailbox ID to key by.
    if (!libraryMessage) return message->mailbox();
    // A hit may have been stored by mailboxForMessageInfo; the message's own mailbox is then not
    // asked.
    auto found = mailboxCache_.find(libraryMessage->mailboxID());
    if (found != mailboxCache_.end()) return found->second;
    auto mailbox = libraryMessage->mailbox();
    if (mailbox) mailboxCache_.emplace(libraryMessage->mailboxID(), mailbox);
    return mailbox;
}

mail::MFMailboxUidRef MessageToMailboxUidCache::mailboxForMessageInfo(const mail::MFMessageInfoRef& messageInfo) {
    if (!messageInfo) MFInvalidParameter("messageInfo");
    auto found = mailboxCache_.find(messageInfo->mailboxID());
    if (found != mailboxCache_.end()) return found->second;
    // The library's mailbox is used here for its URL alone. What is returned and cached is the
    // active accounts' mailbox for that URL, which may be null.
    auto stored = library_->mailboxUidForMailboxID(messageInfo->mailboxID());
    if (!stored) return nullptr;
    auto mailbox = mail::MailAccount::mailboxUidFromActiveAccountsForURL(stored->URLString());
    if (mailbox) mailboxCache_.emplace(messageInfo->mailboxID(), mailbox);
    return mailbox;
}

std::string MessageToMailboxUidCache::debugDescription() const {
    char head[96];
    std::snprintf(head, sizeof head, "<MessageToMailboxUidCache:%p> {(\n", static_cast<const void*>(this));
    std::string text = head;
    // The map is ordered, so entries come out by ascending mailbox ID.
    for (const auto& [mailboxID, mailbox] : mailboxCache_) {
        text += "\t" + std::to_string(mailboxID) + "\t: " + (mailbox ? mailbox->URLString() : std::string("(null)")) +
                "\n";
    }
    text += ")}";
    return text;
}

} // namespace tessel::quillon
