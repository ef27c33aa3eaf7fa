// Messages of the triage tests, stored in the default library: one plain
// message per call (optionally a reply, to join its conversation), and
// whether a message is still listed, not deleted, in a mailbox; and the
// accounts a test set, forgotten again.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon::testing {

inline mail::MFLibraryMessageRef addStoredMessage(const mail::MFMailMessageLibraryRef& library,
                                                  const mail::MFMailboxUidRef& into, const std::string& id,
                                                  uint64_t flags = 0, const std::string& replyTo = {}) {
    std::string m = "From: Ann <ann@example.com>\r\nTo: me@example.com\r\nSubject: " + id +
                    "\r\nDate: Mon, 01 Jun 2026 09:00:00 +0000\r\nMessage-ID: <" + id + ">\r\n";
    if (!replyTo.empty()) m += "In-Reply-To: <" + replyTo + ">\r\nReferences: <" + replyTo + ">\r\n";
    m += "Content-Type: text/plain\r\n\r\nHi.\r\n";
    auto added = library->addMessages({mail::MFMessageImport{{m.begin(), m.end()}, {}, flags, std::nullopt}}, *into);
    EXPECT_TRUE(added.ok() && added->size() == 1) << id;
    return added.ok() && !added->empty() ? (*added)[0] : nullptr;
}

// The message of that ID as the mailbox lists it now (none when it is not there).
inline mail::MFMailMessageRef listedMessage(const mail::MFMailMessageLibraryRef& library, const mail::MFMailboxUidRef& in,
                                            const std::string& id) {
    for (const auto& m : library->messagesMatchingCriterion(mail::MFMessageCriterion::criterionForMailbox(*in).get(),
                                                            mail::MFSortOrder::DateReceivedAscending)) {
        if (m->messageID() == "<" + id + ">") return m;
    }
    return nullptr;
}

inline bool listedAndNotDeleted(const mail::MFMailMessageLibraryRef& library, const mail::MFMailboxUidRef& in,
                                const std::string& id) {
    auto m = listedMessage(library, in, id);
    return m && !(m->messageFlags() & mail::kMFMessageFlagDeleted);
}

// Forgets the accounts a test set: the accounts file the last
// setMailAccounts wrote is emptied too, since the next test's first call
// reads it again (dropping only the in-memory list would bring them back).
inline void forgetMailAccounts() {
    EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    mail::MailAccount::resetForTesting();
}

} // namespace tessel::quillon::testing
