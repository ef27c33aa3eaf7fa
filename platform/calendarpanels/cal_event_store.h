// CalendarStore stand-in: calendar events read from iCalendar text
// (RFC 5545, through libical), and the event store the mail application
// asks for an invitation's stored event. Events live in the process (the
// store of a test or of the demo); none is written to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessel::calendar {

// iCalendar text larger than this is refused before it is parsed.
inline constexpr size_t kCalMaxICSSize = 1024 * 1024;

struct CalEvent {
    std::string uid;
    std::string summary;
    std::string location;
    std::string organizer; // the address, without "mailto:"
    int64_t start = 0;     // seconds since 1970 (UTC, or floating as UTC)
    int64_t end = 0;
    bool allDay = false;
};
using CalEventRef = std::shared_ptr<const CalEvent>;

// The VEVENTs of iCalendar text, in order: none with `error` set when the
// text is empty, too large, holds a NUL, does not parse or holds no event.
std::optional<std::vector<CalEvent>> CalEventsFromICSData(const uint8_t* data, size_t size,
                                                          std::string* error = nullptr);

class CalEventStore {
public:
    CalEventStore() = default;
    // 1: events of unmanaged accounts, 2: of managed ones.
    int64_t sourceAccountManagement() const { return sourceAccountManagement_; }
    void setSourceAccountManagement(int64_t value) { sourceAccountManagement_ = value; }

    // The stored event with that unique id; null when there is none.
    CalEventRef eventWithUniqueID(const std::string& uid) const;
    // For tests and tools: stores an event for every store of the process.
    static void saveEvent(CalEvent event);
    static void removeAllEvents();
    // Removes the stored event (span 0: this occurrence); false with the
    // reason when there is none.
    static bool removeEventWithUniqueIDSpan(const std::string& uid, int64_t span, std::string* error = nullptr);
    // Events imported through a preview, in order.
    static std::vector<CalEvent> importedEvents();
    static void importEvent(CalEvent event);

private:
    int64_t sourceAccountManagement_ = 0;
};
using CalEventStoreRef = std::shared_ptr<CalEventStore>;

// The unique id of the stored event of a mail invitation: the meeting
// store's persistent id, "/" and the event id.
std::string MFMailGetEventUIDForUniqueIdentifierAndPersistentStoreID(const std::string& eventID,
                                                                     const std::string& persistentStoreID);

} // namespace tessel::calendar
