// The conversation view over a thread in a local library, shown in a
// phone-sized window: the reference message's conversation as the list
// model's only source, the rows expanded on opening, the pinned message,
// the loading order around the pin, automatic mark-as-read and the cases
// that keep it off, a reply arriving as one batch, the title of a pushed
// single message, and the comparators the list model gets.
#include <gtest/gtest.h>

#include <any>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mail/app/content/mf_message_sash_header_block.h"
#include "mail/app/conversation/conversation_view_controller.h"
#include "mail/app/conversation/tests/conversation_controller_fixture.h"
#include "mail/app/conversation/tests/conversation_test_support.h"
#include "mail/app/conversation/mf_expanded_message_cell.h"
#include "mail/app/conversation/mf_size_metadata_key.h"
#include "mail/app/search/conversation_source.h"
#include "mail/app/model/criterion_sources.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/static_source.h"
#include "mail/app/model/mf_strings.h"
#include "platform/counterlog/counterlog.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {
namespace {

using namespace std::chrono_literals;
using testing_support::ConversationViewControllerTest;
using testing_support::item;

// The fixture supplies the library, window and controller, and addThread files the messages first,
// second and third. The number passed to open matches the count of rows each test then relies on.
// The second message is already read and lies between two unread ones, so all three rows have a
// reason to be expanded.
TEST_F(ConversationViewControllerTest, PickingAMessageMakesItsConversationTheSourceAndExpandsItAndTheUnreadOnes) {
    // A fatal assertion inside a helper returns only from that helper. The wrapper makes the test
    // stop here as well, so that nothing below runs on a half-built thread.
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    auto sources = controller->mall()->sources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<ConversationSource>(sources.front())) << "the conversation is the one source";
    EXPECT_EQ(controller->mall()->currentMessage(), second);
    EXPECT_FALSE(controller->isDisplayingSingleMessage());
    EXPECT_EQ(controller->conversationSubject().value_or(""), "Plans");

    // The reference message (read) and both unread ones are expanded.
    auto& configurator = *controller->cellConfigurator();
    for (const auto& m : {first, second, third}) {
        const auto row = rowOf(m);
        // A message without a row would give a negative index, so the test stops before that index
        // goes into an index path.
        ASSERT_GE(row, 0);
        EXPECT_TRUE(configurator.messageWithIdIsExpanded(configurator.delegate()->cellConfiguratorMessageIdAtIndexPath(
            configurator, item(row))))
            << m->subject() << " at row " << row;
    }
    // Scrolled to and pinned.
    ASSERT_TRUE(waitFor([&] { return controller->pinnedIndexPath().has_value(); }));
    EXPECT_EQ(controller->pinnedIndexPath()->row(), rowOf(second));

    // The reference message's cell hosts a message view showing its body.
    ASSERT_TRUE(waitFor([&] {
        // Each poll lays the window out first, because the cell and the message view inside it
        // come into being through layout. The terms joined by && guard one another: the cell and
        // its message view are used only once they exist.
        window->layoutIfNeeded();
        auto cell = expandedCellAt(rowOf(second));
        return cell && cell->messageViewController() &&
               cell->messageViewController()->displayedBodyText().find("The second message.") != std::string::npos;
    })) << "the reference message's body is shown";
    auto cell = expandedCellAt(rowOf(second));
    EXPECT_EQ(cell->messageViewController()->parentViewController(), controller) << "hosted as a child";
}

TEST_F(ConversationViewControllerTest, AllReadConversationOpensWithOnlyTheReferenceMessageExpanded) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    // The second message is read from the start, so marking the other two leaves nothing unread.
    // Expansion can then come only from being the reference message.
    ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsRead, true}}, {first, third}));
    ASSERT_NO_FATAL_FAILURE(open(third, 3));
    auto& configurator = *controller->cellConfigurator();
    // Expansion is kept per message id, not per row. The helper therefore asks the configurator's
    // delegate for the id at the message's row and looks that id up.
    auto expanded = [&](const mail::MFMailMessageRef& m) {
        return configurator.messageWithIdIsExpanded(
            configurator.delegate()->cellConfiguratorMessageIdAtIndexPath(configurator, item(rowOf(m))));
    };
    // Sizes are asked of every row when the layout is computed.
    EXPECT_TRUE(expanded(third));
    EXPECT_FALSE(expanded(first));
    EXPECT_FALSE(expanded(second));
}

TEST_F(ConversationViewControllerTest, TheSameMessageAgainKeepsTheSourceAndANonLibraryMessageIsShownAlone) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    auto source = controller->mall()->sources().front();
    // The sources are compared by pointer, so an equal but newly built source would fail the check
    // below. Keeping the same object means that the rows already loaded are not thrown away.
    controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(second, true, {}, false);
    EXPECT_EQ(controller->mall()->sources().front(), source) << "not rebuilt";

    // The bytes spell a whole message: a Subject line, the empty line that ends the headers, and a
    // one-letter body. It is made from memory and never filed, so it belongs to no library
    // mailbox.
    auto loose = mail::MFMailMessage::messageWithRFC822Data(
        std::vector<uint8_t>{'S', 'u', 'b', 'j', 'e', 'c', 't', ':', ' ', 'x', '\r', '\n', '\r', '\n', 'b', '\r', '\n'});
    ASSERT_TRUE(loose);
    controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(loose, true, {}, false);
    EXPECT_FALSE(controller->shownAsConversation()) << "only a library message has a conversation";
    ASSERT_EQ(controller->mall()->sources().size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<StaticSource>(controller->mall()->sources().front()));
    EXPECT_TRUE(controller->isDisplayingSingleMessage());

    // A library message alone is found by its Message-ID in its mailbox.
    controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(first, false, {}, false);
    // The source is in place as soon as the call returns, but its one message is found later,
    // hence the wait for both the loaded state and the count.
    EXPECT_TRUE(std::dynamic_pointer_cast<CriterionSource>(controller->mall()->sources().front()));
    ASSERT_TRUE(waitFor([&] { return controller->mall()->isLoaded() && controller->mall()->messageCount() == 1; }));

    // None: no source, and the no-selection view.
    controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(nullptr, true, {}, false);
    EXPECT_TRUE(controller->mall()->sources().empty());
    EXPECT_TRUE(controller->shouldShowNoMessageSelectedView());
}

TEST_F(ConversationViewControllerTest, LoadsRunNearestThePinFirstAndTheOneBelowWinsATie) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    // A negative result means that the first context loads before the second. The distance in rows
    // from the pinned message decides, and at equal distance the row below goes first.
    auto comparator = controller->priorityLoadingComparatorForPinnedMessage(second);
    auto contextOf = [&](const mail::MFMailMessageRef& m) { return std::make_shared<compose::MFMessageLoadingContext>(m); };
    // The second message must have a neighbour on each side. In a thread of three it takes row 1
    // in either sort order, so above is row 0 and below is row 2, both at distance 1.
    auto above = controller->_messageAtIndexPath(item(rowOf(second) - 1));
    auto below = controller->_messageAtIndexPath(item(rowOf(second) + 1));
    ASSERT_TRUE(above && below);
    auto pinned = contextOf(second), a = contextOf(above), b = contextOf(below);
    // The tie between the neighbours is checked in both directions, and one context against
    // itself, since a sort needs a comparator whose answer changes sign when its arguments are
    // swapped and is zero for equal places.
    struct Case {
        compose::MFMessageLoadingContextRef x, y;
        int expected;
        const char* what;
    } cases[] = {
        {pinned, a, -1, "the pinned message before the one above"},
        {pinned, b, -1, "the pinned message before the one below"},
        {b, a, -1, "below before above at the same distance"},
        {a, b, 1, "above after below"},
        {a, a, 0, "the same place"},
    };
    for (const auto& c : cases) EXPECT_EQ(comparator(c.x, c.y), c.expected) << c.what;

    // Every row's context was asked for, and each was loaded once, one at
    // a time, on the loading queue.
    for (const auto& m : {first, second, third}) {
        auto context = controller->_messageLoadingContextForMessage(m);
        EXPECT_TRUE(waitFor([&] { return context->hasLoadedSomeContent(); })) << m->subject();
    }
    // Content can be there while the queue is still finishing the load, so the queue is checked
    // for emptiness only after it has stopped working.
    EXPECT_TRUE(waitFor([&] { return !controller->loadingContextQueue()->isWorking(); }));
    EXPECT_TRUE(controller->loadingContextQueue()->allObjects().empty());

    // A context the view queues is loaded on its serial loading queue.
    auto probe = contextOf(third);
    // The observer runs on another thread and could still be called after a failed assertion has
    // left the test. Both values are therefore shared and captured by value, not by reference to
    // this stack frame.
    auto label = std::make_shared<std::string>();
    auto heard = std::make_shared<std::atomic<bool>>(false);
    probe->addLoadAttemptObserver(nullptr, [label, heard](const prim::Ref<prim::Error>&) {
        // The label is written before the flag is stored. Once the test sees the atomic flag set,
        // it can read the string without a race.
        if (auto q = dispatch::Queue::current()) *label = q->label();
        heard->store(true);
    });
    controller->loadingContextQueue()->enqueue(probe);
    ASSERT_TRUE(waitFor([&] { return heard->load(); }));
    EXPECT_EQ(*label, "com.corvex.quillon.loadingQueue");
}

// A load still running when its conversation goes (a signer's certificate
// being decoded) ends before the controller does: nothing of it runs on
// after its view, nor after the program's exit.
TEST_F(ConversationViewControllerTest, AControllerGoneWhileALoadRunsOutlivesThatLoad) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    // The loads begun by opening must be over first. The queue is serial, so the slow load would
    // otherwise wait behind them.
    ASSERT_TRUE(waitFor([&] { return !controller->loadingContextQueue()->isWorking(); }));
    // The observer and the test share this state. It refers to the controller weakly, because a
    // strong reference held by the load would itself keep the controller alive and the test could
    // never see it go.
    struct Load {
        std::weak_ptr<MFConversationViewController> controller;
        std::atomic<bool> started{false}, ended{false};
    };
    auto load = std::make_shared<Load>();
    load->controller = controller;
    auto slow = std::make_shared<compose::MFMessageLoadingContext>(third);
    slow->addLoadAttemptObserver(nullptr, [load](const prim::Ref<prim::Error>&) {
        load->started = true;
        // A slow decoding, going on until its controller has gone and a
        // while after.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        // The weak reference expires when the last owner lets go, before the destructor's body has
        // run, so the load sees this while the controller is still being destroyed. The limit of
        // 10 s ends the loop if some other owner remains, so that the test fails and does not
        // hang.
        while (!load->controller.expired() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        // The extra 200 ms keep the load running well into the destruction. A destructor that did
        // not wait for it would return with ended still false, and the last expectation would
        // catch that.
        std::this_thread::sleep_for(200ms);
        load->ended = true;
    });
    controller->loadingContextQueue()->enqueue(slow);
    ASSERT_TRUE(waitFor([&] { return load->started.load(); }));
    // The window is released before the fixture's own reference, since a window still on screen
    // could hold the controller. The destructor then runs within the second reset, and ended is
    // read right after it.
    window.reset();
    controller.reset();
    ASSERT_TRUE(load->controller.expired()) << "something else holds the controller";
    EXPECT_TRUE(load->ended) << "the load runs on after its controller";
}

TEST_F(ConversationViewControllerTest, AShownUnreadMessageIsMarkedReadAfterAMomentUnlessDisabled) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(third, 3));
    // Its body shows; the mark waits its 0.66 s first.
    ASSERT_TRUE(waitFor([&] {
        window->layoutIfNeeded();
        return controller->hasPendingAutomaticMarkAsReadForMessage(third) || isRead(third);
    })) << "scheduled once the body is on screen";
    EXPECT_TRUE(waitFor([&] { return isRead(third); })) << "marked read through the list model";

    // Turned off for a message (the user marked it unread): not scheduled.
    ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsRead, false}}, {third}));
    // The flag is changed in the library and reaches the list model later. Waiting for the row to
    // turn unread keeps the refusal below from resting on a stale read state.
    ASSERT_TRUE(waitFor([&] {
        bool unread = false, unflagged = false;
        controller->mall()->getConversationStateAtTableIndexPathHasUnreadHasUnflagged(item(rowOf(third)), &unread, &unflagged);
        return unread;
    }));
    // Disabling comes before scheduling. The explicit request that follows must then leave nothing
    // pending, even though the message is unread again.
    controller->disableAutomaticMarkAsReadForMessages({third});
    controller->scheduleAutomaticMarkAsReadForMessage(third);
    EXPECT_FALSE(controller->hasPendingAutomaticMarkAsReadForMessage(third));

    // Not while previewed; and a pending one ends when the message changes.
    controller->setIsBeingPreviewed(true);
    controller->invalidateAutomaticMarkAsReadForAllMessages();
    controller->scheduleAutomaticMarkAsReadForMessage(third);
    EXPECT_FALSE(controller->hasPendingAutomaticMarkAsReadForMessage(third));
}

// Only a body whose first lines show counts as read: the strip of body that
// must be on screen grows with the user's text size.
TEST_F(ConversationViewControllerTest, TheBodysFirstLinesMustShowAtTheUsersTextSize) {
    // The text size is one setting for the whole process. A destructor resets it, so that it also
    // goes back when an assertion leaves the test early and later tests do not run with the
    // largest size.
    struct Restore {
        ~Restore() { tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large); }
    } restore;
    ASSERT_NO_FATAL_FAILURE(addThread());
    // Previewed while it opens, so nothing is marked read before the checks.
    controller->setIsBeingPreviewed(true);
    ASSERT_NO_FATAL_FAILURE(open(third, 3));
    auto view = controller->collectionView();
    // These are the bounds before any scrolling. Each pass puts them back, so the second text size
    // starts from the same scroll position as the first.
    const auto shown = view->bounds();
    struct Case {
        tv::TVContentSizeCategory size;
        bool counts;
    };
    for (const auto& c : {Case{tv::TVContentSizeCategory::Large, true},
                          Case{tv::TVContentSizeCategory::AccessibilityExtraExtraExtraLarge, false}}) {
        SCOPED_TRACE(static_cast<int>(c.size));
        tv::TVFont::setPreferredContentSizeCategory(c.size);
        // The cell is looked up again for each size, after a layout, because the change of text
        // size can alter the header's height and with it the place where the body begins.
        std::shared_ptr<MFExpandedMessageCell> cell;
        ASSERT_TRUE(waitFor([&] {
            window->layoutIfNeeded();
            cell = expandedCellAt(rowOf(third));
            return cell && cell->messageViewController();
        }));
        auto content = cell->messageViewController()->messageContentView();
        // The body starts right under the header. A strip one point high at that place is
        // converted into the collection view's coordinates, which are also those of its bounds, so
        // the result can be used for scrolling directly.
        const double bodyTop =
            content->convertRectToView({0, content->headerHeight(), content->bounds().width(), 1}, view.get()).minY();
        // The view ends 33 points into the body: more than the first line at
        // the default size, less than it at the largest.
        auto bounds = view->bounds();
        // The lower edge of the view is its origin plus its height, so this puts that edge 33
        // points below the body's top. With bodyTop at 500 and a height of 844, the origin is 500
        // + 33 - 844 = -311 and the lower edge is at 533.
        bounds.origin.y = bodyTop + 33 - bounds.height();
        view->setBounds(bounds);
        // Previewing is lifted for this one question and set again at once. Otherwise the layout
        // of the next pass could mark the message read, and the second answer would then not be
        // about the text size.
        controller->setIsBeingPreviewed(false);
        EXPECT_EQ(controller->_shouldAutomaticallyMarkAsReadMessage(third), c.counts);
        controller->setIsBeingPreviewed(true);
        view->setBounds(shown);
    }
}

TEST_F(ConversationViewControllerTest, AReplyArrivingIsOneBatchAndTheReadMessageStaysRead) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    // The batch is to arrive while a row is pinned, so the test waits for the pin before it adds
    // the reply.
    ASSERT_TRUE(waitFor([&] { return controller->pinnedIndexPath().has_value(); }));
    auto fourth = add("d", "Re: Plans", 4, "c", nullptr, "The fourth message.");
    ASSERT_TRUE(fourth);
    // The wait is for the collection view's own count, not the list model's. Only when the view
    // has four items has the batch been applied to it, and only then do its last animation and the
    // update context say anything.
    ASSERT_TRUE(waitFor([&] {
        window->layoutIfNeeded();
        return controller->collectionView()->numberOfItemsInSection(0) == 4;
    }));
    // The controller and the list model must give the same message for the new row. If they
    // disagreed after the batch, a cell would show one message and act on another.
    EXPECT_EQ(controller->_messageAtIndexPath(item(rowOf(fourth))), controller->mall()->messageAtTableIndexPath(item(rowOf(fourth))));
    EXPECT_TRUE(isRead(second)) << "the read message stays read";
    EXPECT_FALSE(controller->currentUpdateContext()) << "the update context lives only while its batch runs";
    EXPECT_EQ(controller->collectionView()->lastBatchAnimation().appearing.size() >= 1, true);
}

TEST_F(ConversationViewControllerTest, APushedSingleMessageIsTitledByItsPlaceAndAdvancesWithinTheConversation) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    auto single = MFConversationViewController::init();
    single->setReferenceMessageShowAsConversationMessageSourcesAnimated(second, false, {}, false);
    // The conversation's controller works out the title from the place of the other controller's
    // reference message in its own list. The place counts from one: row 1 of three rows gives
    // "Message 2 of 3". Without a reference message there is no place, and so no title.
    const auto title = controller->titleForSingletonConversationViewController(*single);
    ASSERT_TRUE(title);
    EXPECT_EQ(*title, "Message " + std::to_string(rowOf(second) + 1) + " of 3");
    auto nothing = MFConversationViewController::init();
    EXPECT_FALSE(controller->titleForSingletonConversationViewController(*nothing));

    // The row is noted before advancing, because advancing replaces the single controller's
    // reference message. Direction 1 moves one row down: from row 1 to row 2.
    const int64_t r = rowOf(second);
    EXPECT_TRUE(controller->conversationViewControllerCanAdvanceToNextConversationWithDirection(*single, 1));
    ASSERT_TRUE(controller->conversationViewControllerAdvanceToConversationInDirection(*single, 1));
    EXPECT_EQ(rowOf(single->referenceMailMessage()), r + 1);
    EXPECT_FALSE(single->shownAsConversation());
}

// The comparator is static and works on numbers alone, so this test needs no fixture. With newest
// first, 100 rows give a threshold of 80: row 79 yields -1, row 80 yields 0 and row 81 yields 1.
// With oldest first the sign turns round: 100 messages give 19, so row 21 is still too far down
// (-1) and row 5 is past the threshold (1).
TEST(ConversationComparators, GrowthThresholdsFollowTheSortOrder) {
    struct Case {
        uint64_t order;
        // Both are rows and become index paths in section 0's flat list before the call, while the
        // total is passed on as a plain count.
        int64_t visible, maximum;
        uint64_t total;
        int expected;
    } cases[] = {
        // Newest at the top: ask once the visible row reaches 80 % of the loaded rows.
        {1, 79, 100, 100, -1},
        {1, 80, 100, 100, 0},
        {1, 81, 100, 100, 1},
        {1, 0, 1, 1, 0}, // 0.8 truncates to 0
        // Oldest at the top: the threshold lies past the maximum by a fifth of the count.
        {0, 21, 0, 100, -1},
        {0, 19, 0, 100, 0}, // 100 * 0.19999999999999996 truncates to 19
        {0, 5, 0, 100, 1},
    };
    for (const auto& c : cases) {
        auto comparator = MFConversationViewController::growthThresholdComparatorForSortOrder(c.order);
        EXPECT_EQ(comparator(item(c.visible), item(c.maximum), c.total), c.expected)
            << "order " << c.order << " visible " << c.visible << " maximum " << c.maximum;
    }
}

TEST_F(ConversationViewControllerTest, TheOwnSourcesMailboxIsPreferredAmongCopies) {
    auto own = MailboxSource::initWithMailbox(inbox, library);
    // No message is shown; only the list's own source is handed over. That is enough for the
    // comparator, which looks at the mailbox of each copy.
    controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(nullptr, true, {own}, false);
    auto comparator = controller->_duplicatePreferenceComparator();
    mail::MFMessageInfo inInbox, inArchive, nowhere;
    inInbox.setMailboxID(inbox->mailboxID());
    inArchive.setMailboxID(archive->mailboxID());
    nowhere.setMailboxID(999999);
    // Here 1 means that the first argument is the preferred copy. This is the opposite sense to
    // the loading comparator, where -1 puts the first argument ahead.
    EXPECT_EQ(comparator(inInbox, inArchive), 1) << "the copy in the controller's own source comes first";
    EXPECT_EQ(comparator(inArchive, inInbox), -1);
    EXPECT_EQ(comparator(nowhere, nowhere), 0) << "two copies found nowhere are equal";
    EXPECT_EQ(comparator(inInbox, inInbox), 0);
}

TEST_F(ConversationViewControllerTest, HeaderOptionsAndQuotedTextFollowTheRowAndTheMailbox) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    // The fifth message has the thread's subject and answers its last message, so it joins the
    // conversation as a fourth row although it is filed in the archive.
    auto elsewhere = add("e", "Re: Plans", 5, "c", archive, "Filed away.");
    ASSERT_TRUE(elsewhere);
    ASSERT_NO_FATAL_FAILURE(open(second, 4));
    EXPECT_FALSE(controller->_shouldShowMailboxForMessage(first));
    EXPECT_TRUE(controller->_shouldShowMailboxForMessage(elsewhere)) << "another mailbox than the reference message's";
    // A message under a mailbox sash opens below the sash, whatever the text size makes it.
    auto& configurator = *controller->cellConfigurator();
    // The expected offset is taken from the sash's current height and not from a fixed number, so
    // it stays right at other text sizes. A row without a sash moves by nothing.
    EXPECT_EQ(controller->cellConfiguratorAnimationOffsetForExpandingCellAtIndexPath(configurator, item(rowOf(elsewhere))),
              (tv::TVSize{0, MFMessageSashHeaderBlock::heightForCurrentFontMetrics()}));
    EXPECT_EQ(controller->cellConfiguratorAnimationOffsetForExpandingCellAtIndexPath(configurator, item(rowOf(first))),
              (tv::TVSize{0, 0}));
    EXPECT_EQ(controller->_headerDisplayOptionsForMessageDisplayedAsSingleMessage(first, true), 1u);
    // The oldest row shows its quoted text; the others collapse it.
    const int64_t oldest = controller->conversationSortOrder() == 1 ? 3 : 0;
    for (int64_t r = 0; r < 4; ++r)
        EXPECT_EQ(controller->_shouldAutomaticallyCollapseQuotedContentForCellAtIndex(r), r != oldest) << "row " << r;
}

} // namespace
} // namespace tessel::quillon

namespace tessel::quillon {
namespace {

TEST_F(ConversationViewControllerTest, ReadStateChangesReachTheRowsAndOnlyUnreadRowsOpenExpanded) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(third, 3));
    // The state is read through the list model for the message's present row, so a change counts
    // only once it has got that far. The call fills in both flags, and only the unread one is
    // used.
    auto rowUnread = [&](const mail::MFMailMessageRef& m) {
        bool unread = false, unflagged = false;
        controller->mall()->getConversationStateAtTableIndexPathHasUnreadHasUnflagged(item(rowOf(m)), &unread, &unflagged);
        return unread;
    };
    EXPECT_FALSE(rowUnread(second)) << "each row has its own message's state";
    EXPECT_TRUE(rowUnread(first));
    // The flag is set straight in the library, past the controller. The model learns of it by
    // notification, which is why the next line waits and does not check at once.
    ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsRead, true}}, {first}));
    EXPECT_TRUE(waitFor([&] { return !rowUnread(first); })) << "a read flag set elsewhere reaches the row";
}

} // namespace
} // namespace tessel::quillon

namespace tessel::quillon {
namespace {

TEST_F(ConversationViewControllerTest, TheCopyInTheListsOwnMailboxIsTheOneShown) {
    // The same message filed in two mailboxes; the list shows the inbox.
    auto archived = add("a", "Plans", 1, "", archive, "The first message.");
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_TRUE(archived);
    auto own = MailboxSource::initWithMailbox(inbox, library);
    controller->setReferenceMessageShowAsConversationMessageSourcesAnimated(third, true, {own}, false);
    // Three rows, not four, show that the two copies were folded into one. The preference for a
    // copy takes effect while the rows are being made, so the list's own source must already be
    // passed with the reference message.
    ASSERT_TRUE(waitFor([&] { return controller->mall()->isLoaded() && controller->mall()->messageCount() == 3; }))
        << controller->mall()->messageCount() << " rows";
    for (int64_t r = 0; r < 3; ++r) {
        auto m = controller->mall()->messageAtTableIndexPath(item(r));
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->mailbox());
        EXPECT_EQ(m->mailbox()->mailboxID(), inbox->mailboxID()) << "row " << r << " " << m->subject();
    }
    // Rows and flattened indexes agree in the conversation's flat list.
    for (int64_t r = 0; r < 3; ++r) {
        auto m = controller->mall()->messageAtTableIndexPath(item(r));
        EXPECT_EQ(controller->mall()->flattenedIndexOfMessage(m), static_cast<uint64_t>(r));
        EXPECT_EQ(controller->mall()->messageAtFlattenedIndex(static_cast<uint64_t>(r)), m);
    }
}

} // namespace
} // namespace tessel::quillon

namespace tessel::quillon {
namespace {

TEST_F(ConversationViewControllerTest, APushedMessagesPanPopsOnlyDownwardsNearTheTopAndAFlingCounts) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    // A single message pushed from the conversation; the pan is made when it appears.
    auto single = MFConversationViewController::init();
    single->setDelegate(controller);
    single->setReferenceMessageShowAsConversationMessageSourcesAnimated(first, false, {}, false);
    // The conversation becomes the bottom of a navigation stack and the single message goes on
    // top. The pan needs something underneath to return to, and the later checks read the top of
    // this stack.
    auto nav = tv::TVNavigationController::create(controller);
    window->setRootViewController(nav);
    nav->pushViewControllerAnimated(single, false);
    window->layoutIfNeeded();
    ASSERT_TRUE(single->popRecognizer()) << "a secondary controller gets the pan";
    auto& pan = *single->popRecognizer();
    auto holder = pan.view();
    ASSERT_TRUE(holder);
    // The test values are in window coordinates while the cases are measured from the top of the
    // pan's view, so the view's origin in the window is added to each location.
    const auto origin = holder->convertPointToView({0, 0}, nullptr);
    // A downward pan may begin if it starts near the top or if the list is at its top; either is
    // enough. The first case meets neither condition, the next two meet one each, and the last
    // meets both but goes upwards.
    struct Case {
        double startY, offsetY, velocityY;
        bool begins;
        const char* what;
    } cases[] = {
        {100, 50, 300, false, "well below the top with the list scrolled"},
        {80, 50, 300, true, "near the top"},
        {100, 5, 300, true, "the list at its top"},
        {80, 0, -300, false, "upwards"},
    };
    for (const auto& c : cases) {
        single->collectionView()->setContentOffset({0, c.offsetY});
        // The location given is where the finger is now, 20 points after it started. For a start
        // at 80 the location is 100 and the translation is 20, which takes the controller back to
        // 80.
        pan.setTestValues({origin.x + 10, origin.y + c.startY + 20}, {0, 20}, {0, c.velocityY});
        EXPECT_EQ(single->gestureRecognizerShouldBegin(pan), c.begins) << c.what;
    }
    EXPECT_FALSE(controller->popRecognizer()) << "the primary controller has none";

    // A release at 40 % going slowly returns to the message; a fling pops
    // and is counted.
    counterlog::clearScalarsForTesting();
    const double range = holder->bounds().height();
    // Each state the pan moves to reaches the controller through its action.
    auto drag = [&](double velocityY) {
        pan.setTestValues({origin.x + 10, origin.y + 20}, {0, 0}, {0, velocityY});
        // Values are set before each state, because setting the state runs the action, and the
        // action reads the location, translation and velocity of that moment.
        pan.setTestState(tv::TVGestureRecognizerState::Began);
        pan.setTestValues({origin.x + 10, origin.y + 0.4 * range}, {0, 0.4 * range}, {0, velocityY});
        pan.setTestState(tv::TVGestureRecognizerState::Changed);
        pan.setTestState(tv::TVGestureRecognizerState::Ended);
    };
    drag(100);
    EXPECT_EQ(counterlog::valueForScalarKey(MFConversationViewController::kUsedInteractivePopGestureKey).value_or(0), 0);
    EXPECT_TRUE(nav->topViewController() == single) << "a slow release short of half way stays on the message";
    drag(900);
    EXPECT_EQ(counterlog::valueForScalarKey(MFConversationViewController::kUsedInteractivePopGestureKey).value_or(0), 1);
    EXPECT_TRUE(controller->animationController()->isTransitioningBack());
    // The count and the transition are there as soon as the drag ends, but the stack changes only
    // when the animation is over, so this check waits.
    EXPECT_TRUE(waitFor([&] { return nav->topViewController() == controller; })) << "a fling pops the message";
}

TEST_F(ConversationViewControllerTest, APressExpandsACollapsedRowOnlyWhileNoRowHasItsActionsOpen) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(third, 3));
    auto recognizer = controller->cellExpansionRecognizer();
    ASSERT_TRUE(recognizer);
    const auto row = rowOf(second);
    ASSERT_GE(row, 0);
    auto cell = std::dynamic_pointer_cast<MFConversationViewCell>(controller->collectionView()->cellForItemAtIndexPath(item(row)));
    ASSERT_TRUE(cell);
    ASSERT_FALSE(cell->isExpanded()) << "the read message in the middle starts collapsed";
    // The touch takes its place in window coordinates, hence the conversion from the middle of the
    // cell.
    const auto center = cell->convertPointToView({cell->bounds().midX(), cell->bounds().midY()}, nullptr);
    struct Case {
        const char* name;
        bool swipeOpen;
        bool begins;
    } cases[] = {
        {"no row open", false, true},
        {"a row with its actions open", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = std::dynamic_pointer_cast<MFSwipableCollectionViewLayout>(controller->collectionView()->collectionViewLayout());
        ASSERT_TRUE(layout);
        // The swiped row is row 0, not the row being pressed: actions open on any row stop a press
        // elsewhere from expanding. An empty path closes the open row.
        layout->setSwipedIndexPathAnimatedCompletion(c.swipeOpen ? std::optional(item(0)) : std::nullopt, false, nullptr);
        // One recognizer serves both cases. It is reset before each touch, and the touch is
        // cancelled afterwards, so the state left by the first press cannot decide the second.
        recognizer->reset();
        auto touch = std::make_shared<tv::TVTouch>();
        touch->window_ = window;
        touch->windowLocation_ = center;
        touch->phase_ = tv::TVTouchPhase::Began;
        tv::TVEvent event;
        recognizer->touchesBegan({touch}, event);
        EXPECT_EQ(recognizer->state() == tv::TVGestureRecognizerState::Began, c.begins);
        recognizer->touchesCancelled({touch}, event);
    }
}

// The press recognizer follows every touch on the conversation and begins
// on a collapsed row; a finger dragging from there still scrolls the list.
TEST_F(ConversationViewControllerTest, AFingerDraggingFromACollapsedRowScrollsTheListBesideThePressRecognizer) {
    std::string lines;
    // The 120 lines make the last message far taller than the window, so the list has room to
    // scroll. The thread is built by hand here because addThread's messages are short.
    for (int i = 0; i < 120; ++i) lines += "Line " + std::to_string(i) + " of a long message.\r\n";
    first = add("a", "Minutes", 1, "", nullptr, "The first message.");
    second = add("b", "Re: Minutes", 2, "a", nullptr, "The second message.");
    third = add("c", "Re: Minutes", 3, "b", nullptr, lines);
    ASSERT_TRUE(first && second && third);
    ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsRead, true}}, {second}));
    // The read flag is set on the object at hand as well as in the library, so that neither of
    // them still calls the message unread. An unread message would open expanded, and the test
    // needs a collapsed row to press on.
    second->setMessageFlags(second->messageFlags() | mail::kMFMessageFlagRead);
    ASSERT_NO_FATAL_FAILURE(open(third, 3));
    auto cv = controller->collectionView();
    ASSERT_TRUE(waitFor([&] {
        window->layoutIfNeeded();
        return cv->contentSize().height > cv->bounds().height() + 100;
    })) << "the conversation is taller than the screen";
    ASSERT_TRUE(controller->cellExpansionRecognizer());
    auto cell = std::dynamic_pointer_cast<MFConversationViewCell>(cv->cellForItemAtIndexPath(item(rowOf(second))));
    ASSERT_TRUE(cell);
    ASSERT_FALSE(cell->isExpanded());
    const auto start = cell->convertPointToView({cell->bounds().midX(), cell->bounds().midY()}, nullptr);
    // The finger moves up by 60 points. Starting below 80 keeps it at least 20 points inside the
    // window all the way.
    ASSERT_GT(start.y, 80);
    const double before = cv->contentOffset().y;
    tv::TVEventInjector inject(window);
    auto touch = inject.touchDown(start);
    for (double dy = 10; dy <= 60; dy += 10) inject.touchMove(touch, {start.x, start.y - dy});
    inject.touchMove(touch, {start.x, start.y - 60}); // at rest: no flick
    inject.touchUp(touch);
    inject.flush();
    // The finger moved up by 60 and the content must follow by just that much. Nothing may be lost
    // to the press recognizer, and nothing added by a flick after the release.
    EXPECT_DOUBLE_EQ(cv->contentOffset().y - before, 60);
}

TEST_F(ConversationViewControllerTest, APressHeldOnARowLiftsItsMessagesIntoADragAndStopsTheExpansion) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(third, 3));
    auto cv = controller->collectionView();
    auto drag = cv->dragInteraction();
    ASSERT_TRUE(drag) << "the controller is the collection view's drag delegate";
    EXPECT_EQ(drag->liftDelay(), MFConversationViewController::kDragLiftDelay);
    const auto row = rowOf(second);
    auto cell = std::dynamic_pointer_cast<MFConversationViewCell>(cv->cellForItemAtIndexPath(item(row)));
    ASSERT_TRUE(cell);
    ASSERT_FALSE(cell->isExpanded());
    // The lambda holds the cell variable by reference, so it presses on whatever cell that
    // variable names at the time. The last part of the test relies on this when it puts the
    // expanded cell there.
    auto press = [&](tv::TVPoint inCell) {
        auto touch = std::make_shared<tv::TVTouch>();
        touch->window_ = window;
        touch->windowLocation_ = cell->convertPointToView(inCell, nullptr);
        touch->phase_ = tv::TVTouchPhase::Began;
        return touch;
    };
    tv::TVEvent event;
    auto touch = press({cell->bounds().midX(), cell->bounds().midY()});
    // The time is taken before the touch is delivered, so the span measured below covers the whole
    // delay and cannot come out too short.
    const auto pressed = std::chrono::steady_clock::now();
    drag->touchesBegan({touch}, event);
    EXPECT_FALSE(cv->hasActiveDrag()) << "nothing lifts at once";
    ASSERT_TRUE(waitFor([&] { return cv->hasActiveDrag(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(560));
    // The session belongs to the drag under way, so everything the test wants from it is read
    // before the release below ends the drag.
    const auto& session = *cv->activeDragSession();
    ASSERT_EQ(session.items.size(), 1u);
    // The pointer form of any_cast gives null for another type and does not throw. The check after
    // this one is thus about the kind of object the drag item carries.
    EXPECT_EQ(session.items.front()->suggestedName, second->subject());
    EXPECT_TRUE(std::any_cast<std::shared_ptr<MFMoveMessageTriageInteraction>>(&session.items.front()->localObject))
        << "a drop inside the application can move the message";
    EXPECT_EQ(session.dataOwner, controller->_collectionViewDataOwnerForItemAtIndexPath(item(row)));
    // While the drag is under way a press does not expand the row.
    auto recognizer = controller->cellExpansionRecognizer();
    ASSERT_TRUE(recognizer);
    recognizer->reset();
    auto second_touch = press({cell->bounds().midX(), cell->bounds().midY()});
    recognizer->touchesBegan({second_touch}, event);
    EXPECT_NE(recognizer->state(), tv::TVGestureRecognizerState::Began);
    recognizer->touchesCancelled({second_touch}, event);
    // The test moves the touch on to its next phase by hand; delivering it does not do so. The
    // reset after the release then readies the interaction for the second press.
    touch->phase_ = tv::TVTouchPhase::Ended;
    drag->touchesEnded({touch}, event);
    EXPECT_FALSE(cv->hasActiveDrag()) << "the release ends the drag";
    drag->reset();

    // An expanded message lifts only from its header.
    auto expanded = std::dynamic_pointer_cast<MFExpandedMessageCell>(cv->cellForItemAtIndexPath(item(rowOf(third))));
    ASSERT_TRUE(expanded);
    cell = expanded;
    // Five points above the cell's lower edge lies in the message's body, well away from the
    // header.
    auto body = press({expanded->bounds().midX(), expanded->bounds().maxY() - 5});
    drag->touchesBegan({body}, event);
    // The recognizer does reach its began state, so the delay is known to have run out. That there
    // is no drag afterwards is then a refusal, not a press that was still too short.
    ASSERT_TRUE(waitFor([&] { return drag->state() == tv::TVGestureRecognizerState::Began; }));
    EXPECT_FALSE(cv->hasActiveDrag()) << "a press on the body lifts nothing";
    body->phase_ = tv::TVTouchPhase::Ended;
    drag->touchesEnded({body}, event);
    drag->reset();
}

TEST_F(ConversationViewControllerTest, DraggedMessagesAreNamedBySubjectAndAlertsOfTheShownConversationAreQuiet) {
    // This is checked before anything is opened: without a shown conversation the result is empty,
    // not a set with nothing in it.
    EXPECT_FALSE(controller->mf_suppressedApplicationContexts()) << "nothing shown, nothing suppressed";
    auto untitled = add("u", "", 1, "", nullptr, "No subject here.");
    ASSERT_TRUE(untitled);
    ASSERT_NO_FATAL_FAILURE(open(untitled, 1));
    auto items = controller->_dragItemsForItemAtIndexPath(item(0));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    // The name comes from the subject, and an empty subject is replaced by the localized text that
    // stands for it, so a dropped item is never without a name.
    EXPECT_EQ(items->front().suggestedName, MFLocalizedString("NO_SUBJECT"));
    EXPECT_FALSE(controller->_dragItemsForItemAtIndexPath(item(5))) << "a row without messages";
    auto suppressed = controller->mf_suppressedApplicationContexts();
    ASSERT_TRUE(suppressed);
    EXPECT_EQ(suppressed->size(), 1u);
    // The alerts held back are exactly those of the conversation on screen, so both calls must
    // return the same set once a message is open.
    EXPECT_EQ(controller->mf_currentApplicationContexts(), *suppressed);

    tv::TVView v(tv::TVRect{0, 0, 200, 80});
    // The default rectangle is the upper half of the view at full width: 200 by 80 gives 200 by 40
    // from the same origin.
    EXPECT_EQ(MFConversationViewController::_defaultSourceRectForView(v), (tv::TVRect{0, 0, 200, 40}));
}

} // namespace
} // namespace tessel::quillon

namespace tessel::quillon {
namespace {

TEST_F(ConversationViewControllerTest, OnlyAWidthChangeRelaysTheItemsAndTheKeyboardInsetComesBack) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    auto cv = controller->collectionView();
    window->layoutIfNeeded();
    // The number of size queries so far is the yardstick. Laying out first makes sure that no
    // query still due from opening is counted against the size changes below.
    const auto asked = cv->itemSizeQueryCount();
    {
        // Each change of size has a coordinator of its own. The controller counts as rotating from
        // the call until finish runs the completion.
        tv::TVViewControllerTransitionCoordinator taller;
        controller->viewWillTransitionToSizeWithTransitionCoordinator({390, 900}, taller);
        EXPECT_TRUE(controller->isRotating());
        EXPECT_EQ(cv->itemSizeQueryCount(), asked) << "a height-only change keeps the layout";
        taller.finish();
        EXPECT_FALSE(controller->isRotating());
    }
    {
        tv::TVViewControllerTransitionCoordinator wider;
        controller->viewWillTransitionToSizeWithTransitionCoordinator({600, 844}, wider);
        EXPECT_GT(cv->itemSizeQueryCount(), asked) << "a new width measures the items again";
        wider.finish();
    }
    // The inset under the bottom padding (which the keyboard recomputes).
    auto inset = [&] { return cv->contentInset().bottom - controller->bottomPadding(); };
    const double base = inset();
    // Two rounds show that nothing adds up. An overlap of 300 given twice makes base + 300 and not
    // base + 600, and an overlap of 0 leads back to base each time, so the second round starts
    // where the first did.
    for (int i = 0; i < 2; ++i) {
        controller->keyboardAvoidanceAdjustForOverlap(300);
        EXPECT_DOUBLE_EQ(inset(), base + 300);
        controller->keyboardAvoidanceAdjustForOverlap(300);
        EXPECT_DOUBLE_EQ(inset(), base + 300) << "the same overlap again changes nothing";
        controller->keyboardAvoidanceAdjustForOverlap(0);
        EXPECT_DOUBLE_EQ(inset(), base);
    }
}

TEST_F(ConversationViewControllerTest, AStoredHeightUnderTheCurrentKeyOpensTheMessageAtItsHeightAndTheViewPresentsItsAttachments) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    // The key names the visible width and the conversation.
    auto parts = MFParseSizeMetadataKey(controller->_currentSizeMetadataKey());
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->version, "1.0");
    EXPECT_EQ(parts->width, controller->collectionView()->bounds().width());
    EXPECT_FALSE(parts->single);

    auto& configurator = *controller->cellConfigurator();
    const auto path = item(rowOf(first));
    const double minimum = controller->_minimumItemHeight();
    // The height used is the larger of the stored one and the minimum: minimum + 400 is kept,
    // while 1 is raised to the minimum. Values that cannot be read also give the minimum. Forty
    // nines read as a number would be far above it, so that case shows that the value is refused,
    // not merely raised.
    struct Case {
        std::vector<uint8_t> value;
        double expected;
    } cases[] = {
        {MFStoredHeightValue(minimum + 400), minimum + 400},
        {MFStoredHeightValue(1), minimum},                       // never below the least height
        {std::vector<uint8_t>{'1', '2', 'x'}, minimum},          // not a number
        {std::vector<uint8_t>(40, '9'), minimum},                // too long to be one
    };
    for (const auto& c : cases) {
        // Each pass overwrites the value of the pass before under the same key, and the height is
        // asked for afresh, so the cases do not affect one another.
        ASSERT_TRUE(first->setMetadataValueForKey(controller->_currentSizeMetadataKey(), &c.value));
        EXPECT_EQ(controller->cellConfiguratorTargetHeightForExpandingCellAtIndexPath(configurator, path), c.expected)
            << std::string(c.value.begin(), c.value.end());
    }

    // A hosted message's attachments are presented from the conversation view.
    std::shared_ptr<MFExpandedMessageCell> cell;
    ASSERT_TRUE(waitFor([&] {
        window->layoutIfNeeded();
        cell = expandedCellAt(rowOf(second));
        return cell && cell->messageViewController();
    }));
    auto vc = cell->messageViewController();
    EXPECT_EQ(vc->presentingViewControllerForAttachmentShowcase(*vc->_attachmentShowcase()), controller);
}

TEST_F(ConversationViewControllerTest, ScrollingTowardsOlderMessagesAsksForThemOnlyWithADataNetwork) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    auto cv = controller->collectionView();
    auto& network = mail::MFNetworkController::sharedInstance();
    // The case that asks comes last on purpose. Asking moves the next permitted time into the
    // future, and a case after it would fail the check at the top of the loop.
    const struct {
        const char* what;
        bool data;
        double velocity; // oldest at the top: upwards is towards the older messages
        bool asks;
    } cases[] = {
        {"no data network", false, -800, false},
        {"towards the newer ones", true, 800, false},
        {"towards the older ones", true, -800, true},
    };
    for (const auto& c : cases) {
        const auto before = controller->nextAvailableLoadMoreInterval();
        // No waiting time may be running when a case starts. Otherwise the comparison at the end
        // would be true without this case having asked for anything.
        ASSERT_LE(before, std::chrono::steady_clock::now()) << c.what;
        network.setDataAvailable(c.data);
        cv->setTracking_(true, c.velocity);
        controller->scrollViewDidScroll(*cv);
        cv->setTracking_(false);
        // The network controller is shared by the whole process, so it is set back before the
        // expectation. The only assertion that can leave the loop early stands before the network
        // is switched off.
        network.setDataAvailable(true);
        EXPECT_EQ(controller->nextAvailableLoadMoreInterval() > std::chrono::steady_clock::now(), c.asks) << c.what;
    }
}

TEST_F(ConversationViewControllerTest, ADragReleasedInsideTheHeadersTravelComesToRestOnOneOfItsEnds) {
    ASSERT_NO_FATAL_FAILURE(addThread());
    ASSERT_NO_FATAL_FAILURE(open(second, 3));
    auto header = controller->conversationHeaderView();
    ASSERT_TRUE(header);
    const double travel = header->maximumTravel();
    // The travel must be more than nothing, or both ends would be the same point and the two cases
    // could not be told apart.
    ASSERT_GT(travel, 1);
    const double top = controller->collectionView()->contentInset().top;
    const struct {
        double at; // part of the travel where the drag would rest
        double rest;
        bool collapsed;
    } cases[] = {{0.9, travel - top, true}, {0.3, -top, false}};
    for (const auto& c : cases) {
        // An offset of -top shows the whole header, and travel - top has it collapsed. With a
        // travel of 100 and a top inset of 150, the first drag would rest at -60 and is moved to
        // -50; the second would rest at -120 and goes back to -150.
        tv::TVPoint target{0, c.at * travel - top};
        // The target is passed by pointer and rewritten in place, so the test reads the corrected
        // resting place from the same variable.
        controller->scrollViewWillEndDraggingWithVelocity({0, 0.1}, &target);
        EXPECT_DOUBLE_EQ(target.y, c.rest) << c.at;
        EXPECT_EQ(header->isCollapsed(), c.collapsed) << c.at;
    }
}

// The quoted text of a stored reply is the message its headers name, not
// the last one its sender wrote.
class StoredReplyAncestor : public ConversationViewControllerTest {
protected:
    // Files a raw message in the inbox, so that its threading headers are parsed as those of
    // received mail are. The threading argument holds whole header lines, each with its own line
    // end, because it goes in unchanged before Content-Type; an empty one adds no line. The hour
    // is added to 10, so 1 means 11:00 and larger numbers are later messages.
    mail::MFLibraryMessageRef store(const std::string& from, const std::string& to, const std::string& subject, int hour,
                                    const std::string& id, const std::string& threading) {
        std::string m = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: 02 Feb 2026 " +
                        std::to_string(10 + hour) + ":00:00 +0000\r\nMessage-ID: <" + id + "." + tag + ">\r\n" + threading +
                        "Content-Type: text/plain\r\n\r\nText.\r\n";
        auto added = library->addMessages({{std::vector<uint8_t>(m.begin(), m.end()), {}, 0, std::nullopt}}, *inbox);
        // A fatal assertion cannot be used in a function that returns a value. The failure is
        // recorded here and null is returned, and the tests stop on that null themselves.
        EXPECT_TRUE(added.ok() && !added->empty());
        return added.ok() && !added->empty() ? added->front() : nullptr;
    }
    // Builds an id in the same form that store writes into Message-ID, tag included. If the two
    // differed, a reference would name no stored message.
    std::string ref(const std::string& id) { return "<" + id + "." + tag + ">"; }
    // The ancestor the conversation gives its row's message, as a message
    // view asks for it.
    mail::MFMailMessageRef ancestorOf(const mail::MFLibraryMessageRef& stored) {
        // The message is fetched from the list model by way of its flattened index, because the
        // controller is asked about the object its row shows and not about the one that store
        // returned.
        auto shown = controller->mall()->messageAtFlattenedIndex(controller->mall()->flattenedIndexOfMessage(stored));
        EXPECT_TRUE(shown) << stored->subject();
        if (!shown) return nullptr;
        auto viewer = std::make_shared<MFMessageViewController>();
        return controller->messageViewControllerMostRecentAncestorMessageForMessage(*viewer, shown);
    }
    // Messages are compared by library id, since the same stored message may be held in different
    // objects. Null, or a message from outside the library, gives 0.
    static uint32_t idOf(const mail::MFMailMessageRef& m) {
        auto stored = std::dynamic_pointer_cast<mail::MFLibraryMessage>(m);
        return stored ? stored->libraryID() : 0;
    }
};

TEST_F(StoredReplyAncestor, InReplyToNamesTheAncestorOverTheSendersLastMessage) {
    // Carol's aside is the later of the two references and comes from the same sender as the
    // reply, so choosing by date or by sender would pick it. Only In-Reply-To leads to Alice's
    // message. The aside has just a References line, and its single entry is enough to find the
    // same ancestor.
    auto plan = store("alice@example.com", "bob@example.com", "Plans", 1, "a", "");
    auto aside = store("carol@example.com", "bob@example.com", "Re: Plans", 2, "b", "References: " + ref("a") + "\r\n");
    auto reply = store("carol@example.com", "alice@example.com", "Re: Plans", 3, "c",
                       "In-Reply-To: " + ref("a") + "\r\nReferences: " + ref("a") + " " + ref("b") + "\r\n");
    ASSERT_TRUE(plan && aside && reply);
    ASSERT_NO_FATAL_FAILURE(open(reply, 3));
    EXPECT_EQ(idOf(ancestorOf(reply)), plan->libraryID()) << "the message In-Reply-To names, though Carol wrote since";
    EXPECT_EQ(idOf(ancestorOf(aside)), plan->libraryID());
    EXPECT_EQ(ancestorOf(plan), nullptr) << "no reply prefix";

    // The reply's hosted message view credits its quoted text to Alice.
    ASSERT_TRUE(waitFor([&] {
        window->layoutIfNeeded();
        auto cell = expandedCellAt(rowOf(reply));
        return cell && cell->messageViewController();
    }));
    auto viewer = expandedCellAt(rowOf(reply))->messageViewController();
    auto shown = controller->mall()->messageAtFlattenedIndex(controller->mall()->flattenedIndexOfMessage(reply));
    auto attribution = viewer->messageContentViewQuotedContentAttributionForMessage(*viewer->messageContentView(), shown);
    ASSERT_TRUE(attribution);
    // The From line has an address and no display name, so the address is what appears as the
    // sender's name.
    EXPECT_EQ(attribution->senderName().value_or(""), "alice@example.com");
}

TEST_F(StoredReplyAncestor, WithoutInReplyToTheNewestReferenceNotDeletedIsTheAncestor) {
    auto plan = store("alice@example.com", "bob@example.com", "Plans", 1, "a", "");
    auto gone = store("alice@example.com", "bob@example.com", "Re: Plans", 2, "b", "References: " + ref("a") + "\r\n");
    auto reply = store("carol@example.com", "dave@example.com", "Re: Plans", 3, "c",
                       "References: " + ref("a") + " " + ref("b") + "\r\n");
    ASSERT_TRUE(plan && gone && reply);
    // The reply lists a and then b. With b deleted the conversation opens with two rows, and the
    // search goes back from b to a, which is still there.
    ASSERT_TRUE(library->setFlagsForMessages({{mail::MessageIsDeleted, true}}, {gone}));
    ASSERT_NO_FATAL_FAILURE(open(reply, 2));
    EXPECT_EQ(idOf(ancestorOf(reply)), plan->libraryID()) << "the deleted reference is passed over";
}

} // namespace
} // namespace tessel::quillon
