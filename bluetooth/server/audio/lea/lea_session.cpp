/*
 * Turns session and link state numbers into printable names and stall time-outs in milliseconds.
 * The tables are indexed by the enum values in the header, so a new state needs its entry at the
 * same position in each of them.
 */
#include "bluetooth/server/audio/lea/lea_session.h"

#include <iterator>

namespace kelp {

namespace {
constexpr const char* kProtocolNames[] = {"Invalid",
                                          "WaitingForCapabilities",
                                          "WaitingForSupportedCodecList",
                                          "PendingEncryption",
                                          "WaitingForEncryption",
                                          "WaitingForCodecReady",
                                          "Idle",
                                          "WaitingForStreamReady",
                                          "Streaming"};
// One entry per protocol state: index 4, WaitingForEncryption, gives 6000, and 0 arms no timer.
constexpr uint32_t kProtocolTimeouts[] = {0, 3000, 3000, 0, 6000, 5000, 0, 5000, 0};
constexpr const char* kLinkNames[] = {"Unknown", "Invalid", "InFlux", "Streaming"};
} // namespace

const char* LEAProtocolStateName(uint32_t state) {
    // The state is a plain integer, so a value past the table must not index it.
    return state < std::size(kProtocolNames) ? kProtocolNames[state] : "Unknown";
}

const char* LEALinkStateName(uint32_t state) { return state < std::size(kLinkNames) ? kLinkNames[state] : "Unknown"; }

uint32_t LEAProtocolStateTimeoutMs(uint32_t state) {
    return state < std::size(kProtocolTimeouts) ? kProtocolTimeouts[state] : 0;
}

uint32_t LEALinkStateTimeoutMs(uint32_t state) { return state == kLEALinkInFlux ? 6000 : 0; }

} // namespace kelp
