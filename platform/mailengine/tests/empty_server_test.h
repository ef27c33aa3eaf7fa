// A case against a Dovecot whose mailboxes start empty, with its user's
// account (mailbox list fetched) and that account's inbox.
#pragma once

#include <gtest/gtest.h>

#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"

namespace tessel::mail::testing {

class EmptyServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto made = startEmptyServerWithAccount(&error);
        ASSERT_TRUE(made.server) << error;
        server = std::move(made.server);
        account = made.account;
        inbox = account->mailboxUidForPath("INBOX");
        ASSERT_TRUE(inbox);
    }

    std::unique_ptr<DovecotServer> server;
    std::shared_ptr<IMAPAccount> account;
    MFMailboxUidRef inbox;
};

} // namespace tessel::mail::testing
