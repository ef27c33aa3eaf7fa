// The Communicator's call control and queries: each runs on the caller's
// thread, asks the call centre or the cellular services, and answers one
// of the adapter's result codes. None raises an event; the call centre's
// notifications that follow a command do.
#include "bluetooth/server/core/localized_strings.h"
#include "bluetooth/server/services/phonebook/pbap_agent.h"
#include "bluetooth/server/services/telephony/communicator.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Telephony");

namespace dt = tessel::dialtools;
namespace cy = tessel::telephony;
using namespace telephony;

const std::string& uidOf(const dt::CallPtr& call) { return call->uniqueProxyIdentifier; }

// Ends the current call and brings back the held one, when a call is
// active; 13 when none is.
int32_t disconnectCurrentCall(dt::CallCenter* center) {
    if (center != nullptr && !center->audioAndVideoCallsWithStatus(dt::kCallStatusActive).empty()) {
        kLog.debug("Disconnecting the current call and activating the held one");
        center->disconnectCurrentCallAndActivateHeld();
        return kTelephonyDone;
    }
    kLog.error("No active call to disconnect");
    return kTelephonyNoCallInState;
}

} // namespace

// ---- Call control ------------------------------------------------------------

bool Communicator::supports3WC() {
    if (!serverConnection_) return true;
    tessel::prim::Ref<tessel::prim::Dictionary> caps;
    if (!serverConnection_->copySystemCapabilities(&caps).ok() || !caps) return true;
    auto type = caps->getString(cy::kCYSystemCapabilityConferenceCallType);
    return !(type && *type == cy::kCYConferenceCallTypeThreeParty);
}

int32_t Communicator::answerCallUidBehavior(const dt::CallPtr& call, const std::string& uid, int64_t behavior) {
    dt::AnswerRequest request(call);
    request.setSourceIdentifier(uid);
    request.setBehavior(behavior);
    callCenter_->answerWithRequest(request);
    return kTelephonyDone;
}

int32_t Communicator::answerIncomingCall(const std::string& uid) {
    dt::CallPtr ringing = callCenter_ ? callCenter_->audioOrVideoCallWithStatus(dt::kCallStatusRinging) : nullptr;
    if (!ringing) {
        kLog.error("No incoming call to answer");
        return kTelephonyNoCallInState;
    }
    kLog.debug("Answering call %{private}s", uidOf(ringing));
    return answerCallUidBehavior(ringing, uid, dt::kAnswerBehaviorDefault);
}

int32_t Communicator::rejectIncomingCall() {
    dt::CallPtr ringing = callCenter_ ? callCenter_->audioOrVideoCallWithStatus(dt::kCallStatusRinging) : nullptr;
    if (!ringing) {
        kLog.error("No incoming call to reject");
        return kTelephonyNoCallInState;
    }
    kLog.debug("Rejecting call %{private}s", uidOf(ringing));
    callCenter_->disconnectCall(ringing);
    return kTelephonyDone;
}

int32_t Communicator::hangupActiveCall() {
    // A call still being set up goes first.
    if (dt::CallPtr sending = callCenter_ ? callCenter_->audioOrVideoCallWithStatus(dt::kCallStatusSending) : nullptr) {
        kLog.debug("Disconnecting dialing call %{private}s", uidOf(sending));
        callCenter_->disconnectCall(sending);
        return kTelephonyDone;
    }
    return disconnectCurrentCall(callCenter_.get());
}

int32_t Communicator::releaseHeldCalls() {
    std::vector<dt::CallPtr> held;
    if (callCenter_) held = callCenter_->audioAndVideoCallsWithStatus(dt::kCallStatusHeld);
    if (held.empty()) {
        kLog.error("No held call to disconnect");
        return kTelephonyNoCallInState;
    }
    for (const auto& call : held) {
        kLog.debug("Disconnecting held call %{private}s", uidOf(call));
        callCenter_->disconnectCall(call);
    }
    return kTelephonyDone;
}

int32_t Communicator::releaseActiveCalls(const std::string& uid) {
    if (dt::CallPtr ringing = callCenter_ ? callCenter_->audioOrVideoCallWithStatus(dt::kCallStatusRinging) : nullptr) {
        kLog.debug("Answering call %{private}s", uidOf(ringing));
        return answerCallUidBehavior(ringing, uid, dt::kAnswerBehaviorDefault);
    }
    return disconnectCurrentCall(callCenter_.get());
}

int32_t Communicator::holdActiveCalls(const std::string& uid) {
    if (!callCenter_) {
        kLog.error("No call to hold or resume");
        return kTelephonyNoCallInState;
    }
    if (dt::CallPtr ringing = callCenter_->audioOrVideoCallWithStatus(dt::kCallStatusRinging)) {
        const int64_t behavior =
            callCenter_->isHoldAndAnswerAllowed() ? dt::kAnswerBehaviorHoldAndAnswer : dt::kAnswerBehaviorDefault;
        kLog.debug("Answering call %{private}s with behavior %lld", uidOf(ringing), static_cast<long long>(behavior));
        return answerCallUidBehavior(ringing, uid, behavior);
    }
    dt::CallPtr active = callCenter_->audioOrVideoCallWithStatus(dt::kCallStatusActive);
    dt::CallPtr held = callCenter_->audioOrVideoCallWithStatus(dt::kCallStatusHeld);
    if (active && held) {
        kLog.debug("Swapping active call %{private}s and held call %{private}s", uidOf(active), uidOf(held));
        callCenter_->swapCalls();
        return kTelephonyDone;
    }
    if (active) {
        kLog.debug("Holding call %{private}s", uidOf(active));
        if (!active->model.supportsHolding) {
            kLog.error("Call %{private}s does not support holding", uidOf(active));
            return kTelephonyRefused;
        }
        callCenter_->holdCall(active);
        return kTelephonyDone;
    }
    if (held) {
        kLog.debug("Resuming call %{private}s", uidOf(held));
        callCenter_->unholdCall(held);
        return kTelephonyDone;
    }
    kLog.error("No call to hold or resume");
    return kTelephonyNoCallInState;
}

int32_t Communicator::addHeldCall() {
    dt::CallPtr held = callCenter_ ? callCenter_->audioOrVideoCallWithStatus(dt::kCallStatusHeld) : nullptr;
    dt::CallPtr active = callCenter_ ? callCenter_->audioOrVideoCallWithStatus(dt::kCallStatusActive) : nullptr;
    if (!held || !active) {
        kLog.error("No held and active calls to create a conference");
        return kTelephonyNoCallInState;
    }
    if (!callCenter_->canGroupCallWithCall(held, active)) {
        kLog.error("Calls %{private}s and %{private}s cannot be grouped", uidOf(held), uidOf(active));
        return kTelephonyRefused;
    }
    kLog.debug("Grouping held call %{private}s with active call %{private}s", uidOf(held), uidOf(active));
    callCenter_->groupCallWithOtherCall(held, active);
    return kTelephonyDone;
}

int32_t Communicator::releaseCall(const GndUUIDRef& identifier) {
    dt::CallPtr call = callForIdentifier(identifier);
    if (!call) {
        kLog.error("No call to disconnect");
        return kTelephonyNoSuchCall;
    }
    kLog.debug("Disconnecting call %{private}s", uidOf(call));
    callCenter_->disconnectCall(call);
    if (dt::CallPtr held = callCenter_->audioOrVideoCallWithStatus(dt::kCallStatusHeld)) {
        kLog.debug("Resuming call %{private}s", uidOf(held));
        callCenter_->unholdCall(held);
    }
    return kTelephonyDone;
}

int32_t Communicator::privateConference(const GndUUIDRef& identifier) {
    dt::CallPtr call = callForIdentifier(identifier);
    if (!call) {
        kLog.error("No call to leave the conference");
        return kTelephonyNoSuchCall;
    }
    if (!call->isConferenced) {
        kLog.error("Call %{private}s is not in a conference", uidOf(call));
        return kTelephonyNoSuchCall;
    }
    if (!call->model.supportsUngrouping) {
        kLog.error("Call %{private}s cannot leave its conference", uidOf(call));
        return kTelephonyRefused;
    }
    kLog.debug("Taking call %{private}s out of its conference", uidOf(call));
    callCenter_->ungroupCall(call);
    return kTelephonyDone;
}

int32_t Communicator::dialNumberUid(const PhoneNumber& number, const std::string& uid) {
    return dialNumberUidProviderIdentifier(number.displayText(), uid, "");
}

int32_t Communicator::dialNumberUidProviderIdentifier(const std::string& number, const std::string& uid,
                                                      const std::string& providerIdentifier) {
    // Without a call centre nothing can be dialled: that is a refusal, not
    // a dial under way.
    if (!callCenter_) {
        kLog.error("No call centre to dial with");
        return kTelephonyRefused;
    }
    const auto& providers = callCenter_->callProviderManager();
    auto provider = providers.providerWithIdentifier(providerIdentifier);
    if (!provider) provider = providers.telephonyProvider();
    dt::DialRequest request(provider);
    request.setHandle(dt::DialRequest::handleWithDestinationID(number));
    request.setAudioSourceIdentifier(uid);
    kLog.debug("Dialing %{private}s with provider %{public}s", number, provider->identifier);
    // The call shows up later through the call centre's notifications.
    callCenter_->launchAppForDialRequest(request, nullptr);
    return kTelephonyDone;
}

int32_t Communicator::redialLastNumberWithUid(const std::string& uid) {
    PBAPAgent* agent = PBAPAgent::open(kRecentCallsLastOutgoing, 0, 1);
    if (agent == nullptr) return kTelephonyHistoryEmpty;
    int32_t result = kTelephonyHistoryEmpty;
    if (agent->getSize() == 0) {
        kLog.notice("Outgoing call history is empty");
    } else {
        RecentCall last = agent->getRecentCall(0);
        // A history that names a call but gives no number has nothing to
        // redial.
        if (last.callerId.empty())
            kLog.notice("Outgoing call history is empty");
        else
            result = dialNumberUidProviderIdentifier(last.callerId, uid, last.providerIdentifier);
    }
    agent->shutdown();
    return result;
}

int32_t Communicator::sendDTMFTone(char key) {
    dt::CallPtr active = callCenter_ ? callCenter_->audioOrVideoCallWithStatus(dt::kCallStatusActive) : nullptr;
    if (!active || !active->model.supportsDTMF) {
        kLog.error("Failed to play DMTF tone");
        return kTelephonyNoCallInState;
    }
    callCenter_->playDTMFToneForKey(active, key);
    return kTelephonyDone;
}

int32_t Communicator::enableEchoCancellationNoiseReduction(bool enable) {
    if (!serverConnection_ || !serverConnection_->setEchoCancellationNoiseReduction(enable).ok()) {
        kLog.error("Failed to %{public}s EC/NR", enable ? "enable" : "disable");
        return kTelephonyRefused;
    }
    return kTelephonyDone;
}

int32_t Communicator::addVirtualCall() {
    std::lock_guard<std::recursive_mutex> g(stateLock_);
    CallList list = calls_;
    const GndUUIDRef virtualId = VirtualCallIdentifier();
    if (list.findCall(virtualId) != list.end()) {
        kLog.error("A virtual call already exists");
        return kTelephonyNoSuchCall;
    }
    BT::CallInfo call(virtualId);
    call.index = 1;
    call.outgoing = true;
    call.conferenced = false;
    call.state = kCallStateVoicemail;
    auto number = myNumberOfContext();
    call.number = PhoneNumber(number ? number->c_str() : nullptr);
    call.name = LocalizedString("MY_NUMBER", "My Number");
    if (!list.empty()) {
        kLog.error("Adding virtual call to unempty call list - this will likely cause call state issues");
        list.clear();
    }
    list.add(call);
    calls_ = list;
    return kTelephonyDone;
}

int32_t Communicator::removeVirtualCall() {
    std::lock_guard<std::recursive_mutex> g(stateLock_);
    auto it = calls_.findCall(VirtualCallIdentifier());
    if (it == calls_.end()) {
        kLog.error("A virtual call doesn't exist");
        return kTelephonyNoSuchCall;
    }
    calls_.erase(it);
    return kTelephonyDone;
}

// ---- Queries -----------------------------------------------------------------

int32_t Communicator::getCurrentCalls(CallList* calls) {
    if (calls != nullptr) *calls = this->calls();
    return kTelephonyDone;
}

int32_t Communicator::getOperatorStatus(OperatorStatus* status) {
    if (!serverConnection_ || status == nullptr) {
        kLog.error("Could not get the operator status");
        return kTelephonyRefused;
    }
    std::string selection;
    const int32_t mode =
        serverConnection_->copyNetworkSelectionMode(&selection).ok() && selection == cy::kCYNetworkSelectionModeManual
            ? 1
            : 0;
    auto context = getSubscriptionContext();
    cy::CYError error;
    auto name = cellularClient_->getLocalizedOperatorName(context ? &*context : nullptr, &error);
    if (!name) {
        kLog.error("Could not get the operator status");
        return kTelephonyRefused;
    }
    status->mode = mode;
    status->name = *name;
    return kTelephonyDone;
}

int32_t Communicator::getSignalStrengthMode(int32_t* strength, int32_t mode) {
    auto context = getSubscriptionContext();
    cy::CYError error;
    auto info = cellularClient_->getSignalStrengthInfo(context ? &*context : nullptr, &error);
    const auto bars = static_cast<int32_t>(info ? info->bars : 0);
    if (strength != nullptr) {
        if (mode == 0) *strength = bars;
        if (mode == 1) *strength = bars * 20;
    }
    return kTelephonyDone;
}

int32_t Communicator::getSubscriberNumber(PhoneNumber* number) {
    auto mine = myNumberOfContext();
    if (!mine || number == nullptr) {
        kLog.error("Could not get the subscriber number");
        return kTelephonyRefused;
    }
    *number = PhoneNumber(mine->c_str());
    return kTelephonyDone;
}

namespace {

// An entry of the server connection's equipment information.
std::optional<std::string> equipmentEntry(const std::shared_ptr<cy::ServerConnection>& connection, const char* key) {
    if (!connection) return std::nullopt;
    tessel::prim::Ref<tessel::prim::Dictionary> info;
    if (!connection->copyMobileEquipmentInfo(&info).ok() || !info) return std::nullopt;
    return info->getString(key);
}

} // namespace

int32_t Communicator::getMobileSubscriberIdentity(std::string* imsi) {
    auto entry = equipmentEntry(serverConnection_, cy::kCYMobileEquipmentInfoCurrentSubscriberId);
    if (!entry || imsi == nullptr) {
        kLog.error("Could not get the IMSI");
        return kTelephonyRefused;
    }
    *imsi = *entry;
    return kTelephonyDone;
}

int32_t Communicator::getMobileEquipmentIdentity(std::string* imei) {
    auto entry = equipmentEntry(serverConnection_, cy::kCYMobileEquipmentInfoCurrentMobileId);
    if (!entry || imei == nullptr) {
        kLog.error("Could not get the IMEI");
        return kTelephonyRefused;
    }
    *imei = *entry;
    return kTelephonyDone;
}

std::optional<std::string> Communicator::getCountryCode() {
    if (!serverConnection_) return std::nullopt;
    std::string mcc;
    if (serverConnection_->copyMobileCountryCode(&mcc) != std::pair<int32_t, int32_t>{0, 0} || mcc.empty())
        return std::nullopt;
    std::string iso;
    if (!serverConnection_->copyIsoCountryCodeForMcc(mcc, &iso).ok()) return std::nullopt;
    return iso;
}

int32_t Communicator::getTransmitState(bool* on) {
    std::optional<std::string> entry;
    if (serverConnection_) {
        tessel::prim::Ref<tessel::prim::Dictionary> state;
        if (serverConnection_->copyCellularTransmitState(&state).ok() && state)
            entry = state->getString(cy::kKeyCYCellularTransmitState);
    }
    if (!entry || on == nullptr) {
        kLog.error("Could not get the Tx state");
        return kTelephonyRefused;
    }
    *on = *entry == cy::kCYCellularTransmitStateStarted;
    return kTelephonyDone;
}

} // namespace kelp
