// Reporting (counts, rate limit, the problem-report prompt), mitigation (chip
// reset, roam) and the soft-error metric.
#include <cstddef>
#include <cstring>
#include <thread>

#include "platform/launchregistry/launchregistry.h"
#include "platform/usernotification/usernotification.h"
#include "wifi/daemon/metrics/wifi_metrics_manager.h"
#include "wifi/daemon/metrics/wifi_qrm_manager.h"
#include "wifi/daemon/metrics/wifi_qrm_payloads.h"
#include "wifi/daemon/softerror/wifi_soft_error_manager.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"
#include "wifi/daemon/wifi_manager_soft_errors.h"

namespace prim = tessel::prim;
namespace un = tessel::usernotification;
namespace runloop = tessel::runloop;

// The metrics manager submits the counters record as the 0x90054 payload.
static_assert(offsetof(WiFiSoftErrorCounters, wifiToggleErrorCount) ==
              offsetof(WiFiQRMSoftErrorUserFeedbackRecord, instanceCounters));
// With the assert above, this ties the start of both counter blocks to the payload.
// readFeedbackCounters copies raw bytes, so a field moved in one record alone has to stop the
// build instead of shifting the numbers.
static_assert(offsetof(WiFiSoftErrorCounters, wifiToggleErrorUserConfirmCount) ==
              offsetof(WiFiQRMSoftErrorUserFeedbackRecord, userConfirmationCounters));
// The feedback flag begins exactly where the payload ends, so a copy of the payload's size takes
// the counters and leaves the flag out. A counter added to one record and not to the other fails
// here.
static_assert(offsetof(WiFiSoftErrorCounters, lastSoftErrorUserFeedbk) == sizeof(WiFiQRMSoftErrorUserFeedbackRecord));

namespace {

// The counters are plain integers so that the record keeps its layout; atomic_ref makes the single
// increment atomic, and two threads counting at once lose nothing. Relaxed order is enough because
// no other data is published through a counter.
void addOne(uint32_t* field) { std::atomic_ref<uint32_t>(*field).fetch_add(1, std::memory_order_relaxed); }

// The problem-report tool's link per type: a new report with a title, a
// request to collect diagnostics, a description, the Wi-Fi policy component,
// the classification "Other Bug" and the Wi-Fi diagnostic extension.
std::string problemReportURL(int32_t type) {
    // The texts are pasted into the link as they are, so a new one has to be percent-encoded here
    // already, with %20 for a space.
    const char* title = nullptr;
    const char* description = nullptr;
    switch (type) {
    case kWiFiSoftErrorWiFiToggle: title = "WiFi%20Toggle%20Soft%20Error"; description = "WiFi%20was%20turned%20off%20and%20on%20again"; break;
    case kWiFiSoftErrorNoNetworksFound: title = "WiFi%20No%20Networks%20Found"; description = "Scans%20found%20no%20networks"; break;
    case kWiFiSoftErrorSlowAutoJoin: title = "WiFi%20Slow%20Auto-Join"; description = "Auto-join%20took%20too%20long"; break;
    case kWiFiSoftErrorTxDataStall: title = "WiFi%20Tx%20Data%20Stall"; description = "Transmit%20data%20stalled"; break;
    case kWiFiSoftErrorRxDataStall: title = "WiFi%20Rx%20Data%20Stall"; description = "Receive%20data%20stalled"; break;
    case kWiFiSoftErrorTriggerDisconnect: title = "WiFi%20Trigger%20Disconnect"; description = "Disconnected%20for%20poor%20link%20quality"; break;
    case kWiFiSoftErrorUserDisconnect: title = "WiFi%20User%20Disconnect"; description = "Disconnected%20by%20the%20user"; break;
    // A type with no text leaves both pointers null, and appending a null char pointer to a
    // std::string is undefined, so the function returns an empty string before the link is put
    // together.
    default: return {};
    }
    return std::string("tap-to-bugdesk://new?Title=") + title + "&AutoDiagnostics=phone&Description=" + description +
           "&ComponentName=WiFi%20Policy&Classification=Other%20Bug&ExtensionIdentifiers=com.corvex.DiagnosticExtensions.WiFi";
}

// The platform alert: blocks until the user answers. True for consent
// (anything but the default button); false when the alert cannot be shown.
bool displayAlert(const std::string& header, const std::string& message) {
    auto contents = prim::dict({{un::kAlertHeaderKey, header},
                                {un::kAlertMessageKey, message},
                                {un::kDefaultButtonTitleKey, "Dismiss"},
                                {un::kAlternateButtonTitleKey, "Bugdesk"}});
    int32_t error = 0;
    auto alert = un::UserNotification::create(0, 0, *contents, &error);
    if (!alert) {
        WiFiLoggingPrint(kWiFiLogError, "%s: alert not shown (%d)", __func__, error);
        return false;
    }
    while (!alert->hasResponse()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Only the response bits are compared, so other bits in the flags cannot turn a dismissal into
    // consent. Dismiss is the default button and Bugdesk the alternate one; swapping the two
    // titles above would reverse the meaning of the result.
    return (alert->responseFlags() & un::kResponseMask) != un::kDefaultResponse;
}

// The counters as metric 0x90054 carries them: the counters record has the
// payload's layout (checked where it is declared).
bool readFeedbackCounters(WiFiManager* manager, WiFiQRMSoftErrorUserFeedbackRecord* record) {
    // When the manager has no counters the result is false and the caller's record is left
    // untouched.
    const WiFiSoftErrorCounters* counters = WiFiManagerCalls().softErrorCounters(manager);
    if (!counters) return false;
    // The copy below reads sizeof(*record) bytes from the counters, so a shorter source would be
    // read past its end.
    static_assert(sizeof(WiFiSoftErrorCounters) >= sizeof(*record));
    std::memcpy(record, counters, sizeof *record);
    return true;
}

// The Wi-Fi manager, a part below, holds its soft-error manager as an object:
// only ever one that `create` made, so it is a WiFiSoftErrorManager.
WiFiSoftErrorManager* ofManager(prim::Object* softErrors) { return static_cast<WiFiSoftErrorManager*>(softErrors); }

// The entries are matched to the fields of WiFiManagerSoftErrorHooks by position. They capture
// nothing and so keep no state of their own; what they work on comes in through the arguments.
const WiFiManagerSoftErrorHooks kManagerHooks = {
    [](WiFiManager* manager, runloop::RunLoop* runLoop, const runloop::Mode& mode) -> prim::Object* {
        return WiFiSoftErrorManagerCreate(manager, runLoop, mode);
    },
    [](void* subject, prim::Object* softErrors, int32_t eventType, prim::Value* data) {
        WiFiSoftErrorManagerEvent(subject, ofManager(softErrors), eventType, data);
    },
    [](prim::Object* softErrors) { return WiFiSoftErrorManagerGetErrorCounters(ofManager(softErrors)); },
};

} // namespace

// Runs during static initialisation, through the constant below, so it must not depend on objects
// that other source files initialise dynamically.
void WiFiSoftErrorInstallHooks() {
    WiFiMetricsManagerSetSoftErrorCountersReader(&readFeedbackCounters);
    // The address of the table is handed out, not a copy. kManagerHooks has static storage and is
    // defined earlier in this file, so it is ready when the initialiser below gets here.
    WiFiManagerSetSoftErrorHooks(&kManagerHooks);
}

namespace {

// The metrics manager and the Wi-Fi manager, parts below, reach the
// soft-error manager through these from the program's start.
[[maybe_unused]] const bool kFeedbackCountersReaderInstalled = (WiFiSoftErrorInstallHooks(), true);

} // namespace

// ---- Counters -------------------------------------------------------------------------------

void WiFiSoftErrorManager::wifiSoftErrorCounterUpdate(int32_t type) {
    // The index has to be checked before it is used: kWiFiSoftErrorInvalidIndex marks a type
    // without a counter and is not a slot. Such a type is logged and nothing is counted.
    const uint8_t index = WiFiSoftErrorTypeIndex(type);
    if (index == kWiFiSoftErrorInvalidIndex) {
        WiFiLoggingPrint(kWiFiLogError, "%s: invalid softErrorType:%u", __func__, static_cast<uint32_t>(type));
        return;
    }
    addOne(errorCounters.instanceCounter(index));
}

// One flag serves all types and holds the state of the latest prompt: -1 while the question is
// open, 0 after a refusal, 1 after consent. wifiSoftErrorPrepareQRMMetricContext copies it into
// the metric.
void WiFiSoftErrorManager::wifiSoftErrorUserConfirmationFlagSetting(int32_t value) {
    std::atomic_ref<int32_t>(errorCounters.lastSoftErrorUserFeedbk).store(value, std::memory_order_relaxed);
}

void WiFiSoftErrorManager::wifiSoftErrorUserConfirmationUpdate(int32_t type) {
    // The flag is set ahead of the index check, so consent is kept as the user's answer even for a
    // type that has no confirmation counter.
    wifiSoftErrorUserConfirmationFlagSetting(1);
    const uint8_t index = WiFiSoftErrorTypeIndex(type);
    if (index == kWiFiSoftErrorInvalidIndex) {
        WiFiLoggingPrint(kWiFiLogError, "%s: invalid softErrorType:%u", __func__, static_cast<uint32_t>(type));
        return;
    }
    addOne(errorCounters.userConfirmCounter(index));
}

// ---- Reporting ------------------------------------------------------------------------------

bool WiFiSoftErrorManager::shouldSupressErrorReporting(int32_t type) {
    // These three types end here whatever the time. The caller has counted them by then, and since
    // it returns before moving lastReportedSoftErrorTs, they do not use up the rate limit for
    // other types.
    if (type == kWiFiSoftErrorWiFiToggle || type == kWiFiSoftErrorTriggerDisconnect ||
        type == kWiFiSoftErrorUserDisconnect) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Suppressing softerror (%u) reporting", __func__,
                         static_cast<uint32_t>(type));
        return true;
    }
    // The limit is shared by all types that get this far. With a timeout of 600 and a last report
    // at 1000, an error at 1500 gives 500 and is dropped; one at 1600 gives 600 and passes, as the
    // comparison is strict.
    const double delta = now() - lastReportedSoftErrorTs;
    if (delta < reportingTimeout.load()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Rate-Limiting-dropping this(%u) SoftError. TimeDelta:(%f)secs", __func__,
                         static_cast<uint32_t>(type), delta);
        return true;
    }
    return false;
}

// True means that no prompt is shown. The caller still treats the error as reported and moves the
// timestamp.
bool WiFiSoftErrorManager::supressTapToBugdeskDeviceContext(int32_t type, void* subject) {
    if (WiFiManagerCalls().userInteractionMode(manager) != 1) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: WiFiDevice UserMode is Not Interactive!", __func__);
        return true;
    }
    // The motion state is read for the log alone; neither its value nor a failed read changes the
    // result.
    int32_t motion = 0;
    double motionTime = 0;
    if (WiFiManagerCalls().motionState(manager, &motion, &motionTime) == 0)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Motion state is:%u", __func__, static_cast<uint32_t>(motion));
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Failed to get motion state", __func__);
    switch (type) {
    case kWiFiSoftErrorSlowAutoJoin:
        // For a slow auto-join the subject is cast to WiFiDeviceManager without a check, so
        // callers must pass one for this type. A connected Bluetooth hands-free device holds the
        // prompt back; without a subject or the operations table the prompt is allowed.
        if (const auto* ops = WiFiSoftErrorManagerGetDeviceManagerOps(); subject && ops)
            return ops->isBluetoothHandsfreeConnected(static_cast<WiFiDeviceManager*>(subject));
        return false;
    case kWiFiSoftErrorTxDataStall:
    // Both data stalls are counted and rate-limited like other errors but do not raise the prompt.
    case kWiFiSoftErrorRxDataStall: return true;
    default: return false;
    }
}

bool WiFiSoftErrorManager::askToLaunchTapToBugdesk(int32_t type) {
    const bool autoJoin = type == kWiFiSoftErrorSlowAutoJoin;
    const std::string header = autoJoin ? "Did you manually disconnect from this network?" : "Seeing WiFi Problems?";
    const std::string message = autoJoin ? "If not, please file a bugdesk." : "File a bugdesk now?";
    // A handler set in env replaces the platform alert. Without one, displayAlert holds the
    // calling thread until the user answers, so this belongs on the queue and not in the path that
    // detects errors.
    if (env.askUser) return env.askUser(header, message);
    return displayAlert(header, message);
}

void WiFiSoftErrorManager::launchTapToBugdeskDisplayString(int32_t type, prim::String* /*text*/) {
    // Set before the question is asked, so a metric prepared while the alert waits carries -1 and
    // not the answer to an earlier prompt.
    wifiSoftErrorUserConfirmationFlagSetting(-1);
    if (!askToLaunchTapToBugdesk(type)) {
        wifiSoftErrorUserConfirmationFlagSetting(0);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: User-Cancelled Filing Bugdesk", __func__);
        return;
    }
    // Consent is counted before the link is opened: a link that fails to open is logged, but the
    // user's confirmation still stands in the counters.
    wifiSoftErrorUserConfirmationUpdate(type);
    const std::string url = problemReportURL(type);
    const bool opened = env.openURL ? env.openURL(url) : tessel::launchregistry::openURL(url);
    if (!opened) WiFiLoggingPrint(kWiFiLogError, "%s: problem report link not opened", __func__);
}

void WiFiSoftErrorManager::WiFiSoftErrorReportingDeviceContextDisplayString(int32_t type, void* subject,
                                                                            prim::String* text) {
    // Accepts 0 to 127. A number in that range that has no counter is logged by the counter update
    // and still goes through the steps below.
    if (type < 0 || type >= 128) {
        WiFiLoggingPrint(kWiFiLogError, "%s: errorType Not Handled", __func__);
        return;
    }
    // Counting comes before suppression, so the counters include the errors that the rate limit
    // drops.
    wifiSoftErrorCounterUpdate(type);
    if (shouldSupressErrorReporting(type)) return;
    if (isInternalBuild && !isReportingDisabled.load() && !supressTapToBugdeskDeviceContext(type, subject)) {
        // The block may run after the caller has let go of the manager and the text, so it holds a
        // reference to each until it has finished.
        auto keep = prim::Ref<WiFiSoftErrorManager>::retain(this);
        auto heldText = prim::Ref<prim::String>::retain(text);
        tessel::dispatch::QueuePtr queue = env.queue ? env.queue : tessel::dispatch::Queue::main();
        queue->async([keep, type, heldText] {
            // The name is written out because __func__ inside a lambda gives the name of its call
            // operator, not that of the method.
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Launching TapToBugdesk:errorType:%u", "WiFiSoftErrorReporting",
                             static_cast<uint32_t>(type));
            keep->launchTapToBugdeskDisplayString(type, heldText.get());
        });
    }
    // Moved even when the prompt was held back, but not for errors dropped above, so drops do not
    // lengthen the wait. With a timeout of 300 and a report at 100, an error dropped at 200 leaves
    // the next one free to pass at 400, not at 500.
    lastReportedSoftErrorTs = now();
}

// shouldSupressErrorReporting rejects this type, as it does the user disconnect below, so both
// handlers amount to counting the event and logging.
void WiFiSoftErrorManager::wifiSoftErrorWiFiTriggerDisconnectEventHandlerEventData(void* subject, prim::String* text) {
    WiFiSoftErrorReportingDeviceContextDisplayString(kWiFiSoftErrorTriggerDisconnect, subject, text);
}

void WiFiSoftErrorManager::wifiSoftErrorUserDisconnectEventHandler(void* subject) {
    WiFiSoftErrorReportingDeviceContextDisplayString(kWiFiSoftErrorUserDisconnect, subject, nullptr);
}

// ---- Mitigation -----------------------------------------------------------------------------

void WiFiSoftErrorManager::initEventMitigation() {
    for (int i = 0; i < kWiFiSoftErrorTypeCount; ++i) {
        mitigationInfo.mitigationAttemptCount[i] = 0;
        mitigationInfo.lastMitigationTime[i] = 0;
        mitigationInfo.mitigationAllowedFlag[i] = false;
    }
    // Has to follow the loop, which clears every flag.
    enableSoftErrorMitigation(kWiFiSoftErrorNoNetworksFound);
    enableSoftErrorMitigation(kWiFiSoftErrorTxDataStall);
}

void WiFiSoftErrorManager::enableSoftErrorMitigation(int32_t type) {
    const uint8_t index = WiFiSoftErrorTypeIndex(type);
    if (index == kWiFiSoftErrorInvalidIndex) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid softError Type", __func__);
        return;
    }
    mitigationInfo.mitigationAllowedFlag[index] = true;
}

void WiFiSoftErrorManager::supressSoftErrorMitigation(int32_t type) {
    const uint8_t index = WiFiSoftErrorTypeIndex(type);
    if (index == kWiFiSoftErrorInvalidIndex) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid softError Type", __func__);
        return;
    }
    mitigationInfo.mitigationAllowedFlag[index] = false;
}

bool WiFiSoftErrorManager::isEventMitigationEnabled(int32_t type) {
    const uint8_t index = WiFiSoftErrorTypeIndex(type);
    if (index == kWiFiSoftErrorInvalidIndex) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid softError Type", __func__);
        return false;
    }
    // A transmit stall is mitigated whatever its flag says, so enabling or suppressing it has no
    // effect on this result. For a scan that found no networks the flag decides, and other types
    // get no mitigation.
    if (type == kWiFiSoftErrorTxDataStall) return true;
    if (type == kWiFiSoftErrorNoNetworksFound) return mitigationInfo.mitigationAllowedFlag[index].load();
    return false;
}

void WiFiSoftErrorManager::recordMitigation(int32_t type) {
    const uint8_t index = WiFiSoftErrorTypeIndex(type);
    if (index == kWiFiSoftErrorInvalidIndex) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid softError Type", __func__);
        return;
    }
    mitigationInfo.lastMitigationTime[index] = now();
    // The pre-increment yields the new count, so the first attempt is logged as 1.
    const uint32_t count = ++mitigationInfo.mitigationAttemptCount[index];
    WiFiLoggingPrint(kWiFiLogNotice, "%s: recording mitigationAttempt Count:(%u) for SoftError:%u", __func__, count,
                     static_cast<uint32_t>(type));
    // Mitigation for this type is one-shot: once an attempt is recorded the flag drops, and later
    // errors of this type are turned away until enableSoftErrorMitigation or initEventMitigation
    // sets it again.
    if (type == kWiFiSoftErrorNoNetworksFound) supressSoftErrorMitigation(kWiFiSoftErrorNoNetworksFound);
}

void WiFiSoftErrorManager::wifiSoftErrorMitigationMitigationContext(int32_t type, void* subject) {
    if (!isEventMitigationEnabled(type)) {
        // Takes back the in-process state that closeDetected set just before, since no action will
        // follow.
        wifiSoftErrorsInProcessStateUnset(static_cast<uint32_t>(type));
        WiFiLoggingPrint(kWiFiLogNotice, "%s: mitigation is supressed for SoftError:%u", __func__,
                         static_cast<uint32_t>(type));
        return;
    }
    // The action holds this reference, so the manager is still alive when the run loop gets to it.
    auto keep = prim::Ref<WiFiSoftErrorManager>::retain(this);
    // The action runs later on the manager's run loop.
    const auto* ops = WiFiSoftErrorManagerGetDeviceManagerOps();
    // The remedy is fetched now, while the subject is at hand, and only its function travels with
    // the action. The subject must be a WiFiDeviceManager.
    std::function<void()> remedy = ops ? ops->mitigation(static_cast<WiFiDeviceManager*>(subject), type) : nullptr;
    auto action = [keep, type, remedy] {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Perform mitigation action: for Event:%u", "wifiSoftErrorMitigation",
                         static_cast<uint32_t>(type));
        // Without a remedy the action still records the attempt, so the count gives actions run,
        // not remedies carried out.
        if (remedy) remedy();
        keep->recordMitigation(type);
    };
    if (!runLoop) {
        WiFiLoggingPrint(kWiFiLogError, "%s: no run loop for the mitigation of SoftError:%u", __func__,
                         static_cast<uint32_t>(type));
        return;
    }
    // An empty mode stands for the default one. The wake-up comes after the action is queued, so a
    // sleeping loop finds it on waking.
    runLoop->perform(action, runLoopMode.empty() ? tessel::runloop::kDefaultMode : runLoopMode);
    runLoop->wakeUp();
}

// ---- Metric ---------------------------------------------------------------------------------

void WiFiSoftErrorManager::wifiSoftErrorPrepareQRMMetricContext(int32_t type, WiFiSoftErrorContext* context) {
    if (!context) {
        WiFiLoggingPrint(kWiFiLogError, "%s: softErrorContext is NULL", __func__);
        return;
    }
    auto metric = std::make_unique<qrm::wifi::QRMWiFiMetricsManagerSoftError>();
    context->populateQRMMetricMetricRef(type, metric.get());
    // Set after the context has filled in the metric, because the flag belongs to the manager. The
    // prompt runs on a queue, so the value read here may be -1 or the answer to an earlier
    // question.
    metric->set_last_soft_error_user_feedbk(
        std::atomic_ref<int32_t>(errorCounters.lastSoftErrorUserFeedbk).load(std::memory_order_relaxed));
    wifiSoftErrorSubmitMetricMetricData(type, metric.get());
}

void WiFiSoftErrorManager::wifiSoftErrorSubmitMetricMetricData(int32_t /*type*/,
                                                               qrm::wifi::QRMWiFiMetricsManagerSoftError* metric) {
    if (!metric) {
        WiFiLoggingPrint(kWiFiLogError, "%s: softErrorMetric buffer is NULL!", __func__);
        return;
    }
    WiFiQRMManagerSubmitMetric(0x90053, metric);
}

// ---- Closing sequence -----------------------------------------------------------------------

void WiFiSoftErrorManager::closeDetected(int32_t type, WiFiSoftErrorContext* context, void* subject) {
    if (context) context->errorState = 2;
    // Must come before the mitigation call, which clears this state when the type is not
    // mitigated. In the reverse order the state would stay set for an error that nobody is working
    // on.
    wifiSoftErrorsInProcessStateSet(static_cast<uint32_t>(type));
    WiFiSoftErrorReportingDeviceContextDisplayString(type, subject, nullptr);
    wifiSoftErrorMitigationMitigationContext(type, subject);
    if (type == kWiFiSoftErrorWiFiToggle || type == kWiFiSoftErrorNoNetworksFound || type == kWiFiSoftErrorTxDataStall)
        wifiSoftErrorPrepareQRMMetricContext(type, context);
}
