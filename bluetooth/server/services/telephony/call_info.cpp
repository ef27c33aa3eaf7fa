#include "bluetooth/server/services/telephony/call_info.h"

#include <algorithm>
#include <cstdio>

namespace kelp {

bool SameIdentifier(const GndUUIDRef& a, const GndUUIDRef& b) { return a && b && a->bytes() == b->bytes(); }

GndUUIDRef VirtualCallIdentifier() { return GndUUID::make(GndUUID::Bytes{}); }

const char* CallStateLabel(int32_t state) {
    static const char* const kLabels[] = {"unknown", "active",   "held",    "dialing",
                                          "alerting", "incoming", "waiting", "voicemail"};
    if (state < 0 || state > kCallStateVoicemail) return kLabels[0];
    return kLabels[state];
}

namespace BT {

bool CallInfo::operator==(const CallInfo& other) const {
    return !statusDiffers(other) && number == other.number && name == other.name;
}

bool CallInfo::statusDiffers(const CallInfo& other) const {
    return !SameIdentifier(identifier, other.identifier) || index != other.index || outgoing != other.outgoing ||
           conferenced != other.conferenced || state != other.state;
}

std::string CallInfo::description() const {
    char buf[256];
    snprintf(buf, sizeof buf, "[#%d: %s %s \"%s\" (%s%s)]", index, outgoing ? "Outgoing to" : "Incoming from",
             number.displayText().c_str(), name.c_str(), CallStateLabel(state), conferenced ? ", conf" : "");
    return buf;
}

} // namespace BT

CallList::iterator CallList::findCall(const GndUUIDRef& identifier) {
    return std::find_if(fCalls.begin(), fCalls.end(),
                        [&](const BT::CallInfo& c) { return SameIdentifier(c.identifier, identifier); });
}

CallList::const_iterator CallList::findCall(const GndUUIDRef& identifier) const {
    return std::find_if(fCalls.begin(), fCalls.end(),
                        [&](const BT::CallInfo& c) { return SameIdentifier(c.identifier, identifier); });
}

CallList::const_iterator CallList::findByIndex(int32_t index) const {
    return std::find_if(fCalls.begin(), fCalls.end(), [&](const BT::CallInfo& c) { return c.index == index; });
}

int32_t CallList::nextFreeIndex() const {
    int32_t candidate = 1;
    while (findByIndex(candidate) != fCalls.end()) ++candidate;
    return candidate;
}

std::string CallList::description() const {
    std::string s = "[ ";
    for (size_t i = 0; i < fCalls.size(); ++i) {
        if (i != 0) s += ", ";
        s += fCalls[i].description();
    }
    return s + " ]";
}

bool CallList::operator==(const CallList& other) const {
    return this == &other || fCalls == other.fCalls;
}

bool CallList::statusDiffers(const CallList& other) const {
    if (this == &other) return false;
    if (fCalls.size() != other.fCalls.size()) return true;
    for (size_t i = 0; i < fCalls.size(); ++i)
        if (fCalls[i].statusDiffers(other.fCalls[i])) return true;
    return false;
}

uint32_t CallList::count(int32_t state) const {
    return static_cast<uint32_t>(
        std::count_if(fCalls.begin(), fCalls.end(), [&](const BT::CallInfo& c) { return c.state == state; }));
}

} // namespace kelp
