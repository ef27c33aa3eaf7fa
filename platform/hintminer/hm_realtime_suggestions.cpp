/*
 * Turns events found in mail into calendar events and keeps the confirm and reject decisions made
 * on suggestions. Suggestions are built through make; the four confirm and reject calls all go
 * through decide, which records or refuses under the service's mutex and then answers from a
 * global queue. The geocoder is separate process-wide state with a mutex of its own.
 */
#include "platform/hintminer/hm_realtime_suggestions.h"

#include <cstdio>
#include <random>

#include "platform/dispatch/dispatch.h"

namespace tessel::hintminer {
namespace {

std::mutex& geocoderMutex() {
    static std::mutex m;
    return m;
}
// Empty until one is installed, and never destroyed. Read or write it only with geocoderMutex
// held.
HMEvent::Geocoder& geocoder() {
    static auto* g = new HMEvent::Geocoder;
    return *g;
}

// At most 27 characters and a final zero (8+1+4+1+4+1+8), so the 40-byte buffer never truncates;
// the masks keep the middle groups to four digits.
std::string newUniqueID() {
    std::random_device random;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%08x-%04x-%04x-%08x", random(), random() & 0xffff, random() & 0xffff,
                  random());
    return buffer;
}

} // namespace

prim::TypeID HMRealtimeContact::staticTypeID() {
    static const prim::TypeID id = prim::registerType("HMRealtimeContact");
    return id;
}

prim::Ref<HMRealtimeContact> HMRealtimeContact::make(int64_t state, HMContact contact, std::string identifier) {
    return prim::Ref<HMRealtimeContact>::adopt(new HMRealtimeContact(state, std::move(contact), std::move(identifier)));
}

std::string HMRealtimeContact::description() const {
    // Names and addresses are the user's data: a description says what kind
    // of suggestion it is, not whom it names.
    return prim::defaultDescription(*this) + " state " + std::to_string(state_);
}

void HMEvent::setGeocoderForTesting(Geocoder g) {
    std::lock_guard lock(geocoderMutex());
    geocoder() = std::move(g);
}

// The geocoder is copied under the lock and run outside it, so it may itself install another
// without deadlock. shared_from_this throws unless a shared_ptr owns the event.
void HMEvent::geocodeWithCallback(GeocodeCallback callback) const {
    Geocoder g;
    {
        std::lock_guard lock(geocoderMutex());
        g = geocoder();
    }
    if (g && callback) g(shared_from_this(), std::move(callback));
}

calendar::CalEvent HMEvent::toCLDEventWithStore(const calendar::CalEventStore& store) const {
    calendar::CalEvent event;
    event.uid = newUniqueID();
    mergeIntoCLDEventWithStore(event, store);
    return event;
}

// The uid stays as it is, and an empty title or place keeps the stored one, but times and the
// all-day flag are always overwritten. An end before the start is raised to it: start 500, end 400
// gives 500 to 500.
void HMEvent::mergeIntoCLDEventWithStore(calendar::CalEvent& event, const calendar::CalEventStore&) const {
    if (!title.empty()) event.summary = title;
    if (!location.empty()) event.location = location;
    event.start = start;
    event.end = end > start ? end : start;
    event.allDay = isAllDay;
}

prim::TypeID HMRealtimeEvent::staticTypeID() {
    static const prim::TypeID id = prim::registerType("HMRealtimeEvent");
    return id;
}

prim::Ref<HMRealtimeEvent> HMRealtimeEvent::make(int64_t state, HMEventRef event, std::string identifier) {
    return prim::Ref<HMRealtimeEvent>::adopt(new HMRealtimeEvent(state, std::move(event), std::move(identifier)));
}

std::string HMRealtimeEvent::description() const {
    return prim::defaultDescription(*this) + " state " + std::to_string(state_);
}

HMSuggestionsService& HMSuggestionsService::serviceForMail() {
    static auto* service = new HMSuggestionsService;
    return *service;
}

// A set failure wins over a missing suggestion, and neither case is recorded. The record is made
// before the completion is queued, so a completion can already read it; running outside the lock
// also lets it call the service again.
void HMSuggestionsService::decide(Decision decision, prim::Ref<prim::Object> suggestion, Completion completion) {
    prim::Ref<prim::Error> error;
    {
        std::lock_guard lock(mutex_);
        if (failure_)
            error = failure_;
        else if (!suggestion)
            error = prim::makeError(kHMErrorDomain, kHMErrorServiceUnavailable, "no suggestion given");
        else
            decisions_.push_back({decision, std::move(suggestion)});
    }
    if (completion) dispatch::Queue::global()->async([completion = std::move(completion), error] { completion(error); });
}

void HMSuggestionsService::confirmContactWithCompletion(const prim::Ref<HMRealtimeContact>& c, Completion completion) {
    decide(Decision::ConfirmedContact, c, std::move(completion));
}
void HMSuggestionsService::rejectContactWithCompletion(const prim::Ref<HMRealtimeContact>& c, Completion completion) {
    decide(Decision::RejectedContact, c, std::move(completion));
}
void HMSuggestionsService::confirmEventWithCompletion(const prim::Ref<HMRealtimeEvent>& e, Completion completion) {
    decide(Decision::ConfirmedEvent, e, std::move(completion));
}
void HMSuggestionsService::rejectEventWithCompletion(const prim::Ref<HMRealtimeEvent>& e, Completion completion) {
    decide(Decision::RejectedEvent, e, std::move(completion));
}

std::vector<HMSuggestionsService::Record> HMSuggestionsService::decisions() const {
    std::lock_guard lock(mutex_);
    return decisions_;
}

void HMSuggestionsService::setFailureForTesting(prim::Ref<prim::Error> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

// Leaves the harvesting requests, lost messages and call log alone.
void HMSuggestionsService::resetForTesting() {
    std::lock_guard lock(mutex_);
    decisions_.clear();
    failure_ = nullptr;
}

} // namespace tessel::hintminer
