// What the WebKit tests of a real stored message share: a local IMAP server
// holding one message in its INBOX, its account as the only mail account,
// and that message as the library stored it, not yet allowed remote content.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mail/app/content/mf_message_content_view.h"
#include "mail/app/content/mf_message_content_view_blocked_content.h"
#include "mail/app/content/tests/attachment_handler_fixture.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"

namespace tessel::quillon::webkit_tests {

struct ServerMessage {
    std::unique_ptr<mail::testing::DovecotServer> server;
    std::shared_ptr<mail::IMAPAccount> account;
    mail::MFLibraryMessageRef message;
};

// Fails the test (fatally) when any step does not work.
inline void startServerWithMessage(const std::string& rfc822, ServerMessage& out) {
    mail::testing::DovecotServer::Options options;
    options.loadFixtures = false;
    std::string error;
    out.server = mail::testing::DovecotServer::start(options, &error);
    ASSERT_TRUE(out.server) << error;
    out.server->addMessage("INBOX", rfc822);
    out.account = mail::testing::accountForServer(*out.server);
    ASSERT_TRUE(out.account);
    ASSERT_TRUE(mail::MailAccount::setMailAccounts({out.account}).ok());
    ASSERT_TRUE(out.account->fetchMailboxList().ok());
    auto inbox = out.account->mailboxUidForPath("INBOX");
    ASSERT_TRUE(inbox);
    ASSERT_TRUE(out.account->fetchMessagesInMailbox(*inbox).ok());
    out.account->waitForPendingWork();
    auto messages = out.account->library()->messagesMatchingCriterion(
        mail::MFMessageCriterion::criterionForMailbox(*inbox).get(), mail::MFSortOrder::DateReceivedAscending);
    ASSERT_EQ(messages.size(), 1u);
    out.message = messages.front();
    // A repeated run finds the same stored message: allowed by nobody yet.
    out.message->setMetadataValueForKey(MFShowRemoteImagesMetadataKey, nullptr);
}

// A content view (400 by 600, with a presenting delegate) over a stored
// message; TearDown lets the view, the setting and the accounts go.
class StoredMessageViewTest : public ::testing::Test {
protected:
    // Call from SetUp, after the display is there.
    void setUpStoredMessage(const std::string& rfc822) {
        ServerMessage stored;
        startServerWithMessage(rfc822, stored);
        if (HasFatalFailure()) return;
        server = std::move(stored.server);
        account = stored.account;
        message = stored.message;
        view = MFMessageContentView::create({0, 0, 400, 600});
        view->setDelegate(&delegate);
        view->layoutIfNeeded();
        ASSERT_TRUE(view->webView());
    }
    void TearDown() override {
        gnd::GndUserDefaults::standardUserDefaults().setBoolForKey(false, MFBlockRemoteImagesDefaultsKey);
        if (view) {
            view->setDelegate(nullptr);
            view->setLoadingContext(nullptr);
        }
        view.reset();
        if (account) account->waitForPendingWork();
        (void)mail::MailAccount::setMailAccounts({});
    }

    std::unique_ptr<mail::testing::DovecotServer> server;
    std::shared_ptr<mail::IMAPAccount> account;
    mail::MFLibraryMessageRef message;
    attachment_testing::Presenter delegate;
    MFMessageContentViewRef view;
};

} // namespace tessel::quillon::webkit_tests
