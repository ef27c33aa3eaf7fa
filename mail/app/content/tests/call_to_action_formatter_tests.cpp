/*
 * Checks which formatter a list of calls to action gets, and which title, subtitle, action title
 * and accessory number that formatter then gives. Small builders turn fixture suggestions into
 * calls to action, tables of cases pair lists with expected texts, and expectTexts sends a list
 * through the formatter factory and compares. Most expected texts come from the string table
 * through L, F and P, so a few literals such as "1 Event Found" pin the wording itself. The
 * fixture holds the default time zone at UTC while a case runs, because the dates and times in the
 * texts depend on it.
 */
#include <gtest/gtest.h>

#include "mail/app/content/message_call_to_action_error.h"
#include "mail/app/content/message_call_to_action_formatter.h"
#include "mail/app/content/message_call_to_action_list_unsubscribe.h"
#include "mail/app/content/message_call_to_action_list_unsubscribe_formatter.h"
#include "mail/app/content/message_call_to_action_mixed_formatter.h"
#include "mail/app/content/message_call_to_action_realtime_event_formatter.h"
#include "mail/app/content/tests/call_to_action_fixture.h"
#include "mail/app/model/mf_strings.h"
#include "platform/timezone/timezone.h"

namespace tessel::quillon {
namespace {

using namespace cta_testing;

// 2026-03-14 09:30:00 UTC.
constexpr int64_t kPiDay = 1773480600;
// The left-to-right mark is invisible, so a failed comparison can print two texts that look the
// same. ContactTexts expects it right before a phone number, where it keeps the digits and
// brackets in order inside right-to-left text.
const std::string kMark = "\u200E";

std::string L(const char* key) {
    return MFLocalizedString(key);
}
// The key is looked up first and the placeholders of the resulting text are filled afterwards, in
// the order of args.
std::string F(const char* key, std::vector<std::string> args) {
    return MFFormatLocalized(MFLocalizedString(key), args);
}
// The plural-aware form of a count key, as the table spells it: "one|other".
std::string P(const char* key, uint64_t count) {
    // The key yields both plural forms in one text, and the bar is searched in that text, not in
    // the key. A text without a bar is used whole for whatever count.
    std::string text = MFLocalizedString(key);
    auto bar = text.find('|');
    // Exactly 1 takes the part before the bar; 0 and 2 upwards take the part after it. So 1 gives
    // "1 Event Found" and 3 gives "3 Events Found".
    if (bar != std::string::npos) text = count == 1 ? text.substr(0, bar) : text.substr(bar + 1);
    // The count goes in twice because these keys spell two positional arguments, %1$lu and %2$@,
    // and the text may use either position.
    return MFFormatLocalized(text, {std::to_string(count), std::to_string(count)});
}

// The state decides the texts: 1 is a new contact with an Add action, 2 an update with an Update
// action, and 3 has the new-contact title but no action title. Phones and postal addresses default
// to empty lists.
MessageCallToActionRef contact(int64_t state, std::string name, std::vector<std::string> emails,
                               std::vector<hintminer::HMPhone> phones = {},
                               std::vector<hintminer::HMPostalAddress> postals = {}) {
    return MessageCallToActionRealtimeContact::callToActionForRealtimeContact(
        foundContact(state, std::move(name), std::move(emails), std::move(phones), std::move(postals)));
}
// Events built here share the title "Event" and differ by state, start and zone. Without a zone
// the event's times are expected in the default zone, which the fixture sets to UTC.
MessageCallToActionRef event(int64_t state, int64_t start, std::optional<std::string> zone = std::nullopt) {
    return MessageCallToActionRealtimeEvent::callToActionForRealtimeEvent(foundEvent(state, "Event", start, zone));
}
MessageCallToActionRef unsubscribe() {
    return MessageCallToActionListUnsubscribe::callToActionForListUnsubscribeSuggestion(unsubscribeOffer());
}
MessageCallToActionRef error() {
    return MessageCallToActionError::callToActionWithTitleForError("E", prim::makeError("d", 1, "m"));
}

// The optionals keep an absent text apart from an empty one. A contact with no details is expected
// to have an empty subtitle but no action title at all, and the two must not be mixed up in a
// comparison.
struct Texts {
    std::optional<std::string> title, subtitle, actionTitle;
    int64_t accessory;
};

void expectTexts(const std::vector<MessageCallToActionRef>& list, const Texts& expected, const std::string& name) {
    auto formatter = MessageCallToActionFormatter::formatterWithCallsToAction(list);
    // A fatal assertion leaves this helper and not the calling test, so a list without a formatter
    // is reported, the null pointer below is not touched, and the caller's loop goes on with its
    // next case.
    ASSERT_TRUE(formatter) << name;
    EXPECT_EQ(formatter->title(), expected.title) << name;
    EXPECT_EQ(formatter->subtitle(), expected.subtitle) << name;
    EXPECT_EQ(formatter->actionTitle(), expected.actionTitle) << name;
    EXPECT_EQ(formatter->accessoryType(), expected.accessory) << name;
}

class FormatterTest : public ::testing::Test {
protected:
    // The default zone is shared by the whole process. If it cannot be set, the fatal failure
    // keeps the test body from running against dates of the machine's own zone.
    void SetUp() override { ASSERT_TRUE(timezone::setDefaultTimeZoneName(std::string("UTC"))); }
    // Passing no name withdraws the override, so tests that run later in the same process don't
    // inherit UTC from here.
    void TearDown() override { timezone::setDefaultTimeZoneName(std::nullopt); }
};

// A list of one category gets that category's formatter, however long it is, and different
// categories together get the mixed one. Two ends are special: an empty list counts as mixed, and
// a list of errors alone has no formatter.
TEST_F(FormatterTest, TheFormatterFitsTheCategoriesAndTheCount) {
    using K = MessageCallToActionFormatter::Kind;
    struct Case {
        const char* name;
        std::vector<MessageCallToActionRef> list;
        K kind;
    } cases[] = {
        {"empty", {}, K::Mixed},
        {"contacts", {contact(1, "A", {}), contact(2, "B", {})}, K::Contact},
        {"events", {event(1, kPiDay)}, K::Event},
        {"unsubscribe", {unsubscribe(), unsubscribe()}, K::ListUnsubscribe},
        {"errors", {error(), error()}, K::None},
        {"contact and event", {contact(1, "A", {}), event(1, kPiDay)}, K::Mixed},
        {"error and unsubscribe", {error(), unsubscribe()}, K::Mixed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MessageCallToActionFormatter::formatterClassForCallsToAction(c.list), c.kind) << c.name;
        auto formatter = MessageCallToActionFormatter::formatterWithCallsToAction(c.list);
        // Only Kind::None may come back without a formatter. The empty list therefore has to give
        // a real one, whose texts are covered with the mixed formatter.
        EXPECT_EQ(bool(formatter), c.kind != K::None) << c.name;
    }
    // Events by count.
    EXPECT_TRUE(std::dynamic_pointer_cast<MessageCallToActionRealtimeSingleEventFormatter>(
        MessageCallToActionFormatter::formatterWithCallsToAction({event(1, kPiDay)})));
    // The kind is Event for one, two or three events; the count then picks the class. One, two and
    // more than two have separate classes because their subtitles are built differently.
    EXPECT_TRUE(std::dynamic_pointer_cast<MessageCallToActionRealtimeTwoEventFormatter>(
        MessageCallToActionFormatter::formatterWithCallsToAction({event(1, kPiDay), event(1, kPiDay)})));
    EXPECT_TRUE(std::dynamic_pointer_cast<MessageCallToActionRealtimeMultipleEventFormatter>(
        MessageCallToActionFormatter::formatterWithCallsToAction({event(1, kPiDay), event(1, kPiDay), event(1, kPiDay)})));
    // Asked directly, the event formatter has nothing to give for an empty list, whereas the
    // general factory answers the same list with the mixed formatter.
    EXPECT_FALSE(MessageCallToActionRealtimeEventFormatter::formatterWithCallsToAction({}));
}

// The subtitle is the name plus the detail worth showing. One phone and one address beside a name
// leave the name alone; two phones add the first number. Without a name the separating space
// stays, hence " 1 Main St". With a phone and two addresses and no name, the number is shown and
// the two addresses become the "2" of the more-info text.
TEST_F(FormatterTest, ContactTexts) {
    struct Case {
        const char* name;
        MessageCallToActionRef action;
        Texts texts;
    } cases[] = {
        {"name, phone and address: the name alone",
         contact(1, "Ann Lee", {"ann@example.com"}, {{"4155550100", "work"}}),
         {L("CALL_TO_ACTION_NEW_CONTACT"), std::string("Ann Lee"), L("CALL_TO_ACTION_ADD"), 1}},
        {"name and two phones: the first number, nothing more",
         contact(1, "Ann Lee", {}, {{"4155550100", ""}, {"4155550111", ""}}),
         {L("CALL_TO_ACTION_NEW_CONTACT"), "Ann Lee " + kMark + "(415) 555-0100", L("CALL_TO_ACTION_ADD"), 1}},
        {"no name, a phone and two addresses",
         contact(2, "", {"a@example.com", "b@example.com"}, {{"4155550100", ""}}),
         {L("CALL_TO_ACTION_UPDATE_CONTACT"), " " + kMark + "(415) 555-0100" + F("CALL_TO_ACTION_MORE_INFO %@", {"2"}),
          L("CALL_TO_ACTION_UPDATE"), 1}},
        {"name and two addresses: the first address",
         contact(1, "Bo", {"bo@example.com", "bo@work.example"}),
         {L("CALL_TO_ACTION_NEW_CONTACT"), std::string("Bo bo@example.com"), L("CALL_TO_ACTION_ADD"), 1}},
        {"postal address only", contact(1, "", {}, {}, {{"1 Main St", "home"}}),
         {L("CALL_TO_ACTION_NEW_CONTACT"), std::string(" 1 Main St"), L("CALL_TO_ACTION_ADD"), 1}},
        {"nothing at all", contact(3, "", {}),
         {L("CALL_TO_ACTION_NEW_CONTACT"), std::string(), std::nullopt, 1}},
        {"name only", contact(1, "Cy", {}), {L("CALL_TO_ACTION_NEW_CONTACT"), std::string("Cy"), L("CALL_TO_ACTION_ADD"), 1}},
    };
    // Wrapped in a list of one, since the factory takes lists even for a single contact.
    for (const auto& c : cases) expectTexts({c.action}, c.texts, c.name);
    // Several contacts: the first one's texts.
    expectTexts({contact(2, "Di", {}), contact(1, "Ed", {})},
                {L("CALL_TO_ACTION_UPDATE_CONTACT"), std::string("Di"), L("CALL_TO_ACTION_UPDATE"), 1}, "first of two");
}

// The title comes from the key that ends in SUBTITLE, and the subtitle itself is absent rather
// than empty.
TEST_F(FormatterTest, UnsubscribeTextsAreThoseOfTheFirstOffer) {
    expectTexts({unsubscribe(), unsubscribe()},
                {L("CALL_TO_ACTION_UNSUBSCRIBE_EXPLAINATION_SUBTITLE"), std::nullopt,
                 L("CALL_TO_ACTION_UNSUBSCRIBE_FROM_LIST"), 1},
                "two offers");
}

// State 1 offers Add, 2 Update and 3 Delete, with accessory 1. An event in state 4, or one in
// state 1 that has been confirmed, offers View with accessory 0, while its title still says that
// one event was found.
TEST_F(FormatterTest, OneEventByStateAndCompletion) {
    // The expected subtitle is read from the event itself, so these cases require the formatter to
    // hand it through unchanged and say nothing about its wording.
    auto subtitleOf = [](const MessageCallToActionRef& a) { return a->subtitle(); };
    struct Case {
        int64_t state;
        bool completeIt;
        std::optional<std::string> title, action;
        int64_t accessory;
    } cases[] = {
        {1, false, P("CALL_TO_ACTION_EVENT_FOUND%1$lu%2$@", 1), L("CALL_TO_ACTION_ADD"), 1},
        {2, false, L("CALL_TO_ACTION_EVENT_UPDATED"), L("CALL_TO_ACTION_UPDATE"), 1},
        {3, false, L("CALL_TO_ACTION_EVENT_CANCELED"), L("CALL_TO_ACTION_DELETE"), 1},
        {4, false, P("CALL_TO_ACTION_EVENT_FOUND%1$lu%2$@", 1), L("CALL_TO_ACTION_VIEW"), 0},
        {1, true, P("CALL_TO_ACTION_EVENT_FOUND%1$lu%2$@", 1), L("CALL_TO_ACTION_VIEW"), 0},
    };
    for (const auto& c : cases) {
        // Built anew for each case, because confirm() changes the object and a shared event would
        // carry its completion into the next case.
        auto a = event(c.state, kPiDay);
        if (c.completeIt) a->confirm();
        expectTexts({a}, {c.title, subtitleOf(a), c.action, c.accessory}, "state " + std::to_string(c.state));
    }
    // The cases above build their titles with P as well; this literal shows that P picks the
    // singular form and fills in the number.
    EXPECT_EQ(P("CALL_TO_ACTION_EVENT_FOUND%1$lu%2$@", 1), "1 Event Found");
}

// Two events name both days, or one day with both times. Three or more name just the earliest day,
// under a different key when the days differ. Lists are given out of order on purpose: with starts
// at 11:30 and 09:30, the text must read 09:30 first.
TEST_F(FormatterTest, TwoAndSeveralEventsByTheirDaysEarliestFirst) {
    const int64_t hour = 3600, day = 86400;
    // With no zone given, these two format in the default zone. The Tokyo case passes the zone
    // explicitly: 09:30 UTC is 18:30 there on March 14, and 20:00 UTC is 05:00 on March 15.
    auto date = [](int64_t t, std::optional<std::string> zone = std::nullopt) { return calendar::CalMediumDateString(t, zone); };
    auto time = [](int64_t t, std::optional<std::string> zone = std::nullopt) { return calendar::CalShortTimeString(t, zone); };
    struct Case {
        const char* name;
        std::vector<MessageCallToActionRef> list;
        Texts texts;
    } cases[] = {
        {"two on one day, given late first", {event(1, kPiDay + 2 * hour), event(1, kPiDay)},
         {P("CALL_TO_ACTION_EVENT_FOUND%1$lu%2$@", 2),
          F("CALL_TO_ACTION_SUBTITLE_2_EVENTS_SAME_DAY %@ %@ %@", {date(kPiDay), time(kPiDay), time(kPiDay + 2 * hour)}),
          L("CALL_TO_ACTION_VIEW"), 2}},
        {"two a day apart", {event(1, kPiDay + day), event(2, kPiDay)},
         {P("CALL_TO_ACTION_EVENT_FOUND%1$lu%2$@", 2),
          F("CALL_TO_ACTION_SUBTITLE_2_EVENTS_DIFFERENT_DAY %@ %@", {date(kPiDay), date(kPiDay + day)}),
          L("CALL_TO_ACTION_VIEW"), 2}},
        // 09:30 and 20:00 UTC are one day in UTC but two in Tokyo (UTC+9):
        // the day is the first event's, in its zone; each text in its own zone.
        {"two, the first event's zone decides the day",
         {event(1, kPiDay, std::string("Asia/Tokyo")), event(1, kPiDay + 10 * hour + 30 * 60)},
         {P("CALL_TO_ACTION_EVENT_FOUND%1$lu%2$@", 2),
          F("CALL_TO_ACTION_SUBTITLE_2_EVENTS_DIFFERENT_DAY %@ %@",
            {date(kPiDay, std::string("Asia/Tokyo")), date(kPiDay + 10 * hour + 30 * 60)}),
          L("CALL_TO_ACTION_VIEW"), 2}},
        {"three on one day", {event(1, kPiDay + hour), event(1, kPiDay), event(1, kPiDay + 2 * hour)},
         {P("CALL_TO_ACTION_EVENT_FOUND%1$lu%2$@", 3), F("CALL_TO_ACTION_SUBTITLE_N_EVENTS_SAME_DAY %@", {date(kPiDay)}),
          L("CALL_TO_ACTION_VIEW"), 2}},
        {"four on different days", {event(1, kPiDay + 3 * day), event(1, kPiDay + day), event(1, kPiDay), event(1, kPiDay + 2 * day)},
         {P("CALL_TO_ACTION_EVENT_FOUND%1$lu%2$@", 4), F("CALL_TO_ACTION_SUBTITLE_N_EVENTS_DIFFENT_DAY %@", {date(kPiDay)}),
          L("CALL_TO_ACTION_VIEW"), 2}},
    };
    for (const auto& c : cases) expectTexts(c.list, c.texts, c.name);
    // Literals tie the date and time helpers to real output; otherwise both sides of the cases
    // above could change together unnoticed.
    EXPECT_EQ(date(kPiDay), "Mar 14, 2026");
    EXPECT_EQ(time(kPiDay), "9:30 AM");
    EXPECT_EQ(date(kPiDay + 15 * hour, std::string("Asia/Tokyo")), "Mar 15, 2026");
    EXPECT_EQ(P("CALL_TO_ACTION_EVENT_FOUND%1$lu%2$@", 3), "3 Events Found");

    // The formatter's list is sorted by start.
    auto late = event(1, kPiDay + day), early = event(1, kPiDay);
    auto formatter = MessageCallToActionRealtimeEventFormatter::formatterWithCallsToAction({late, early});
    ASSERT_EQ(formatter->callsToAction().size(), 2u);
    // Compares pointers, so the sorted list must hold the very objects it was given, not equal
    // copies.
    EXPECT_EQ(formatter->callsToAction()[0], early);
}

// Kinds appear by ascending category, not in the order given: -1 errors, 0 contacts, 1 events, 2
// unsubscribe offers. So an offer given first still comes last. Titles use separate patterns for
// the first, middle and last kind, subtitles one for the first and one for the rest.
TEST_F(FormatterTest, MixedTextsNameTheKindsInOrderWithTheirCounts) {
    auto name = [](int64_t category) { return MessageCallToActionMixedFormatter::titleForCategory(category); };
    auto phrase = [](int64_t category, uint64_t count) {
        return MessageCallToActionMixedFormatter::ordinalForCategoryCount(category, count);
    };
    struct Case {
        const char* name;
        std::vector<MessageCallToActionRef> list;
        Texts texts;
    } cases[] = {
        {"empty", {}, {std::nullopt, std::nullopt, L("CALL_TO_ACTION_VIEW"), 2}},
        {"events given first, then a contact", {event(1, kPiDay), event(1, kPiDay), contact(1, "A", {})},
         {F("CALL_TO_ACTION_INITIAL_ITEM", {name(0)}) + F("CALL_TO_ACTION_FINAL_ITEM", {name(1)}),
          F("CALL_TO_ACTION_SUBTITLE_INITIAL_ITEM", {phrase(0, 1)}) +
              F("CALL_TO_ACTION_SUBTITLE_ADDITIONAL_ITEM", {phrase(1, 2)}),
          L("CALL_TO_ACTION_VIEW"), 2}},
        {"all three", {unsubscribe(), event(1, kPiDay), contact(1, "A", {}), contact(1, "B", {})},
         {F("CALL_TO_ACTION_INITIAL_ITEM", {name(0)}) + F("CALL_TO_ACTION_NON_FINAL_ITEM", {name(1)}) +
              F("CALL_TO_ACTION_FINAL_ITEM", {name(2)}),
          F("CALL_TO_ACTION_SUBTITLE_INITIAL_ITEM", {phrase(0, 2)}) +
              F("CALL_TO_ACTION_SUBTITLE_ADDITIONAL_ITEM", {phrase(1, 1)}) +
              F("CALL_TO_ACTION_SUBTITLE_ADDITIONAL_ITEM", {phrase(2, 1)}),
          L("CALL_TO_ACTION_VIEW"), 2}},
        {"an error and an offer", {unsubscribe(), error(), error()},
         {F("CALL_TO_ACTION_INITIAL_ITEM", {"Errors"}) + F("CALL_TO_ACTION_FINAL_ITEM", {name(2)}),
          F("CALL_TO_ACTION_SUBTITLE_INITIAL_ITEM", {"2 Errors"}) + F("CALL_TO_ACTION_SUBTITLE_ADDITIONAL_ITEM", {phrase(2, 1)}),
          L("CALL_TO_ACTION_VIEW"), 2}},
    };
    // The empty list has neither title nor subtitle, yet still offers View with accessory 2.
    for (const auto& c : cases) expectTexts(c.list, c.texts, c.name);

    struct Phrase {
        int64_t category;
        uint64_t count;
        std::string text;
    } phrases[] = {
        {-1, 1, "1 Error"}, {-1, 1234, "1234 Errors"},
        {0, 1, P("CALL_TO_ACTION_CONTACT%1$lu%2$@", 1)}, {0, 1234, P("CALL_TO_ACTION_CONTACT%1$lu%2$@", 1234)},
        {1, 2, P("CALL_TO_ACTION_EVENT%1$lu%2$@", 2)}, {2, 1, P("CALL_TO_ACTION_UNSUBSCRIBE%1$lu%2$@", 1)},
    };
    // Error phrases are compared with plain literals, while the other categories go through the
    // plural keys.
    for (const auto& p : phrases) EXPECT_EQ(phrase(p.category, p.count), p.text) << p.category << " " << p.count;
    // Counts are written without grouping; the plural form follows the count.
    EXPECT_EQ(phrase(0, 1234), "1234 Contacts");
    EXPECT_EQ(phrase(0, 1), "1 Contact");
    EXPECT_EQ(name(0), L("CALL_TO_ACTION_CATEGORY_CONTACTS"));
    EXPECT_EQ(name(-1), "Errors");
}

// No fixture is needed, as no dates are formatted. Each statement runs in a child process, which
// must die with a message matching the given pattern; the test process itself goes on.
TEST(FormatterDeathTest, ProgrammingErrorsStop) {
    EXPECT_DEATH(MessageCallToActionMixedFormatter::ordinalForCategoryCount(7, 1), "unexpected call-to-action category: 7");
    // A contact is a valid call to action but of the wrong class here, and this formatter stops
    // instead of skipping it.
    EXPECT_DEATH(MessageCallToActionListUnsubscribeFormatter::formatterWithCallsToAction({contact(1, "A", {})}),
                 "Unexpected object in array");
}

} // namespace
} // namespace tessel::quillon
