// The previous-draft picker against a real local IMAP server whose Drafts
// mailbox holds three drafts: it lists them under the new-message row, a
// pick resumes the one chosen, and a swipe deletes one on the server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "mail/app/list/tests/list_server_fixture.h"
#include "mail/app/scenes/cards/previous_draft_picker_controller.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

std::string draft(const std::string& subject, const std::string& to) {
    return "From: Tester <tester@example.com>\r\n" + (to.empty() ? std::string() : "To: " + to + "\r\n") +
           "Subject: " + subject + "\r\nDate: Thu, 28 Dec 2023 09:00:00 +0000\r\nMessage-ID: <" + subject.substr(0, 5) +
           "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nunfinished\r\n";
}

class PreviousDraftPickerServerTest : public ListServerTest {
protected:
    // SetUp stores messages in Drafts and looks the mailbox up by its type, so the server has to
    // be started with it.
    mail::testing::DovecotServer::Options serverOptions() const override {
        mail::testing::DovecotServer::Options options;
        options.extraMailboxes = {"Archive", "Trash", "Drafts"};
        return options;
    }
    void SetUp() override {
        // A fatal assertion only returns from the function it stands in. Without this wrapper a
        // failed base SetUp would be followed by the lines below, which need the server and the
        // account.
        ASSERT_NO_FATAL_FAILURE(ListServerTest::SetUp());
        // The fixture's draft and two more, one without recipients.
        server->addMessage("Drafts", draft("Quarterly numbers", "Eve <eve@x.example>"), "DS");
        server->addMessage("Drafts", draft("Packing list", ""), "DS");
        ASSERT_EQ(server->messageCount("Drafts"), 3u);
        drafts = account->mailboxUidOfType(mail::kMFMailboxTypeDrafts);
        ASSERT_TRUE(drafts);
        // The drafts are fetched before a picker exists, so the test starts from a mailbox already
        // read, not from a first sync racing the picker.
        ASSERT_TRUE(account->fetchMessagesInMailbox(*drafts).ok());
        account->waitForPendingWork();
    }
    // The picker is let go and its remaining work run before the accounts are cleared, so that it
    // doesn't watch its mailbox disappear.
    void TearDown() override {
        picker.reset();
        settle();
        EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    }
    // Rows arrive asynchronously, so the count is polled while the main run loop turns. The wait
    // ends at exactly n rows in the drafts section, or gives false after 30 seconds.
    bool rowsShown(int64_t n) {
        return runloop::RunLoop::main().runUntil([&] { return picker->tableView()->numberOfRowsInSection(1) == n; }, 30s);
    }

    mail::MFMailboxUidRef drafts;
    std::shared_ptr<PreviousDraftPickerController> picker;
};

TEST_F(PreviousDraftPickerServerTest, ListsTheServersDraftsResumesOneAndDeletesOneBySwipe) {
    picker = PreviousDraftPickerController::init();
    std::vector<std::pair<int64_t, mail::MFLibraryMessageRef>> chosen;
    picker->setActionBlock([&](int64_t action, const mail::MFLibraryMessageRef& message) { chosen.emplace_back(action, message); });
    auto table = picker->tableView();
    ASSERT_TRUE(std::dynamic_pointer_cast<MFSwipableTableView>(table)) << "the table handles its own swipes";
    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(0), 1) << "the new-message row";
    ASSERT_TRUE(rowsShown(3));

    // A set leaves the order of the rows open. Three rows filling a set of three subjects also
    // shows that no draft is listed twice.
    std::set<std::string> subjects;
    bool sawNoRecipients = false;
    for (int64_t r = 0; r < 3; ++r) {
        auto cell = std::dynamic_pointer_cast<MailboxContentViewCell>(
            picker->tableViewCellForRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(r, 1)));
        ASSERT_TRUE(cell);
        // The model knows only the drafts and counts them in section 0, while the table has the
        // new-message row there. Draft r is therefore (r, 1) in the table and (r, 0) in the model.
        auto message = picker->listModel()->messageAtTableIndexPath(tv::TVIndexPath::indexPathForRowInSection(r, 0));
        ASSERT_TRUE(message);
        subjects.insert(message->subject());
        if (message->to().empty()) sawNoRecipients = true;
    }
    EXPECT_EQ(subjects, (std::set<std::string>{"Re: Contract draft for review", "Quarterly numbers", "Packing list"}));
    EXPECT_TRUE(sawNoRecipients);

    // The header shows the caption once drafts are there.
    auto header = std::dynamic_pointer_cast<PreviousDraftPickerHeaderView>(picker->tableViewViewForHeaderInSection(*table, 1));
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->hasDrafts());
    EXPECT_FALSE(picker->tableViewViewForHeaderInSection(*table, 0));

    // Taps: the new-message row, a draft, cancel.
    picker->tableViewDidSelectRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(0, 0));
    picker->tableViewDidSelectRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(1, 1));
    picker->cancel();
    // The three calls above must report one choice each, in call order; the new-message choice
    // carries no message.
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[0].first, kPreviousDraftPickerActionNewMessage);
    EXPECT_FALSE(chosen[0].second);
    EXPECT_EQ(chosen[1].first, kPreviousDraftPickerActionDraft);
    ASSERT_TRUE(chosen[1].second);
    EXPECT_EQ(chosen[1].second->subject(),
              picker->listModel()->messageAtTableIndexPath(tv::TVIndexPath::indexPathForRowInSection(1, 0))->subject());
    EXPECT_EQ(chosen[2].first, kPreviousDraftPickerActionCancel);

    // Only drafts can be swiped, and a swipe offers exactly one action: delete.
    auto swipable = picker->swipableTableView();
    EXPECT_FALSE(picker->tableViewCanEditRowAtIndexPath(*swipable, tv::TVIndexPath::indexPathForRowInSection(0, 0)));
    EXPECT_TRUE(picker->tableViewCanEditRowAtIndexPath(*swipable, tv::TVIndexPath::indexPathForRowInSection(0, 1)));
    auto actions = picker->tableViewTrailingSwipeActionsForRowAtIndexPath(*swipable, tv::TVIndexPath::indexPathForRowInSection(0, 1));
    ASSERT_TRUE(actions);
    ASSERT_EQ(actions->size(), 1u);
    // Running the handler stands in for the tap on the action. The deletion then has to reach the
    // server, whose count goes from 3 to 2, before the table is checked for the same change.
    actions->front()->executeHandler();
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return server->messageCount("Drafts") == 2; }, 30s))
        << "the swiped draft is deleted on the server";
    EXPECT_TRUE(rowsShown(2));
}

} // namespace
} // namespace tessel::quillon
