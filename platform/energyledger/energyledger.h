// EnergyLedger: the platform's power log. Programs post registered events
// (a category, an event name and a payload dictionary); the stand-in keeps
// them, in order, in one property-list file under TESSEL_ROOT so that tests
// and tools can read what was logged.
#pragma once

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

// <TESSEL_ROOT>/var/log/EnergyLedger/events.plist: an array of
// {"Category": number, "Name": string, "Payload": dictionary}.
std::filesystem::path eventsFilePath();

// Fire and forget: an event that cannot be stored is dropped. Safe across
// threads and processes (the file is replaced under a lock).
void logRegisteredEvent(int64_t category, const std::string& name, const prim::Ref<prim::Dictionary>& payload);

// Every stored event, oldest first; empty when none.
std::vector<Event> readEvents();

} // namespace tessel::energyledger

// The entry point that programs look up by name at run time.
extern "C" void PLLogRegisteredEvent(int64_t category, const char* eventName, const tessel::prim::Dictionary* payload);
