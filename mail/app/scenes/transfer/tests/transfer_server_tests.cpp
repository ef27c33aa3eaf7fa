// The move screen against a real local IMAP server with a nested folder:
// picked messages go to "Projects/2024" on the server; the picker offers
// neither their own mailbox nor drafts or outbox. And the screen's pure
// parts: the stack's title, the palette's pile and sender line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mail/app/list/tests/list_server_fixture.h"
#include "mail/app/mailboxes/mailbox_table_cell.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/scenes/transfer/mf_transfer_split_view_controller.h"
#include "mail/app/scenes/transfer/transfer_mailbox_picker_palette.h"
#include "platform/mailengine/mf_local_account.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/touchviews/tv_bitmap_image.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;

// One row for each way the title is chosen, in falling order of weight: Move wins over Archive,
// Archive over Trash, and with none of the three the general title is left.
TEST(TransferStackTitleTest, OptionsAndCountChooseTheTitle) {
    struct Row {
        uint64_t options;
        size_t count;
        const char* key;
    };
    // The single-message option gives the singular move title even for a count of 3. Without it
    // only a count of 1 is singular, so 0 takes the plural form just as 2 does. Outside a move,
    // neither the count nor the single-message option changes the key in these rows.
    const Row rows[] = {
        {kTransferOptionMove | kTransferOptionSingleMessage, 3, "SINGLE_MESSAGE_MOVE_TITLE"},
        {kTransferOptionMove, 1, "SINGLE_MESSAGE_MOVE_TITLE"},
        {kTransferOptionMove, 2, "MULTIPE_MESSAGES_MOVE_TITLE"},
        {kTransferOptionMove | kTransferOptionArchivesByDefault, 0, "MULTIPE_MESSAGES_MOVE_TITLE"},
        {kTransferOptionArchivesByDefault | kTransferOptionDeleteMovesToTrash, 2, "MESSAGE_SELECTION_ARCHIVE_TITLE"},
        {kTransferOptionDeleteMovesToTrash, 2, "MESSAGE_SELECTION_TRASH_TITLE"},
        {0, 1, "MESSAGE_SELECTION_TITLE"},
        {kTransferOptionSingleMessage, 1, "MESSAGE_SELECTION_TITLE"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(MFTransferStackViewController::titleKeyForTransferOptionsCount(row.options, row.count), row.key)
            << row.options << " " << row.count;
}

// Checks the geometry alone, with no view built: thumbnailPageRects is static and gets its pixel
// scale, 2, as an argument, so the result does not depend on the screen the tests run on.
TEST(TransferPaletteTest, ThePileHasAPageAMessageUpToThree) {
    struct Row {
        tv::TVSize view;
        uint64_t count;
        size_t pages;
        double frontHeight, imageHeight;
    };
    // A page is 35 points wide and keeps the view's proportion: 400 * 35 / 350 = 40 high. For the
    // 35 wide view the same sum gives 400, which is cut to 58. Each page behind the front one adds
    // 2.5 to the image height, so two pages make 42.5 and three make 45. A count of 5 stops at
    // three pages, and a count of 0 still gets one.
    const Row rows[] = {
        {{350, 400}, 1, 1, 40, 40},
        {{350, 400}, 2, 2, 40, 42.5},
        {{350, 400}, 5, 3, 40, 45},
        {{350, 400}, 0, 1, 40, 40},
        {{35, 400}, 1, 1, 58, 58},   // a very tall view: the tallest page
        {{700, 100}, 1, 1, 5, 5},    // a wide one: a short page
    };
    for (const auto& row : rows) {
        const auto rects = TransferMailboxPickerPalette::thumbnailPageRects(row.view, row.count, 2);
        ASSERT_EQ(rects.size(), row.pages) << row.count;
        // The front page is the last rectangle, because the pages are added as subviews in this
        // order and a later one is drawn over the earlier ones.
        const auto& front = rects.back();
        EXPECT_DOUBLE_EQ(front.size.width, 35);
        EXPECT_DOUBLE_EQ(front.size.height, row.frontHeight);
        EXPECT_DOUBLE_EQ(front.origin.y + front.size.height, row.imageHeight) << "back pages peek out 2.5 points a level";
        // Each level further back is inset by 2.5 on both sides, so it loses 5 points of width:
        // three pages are 25, 30 and 35 wide from back to front.
        for (size_t k = 0; k + 1 < rects.size(); ++k)
            EXPECT_DOUBLE_EQ(rects[k].size.width, 35 - 5.0 * static_cast<double>(rects.size() - 1 - k));
    }
}

TEST(TransferPaletteTest, TheFrontPageShowsTheMessageScaledIntoIt) {
    auto palette = TransferMailboxPickerPalette::create({0, 0, 390, 68});
    // The count is set before the picture, since the pile is built from the count held at the
    // moment the picture is set.
    palette->setMessageCount(2);
    // A message picture blue above and red below.
    auto message = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 350, 400});
    message->setBackgroundColor(tv::TVColor::colorWithRedGreenBlueAlpha(1, 0, 0, 1));
    auto top = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 350, 200});
    top->setBackgroundColor(tv::TVColor::colorWithRedGreenBlueAlpha(0, 0, 1, 1));
    message->addSubview(top);
    palette->setMessageThumbnailWithView(message);
    ASSERT_TRUE(palette->messageThumbnailView());
    // Drawn at scale 2, so a point in the pile lies at twice its coordinates in the image. The
    // lookups below multiply by 2 for that reason.
    const auto image = tv::TVBitmapImageOfView(*palette->messageThumbnailView(), 2);
    ASSERT_TRUE(image);
    // Two pages: the front one is (0, 2.5, 35, 40), the message's top half
    // in its upper 20 points.
    const struct {
        double x, y;
        double red, blue;
    } points[] = {{17, 10, 0, 1}, {17, 35, 1, 0}, {5, 40, 1, 0}};
    // The page covers y from 2.5 to 42.5 and its colours meet at 22.5, so y = 10 must be blue
    // while y = 35 and y = 40 must be red. The samples keep well away from that seam, where
    // scaling blends the two colours.
    for (const auto& p : points) {
        const auto c = image->pixelColor(int(p.x * 2), int(p.y * 2));
        EXPECT_NEAR(c.red, p.red, 0.02) << p.x << "," << p.y;
        EXPECT_NEAR(c.blue, p.blue, 0.02) << p.x << "," << p.y;
    }
    // Its one-pixel border stays drawn over the picture.
    const auto edge = image->pixelColor(0, 30 * 2);
    // The border is a light grey of 215/255, about 0.84 in every channel, while the red picture
    // has almost no green or blue. Anything above 0.7 can therefore only come from the border.
    EXPECT_GT(edge.green, 0.7) << "the light border, not the red picture";
    EXPECT_GT(edge.blue, 0.7);
    // The page behind peeks out white above it.
    const auto back = image->pixelColor(17 * 2, 1 * 2);
    // The page behind starts at y = 0 and the front one at 2.5, so the point (17, 1) lies in the
    // strip where only the back page shows. Red and green near 1 rule out the blue of the
    // message's top half.
    EXPECT_NEAR(back.red, 1, 0.02);
    EXPECT_NEAR(back.green, 1, 0.02);
}

// A message that lost its mailbox is left out and said so, without its
// subject in the clear.
TEST(TransferPickerTest, AMessageWithoutAMailboxIsLoggedWithoutItsSubject) {
    // The mark is taken before the picker is made, because the line looked for below is written
    // while initWithMessages runs.
    testing::FileMark mark(log::logFilePath());
    const std::string raw = "Subject: Quarterly secrets\r\nFrom: ann@example.com\r\n\r\nHello\r\n";
    auto message = mail::MFMailMessage::messageWithRFC822Data(std::vector<uint8_t>(raw.begin(), raw.end()));
    ASSERT_TRUE(message);
    // A message built from raw bytes belongs to no mailbox. The case under test depends on this,
    // so it is asserted and not assumed.
    ASSERT_FALSE(message->mailbox());
    auto picker = TransferMailboxPickerController::initWithMessages({message});
    EXPECT_TRUE(picker->sourceMailboxes().empty());
    const std::string text = mark.text();
    // This check gives the next one its meaning: a log without the subject would prove nothing if
    // the message had not been logged at all.
    EXPECT_NE(text.find("#TransferPickerViewController Could not get mailbox for message"), std::string::npos) << text;
    EXPECT_EQ(text.find("Quarterly secrets"), std::string::npos) << text;
}

// The widths are traced with a fixed measure: "Ann" is 30, ", Bob" adds 50 and ",
// Cydonia-Longname" adds 180, which makes 260 for all three.
TEST(TransferPaletteTest, TheSenderLineTakesTheNamesThatFitWithTheCountOfTheOthers) {
    auto palette = TransferMailboxPickerPalette::create({0, 0, 390, 68});
    // Every character 10 points wide: ", " is 20.
    palette->setTextWidthMeasure([](const std::string& s) { return 10.0 * static_cast<double>(s.size()); });
    const std::string more = MFFormatLocalized(MFLocalizedString("AND_N_MORE"), {"1"});
    const auto isolate = [](const std::string& name) { return "\u2068" + name + "\u2069"; };
    palette->setSenders({});
    // No senders gives no value at all, which a caller can tell apart from an empty string.
    EXPECT_FALSE(palette->senderStringForWidth(500));
    palette->setSenders({"Ann", "Bob", "Cydonia-Longname"});
    // 260 is exactly the width of the three names, so a line that just fits is kept whole and gets
    // no suffix.
    EXPECT_EQ(palette->senderStringForWidth(260), isolate("Ann") + ", " + isolate("Bob") + ", " + isolate("Cydonia-Longname"));
    // Ann, Bob fit (80) but the third does not: the suffix must fit too.
    const double twoAndSuffix = 80 + 10.0 * static_cast<double>(more.size());
    EXPECT_EQ(palette->senderStringForWidth(twoAndSuffix), isolate("Ann") + ", " + isolate("Bob") + more);
    // One point less and Bob has to go. The suffix then counts two left-out senders, so it is made
    // anew and not reused from the wider case.
    EXPECT_EQ(palette->senderStringForWidth(twoAndSuffix - 1),
              isolate("Ann") + MFFormatLocalized(MFLocalizedString("AND_N_MORE"), {"2"}));
    // Ann alone takes 30 of the 35 points, but the suffix no longer fits beside her. The name then
    // comes back bare, without isolates, and the label is left to truncate it if needed.
    EXPECT_EQ(palette->senderStringForWidth(35), "Ann") << "not even one name with the suffix: the first alone";
    EXPECT_EQ(transferFormattedCount(1234567), "1,234,567");
}

// Gives each test a server with an archive, a trash and a nested folder, and the inbox list
// already on screen. The server options are read through the virtual serverOptions().
class TransferServerTest : public ListServerWindowTest {
protected:
    mail::testing::DovecotServer::Options serverOptions() const override {
        mail::testing::DovecotServer::Options options;
        // The server names the nested folder with a dot, while the account finds it by the path
        // "Projects/2024". Message counts asked of the server need the dotted form.
        options.extraMailboxes = {"Archive", "Trash", "Projects.2024"};
        return options;
    }
    void SetUp() override {
        // A fatal assertion in a called function only leaves that function. The wrapper is what
        // makes this SetUp stop as well, so that nothing below runs on a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(ListServerTest::SetUp());
        // The remembered account lives in the user defaults and so outlasts a single test. A
        // leftover value would break the check at the end of the move test that nothing was
        // remembered.
        gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(kLastTransferAccountKey);
        projects = account->mailboxUidForPath("Projects/2024");
        ASSERT_TRUE(projects) << "the server's nested folder";
        ASSERT_NO_FATAL_FAILURE(showInboxList());
    }
    void TearDown() override {
        // Pending work is settled while the accounts and the window still exist. Only then is the
        // window hidden, the account list emptied and the view controllers released.
        settle();
        if (window) window->setHidden(true);
        EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
        list.reset();
        nav.reset();
        window.reset();
    }
    mail::MFMailboxUidRef projects;
};

TEST_F(TransferServerTest, TwoPickedMessagesMoveIntoTheNestedFolderOnTheServer) {
    // The inbox is compared with its own starting count, so the test does not depend on how many
    // messages the fixture put there.
    const size_t inboxBefore = server->messageCount("INBOX");
    ASSERT_EQ(server->messageCount("Projects.2024"), 0u);
    list->editButtonClicked();
    // Rows of single messages (a conversation's row picks all of it).
    const int64_t rows = list->tableView()->numberOfRowsInSection(0);
    // Goes down the rows until two messages are picked. If a row adds more than one, say the
    // selection goes from 1 to 4, it holds a conversation, so it is deselected again and the count
    // returns to 1 before the next row is tried.
    for (int64_t r = 0; r < rows && list->_currentSelection().messages.size() < 2; ++r) {
        const size_t before = list->_currentSelection().messages.size();
        const auto path = tv::TVIndexPath::indexPathForRowInSection(r, 0);
        list->tableView()->selectRowAtIndexPathAnimatedScrollPosition(path, false, tv::TVTableViewScrollPosition::None);
        // The delegate method is called by hand after the row is selected in code, to stand in for
        // what a tap would bring about. The deselection below is paired in the same way.
        list->tableViewDidSelectRowAtIndexPath(*list->tableView(), path);
        if (list->_currentSelection().messages.size() > before + 1) {
            list->tableView()->deselectRowAtIndexPathAnimated(path, false);
            list->tableViewDidDeselectRowAtIndexPath(*list->tableView(), path);
        }
    }
    const auto picked = list->_currentSelection().messages;
    ASSERT_EQ(picked.size(), 2u);
    list->transferButtonPressed();
    std::shared_ptr<MFTransferSplitViewController> screen;
    // The screen can be found as soon as it is presented, but its layout is measured below, so the
    // wait also lasts until the presentation is over.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] {
            screen = std::dynamic_pointer_cast<MFTransferSplitViewController>(list->presentedViewController());
            return screen && !screen->isBeingPresented();
        },
        10s));
    EXPECT_TRUE(screen->options() & kTransferOptionMove);
    auto picker = screen->mailboxPicker();
    ASSERT_TRUE(picker);
    // On this narrow screen the palette sits under the bar and the list
    // starts below it: no mailbox row is hidden behind it.
    auto palette = picker->pickerPalette();
    ASSERT_TRUE(palette && palette->superview());
    auto listView = picker->mailboxListController()->view();
    // The palette, the list and the picker have different superviews. Converting all their bounds
    // to the same nullptr target puts them in one coordinate space, where their edges can be
    // compared.
    const auto paletteFrame = palette->convertRectToView(palette->bounds(), nullptr);
    const auto listFrame = listView->convertRectToView(listView->bounds(), nullptr);
    EXPECT_DOUBLE_EQ(listFrame.origin.y, paletteFrame.origin.y + paletteFrame.size.height);
    const auto pickerFrame = picker->view()->convertRectToView(picker->view()->bounds(), nullptr);
    EXPECT_DOUBLE_EQ(listFrame.origin.y + listFrame.size.height, pickerFrame.origin.y + pickerFrame.size.height)
        << "down to the bottom of the screen";
    EXPECT_EQ(picker->account(), account);
    EXPECT_EQ(picker->subject(), MFFormatLocalized(MFLocalizedString("N_MESSAGES"), {"2"}));
    // Both messages come from the inbox, so their mailbox appears once and not once for each
    // message.
    ASSERT_EQ(picker->sourceMailboxes().size(), 1u);
    EXPECT_EQ(picker->sourceMailboxes().front(), inbox);
    // What the list offers: its rows that can be picked.
    auto mailboxList = picker->mailboxListController();
    auto table = mailboxList->tableView();
    // The list may still be empty when the screen has appeared. Without this wait the loop below
    // could collect nothing.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return table->numberOfSections() > 0 && table->numberOfRowsInSection(0) > 0; }, 10s));
    std::vector<mail::MFMailboxUidRef> offered;
    for (int64_t section = 0; section < table->numberOfSections(); ++section)
        for (int64_t row = 0; row < table->numberOfRowsInSection(section); ++row) {
            const auto path = tv::TVIndexPath::indexPathForRowInSection(row, section);
            auto cell = std::dynamic_pointer_cast<MailboxTableCell>(mailboxList->tableViewCellForRowAtIndexPath(*table, path));
            auto mailbox = mailboxList->mailboxForIndexPath(path);
            // A mailbox that cannot be chosen may still have a row, so having a row is not enough:
            // the cell has to be enabled to count as offered.
            if (cell && mailbox && cell->isCellEnabled()) offered.push_back(mailbox);
        }
    auto offers = [&](const mail::MFMailboxUidRef& box) {
        // Mailboxes are compared by their URL, so a match does not rely on both sides holding the
        // same object.
        return std::any_of(offered.begin(), offered.end(), [&](const auto& m) { return m->URLString() == box->URLString(); });
    };
    // This also shows that the collected list is not empty; on an empty one the checks on drafts
    // and outbox would pass without testing anything.
    EXPECT_TRUE(offers(projects));
    EXPECT_FALSE(offers(inbox)) << "the messages' own mailbox is disabled";
    for (const auto& mailbox : offered) {
        EXPECT_NE(mailbox->type(), mail::kMFMailboxTypeDrafts);
        EXPECT_NE(mailbox->type(), mail::kMFMailboxTypeOutbox);
    }
    // Picking the source mailbox does nothing.
    picker->initiateTransferToMailbox(inbox);
    EXPECT_FALSE(picker->didSelectMailbox());
    picker->initiateTransferToMailbox(projects);
    EXPECT_TRUE(picker->didSelectMailbox());
    // Both counts must hold at once: with 10 messages at the start, the inbox has to be at 8 and
    // the folder at 2. A copy that left the originals in place would not pass.
    EXPECT_TRUE(runloop::RunLoop::main().runUntil(
        [&] { return server->messageCount("INBOX") == inboxBefore - 2 && server->messageCount("Projects.2024") == 2; }, 30s));
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !list->presentedViewController(); }, 10s));
    EXPECT_FALSE(gnd::GndUserDefaults::standardUserDefaults().stringForKey(kLastTransferAccountKey))
        << "messages of one account leave the remembered account alone";
}

// Two accounts over the one server: messages of both.
class TransferTwoAccountsTest : public ListServerTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ListServerTest::SetUp());
        // Both accounts use the same server and so see the same messages, but they are separate
        // accounts with their own unique ids, and the picker tells them apart by those.
        other = mail::testing::accountForServer(*server);
        ASSERT_TRUE(other);
        ASSERT_TRUE(mail::MailAccount::setMailAccounts({account, other}).ok());
        ASSERT_TRUE(other->fetchMailboxList().ok());
        auto otherInbox = other->mailboxUidForPath("INBOX");
        ASSERT_TRUE(otherInbox);
        ASSERT_TRUE(other->fetchMessagesInMailbox(*otherInbox).ok());
        // The library is queried right below, so the work started by the fetch has to be finished
        // first.
        other->waitForPendingWork();
        auto mine = messagesIn(inbox);
        auto c = mail::MFMessageCriterion::criterionForMailbox(*otherInbox);
        auto theirs = other->library()->messagesMatchingCriterion(c.get(), mail::MFSortOrder::DateReceivedAscending);
        ASSERT_FALSE(mine.empty());
        ASSERT_FALSE(theirs.empty());
        // One message from each account makes a selection with two source accounts, the case in
        // which the remembered account matters.
        messages = {mine.front(), theirs.front()};
    }
    void TearDown() override {
        settle();
        // The check is needed because TearDown also runs after a SetUp that failed before this
        // account was made.
        if (other) other->waitForPendingWork();
        gnd::GndUserDefaults::standardUserDefaults().removeObjectForKey(kLastTransferAccountKey);
        EXPECT_TRUE(mail::MailAccount::setMailAccounts({}).ok());
    }
    std::shared_ptr<mail::IMAPAccount> other;
    std::vector<mail::MFMailMessageRef> messages;
};

TEST_F(TransferTwoAccountsTest, TheAccountOfTheLastDestinationIsRememberedAndPreselected) {
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    // Stored before the picker is made, since the account is preselected during creation. The
    // second account is used because the first message belongs to the other one, so a picker that
    // just took the first message's account would fail.
    defaults.setObjectForKey(std::string(other->uniqueId()), kLastTransferAccountKey);
    auto picker = TransferMailboxPickerController::initWithMessages(messages);
    EXPECT_EQ(picker->sourceAccounts().size(), 2u);
    EXPECT_EQ(picker->account(), other) << "the remembered account is preselected";

    // A pick in the first account remembers it.
    auto archive = account->mailboxUidForPath("Archive");
    ASSERT_TRUE(archive);
    picker->initiateTransferToMailbox(archive);
    EXPECT_TRUE(picker->didSelectMailbox());
    EXPECT_EQ(defaults.stringForKey(kLastTransferAccountKey), account->uniqueId());

    // The on-device account is never remembered.
    if (auto local = mail::LocalAccount::localAccount()) {
        defaults.setObjectForKey(std::string(local->uniqueId()), kLastTransferAccountKey);
        auto again = TransferMailboxPickerController::initWithMessages(messages);
        // Making the picker is enough to drop the stored id; no mailbox has to be picked for that.
        // The preselection then falls back to one of the two source accounts.
        EXPECT_FALSE(defaults.stringForKey(kLastTransferAccountKey));
        EXPECT_TRUE(again->account() == account || again->account() == other);
    }

    // Same account only: every other account is disabled.
    EXPECT_EQ(TransferNavigationController::disabledMailAccountsForSourceAccounts({account}, true, {account, other}),
              (std::set<mail::MailAccountRef>{other}));
    // With the same-account flag off, the same arguments disable nothing, so the flag alone makes
    // the difference.
    EXPECT_TRUE(TransferNavigationController::disabledMailAccountsForSourceAccounts({account}, false, {account, other}).empty());
}

} // namespace
} // namespace tessel::quillon
