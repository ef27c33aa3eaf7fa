/*
 * Stands between the telephony listeners and a single TelephonyAdapter that exists only while
 * somebody listens. The listener list's first-added and last-removed hooks create and retire the
 * adapter, and adapterLock_ guards the pointer. Events fan out through listeners_, while requests
 * go the other way: each takes its own reference to the adapter and forwards the call, or gives a
 * fixed answer when there is none. The last part connects the stack manager as one more listener,
 * for transmit state.
 */
#include "bluetooth/server/audio/telephony/telephony_monitor.h"

#include <functional>
#include <utility>

#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/services/telephony/telephony_adapter.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Telephony");

// Requests made without an adapter look to the caller like a telephony refusal; hasAdapter() tells
// whether one exists at that moment.
constexpr int32_t kNoAdapter = telephony::kTelephonyRefused;

} // namespace

// Never deleted, so the pointer stays good through process exit. The language makes the first
// call's initialization thread-safe.
TelephonyMonitor* TelephonyMonitor::instance() {
    static TelephonyMonitor* monitor = new TelephonyMonitor();
    return monitor;
}

// Starting and stopping reach only the metrics reporter; the adapter's lifetime depends on the
// listeners alone.
void TelephonyMonitor::start() { MetricsReporter::instance()->start(); }
void TelephonyMonitor::stop() { MetricsReporter::instance()->stop(); }

// ---- Listeners ---------------------------------------------------------------

void TelephonyMonitor::addListener(TelephonyEventListener* listener) { listeners_.add(listener); }

// When this removes the last listener, lastListenerRemoved has parked the adapter in retired_. It
// is moved to old, which is declared outside the guarded block, so the adapter's destructor runs
// without adapterLock_ too. For other removals old is normally empty.
void TelephonyMonitor::removeListener(TelephonyEventListener* listener) {
    listeners_.remove(listener);
    std::shared_ptr<TelephonyAdapter> old;
    {
        std::lock_guard<std::mutex> g(adapterLock_);
        old = std::move(retired_);
    }
    // `old` ends here, outside the list's lock.
}

// The adapter is built before the lock is taken, so its constructor runs without adapterLock_ and
// could call back into adapter() without deadlock.
void TelephonyMonitor::firstListenerAdded(MonitoredListenerList<TelephonyEventListener>*) {
    auto adapter = std::make_shared<TelephonyAdapter>(this);
    std::lock_guard<std::mutex> g(adapterLock_);
    adapter_ = std::move(adapter);
}

// Only moves the pointer, which leaves adapter_ null so that new requests get the fixed answers.
// Destroying the adapter here would run its destructor inside the list's own removal;
// removeListener does it afterwards.
void TelephonyMonitor::lastListenerRemoved(MonitoredListenerList<TelephonyEventListener>*) {
    std::lock_guard<std::mutex> g(adapterLock_);
    retired_ = std::move(adapter_);
}

// Returns a counted reference, not a raw pointer: a request already under way keeps the adapter
// alive even if the last listener leaves meanwhile. The adapter's destructor may then run on the
// requesting thread.
std::shared_ptr<TelephonyAdapter> TelephonyMonitor::adapter() const {
    std::lock_guard<std::mutex> g(adapterLock_);
    return adapter_;
}

bool TelephonyMonitor::hasAdapter() const { return adapter() != nullptr; }

// ---- Events ------------------------------------------------------------------

void TelephonyMonitor::callStatusChanged(const GndUUIDRef& identifier) {
    kLog.notice("Sending 'call status changed' notification to telephony listeners");
    GndUUIDRef held = identifier; // kept for the whole fan-out
    listeners_.notify([&](TelephonyEventListener* l) { l->callStatusChanged(held); });
}

void TelephonyMonitor::operatorStatusChanged() {
    kLog.notice("Sending 'operator status changed' notification to telephony listeners");
    listeners_.notify([](TelephonyEventListener* l) { l->operatorStatusChanged(); });
}

void TelephonyMonitor::wirelessTechnologyChanged() {
    kLog.notice("Sending 'wireless technology changed' notification to telephony listeners");
    listeners_.notify([](TelephonyEventListener* l) { l->wirelessTechnologyChanged(); });
}

void TelephonyMonitor::registrationStatusChanged() {
    kLog.notice("Sending 'registration status changed' notification to telephony listeners");
    listeners_.notify([](TelephonyEventListener* l) { l->registrationStatusChanged(); });
}

void TelephonyMonitor::signalStrengthChanged(uint8_t bars) {
    kLog.debug("Sending 'signal strength changed' notification to telephony listeners");
    listeners_.notify([bars](TelephonyEventListener* l) { l->signalStrengthChanged(bars); });
}

void TelephonyMonitor::transmitStateChanged(bool on) {
    kLog.debug("Sending 'transmit state changed' notification to telephony listeners");
    listeners_.notify([on](TelephonyEventListener* l) { l->transmitStateChanged(on); });
}

// ---- Pass-through --------------------------------------------------------------

bool TelephonyMonitor::supports3WC() {
    // Without an adapter the answer is true, so a true result does not show that telephony is
    // available.
    auto a = adapter();
    return a ? a->supports3WC() : true;
}

// The local reference holds the adapter until the call returns. Without an adapter the uid is
// dropped and nothing is queued for later, which goes for the other call-control requests as well.
int32_t TelephonyMonitor::answerIncomingCall(std::string uid) {
    auto a = adapter();
    return a ? a->answerIncomingCall(std::move(uid)) : kNoAdapter;
}

int32_t TelephonyMonitor::rejectIncomingCall() {
    auto a = adapter();
    return a ? a->rejectIncomingCall() : kNoAdapter;
}

int32_t TelephonyMonitor::hangupActiveCall() {
    auto a = adapter();
    return a ? a->hangupActiveCall() : kNoAdapter;
}

int32_t TelephonyMonitor::releaseHeldCalls() {
    auto a = adapter();
    return a ? a->releaseHeldCalls() : kNoAdapter;
}

int32_t TelephonyMonitor::releaseActiveCalls(std::string uid) {
    auto a = adapter();
    return a ? a->releaseActiveCalls(std::move(uid)) : kNoAdapter;
}

int32_t TelephonyMonitor::holdActiveCalls(std::string uid) {
    auto a = adapter();
    return a ? a->holdActiveCalls(std::move(uid)) : kNoAdapter;
}

int32_t TelephonyMonitor::addHeldCall() {
    auto a = adapter();
    return a ? a->addHeldCall() : kNoAdapter;
}

int32_t TelephonyMonitor::releaseCall(const GndUUIDRef& identifier) {
    auto a = adapter();
    return a ? a->releaseCall(identifier) : kNoAdapter;
}

int32_t TelephonyMonitor::privateConference(const GndUUIDRef& identifier) {
    auto a = adapter();
    return a ? a->privateConference(identifier) : kNoAdapter;
}

int32_t TelephonyMonitor::dialNumber(const PhoneNumber& number, std::string uid) {
    auto a = adapter();
    return a ? a->dialNumber(number, std::move(uid)) : kNoAdapter;
}

int32_t TelephonyMonitor::redialLastNumber(std::string uid) {
    auto a = adapter();
    return a ? a->redialLastNumber(std::move(uid)) : kNoAdapter;
}

int32_t TelephonyMonitor::sendDTMFTone(char key) {
    auto a = adapter();
    return a ? a->sendDTMFTone(key) : kNoAdapter;
}

int32_t TelephonyMonitor::addVirtualCall() {
    auto a = adapter();
    return a ? a->addVirtualCall() : kNoAdapter;
}

int32_t TelephonyMonitor::removeVirtualCall() {
    auto a = adapter();
    return a ? a->removeVirtualCall() : kNoAdapter;
}

// Without an adapter the list is emptied, so a caller that ignores the result does not go on with
// calls from an earlier query. The null check covers that branch only; otherwise the pointer goes
// to the adapter as it is.
int32_t TelephonyMonitor::getCurrentCalls(CallList* calls) {
    auto a = adapter();
    if (a) return a->getCurrentCalls(calls);
    if (calls != nullptr) calls->clear();
    return kNoAdapter;
}

// Without an adapter the output is left untouched, unlike in getCurrentCalls, so callers must
// check the result before reading it. The same holds for the getters below that fill a pointer.
int32_t TelephonyMonitor::getOperatorStatus(OperatorStatus* status) {
    auto a = adapter();
    return a ? a->getOperatorStatus(status) : kNoAdapter;
}

// There is no error code here; a null reference is the answer when no adapter exists.
BDRegistrationStatusRef TelephonyMonitor::getRegistrationStatus() {
    auto a = adapter();
    return a ? a->getRegistrationStatus() : nullptr;
}

int32_t TelephonyMonitor::getSignalStrength(int32_t* strength, int32_t mode) {
    auto a = adapter();
    return a ? a->getSignalStrength(strength, mode) : kNoAdapter;
}

int32_t TelephonyMonitor::getSubscriberNumber(PhoneNumber* number) {
    auto a = adapter();
    return a ? a->getSubscriberNumber(number) : kNoAdapter;
}

int32_t TelephonyMonitor::getMobileSubscriberIdentity(std::string* imsi) {
    auto a = adapter();
    return a ? a->getMobileSubscriberIdentity(imsi) : kNoAdapter;
}

int32_t TelephonyMonitor::getMobileEquipmentIdentity(std::string* imei) {
    auto a = adapter();
    return a ? a->getMobileEquipmentIdentity(imei) : kNoAdapter;
}

// An empty optional covers the missing adapter, so it does not by itself say that the adapter had
// no country code.
std::optional<std::string> TelephonyMonitor::getCountryCode() {
    auto a = adapter();
    return a ? a->getCountryCode() : std::nullopt;
}

int32_t TelephonyMonitor::getTransmitState(bool* on) {
    auto a = adapter();
    return a ? a->getTransmitState(on) : kNoAdapter;
}

namespace {

// Hands the transmitter's changes to the stack manager; it lives as long as
// the process, as the monitor does.
class TransmitStateForwarder final : public TelephonyEventListener {
public:
    void transmitStateChanged(bool on) override {
        // Calling an empty std::function would throw, so a change that comes with no callback set
        // is ignored.
        if (changed) changed(on);
    }
    // Set on the telephony queue before the forwarder joins the monitor.
    std::function<void(bool)> changed;
};

// Hands out the same object each time, which lets the stop function remove the very pointer that
// the start function added.
TransmitStateForwarder* transmitStateForwarder() {
    static TransmitStateForwarder* forwarder = new TransmitStateForwarder();
    return forwarder;
}

} // namespace

// Registers a start and a stop function with the stack manager. The order in the first matters:
// the callback is set before the forwarder can receive events, and the forwarder joins before the
// state is read, because joining as the first listener is what creates the adapter. Asked earlier,
// getTransmitState could find none and return kNoAdapter. The start function yields true only for
// a result of 0, and stopping may retire the adapter if no other listener is left.
void InstallStackTransmitState() {
    SetTransmitStateSource({[](std::function<void(bool)> changed, bool* on) {
                                TransmitStateForwarder* forwarder = transmitStateForwarder();
                                forwarder->changed = std::move(changed);
                                TelephonyMonitor::instance()->addListener(forwarder);
                                return TelephonyMonitor::instance()->getTransmitState(on) == 0;
                            },
                            [] { TelephonyMonitor::instance()->removeListener(transmitStateForwarder()); }});
}

} // namespace kelp
