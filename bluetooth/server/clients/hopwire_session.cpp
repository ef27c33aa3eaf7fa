#include "bluetooth/server/clients/hopwire_session.h"

#include <atomic>

#include "bluetooth/server/clients/hopwire_registry.h"
#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/stack/support/support.h"
#include "platform/crashreporter/crashreporter.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Hopwire");

struct WatchdogSettings {
    std::mutex mu;
    tessel::dispatch::Duration period = HopwireMessageWatchdog::kPeriod;
    std::function<void()> timeoutHandler;
};
WatchdogSettings& watchdogSettings() {
    static WatchdogSettings* s = new WatchdogSettings();
    return *s;
}

// Ids of the attribute service's frequent messages, logged at debug level.
bool isFrequent(uint16_t id) { return id == 44 || id == 51 || id == 95; }
} // namespace

const char* managerStateName(int32_t state) {
    switch (state) {
    case kManagerStateResetting: return "Resetting";
    case kManagerStateUnsupported: return "Unsupported";
    case kManagerStateUnauthorized: return "Unauthorized";
    case kManagerStateOff: return "Off";
    case kManagerStateOn: return "On";
    case kManagerStateRestricted: return "Restricted";
    default: return "Unknown";
    }
}

// ---------------------------------------------------------------- Watchdog

void HopwireMessageWatchdog::setPeriodForTesting(tessel::dispatch::Duration period) {
    std::lock_guard<std::mutex> lock(watchdogSettings().mu);
    watchdogSettings().period = period;
}

void HopwireMessageWatchdog::setTimeoutHandlerForTesting(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(watchdogSettings().mu);
    watchdogSettings().timeoutHandler = std::move(handler);
}

void HopwireMessageWatchdog::messageBegin() {
    std::lock_guard<std::mutex> lock(mu_);
    busy_ = true;
    ++messageCount_;
    if (timer_) return;
    tessel::dispatch::Duration period;
    {
        std::lock_guard<std::mutex> settings(watchdogSettings().mu);
        period = watchdogSettings().period;
    }
    timer_ = tessel::dispatch::Source::createTimer(tessel::dispatch::Queue::global(tessel::dispatch::QoS::Utility));
    timer_->setTimer(tessel::dispatch::timeFromNow(period), period, std::chrono::seconds(1));
    timer_->setEventHandler([this] { timerFired(); });
    timer_->resume();
}

void HopwireMessageWatchdog::messageEnd() {
    std::lock_guard<std::mutex> lock(mu_);
    busy_ = false;
}

void HopwireMessageWatchdog::timerFired() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!timer_) return;
    if (messageCount_ != lastSeenCount_) {
        lastSeenCount_ = messageCount_;
        return;
    }
    if (busy_) {
        lock.unlock();
        reportTimeout();
    }
    // A silent period: the timer stops until the next message.
    timer_->cancel();
    timer_.reset();
}

void HopwireMessageWatchdog::reportTimeout() {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(watchdogSettings().mu);
        handler = watchdogSettings().timeoutHandler;
    }
    tessel::crashreporter::writeStackshot("BT Hopwire Timeout", 0xdeadbeef);
    ZB_SoftAssert();
    if (handler) handler();
    StateDump::dumpAndAbort(true);
}

void HopwireMessageWatchdog::destroy(HopwireMessageWatchdog* watchdog) {
    if (watchdog == nullptr) return;
    std::unique_lock<std::mutex> lock(watchdog->mu_);
    auto timer = std::move(watchdog->timer_);
    if (!timer) {
        lock.unlock();
        delete watchdog;
        return;
    }
    // The cancel handler runs after any tick in progress: only then is the
    // watchdog freed.
    timer->setCancelHandler([watchdog] {
        { std::lock_guard<std::mutex> once(watchdog->mu_); }
        delete watchdog;
    });
    lock.unlock();
    timer->cancel();
}

// ---------------------------------------------------------------- Session

HopwireSession::HopwireSession(uint64_t sessionId, const hw::ConnectionPtr& connection,
                               tessel::dispatch::QueuePtr queue)
    : sessionId_(sessionId), connection_(connection), queue_(std::move(queue)),
      watchdog_(new HopwireMessageWatchdog()) {
    pid_ = connection ? connection->peerPid() : 0;
    if (hasEntitlement(kEntitlementInternal))
        accessLevel_ = 2;
    else if (hasEntitlement(kEntitlementSystem))
        accessLevel_ = 1;
}

HopwireSession::~HopwireSession() {
    HopwireMessageWatchdog::destroy(watchdog_);
    HopwireListenerSet::instance()->releaseClientProcess(pid_);
}

bool HopwireSession::hasEntitlement(const char* entitlement) const {
    auto c = connection_.lock();
    if (!c) return false;
    auto value = prim::cast<hw::Bool>(c->copyEntitlementValue(entitlement));
    return value && value->value();
}

void HopwireSession::activate() {
    auto c = connection_.lock();
    if (!c) return;
    c->setContext(this);
    c->setFinalizer([this] { delete this; });
    c->setEventHandler([this](const hw::Ref<hw::Object>& event) { handleConnectionEvent(event); });
    c->setTargetQueue(queue_);
    c->resume();
}

void HopwireSession::handleConnectionEvent(const hw::Ref<hw::Object>& event) {
    if (auto message = prim::cast<hw::Dictionary>(event)) {
        watchdog_->messageBegin();
        receive(message);
        watchdog_->messageEnd();
        return;
    }
    if (auto error = prim::cast<hw::Error>(event)) {
        if (error->code() == hw::Error::kConnectionInvalid) {
            kLog.notice("Closed Hopwire connection to session \"%{public}s\"", name_.c_str());
            connectionInvalidated();
        } else {
            kLog.error("Hopwire connection error: %{public}s", error->description().c_str());
        }
        return;
    }
    kLog.error("Unexpected Hopwire connection event: %{public}s", event ? event->description().c_str() : "(null)");
}

// ----------------------------------------------------- LE session base

LeHopwireSessionBase::LeHopwireSessionBase(uint64_t sessionId, const hw::ConnectionPtr& connection,
                                           tessel::dispatch::QueuePtr queue)
    : HopwireSession(sessionId, connection, std::move(queue)) {}

void LeHopwireSessionBase::receive(const hw::Ref<hw::Dictionary>& message) {
    const int64_t value = message->getInt64(kSHMsgId);
    const uint16_t id = uint16_t(value & 0xFFFF);
    Handler handler = handlerFor(id);
    if (handler == nullptr) {
        kLog.error("Unhandled Hopwire message: %u", unsigned(value));
        return;
    }
    kLog.notice("Received Hopwire message \"%{public}s\" from session \"%{public}s\"", messageName(id), name().c_str());
    const bool checkInOrOut = id == kSHMsgIdCheckIn || id == kSHMsgIdCheckOut;
    if (managerSession_ == nullptr) {
        if (!checkInOrOut) {
            kLog.error("Ignoring Hopwire message as session is NULL");
            return;
        }
    } else if (state_ != kManagerStateOn && state_ != kManagerStateRestricted) {
        const bool allowed = checkInOrOut || isAlwaysAllowed(id) || (state_ == kManagerStateOff && isAllowedWhenOff(id));
        if (!allowed) {
            kLog.error("Ignoring Hopwire message as state is \"%{public}s\"", managerStateName(state_));
            return;
        }
    }
    (this->*handler)(message);
}

void LeHopwireSessionBase::sendMessage(uint16_t id, const hw::Ref<hw::Dictionary>& arguments) {
    auto event = hw::Dictionary::make();
    event->setInt64(kSHMsgId, id);
    if (arguments) event->set(kSHMsgArgs, arguments);
    if (isFrequent(id))
        kLog.debug("Sending Hopwire message \"%{public}s\" to session \"%{public}s\"", messageName(id), name().c_str());
    else
        kLog.notice("Sending Hopwire message \"%{public}s\" to session \"%{public}s\"", messageName(id), name().c_str());
    if (auto c = connection()) c->send(event);
}

void LeHopwireSessionBase::sendDictionary(uint16_t id, const prim::Ref<prim::Dictionary>& arguments) {
    sendMessage(id, prim::cast<hw::Dictionary>(foundationToHopwire(arguments)));
}

void LeHopwireSessionBase::sendResult(uint16_t id, const hw::Ref<hw::Dictionary>& request, int64_t result) {
    auto arguments = request ? request->getDictionary(kSHMsgArgs) : nullptr;
    if (!arguments) return;
    arguments->setInt64(kSHMsgArgResult, result);
    sendMessage(id, arguments);
}

void LeHopwireSessionBase::updateState(int32_t state) {
    // Check-in and power events may race: one of them sends each change.
    int32_t current = state_.load();
    do {
        if (current == kManagerStateUnsupported || current == state) return;
    } while (!state_.compare_exchange_weak(current, state));
    kLog.notice("Sending 'state updated' event with state \"%{public}s\" to session \"%{public}s\"",
                managerStateName(state), name().c_str());
    auto arguments = hw::Dictionary::make();
    arguments->setInt64(kSHMsgArgState, state);
    sendMessage(kSHMsgIdStateUpdated, arguments);
}

void LeHopwireSessionBase::updateStateForPower(int32_t powerState) {
    if (powerState == 2 || powerState == 3 || powerState == 4) return;
    updateState(powerState == 1 ? kManagerStateOn : kManagerStateOff);
}

} // namespace kelp
