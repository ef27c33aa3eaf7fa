// The list tests' account on a real local IMAP server: the server started
// with its fixture inbox, the one account over it, its mailbox list and its
// inbox fetched with every message unread and unflagged; and a wait for the
// server's flag letters of a message.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/model/mail_change_manager.h"
#include "platform/mailengine/mf_imap_account.h"
#include "platform/mailengine/tests/dovecot_support.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

class ListServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        runloop::RunLoop::setMainThread();
        std::string error;
        server = mail::testing::DovecotServer::start(serverOptions(), &error);
        ASSERT_TRUE(server) << error;
        account = mail::testing::accountForServer(*server);
        ASSERT_TRUE(account);
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account}).ok());
        library = account->library();
        ASSERT_TRUE(library);
        ASSERT_TRUE(account->fetchMailboxList().ok());
        inbox = account->mailboxUidForPath("INBOX");
        ASSERT_TRUE(inbox);
        ASSERT_TRUE(account->fetchMessagesInMailbox(*inbox).ok());
        ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsRead, false}, {mail::MessageIsFlagged, false}},
                                                 messagesIn(inbox)));
        account->waitForPendingWork();
    }
    // The server a test starts; the fixture inbox with an archive and a trash.
    virtual mail::testing::DovecotServer::Options serverOptions() const { return {}; }
    // Every queued change committed and the account idle.
    void settle() {
        if (!account) return;
        MailChangeManager::sharedChangeManager()->waitUntilIdle(30);
        account->waitForPendingWork();
    }
    std::vector<mail::MFLibraryMessageRef> messagesIn(const mail::MFMailboxUidRef& box) {
        auto c = mail::MFMessageCriterion::criterionForMailbox(*box);
        return library->messagesMatchingCriterion(c.get(), mail::MFSortOrder::DateReceivedAscending);
    }
    // Waits until the server's flag letters of a message have (or lack) one.
    bool serverFlag(const std::string& mailbox, size_t index, char letter, bool set = true) {
        return runloop::RunLoop::main().runUntil(
            [&] {
                auto flags = server->messageFlags(mailbox);
                return index < flags.size() && (flags[index].find(letter) != std::string::npos) == set;
            },
            std::chrono::seconds(30));
    }

    std::unique_ptr<mail::testing::DovecotServer> server;
    std::shared_ptr<mail::IMAPAccount> account;
    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox;
};

// The same, with the inbox's (or another mailbox's) message list shown in a
// phone-sized window.
class ListServerWindowTest : public ListServerTest {
protected:
    // Pushes the inbox's list and waits until it shows at least two rows.
    void showInboxList() { showList(inbox, 2); }
    // Pushes the mailbox's list and waits until it shows this many rows.
    void showList(const mail::MFMailboxUidRef& mailbox, int64_t rows) {
        list = MailboxContentViewController::init();
        nav = tv::TVNavigationController::create(std::make_shared<tv::TVViewController>());
        window = std::make_shared<tv::TVWindow>(tv::TVRect(0, 0, 390, 844));
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        list->setMailboxes({mailbox});
        nav->pushViewControllerAnimated(list, false);
        ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->tableView()->numberOfRowsInSection(0) >= rows; },
                                                      std::chrono::seconds(10)));
    }

    void TearDown() override {
        settle();
        if (window) window->setHidden(true);
    }
    // Runs the main run loop until the condition holds, laying the window
    // out meanwhile (what is shown loads and is read only once laid out).
    bool waitForLaidOut(const std::function<bool()>& condition) {
        return runloop::RunLoop::main().runUntil(
            [&] {
                window->layoutIfNeeded();
                return condition();
            },
            std::chrono::seconds(30));
    }
    // A horizontal drag at y, in window coordinates, in steps of 10 points.
    void pan(double fromX, double toX, double y) {
        tv::TVEventInjector inject(window);
        auto touch = inject.touchDown({fromX, y});
        const double step = fromX > toX ? -10 : 10;
        for (double x = fromX + step; step < 0 ? x >= toX : x <= toX; x += step) inject.touchMove(touch, {x, y + 1});
        inject.touchUp(touch);
        inject.flush();
    }
    // A tap on the middle of the view.
    void tap(tv::TVView& view) {
        auto centre = view.convertPointToView({view.bounds().width() / 2, view.bounds().height() / 2}, window.get());
        tv::TVEventInjector inject(window);
        inject.tap(centre);
        inject.flush();
    }

    MailboxContentViewControllerRef list;
    std::shared_ptr<tv::TVNavigationController> nav;
    std::shared_ptr<tv::TVWindow> window;
};

} // namespace tessel::quillon
