#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/calendarpanels/cp_ics_preview_controller.h"
#include "platform/touchviews/tv_navigation_controller.h"

using namespace tessel::calendar;

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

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
    EXPECT_EQ(e.start, 1773133200);
    EXPECT_EQ(e.end - e.start, 8 * 3600);
    EXPECT_FALSE(e.allDay);
    EXPECT_TRUE((*events)[1].allDay);
}

TEST(CalEvents, BadCalendarsAreErrorsNeverReadsPastTheEnd) {
    const std::string full = kInvitation;
    struct Case {
        const char* name;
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
        std::vector<uint8_t> exact(full.begin(), full.begin() + long(cut));
        std::string error;
        auto events = CalEventsFromICSData(exact.data(), exact.size(), &error);
        EXPECT_TRUE(events || !error.empty()) << cut;
    }
}

namespace {
struct Dismissals : CPICSPreviewControllerDelegate {
    int count = 0;
    void icsPreviewControllerWantsDismissal(CPICSPreviewController&) override { ++count; }
};
} // namespace

TEST(CPICSPreviewController, ShowsEventsImportsAndAsksToBeDismissed) {
    CalEventStore::removeAllEvents();
    auto store = std::make_shared<CalEventStore>();
    EXPECT_FALSE(CPICSPreviewController::initWithData(bytes("nothing"), store, true, true));
    auto preview = CPICSPreviewController::initWithData(bytes(kInvitation), store, true, true);
    ASSERT_TRUE(preview);
    auto vc = preview->viewController();
    EXPECT_EQ(vc->title(), "2 Events");
    int cancels = 0;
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
    stored.uid = MFMailGetEventUIDForUniqueIdentifierAndPersistentStoreID("42", "store-1");
    stored.summary = "Dentist";
    CalEventStore::saveEvent(stored);
    auto found = store->eventWithUniqueID("store-1/42");
    ASSERT_TRUE(found);
    auto single = CPICSPreviewController::initWithEvent(found, store);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->viewController()->title(), "Dentist");
    EXPECT_FALSE(single->importEvents());
    CalEventStore::removeAllEvents();
}
