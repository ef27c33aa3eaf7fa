/*
 * Checks how iCalendar data is read into events, how stored events are found and removed, and how
 * the preview controller shows and imports them. The reading tests feed whole, broken and cut-off
 * calendars to CalEventsFromICSData and expect events or an error message. Stored events are
 * reached through static calls and so outlive a single test, which is why the tests that use them
 * empty the store before they start. The controller tests build previews from the same sample
 * text, press their bar buttons and read their labels.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/calendarpanels/cp_ics_preview_controller.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_navigation_controller.h"

using namespace tessel::calendar;

namespace {

// Returns a fresh vector, so a pointer from bytes(x).data() lasts only to the end of the full
// expression: pass it straight into a call, do not keep it.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A timed event with all its fields and a whole-day event without end, place or organizer. Tests
// below rely on its shape: two events, a location on the first alone, and a closing line of 15
// bytes with its CRLF.
const char* kInvitation =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tessel//Tests//EN\r\nMETHOD:REQUEST\r\n"
    "BEGIN:VEVENT\r\nUID:offsite-2026@example.com\r\nDTSTAMP:20260301T090000Z\r\n"
    "DTSTART:20260310T090000Z\r\nDTEND:20260310T170000Z\r\nSUMMARY:Team offsite\r\n"
    "LOCATION:Harbour Room\r\nORGANIZER;CN=Dana:mailto:dana@example.com\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:day@example.com\r\nDTSTART;VALUE=DATE:20260311\r\nSUMMARY:Day off\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

} // namespace

TEST(CalEvents, ReadsEveryEventOfAnInvitation) {
    std::string error;
    auto events = CalEventsFromICSData(bytes(kInvitation).data(), std::string(kInvitation).size(), &error);
    ASSERT_TRUE(events) << error;
    ASSERT_EQ(events->size(), 2u);
    const auto& e = (*events)[0];
    EXPECT_EQ(e.uid, "offsite-2026@example.com");
    EXPECT_EQ(e.summary, "Team offsite");
    EXPECT_EQ(e.location, "Harbour Room");
    EXPECT_EQ(e.organizer, "dana@example.com");
    // 2026-03-10 begins at 1773100800 seconds since 1970; nine hours add 32400.
    EXPECT_EQ(e.start, 1773133200);
    EXPECT_EQ(e.end - e.start, 8 * 3600);
    EXPECT_FALSE(e.allDay);
    EXPECT_TRUE((*events)[1].allDay);
}

TEST(CalEvents, BadCalendarsAreErrorsNeverReadsPastTheEnd) {
    const std::string full = kInvitation;
    struct Case {
        const char* name;
        // A std::string rather than a plain pointer, so the case with a NUL inside keeps the bytes
        // after it; that is also why its length is passed by hand.
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not a calendar", "hello world"},
        {"calendar without events", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n"},
        {"NUL inside", std::string("BEGIN:VCALENDAR\r\n\0BEGIN:VEVENT\r\n", 31)},
        {"only a todo", "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:x\r\nEND:VTODO\r\nEND:VCALENDAR\r\n"},
        {"too large", std::string(kCalMaxICSSize + 1, 'A')},
    };
    for (const auto& c : cases) {
        std::string error;
        // A buffer of exactly the text's size: ASan sees any read past it.
        std::vector<uint8_t> exact(c.text.begin(), c.text.end());
        EXPECT_FALSE(CalEventsFromICSData(exact.data(), exact.size(), &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // A calendar cut off in its middle still gives what it holds or an
    // error, from a buffer without a terminator.
    for (size_t cut : {size_t(20), full.size() / 2, full.size() - 3}) {
        // BEGIN:VCALENDAR and its CRLF take 17 bytes, so the cut at 20 falls three bytes into the
        // VERSION line; at size - 3 only the final R and CRLF are gone.
        std::vector<uint8_t> exact(full.begin(), full.begin() + long(cut));
        std::string error;
        auto events = CalEventsFromICSData(exact.data(), exact.size(), &error);
        EXPECT_TRUE(events || !error.empty()) << cut;
    }
}

// The edges of an event's fields: the organizer's scheme in any case, an
// event without an end, a floating time read as UTC, an event sent bare
// (no calendar around it), and data of exactly the size limit.
TEST(CalEvents, FieldEdgesAndTheSizeLimit) {
    const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tessel//Tests//EN\r\n";
    const std::string tail = "END:VCALENDAR\r\n";
    struct Case {
        const char* name;
        std::string text;
        std::string organizer;
        // An event without DTEND, or with one before DTSTART, must end when it starts: a start at
        // 10:00 (1773136800) with an end at 09:00 is expected to end at 1773136800.
        int64_t start, end;
    } cases[] = {
        {"scheme in capitals",
         head + "BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20260310T090000Z\r\nDTEND:20260310T100000Z\r\n"
                "ORGANIZER:MAILTO:Dana@example.com\r\nEND:VEVENT\r\n" + tail,
         "Dana@example.com", 1773133200, 1773136800},
        {"no end", head + "BEGIN:VEVENT\r\nUID:b\r\nDTSTART:20260310T090000Z\r\nEND:VEVENT\r\n" + tail, "",
         1773133200, 1773133200},
        {"an end before its start",
         head + "BEGIN:VEVENT\r\nUID:e\r\nDTSTART:20260310T100000Z\r\nDTEND:20260310T090000Z\r\nEND:VEVENT\r\n" + tail,
         "", 1773136800, 1773136800},
        {"floating time", head + "BEGIN:VEVENT\r\nUID:c\r\nDTSTART:20260310T090000\r\nDTEND:20260310T100000\r\nEND:VEVENT\r\n" + tail,
         "", 1773133200, 1773136800},
        {"a bare event", "BEGIN:VEVENT\r\nUID:d\r\nDTSTART:20260310T090000Z\r\nEND:VEVENT\r\n", "", 1773133200,
         1773133200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto events = CalEventsFromICSData(bytes(c.text).data(), c.text.size(), &error);
        // ASSERT and not EXPECT here and on the next line, because the checks after them
        // dereference the result and index its first element.
        ASSERT_TRUE(events) << error;
        ASSERT_EQ(events->size(), 1u);
        EXPECT_EQ((*events)[0].organizer, c.organizer);
        EXPECT_EQ((*events)[0].start, c.start);
        EXPECT_EQ((*events)[0].end, c.end);
    }

    const std::string event = "BEGIN:VEVENT\r\nUID:big\r\nDTSTART:20260310T090000Z\r\nX-PAD:";
    const std::string close = "\r\nEND:VEVENT\r\n" + tail;
    std::string largest = head + event;
    // The padding takes what the lines before and after it leave of the limit, so the text comes
    // to exactly kCalMaxICSSize bytes. The size is read before anything is appended.
    largest += std::string(kCalMaxICSSize - largest.size() - close.size(), 'p') + close;
    ASSERT_EQ(largest.size(), kCalMaxICSSize);
    std::string error;
    auto big = CalEventsFromICSData(bytes(largest).data(), largest.size(), &error);
    ASSERT_TRUE(big) << "data of exactly the limit was refused: " << error;
    EXPECT_EQ((*big)[0].uid, "big");
}

TEST(CalEventStore, RemovingAnEventNeedsOneStoredUnderItsId) {
    CalEventStore::removeAllEvents();
    CalEvent e;
    e.uid = "store-1/7";
    CalEventStore::saveEvent(e);
    // Made after the event was saved through a static call, and still expected to find it.
    CalEventStore store;
    std::string error;
    EXPECT_FALSE(store.removeEventWithUniqueIDSpan("store-1/8", 0, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(store.eventWithUniqueID("store-1/7"));
    EXPECT_TRUE(store.removeEventWithUniqueIDSpan("store-1/7", 0, &error));
    EXPECT_FALSE(store.eventWithUniqueID("store-1/7"));
    EXPECT_FALSE(store.removeEventWithUniqueIDSpan("store-1/7", 0, &error)) << "a removed event was removed again";
    CalEventStore::removeAllEvents();
}

namespace {
// Counts the requests, so a test can tell one dismissal from none or several.
struct Dismissals : CPICSPreviewControllerDelegate {
    int count = 0;
    void icsPreviewControllerWantsDismissal(CPICSPreviewController&) override { ++count; }
};
} // namespace

TEST(CPICSPreviewController, ShowsEventsImportsAndAsksToBeDismissed) {
    CalEventStore::removeAllEvents();
    auto store = std::make_shared<CalEventStore>();
    // Data without a calendar gives no controller at all, not an empty preview.
    EXPECT_FALSE(CPICSPreviewController::initWithData(bytes("nothing"), store, true, true));
    auto preview = CPICSPreviewController::initWithData(bytes(kInvitation), store, true, true);
    ASSERT_TRUE(preview);
    auto vc = preview->viewController();
    // Several events are titled by their number; the single stored event further down is titled by
    // its summary.
    EXPECT_EQ(vc->title(), "2 Events");
    int cancels = 0;
    // The action is set after the view controller was fetched, and a press must still reach it.
    preview->setCancelButtonAction([&] { ++cancels; });
    ASSERT_TRUE(vc->navigationItem()->leftBarButtonItem());
    vc->navigationItem()->leftBarButtonItem()->press();
    EXPECT_EQ(cancels, 1);
    ASSERT_TRUE(vc->navigationItem()->rightBarButtonItem());
    vc->navigationItem()->rightBarButtonItem()->press();
    EXPECT_EQ(CalEventStore::importedEvents().size(), 2u);

    auto delegate = std::make_shared<Dismissals>();
    preview->setPreviewDelegate(delegate);
    preview->finish();
    EXPECT_EQ(delegate->count, 1);

    // A stored event by its unique id.
    CalEvent stored;
    // The identifier is the first argument but the last part of the result: "42" and "store-1"
    // give "store-1/42", the key looked up below.
    stored.uid = MFMailGetEventUIDForUniqueIdentifierAndPersistentStoreID("42", "store-1");
    stored.summary = "Dentist";
    CalEventStore::saveEvent(stored);
    auto found = store->eventWithUniqueID("store-1/42");
    ASSERT_TRUE(found);
    auto single = CPICSPreviewController::initWithEvent(found, store);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->viewController()->title(), "Dentist");
    // A preview made from an event that is already stored must refuse to import it.
    EXPECT_FALSE(single->importEvents());
    CalEventStore::removeAllEvents();
}

// A row per event (its summary, or "New Event" without one), its location
// below it when it has one; without the right to import there is no Add
// and nothing is imported.
TEST(CPICSPreviewController, RowsShowEachEventAndImportNeedsItsRight) {
    CalEventStore::removeAllEvents();
    // Cuts off the 15 bytes of the closing END:VCALENDAR line, so that a third event, without
    // summary or location, fits in before a new one.
    const std::string text = std::string(kInvitation).substr(0, std::string(kInvitation).size() - 15) +
                             "BEGIN:VEVENT\r\nUID:untitled@example.com\r\nDTSTART:20260312T090000Z\r\nEND:VEVENT\r\n"
                             "END:VCALENDAR\r\n";
    auto preview = CPICSPreviewController::initWithData(bytes(text), std::make_shared<CalEventStore>(), false, false);
    ASSERT_TRUE(preview);
    auto vc = preview->viewController();
    EXPECT_EQ(vc->title(), "3 Events");
    std::vector<std::string> rows;
    // Takes the labels in subview order and passes over other views. Three events give four rows,
    // as only the first has a location.
    for (const auto& sub : vc->view()->subviews())
        if (auto label = std::dynamic_pointer_cast<tessel::tv::TVLabel>(sub)) rows.push_back(label->text());
    EXPECT_EQ(rows, (std::vector<std::string>{"Team offsite", "Harbour Room", "Day off", "New Event"}));
    EXPECT_FALSE(vc->navigationItem()->rightBarButtonItem()) << "Add offered without the right to import";
    EXPECT_FALSE(preview->importEvents());
    EXPECT_TRUE(CalEventStore::importedEvents().empty());
}
