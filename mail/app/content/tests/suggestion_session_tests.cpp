// The suggestion session and its proxy: which calls to action it holds and
// whom they report to, what leaves when settled, the saved results, the
// list screen's proxy in between; the session used the way the content
// view uses it with its banner.
#include <gtest/gtest.h>

#include <algorithm>

#include "mail/app/content/message_call_to_action_list_unsubscribe.h"
#include "mail/app/content/message_suggestion_banner_view.h"
#include "mail/app/content/message_suggestion_session_proxy.h"
#include "mail/app/content/tests/call_to_action_fixture.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/services/delivery/mf_delivery_queue.h"
#include "platform/calendarpanels/cal_event_store.h"
#include "platform/dispatch/dispatch.h"
#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

using namespace cta_testing;

constexpr int64_t kPiDay = 1773480600; // 2026-03-14 09:30:00 UTC

bool holds(const std::vector<MessageCallToActionRef>& list, const MessageCallToActionRef& action) {
    return std::find(list.begin(), list.end(), action) != list.end();
}

// Records the reports a handler hears, and whether the session still held
// the call to action when it heard it.
struct RecordingHandler : MFSuggestionHandlingDelegate {
    std::string name;
    std::vector<std::string>* journal = nullptr;
    std::shared_ptr<MessageSuggestionSession> watched;
    std::vector<MessageCallToActionRef> confirmed, ignored, shown;
    std::vector<std::vector<MessageCallToActionRef>> multiple;
    std::vector<std::shared_ptr<tv::TVView>> sources;
    std::vector<bool> stillHeld;

    void note(const std::string& what, const MessageCallToActionRef& a) {
        if (journal) journal->push_back(name + " " + what);
        if (watched) stillHeld.push_back(holds(watched->callsToAction(), a));
    }
    void showConfirmationForActionPresentationSource(const MessageCallToActionRef& a,
                                                     const std::shared_ptr<tv::TVView>& s) override {
        shown.push_back(a);
        sources.push_back(s);
    }
    void ignoreAction(const MessageCallToActionRef& a) override { a->ignore(); }
    void displayMultipleCallsToActionPresentationSource(const std::vector<MessageCallToActionRef>& list,
                                                        const std::shared_ptr<tv::TVView>& s) override {
        multiple.push_back(list);
        sources.push_back(s);
    }
    void didConfirmAction(const MessageCallToActionRef& a) override {
        note("confirmed", a);
        confirmed.push_back(a);
    }
    void didIgnoreAction(const MessageCallToActionRef& a) override {
        note("ignored", a);
        ignored.push_back(a);
    }
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        hintminer::HMSuggestionsService::serviceForMail().resetForTesting();
        compose::MFListUnsubscribeDetector::resetForTesting();
        calendar::CalEventStore::removeAllEvents();
        setLetterAidFeatures({5});
    }
    void TearDown() override {
        hintminer::HMSuggestionsService::serviceForMail().resetForTesting();
        // Unsubscribing puts a message in the outbox; it is sent to nowhere
        // here so that no later case finds it.
        auto queue = MFDeliveryQueue::sharedDeliveryQueue();
        queue->waitUntilIdle();
        queue->setTransport([](const mail::MFLibraryMessageRef&) {
            mail::MFDeliveryResult sent;
            sent.status = mail::kMFDeliveryStatusDelivered;
            return sent;
        });
        queue->processQueue();
        queue->waitUntilIdle();
        queue->setTransport(nullptr);
    }

    static MessageCallToActionRef contact(const std::string& name, int64_t state = 1) {
        return MessageCallToActionRealtimeContact::callToActionForRealtimeContact(foundContact(state, name, {"a@example.com"}));
    }
    static MessageCallToActionRef event(const std::string& title, int64_t state = 1, std::string identifier = {}) {
        return MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(
            foundEvent(state, title, kPiDay, std::nullopt, std::move(identifier)));
    }
    static MessageCallToActionRef unsubscribe() {
        return MessageCallToActionListUnsubscribe::callToActionForListUnsubscribeSuggestion(unsubscribeOffer());
    }
};

// ---- What a session holds -------------------------------------------------------

TEST_F(SessionTest, ItHoldsCallsToActionByEqualityAndPointsEachAtItself) {
    auto ann = contact("Ann Lee");
    auto lunch = event("Lunch");
    auto session = MessageSuggestionSession::initWithCallsToAction({ann, lunch});
    EXPECT_EQ(session->callsToAction().size(), 2u);
    EXPECT_EQ(ann->session(), session);
    EXPECT_EQ(lunch->session(), session);

    // One made again from the same suggestion is the same call to action;
    // later ones are added to the first.
    auto again = MessageCallToActionRealtimeContact::callToActionForRealtimeContact(
        std::static_pointer_cast<MessageCallToActionRealtimeContact>(ann)->realtimeContact());
    auto bo = contact("Bo Ek");
    session->addCallsToAction({again, bo});
    const auto held = session->callsToAction();
    EXPECT_EQ(held.size(), 3u);
    EXPECT_TRUE(holds(held, bo));
    EXPECT_EQ(bo->session(), session);

    EXPECT_TRUE(std::make_shared<MessageSuggestionSession>()->callsToAction().empty());
    EXPECT_TRUE(MessageSuggestionSession::initWithCallsToAction()->callsToAction().empty());
}

TEST_F(SessionTest, SettledCallsToActionLeaveAfterTheHandlerHeardOfThem) {
    struct Case {
        const char* name;
        MessageCallToActionRef (*make)();
        bool confirm;
        bool stays;
    } cases[] = {
        {"contact confirmed: stays, completed", [] { return contact("Ann Lee"); }, true, true},
        {"contact ignored", [] { return contact("Ann Lee"); }, false, false},
        {"event confirmed: stays, completed", [] { return event("Lunch"); }, true, true},
        {"event ignored", [] { return event("Lunch"); }, false, false},
        {"unsubscribe confirmed: hides", [] { return unsubscribe(); }, true, false},
        {"unsubscribe ignored", [] { return unsubscribe(); }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto action = c.make();
        ASSERT_TRUE(action);
        auto other = contact("Other One");
        auto session = MessageSuggestionSession::initWithCallsToAction({action, other});
        auto handler = std::make_shared<RecordingHandler>();
        handler->watched = session;
        session->setDelegate(handler);
        if (c.confirm)
            action->confirm();
        else
            action->ignore();
        ASSERT_EQ((c.confirm ? handler->confirmed : handler->ignored).size(), 1u);
        ASSERT_EQ(handler->stillHeld, std::vector<bool>{true}) << "the handler hears before it leaves";
        EXPECT_EQ(holds(session->callsToAction(), action), c.stays);
        EXPECT_TRUE(holds(session->callsToAction(), other));
        if (c.stays) EXPECT_TRUE(action->isPrimaryActionCompleted());
    }
}

TEST_F(SessionTest, SavedResultsAndTheEventAnEventAlreadyInTheCalendarNames) {
    auto ann = contact("Ann Lee");
    auto lunch = event("Lunch");
    calendar::CalEvent stored;
    stored.uid = "stored-1";
    stored.summary = "Dinner in the calendar";
    calendar::CalEventStore::saveEvent(stored);
    auto dinner = event("Dinner", 4, "stored-1");
    auto missing = event("Tea", 4, "not-stored");
    auto session = MessageSuggestionSession::initWithCallsToAction({ann, lunch, dinner, missing});

    EXPECT_FALSE(session->contactForCallToAction(ann));
    EXPECT_FALSE(session->eventForCallToAction(lunch));
    auto card = std::make_shared<contacts::CNContact>();
    card->givenName = "Ann";
    session->setContactForCallToAction(card, ann);
    EXPECT_EQ(session->contactForCallToAction(ann), card);
    auto newer = std::make_shared<contacts::CNContact>();
    session->setContactForCallToAction(newer, ann);
    EXPECT_EQ(session->contactForCallToAction(ann), newer) << "a later result replaces the earlier";

    calendar::CalEvent saved;
    saved.uid = "saved-lunch";
    session->setEventForCallToAction(saved, lunch);
    ASSERT_TRUE(session->eventForCallToAction(lunch));
    EXPECT_EQ(session->eventForCallToAction(lunch)->uid, "saved-lunch");
    EXPECT_FALSE(session->contactForCallToAction(lunch));

    ASSERT_TRUE(session->eventForCallToAction(dinner));
    EXPECT_EQ(session->eventForCallToAction(dinner)->summary, "Dinner in the calendar");
    EXPECT_FALSE(session->eventForCallToAction(missing));

    // Made once, kept.
    auto store = session->eventStore();
    ASSERT_TRUE(store);
    EXPECT_EQ(session->eventStore(), store);
}

TEST_F(SessionTest, ADuplicateEventsViewerShowsTheStoredEventThroughTheSession) {
    calendar::CalEvent stored;
    stored.uid = "stored-2";
    stored.summary = "Standup";
    calendar::CalEventStore::saveEvent(stored);
    auto standup = event("Standup", 4, "stored-2");
    auto session = MessageSuggestionSession::initWithCallsToAction({standup});
    std::shared_ptr<tv::TVViewController> shown;
    standup->prepareConfirmationViewControllerWithHandler([&](std::shared_ptr<tv::TVViewController> vc) { shown = vc; });
    auto viewer = std::dynamic_pointer_cast<calendar::CalEventViewController>(shown);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->event().summary, "Standup");
}

// ---- The list screen's proxy ------------------------------------------------------

TEST_F(SessionTest, WhileAProxyLivesItsHandlerHearsFirstThenTheSession) {
    std::vector<std::string> journal;
    auto ann = contact("Ann Lee");
    auto lunch = event("Lunch");
    auto session = MessageSuggestionSession::initWithCallsToAction({ann, lunch});
    auto content = std::make_shared<RecordingHandler>();
    content->name = "content";
    content->journal = &journal;
    session->setDelegate(content);

    auto copy = session->copy();
    auto proxy = std::dynamic_pointer_cast<_MessageSuggestionSessionProxy>(copy);
    ASSERT_TRUE(proxy) << "a copy of a session is a proxy of it";
    EXPECT_EQ(proxy->proxy(), session);
    EXPECT_EQ(ann->session(), copy);
    EXPECT_EQ(lunch->session(), copy);
    EXPECT_EQ(copy->callsToAction().size(), 2u);

    // The list screen passes each report on to the content view, which so
    // hears it twice.
    struct ListHandler : RecordingHandler {
        std::shared_ptr<MFSuggestionHandlingDelegate> next;
        void didIgnoreAction(const MessageCallToActionRef& a) override {
            RecordingHandler::didIgnoreAction(a);
            next->didIgnoreAction(a);
        }
    };
    auto list = std::make_shared<ListHandler>();
    list->name = "list";
    list->journal = &journal;
    list->next = content;
    copy->setDelegate(list);

    lunch->ignore();
    EXPECT_EQ(journal, (std::vector<std::string>{"list ignored", "content ignored", "content ignored"}));
    EXPECT_FALSE(holds(session->callsToAction(), lunch));
    EXPECT_TRUE(holds(copy->callsToAction(), lunch)) << "the proxy's set never shrinks";

    // Results and the store are the session's.
    auto card = std::make_shared<contacts::CNContact>();
    copy->setContactForCallToAction(card, ann);
    EXPECT_EQ(session->contactForCallToAction(ann), card);
    EXPECT_EQ(copy->eventStore(), session->eventStore());

    // One added through the proxy reports to the session directly.
    auto bo = contact("Bo Ek");
    copy->addCallsToAction({bo});
    EXPECT_EQ(bo->session(), session);
    EXPECT_TRUE(holds(copy->callsToAction(), bo));
    EXPECT_TRUE(holds(session->callsToAction(), bo));

    // Once the list screen is gone the calls to action report to the
    // session again.
    copy.reset();
    proxy.reset();
    EXPECT_EQ(ann->session(), session);
    journal.clear();
    ann->ignore();
    EXPECT_EQ(journal, std::vector<std::string>{"content ignored"});
}

// ---- Programming errors --------------------------------------------------------------

TEST_F(SessionTest, WrongArgumentsAndUserChoicesStopTheProcess) {
    auto ann = contact("Ann Lee");
    auto lunch = event("Lunch");
    auto session = MessageSuggestionSession::initWithCallsToAction({ann, lunch});
    auto card = std::make_shared<contacts::CNContact>();
    EXPECT_DEATH(session->setContactForCallToAction(nullptr, ann),
                 "Invalid parameter not satisfying: contact && \\[contact isKindOfClass:CNContact.class\\]");
    EXPECT_DEATH(session->setContactForCallToAction(card, lunch),
                 "callToAction && \\[callToAction isKindOfClass:MessageCallToActionRealtimeContact.class\\]");
    EXPECT_DEATH(session->setEventForCallToAction({}, ann),
                 "callToAction && \\[callToAction isKindOfClass:MessageCallToActionRealtimeEvent.class\\]");
    EXPECT_DEATH(session->contactForCallToAction(nullptr), "Invalid parameter not satisfying: callToAction");
    EXPECT_DEATH(session->eventForCallToAction(nullptr), "Invalid parameter not satisfying: callToAction");
    EXPECT_DEATH(session->ignoreAction(ann), "session should never see this called");
    EXPECT_DEATH(session->showConfirmationForActionPresentationSource(ann, nullptr), "session should never see this called");
    EXPECT_DEATH(session->displayMultipleCallsToActionPresentationSource({ann}, nullptr),
                 "session should never see this called");
}

// ---- The session and its banner, as the content view uses them -------------------

// Plays the content view's part: makes the session at the first
// suggestions, adds later ones, reloads the banner after every report and
// drops both when the last call to action is settled.
struct ContentViewStandIn : RecordingHandler, std::enable_shared_from_this<ContentViewStandIn> {
    MessageSuggestionSessionRef session;
    MessageSuggestionBannerViewRef banner;
    int reloads = 0;

    void suggestionsArrived(const std::vector<MessageCallToActionRef>& actions) {
        if (!session) {
            session = MessageSuggestionSession::initWithCallsToAction(actions);
            session->setDelegate(shared_from_this());
            banner = MessageSuggestionBannerView::initWithFrame({0, 0, 375, 100});
            banner->setDataSource(session);
            banner->setSuggestionHandlingDelegate(shared_from_this());
        } else {
            session->addCallsToAction(actions);
        }
        banner->reloadData();
    }
    void settled(const MessageCallToActionRef& a) {
        const auto held = session->callsToAction();
        if (held.size() == 1 && holds(held, a)) {
            banner.reset();
            session.reset();
            return;
        }
        ++reloads;
        // After the session let go of it.
        dispatch::Queue::main()->async([self = shared_from_this()] {
            if (self->banner) self->banner->reloadData();
        });
    }
    void didConfirmAction(const MessageCallToActionRef& a) override {
        RecordingHandler::didConfirmAction(a);
        settled(a);
    }
    void didIgnoreAction(const MessageCallToActionRef& a) override {
        RecordingHandler::didIgnoreAction(a);
        settled(a);
    }
};

TEST_F(SessionTest, TheFirstSuggestionsMakeTheSessionLaterOnesAreAddedSettledOnesReloadTheBanner) {
    auto view = std::make_shared<ContentViewStandIn>();
    auto ann = contact("Ann Lee");
    view->suggestionsArrived({ann});
    auto session = view->session;
    ASSERT_TRUE(session);
    EXPECT_EQ(view->banner->titleControl()->titleText(), MFLocalizedString("CALL_TO_ACTION_NEW_CONTACT"));

    auto lunch = event("Lunch");
    auto offer = unsubscribe();
    view->suggestionsArrived({lunch, offer});
    EXPECT_EQ(view->session, session) << "later suggestions join the same session";
    EXPECT_EQ(view->banner->callsToAction().size(), 3u);
    EXPECT_EQ(view->banner->titleControl()->actionText(), MFLocalizedString("CALL_TO_ACTION_VIEW"));

    struct Step {
        MessageCallToActionRef action;
        bool confirm;
        size_t shownAfter;
        bool bannerGone;
    } steps[] = {
        {offer, true, 2, false},  // unsubscribing hides it
        {ann, true, 2, false},    // a saved contact stays, completed
        {lunch, false, 1, false}, // ignored
        {ann, false, 0, true},    // the last one: banner and session go
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.action->description());
        if (s.confirm)
            s.action->confirm();
        else
            s.action->ignore();
        if (s.bannerGone) {
            EXPECT_FALSE(view->banner);
            EXPECT_FALSE(view->session);
            continue;
        }
        ASSERT_TRUE(view->banner);
        ASSERT_TRUE(runloop::RunLoop::main().runUntil(
            [&] { return view->banner->callsToAction().size() == s.shownAfter; }, std::chrono::seconds(5)));
    }
    EXPECT_EQ(view->reloads, 3);
}

} // namespace
} // namespace tessel::quillon
