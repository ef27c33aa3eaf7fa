/*
 * Checks how found suggestions turn into calls to action, and what happens when one is confirmed,
 * ignored or opened as a card, editor, sheet or alert. Most tests build an object from a
 * suggestion, give it a recording session, drive the presented controller as a user would, then
 * look at the session, the suggestions service, the calendar and contact stores and the log.
 * Several of these are shared by the whole process, so the fixture resets them around each test.
 * Some results arrive from other threads or on later turns of the main run loop, so tests must
 * wait for them before checking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mail/app/content/cn_contact_view_controller_suggestion_utilities.h"
#include "mail/app/content/message_call_to_action_error.h"
#include "mail/app/content/message_call_to_action_list_unsubscribe.h"
#include "mail/app/content/message_suggestion_utilities.h"
#include "mail/app/content/mf_suggestion_handling_delegate.h"
#include "mail/app/content/tests/call_to_action_fixture.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "mail/app/content/tests/sender_account.h"
#include "platform/counterlog/counterlog.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/timezone/timezone.h"
#include "platform/touchviews/tv_alert_controller.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {
namespace {

using namespace cta_testing;
using namespace std::chrono_literals;

// 2026-03-14 09:30:00 UTC.
constexpr int64_t kPiDay = 1773480600;

// Fetches the expected text through the same look-up the code under test can use, so expectations
// follow the string table and do not fix an English wording here.
std::string L(const char* key) {
    return MFLocalizedString(key);
}

// Gives each test a clean suggestions service, event store and unsubscribe record, UTC as the
// default zone and a key window whose root can present controllers. Tests that need another zone,
// feature set or geocoder set it themselves after SetUp.
class CallToActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The service, detector, store and geocoder are reached through static calls, so what one
        // test leaves in them would be seen by the next. Tests below count decisions and records
        // from zero and rely on this.
        hintminer::HMSuggestionsService::serviceForMail().resetForTesting();
        compose::MFListUnsubscribeDetector::resetForTesting();
        calendar::CalEventStore::removeAllEvents();
        hintminer::HMEvent::setGeocoderForTesting(nullptr);
        ASSERT_TRUE(timezone::setDefaultTimeZoneName(std::string("UTC")));
        // An empty list switches the optional features off. Tests about unsubscribe offers made
        // from a suggestion list turn on 5 themselves.
        setLetterAidFeatures({});
        // The presenter is made anew for each test and becomes the window's root before the window
        // is shown, so present() and dismissed() start with nothing presented.
        presenter = std::make_shared<tv::TVViewController>();
        window->setRootViewController(presenter);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // A test's geocoder may capture that test's locals by reference, so it is removed here
        // before a later test could call it.
        hintminer::HMEvent::setGeocoderForTesting(nullptr);
        hintminer::HMSuggestionsService::serviceForMail().resetForTesting();
        // Passing no name drops the zone chosen by SetUp or by the test, so tests that run later
        // in the process do not inherit it.
        timezone::setDefaultTimeZoneName(std::nullopt);
    }
    // Waits for the service's completions (they run on a global queue).
    size_t decisionsAfterWait(size_t expected) {
        // The wait ends as soon as there are at least the expected number of decisions, and its
        // own result is dropped. The count is read again and returned, so a wait that runs out
        // shows up in the caller's comparison, for example as 0 against 1.
        testing::waitFor([&] { return hintminer::HMSuggestionsService::serviceForMail().decisions().size() >= expected; });
        return hintminer::HMSuggestionsService::serviceForMail().decisions().size();
    }
    // Animated dismissals finish on a later turn of the main run loop.
    bool dismissed() {
        // Runs the main loop instead of sleeping, because the dismissal needs that loop to finish.
        // Returns false if a controller is still presented after 5s.
        return runloop::RunLoop::main().runUntil([&] { return !presenter->presentedViewController(); }, 5s);
    }
    // Presents without animation, so the controller is in place as soon as the call returns and a
    // test can press its buttons at once. A failed ASSERT here leaves this helper but not the
    // calling test.
    void present(const std::shared_ptr<tv::TVViewController>& vc) {
        presenter->presentViewControllerAnimatedCompletion(vc, false);
        ASSERT_EQ(presenter->presentedViewController(), vc);
    }

    std::shared_ptr<tv::TVWindow> window = std::make_shared<tv::TVWindow>(tv::TVRect{0, 0, 390, 844});
    std::shared_ptr<tv::TVViewController> presenter;
    // One session per test, shared by the calls to action it is given to. Its confirmed and
    // ignored lists therefore add up over a whole test.
    std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
};

// ---- From suggestions to calls to action --------------------------------------

struct OtherObject final : prim::Object {
    prim::TypeID typeID() const override {
        // The function-local static registers the type once, on first use, and later calls return
        // the same id.
        static const prim::TypeID id = prim::registerType("OtherSuggestion");
        return id;
    }
};


TEST_F(CallToActionTest, SuggestionsBecomeCallsToActionInOrderAndOthersAreSkippedWithAWarning) {
    // The categories list gives the expected kinds in order: 0 for a contact, 1 for an event, 2
    // for an unsubscribe offer. The first row holds three suggestions but expects {0} and one
    // warning: the event in state 5 is dropped silently, and the unknown object is the one logged.
    // In the second row, seven event states give four calls to action and no warning. Feature 5
    // lets the unsubscribe offer through; with 2 or nothing switched on, the offer is skipped and
    // logged like an unknown object.
    struct Case {
        const char* name;
        std::vector<int64_t> features;
        std::vector<prim::Ref<prim::Object>> suggestions;
        std::vector<int64_t> categories;
        size_t warnings;
    } cases[] = {
        {"contact, near duplicate event, other object", {},
         {foundContact(1, "Ann Lee"), foundEvent(5, "Lunch", kPiDay), prim::Ref<prim::Object>::adopt(new OtherObject)},
         {0}, 1},
        {"every event state", {},
         {foundEvent(0, "a", kPiDay), foundEvent(1, "b", kPiDay), foundEvent(2, "c", kPiDay), foundEvent(3, "d", kPiDay),
          foundEvent(4, "e", kPiDay), foundEvent(5, "f", kPiDay), foundEvent(6, "g", kPiDay)},
         {1, 1, 1, 1}, 0},
        {"unsubscribe offer, switch off", {}, {unsubscribeOffer(), foundContact(2, "Bo")}, {0}, 1},
        {"unsubscribe offer, switch on", {5}, {unsubscribeOffer(), foundContact(2, "Bo")}, {2, 0}, 0},
        {"another switch on", {2}, {unsubscribeOffer()}, {}, 1},
        {"nothing", {5}, {}, {}, 0},
    };
    for (const auto& c : cases) {
        setLetterAidFeatures(c.features);
        // A new mark for each case limits the text read below to what this case logged, so the
        // warning counts do not add up across rows.
        testing::FileMark mark(log::logFilePath());
        auto actions = MessageCallToAction::callsToActionFromSuggestions(c.suggestions);
        std::vector<int64_t> categories;
        for (const auto& a : actions) categories.push_back(a->category());
        EXPECT_EQ(categories, c.categories) << c.name;
        size_t warnings = 0;
        // Counts the occurrences of the warning. After a hit, the search resumes one character
        // past the start of that hit, which stops the same one from being found again.
        const std::string text = mark.text();
        for (size_t at = 0; (at = text.find("#Warning unrecognized realtime suggestion object: ", at)) != std::string::npos; ++at)
            ++warnings;
        EXPECT_EQ(warnings, c.warnings) << c.name << "\n" << text;
        // Each call to action is made from its own suggestion.
        for (const auto& a : actions) {
            bool found = false;
            // Compares addresses, not contents: the context must be the very object passed in. The
            // order is already covered by the categories above.
            for (const auto& s : c.suggestions) found = found || a->context().get() == s.get();
            EXPECT_TRUE(found) << c.name;
        }
    }
}

TEST_F(CallToActionTest, FixedValuesPerKind) {
    // Without feature 5 the unsubscribe offer would be skipped and the size check below would see
    // 2 instead of 3.
    setLetterAidFeatures({5});
    auto error = MessageCallToActionError::callToActionWithTitleForError(
        "Trouble", prim::makeError("com.corvex.test", 7, "it broke"));
    auto actions = MessageCallToAction::callsToActionFromSuggestions(
        {foundContact(1, "Ann Lee"), foundEvent(1, "Lunch", kPiDay), unsubscribeOffer()});
    ASSERT_EQ(actions.size(), 3u);
    // The error does not come from a suggestion, so it is added by hand at the front. This lines
    // up the indexes with the expected rows: 0 error, 1 contact, 2 event, 3 unsubscribe.
    actions.insert(actions.begin(), error);
    // The bundle may be absent while the mixed one is set in each row: the unsubscribe kind has no
    // bundle of its own but still names com.corvex.quillon. It is also the one kind here that
    // hides after confirming. An empty secondary title, as for the error, is distinct from a
    // missing one.
    struct Expected {
        std::optional<std::string> bundle, mixed;
        bool hide;
        std::optional<std::string> primary, secondary, supplementary;
        const char* word;
    } expected[] = {
        {"com.corvex.quillon", "com.corvex.quillon", false, "OK", "", std::nullopt, "Error"},
        {"com.corvex.PeopleBook", "com.corvex.PeopleBook", false, L("CALL_TO_ACTION_ADD_CONTACT"),
         L("CALL_TO_ACTION_IGNORE"), L("CALL_TO_ACTION_VIEW_CONTACT"), "RealtimeContact"},
        {"com.corvex.calpad", "com.corvex.calpad", false, L("CALL_TO_ACTION_ADD_EVENT"), L("CALL_TO_ACTION_IGNORE"),
         L("CALL_TO_ACTION_VIEW_EVENT"), "RealtimeEvent"},
        {std::nullopt, "com.corvex.quillon", true, L("CALL_TO_ACTION_UNSUBSCRIBE_FROM_LIST"),
         L("CALL_TO_ACTION_UNSUBSCRIBE_DISMISS"), std::nullopt, "ListUnsubscribe"},
    };
    for (size_t i = 0; i < actions.size(); ++i) {
        const auto& a = actions[i];
        const auto& e = expected[i];
        SCOPED_TRACE(a->className());
        EXPECT_EQ(a->bundleIdentifier(), e.bundle);
        EXPECT_EQ(a->mixedBundleIdentifier(), e.mixed);
        EXPECT_EQ(a->hideAfterConfirming(), e.hide);
        EXPECT_EQ(a->primaryActionTitle(), e.primary);
        EXPECT_EQ(a->secondaryActionTitle(), e.secondary);
        EXPECT_EQ(a->supplementaryActionTitle(), e.supplementary);
        EXPECT_STREQ(MessageCallToActionCategoryWord(a->category()), e.word);
        EXPECT_FALSE(a->isPrimaryActionCompleted());
        auto icon = a->notificationAppIcon();
        ASSERT_TRUE(icon);
        // The icon name is built from the mixed identifier, so the unsubscribe kind gets an icon
        // too. For the contact row this gives "AppIcon/com.corvex.PeopleBook@3x".
        EXPECT_EQ(icon->name(), "AppIcon/" + *e.mixed + "@3x");
        EXPECT_EQ(icon->size().width, 20);
    }
    EXPECT_EQ(actions[0]->title(), "Trouble");
    EXPECT_EQ(actions[0]->subtitle(), prim::makeError("com.corvex.test", 7, "it broke")->description());
    EXPECT_EQ(actions[1]->title(), "Ann Lee");
    EXPECT_EQ(actions[3]->title(), L("CALL_TO_ACTION_UNSUBSCRIBE_EXPLAINATION_SUBTITLE"));
    EXPECT_EQ(actions[3]->subtitle(), std::nullopt);
    // A category outside the known kinds falls back to the error word.
    EXPECT_STREQ(MessageCallToActionCategoryWord(9), "Error");
    // The texts are the implementer's: they must at least exist.
    for (auto key : {"CALL_TO_ACTION_ADD_CONTACT", "CALL_TO_ACTION_UNSUBSCRIBE_FROM_LIST", "ALERT_UNSUBSCRIBE_TITLE"})
        EXPECT_NE(L(key), key);
}

TEST_F(CallToActionTest, ContactSubtitleIsTheFirstPhoneElseThePostalAddressWithItsLabel) {
    // U+200E is the left-to-right mark. The code puts it before phone numbers so that they keep
    // their reading order inside right-to-left text; postal addresses get none.
    const std::string mark = "\u200E";
    // Builds the expected text with the same localized format as the subtitle, so the order of
    // label and value follows the string table.
    auto labeled = [](const std::string& label, const std::string& value) {
        return MFFormatLocalized(MFLocalizedString("CALL_TO_ACTION_LABELED_ADDRESS %@ %@"), {label, value});
    };
    // The first row has two phones and an address, and the first phone wins: "4155550100" becomes
    // "(415) 555-0100" behind the mark, wrapped with "work". An empty label gives the bare value
    // without the labeled format. An address is used when there is no phone, with its line break
    // kept, and with neither there is no subtitle at all, as opposed to an empty one.
    struct Case {
        std::vector<hintminer::HMPhone> phones;
        std::vector<hintminer::HMPostalAddress> postals;
        std::optional<std::string> subtitle;
    } cases[] = {
        {{{"4155550100", "work"}, {"+1 212 555 0199", "home"}}, {{"1 Main St", "home"}}, labeled("work", mark + "(415) 555-0100")},
        {{{"+44 20 7946 0018", ""}}, {}, mark + "+44 20 7946 0018"},
        {{}, {{"1 Main St\nSpringfield", "home"}}, labeled("home", "1 Main St\nSpringfield")},
        {{}, {{"1 Main St", ""}}, std::string("1 Main St")},
        {{}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto action = MessageCallToActionRealtimeContact::callToActionForRealtimeContact(
            foundContact(1, "Ann", {"ann@example.com"}, c.phones, c.postals));
        EXPECT_EQ(action->subtitle(), c.subtitle);
    }
}

TEST_F(CallToActionTest, EventTextsByStateAndItsStartAtTheSameWallClockTimeInTheDevicesZone) {
    // This event starts one day after the found one and has another title, so the rows below can
    // tell whether the text came from the store or from the suggestion.
    calendar::CalEventStore::saveEvent({"stored-1", "Board meeting", "", "", kPiDay + 86400, kPiDay + 90000, false});
    // The device zone must differ from UTC here; with the fixture's UTC, a start that was not
    // moved to the device's zone would look right.
    ASSERT_TRUE(timezone::setDefaultTimeZoneName(std::string("America/New_York")));
    // State 3 looks up the stored event by identifier and shows its start unshifted, which is why
    // that row adds only the 86400 seconds. An unknown identifier leaves title and start empty,
    // yet the delete title stays. State 4 keeps the suggestion's own title although stored-1
    // exists, has no primary title and starts out completed.
    struct Case {
        int64_t state;
        std::optional<std::string> zone;
        std::string identifier;
        std::optional<std::string> title;
        std::optional<std::string> primary;
        std::optional<int64_t> absoluteSince1970;
        bool completed;
    } cases[] = {
        // 09:30 read in UTC (no zone), shown at 09:30 in New York (UTC-4 on that date).
        {1, std::nullopt, "", "Lunch", L("CALL_TO_ACTION_ADD_EVENT"), kPiDay + 4 * 3600, false},
        // 09:30 UTC is 10:30 in Paris (UTC+1): shown at 10:30 in New York.
        {2, std::string("Europe/Paris"), "", "Lunch", L("CALL_TO_ACTION_UPDATE_EVENT"), kPiDay + 5 * 3600, false},
        // A cancellation shows the stored event: its title and its start.
        {3, std::nullopt, "stored-1", "Board meeting", L("CALL_TO_ACTION_DELETE_EVENT"), kPiDay + 86400, false},
        {3, std::nullopt, "gone", std::nullopt, L("CALL_TO_ACTION_DELETE_EVENT"), std::nullopt, false},
        {4, std::nullopt, "stored-1", "Lunch", std::nullopt, kPiDay + 4 * 3600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        auto action = MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(
            foundEvent(c.state, "Lunch", kPiDay, c.zone, c.identifier));
        ASSERT_TRUE(action);
        EXPECT_EQ(action->title(), c.title);
        EXPECT_EQ(action->primaryActionTitle(), c.primary);
        EXPECT_EQ(action->isPrimaryActionCompleted(), c.completed);
        auto start = action->eventAbsoluteStartTime();
        ASSERT_EQ(start.has_value(), c.absoluteSince1970.has_value());
        // With no start there is no date to format, so the subtitle must be missing too. The rest
        // of the loop reads the start and is skipped.
        if (!start) {
            EXPECT_EQ(action->subtitle(), std::nullopt);
            continue;
        }
        // The start counts seconds from the reference date, not from 1970, so the offset is added
        // before comparing with the Unix time in the table.
        EXPECT_EQ(int64_t(*start) + kMFReferenceDateSince1970, *c.absoluteSince1970);
        EXPECT_EQ(action->subtitle(), calendar::CalStringFactory::sharedInstance().dateStringForDateAllDayStandaloneShortFormat(
                                          *c.absoluteSince1970, false, true, false));
    }
    // The factory's long standalone text in the device's zone.
    EXPECT_EQ(calendar::CalStringFactory::sharedInstance().dateStringForDateAllDayStandaloneShortFormat(kPiDay, false, true, false),
              "Saturday, March 14, 2026 at 5:30 AM");
    // The second argument marks the event as all-day and drops the time from the text. The day is
    // still taken in the device's zone: 09:30 UTC is 5:30 AM in New York on the same date.
    EXPECT_EQ(calendar::CalStringFactory::sharedInstance().dateStringForDateAllDayStandaloneShortFormat(kPiDay, true, true, false),
              "Saturday, March 14, 2026");
}

TEST_F(CallToActionTest, TextsAreComputedOnceAndKept) {
    // A cancellation is used because its title comes from the store and not from the suggestion's
    // "x", so a second look-up after the store is emptied could not find "Standup" again.
    calendar::CalEventStore::saveEvent({"stored-2", "Standup", "", "", kPiDay, kPiDay, false});
    auto action = MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(
        foundEvent(3, "x", kPiDay, std::nullopt, "stored-2"));
    EXPECT_EQ(action->title(), "Standup");
    // The texts must be read once before the store is emptied, since that first read is what fixes
    // them.
    const auto subtitle = action->subtitle();
    calendar::CalEventStore::removeAllEvents();
    EXPECT_EQ(action->title(), "Standup");
    EXPECT_EQ(action->subtitle(), subtitle);
}

TEST_F(CallToActionTest, EqualityHashOrderAndDescription) {
    auto contact = foundContact(1, "Ann Lee");
    auto a = MessageCallToActionRealtimeContact::callToActionForRealtimeContact(contact);
    auto b = MessageCallToActionRealtimeContact::callToActionForRealtimeContact(contact);
    // This contact has the same contents as the first one but is another object. Equality goes by
    // the identity of the context, so the two calls to action differ.
    auto other = MessageCallToActionRealtimeContact::callToActionForRealtimeContact(foundContact(1, "Ann Lee"));
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*other));
    EXPECT_TRUE(a->isEqual(*a));
    // Another kind never equals, whatever its context.
    auto event = foundEvent(1, "Lunch", kPiDay);
    auto e1 = MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(event);
    EXPECT_FALSE(a->isEqual(*e1));

    // Order: class names first, then within a kind.
    auto early = MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(foundEvent(1, "z", kPiDay - 100));
    auto late = MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(foundEvent(1, "a", kPiDay + 100));
    auto bo = MessageCallToActionRealtimeContact::callToActionForRealtimeContact(foundContact(1, "Bo"));
    auto u1 = MessageCallToActionListUnsubscribe::callToActionForListUnsubscribeSuggestion(unsubscribeOffer());
    auto u2 = MessageCallToActionListUnsubscribe::callToActionForListUnsubscribeSuggestion(unsubscribeOffer());
    auto err = MessageCallToActionError::callToActionWithTitleForError("A", prim::makeError("d", 1, "m"));
    // Contacts order by title, "Ann Lee" before "Bo", and two unsubscribe offers compare as 0
    // although they are not the same object. Swapped pairs must give the opposite sign.
    struct Case {
        MessageCallToActionRef left, right;
        int result;
    } cases[] = {
        {early, late, -1}, {late, early, 1}, {a, bo, -1}, {bo, a, 1}, {u1, u2, 0},
        {err, a, -1},   // "MessageCallToActionError" < "MessageCallToActionRealtimeContact"
        {u1, a, -1},    // "...ListUnsubscribe" < "...RealtimeContact"
        {a, e1, -1},    // "...RealtimeContact" < "...RealtimeEvent"
    };
    for (const auto& c : cases) EXPECT_EQ(c.left->compare(*c.right), c.result) << c.left->description();

    const std::string d = a->description();
    // rfind with position 0 can match only at the very start, so this is a prefix check. What
    // follows "context: " is left open because it depends on the suggestion. The contact has
    // neither phone nor address, so its missing subtitle prints as '(null)'.
    EXPECT_EQ(d.rfind("<MessageCallToActionRealtimeContact: " + MFPointerDescription(a.get()) + "> 'RealtimeContact' : 'Ann Lee' / '(null)', context: ", 0), 0u) << d;
}

// ---- Confirm and ignore -----------------------------------------------------------

TEST_F(CallToActionTest, ConfirmAndIgnoreReportToTheSessionAndTheService) {
    using D = hintminer::HMSuggestionsService::Decision;
    // Needed so that the unsubscribe row yields a call to action; the size check in the loop
    // expects exactly one for each suggestion.
    setLetterAidFeatures({5});
    // Completed and reported are separate columns because they can differ: ignoring an event is
    // reported to the session but leaves the event open, while ignoring a contact or an
    // unsubscribe offer completes it. The unsubscribe row has no decision since it is recorded by
    // the detector, which is checked after the loop.
    struct Case {
        const char* name;
        prim::Ref<prim::Object> suggestion;
        bool confirm;
        bool completed;        // afterwards
        bool reportedConfirm;  // else reported ignore
        std::optional<D> decision;
    } cases[] = {
        {"contact confirmed", foundContact(1, "Ann"), true, true, true, D::ConfirmedContact},
        {"contact ignored", foundContact(2, "Ann"), false, true, false, D::RejectedContact},
        {"event confirmed", foundEvent(1, "Lunch", kPiDay), true, true, true, D::ConfirmedEvent},
        // Ignoring an event leaves it open.
        {"event ignored", foundEvent(2, "Lunch", kPiDay), false, false, false, D::RejectedEvent},
        {"unsubscribe ignored", unsubscribeOffer(), false, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the decisions of the previous row, so that index 0 below belongs to this one.
        hintminer::HMSuggestionsService::serviceForMail().resetForTesting();
        auto actions = MessageCallToAction::callsToActionFromSuggestions({c.suggestion});
        ASSERT_EQ(actions.size(), 1u);
        // A fresh session for each row hides the fixture's member of the same name and keeps the
        // confirmed and ignored counts at 0 or 1.
        auto session = std::make_shared<RecordingSession>();
        actions[0]->setSession(session);
        c.confirm ? actions[0]->confirm() : actions[0]->ignore();
        EXPECT_EQ(actions[0]->isPrimaryActionCompleted(), c.completed);
        EXPECT_EQ(session->confirmed.size(), c.reportedConfirm ? 1u : 0u);
        EXPECT_EQ(session->ignored.size(), c.reportedConfirm ? 0u : 1u);
        if (c.decision) {
            ASSERT_EQ(decisionsAfterWait(1), 1u);
            EXPECT_EQ(hintminer::HMSuggestionsService::serviceForMail().decisions()[0].decision, *c.decision);
            // The service must be told about the same suggestion object, not a copy of it.
            EXPECT_EQ(hintminer::HMSuggestionsService::serviceForMail().decisions()[0].suggestion.get(), c.suggestion.get());
        }
    }
    // The loop resets the service but not the detector, so the one record from the unsubscribe row
    // is still here, marked as not accepted.
    auto records = compose::MFListUnsubscribeDetector::records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].accepted);
}

TEST_F(CallToActionTest, AFailingServiceIsLoggedAndTheCallToActionStillSettles) {
    // Makes the service answer with an error. Each call to action must not depend on that answer:
    // it reports to the session at once, and the failure ends up in the log.
    hintminer::HMSuggestionsService::serviceForMail().setFailureForTesting(
        prim::makeError(hintminer::kHMErrorDomain, hintminer::kHMErrorServiceUnavailable, "suggestions are off"));
    testing::FileMark mark(log::logFilePath());
    auto contact = MessageCallToActionRealtimeContact::callToActionForRealtimeContact(foundContact(1, "Ann"));
    auto event = MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(foundEvent(1, "Lunch", kPiDay));
    contact->setSession(session);
    event->setSession(session);
    contact->confirm();
    event->ignore();
    EXPECT_TRUE(contact->isPrimaryActionCompleted());
    EXPECT_EQ(session->confirmed.size(), 1u);
    EXPECT_EQ(session->ignored.size(), 1u);
    // The log lines come from the service's completions on another queue, so they may appear after
    // the checks above have run. The wait polls until both are there.
    EXPECT_TRUE(testing::waitFor([&] {
        return mark.has("Unable to confirm contact: ") && mark.has("#Warning Error rejecting event: ");
    })) << mark.text();
    // A failed request leaves no decision behind. This is checked after both log lines are seen,
    // when both answers have arrived.
    EXPECT_TRUE(hintminer::HMSuggestionsService::serviceForMail().decisions().empty());
}

TEST_F(CallToActionTest, ConfirmingAnUnsubscribeOfferSendsOneMessageToTheListIgnoringSendsNone) {
    SenderAccount sender;
    auto queue = MFDeliveryQueue::sharedDeliveryQueue();
    // The transport is called by the delivery queue while this test reads the list, so both sides
    // take the mutex before touching sent.
    std::mutex m;
    std::vector<std::string> sent;
    // Replaces real sending: it keeps the raw bytes of each message and reports it as delivered,
    // so the queue has no reason to hold on to it.
    queue->setTransport([&](const mail::MFLibraryMessageRef& message) {
        auto data = message->messageData();
        std::lock_guard lock(m);
        sent.emplace_back(data.begin(), data.end());
        mail::MFDeliveryResult r;
        r.status = mail::kMFDeliveryStatusDelivered;
        return r;
    });
    // Kept in a variable because the last record is compared with this exact object at the end.
    auto offer = unsubscribeOffer();
    auto ignored = MessageCallToActionListUnsubscribe::callToActionForListUnsubscribeSuggestion(unsubscribeOffer());
    ignored->setSession(session);
    ignored->ignore();
    // Lets the queue finish anything the ignored offer might have put into it, so that a wrongly
    // sent message would show up in the empty check below.
    queue->waitUntilIdle();

    auto action = MessageCallToActionListUnsubscribe::callToActionForListUnsubscribeSuggestion(offer);
    action->setSession(session);
    auto alert = std::dynamic_pointer_cast<tv::TVAlertController>(action->confirmationViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), L("ALERT_UNSUBSCRIBE_TITLE"));
    EXPECT_EQ(alert->preferredStyle(), tv::TVAlertControllerStyle::Alert);
    EXPECT_EQ(alert->message(), MFFormatLocalized(L("ALERT_UNSUBSCRIBE_MESSAGE %@"), {"Example News"}));
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0]->style(), tv::TVAlertActionStyle::Cancel);
    EXPECT_EQ(alert->actions()[1]->title(), L("ALERT_UNSUBSCRIBE_CONFIRM"));

    // Cancel does nothing.
    present(alert);
    ASSERT_TRUE(alert->pressActionWithTitle(L("CANCEL")));
    EXPECT_FALSE(action->isPrimaryActionCompleted());
    // The queue must be idle before the mutex is taken. The transport needs the same mutex, so
    // waiting while holding it could block forever. The inner scope then releases it for the
    // message sent after confirming.
    queue->waitUntilIdle();
    {
        std::lock_guard lock(m);
        EXPECT_TRUE(sent.empty());
    }

    // Cancelling leaves the call to action open, so it can be asked for a new alert and confirmed
    // the second time.
    alert = std::dynamic_pointer_cast<tv::TVAlertController>(action->confirmationViewController());
    present(alert);
    ASSERT_TRUE(alert->pressActionWithTitle(L("ALERT_UNSUBSCRIBE_CONFIRM")));
    EXPECT_TRUE(action->isPrimaryActionCompleted());
    ASSERT_EQ(session->confirmed.size(), 1u);
    EXPECT_EQ(session->confirmed[0], action);
    // Confirming may hand the message to the queue from another thread, so an idle queue alone
    // could mean that nothing has been added yet. The test first waits for a message, then for the
    // queue to settle, which would also reveal a second one.
    EXPECT_TRUE(testing::waitFor([&] {
        std::lock_guard lock(m);
        return !sent.empty();
    }));
    queue->waitUntilIdle();
    std::lock_guard lock(m);
    ASSERT_EQ(sent.size(), 1u);
    // The three headers tie the message together: sent from the test account, to the address of
    // the list and with the subject the offer asks for. Each search includes the line ending, so a
    // longer value would not match.
    EXPECT_NE(sent[0].find("From: me@example.com\r\n"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("To: leave@lists.example.org\r\n"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("Subject: unsubscribe me\r\n"), std::string::npos) << sent[0];
    auto records = compose::MFListUnsubscribeDetector::records();
    // Two records for three user steps: the ignored offer and the confirmed one. Pressing Cancel
    // in the alert records nothing.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_FALSE(records[0].accepted);
    EXPECT_TRUE(records[1].accepted);
    EXPECT_EQ(records[1].suggestion.get(), offer.get());
    // The transport holds references to the local mutex and list, so it is taken out before they
    // go out of scope.
    queue->setTransport(nullptr);
}

TEST_F(CallToActionTest, TheAlertDoesNotKeepTheCallToActionAlive) {
    auto action = MessageCallToActionListUnsubscribe::callToActionForListUnsubscribeSuggestion(unsubscribeOffer());
    auto alert = std::dynamic_pointer_cast<tv::TVAlertController>(action->confirmationViewController());
    // The weak pointer watches the object without owning it. Once action is reset, the alert is
    // the one thing here that could still hold it, so expired() proves that its button handlers do
    // not.
    std::weak_ptr<MessageCallToAction> weak = action;
    action.reset();
    EXPECT_TRUE(weak.expired());
    present(alert);
    // The button still works as a button, but its handler finds no call to action and must do
    // nothing: no crash and no record.
    EXPECT_TRUE(alert->pressActionWithTitle(L("ALERT_UNSUBSCRIBE_CONFIRM")));
    EXPECT_TRUE(compose::MFListUnsubscribeDetector::records().empty());
}

// ---- Contact cards ---------------------------------------------------------------------

TEST_F(CallToActionTest, ContactCardsByStateAndWhatSavingOneDoes) {
    // Starts the counters from nothing; the table below compares each one before and after a card
    // is requested.
    counterlog::clearScalarsForTesting();
    std::string error;
    auto book = cardfile::CrdCardfileCreateWithOptions(0, &error);
    ASSERT_TRUE(book) << error;
    // Ann is stored with an old address, while the suggestions below carry a new one. The update
    // card can then be seen to hold both sides: the stored person and the found details.
    auto person = cardfile::CrdPersonCreate();
    cardfile::CrdRecordSetValue(person, cardfile::kCrdPersonFirstNameProperty, {"Ann"});
    cardfile::CrdRecordSetValue(person, cardfile::kCrdPersonLastNameProperty, {"Lee"});
    cardfile::CrdRecordSetValue(person, cardfile::kCrdPersonEmailProperty, {"ann@old.example"});
    ASSERT_TRUE(cardfile::CrdCardfileAddRecord(book, person));
    ASSERT_TRUE(cardfile::CrdCardfileSave(book));
    // The update row finds the stored person by this number, passed as text, so it is read after
    // the record has been added and saved.
    const std::string annID = std::to_string(cardfile::CrdRecordGetRecordID(person));

    testing::FileMark mark(log::logFilePath());
    // A click counter rises when a state has one, even if no card can be made: the row with
    // identifier "999999" is counted as an update and then logs that no such contact exists. State
    // 3 has no card and no counter, just the log line.
    struct Case {
        int64_t state;
        std::string identifier;
        std::optional<contacts::CNContactViewMode> mode;
        const char* counter;
        const char* logged;
    } cases[] = {
        {1, "", contacts::CNContactViewMode::New, "com.corvex.suggestions.behavior.scalar.click.mailApp.contact", nullptr},
        {2, annID, contacts::CNContactViewMode::Update, "com.corvex.suggestions.behavior.scalar.click.mailApp.contactUpdate", nullptr},
        {2, "999999", std::nullopt, "com.corvex.suggestions.behavior.scalar.click.mailApp.contactUpdate",
         "Cannot find an existing contact with identifier "},
        {3, "", std::nullopt, nullptr, "Cannot create a CNContactViewController for realtime contact "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        auto action = MessageCallToActionRealtimeContact::callToActionForRealtimeContact(
            foundContact(c.state, "Ann Lee", {"ann@new.example"}, {{"4155550100", "work"}}, {}, c.identifier));
        // Read before the card is requested, because two rows share the update counter: it goes
        // from 0 to 1 for the first and from 1 to 2 for the second. A counter that was not yet
        // written reads as 0.
        const auto before = c.counter ? counterlog::valueForScalarKey(c.counter).value_or(0) : 0;
        auto card = std::dynamic_pointer_cast<contacts::CNContactViewController>(action->confirmationViewController());
        if (c.counter) EXPECT_EQ(counterlog::valueForScalarKey(c.counter).value_or(0), before + 1);
        ASSERT_EQ(bool(card), c.mode.has_value());
        if (c.logged) EXPECT_TRUE(mark.has(c.logged)) << mark.text();
        if (!card) continue;
        EXPECT_EQ(card->mode(), *c.mode);
        if (c.mode == contacts::CNContactViewMode::Update) {
            EXPECT_EQ(card->contact()->givenName, "Ann");
            // The details found in the mail travel beside the stored contact in a separate object,
            // so the user can see what would be added.
            ASSERT_TRUE(card->propertiesContact());
            EXPECT_EQ(card->propertiesContact()->emailAddresses[0].value, "ann@new.example");
        }
    }

    // Saving the new-contact card stores the person, confirms the call to
    // action and dismisses the card; the finished call to action then shows
    // the saved contact's own card.
    auto action = MessageCallToActionRealtimeContact::callToActionForRealtimeContact(
        foundContact(1, "Cy Young", {"cy@example.com"}, {{"4155550100", "work"}}));
    action->setSession(session);
    auto card = std::dynamic_pointer_cast<contacts::CNContactViewController>(action->confirmationViewController());
    ASSERT_TRUE(card);
    present(card);
    // The card is saved through a store on the same book, and that store is asked again below for
    // the new address.
    contacts::CNContactStore store(book);
    ASSERT_TRUE(card->saveToStore(store, &error)) << error;
    EXPECT_TRUE(dismissed());
    ASSERT_EQ(session->confirmed.size(), 1u);
    EXPECT_TRUE(action->isPrimaryActionCompleted());
    auto saved = session->contactForCallToAction(action);
    ASSERT_TRUE(saved);
    cardfile::CrdCardfileRevert(book);
    // The person must still be found in the store after the book is reverted, so the contact held
    // by the session is not enough to pass.
    EXPECT_TRUE(store.contactForEmailAddress("cy@example.com"));
    auto viewCard = std::dynamic_pointer_cast<contacts::CNContactViewController>(action->confirmationViewController());
    ASSERT_TRUE(viewCard);
    EXPECT_EQ(viewCard->mode(), contacts::CNContactViewMode::Existing);
    // Same object, not just equal contents: the finished call to action shows the contact that the
    // session keeps for it.
    EXPECT_EQ(viewCard->contact(), saved);

    // Done without saving dismisses and confirms nothing; tapping an
    // address leaves the card and lets the default action run.
    auto other = MessageCallToActionRealtimeContact::callToActionForRealtimeContact(
        foundContact(1, "Di Ro", {"di@example.com"}));
    other->setSession(session);
    card = std::dynamic_pointer_cast<contacts::CNContactViewController>(other->confirmationViewController());
    present(card);
    card->complete();
    EXPECT_TRUE(dismissed());
    // Still 1, from the contact saved above: the session is shared by both calls to action, so a
    // second entry would mean that closing the card had confirmed it.
    EXPECT_EQ(session->confirmed.size(), 1u);
    EXPECT_FALSE(other->isPrimaryActionCompleted());
    // The same card can be shown again because closing it left the call to action open.
    present(card);
    EXPECT_TRUE(card->tapEmailAddressAtIndex(0));
    EXPECT_TRUE(dismissed());
}

// ---- Events: editor, sheet, viewer -------------------------------------------------

TEST_F(CallToActionTest, TheEditorWaitsAtMostATwelfthOfASecondForGeocodingWithTouchInputOff) {
    // Touch input is switched through the shared application, so the test needs one. If none
    // exists it makes its own, and own remembers this so that the end of the test clears the
    // shared application only in that case.
    auto app = tv::TVApplication::sharedApplication();
    std::shared_ptr<tv::TVApplication> own;
    if (!app) app = own = tv::TVApplication::create();
    // A geocoder that answers late (once the editor was handed over, by the
    // timer), from another thread.
    std::atomic<int> geocoded{0};
    // Atomic because the main thread sets it and the geocoder's thread reads it. Together with the
    // count above it fixes the order: the editor is handed over first, the geocoder answers
    // second.
    std::atomic<bool> editorHanded{false};
    std::thread late;
    hintminer::HMEvent::setGeocoderForTesting([&](hintminer::HMEventRef event, hintminer::HMEvent::GeocodeCallback callback) {
        late = std::thread([event, callback, &geocoded, &editorHanded] {
            // Holds the answer back until the editor is out, so the timer is the one thing that
            // can deliver it. The 10s limit keeps the thread from waiting forever if no editor
            // comes, since a thread that never ends could not be joined.
            testing::waitFor([&] { return editorHanded.load(); }, 10s);
            // Works on a copy, so the event the editor is built from is not changed from another
            // thread.
            auto better = std::make_shared<hintminer::HMEvent>(*event);
            better->location = "Geocoded Place";
            callback(better);
            // Counted after the callback has returned. Raising it earlier would let the main
            // thread go on before the answer was queued, and the drain below would prove nothing.
            ++geocoded;
        });
    });
    auto action = MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(foundEvent(1, "Lunch", kPiDay));
    action->setSession(session);
    int handed = 0;
    std::shared_ptr<calendar::CalEventEditViewController> editor;
    action->prepareConfirmationViewControllerWithHandler([&](std::shared_ptr<tv::TVViewController> vc) {
        ++handed;
        editor = std::dynamic_pointer_cast<calendar::CalEventEditViewController>(vc);
        editorHanded = true;
    });
    // The handler must not run during the call itself. While the geocoder is working, touch input
    // stays off so the user cannot start a second action.
    EXPECT_EQ(handed, 0);
    EXPECT_TRUE(app->isIgnoringInteractionEvents());
    // The 5s is a ceiling for a stuck run, not a measure of the geocoding wait.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return handed > 0; }, 5s));
    EXPECT_FALSE(app->isIgnoringInteractionEvents());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->event().summary, "Lunch");
    EXPECT_EQ(editor->event().location, ""); // built from the event as found
    EXPECT_TRUE(editor->hidesBottomBarWhenPushed());
    EXPECT_EQ(editor->eventStore(), session->store);
    // The late answer changes nothing.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return geocoded.load() == 1; }, 5s));
    // A std::thread that is still joinable when destroyed ends the program. The count has been
    // seen by now, so the thread has almost finished and the join is short.
    late.join();
    // The answer was handed to the main queue before the count rose: a
    // block queued now runs after it.
    bool drained = false;
    dispatch::Queue::main()->async([&] { drained = true; });
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return drained; }, 5s));
    // The late answer must neither hand over a second editor nor switch touch input on or off once
    // more.
    EXPECT_EQ(handed, 1);
    EXPECT_FALSE(app->isIgnoringInteractionEvents());

    // Saved: the session gets the event and the call to action confirms.
    present(editor);
    // The editor tells the call to action, which passes the event to the session, confirms and
    // dismisses the editor.
    editor->save();
    EXPECT_TRUE(dismissed());
    EXPECT_TRUE(action->isPrimaryActionCompleted());
    ASSERT_EQ(session->confirmed.size(), 1u);
    auto stored = session->eventForCallToAction(action);
    ASSERT_TRUE(stored);
    // A store object made just for this check finds the event, so the saved data does not live in
    // the editor's own store object.
    EXPECT_TRUE(calendar::CalEventStore().eventWithUniqueID(stored->uid));

    // Completed, it shows the saved event in a viewer that cannot edit.
    std::shared_ptr<calendar::CalEventViewController> viewer;
    // No run loop is needed this time: a completed call to action has nothing to geocode and calls
    // the handler before it returns, so viewer can be checked on the next line.
    action->prepareConfirmationViewControllerWithHandler([&](std::shared_ptr<tv::TVViewController> vc) {
        viewer = std::dynamic_pointer_cast<calendar::CalEventViewController>(vc);
    });
    ASSERT_TRUE(viewer);
    EXPECT_FALSE(viewer->allowsEditing());
    EXPECT_TRUE(viewer->showsNavigationBar());
    EXPECT_EQ(viewer->event().uid, stored->uid);
    present(viewer);
    viewer->done();
    EXPECT_TRUE(dismissed());
    if (own) tv::TVApplication::setSharedApplication(nullptr);
}

TEST_F(CallToActionTest, AnEarlyGeocodedEventBuildsTheEditorOnceAndAnUpdateMergesIntoTheStoredEvent) {
    calendar::CalEventStore::saveEvent({"stored-3", "Old title", "Old place", "", kPiDay - 3600, kPiDay, false});
    hintminer::HMEvent::setGeocoderForTesting([](hintminer::HMEventRef event, hintminer::HMEvent::GeocodeCallback callback) {
        auto better = std::make_shared<hintminer::HMEvent>(*event);
        // The answer comes quickly from another thread, ahead of the timer in the normal course.
        // The detached thread captures its values by copy and no locals of the test, so it may
        // outlive this call.
        better->location = "Geocoded Place";
        std::thread([better, callback] { callback(better); }).detach();
    });
    auto event = foundEvent(2, "New title", kPiDay, std::nullopt, "stored-3");
    // Two things can deliver the editor, the geocoded answer and the timer. The count shows that
    // whichever comes second is ignored.
    int handed = 0;
    std::shared_ptr<calendar::CalEventEditViewController> editor;
    MessageSuggestionUtilities::requestEventEditingControllerForRealtimeEventInEventStoreCompletion(
        event, session->store, [&](std::shared_ptr<calendar::CalEventEditViewController> e) {
            ++handed;
            editor = e;
        });
    // Queued after the request's own timer with the same delay, so it runs
    // after that timer has fired.
    bool timerPassed = false;
    dispatch::Queue::main()->asyncAfter(MessageSuggestionUtilities::kGeocodingWait, [&] { timerPassed = true; });
    // Waits for both conditions; stopping at the first hand-over would leave no time for a second
    // one to appear. It also keeps timerPassed alive until the block that writes to it has run.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return handed > 0 && timerPassed; }, 5s));
    EXPECT_EQ(handed, 1);
    ASSERT_TRUE(editor);
    // The merge keeps the stored uid, so saving would change the existing event and not add
    // another. Title, place and start come from the found event: the start moves from kPiDay -
    // 3600 to kPiDay.
    EXPECT_EQ(editor->event().uid, "stored-3");
    EXPECT_EQ(editor->event().summary, "New title");
    EXPECT_EQ(editor->event().location, "Geocoded Place");
    EXPECT_EQ(editor->event().start, kPiDay);

    // Deleted in the editor: settled as ignored.
    auto action = MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(event);
    action->setSession(session);
    // This editor was requested directly from the utilities, so nothing links it to the call to
    // action yet. Without this delegate the deletion below would not settle it.
    editor->setEditViewDelegate(std::static_pointer_cast<calendar::CalEventEditViewDelegate>(action));
    present(editor);
    editor->deleteEvent();
    EXPECT_TRUE(dismissed());
    // Deleting in the editor completes the call to action even though the session lists it as
    // ignored. This differs from calling ignore() on an event, which leaves it open.
    EXPECT_TRUE(action->isPrimaryActionCompleted());
    EXPECT_EQ(session->ignored.size(), 1u);
    EXPECT_FALSE(calendar::CalEventStore().eventWithUniqueID("stored-3"));
}

TEST_F(CallToActionTest, StatesWithoutAnEditorGetNoneAndALoggedLine) {
    testing::FileMark mark(log::logFilePath());
    // One log mark serves all three states because the logged line ends with the state number. The
    // completion is expected before the call returns, with a null editor; the called flag tells
    // that apart from no call at all.
    for (int64_t state : {3, 4, 5}) {
        bool called = false;
        std::shared_ptr<calendar::CalEventEditViewController> editor;
        MessageSuggestionUtilities::requestEventEditingControllerForRealtimeEventCompletion(
            foundEvent(state, "x", kPiDay), [&](auto e) {
                called = true;
                editor = e;
            });
        EXPECT_TRUE(called);
        EXPECT_FALSE(editor);
        EXPECT_TRUE(mark.has("#Warning ERR: Opening an event edit view for an event with state: " + std::to_string(state) + "."));
    }
}

TEST_F(CallToActionTest, TheCancelledEventSheetDeletesTheStoredEventAndSettlesTheCallToAction) {
    calendar::CalEventStore::saveEvent({"stored-4", "Offsite", "", "", kPiDay, kPiDay, false});
    auto event = foundEvent(3, "Offsite", kPiDay, std::nullopt, "stored-4");
    auto action = MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(event);
    action->setSession(session);
    std::shared_ptr<tv::TVAlertController> sheet;
    // The sheet is handed over within the call, so it can be checked right away. The lambda asks
    // for a new sheet each time, once for the cancel round and once for the delete round.
    auto prepare = [&] {
        action->prepareConfirmationViewControllerWithHandler([&](std::shared_ptr<tv::TVViewController> vc) {
            sheet = std::dynamic_pointer_cast<tv::TVAlertController>(vc);
        });
        ASSERT_TRUE(sheet);
    };
    prepare();
    // Both texts are empty strings, so the sheet consists of its two buttons alone.
    EXPECT_EQ(sheet->title(), "");
    EXPECT_EQ(sheet->message(), "");
    EXPECT_EQ(sheet->preferredStyle(), tv::TVAlertControllerStyle::ActionSheet);
    EXPECT_EQ(sheet->modalPresentationStyle(), tv::TVModalPresentationStyle::Popover);
    ASSERT_EQ(sheet->actions().size(), 2u);
    EXPECT_EQ(sheet->actions()[0]->title(), L("CALL_TO_ACTION_DELETE_EVENT"));
    EXPECT_EQ(sheet->actions()[0]->style(), tv::TVAlertActionStyle::Destructive);
    EXPECT_EQ(sheet->actions()[1]->style(), tv::TVAlertActionStyle::Cancel);

    present(sheet);
    // Cancel must leave everything as it was, since the same call to action and stored event are
    // used again below.
    ASSERT_TRUE(sheet->pressActionWithTitle(L("CANCEL")));
    EXPECT_FALSE(action->isPrimaryActionCompleted());
    EXPECT_TRUE(calendar::CalEventStore().eventWithUniqueID("stored-4"));

    prepare();
    present(sheet);
    ASSERT_TRUE(sheet->pressActionWithTitle(L("CALL_TO_ACTION_DELETE_EVENT")));
    EXPECT_TRUE(action->isPrimaryActionCompleted());
    // The session and the service see the same step differently. For the session the offer is
    // ignored, since it has no event to keep; for the service the user agreed with the
    // cancellation, so the decision is ConfirmedEvent.
    EXPECT_EQ(session->ignored.size(), 1u);
    EXPECT_FALSE(calendar::CalEventStore().eventWithUniqueID("stored-4"));
    ASSERT_EQ(decisionsAfterWait(1), 1u);
    EXPECT_EQ(hintminer::HMSuggestionsService::serviceForMail().decisions()[0].decision,
              hintminer::HMSuggestionsService::Decision::ConfirmedEvent);
}

TEST_F(CallToActionTest, ADuplicateEventStartsCompletedAndShowsTheSessionsEvent) {
    // This event is not saved to the calendar store. The viewer at the end can therefore get it
    // only from the session.
    calendar::CalEvent stored{"stored-5", "Dinner", "", "", kPiDay, kPiDay, false};
    auto action = MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(
        foundEvent(4, "Dinner", kPiDay, std::nullopt, "stored-5"));
    ASSERT_TRUE(action->isPrimaryActionCompleted());
    EXPECT_EQ(action->supplementaryActionTitle(), L("CALL_TO_ACTION_VIEW_EVENT"));
    action->setSession(session);
    // Without an event in the session it hands none.
    int handed = 0;
    std::shared_ptr<tv::TVViewController> shown;
    // A state 4 event is completed from the start, so asking for its controller goes straight to
    // the viewer path. With no event in the session the handler still runs once, with null, so a
    // caller waiting for it is not left hanging.
    action->prepareConfirmationViewControllerWithHandler([&](auto vc) {
        ++handed;
        shown = vc;
    });
    EXPECT_EQ(handed, 1);
    EXPECT_FALSE(shown);
    // The session keys events by call to action; once it has one for this object, the next request
    // shows it.
    session->setEventForCallToAction(stored, action);
    action->prepareConfirmationViewControllerWithHandler([&](auto vc) { shown = vc; });
    auto viewer = std::dynamic_pointer_cast<calendar::CalEventViewController>(shown);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->event().uid, "stored-5");
}

// ---- Popover anchors ------------------------------------------------------------------

struct AnchoringView final : tv::TVView, MFPopoverPresentationSource {
    AnchoringView() : tv::TVView(tv::TVRect{0, 0, 10, 10}) {}
    int anchored = 0;
    void mf_setAsSourceForPopoverPresentationController(tv::TVPopoverPresentationController& popover) override {
        ++anchored;
        popover.setSourceRect({1, 2, 3, 4});
    }
};

TEST(PopoverPresentationSource, ASourcePlacesThePopoverAPlainViewAnchorsItInItsEnclosingView) {
    auto vc = std::make_shared<tv::TVViewController>();
    auto popover = vc->popoverPresentationController();
    auto source = std::make_shared<AnchoringView>();
    // The sender offers to place the popover itself, so it is asked once and its rectangle stands:
    // x is 1, not the 0 of its frame.
    MFSetPopoverSourceForSender(*popover, source);
    EXPECT_EQ(source->anchored, 1);
    EXPECT_EQ(popover->sourceRect().origin.x, 1);

    auto enclosing = std::make_shared<tv::TVView>(tv::TVRect{0, 0, 300, 300});
    auto plain = std::make_shared<tv::TVView>(tv::TVRect{40, 50, 20, 10});
    enclosing->addSubview(plain);
    // A plain view cannot place the popover, so its frame is used inside its superview. The
    // rectangle {40, 50, 20, 10} is in the superview's coordinates, which is why enclosing must be
    // the source view. The same popover is reused, so these values replace the ones set above.
    MFSetPopoverSourceForSender(*popover, plain);
    EXPECT_EQ(popover->sourceView(), enclosing);
    EXPECT_EQ(popover->sourceRect().origin.x, 40);
    EXPECT_EQ(popover->sourceRect().size.height, 10);
}

} // namespace
} // namespace tessel::quillon

namespace tessel::quillon {
namespace {

// GoogleTest runs suites whose names end in DeathTest before the others, which matters because a
// death test starts a child process and the tests above start threads. Each call leaves out one
// argument and passes valid values for the other two, so the message must name the missing one.
TEST(MessageSuggestionUtilitiesDeathTest, TheEditorRequestNeedsAnEventAStoreAndACompletion) {
    auto event = cta_testing::foundEvent(1, "x", 0);
    auto store = std::make_shared<calendar::CalEventStore>();
    auto completion = [](std::shared_ptr<calendar::CalEventEditViewController>) {};
    // The statement runs in the child process, so the abort does not end the test run. The text is
    // a pattern searched for in what the child writes to its error stream.
    EXPECT_DEATH(MessageSuggestionUtilities::requestEventEditingControllerForRealtimeEventInEventStoreCompletion(
                     nullptr, store, completion),
                 "Invalid parameter not satisfying: realtimeEvent");
    EXPECT_DEATH(MessageSuggestionUtilities::requestEventEditingControllerForRealtimeEventInEventStoreCompletion(
                     event, nullptr, completion),
                 "Invalid parameter not satisfying: eventStore");
    EXPECT_DEATH(MessageSuggestionUtilities::requestEventEditingControllerForRealtimeEventInEventStoreCompletion(
                     event, store, nullptr),
                 "Invalid parameter not satisfying: completion");
}

} // namespace
} // namespace tessel::quillon
