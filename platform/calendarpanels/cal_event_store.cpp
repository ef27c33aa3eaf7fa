/*
 * Turns iCalendar bytes into plain CalEvent values through libical, and keeps two process-wide
 * event lists, one stored and one imported, behind a single mutex. Parsing touches neither list;
 * it builds its result under the libical lock, so the two locks are not held together here.
 * Callers get copies, never references into the lists.
 */
#include "platform/calendarpanels/cal_event_store.h"
#include "platform/calendarpanels/cal_libical_lock.h"

#include <libical/ical.h>

#include <cstring>
#include <mutex>

namespace tessel::calendar {
namespace {

std::mutex& storeMutex() {
    static std::mutex m;
    return m;
}
// Call with storeMutex() held, since the reference is to the shared list itself. The vector is
// never deleted, so code running during process exit can still use it.
std::vector<CalEvent>& stored() {
    static std::vector<CalEvent>* events = new std::vector<CalEvent>;
    return *events;
}
std::vector<CalEvent>& imported() {
    static std::vector<CalEvent>* events = new std::vector<CalEvent>;
    return *events;
}

std::string text(const char* s) { return s ? s : ""; }

// Null and invalid times both become 0, and a time without a zone is read as UTC: 00:00 on 2
// January 1970 gives 86400.
int64_t seconds(icaltimetype t) {
    if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t)) return 0;
    return int64_t(icaltime_as_timet_with_zone(t, t.zone ? t.zone : icaltimezone_get_utc_timezone()));
}

// Call with the libical lock held. Strings are copied out, so the event outlives the component
// tree, which stays the caller's to free.
CalEvent eventFrom(icalcomponent* c) {
    CalEvent e;
    e.uid = text(icalcomponent_get_uid(c));
    e.summary = text(icalcomponent_get_summary(c));
    e.location = text(icalcomponent_get_location(c));
    if (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ORGANIZER_PROPERTY)) {
        std::string o = text(icalproperty_get_organizer(p));
        // The scheme matches in either case, so "MAILTO:x" becomes "x".
        if (o.size() >= 7 && strncasecmp(o.c_str(), "mailto:", 7) == 0) o.erase(0, 7);
        e.organizer = o;
    }
    const icaltimetype start = icalcomponent_get_dtstart(c);
    e.allDay = !icaltime_is_null_time(start) && start.is_date;
    e.start = seconds(start);
    e.end = seconds(icalcomponent_get_dtend(c));
    // Keeps end from preceding start: a start of 1000 with an unreadable end (0) gives an end of
    // 1000.
    if (e.end < e.start) e.end = e.start;
    return e;
}

} // namespace

std::optional<std::vector<CalEvent>> CalEventsFromICSData(const uint8_t* data, size_t size, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<std::vector<CalEvent>> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!data || size == 0) return fail("no calendar data");
    if (size > kCalMaxICSSize) return fail("calendar data too large");
    // c_str() would end at an embedded NUL and the rest would be dropped unnoticed, so such data
    // is refused.
    if (std::memchr(data, 0, size)) return fail("calendar data holds a NUL");
    static std::once_flag once;
    // A malformed calendar is an answer, never a reason to stop the process.
    std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
    // libical reads a NUL-terminated string; the copy gives it one.
    const std::string textCopy(reinterpret_cast<const char*>(data), size);
    std::vector<CalEvent> events;
    {
        // Held until the tree is freed, because reading the events also calls libical.
        std::lock_guard lock(calLibicalMutex());
        icalcomponent* root = icalparser_parse_string(textCopy.c_str());
        icalerror_clear_errno();
        if (!root) return fail("not iCalendar text");
        // The text may be a bare VEVENT; the search below looks only at children and would miss
        // it.
        if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) {
            events.push_back(eventFrom(root));
        } else {
            for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); c;
                 c = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT))
                events.push_back(eventFrom(c));
        }
        icalcomponent_free(root);
    }
    if (events.empty()) return fail("no event in the calendar data");
    return events;
}

// Hands out a copy of the first match, so it stays valid after the stored event is removed.
CalEventRef CalEventStore::eventWithUniqueID(const std::string& uid) const {
    std::lock_guard lock(storeMutex());
    for (const auto& e : stored())
        if (e.uid == uid) return std::make_shared<CalEvent>(e);
    return nullptr;
}

bool CalEventStore::removeEventWithUniqueIDSpan(const std::string& uid, int64_t span, std::string* error) {
    // One occurrence (0) is all the stored events have: they do not repeat.
    (void)span;
    std::lock_guard lock(storeMutex());
    auto& events = stored();
    const auto before = events.size();
    // Erases every event with this id, not just the first; the size comparison then tells whether
    // there was one.
    std::erase_if(events, [&](const CalEvent& e) { return e.uid == uid; });
    if (events.size() != before) return true;
    if (error) *error = "no stored event with that unique id";
    return false;
}

// Appends without looking for the same id; a caller that means to replace removes first.
void CalEventStore::saveEvent(CalEvent event) {
    std::lock_guard lock(storeMutex());
    stored().push_back(std::move(event));
}

void CalEventStore::removeAllEvents() {
    std::lock_guard lock(storeMutex());
    stored().clear();
    imported().clear();
}

std::vector<CalEvent> CalEventStore::importedEvents() {
    std::lock_guard lock(storeMutex());
    return imported();
}

void CalEventStore::importEvent(CalEvent event) {
    std::lock_guard lock(storeMutex());
    imported().push_back(std::move(event));
}

std::string MFMailGetEventUIDForUniqueIdentifierAndPersistentStoreID(const std::string& eventID,
                                                                     const std::string& persistentStoreID) {
    // The store id comes first although it is the second argument: event "7" in store "A" gives
    // "A/7".
    return persistentStoreID + "/" + eventID;
}

} // namespace tessel::calendar
