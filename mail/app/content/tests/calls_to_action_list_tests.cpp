// The calls-to-action list: its sections and rows, its preferred size, the
// rows' buttons and what each confirmation screen does inside the list's
// navigation, the reports it passes on; its picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "mail/app/content/message_call_to_action_cell.h"
#include "mail/app/content/message_call_to_action_list_unsubscribe.h"
#include "mail/app/content/message_calls_to_action_controller.h"
#include "mail/app/content/message_suggestion_session_proxy.h"
#include "mail/app/content/tests/call_to_action_fixture.h"
#include "mail/app/content/tests/golden_pictures.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/content/tests/sender_account.h"
#include "platform/composesheet/mf_accessibility.h"
#include "platform/composesheet/mf_font_metric_cache.h"
#include "platform/runloop/runloop.h"
#include "platform/timezone/timezone.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {
namespace {

using namespace cta_testing;
using namespace std::chrono_literals;

constexpr int64_t kPiDay = 1773480600; // 2026-03-14 09:30:00 UTC

std::string L(const char* key) { return MFLocalizedString(key); }

// The content view's part: hears what the list passes on, and what the
// list looked like then.
struct Handler : MFSuggestionHandlingDelegate {
    // Weak, so the handler doesn't keep a list alive after showList has replaced it. It is filled
    // in by showList, because the list needs the handler before it exists itself.
    std::weak_ptr<MessageCallsToActionController> list;
    std::vector<std::string> journal;
    // For each report heard while the list was alive, tells whether the row had already left the
    // list. This is how the tests see the order of removal and report, which the journal alone
    // can't show.
    std::vector<bool> rowGone;
    // Requests to present something leave no trace in the journal; the tests look at the list and
    // the navigation controller for the screens instead.
    void showConfirmationForActionPresentationSource(const MessageCallToActionRef&, const std::shared_ptr<tv::TVView>&) override {}
    void ignoreAction(const MessageCallToActionRef&) override {}
    void displayMultipleCallsToActionPresentationSource(const std::vector<MessageCallToActionRef>&,
                                                        const std::shared_ptr<tv::TVView>&) override {}
    void record(const std::string& what, const MessageCallToActionRef& a) {
        // An entry is the verb and the title, as in "ignored Lunch". A call to action without a
        // title leaves the verb and a trailing space.
        journal.push_back(what + " " + a->title().value_or(""));
        // The list is asked during the report, not afterwards. A later lookup would find the row
        // gone even if it had been removed after the handler heard.
        if (auto l = list.lock()) rowGone.push_back(!l->indexPathForActionContainingGroup(a));
    }
    void didConfirmAction(const MessageCallToActionRef& a) override { record("confirmed", a); }
    void didIgnoreAction(const MessageCallToActionRef& a) override { record("ignored", a); }
};

class CallsToActionListTest : public ::testing::Test {
protected:
    // Text size, fonts, time zone, suggestion decisions, geocoder, unsubscribe detector and
    // calendar events are shared by the whole process. They are put into a known state here so
    // that a case doesn't depend on which ones ran before it.
    void SetUp() override {
        tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
        compose::MFSetAccessibilityLargeTextEnabled(false);
        // Comes after the text size and accessibility settings, so that metrics measured under an
        // earlier setting are dropped and not reused for the layouts below.
        compose::MFFontMetricCache::sharedFontMetricCache().invalidate();
        ASSERT_TRUE(timezone::setDefaultTimeZoneName(std::string("UTC")));
        // The ignore test waits until a decision exists. One left from an earlier case would end
        // that wait at once and prove nothing.
        hintminer::HMSuggestionsService::serviceForMail().resetForTesting();
        hintminer::HMEvent::setGeocoderForTesting(nullptr);
        compose::MFListUnsubscribeDetector::resetForTesting();
        calendar::CalEventStore::removeAllEvents();
        setLetterAidFeatures({5});
    }
    void TearDown() override {
        hintminer::HMSuggestionsService::serviceForMail().resetForTesting();
        timezone::setDefaultTimeZoneName(std::nullopt);
        // Waits for mail work that a case has started, so that it doesn't run on into the next
        // case. The queue may be null, in which case there is nothing to wait for.
        if (auto queue = MFDeliveryQueue::sharedDeliveryQueue()) queue->waitUntilIdle();
    }

    // One phone number and no addresses. State 1 is a new contact that opens a card, and state 3
    // has no card and is confirmed straight from its row.
    static MessageCallToActionRef contact(const std::string& name, int64_t state = 1) {
        return MessageCallToActionRealtimeContact::callToActionForRealtimeContact(
            foundContact(state, name, {}, {{"4155550100", "mobile"}}));
    }
    // Events share one start time, so their titles tell them apart in the journal and in the rows.
    static MessageCallToActionRef event(const std::string& title, int64_t state = 1) {
        return MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(foundEvent(state, title, kPiDay));
    }
    static MessageCallToActionRef unsubscribe() {
        return MessageCallToActionListUnsubscribe::callToActionForListUnsubscribeSuggestion(unsubscribeOffer());
    }

    // The list in a navigation controller shown in a window, as its popover does.
    std::shared_ptr<MessageCallsToActionController> showList(std::vector<MessageCallToActionRef> actions) {
        // Replaces the session, the navigation controller and the window's root, but keeps the
        // handler. A case that shows a second list therefore still has the first one's journal and
        // must clear it.
        session = MessageSuggestionSession::initWithCallsToAction(actions);
        auto list = MessageCallsToActionController::initWithSuggestionSessionDelegate(session, handler);
        // Has to be set before buttons are pressed; without it reports are still journalled, but
        // rowGone stays empty.
        handler->list = list;
        navigation = tv::TVNavigationController::create(list);
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        // Rows are read right after showList returns, so the table must have been laid out by
        // then.
        window->layoutIfNeeded();
        return list;
    }
    // Null if the table has no cell of this type at the path. Ask again after the list has
    // changed, as a view obtained earlier may belong to a cell that now shows something else.
    std::shared_ptr<_MessageCallToActionCellView> row(MessageCallsToActionController& list, tv::TVIndexPath path) {
        auto cell = std::dynamic_pointer_cast<MessageCallToActionCell>(list.tableView()->cellForRowAtIndexPath(path));
        return cell ? cell->actionView() : nullptr;
    }
    // Runs the main run loop, so transitions and callbacks can proceed while waiting. The result
    // is false if the condition doesn't hold within five seconds, so callers assert on it.
    bool waitFor(const std::function<bool()>& condition) { return runloop::RunLoop::main().runUntil(condition, 5s); }

    // 320 by 500 is also the largest size the list asks for, so preferred sizes fit into this
    // window.
    std::shared_ptr<tv::TVWindow> window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 320, 500});
    std::shared_ptr<tv::TVNavigationController> navigation;
    MessageSuggestionSessionRef session;
    std::shared_ptr<Handler> handler = std::make_shared<Handler>();
};

// ---- Sections and rows ---------------------------------------------------------------


TEST_F(CallsToActionListTest, OneSectionPerCategoryInTheOrderTheSessionGivesRowsSortedWithin) {
    // Given as Zed, Lunch, Ann, so neither the grouping nor the order of rows can come from the
    // input order.
    auto zed = contact("Zed Ax"), ann = contact("Ann Lee");
    auto lunch = event("Lunch");
    auto list = showList({zed, lunch, ann});
    EXPECT_EQ(list->title(), L("MULTIPLE_SUGGESTIONS_TITLE"));
    EXPECT_TRUE(list->hidesBottomBarWhenPushed());
    EXPECT_EQ(list->tableView()->style(), tv::TVTableViewStyle::Grouped);
    EXPECT_EQ(list->tableView()->estimatedRowHeight(), 75);
    // The list doesn't hold the session it was given but a proxy around it, and the order of
    // sections comes from walking the proxy's set.
    ASSERT_TRUE(std::dynamic_pointer_cast<_MessageSuggestionSessionProxy>(list->suggestionSession()));

    // The section order is the order in which the proxy's set is walked.
    std::vector<std::string> expected;
    for (const auto& a : list->suggestionSession()->callsToAction()) {
        const auto title = a->category() == 0 ? L("CALL_TO_ACTION_CATEGORY_CONTACTS") : L("CALL_TO_ACTION_CATEGORY_EVENTS");
        // The first call to action of a category places its section and later ones are skipped, so
        // two contacts give one title.
        if (std::find(expected.begin(), expected.end(), title) == expected.end()) expected.push_back(title);
    }
    EXPECT_EQ(list->groupTitles(), expected);
    // With exactly two sections the other one is 1 - contacts, which lets the checks below hold
    // for either order.
    const size_t contacts = list->groupTitles()[0] == L("CALL_TO_ACTION_CATEGORY_CONTACTS") ? 0 : 1;
    EXPECT_EQ(list->groupedCallsToAction()[contacts], (std::vector<MessageCallToActionRef>{ann, zed}));
    EXPECT_EQ(list->groupedCallsToAction()[1 - contacts], std::vector<MessageCallToActionRef>{lunch});

    auto table = list->tableView();
    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(int64_t(contacts)), 2);
    EXPECT_EQ(list->tableViewTitleForHeaderInSection(*table, int64_t(contacts)), L("CALL_TO_ACTION_CATEGORY_CONTACTS"));
    // Ann sorts before Zed, so Zed is in row 1 although it was given first.
    EXPECT_EQ(list->indexPathForActionContainingGroup(zed), tv::TVIndexPath(int64_t(contacts), 1));
    std::vector<MessageCallToActionRef>* group = nullptr;
    EXPECT_EQ(list->indexPathForActionContainingGroup(lunch, &group), tv::TVIndexPath(int64_t(1 - contacts), 0));
    // Compares addresses: the out parameter points at the list's own group, not at a copy, so a
    // caller that changes the group changes the list.
    EXPECT_EQ(group, &list->groupedCallsToAction()[1 - contacts]);
    // A newly built offer is in no group, so the result is an empty optional, which callers must
    // test before using the path.
    EXPECT_FALSE(list->indexPathForActionContainingGroup(unsubscribe()));
    EXPECT_FALSE(list->tableViewWillSelectRowAtIndexPath(*table, {0, 0})) << "rows act through their buttons";

    auto first = row(*list, {int64_t(contacts), 0});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->callToAction(), ann);
    // The row reports to the list and not to the handler; the list deals with the report first and
    // passes it on.
    EXPECT_EQ(first->delegate(), list);
}

TEST_F(CallsToActionListTest, PreferredSizeCountsSectionsAndTheSessionsCallsToActionUpTo500) {
    struct Case {
        const char* name;
        std::vector<MessageCallToActionRef> actions;
        double height;
    } cases[] = {
        {"one section of three rows", {contact("A a"), contact("B b"), contact("C c")}, 95 + 225},
        {"two sections of two", {contact("A a"), event("Lunch")}, 2 * 95 + 2 * 75},
        {"three sections of five rows: capped", {contact("A a"), contact("B b"), event("x"), event("y"), unsubscribe()}, 500},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = showList(c.actions);
        // The height is 95 for each section and 75 for each call to action, at most 500. Three
        // contacts give 95 + 225 = 320. Three sections with five rows would give 285 + 375 = 660
        // and are cut to 500.
        EXPECT_EQ(list->preferredContentSize(), (tv::TVSize{320, c.height}));
    }
    // Removed rows still count: the proxy's set never shrinks.
    auto a = contact("A a");
    auto list = showList({a, event("Lunch")});
    // Ignored on the object itself and not through a button; the list hears of it and drops the
    // row all the same.
    a->ignore();
    EXPECT_EQ(list->groupedCallsToAction().size(), 1u);
    EXPECT_EQ(list->suggestionSession()->callsToAction().size(), 2u);
    // The two numbers come from different places: one section is left in the list, but two calls
    // to action remain in the proxy, which gives 95 + 150 = 245.
    EXPECT_EQ(list->preferredContentSize(), (tv::TVSize{320, 95 + 2 * 75}));
}

TEST_F(CallsToActionListTest, ARowShowsItsCallToActionAndFollowsItsCompletedStateWhenReused) {
    auto cell = std::make_shared<MessageCallToActionCell>(tv::TVTableViewCellStyle::Default, "CallToActionReuseIdentifier");
    cell->setFrame({0, 0, 320, 75});
    auto view = cell->actionView();
    struct Case {
        // Where a button is hidden its title is an empty string that is not compared, since a
        // hidden button's title doesn't matter.
        const char* name;
        MessageCallToActionRef action;
        bool complete;
        std::string primary, secondary;
        bool primaryShown, secondaryShown;
        std::string icon;
    } cases[] = {
        {"a new contact", contact("Ann Lee"), false, L("CALL_TO_ACTION_ADD_CONTACT"), L("CALL_TO_ACTION_IGNORE"), true, true,
         "com.corvex.PeopleBook"},
        {"a saved contact", contact("Bo Ek"), true, L("CALL_TO_ACTION_VIEW_CONTACT"), "", true, false, "com.corvex.PeopleBook"},
        {"an event in the calendar", event("Standup", 4), false, L("CALL_TO_ACTION_VIEW_EVENT"), "", true, false,
         "com.corvex.calpad"},
        {"an unsubscribe offer", unsubscribe(), false, L("CALL_TO_ACTION_UNSUBSCRIBE_FROM_LIST"),
         L("CALL_TO_ACTION_UNSUBSCRIBE_DISMISS"), true, true, "com.corvex.quillon"},
        {"an unsubscribed list: nothing left to offer", unsubscribe(), true, "", "", false, false, "com.corvex.quillon"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the cell gets the call to action, so the cell has to read the state when it
        // is filled.
        if (c.complete) c.action->setPrimaryActionCompleted(true);
        // One cell goes through the cases in turn, as a table reuses it. After the saved contact
        // and the event have hidden the secondary button, the unsubscribe offer must bring it
        // back.
        cell->setAction(c.action);
        EXPECT_EQ(cell->action(), c.action);
        EXPECT_EQ(view->titleView()->titleText(), c.action->title().value_or(""));
        EXPECT_EQ(view->titleView()->subtitleText(), c.action->subtitle().value_or(""));
        ASSERT_TRUE(view->titleView()->iconImage());
        // Finding the prefix at position 0 means the name starts with it. What follows the "@" is
        // left open.
        EXPECT_EQ(view->titleView()->iconImage()->name().rfind("AppIcon/" + c.icon + "@", 0), 0u);
        EXPECT_FALSE(view->titleView()->isEnabled());
        EXPECT_EQ(!view->primaryButton()->isHidden(), c.primaryShown);
        EXPECT_EQ(!view->secondaryButton()->isHidden(), c.secondaryShown);
        if (c.primaryShown) EXPECT_EQ(view->primaryButton()->titleForState(tv::TVControlStateNormal), c.primary);
        if (c.secondaryShown) EXPECT_EQ(view->secondaryButton()->titleForState(tv::TVControlStateNormal), c.secondary);
    }
    // The same call to action again only refreshes the buttons.
    auto ann = contact("Ann Lee");
    // The completed state changes between two calls with the same object, so a cell that returned
    // early for an unchanged call to action would keep showing the old buttons.
    cell->setAction(ann);
    ann->setPrimaryActionCompleted(true);
    cell->setAction(ann);
    EXPECT_TRUE(view->secondaryButton()->isHidden());
    EXPECT_EQ(view->primaryButton()->titleForState(tv::TVControlStateNormal), L("CALL_TO_ACTION_VIEW_CONTACT"));

    // Laid out: the buttons under the text, the secondary at the title's
    // leading edge, the primary 5 points past its trailing edge.
    cell->setAction(contact("Cy Do"));
    // The cell is laid out first because it places the row view inside it; the frames read below
    // are valid after the second call.
    cell->layoutIfNeeded();
    view->layoutIfNeeded();
    const auto title = view->titleView()->frame();
    const auto guide = view->titleView()->userContentGuide();
    // The guide's frame is relative to the title view, while the buttons are measured in the row
    // view, so the title view's own origin is added.
    EXPECT_DOUBLE_EQ(view->secondaryButton()->frame().minX(), title.minX() + guide.frame.minX());
    EXPECT_DOUBLE_EQ(view->primaryButton()->frame().maxX(), title.minX() + guide.frame.maxX() + 5);
    EXPECT_GE(view->primaryButton()->frame().minX() - view->secondaryButton()->frame().maxX(), 5);
    EXPECT_GT(view->primaryButton()->frame().minY(), view->titleView()->subtitleLabel()->frame().minY());
    EXPECT_DOUBLE_EQ(cell->sizeThatFits({320, 0}).width, 320);
    // The height offered is 0, so the answer is the height the row needs at this width, and the
    // cell adds nothing to its inner view's height.
    EXPECT_DOUBLE_EQ(cell->sizeThatFits({320, 0}).height, view->sizeThatFits({320, 0}).height);
}

TEST_F(CallsToActionListTest, ARowFollowsTheUsersTextSize) {
    auto view = _MessageCallToActionCellView::initWithFrame({0, 0, 320, 75});
    const auto distance = view->constraintWithIdentifier("MessageCallToActionCell.subtitleButtonBaselineDistance");
    ASSERT_TRUE(distance);
    // Kept as a number because the constraint object itself is updated in place; reading it again
    // later gives the new distance.
    const double before = distance->constant;
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::ExtraExtraLarge);
    EXPECT_GT(distance->constant, before);
    // The static function works out the padding for the current text size, so the existing
    // constraint must match what a row built now would use.
    EXPECT_DOUBLE_EQ(distance->constant, _MessageCallToActionCellView::interTableButtonPaddingConstant());
    EXPECT_EQ(view->primaryButton()->font(), _MessageCallToActionCellView::buttonLabelFont());
    EXPECT_EQ(view->secondaryButton()->font(), _MessageCallToActionCellView::buttonLabelFont());
    // Going back to Large must restore the old distance exactly, which shows that the value is
    // worked out afresh and not scaled from the last one.
    tv::TVFont::setPreferredContentSizeCategory(tv::TVContentSizeCategory::Large);
    EXPECT_DOUBLE_EQ(distance->constant, before);
}

// ---- Buttons, confirmation screens and reports --------------------------------------

TEST_F(CallsToActionListTest, IgnoringTheOnlyEventRemovesItsRowAndSectionBeforeTheHandlerHears) {
    auto ann = contact("Ann Lee");
    auto lunch = event("Lunch");
    auto list = showList({ann, lunch});
    const auto path = list->indexPathForActionContainingGroup(lunch);
    // Fatal, because the path is dereferenced next and an empty optional must not be.
    ASSERT_TRUE(path);
    auto view = row(*list, *path);
    ASSERT_TRUE(view);
    view->secondaryButton()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    // No wait is needed: the press removes the row and reaches the handler before it returns. The
    // rejection checked further down arrives on its own time, hence the wait there.
    EXPECT_EQ(handler->journal, std::vector<std::string>{"ignored Lunch"});
    EXPECT_EQ(handler->rowGone, std::vector<bool>{true});
    EXPECT_EQ(list->groupTitles(), std::vector<std::string>{L("CALL_TO_ACTION_CATEGORY_CONTACTS")});
    EXPECT_EQ(list->tableView()->numberOfSections(), 1);
    EXPECT_TRUE(waitFor([] { return !hintminer::HMSuggestionsService::serviceForMail().decisions().empty(); }))
        << "the event was rejected";

    // A report for a call to action without a row is only passed on.
    auto stranger = contact("Stranger");
    // Called on the list directly, as a row would call it. Finding no row must not stop the report
    // or disturb the section that is left.
    list->didIgnoreAction(stranger);
    EXPECT_EQ(handler->journal.back(), "ignored Stranger");
    EXPECT_EQ(list->tableView()->numberOfSections(), 1);
}

TEST_F(CallsToActionListTest, ConfirmingAnUnsubscribeRowThroughItsAlertRemovesTheRowThenTellsTheHandler) {
    SenderAccount sender;
    auto queue = MFDeliveryQueue::sharedDeliveryQueue();
    // Guards the counter, since the transport may be called on another thread than the test's.
    std::mutex m;
    size_t sent = 0;
    // The transport sees this case's locals: it goes when the case ends,
    // failed or not, so later messages of other cases stay in the outbox.
    struct TransportReset {
        std::shared_ptr<MFDeliveryQueue> queue;
        // Declared after the mutex and the counter, so it is destroyed before them. It waits until
        // the queue is idle and then removes the transport; the other way round, messages still in
        // the queue could meet no transport.
        ~TransportReset() {
            queue->waitUntilIdle();
            queue->setTransport({});
        }
    } reset{queue};
    // Captures the locals by reference and reports delivery at once, so no mail leaves the process
    // and each call counts as one message sent.
    queue->setTransport([&](const mail::MFLibraryMessageRef&) {
        std::lock_guard lock(m);
        ++sent;
        mail::MFDeliveryResult r;
        r.status = mail::kMFDeliveryStatusDelivered;
        return r;
    });
    // What other cases left in the outbox goes first.
    queue->processQueue();
    queue->waitUntilIdle();
    {
        std::lock_guard lock(m);
        // Starts the count again after the outbox has been emptied; otherwise older messages would
        // be counted together with the one this case sends.
        sent = 0;
    }
    auto offer = unsubscribe();
    auto list = showList({offer, contact("Ann Lee")});
    auto view = row(*list, *list->indexPathForActionContainingGroup(offer));
    ASSERT_TRUE(view);
    view->primaryButton()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    auto alert = std::dynamic_pointer_cast<tv::TVAlertController>(list->presentedViewController());
    ASSERT_TRUE(alert) << "the list shows the alert";
    EXPECT_EQ(alert->modalPresentationStyle(), tv::TVModalPresentationStyle::Popover);
    EXPECT_EQ(alert->popoverPresentationController()->sourceView(), view->superview())
        << "a plain button: the row anchors the popover in its enclosing view";
    // The alert exists as soon as the button is pressed, but its presentation takes time. The
    // action is pressed when the alert is fully up, as a user would do it.
    ASSERT_TRUE(waitFor([&] { return alert->presentingViewController() && !alert->isBeingPresented(); }));
    ASSERT_TRUE(alert->pressActionWithTitle(L("ALERT_UNSUBSCRIBE_CONFIRM")));
    ASSERT_TRUE(waitFor([&] { return !handler->journal.empty(); }));
    EXPECT_EQ(handler->journal, std::vector<std::string>{"confirmed " + offer->title().value_or("")});
    // True means that the row had gone by the time the handler heard, so the handler may count on
    // a list that is already up to date.
    EXPECT_EQ(handler->rowGone, std::vector<bool>{true});
    EXPECT_FALSE(list->presentedViewController());
    EXPECT_EQ(navigation->topViewController(), list);
    EXPECT_EQ(list->groupTitles(), std::vector<std::string>{L("CALL_TO_ACTION_CATEGORY_CONTACTS")});
    // Must come before the lock. The transport takes the same mutex, so waiting for the queue
    // while holding it could block both sides for good.
    queue->waitUntilIdle();
    std::lock_guard lock(m);
    EXPECT_EQ(sent, 1u);
}

TEST_F(CallsToActionListTest, AContactCardIsPushedSavingMarksTheRowCompletedAndIsPassedOn) {
    auto ann = contact("Ann Lee");
    auto list = showList({ann, event("Lunch")});
    auto path = *list->indexPathForActionContainingGroup(ann);
    row(*list, path)->primaryButton()->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    // Waits for the push to finish as well as to begin; the view controllers can already number
    // two while the transition is still running.
    ASSERT_TRUE(waitFor([&] { return navigation->viewControllers().size() == 2 && !navigation->isInTransition(); }));
    auto card = std::dynamic_pointer_cast<contacts::CNContactViewController>(navigation->topViewController());
    ASSERT_TRUE(card) << "the card is pushed";

    // What the card does when the user saves.
    auto saved = std::make_shared<contacts::CNContact>();
    saved->givenName = "Ann";
    // Plays the part of the card's delegate callback, so no editing has to be simulated. The cast
    // holds because contact() builds this very class.
    std::static_pointer_cast<MessageCallToActionRealtimeContact>(ann)->contactViewControllerDidCompleteWithContact(*card, saved);
    // Both conditions are needed: the handler can hear before the pop back to the list has
    // finished, and the top view controller is checked right after.
    ASSERT_TRUE(waitFor([&] { return !handler->journal.empty() && !navigation->isInTransition(); }));
    EXPECT_EQ(handler->journal, std::vector<std::string>{"confirmed Ann Lee"});
    EXPECT_EQ(handler->rowGone, std::vector<bool>{false}) << "a saved contact keeps its row";
    EXPECT_EQ(navigation->topViewController(), list) << "back to the list";
    EXPECT_EQ(session->contactForCallToAction(ann), saved) << "saved through the proxy into the session";
    // The layout lets the table refresh its rows; the row view is then fetched again instead of
    // reusing the one whose button was pressed.
    window->layoutIfNeeded();
    auto view = row(*list, path);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->secondaryButton()->isHidden());
    EXPECT_EQ(view->primaryButton()->titleForState(tv::TVControlStateNormal), L("CALL_TO_ACTION_VIEW_CONTACT"));

    // A contact without a card (neither new nor an update) is confirmed
    // from its row at once.
    auto other = contact("No Card", 3);
    auto second = showList({other, event("Dinner")});
    // The handler is the same one as for the first list, so Ann's entry has to go before this
    // list's report can be compared alone.
    handler->journal.clear();
    row(*second, *second->indexPathForActionContainingGroup(other))
        ->primaryButton()
        ->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    // Read without waiting, since there is no screen to finish: the press itself confirms and
    // marks the contact completed.
    EXPECT_EQ(handler->journal, std::vector<std::string>{"confirmed No Card"});
    EXPECT_TRUE(other->isPrimaryActionCompleted());
}

TEST_F(CallsToActionListTest, AnEventEditorIsShownInTheCurrentContextNotPushed) {
    auto lunch = event("Lunch");
    auto list = showList({lunch, contact("Ann Lee")});
    row(*list, *list->indexPathForActionContainingGroup(lunch))
        ->primaryButton()
        ->sendActionsForControlEvents(tv::TVControlEventTouchUpInside);
    // The editor comes after the short geocoding wait.
    ASSERT_TRUE(waitFor([&] { return bool(navigation->presentedViewController()); }));
    // The navigation controller presents the editor, unlike the unsubscribe alert, which the list
    // presents. Its stack therefore still holds one controller.
    auto editor = std::dynamic_pointer_cast<calendar::CalEventEditViewController>(navigation->presentedViewController());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->modalPresentationStyle(), tv::TVModalPresentationStyle::CurrentContext);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    // The editor is saved after its presentation has ended, so that the dismissal doesn't start in
    // the middle of it.
    ASSERT_TRUE(waitFor([&] { return !editor->isBeingPresented(); }));

    // Saving dismisses it and tells the handler after.
    editor->save();
    // Waits for the report and the dismissal together, so the checks don't depend on how quickly
    // one follows the other.
    ASSERT_TRUE(waitFor([&] { return !handler->journal.empty() && !navigation->presentedViewController(); }));
    EXPECT_EQ(handler->journal, std::vector<std::string>{"confirmed Lunch"});
    EXPECT_TRUE(session->eventForCallToAction(lunch));
}

TEST_F(CallsToActionListTest, ProgrammingErrorsStopTheProcess) {
    // The statement runs in a child process that has to die with this message; a list can't be
    // built without a session.
    EXPECT_DEATH(MessageCallsToActionController::initWithSuggestionSessionDelegate(nullptr, handler),
                 "Invalid parameter not satisfying: suggestionSession");
    auto list = showList({contact("Ann Lee"), event("Lunch")});
    // The list is itself where several calls to action are shown, so asking it to display several
    // is a mistake by the caller, whatever the arguments are.
    EXPECT_DEATH(list->displayMultipleCallsToActionPresentationSource({}, nullptr),
                 "Calling this method here is a error, this is already the multiple CTA case!");
}

// ---- Picture ------------------------------------------------------------------------------

TEST_F(CallsToActionListTest, Picture) {
    // One section: the order of sections follows the session's set, which
    // has none, so a picture of several would change from run to run.
    auto saved = contact("Zed Ax", 2);
    // Completed before the list is built, so the picture shows one row with its View button beside
    // two rows that still offer both buttons.
    saved->setPrimaryActionCompleted(true);
    auto list = showList({saved, contact("Ann Lee"), contact("Bo Ek")});
    // One section of three rows asks for 95 + 225 = 320, which is less than the window's starting
    // height of 500.
    const auto size = list->preferredContentSize();
    window->setFrame({0, 0, size.width, size.height});
    // The navigation controller's view is fitted to the new window bounds before the layout, so
    // the picture holds just the list at its preferred size.
    navigation->view()->setFrame(window->bounds());
    window->layoutIfNeeded();
    golden::expectMatchesGolden(*window, "calls-to-action-list");
}

} // namespace
} // namespace tessel::quillon
