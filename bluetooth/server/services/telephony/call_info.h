// The phone's calls as plain values: one call record, and the calls in the
// order the platform lists them with their queries by state. Whoever holds
// one owns it; lists are copied whole between the adapter, the monitor and
// the gateway.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bluetooth/server/services/telephony/phone_number.h"
#include "platform/primlib/values.h"

namespace kelp {

// The immutable 128-bit identifier object of a call.
using GndUUID = tessel::prim::UUID;
using GndUUIDRef = tessel::prim::Ref<GndUUID>;

// True when both are set and hold the same 16 bytes.
bool SameIdentifier(const GndUUIDRef& a, const GndUUIDRef& b);
// The all-zero identifier, reserved for the gateway's virtual call.
GndUUIDRef VirtualCallIdentifier();

enum CallState : int32_t {
    kCallStateUnknown = 0,
    kCallStateActive = 1,
    kCallStateHeld = 2,
    kCallStateDialing = 3,
    kCallStateAlerting = 4,
    kCallStateIncoming = 5,
    kCallStateWaiting = 6,
    kCallStateVoicemail = 7, // the virtual call only
};
// The label record descriptions print; "unknown" for values outside 1..7.
const char* CallStateLabel(int32_t state);

namespace BT {

struct CallInfo {
    explicit CallInfo(GndUUIDRef id = nullptr) : identifier(std::move(id)) {}
    CallInfo(const CallInfo&) = default;
    CallInfo& operator=(const CallInfo&) = default;

    bool operator==(const CallInfo& other) const;
    // Identity, index, direction, conference and state; not number or name.
    bool statusDiffers(const CallInfo& other) const;
    std::string description() const;

    GndUUIDRef identifier;
    int32_t index = 0;
    bool outgoing = false;
    bool conferenced = false;
    int32_t state = kCallStateUnknown;
    PhoneNumber number;
    std::string name;
};

} // namespace BT

class CallList {
public:
    using iterator = std::vector<BT::CallInfo>::iterator;
    using const_iterator = std::vector<BT::CallInfo>::const_iterator;

    CallList() = default;

    void add(const BT::CallInfo& call) { fCalls.push_back(call); }
    void clear() { fCalls.clear(); }
    iterator erase(const_iterator position) { return fCalls.erase(position); }

    // The end position when no record matches (a null identifier never does).
    iterator findCall(const GndUUIDRef& identifier);
    const_iterator findCall(const GndUUIDRef& identifier) const;
    const_iterator findByIndex(int32_t index) const;
    int32_t nextFreeIndex() const;
    std::string description() const;

    bool operator==(const CallList& other) const;
    bool statusDiffers(const CallList& other) const;

    uint32_t activeCount() const { return count(kCallStateActive); }
    uint32_t heldCount() const { return count(kCallStateHeld); }
    uint32_t outgoingCount() const { return count(kCallStateDialing) + count(kCallStateAlerting); }
    bool hasDialing() const { return count(kCallStateDialing) != 0; }
    bool hasAlerting() const { return count(kCallStateAlerting) != 0; }
    bool hasIncoming() const { return count(kCallStateIncoming) != 0; }
    bool hasWaiting() const { return count(kCallStateWaiting) != 0; }

    size_t size() const { return fCalls.size(); }
    bool empty() const { return fCalls.empty(); }
    iterator begin() { return fCalls.begin(); }
    iterator end() { return fCalls.end(); }
    const_iterator begin() const { return fCalls.begin(); }
    const_iterator end() const { return fCalls.end(); }
    BT::CallInfo& operator[](size_t i) { return fCalls[i]; }
    const BT::CallInfo& operator[](size_t i) const { return fCalls[i]; }

    std::vector<BT::CallInfo> fCalls;

private:
    uint32_t count(int32_t state) const;
};

} // namespace kelp
