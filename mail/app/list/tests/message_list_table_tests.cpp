// The message list as its table's data source and delegate: display names
// of address lists and their cache, spinner rows, editing styles, the
// empty-mailbox title, rows without a sender, and a swipe on a row holding
// the list model back until 0.7 s after it ends.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/list/mailbox_content_view_cell.h"
#include "mail/app/list/mailbox_content_view_controller.h"
#include "mail/app/list/message_status_indicator_manager.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/list/mf_localization_list_formatter.h"
#include "mail/app/background/upkeep/mf_mail_user_profile_provider.h"
#include "platform/composesheet/mf_cardfile_manager.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/test_case.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_activity_indicator_view.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// The caller passes the From header as a complete line with its own CRLF, so an empty string gives
// a message that has no From header at all. The doubled CRLF after Content-Type ends the headers,
// and the body is the one line "Hello.".
std::vector<uint8_t> rfc822(const std::string& fromHeader, const std::string& subject, const std::string& date,
                            const std::string& id) {
    std::string m = fromHeader + "To: me@example.com\r\nSubject: " + subject + "\r\nDate: " + date + "\r\nMessage-ID: <" +
                    id + ">\r\nContent-Type: text/plain\r\n\r\nHello.\r\n";
    return {m.begin(), m.end()};
}

// Each test gets a fresh list controller and two mailboxes named after the test. The tests mostly
// call the list's data source and delegate methods themselves instead of going through touches, so
// the answers can be checked one call at a time.
class MessageListTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests later pump RunLoop::main() from this thread, so the thread has to be
        // registered as the main one before the library and the list are created.
        runloop::RunLoop::setMainThread();
        auto opened = mail::MFMailMessageLibrary::open(tessel::testing::caseDirectory("Library"));
        ASSERT_TRUE(opened.ok());
        library = *opened;
        // Mailboxes of their own: the tests of one process share the library.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        inbox = library->mailboxUidForAccountPath("acct-1", "INBOX/" + name, mail::kMFMailboxTypeInbox);
        drafts = library->mailboxUidForAccountPath("acct-1", "Drafts/" + name, mail::kMFMailboxTypeDrafts);
        // The list is only created here. It has no source and no loaded view until a test calls
        // show(), so messages can be stored first.
        list = MailboxContentViewController::init();
    }

    // The day decides the order of the rows: a message of day 2 sits above one of day 1, whichever
    // was added first. The subject doubles as the Message-ID ("One" gives One@x), so use a
    // different subject for each message. A failed ASSERT in here ends this helper only, not the
    // test that called it.
    void add(const mail::MFMailboxUidRef& mailbox, const std::string& from, const std::string& subject, int day) {
        auto date = "Mon, " + std::to_string(day) + " Jun 2026 09:00:00 +0000";
        auto added = library->addMessages(
            {mail::MFMessageImport{rfc822(from, subject, date, subject + "@x"), {}, 0, std::nullopt}}, *mailbox);
        ASSERT_TRUE(added.ok());
    }

    // The source is added between the begin and end calls, and then the view is loaded. Several
    // tests count rows or fetch cells right after this without running the main loop, so they rely
    // on the rows being there when it returns.
    void show(const mail::MFMailboxUidRef& mailbox) {
        list->_beginAddingSources();
        list->_addSource(std::make_shared<MailboxSource>(library, mailbox));
        list->_endAddingSources();
        list->loadViewIfNeeded();
    }

    // Asks the list, as data source, for the cell instead of looking for one on screen, so nothing
    // has to be laid out. The cast gives null for a row that is not a message, such as the spinner
    // row, so check the result before using it.
    std::shared_ptr<MailboxContentViewCell> cellAt(int64_t row) {
        return std::dynamic_pointer_cast<MailboxContentViewCell>(
            list->tableViewCellForRowAtIndexPath(*list->tableView(), tv::TVIndexPath::indexPathForRowInSection(row, 0)));
    }

    mail::MFMailMessageLibraryRef library;
    mail::MFMailboxUidRef inbox, drafts;
    MailboxContentViewControllerRef list;
};

TEST_F(MessageListTableTest, DisplayNamesOfAddressListsLeaveTheUsersOwnAddressesOut) {
    auto& manager = compose::MFCardfileManager::sharedManager();
    manager.setMeCardEmailAddresses({"me@example.com"});
    // The user profile is invalidated after each change of the card, here and at the end, so that
    // names are not worked out from the addresses known before.
    MFMailUserProfileProvider::defaultProfile()->_invalidate();
    // The expected text for several people is built with a list formatter too, so the cases do not
    // depend on the separator or the word for "and" in the current language.
    MFLocalizationListFormatter formatter;
    struct Case {
        std::vector<std::string> list;
        std::string name;
    } cases[] = {
        {{"\"Ann Archer\" <ann@example.com>"}, "Ann Archer"},
        {{"bob@example.com"}, "bob@example.com"},
        // A thread with the user second shows only the other party.
        {{"\"Ann Archer\" <ann@example.com>", "\"Me Myself\" <me@example.com>"}, "Ann Archer"},
        // Only the user's own addresses after the first: the first's name.
        {{"\"Me Myself\" <me@example.com>", "ME@example.com"}, "Me Myself"},
        {{"\"Ann Archer\" <ann@example.com>", "\"Bob Baker\" <bob@example.com>"},
         formatter.localizedStringFromList({"Ann", "Bob"})},
        {{"\"Ann Archer\" <ann@example.com>", "cat@example.com", "\"Dan Dee\" <dan@example.com>"},
         formatter.localizedStringFromList({"Ann", "cat", "Dan"})},
    };
    for (const auto& c : cases) {
        auto name = list->addressCommentForAddressList(c.list);
        // The name is optional and is dereferenced on the next line, so a missing one has to stop
        // the test here.
        ASSERT_TRUE(name) << c.list.front();
        EXPECT_EQ(*name, c.name) << c.list.front();
    }
    // With no addresses there is no name at all, which callers must tell apart from an empty
    // string.
    EXPECT_FALSE(list->addressCommentForAddressList({}));
    manager.setMeCardEmailAddresses({});
    MFMailUserProfileProvider::defaultProfile()->_invalidate();
}

TEST_F(MessageListTableTest, TheHundredAndFirstAddressListEmptiesTheCommentCacheFirst) {
    for (int i = 0; i < 100; ++i) list->cachedAddressCommentForAddressList({"p" + std::to_string(i) + "@example.com"});
    EXPECT_EQ(list->commentCacheCount(), 100u);
    // A list already cached is answered from the cache and adds nothing.
    EXPECT_EQ(list->cachedAddressCommentForAddressList({"p7@example.com"}), "p7@example.com");
    EXPECT_EQ(list->commentCacheCount(), 100u);
    // This is the 101st distinct list. The cache is emptied first and the new name stored
    // afterwards, so the count goes from 100 to 1, not to 101 or 0.
    list->cachedAddressCommentForAddressList({"new@example.com"});
    EXPECT_EQ(list->commentCacheCount(), 1u);
    // An empty list has no name and leaves no entry behind, so the count stays at 1.
    EXPECT_FALSE(list->cachedAddressCommentForAddressList({}));
    EXPECT_EQ(list->commentCacheCount(), 1u);
    // An address book change, told on another thread, empties it on the main one.
    std::thread([] { compose::MFCardfileManager::sharedManager().addressBookDidChange(); }).join();
    // The other thread has already finished, but the cache is emptied on the main thread, so the
    // main loop has to run before the count can drop from 1 to 0.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return list->commentCacheCount() == 0; }, 5s));
}

TEST_F(MessageListTableTest, ASpinnerRowEndsItsSectionAndCannotBeEditedOrSelected) {
    add(inbox, "From: Ann <ann@example.com>\r\n", "One", 1);
    add(inbox, "From: Bob <bob@example.com>\r\n", "Two", 2);
    show(inbox);
    auto table = list->tableView();
    ASSERT_EQ(list->tableViewNumberOfRowsInSection(*table, 0), 2);
    // The spinner is a row on top of the messages: two messages make three rows, and the spinner
    // is the last one, index 2. That index is valid only while the spinner is on.
    list->_setShowingSpinnerInSectionForTableView(true, 0, *table);
    ASSERT_EQ(list->tableViewNumberOfRowsInSection(*table, 0), 3);
    auto spinnerRow = tv::TVIndexPath::indexPathForRowInSection(2, 0);
    auto messageRow = tv::TVIndexPath::indexPathForRowInSection(1, 0);
    EXPECT_TRUE(list->_shouldShowSpinnerAtIndexPathForTableView(spinnerRow, *table));
    EXPECT_FALSE(list->_shouldShowSpinnerAtIndexPathForTableView(messageRow, *table));
    EXPECT_TRUE(list->_isShowingSpinnerInAnySectionForTableView(*table));

    auto cell = list->tableViewCellForRowAtIndexPath(*table, spinnerRow);
    // The spinner row must get a plain cell. Code that casts the cells of this table to the
    // message cell has to expect null here.
    ASSERT_FALSE(std::dynamic_pointer_cast<MailboxContentViewCell>(cell));
    EXPECT_EQ(cell->selectionStyle(), tv::TVTableViewCellSelectionStyle::None);
    // Exactly one subview is required before front() is called on the list, which would be
    // undefined for an empty one.
    ASSERT_EQ(cell->contentView()->subviews().size(), 1u);
    auto spinner = std::dynamic_pointer_cast<tv::TVActivityIndicatorView>(cell->contentView()->subviews().front());
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->dumpText(), "animating");

    // Whether a row can be edited is asked with the swipable table type, so the table is cast once
    // here. A reference cast throws if the table is of another type.
    auto& swipable = dynamic_cast<MFSwipableTableView&>(*table);
    struct Case {
        bool editing;
        tv::TVIndexPath row;
        // The raw number of the editing style. Only a message row in edit mode gives 3; a message
        // row outside edit mode and the spinner row in either mode give 0.
        int64_t style;
        // This does not depend on edit mode: a message row can be edited in both modes and the
        // spinner row in neither. The same value is expected for the indentation while editing.
        bool canEdit;
    } cases[] = {
        {false, messageRow, 0, true},
        {true, messageRow, 3, true},
        {true, spinnerRow, 0, false},
        {false, spinnerRow, 0, false},
    };
    for (const auto& c : cases) {
        list->setEditingAnimated(c.editing, false);
        EXPECT_EQ(list->tableViewEditingStyleForRowAtIndexPath(*table, c.row), c.style) << c.editing << c.row.row();
        EXPECT_EQ(list->tableViewCanEditRowAtIndexPath(swipable, c.row), c.canEdit) << c.row.row();
        EXPECT_EQ(list->tableViewShouldIndentWhileEditingRowAtIndexPath(*table, c.row), c.canEdit);
    }
    // The last case has left edit mode already, but the tap below must be an ordinary one whatever
    // case the table ends with.
    list->setEditingAnimated(false, false);
    // Tapping the spinner shows nothing.
    list->tableViewDidSelectRowAtIndexPath(*table, spinnerRow);
    EXPECT_FALSE(list->conversationViewController()->referenceMessage());
    EXPECT_FALSE(list->previouslySelectedIndexPath());
    list->_setShowingSpinnerInSectionForTableView(false, 0, *table);
    EXPECT_EQ(list->tableViewNumberOfRowsInSection(*table, 0), 2);
}

TEST_F(MessageListTableTest, RowsShowTheirSenderOrNoFromAndSelectingTellsTheDirection) {
    // The named message is given the later day so that it is row 0 and the one without a sender is
    // row 1.
    add(inbox, "From: \"Ann Archer\" <ann@example.com>\r\n", "Named", 2);
    add(inbox, "", "Nobody", 1);
    show(inbox);
    auto named = cellAt(0), nobody = cellAt(1);
    ASSERT_TRUE(named && nobody);
    EXPECT_EQ(named->address(), "Ann Archer");
    EXPECT_TRUE(named->addressIsPresent());
    EXPECT_EQ(nobody->subject(), "Nobody");
    EXPECT_EQ(nobody->address(), MFLocalizedString("NO_FROM"));
    // The placeholder comes back through address() like a real name, so this flag is the way to
    // tell that the row has no sender.
    EXPECT_FALSE(nobody->addressIsPresent());

    // Selecting rows tells the model which way the user moves.
    auto table = list->tableView();
    // The first selection only gives a starting point. Going from row 1 to row 0 then reports -1,
    // and going back from 0 to 1 reports 1.
    list->tableViewDidSelectRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(1, 0));
    list->tableViewDidSelectRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(0, 0));
    EXPECT_EQ(list->mall()->lastChangeDirection(), -1);
    EXPECT_EQ(list->conversationViewController()->referenceMessage()->subject(), "Named");
    list->tableViewDidSelectRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(1, 0));
    EXPECT_EQ(list->mall()->lastChangeDirection(), 1);
}

TEST_F(MessageListTableTest, DraftRowsShowNoUnreadDotAndNoVIPMark) {
    add(drafts, "From: Me <me@example.com>\r\n", "Draft", 1);
    show(drafts);
    // Both marks are expected to be hidden because the mailbox holds drafts, so the test first
    // makes sure that the list knows it does.
    ASSERT_TRUE(list->isDraftsMailbox());
    auto cell = cellAt(0);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->statusIndicatorLayoutManager()->hidesUnreadIndicator());
    EXPECT_TRUE(cell->statusIndicatorLayoutManager()->hidesVIPIndicator());
    EXPECT_EQ(cell->address(), "Me");
}

// A tapped draft opens in the composer at once, restored from the message.
TEST_F(MessageListTableTest, TappingADraftRowReopensItInTheComposer) {
    add(drafts, "From: Me <me@example.com>\r\n", "Unsent", 1);
    show(drafts);
    auto table = list->tableView();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return table->numberOfRowsInSection(0) == 1; }, 5s));
    std::vector<std::shared_ptr<compose::MFMailCompositionContext>> shown;
    // The presenter receives the composition context in place of a composer on screen. Collecting
    // the contexts in a vector shows how often it was called as well as with what.
    list->setRestoreComposePresenter_(
        [&](std::shared_ptr<compose::MFMailCompositionContext> context, bool, std::optional<std::string>) {
            shown.push_back(std::move(context));
        });
    list->tableViewDidSelectRowAtIndexPath(*table, tv::TVIndexPath::indexPathForRowInSection(0, 0));
    // The main loop is not run between the tap and this check, so the presenter has to be called
    // within the tap itself, and just once.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->composeType(), compose::MFMailComposeTypeRestoreDraft);
    ASSERT_TRUE(shown[0]->originalMessage());
    EXPECT_EQ(shown[0]->originalMessage()->subject(), "Unsent");
}

TEST_F(MessageListTableTest, AnEmptyMailboxShowsItsNoMessagesTitleAndNoLargeTitle) {
    show(inbox);
    auto table = list->tableView();
    // Called for its effect and not for its result: when the list is asked for its row count it
    // also brings the no-messages title and the large title mode up to date.
    list->tableViewNumberOfRowsInSection(*table, 0);
    auto& swipable = dynamic_cast<MFSwipableTableView&>(*table);
    auto expected = list->mall()->emptyMailboxString();
    // If the expected title were missing or empty, the comparison below would say nothing about
    // the text on screen.
    ASSERT_TRUE(expected && !expected->empty());
    ASSERT_TRUE(swipable.noContentView());
    EXPECT_EQ(swipable.noContentView()->text(), *expected);
    EXPECT_EQ(list->navigationItem()->largeTitleDisplayMode(), tv::TVNavigationItemLargeTitleDisplayMode::Never);

    // A spinner means more is coming: no title.
    list->_setShowingSpinnerInSectionForTableView(true, 0, *table);
    list->tableViewNumberOfRowsInSection(*table, 0);
    EXPECT_EQ(list->navigationItem()->largeTitleDisplayMode(), tv::TVNavigationItemLargeTitleDisplayMode::Automatic);
}

TEST_F(MessageListTableTest, TwoQuickSwipesResumeTheModelAsOftenAsTheySuspendedIt) {
    add(inbox, "From: Ann <ann@example.com>\r\n", "One", 1);
    show(inbox);
    auto& table = dynamic_cast<MFSwipableTableView&>(*list->tableView());
    auto row = tv::TVIndexPath::indexPathForRowInSection(0, 0);
    auto mall = list->mall();

    // Begin and end are sent straight to the delegate, as the table would send them for a swipe.
    // Begin suspends the model, so rows do not change under the open swipe.
    list->tableViewWillBeginEditingRowAtIndexPath(table, row);
    EXPECT_TRUE(list->isShowingSwipeDeleteConfirmation());
    EXPECT_TRUE(mall->isSuspended());
    list->tableViewDidEndEditingRowAtIndexPath(table, row);
    EXPECT_FALSE(list->isShowingSwipeDeleteConfirmation());
    EXPECT_TRUE(mall->isSuspended()) << "resumes only 0.7 s after the swipe";
    EXPECT_TRUE(list->hasFetchResumptionTimer());

    // The second swipe ends before the first one's pause is over.
    list->tableViewWillBeginEditingRowAtIndexPath(table, row);
    // Two suspensions have been made by now and the first pause has not run out. The end of this
    // swipe must neither drop the resume still owed to the first nor let the model go early.
    list->tableViewDidEndEditingRowAtIndexPath(table, row);
    EXPECT_TRUE(list->hasFetchResumptionTimer());
    EXPECT_TRUE(mall->isSuspended());
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return !mall->isSuspended(); }, 5s));
    EXPECT_FALSE(list->hasFetchResumptionTimer());
    // The count itself is checked because every suspension needs exactly one resume. After two
    // swipes, one resume too few would leave it at 1, and one too many would not leave it at 0
    // either.
    EXPECT_EQ(mall->suspendCount_.load(), 0);

    // In edit mode a swipe is not the list's business.
    list->setEditingAnimated(true, false);
    list->tableViewWillBeginEditingRowAtIndexPath(table, row);
    // The swipe did not suspend the model, so no end call is needed to balance it.
    EXPECT_FALSE(mall->isSuspended());
    EXPECT_FALSE(list->isShowingSwipeDeleteConfirmation());
}

} // namespace
} // namespace tessel::quillon
