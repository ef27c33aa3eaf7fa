// WiFiSoftErrorManager: the object, the event entry point, the dispatcher,
// the processing states, the link-quality values and the snapshots.
#include "wifi/daemon/softerror/wifi_soft_error_manager.h"

#include <mutex>

#include "platform/devicetraits/devicetraits.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"

namespace prim = tessel::prim;
namespace dispatch = tessel::dispatch;

namespace {

// Installed by the device manager when it starts.
std::atomic<const WiFiSoftErrorDeviceManagerOps*> gDeviceManagerOps{nullptr};

// Gives null when no table is installed or the device manager is null, so the caller must accept
// an empty reference.
prim::Object* deviceManagerObject(WiFiDeviceManager* deviceManager) {
    // The pointer is loaded once, so the null test and the call use the same table even if another
    // thread swaps it in between.
    const auto* ops = gDeviceManagerOps.load();
    return ops && deviceManager ? ops->object(deviceManager) : nullptr;
}

} // namespace

// Only the pointer is stored, so the table must stay alive as long as it is installed. Storing
// null returns to the behaviour without a table.
void WiFiSoftErrorManagerSetDeviceManagerOps(const WiFiSoftErrorDeviceManagerOps* ops) { gDeviceManagerOps.store(ops); }

const WiFiSoftErrorDeviceManagerOps* WiFiSoftErrorManagerGetDeviceManagerOps() { return gDeviceManagerOps.load(); }

namespace {

// Guards gEnv. Its members are std::function objects and a queue pointer, which cannot be copied
// while another thread assigns them.
std::mutex gEnvMutex;
WiFiSoftErrorEnvironment gEnv;

// Returns a copy, so callers run its functions after the lock is gone. A callback may therefore
// install another environment without deadlocking.
WiFiSoftErrorEnvironment environment() {
    std::lock_guard<std::mutex> lock(gEnvMutex);
    return gEnv;
}

// Indexed directly by event value, so the order must match the event constants: 13 names for
// values 0 to 12. A new event needs its name at the same position.
constexpr const char* kEventNames[] = {
    "WiFiSoftErrorEventUserTriggeredWiFiOff", "WiFiSoftErrorEventUserTriggeredWiFiOn",
    "WiFiSoftErrorEventUserTriggeredScanWithNoResults", "WiFiSoftErrorEventAutoJoinDelayed",
    "WiFiSoftErrorEventTxDataStall", "WiFiSoftErrorEventRxDataStall", "WiFiSoftErrorEventTriggerDisconnect",
    "WiFiSoftErrorEventUserAutoJoinEnabled", "WiFiSoftErrorEventUserAutoJoinDisabled", "WiFiSoftErrorEventLinkup",
    "WiFiSoftErrorEventDriverAvailable", "WiFiSoftErrorEventRoamStatus", "WiFiSoftErrorEventLQMInfo"};

// Events whose data travels to the handler (retained).
bool carriesData(int32_t eventType) {
    // An event type that is not listed here reaches the handler with null data, whatever its
    // poster passed.
    return eventType == kWiFiSoftErrorEventTxDataStall || eventType == kWiFiSoftErrorEventRxDataStall ||
           eventType == kWiFiSoftErrorEventTriggerDisconnect || eventType == kWiFiSoftErrorEventLQMInfo;
}

} // namespace

double WiFiSoftErrorCurrentTime() {
    // Reads the installed environment on each call. A manager whose own copy has no clock comes
    // through here too, so it follows a clock installed after its creation.
    auto env = environment();
    return env.now ? env.now() : prim::Date::now()->secondsSinceReferenceDate();
}

void WiFiSoftErrorSetEnvironmentForTesting(WiFiSoftErrorEnvironment environment) {
    std::lock_guard<std::mutex> lock(gEnvMutex);
    gEnv = std::move(environment);
}

prim::TypeID WiFiSoftErrorManager::staticTypeID() {
    // The static local registers the type once, on first use, also when several threads arrive
    // together.
    static const prim::TypeID id = prim::registerType("WiFiSoftErrorManager");
    return id;
}

prim::String* WiFiSoftErrorCopyEventDescription(int32_t eventType) {
    // Both ends are checked because the value is signed and is used as an array index below.
    if (eventType < 0 || eventType > kWiFiSoftErrorEventLQMInfo) return nullptr;
    // detach gives the string's reference to the caller, who must adopt or release it, as the
    // dispatcher does.
    return prim::str(kEventNames[eventType]).detach();
}

// Turns a one-bit type into its bit position: type 4 gives index 2. Zero and combined bits such as
// 3 match no position and give the invalid index.
uint8_t WiFiSoftErrorTypeIndex(int32_t type) {
    for (uint8_t i = 0; i < kWiFiSoftErrorTypeCount; ++i)
        if (type == (1 << i)) return i;
    WiFiLoggingPrint(kWiFiLogError, "%s: Invalid softErrorType:%u", "-[WiFiSoftErrorManager softErrorTypeIndex:]",
                     static_cast<uint32_t>(type));
    // This value lies outside the per-type arrays, so callers must test for it before indexing
    // with the result.
    return kWiFiSoftErrorInvalidIndex;
}

// ---- Life -----------------------------------------------------------------------------------

WiFiSoftErrorManager* WiFiSoftErrorManager::initWithWiFiManagerRefRunLoopRunLoopMode(
    WiFiManager* manager, tessel::runloop::RunLoop* runLoop, const tessel::runloop::Mode& mode) {
    // The caller receives the new object's first reference and must release it.
    auto* s = new (std::nothrow) WiFiSoftErrorManager;
    if (!s) {
        WiFiLoggingPrint(kWiFiLogError, "%s: failed in super-init", __func__);
        return nullptr;
    }
    // Stored without a retain. The Wi-Fi manager owns this object, so holding it in return would
    // make a cycle.
    s->manager = manager;
    s->runLoop = runLoop;
    s->runLoopMode = mode;
    // The services are copied once here, so replacing the environment later does not change the
    // functions or the queue this manager already has.
    s->env = environment();
    s->initEventMitigation();
    s->isInternalBuild = tessel::devicetraits::isInternalBuild();
    return s;
}

WiFiSoftErrorManager::~WiFiSoftErrorManager() = default;

WiFiSoftErrorManager* WiFiSoftErrorManagerCreate(WiFiManager* manager, tessel::runloop::RunLoop* runLoop,
                                                 const tessel::runloop::Mode& mode) {
    return WiFiSoftErrorManager::initWithWiFiManagerRefRunLoopRunLoopMode(manager, runLoop, mode);
}

// Drops one reference only. Events still queued hold their own, so the object can outlive this
// call until they have run.
void WiFiSoftErrorManagerRelease(WiFiSoftErrorManager* softErrors) {
    if (softErrors) softErrors->release();
}

WiFiSoftErrorCounters* WiFiSoftErrorManagerGetErrorCounters(WiFiSoftErrorManager* softErrors) {
    if (!softErrors) {
        WiFiLoggingPrint(kWiFiLogError, "%s: SoftErrorManagerRef is NULL!", __func__);
        return nullptr;
    }
    // The pointer leads into the manager itself and must not be used after the manager is gone.
    return softErrors->getErrorCounters();
}

// Runs on the thread that posts an event while handlers run on the queue, which is why both
// results are atomics.
void WiFiSoftErrorManager::updateReportingPreference() {
    double timeout = 0;
    const bool disabled = env.reportingDisabled ? env.reportingDisabled(manager, &timeout)
                                                : WiFiManagerCalls().isSoftErrorReportingDisabled(manager, &timeout);
    isReportingDisabled.store(disabled);
    // A timeout left at 0, or a negative one, becomes 3600 seconds; a positive one such as 600 is
    // kept.
    reportingTimeout.store(timeout > 0 ? timeout : 3600.0);
}

// ---- Entry ----------------------------------------------------------------------------------

void WiFiSoftErrorManagerEvent(void* subject, WiFiSoftErrorManager* softErrors, int32_t eventType,
                               prim::Value* data) {
    if (!softErrors) {
        WiFiLoggingPrint(kWiFiLogError, "%s: SoftErrorManagerRef is NULL!", __func__);
        return;
    }
    if (!subject) {
        WiFiLoggingPrint(kWiFiLogError, "%s: deviceManager is NULL!", __func__);
        return;
    }
    // Only these two events are refused without data. The stall events may come with null: a
    // receive stall is then handled as code 0.
    if ((eventType == kWiFiSoftErrorEventTriggerDisconnect || eventType == kWiFiSoftErrorEventLQMInfo) && !data) {
        WiFiLoggingPrint(kWiFiLogError, "%s: event %d without data dropped", __func__, eventType);
        return;
    }
    // Retained here because the handler runs after this call has returned, when the caller may
    // have released its own reference.
    auto held = carriesData(eventType) ? prim::Ref<prim::Value>::retain(data) : prim::Ref<prim::Value>();
    // The subject is read when the event is handled, later on the queue: a
    // device manager removed meanwhile must still be there.
    prim::Ref<prim::Object> heldSubject =
        subject == softErrors->manager
            ? prim::Ref<prim::Object>::retain(WiFiManagerCalls().asObject(static_cast<WiFiManager*>(subject)))
            : prim::Ref<prim::Object>::retain(deviceManagerObject(static_cast<WiFiDeviceManager*>(subject)));
    // The preference is refreshed when an event is posted, not when it is handled. If three events
    // wait in the queue, all of them are handled with the values read for the last.
    softErrors->updateReportingPreference();
    // Keeps the manager alive until the block has run, even if its owner releases it first.
    auto keep = prim::Ref<WiFiSoftErrorManager>::retain(softErrors);
    dispatch::QueuePtr queue = softErrors->env.queue ? softErrors->env.queue : dispatch::Queue::main();
    // The block never reads heldSubject; capturing it is what keeps the object behind the raw
    // subject pointer alive. The handlers take no lock on the manager's plain fields, so a
    // replacement queue must be serial too.
    queue->async([keep, subject, heldSubject, eventType, held] {
        keep->wifiSoftErrorEventHandlerEventTypeEventData(subject, eventType, held.get());
    });
}

// ---- Dispatcher -----------------------------------------------------------------------------

void WiFiSoftErrorManager::wifiSoftErrorEventHandlerEventTypeEventData(void* subject, int32_t eventType,
                                                                       prim::Value* data) {
    // An event passes three gates in order: link-quality data is stored and done, a running
    // processing state takes or drops everything else, and weak-signal stalls are filtered. What
    // remains goes to the detector for its type.
    static const char* const fn = "-[WiFiSoftErrorManager wifiSoftErrorEventHandler:eventType:eventData:]";
    auto name = prim::Ref<prim::String>::adopt(WiFiSoftErrorCopyEventDescription(eventType));
    if (eventType != kWiFiSoftErrorEventLQMInfo)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: eventType received:%u eventName:%@", fn, static_cast<uint32_t>(eventType),
                         name.get());
    // Handled before the processing-state gate, so the link values stay current while a soft error
    // is being processed.
    if (eventType == kWiFiSoftErrorEventLQMInfo) {
        auto lqm = prim::cast<prim::Dictionary>(prim::Ref<prim::Value>::retain(data));
        if (!lqm) {
            WiFiLoggingPrint(kWiFiLogError, "%s: LQM Dictionary data is NULL!", fn);
            return;
        }
        WiFiSoftErrorManagerLQMEventHandler(lqm.get());
        return;
    }
    // While any bit is set no new soft error is detected. Only link-up, roam and driver-available
    // events get through, since they can clear bits. The flags are read once, so the test and the
    // log agree.
    if (const uint32_t flags = softErrorInProcessFlags.load(); flags != 0) {
        if (eventType == kWiFiSoftErrorEventLinkup || eventType == kWiFiSoftErrorEventRoamStatus)
            WiFiSoftErrorDriverLinkupEventhandler(subject);
        else if (eventType == kWiFiSoftErrorEventDriverAvailable)
            WiFiSoftErrorDriverAvailableEventhandler(subject);
        else
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Dropping SoftErrorEvent: SoftError in ProcessFlag:0x%0x", fn, flags);
        return;
    }
    if (supressEventDetectionProcesssingDeviceContext(eventType, subject)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: SoftErrorEvent Detection Supressed", fn);
        return;
    }
    switch (eventType) {
    case kWiFiSoftErrorEventUserTriggeredWiFiOff:
    case kWiFiSoftErrorEventUserAutoJoinEnabled:
    case kWiFiSoftErrorEventUserAutoJoinDisabled:
        wifiSoftErrorWiFiToggleEventHandlerDeviceContext(eventType, subject);
        break;
    case kWiFiSoftErrorEventUserTriggeredWiFiOn:
        enableSoftErrorMitigation(kWiFiSoftErrorNoNetworksFound);
        wifiSoftErrorWiFiToggleEventHandlerDeviceContext(eventType, subject);
        break;
    case kWiFiSoftErrorEventUserTriggeredScanWithNoResults: wifiSoftErrorWiFiScanEventHandler(subject); break;
    case kWiFiSoftErrorEventAutoJoinDelayed: wifiSoftErrorWiFiAutoJoinEventHandler(subject); break;
    case kWiFiSoftErrorEventTxDataStall:
        // The cast gives null for missing data and for data of another class, so the detector must
        // accept a null history.
        wifiSoftErrorTxDataStallEventHandlerEventData(subject, dynamic_cast<prim::Dictionary*>(data));
        break;
    case kWiFiSoftErrorEventRxDataStall: {
        auto* code = dynamic_cast<prim::Number*>(data);
        wifiSoftErrorRxDataStallEventHandlerEventData(subject, code ? static_cast<uint64_t>(code->int64Value()) : 0);
        break;
    }
    case kWiFiSoftErrorEventTriggerDisconnect:
        wifiSoftErrorWiFiTriggerDisconnectEventHandlerEventData(subject, dynamic_cast<prim::String*>(data));
        break;
    default: break; // 9, 10 and 11 outside a processing state, and unknown values
    }
}

// Adds processing states. Each of the seven types is one bit, so valid masks end at 0x7f and 128
// is the first value refused. Several bits may be set in one call.
void WiFiSoftErrorManager::wifiSoftErrorsInProcessStateSet(uint32_t bits) {
    if (bits >= 128) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid Soft Error", __func__);
        return;
    }
    // fetch_or returns the value before the change, so the bits are added again for the log: 0x01
    // with 0x10 returns 0x01 and logs 0x11. A second load could show another thread's change.
    const uint32_t now = softErrorInProcessFlags.fetch_or(bits) | bits;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: softErrorsInProcessFlags:0x%0x", __func__, now);
}

// Clears the given bits and leaves the others: 0x11 without 0x10 becomes 0x01. Once the flags
// reach 0, the dispatcher detects soft errors again.
void WiFiSoftErrorManager::wifiSoftErrorsInProcessStateUnset(uint32_t bits) {
    if (bits >= 128) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid Soft Error", __func__);
        return;
    }
    const uint32_t now = softErrorInProcessFlags.fetch_and(~bits) & ~bits;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: softErrorsInProcessFlags:0x%0x", __func__, now);
}

void WiFiSoftErrorManager::WiFiSoftErrorManagerLQMEventHandler(const prim::Dictionary* lqm) {
    // Empty when the key is missing or its value is not a number, so that callers can tell this
    // from a real 0.
    auto integer = [lqm](const char* key) -> std::optional<int64_t> {
        auto* n = dynamic_cast<prim::Number*>(lqm->get(key).get());
        if (!n) return std::nullopt;
        return n->int64Value();
    };
    // These three always describe the newest update: a missing key resets the value to 0 instead
    // of keeping the previous one.
    primaryInterfaceRssi = static_cast<int32_t>(integer("RSSI").value_or(0));
    primaryInterfaceSnr = static_cast<int16_t>(integer("SNR").value_or(0));
    primaryInterfaceCca = static_cast<int8_t>(integer("CCA").value_or(0));
    // The frame counters go round a ring of five slots: after slot 4 the index returns to 0, so
    // the sixth update overwrites the first. A missing counter leaves its slot unchanged, yet the
    // index still advances for all three arrays.
    const uint8_t slot = primaryInterfaceStatsHistoryIdx % 5;
    if (auto v = integer("TXFRAMES")) primaryInterfaceTxFrms[slot] = static_cast<uint32_t>(*v);
    if (auto v = integer("TXFAIL")) primaryInterfaceTxFail[slot] = static_cast<uint32_t>(*v);
    if (auto v = integer("RXFRAMES")) primaryInterfaceRxFrms[slot] = static_cast<uint32_t>(*v);
    primaryInterfaceStatsHistoryIdx = static_cast<uint8_t>((slot + 1) % 5);
}

void WiFiSoftErrorManager::WiFiSoftErrorDriverAvailableEventhandler(void*) {
    const uint32_t flags = softErrorInProcessFlags.load();
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Handle DriverAvailable Event: inProcessFlags:0x%0x", __func__, flags);
    // With the no-networks bit set, only that bit is cleared and other states go on. Without it
    // the event fits no running state, so everything is cleared.
    if (flags & kWiFiSoftErrorNoNetworksFound) {
        wifiSoftErrorsInProcessStateUnset(kWiFiSoftErrorNoNetworksFound);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: DriverAvailbale event received when not expected.Clearing inProcess State", __func__);
        // 0x7f covers all seven type bits and is the largest mask the call accepts. The flags drop
        // to 0, so detection cannot stay blocked by a leftover state.
        wifiSoftErrorsInProcessStateUnset(0x7f);
    }
}

void WiFiSoftErrorManager::WiFiSoftErrorDriverLinkupEventhandler(void*) {
    const uint32_t flags = softErrorInProcessFlags.load();
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Handle Linkup/Roam Event:inProcessFlags:0x%0x", __func__, flags);
    // A new link ends only the transmit-stall state. Any other bit stays set and keeps the
    // dispatcher's gate closed.
    if (flags & kWiFiSoftErrorTxDataStall) wifiSoftErrorsInProcessStateUnset(kWiFiSoftErrorTxDataStall);
}

bool WiFiSoftErrorManager::supressEventDetectionProcesssingDeviceContext(int32_t eventType, void* subject) {
    bool filtered = false;
    // Only the two stall events can be filtered. Their subject is cast to a device manager below,
    // so they must not be posted with the Wi-Fi manager as subject.
    if (eventType == kWiFiSoftErrorEventTxDataStall || eventType == kWiFiSoftErrorEventRxDataStall) {
        if (!subject) {
            WiFiLoggingPrint(kWiFiLogError, "%s: deviceManagerRef is NULL!", __func__);
        } else {
            const auto* ops = WiFiSoftErrorManagerGetDeviceManagerOps();
            // The limit is strict: -70 still passes and -71 is filtered. Without an installed
            // table nothing is filtered.
            filtered = ops && ops->currentRssi(static_cast<WiFiDeviceManager*>(subject)) < -70;
        }
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: ErrorDetection to be filtered:%u for event:%u", __func__, filtered ? 1u : 0u,
                     static_cast<uint32_t>(eventType));
    return filtered;
}

void WiFiSoftErrorManager::wiFiSoftErrorGetStatsContextDeviceContext(int32_t type, WiFiSoftErrorContext* context,
                                                                     void* subject) {
    if (!context) {
        WiFiLoggingPrint(kWiFiLogError, "%s: SoftErrorContext is NULL!", __func__);
        return;
    }
    auto record = prim::Ref<WiFiSoftErrorStatsRecord>::adopt(new (std::nothrow) WiFiSoftErrorStatsRecord);
    if (!record) {
        WiFiLoggingPrint(kWiFiLogError, "%s: statsRecord allocation failed", __func__);
        return;
    }
    record->grabStatsDeviceContextWifiManagerCtxt(type, subject, manager);
    // Written after the grab, so these values stand whatever it stored. They come from the latest
    // link-quality update and are 0 until one has arrived.
    record->rssi = primaryInterfaceRssi;
    record->cca = primaryInterfaceCca;
    record->snr = primaryInterfaceSnr;
    // The local reference lasts to the end of the method, so the log below can still read the
    // record.
    context->addStatsRecord(record.get());
    WiFiLoggingPrint(kWiFiLogNotice, "%s: StatsRecord:%@ rssi:%ld cca:%ld snr:%ld", __func__, record.get(),
                     static_cast<long>(record->rssi), static_cast<long>(record->cca), static_cast<long>(record->snr));
}

// ---- Context lists --------------------------------------------------------------------------

WiFiSoftErrorManager::ContextList* WiFiSoftErrorManager::errorList(int32_t type) {
    // Callers face two kinds of absence: a null pointer means the type has no list at all, while
    // an empty optional means its list has not been created yet. Five of the seven types have one.
    switch (type) {
    case kWiFiSoftErrorWiFiToggle: return &wifiToggleErrors;
    case kWiFiSoftErrorNoNetworksFound: return &noNetworkFoundErrors;
    case kWiFiSoftErrorSlowAutoJoin: return &autoJoinDelayErrors;
    case kWiFiSoftErrorTxDataStall: return &txDataStallErrors;
    case kWiFiSoftErrorRxDataStall: return &rxDataStallErrors;
    default: return nullptr;
    }
}

void WiFiSoftErrorManager::initErrorArray(int32_t type) {
    auto* list = errorList(type);
    if (!list) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid Soft-Error", __func__);
        return;
    }
    // emplace also replaces an existing list and drops the contexts in it, so openContext calls
    // this only when the list is missing.
    list->emplace();
}

WiFiSoftErrorContext* WiFiSoftErrorManager::fetchSoftErrorContextSoftErrorType(void* subject, int32_t type) {
    // The subject is only tested for null. It does not select the context, which is the oldest in
    // the type's list.
    if (!subject) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Null deviceContext", __func__);
        return nullptr;
    }
    auto* list = errorList(type);
    if (!list || !*list) {
        WiFiLoggingPrint(kWiFiLogError, "%s: errorListArray is NULL! ", __func__);
        return nullptr;
    }
    // An empty list is the normal state with no open error, so it is not logged, unlike a list
    // that was never created.
    if ((*list)->empty()) return nullptr;
    return (*list)->front().get();
}

WiFiSoftErrorContext* WiFiSoftErrorManager::openContext(int32_t type, void* subject, const char* noList,
                                                        const char* noContext) {
    auto* list = errorList(type);
    // Lists are created on first use. A type without a list skips this and ends in the error
    // branch below.
    if (list && !*list) initErrorArray(type);
    if (!list || !*list) {
        WiFiLoggingPrint(kWiFiLogError, "%s", noList);
        return nullptr;
    }
    // Keeps one open context per type: the first call appends one, later calls return the same
    // one, and after removeContext the next call opens a fresh one.
    if (auto* open = fetchSoftErrorContextSoftErrorType(subject, type)) return open;
    auto context =
        prim::Ref<WiFiSoftErrorContext>::adopt(WiFiSoftErrorContext::initWithErrorTypeDeviceContext(type, subject, now()));
    if (!context) {
        WiFiLoggingPrint(kWiFiLogError, "%s", noContext);
        return nullptr;
    }
    (*list)->push_back(context);
    // Borrowed: the list holds the reference, so the pointer is good until removeContext or
    // initErrorArray drops it.
    return context.get();
}

void WiFiSoftErrorManager::removeContext(int32_t type, WiFiSoftErrorContext* context) {
    auto* list = errorList(type);
    if (!list || !*list || !context) return;
    // Compares by identity, so a context no longer in the list changes nothing. Erasing drops the
    // list's reference and may destroy the context, so callers must not touch the pointer
    // afterwards without a reference of their own.
    std::erase_if(**list, [context](const auto& c) { return c.get() == context; });
}
