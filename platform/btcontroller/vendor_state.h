// What a vendor chipset keeps: the values its set commands set and its
// reads answer, the multi-advertising instances it runs on the air, and the
// traffic counters its statistics commands report.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "platform/btcontroller/air.h"
#include "platform/btcontroller/air_state.h"
#include "platform/btcontroller/bytes.h"
#include "platform/btcontroller/timers.h"

namespace tessel::btc {

// Traffic since the counters were last cleared, by transport where it has one.
struct TrafficCounters {
    std::array<uint32_t, 2> aclSent{}, aclBytesSent{}, aclReceived{}, aclBytesReceived{}; // [BR/EDR, LE]
    uint32_t scoSent = 0, scoReceived = 0;
    uint32_t advertisingEvents = 0;   // sent by the multi-advertising instances
    uint32_t advertisementsHeard = 0; // while scanning
    uint64_t since = 0;               // the clock when they were cleared

    uint32_t packetsSent() const { return aclSent[0] + aclSent[1] + scoSent; }
    void sent(Transport t, size_t bytes) {
        if (t == Transport::Sco) return (void)++scoSent;
        ++aclSent[size_t(t)];
        aclBytesSent[size_t(t)] += uint32_t(bytes);
    }
    void received(Transport t, size_t bytes) {
        if (t == Transport::Sco) return (void)++scoReceived;
        ++aclReceived[size_t(t)];
        aclBytesReceived[size_t(t)] += uint32_t(bytes);
    }
};

// Transport switches the controller reported (vendor events), as the
// transport-switch statistics count them.
struct TransportSwitchCounters {
    uint32_t total = 0, successful = 0, downgraded = 0, involuntaryDowngraded = 0;
};

// One multi-advertising instance: its own address, parameters and data.
struct AdvInstance {
    uint8_t addressType = 0;
    BdAddr address{};
    uint16_t intervalMin = 0x0800;
    uint8_t type = 0; // as LE Set Advertising Parameters: 0 connectable, 2 scannable, 3 neither
    Bytes data, scanResponse;
    bool enabled = false;
    uint64_t timer = 0;
};

// The instances of one controller. They advertise on the air beside the
// controller's own advertising, each under its own address; scanners hear
// them and may scan them, but a connection to an instance's address is
// refused, as to any address that is not the controller's own.
class AdvInstances {
public:
    static constexpr size_t kMaxInstances = 8;
    // Advertising Identifier unknown (Core Specification error 0x42).
    static constexpr uint8_t kUnknownInstance = 0x42;

    AdvInstances(Timers& timers, Air& air, TrafficCounters& counters)
        : timers_(timers), air_(air), counters_(counters) {}

    // A new instance's number (1 up), none when all are taken.
    std::optional<uint8_t> create(uint8_t addressType, const BdAddr& address);
    bool remove(uint8_t id);
    // Null for an instance that was never created or was removed.
    AdvInstance* find(uint8_t id);
    void setEnabled(uint8_t id, bool on);
    // A scan request for one of the instances' addresses: answered here
    // (true) when the instance is scannable, or ignored (true); false
    // when the address is none of theirs.
    bool scanRequestHeard(const AirFrame& f);
    // Reset: every instance goes.
    void clear();

private:
    void advertise(uint8_t id);

    Timers& timers_;
    Air& air_;
    TrafficCounters& counters_;
    std::map<uint8_t, AdvInstance> instances_;
};

// What the vendor commands set and the reads answer.
struct VendorState {
    VendorState(Timers& timers, Air& air) : adv(timers, air, traffic) {}

    // First family.
    uint8_t btSettings = 0;
    uint8_t leSettings = 0;
    // What the read of the LE settings answers: the bytes the controller
    // buffers for one LE audio packet (the settings byte is write-only).
    uint8_t leAudioBufferSize = 120;
    std::array<uint8_t, 2> countryCode{};
    std::array<uint16_t, 4> profiling{25, 25, 25, 25};
    uint8_t zoneMonitorCapability = 1;
    uint8_t epaEnabled = 0;
    uint32_t powerConsumption = 10000;
    uint32_t localFeatures = 0;
    // The LE transport switch workaround (settings sub-operation 37).
    uint8_t leTransportSwitchWorkaround = 0;

    // Second family: the lists and filters its LE commands fill.
    uint32_t leMetaFeatures = 0;
    std::set<BdAddr> irkList;                    // the peers' addresses
    std::set<Bytes> serviceUuids;                // packet content filter
    std::set<Bytes> zoneMonitorEntries;          // the 22-byte patterns
    std::set<Bytes> advMatchingRules;            // count, pattern, mask
    std::set<std::pair<uint8_t, BdAddr>> acceptList;
    uint8_t countryCodeByte = 0;
    uint8_t traceMode = 0, traceLevel = 0, phyTraceLevel = 0;
    std::array<uint8_t, 32> traceMask{}, phyTraceMask{};
    uint32_t captureTimeout = 0;

    TrafficCounters traffic;
    TransportSwitchCounters transportSwitches;
    AdvInstances adv;
};

} // namespace tessel::btc
