// The Communicator's platform connections, its event paths, and the call
// list and registration status it derives from them.
#include "bluetooth/server/services/telephony/communicator.h"

#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Telephony");

namespace dt = tessel::dialtools;
namespace cy = tessel::telephony;

constexpr const char* kServerConnectionName = "com.corvex.bluetooth.communicator";

// Longest display name listed, in UTF-16 units.
constexpr size_t kMaxDisplayNameUnits = 128;

// The call-centre notifications that all mean "a call changed".
constexpr const char* kCallNotifications[] = {
    dt::kCallStatusChangedNotification,      dt::kVideoCallStatusChangedNotification,
    dt::kCallInvitationSentNotification,     dt::kVideoCallInvitationSentNotification,
    dt::kCallerIDChangedNotification,        dt::kCallConnectedNotification,
    dt::kCallContinuityStateChangedNotification,
};

constexpr const char* kNetworkSelectionNotifications[] = {
    cy::kCYNetworkSelectedNotification,
    cy::kCYNetworkSelectionFailedNotification,
    cy::kCYNetworkReselectNotification,
};

// The length of one UTF-8 sequence at `p` (1 for a byte that starts none),
// and the UTF-16 units of its code point.
size_t sequenceAt(const std::string& s, size_t p, size_t* units) {
    const auto b = static_cast<unsigned char>(s[p]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (p + len > s.size()) len = 1;
    for (size_t i = 1; i < len; ++i)
        if ((static_cast<unsigned char>(s[p + i]) & 0xC0) != 0x80) len = 1;
    *units = len == 4 ? 2 : 1;
    return len;
}

// The name cut to its first `max` UTF-16 units when it is longer; false
// when the cut would split a character in two (a surrogate pair).
bool cutDisplayName(const std::string& name, size_t max, std::string* out) {
    size_t units = 0;
    size_t p = 0;
    size_t cutAt = std::string::npos;
    bool split = false;
    while (p < name.size()) {
        size_t u = 0;
        size_t len = sequenceAt(name, p, &u);
        if (cutAt == std::string::npos && units + u > max) {
            cutAt = p;
            split = units < max; // a pair that straddles the limit
        }
        units += u;
        p += len;
    }
    if (units <= max) {
        *out = name;
        return true;
    }
    if (split) return false;
    *out = name.substr(0, cutAt);
    return true;
}

int32_t stateForCall(const dt::Call& call, size_t count, const CallList& previous, const CallList::const_iterator& prev,
                     bool* listed) {
    *listed = true;
    switch (call.status) {
    case dt::kCallStatusActive:
        return count >= 2 && !call.isConnected ? kCallStateWaiting : kCallStateActive;
    case dt::kCallStatusHeld:
        return kCallStateHeld;
    case dt::kCallStatusSending:
        return call.hasSentInvitation ? kCallStateAlerting : kCallStateDialing;
    case dt::kCallStatusRinging:
        return count == 1 ? kCallStateIncoming : kCallStateWaiting;
    case dt::kCallStatusDisconnecting:
        // A lone call going down keeps its last state until it is gone.
        if (count == 1 && prev != previous.end()) return prev->state;
        *listed = false;
        return kCallStateUnknown;
    case dt::kCallStatusIdle:
    case dt::kCallStatusDisconnected:
        *listed = false;
        return kCallStateUnknown;
    default:
        // A status this code does not know is listed, as unknown.
        return kCallStateUnknown;
    }
}

} // namespace

std::shared_ptr<Communicator> Communicator::initWithDelegate(telephony::Delegate* delegate) {
    auto self = std::shared_ptr<Communicator>(new Communicator(delegate));
    self->setUp();
    return self;
}

void Communicator::setUp() {
    auto queue = GetTelephonyQueue()->queue();
    std::weak_ptr<Communicator> weak = weak_from_this();

    if (dt::CallCenter::isAvailable()) {
        callCenter_ = dt::CallCenter::callCenterWithQueue(queue);
        for (const char* name : kCallNotifications)
            dt::NotificationCenter::defaultCenter().addObserver(this, name, [weak](const dt::CallPtr& call) {
                if (auto self = weak.lock()) self->handleCallStatusChangedNotification(call);
            });
        updateCalls();
    }

    serverConnection_ = cy::ServerConnection::create(kServerConnectionName, nullptr);
    if (serverConnection_) serverConnection_->setTargetQueue(queue);

    cellularClient_ = cy::CellularClient::create(queue);
    cellularClient_->setDelegate(weak);

    if (serverConnection_) {
        serverConnection_->registerBlockForNotification(cy::kCYCellularTransmitStateNotification,
                                                        [weak](const tessel::prim::Dictionary* info) {
                                                            if (auto self = weak.lock())
                                                                self->handleCellularTransmitStateChangedNotification(info);
                                                        });
        for (const char* name : kNetworkSelectionNotifications)
            serverConnection_->registerBlockForNotification(name, [weak](const tessel::prim::Dictionary*) {
                if (auto self = weak.lock()) self->handleNetworkSelectionChangedNotification();
            });
        serverConnection_->registerBlockForNotification(cy::kCYCallCapabilitiesChangedNotification,
                                                        [weak](const tessel::prim::Dictionary*) {
                                                            if (auto self = weak.lock())
                                                                self->handleCallCapabilitiesChangedNotification();
                                                        });
    }

    askRegistrationStatus(getSubscriptionContext());
}

Communicator::~Communicator() {
    // Nothing of ours may run once we are gone.
    dt::NotificationCenter::defaultCenter().removeObserver(this);
}

void Communicator::invalidate() {
    if (serverConnection_) {
        serverConnection_->unregisterForNotification(cy::kCYCellularTransmitStateNotification);
        for (const char* name : kNetworkSelectionNotifications) serverConnection_->unregisterForNotification(name);
        serverConnection_->unregisterForNotification(cy::kCYCallCapabilitiesChangedNotification);
    }
    dt::NotificationCenter::defaultCenter().removeObserver(this);
    delegate_.store(nullptr);
}

std::optional<std::string> Communicator::myNumber() {
    auto client = cy::CellularClient::create(nullptr);
    cy::CYError error;
    for (const auto& sub : client->getSubscriptionInfo(&error))
        if (sub.userDefaultVoice) {
            if (sub.phoneNumber.empty()) return std::nullopt;
            return sub.phoneNumber;
        }
    return std::nullopt;
}

// ---- Accessors -------------------------------------------------------------

BDRegistrationStatusRef Communicator::registrationStatus() const {
    std::lock_guard<std::recursive_mutex> g(stateLock_);
    return registrationStatus_;
}

void Communicator::setRegistrationStatus(BDRegistrationStatusRef status) {
    std::lock_guard<std::recursive_mutex> g(stateLock_);
    registrationStatus_ = std::move(status);
}

BDRegistrationStatusRef Communicator::getRegistrationStatus() { return registrationStatus(); }

CallList Communicator::calls() const {
    std::lock_guard<std::recursive_mutex> g(stateLock_);
    return calls_;
}

void Communicator::setCalls(const CallList& calls) {
    std::lock_guard<std::recursive_mutex> g(stateLock_);
    calls_ = calls;
}

// ---- Platform lookups --------------------------------------------------------

GndUUIDRef Communicator::identifierForCall(const dt::CallPtr& call) {
    if (!call) return nullptr;
    return GndUUID::parse(call->uniqueProxyIdentifier);
}

dt::CallPtr Communicator::callForIdentifier(const GndUUIDRef& identifier) {
    if (!callCenter_ || !identifier) return nullptr;
    return callCenter_->callWithUniqueProxyIdentifier(identifier->string());
}

bool Communicator::appearsToBeEmailAddress(const std::string& text) { return text.find('@') != std::string::npos; }

std::optional<cy::SubscriptionContext> Communicator::getSubscriptionContext() {
    cy::CYError error;
    for (const auto& sub : cellularClient_->getSubscriptionInfo(&error))
        if (sub.userDefaultVoice) return sub;
    return std::nullopt;
}

std::optional<std::string> Communicator::myNumberOfContext() {
    auto context = getSubscriptionContext();
    if (!context || context->phoneNumber.empty()) return std::nullopt;
    return context->phoneNumber;
}

// ---- The call list -----------------------------------------------------------

void Communicator::updateCalls() {
    std::lock_guard<std::recursive_mutex> g(stateLock_);
    std::vector<dt::CallPtr> current;
    if (callCenter_) current = callCenter_->currentAudioAndVideoCalls();
    kLog.debug("Current calls: %u", static_cast<unsigned>(current.size()));
    const size_t n = current.size();
    const CallList previous = calls_;
    CallList next;

    for (const auto& call : current) {
        BT::CallInfo record(identifierForCall(call));
        auto prev = previous.findCall(record.identifier);
        bool listed = true;
        record.state = stateForCall(*call, n, previous, prev, &listed);
        if (!listed) continue;
        if (prev != previous.end()) record.index = prev->index;
        record.outgoing = call->isOutgoing;
        record.conferenced = call->isConferenced;
        if (call->handle) {
            const std::string& value = call->handle->value;
            if (!appearsToBeEmailAddress(value)) record.number = PhoneNumber(value.c_str());
            if (prev != previous.end() && prev->number == record.number) {
                record.name = prev->name;
            } else if (call->displayName) {
                std::string cut;
                if (!cutDisplayName(*call->displayName, kMaxDisplayNameUnits, &cut))
                    kLog.error("Invalid call display name for %{private}s", call->uniqueProxyIdentifier);
                else
                    record.name = SanitizeUtf8String(cut);
            }
        }
        next.add(record);
    }

    for (auto& record : next)
        if (record.index == 0) record.index = next.nextFreeIndex();

    kLog.notice("Updated call(s): %{private}s", next.description());
    calls_ = next;
}

// ---- Registration --------------------------------------------------------------

void Communicator::askRegistrationStatus(const std::optional<cy::SubscriptionContext>& context) {
    std::weak_ptr<Communicator> weak = weak_from_this();
    // Errors are not reported: a missing status reads as not registered.
    cellularClient_->copyRegistrationDisplayStatus(
        context ? &*context : nullptr, [weak](const cy::RegistrationDisplayStatus* status, cy::CYError) {
            if (auto self = weak.lock()) self->updateRegistrationStatus(status);
        });
}

void Communicator::updateRegistrationStatus(const cy::RegistrationDisplayStatus* status) {
    telephony::Delegate* d = delegate();
    if (d == nullptr) return;
    const std::string text = status ? status->registrationDisplayStatus : std::string();
    const bool roaming = status && text == cy::kCYRegistrationDisplayStatusRegisteredRoaming;
    const bool service = status && (text == cy::kCYRegistrationDisplayStatusRegisteredHome || roaming);
    setRegistrationStatus(std::make_shared<BDRegistrationStatus>(service, roaming));
    d->registrationStatusChanged();
}

// ---- Event paths -----------------------------------------------------------------

void Communicator::handleCallStatusChangedNotification(const dt::CallPtr& call) {
    if (delegate() == nullptr) return;
    // The identifier is taken here, on the posting thread; the rest runs on
    // the telephony queue with this object and the identifier held.
    GndUUIDRef identifier = identifierForCall(call);
    auto self = shared_from_this();
    GetTelephonyQueue()->async([self, identifier] {
        telephony::Delegate* d = self->delegate();
        if (d == nullptr) return;
        kLog.notice("Received 'call status changed' notification");
        self->updateCalls();
        d->callStatusChanged(identifier);
    });
}

void Communicator::handleCellularTransmitStateChangedNotification(const tessel::prim::Dictionary* info) {
    telephony::Delegate* d = delegate();
    if (d == nullptr) return;
    kLog.debug("Received 'cellular transmit state changed' notification");
    auto state = info ? info->getString(cy::kKeyCYCellularTransmitState) : std::nullopt;
    d->transmitStateChanged(state && *state == cy::kCYCellularTransmitStateStarted);
}

void Communicator::handleNetworkSelectionChangedNotification() {
    telephony::Delegate* d = delegate();
    if (d == nullptr) return;
    kLog.debug("Received 'network selection changed' notification");
    d->operatorStatusChanged();
    d->registrationStatusChanged();
}

void Communicator::handleCallCapabilitiesChangedNotification() {
    telephony::Delegate* d = delegate();
    if (d == nullptr) return;
    kLog.debug("Received 'call capabilities changed' notification");
    d->wirelessTechnologyChanged();
}

void Communicator::subscriptionInfoDidChange() {
    telephony::Delegate* d = delegate();
    if (d == nullptr) return;
    kLog.debug("Received 'subscription info did change' delegate");
    auto context = getSubscriptionContext();
    askRegistrationStatus(context);
    cy::CYError error;
    auto info = cellularClient_->getSignalStrengthInfo(context ? &*context : nullptr, &error);
    d->signalStrengthChanged(static_cast<uint8_t>(static_cast<uint64_t>(info ? info->bars : 0) & 0xFF));
    d->operatorStatusChanged();
}

void Communicator::operatorNameChanged(const cy::SubscriptionContext& context, const std::string&) {
    telephony::Delegate* d = delegate();
    if (d == nullptr || !context.userDefaultVoice) return;
    kLog.debug("Received 'operator name changed' delegate");
    d->operatorStatusChanged();
}

void Communicator::signalStrengthChanged(const cy::SubscriptionContext& context, const cy::SignalStrengthInfo& info) {
    telephony::Delegate* d = delegate();
    if (d == nullptr || !context.userDefaultVoice) return;
    kLog.debug("Received 'signal strength changed' delegate");
    d->signalStrengthChanged(static_cast<uint8_t>(static_cast<uint64_t>(info.bars) & 0xFF));
}

void Communicator::displayStatusChanged(const cy::SubscriptionContext& context,
                                        const cy::RegistrationDisplayStatus* status) {
    if (delegate() == nullptr || !context.userDefaultVoice) return;
    kLog.debug("Received 'display status changed' delegate");
    updateRegistrationStatus(status);
}

} // namespace kelp
