// ReardeckServices stand-in: HID events injected as if the hardware sent
// them, for tests and control tools. An injected event is a user event
// (reardeck_user_events.h) and is then delivered to the system application
// (foredeck::FDSystemApplication::dispatchHIDEvent) on the main queue.
//
// Other processes inject through the system application's injection
// service: a SOCK_SEQPACKET socket at <runDir>/reardeck/hid-injection.sock
// (mode 0600), one 24-byte record per event (encodeHIDEvent). Only a peer of
// the service's own user is heard.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "platform/foredeck/foredeck_system_app.h"

namespace tessel::reardeck {

// In this process: a user event, then the system application hears of it
// on the main queue (nothing more when there is none).
void injectHIDEvent(const foredeck::FDHIDEvent& event);

// The record: "HID1", then type, usage page, usage, phase and flags (bit 0
// down, bit 1 long press), each a little-endian 32-bit number.
inline constexpr size_t kHIDEventRecordSize = 24;
std::array<uint8_t, kHIDEventRecordSize> encodeHIDEvent(const foredeck::FDHIDEvent& event);
// Null unless the bytes are exactly one well-formed record (usage page and
// usage within 16 bits, no unknown flags).
std::optional<foredeck::FDHIDEvent> decodeHIDEvent(std::span<const uint8_t> bytes);

std::filesystem::path hidInjectionSocketPath();

class HIDInjectionService {
public:
    // Listens; null when the socket cannot be made. Events are injected on
    // the main queue in the order they arrive.
    static std::shared_ptr<HIDInjectionService> start();
    virtual void stop() = 0;
    virtual ~HIDInjectionService() = default;
};

// A tool's side: sends the events to the running service, in order. False
// when there is no service or a send fails.
bool sendHIDEvents(std::span<const foredeck::FDHIDEvent> events);
inline bool sendHIDEvent(const foredeck::FDHIDEvent& event) { return sendHIDEvents({&event, 1}); }

} // namespace tessel::reardeck
