// EnergyLedger: the platform's power log. Programs post registered events
// (a category, an event name and a payload dictionary); the stand-in keeps
// the newest of them, in order, in files under TESSEL_ROOT so that tests
// and tools can read what was logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/primlib/values.h"

namespace tessel::energyledger {

struct Event {
    int64_t category = 0;
    std::string name;
    prim::Ref<prim::Dictionary> payload;
};

// <TESSEL_ROOT>/var/log/EnergyLedger: the current log (events.records), the
// one before it (events.records.1) and the lock file (events.lock).
std::filesystem::path eventsDirectory();

// The current log: records appended one after another, each a 4-byte
// big-endian length and a binary property list
// {"Category": number, "Name": string, "Payload": dictionary}.
std::filesystem::path eventsFilePath();

// No log file grows past this: an event that would take the current log past
// it first makes the current log the one before it (the older one is
// dropped). At most twice this is kept; a larger event is dropped.
inline constexpr size_t kMaxEventsFileBytes = size_t(1) << 20;

// Fire and forget: an event that cannot be stored is dropped. Safe across
// threads and processes (appends and the switch to a new file happen under
// a lock). Costs the same however many events are kept.
void logRegisteredEvent(int64_t category, const std::string& name, const prim::Ref<prim::Dictionary>& payload);

// Every kept event, oldest first; empty when none.
std::vector<Event> readEvents();

} // namespace tessel::energyledger

// The entry point that programs look up by name at run time.
extern "C" void PLLogRegisteredEvent(int64_t category, const char* eventName, const tessel::prim::Dictionary* payload);
