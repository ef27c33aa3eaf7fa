/*
 * Keeps the gateway's call list, call setup value and ring details, and names held and setup
 * values as text. The call list and call setup are copied in and out under mutex_, so callers work
 * on snapshots.
 */
#include "bluetooth/server/audio/handsfree/handsfree_gateway_state.h"

namespace kelp {

const char* HeldStatusText(int32_t heldStatus) {
    switch (heldStatus) {
    case 0: return "none";
    case 1: return "held w/ active call(s)";
    case 2: return "held";
    default: return "unknown";
    }
}

const char* CallSetupText(int32_t callSetup) {
    switch (callSetup) {
    case 0: return "none";
    case 1: return "incoming";
    case 2: return "outgoing";
    case 3: return "outgoing alert";
    default: return "unknown";
    }
}

CallList HandsfreeGatewayState::calls() {
    MutexGuard guard(mutex_);
    return calls_;
}

void HandsfreeGatewayState::setCalls(const CallList& calls) {
    MutexGuard guard(mutex_);
    calls_ = calls;
}

// Returns true when the list was already equal and false when it was replaced. Comparing and
// storing under one lock keeps another setter from slipping in between.
bool HandsfreeGatewayState::setCallsIfDifferent(const CallList& calls) {
    MutexGuard guard(mutex_);
    if (calls_ == calls) return true;
    calls_ = calls;
    return false;
}

int32_t HandsfreeGatewayState::callSetup() {
    MutexGuard guard(mutex_);
    return callSetup_;
}

void HandsfreeGatewayState::setCallSetup(int32_t value) {
    MutexGuard guard(mutex_);
    callSetup_ = value;
}

void HandsfreeGatewayState::setRing(const PhoneNumber& number, const std::string& name, int32_t type) {
    ringNumber_ = number;
    ringName_ = name;
    ringType_ = type;
}

// Clears all three together, so no old name or number outlives its ring.
void HandsfreeGatewayState::resetRing() {
    ringType_ = 0;
    ringNumber_.clear();
    ringName_.clear();
}

} // namespace kelp
