/*
 * Feeds hand-built message parts to the suggestion finder and checks the state, identifier and
 * contents of what it returns, then drives the suggestions service directly. The calendar store
 * and the service are shared by the whole process, so tests that depend on what these hold clear
 * them first. The finder returns its results directly, while the service answers through
 * completions on a global queue; those tests wait for the answers they ask for before they check
 * results or let captured locals go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "platform/cardfile/cardfile.h"
#include "platform/hintminer/hm_message_suggestions.h"
#include "platform/hintminer/hm_realtime_suggestions.h"
#include "platform/notify/notify.h"
#include "platform/testing/testing.h"

namespace tessel::hintminer {
namespace {

// The bytes are the text without a final zero, and the part counts as the message's own, not as an
// attached file.
HMMessagePart part(std::string type, const std::string& text) {
    return {std::move(type), std::vector<uint8_t>(text.begin(), text.end())};
}

// The event always runs from 09:00 to 10:00 UTC on 10 March 2026, which is 1773133200 to
// 1773136800, the numbers the stored events below are set against. The arguments go in unescaped,
// so pass none of the characters iCalendar escapes, such as commas or semicolons.
std::string invitation(const std::string& method, const std::string& uid, const std::string& summary) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tessel//Test//EN\r\nMETHOD:" + method +
           "\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20260301T090000Z\r\nDTSTART:20260310T090000Z\r\nDTEND:20260310T100000Z\r\nSUMMARY:" + summary +
           "\r\nLOCATION:Harbour Room\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(MessageSuggestions, DatesWithATimeInTheMessagesTextAreNewEventsTitledByTheirWords) {
    calendar::CalEventStore::removeAllEvents();
    // Works on its own copy of the part, so it can wrap a part in the middle of the table.
    const auto attached = [](HMMessagePart p) {
        p.isAttachment = true;
        return p;
    };
    // Expected starts are the written times read as UTC. For January 5, 2027 at 7:30 PM: the year
    // begins at 1798761600, four days add 345600 and 19:30 adds 70200, giving 1799177400. An empty
    // events list means the parts must yield nothing.
    struct Case {
        const char* what;
        std::vector<HMMessagePart> parts;
        std::vector<std::pair<std::string, int64_t>> events; // title, start
    } cases[] = {
        {"plain text",
         {part("text/plain", "Hi Bob,\nShall we have dinner on January 5, 2027 at 7:30 PM? Call +44 20 7946 0958.\nAnn")},
         {{"Shall we have dinner", 1799177400}}},
        {"the words after it when none come before",
         {part("text/plain; charset=utf-8", "2027-01-05 15:00 - quarterly review in room 4. Bring notes.")},
         {{"quarterly review in room 4", 1799161200}}},
        {"HTML read as its text",
         {part("text/html", "<p>Team lunch</p><p><b>Jan 8, 2027</b> at&nbsp;12:30pm</p>")},
         {{"Team lunch", 1799411400}}},
        {"a plain and an HTML alternative give one event",
         {part("text/plain", "Standup: 5 Jan 2027 at 9 AM"), part("text/html", "<p>Standup 5 Jan 2027 at 9 AM</p>")},
         {{"Standup", 1799139600}}},
        {"a date without a time, a bad day, a number: no event",
         {part("text/plain", "Invoice of 5 Jan 2027, due February 30, 2027 at 3 PM, ref 2025550143, at 15:00")},
         {}},
        {"the dates of the mail itself: quoted, attributed, forwarded",
         {part("text/plain", "Sure.\n\nOn Mon, Jan 4, 2027 at 10:00 AM, Ann <ann@example.com> wrote:\n"
                             "> Lunch on January 5, 2027 at 1 PM?\n"
                             "---------- Forwarded message ---------\nDate: Jan 3, 2027 at 9:12 AM\n"
                             "Sent: Sunday, January 3, 2027 9:12 AM\nMeet on January 6, 2027 at 2 PM")},
         {{"Meet", 1799244000}}},
        {"an HTML reply's quoted messages are theirs",
         {part("text/html", "<p>Yes, and drinks on Jan 9, 2027 at 6 PM</p>"
                            "<blockquote><p>Lunch on January 5, 2027 at 1 PM?</p></blockquote>"
                            "<div class=\"gmail_quote\">Review on Jan 7, 2027 at 11 AM</div>")},
         {{"Yes, and drinks", 1799517600}}},
        {"an attached text file is not the message's text",
         {attached(part("text/plain", "log: January 5, 2027 at 3 PM started"))},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = HMRealtimeSuggestionsForMessageParts(c.parts);
        // Guards the indexing of c.events below. A failed ASSERT leaves the whole test, so the
        // cases after it do not run.
        ASSERT_EQ(found.size(), c.events.size());
        for (size_t i = 0; i < found.size(); ++i) {
            auto event = prim::cast<HMRealtimeEvent>(found[i]);
            ASSERT_TRUE(event);
            EXPECT_EQ(event->state(), kHMRealtimeEventNew);
            EXPECT_TRUE(event->eventIdentifier().empty());
            EXPECT_EQ(event->event()->title, c.events[i].first);
            EXPECT_EQ(event->event()->start, c.events[i].second);
            // The texts give no end, so an event found in them is expected to last one hour.
            EXPECT_EQ(event->event()->end, c.events[i].second + 3600);
            EXPECT_FALSE(event->event()->startTimeZone) << "the text names no zone";
            EXPECT_FALSE(event->event()->isAllDay);
        }
    }
}

// Stored events and invitations meet by unique id alone; the other fields then decide between
// duplicate and changed.
TEST(MessageSuggestions, EventsOfCalendarPartsByWhatTheCalendarHolds) {
    calendar::CalEventStore::removeAllEvents();
    // Equal to the invitation in title, place and times, so it is the duplicate. The rows after it
    // depart from the invitation in one way each: an hour earlier, another place, another title,
    // and an end an hour later. Each difference must be enough on its own to count as changed.
    calendar::CalEventStore::saveEvent({"same@x", "Review", "Harbour Room", "", 1773133200, 1773136800, false});
    calendar::CalEventStore::saveEvent({"moved@x", "Review", "Harbour Room", "", 1773129600, 1773133200, false});
    calendar::CalEventStore::saveEvent({"elsewhere@x", "Review", "Attic", "", 1773133200, 1773136800, false});
    calendar::CalEventStore::saveEvent({"renamed@x", "Old name", "Harbour Room", "", 1773133200, 1773136800, false});
    calendar::CalEventStore::saveEvent({"longer@x", "Review", "Harbour Room", "", 1773133200, 1773140400, false});
    // No state means no suggestion is expected. The identifier is the stored event's uid and stays
    // empty for a new event, as there is nothing stored to refer to. The rows also vary the type's
    // case and parameters, which must not matter.
    struct Case {
        HMMessagePart part;
        std::optional<int64_t> state;
        std::string identifier;
    } cases[] = {
        {part("text/calendar; method=REQUEST", invitation("REQUEST", "new@x", "Review")), 1, ""},
        {part("text/calendar", invitation("REQUEST", "same@x", "Review")), 4, "same@x"},
        {part("TEXT/CALENDAR", invitation("REQUEST", "moved@x", "Review")), 2, "moved@x"},
        {part("application/ics", invitation("REQUEST", "elsewhere@x", "Review")), 2, "elsewhere@x"},
        {part("text/calendar", invitation("REQUEST", "renamed@x", "Review")), 2, "renamed@x"},
        {part("text/calendar", invitation("REQUEST", "longer@x", "Review")), 2, "longer@x"},
        {part("text/calendar", invitation("PUBLISH", "same@x", "Review")), 4, "same@x"},
        {part("text/calendar", invitation("CANCEL", "same@x", "Review")), 3, "same@x"},
        // Cancelling what the calendar does not hold offers nothing.
        {part("text/calendar", invitation("CANCEL", "unknown@x", "Review")), std::nullopt, ""},
        {part("text/calendar", "not a calendar"), std::nullopt, ""},
        {part("text/plain", invitation("REQUEST", "new@x", "Review")), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto found = HMRealtimeSuggestionsForMessageParts({c.part});
        ASSERT_EQ(found.size(), c.state ? 1u : 0u) << c.part.mimeType;
        // Nothing was found, as expected, so there is no found[0] to look at.
        if (!c.state) continue;
        auto event = prim::cast<HMRealtimeEvent>(found[0]);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->state(), *c.state);
        EXPECT_EQ(event->eventIdentifier(), c.identifier);
        // The suggestion carries the invitation's values, not the stored ones: renamed@x is stored
        // as Old name and moved@x starts at 1773129600, yet both must come back as Review at
        // 1773133200.
        EXPECT_EQ(event->event()->title, "Review");
        EXPECT_EQ(event->event()->start, 1773133200);
        // Names and places stay out of descriptions (they reach logs).
        EXPECT_EQ(event->description().find("Review"), std::string::npos);
    }
    // The store outlives this test, so the five saved events are taken out again for the tests
    // that follow.
    calendar::CalEventStore::removeAllEvents();
}

TEST(MessageSuggestions, PeopleOfContactCardsNewOrAnUpdateOfTheirAddressBookPerson) {
    std::string error;
    auto book = cardfile::CrdCardfileCreateWithOptions(0, &error);
    ASSERT_TRUE(book) << error;
    // The address book of the test root, as an earlier run left it: emptied.
    for (const auto& p : cardfile::CrdCardfileCopyArrayOfAllPeople(book)) cardfile::CrdCardfileRemoveRecord(book, p);
    auto person = cardfile::CrdPersonCreate();
    cardfile::CrdRecordSetValue(person, cardfile::kCrdPersonFirstNameProperty, {"Dana"});
    cardfile::CrdRecordSetValue(person, cardfile::kCrdPersonEmailProperty, {"dana@example.com"});
    ASSERT_TRUE(cardfile::CrdCardfileAddRecord(book, person));
    // The finder is given only the message parts, not this book, so the person has to be saved for
    // it to be found.
    ASSERT_TRUE(cardfile::CrdCardfileSave(book));
    const std::string cards =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dana Fox\r\nN:Fox;Dana;;;\r\nEMAIL:DANA@example.com\r\nTEL;TYPE=work:+1 415 555 0100\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Eli Moss\r\nN:Moss;Eli;;;\r\nEMAIL:eli@example.com\r\nEND:VCARD\r\n";
    // The second part is a card that breaks off after its first line and must add nothing. Both
    // results therefore come from the first part, in the order of its cards.
    auto found = HMRealtimeSuggestionsForMessageParts({part("text/vcard", cards), part("text/x-vcard", "BEGIN:VCARD")});
    ASSERT_EQ(found.size(), 2u);
    auto dana = prim::cast<HMRealtimeContact>(found[0]);
    auto eli = prim::cast<HMRealtimeContact>(found[1]);
    ASSERT_TRUE(dana && eli);
    EXPECT_EQ(dana->state(), kHMRealtimeContactUpdate);
    // The identifier is the record's number in the address book, written in decimal.
    EXPECT_EQ(dana->cnContactIdentifier(), std::to_string(cardfile::CrdRecordGetRecordID(person)));
    EXPECT_EQ(dana->contact().name.fullName, "Dana Fox");
    // The phone number comes from the card, as the stored person has none: an update offers what
    // the message says, not what the book already holds.
    ASSERT_EQ(dana->contact().phones.size(), 1u);
    EXPECT_EQ(dana->contact().phones[0].phoneNumber, "+1 415 555 0100");
    EXPECT_EQ(eli->state(), kHMRealtimeContactNew);
    EXPECT_EQ(eli->cnContactIdentifier(), "");
}

// The same card must read alike under each of the three types, including the one with a profile
// parameter. One number has a type and the other has none, so a label carried over from the first
// to the second would show.
TEST(MessageSuggestions, CardsOfEveryContactTypeAndPhonesWithTheirOwnLabelsOnly) {
    const std::string card =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Gil Ray\r\nN:Ray;Gil;;;\r\nEMAIL:gil@example.org\r\n"
        "TEL;TYPE=CELL:+1 415 555 0101\r\nTEL:+1 415 555 0102\r\nEND:VCARD\r\n";
    for (const char* type : {"text/vcard", "text/x-vcard", "text/directory; profile=vCard"}) {
        SCOPED_TRACE(type);
        auto found = HMRealtimeSuggestionsForMessageParts({part(type, card)});
        ASSERT_EQ(found.size(), 1u);
        auto gil = prim::cast<HMRealtimeContact>(found[0]);
        ASSERT_TRUE(gil);
        EXPECT_EQ(gil->contact().name.fullName, "Gil Ray");
        ASSERT_EQ(gil->contact().emailAddresses.size(), 1u);
        ASSERT_EQ(gil->contact().phones.size(), 2u);
        // Only the presence of a label is checked, not its wording.
        EXPECT_FALSE(gil->contact().phones[0].localizedLabel.empty()) << "a typed number keeps its label";
        EXPECT_EQ(gil->contact().phones[1].localizedLabel, "") << "an untyped number has none";
        EXPECT_EQ(gil->description().find("Gil"), std::string::npos);
    }
}

// Merges twice into the same stored event, so the second round starts from what the first one
// left.
TEST(MessageSuggestions, AFoundEventBecomesOrIsMergedIntoACalendarEvent) {
    calendar::CalEventStore store;
    auto found = std::make_shared<HMEvent>();
    found->location = "Harbour Room";
    found->start = 1000;
    found->end = 900; // before its start: no length
    found->isAllDay = true;
    // Differs from the found event in every field the merge can write, so a field that was not
    // written would show.
    calendar::CalEvent stored{"kept@x", "Kept title", "Attic", "", 10, 20, false};
    found->mergeIntoCLDEventWithStore(stored, store);
    EXPECT_EQ(stored.uid, "kept@x");
    EXPECT_EQ(stored.summary, "Kept title") << "a found event without title keeps the stored one";
    EXPECT_EQ(stored.location, "Harbour Room");
    EXPECT_EQ(stored.start, 1000);
    EXPECT_EQ(stored.end, 1000);
    EXPECT_TRUE(stored.allDay);
    // The second round turns the cases around: now there is a title but no place. The place
    // expected afterwards is Harbour Room, written by the first round, and not the original Attic.
    found->title = "Review";
    found->location.clear();
    found->end = 4600;
    found->isAllDay = false;
    found->mergeIntoCLDEventWithStore(stored, store);
    EXPECT_EQ(stored.summary, "Review");
    EXPECT_EQ(stored.location, "Harbour Room") << "no found place keeps the stored one";
    EXPECT_EQ(stored.end, 4600);
    EXPECT_FALSE(stored.allDay);

    // Each call fills an empty calendar event through the same merge, so only the uid may differ
    // between the two.
    const auto a = found->toCLDEventWithStore(store), b = found->toCLDEventWithStore(store);
    EXPECT_EQ(a.summary, "Review");
    EXPECT_EQ(a.start, 1000);
    EXPECT_EQ(a.end, 4600);
    EXPECT_FALSE(a.uid.empty());
    EXPECT_NE(a.uid, b.uid) << "each new event has its own unique id";
}

TEST(SuggestionsService, EachCallKeepsItsOwnDecisionAndNothingIsNoSuggestion) {
    auto& service = HMSuggestionsService::serviceForMail();
    service.resetForTesting();
    auto contact = HMRealtimeContact::make(1, {});
    auto event = HMRealtimeEvent::make(1, std::make_shared<HMEvent>());
    std::atomic<int> answered{0};
    std::atomic<int> errors{0};
    // The error is counted before the answer, so once five answers are seen the error count is
    // final.
    auto done = [&](prim::Ref<prim::Error> e) {
        if (e && e->code() == kHMErrorServiceUnavailable) ++errors;
        ++answered;
    };
    service.confirmContactWithCompletion(contact, done);
    service.rejectContactWithCompletion(contact, done);
    service.confirmEventWithCompletion(event, done);
    service.rejectEventWithCompletion(event, done);
    // A null suggestion still gets its answer, but as an error and without a record. That is why
    // five calls leave four decisions.
    service.confirmEventWithCompletion(nullptr, done);
    // Completions may run in any order, so only their number is awaited. They hold the locals by
    // reference, and the test must not go on to its end before all five have run.
    ASSERT_TRUE(testing::waitFor([&] { return answered == 5; }));
    EXPECT_EQ(errors.load(), 1) << "no suggestion given";
    using D = HMSuggestionsService::Decision;
    std::vector<D> kinds;
    for (const auto& d : service.decisions()) kinds.push_back(d.decision);
    // Decisions are recorded during the calls themselves, so their order is that of the calls,
    // however the completions were scheduled.
    EXPECT_EQ(kinds, (std::vector<D>{D::ConfirmedContact, D::RejectedContact, D::ConfirmedEvent, D::RejectedEvent}));
    service.resetForTesting();
    EXPECT_TRUE(service.decisions().empty());
}

TEST(SuggestionsService, KeepsDecisionsAndAnswersOnAnotherQueueOrFailsAsTold) {
    auto& service = HMSuggestionsService::serviceForMail();
    service.resetForTesting();
    auto contact = HMRealtimeContact::make(1, {});
    std::atomic<int> answered{0};
    std::atomic<bool> failed{false};
    service.confirmContactWithCompletion(contact, [&](prim::Ref<prim::Error> e) {
        failed = failed || bool(e);
        ++answered;
    });
    // The first request was already decided when its call returned, so this failure touches only
    // the requests made after it, even if the first completion has yet to run.
    service.setFailureForTesting(prim::makeError(kHMErrorDomain, kHMErrorServiceUnavailable, "off"));
    service.rejectContactWithCompletion(contact, [&](prim::Ref<prim::Error> e) {
        failed = failed || (e && e->code() == kHMErrorServiceUnavailable);
        ++answered;
    });
    ASSERT_TRUE(testing::waitFor([&] { return answered == 2; }));
    EXPECT_TRUE(failed);
    auto decisions = service.decisions();
    // The refused rejection leaves no record; only the confirmation made before the failure was
    // set remains.
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].decision, HMSuggestionsService::Decision::ConfirmedContact);
    // Clears the failure too; left set, it would refuse the requests of later tests, as the
    // service is shared.
    service.resetForTesting();
}

// What the mail side of harvesting hands out and keeps: requests stay
// until resolved, lost messages go out once, every answer is recorded.
TEST(MailHarvesting, RequestsStayUntilResolvedAndLostMessagesGoOutOnce) {
    auto& service = HMSuggestionsService::serviceForMail();
    service.resetHarvestingForTesting();
    EXPECT_TRUE(HMSuggestionsService::isHarvestingSupported());
    int token = 0;
    std::atomic<int> posted{0};
    auto queue = dispatch::Queue::create("harvest-notify");
    // Registered before the requests are queued, since queuing them is what posts the
    // notification.
    ASSERT_EQ(notify::registerDispatch(kHMFullDownloadRequestedNotification, &token, queue, [&](int) { ++posted; }),
              notify::kOK);
    std::vector<prim::Ref<HMFullDownloadKey>> keys;
    for (int i = 0; i < 7; ++i) keys.push_back(HMMailMessageRecord::make("m" + std::to_string(i) + "@x", "A"));
    service.requestFullDownloadsForTesting(keys);
    // One post is awaited for the whole group of seven keys, not one for each key.
    ASSERT_TRUE(testing::waitFor([&] { return posted.load() == 1; }));
    notify::cancel(token);

    // Makes the asynchronous call look like a plain one by blocking on a future until the
    // completion delivers. If the completion never ran, the test would hang here rather than fail.
    auto batch = [&](size_t limit) {
        std::promise<std::vector<prim::Ref<HMFullDownloadKey>>> p;
        service.fullDownloadRequestBatch(limit, [&](auto got, prim::Ref<prim::Error> error) {
            EXPECT_FALSE(error);
            p.set_value(std::move(got));
        });
        return p.get_future().get();
    };
    EXPECT_EQ(batch(5), std::vector<prim::Ref<HMFullDownloadKey>>(keys.begin(), keys.begin() + 5));
    EXPECT_EQ(batch(5).size(), 5u) << "nothing resolved: the same five again";
    // With 0 and 2 resolved out of 0 to 6, the keys 1, 3, 4, 5 and 6 are left: exactly one batch
    // of five, still oldest first. No completion is passed, so the next batch alone shows that the
    // two are gone.
    service.resolveFullDownloadRequests({keys[0], keys[2]}, nullptr);
    EXPECT_EQ(batch(5), (std::vector<prim::Ref<HMFullDownloadKey>>{keys[1], keys[3], keys[4], keys[5], keys[6]}));
    EXPECT_EQ(service.pendingFullDownloadRequestCount(), 5u);

    auto lost = HMMailMessageRecord::make(prim::num(3), "B");
    service.loseMessagesForTesting({lost});
    // Blocks for the answer in the same way as batch, so the second call starts only after the
    // first has been delivered.
    auto refresh = [&] {
        std::promise<std::vector<prim::Ref<HMLostMessage>>> p;
        service.messagesToRefreshWithCompletion([&](auto got, prim::Ref<prim::Error>) { p.set_value(std::move(got)); });
        return p.get_future().get();
    };
    EXPECT_EQ(refresh(), std::vector<prim::Ref<HMLostMessage>>{lost});
    // Unlike a download request, a lost message needs no resolving: handing it out already takes
    // it off the list.
    EXPECT_TRUE(refresh().empty());
    std::promise<void> reported;
    service.reportMessagesFoundLost({}, {lost}, [&](prim::Ref<prim::Error>) { reported.set_value(); });
    // Waits for the report to be answered before the call log is read, so that the report is its
    // last entry.
    reported.get_future().get();
    auto calls = service.harvestingCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, HMSuggestionsService::HarvestingCall::Kind::Report);
    EXPECT_EQ(calls.back().lost, std::vector<prim::Ref<HMMailMessageRecord>>{lost});
    EXPECT_EQ(keys[1]->description().find("m1@x"), std::string::npos) << "descriptions name no message";
    service.resetHarvestingForTesting();
}

} // namespace
} // namespace tessel::hintminer
