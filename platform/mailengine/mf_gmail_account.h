// GmailAccount: an IMAP account on a server that labels rather than files,
// whose special mailboxes older layouts recorded as the server's permanent
// tags in the account's mailbox cache, and newer ones as special-use
// attributes (RFC 6154) on the mailboxes.
#pragma once

#include <memory>

#include "platform/mailengine/mf_imap_account.h"

namespace tessel::mail {

// Permanent tags of the older mailbox caches.
inline constexpr const char* GmailPermanentTagAllMail = "\\AllMail";
inline constexpr const char* GmailPermanentTagSpam = "\\Spam";
inline constexpr const char* GmailPermanentTagStarred = "\\Starred";
// Special-use attributes of mailboxes (RFC 6154, and the server's own).
inline constexpr const char* IMAPMailboxSpecialUseAttributeAll = "\\All";
inline constexpr const char* IMAPMailboxSpecialUseAttributeJunk = "\\Junk";
inline constexpr const char* IMAPMailboxSpecialUseAttributeFlagged = "\\Flagged";
inline constexpr const char* IMAPMailboxSpecialUseAttributeDrafts = "\\Drafts";
inline constexpr const char* IMAPMailboxSpecialUseAttributeSent = "\\Sent";
inline constexpr const char* IMAPMailboxSpecialUseAttributeTrash = "\\Trash";
inline constexpr const char* GmailSpecialUseAttributeImportant = "\\Important";

class GmailAccount : public IMAPAccount {
public:
    static constexpr const char* kAccountType = "GmailAccount";
    static std::shared_ptr<GmailAccount> create(Properties properties);
    std::string accountTypeString() const override { return kAccountType; }
    // The provider's image unless the account stores another.
    std::string iconString() const override {
        auto stored = IMAPAccount::iconString();
        return stored.empty() ? kIconString : stored;
    }
    static constexpr const char* kIconString = "GmailAccountIcon";

protected:
    explicit GmailAccount(Properties properties) : IMAPAccount(std::move(properties)) {}
};

} // namespace tessel::mail
