// Accounts, mailboxes and messages of the watch tests: a library in the
// test's root, and accounts set and forgotten per test.
#pragma once

#include <string>
#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon::watchtest {

inline mail::MailAccountRef imapAccount(const std::string& id, bool active = true) {
    mail::MailAccount::Properties p{{mail::MailAccountUniqueIdKey, id},
                                    {mail::MailAccountIsActive, active ? "1" : "0"},
                                    {mail::MailAccountHostname, "mail." + id + ".example"},
                                    {mail::MFMailAccountUsername, "me"},
                                    {mail::MailAccountEmailAddresses, "me@" + id + ".example"},
                                    {mail::MailAccountTypeKey, "IMAPAccount"}};
    return mail::MailAccount::accountWithProperties(p);
}

// Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this helper: no inbox
// is asked for, and the calling test carries on.
inline void setAccounts(const std::vector<std::string>& ids) {
    std::vector<mail::MailAccountRef> accounts;
    for (const auto& id : ids) accounts.push_back(imapAccount(id));
    ASSERT_TRUE(mail::MailAccount::setMailAccounts(accounts).ok());
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    for (const auto& id : ids) library->mailboxUidForAccountPath(id, "INBOX", mail::kMFMailboxTypeInbox);
}

// EXPECT rather than ASSERT, so the reset below still runs when clearing the accounts fails.
inline void forgetAccounts() {
    EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    mail::MailAccount::resetForTesting();
}

inline mail::MFLibraryMessageRef addMessage(const mail::MFMailboxUidRef& into, const std::string& id, uint64_t flags = 0) {
    std::string m = "From: Pia <pia@example.net>\r\nTo: me@example.net\r\nCc: Ola <ola@example.net>\r\nSubject: " + id +
                    "\r\nDate: 02 Mar 2026 09:00:00 +0000\r\nMessage-ID: <" + id +
                    "@example.net>\r\nContent-Type: text/plain\r\n\r\nHi.\r\n";
    auto added = mail::MFMailMessageLibrary::defaultInstance()->addMessages(
        {mail::MFMessageImport{{m.begin(), m.end()}, id, flags, std::nullopt}}, *into);
    // Null stands for a failed import and for one that added nothing, so callers check the result
    // before using it.
    if (!added.ok() || added.value().empty()) return nullptr;
    return added.value().front();
}

} // namespace tessel::quillon::watchtest
