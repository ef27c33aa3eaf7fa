#include "wifi/daemon/manager/wifi_manager_add_network.h"

#include <array>
#include <chrono>
#include <limits>

#include "platform/devicetraits/devicetraits.h"
#include "platform/launchregistry/launchregistry.h"
#include "platform/log/log.h"
#include "platform/reardeck/reardeck.h"
#include "platform/usernotification/usernotification.h"
#include "wifi/daemon/manager/wifi_add_network_request.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_link.h"
#include "wifi/daemon/manager/wifi_manager_power.h"
#include "wifi/daemon/manager/wifi_manager_prefs.h"
#include "wifi/daemon/wifi_localized_strings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
namespace un = tessel::usernotification;
namespace reardeck = tessel::reardeck;
using prim::Ref;

namespace {

constexpr const char* kPlainPasswordKey = "WiFiNetworkPasswordString";

// Message 96970. The client gets its network back without the plain-text
// password it may have sent.
void answer(WiFiClient* client, WiFiNetwork* network, int32_t code) {
    if (!client || !network) return;
    auto copy = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, network));
    if (copy) WiFiNetworkSetProperty(copy.get(), kPlainPasswordKey, nullptr);
    WiFiClientSendAddNetworkAsyncResult(client, nullptr, copy ? copy.get() : network, code);
}

WiFiAddNetworkRequest* headRequest(WiFiManager* m) {
    if (!m->addNetworkRequests || m->addNetworkRequests->empty()) return nullptr;
    auto v = m->addNetworkRequests->at(0);
    return v && v->typeID() == WiFiAddNetworkRequestGetTypeID() ? static_cast<WiFiAddNetworkRequest*>(v.get())
                                                                 : nullptr;
}

void removeRequest(WiFiManager* m, WiFiAddNetworkRequest* request) {
    if (!m->addNetworkRequests) return;
    for (size_t i = 0; i < m->addNetworkRequests->size(); ++i)
        if (m->addNetworkRequests->at(i).get() == request) {
            m->addNetworkRequests->removeAt(i);
            return;
        }
}

// Answers the request, drops it and lets the next one have its turn.
void finish(WiFiManager* m, WiFiAddNetworkRequest* request, int32_t code) {
    auto hold = Ref<WiFiAddNetworkRequest>::retain(request);
    answer(request->client(), request->network(), code);
    removeRequest(m, request);
}

void clearPrompt(WiFiManager* m) {
    if (m->addNetworkPromptSource) {
        if (m->runLoop) m->addNetworkPromptSource->unscheduleFromRunLoop(*m->runLoop, m->runLoopMode);
        m->addNetworkPromptSource->invalidate();
    }
    m->addNetworkPromptSource.reset();
    m->addNetworkPrompt.reset();
}

// Shows an alert for the manager's add-network work; false when it cannot.
bool showPrompt(WiFiManager* m, const prim::Dictionary& contents, void (*callback)(un::UserNotification*, uint32_t)) {
    int32_t error = 0;
    auto alert = un::UserNotification::create(0, 0, contents, &error);
    if (!alert) return false;
    auto source = alert->createRunLoopSource(
        [callback](un::UserNotification& n, uint32_t flags) { callback(&n, flags); }, 0);
    if (!source) return false;
    m->addNetworkPrompt = alert;
    m->addNetworkPromptSource = source;
    if (m->runLoop) source->scheduleWithRunLoop(*m->runLoop, m->runLoopMode);
    return true;
}

prim::Ref<prim::String> wrappedName(WiFiNetwork* network) {
    auto* ssid = WiFiNetworkGetSSID(network);
    return prim::str(std::string(1, '\x08') + (ssid ? ssid->value() : std::string()) + '\x7F');
}

bool isKnownByName(WiFiManager* m, WiFiNetwork* network) {
    return m->adjustedKnownNetworks && WiFiNetworkGetIndexInArray(m->adjustedKnownNetworks.get(), network) >= 0;
}

// The password kept for a session-based join goes, unless a known network
// of that name owns it.
void dropSessionPassword(WiFiManager* m, WiFiNetwork* network, const char* function) {
    if (!network) return;
    if (isKnownByName(m, network)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: %@ is existing network, leaving password\n", function,
                         WiFiNetworkGetSSID(network));
        return;
    }
    WiFiLoggingPrint(kWiFiLogError, "%s: removing password for %@\n", function, WiFiNetworkGetSSID(network));
    WiFiNetworkRemovePassword(network);
}

double disassociationDelay(WiFiManager* m) {
    auto value = prim::cast<prim::Number>(WiFiManagerGetPreferenceValue(m, "SessionBasedDisassociationDelay"));
    const double seconds = value ? value->doubleValue() : kWiFiSessionDisassociationDelay;
    return seconds >= 0 && seconds <= 3600 ? seconds : kWiFiSessionDisassociationDelay;
}

} // namespace

// ---- Accepting a request ---------------------------------------------------------------------

int WiFiManagerAddNetworkAsync(WiFiManager* manager, WiFiClient* client, WiFiNetwork* network,
                               prim::Dictionary* options) {
    if (!manager) {
        WiFiLoggingPrint(kWiFiLogError, "%s: manager is NULL\n", __func__);
        return 0;
    }
    if (!client) {
        WiFiLoggingPrint(kWiFiLogError, "%s: client is NULL\n", __func__);
        return 0;
    }
    if (!options) {
        WiFiLoggingPrint(kWiFiLogError, "%s: options is NULL\n", __func__);
        answer(client, network, kWiFiAddNetworkInvalid);
        return 0;
    }
    if (WiFiManagerIsRestrictionPolicyActive(manager)) {
        WiFiLoggingPrint(kWiFiLogError, "%s: restriction policy is active\n", __func__);
        answer(client, network, kWiFiAddNetworkRefused);
        return 0;
    }
    auto bundleId = options->get<prim::String>("BundleIdentifier");
    if (!bundleId || bundleId->value().empty()) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s missing bundle identifier from request\n", __func__);
        answer(client, network, kWiFiAddNetworkInvalid);
        return 0;
    }
    int32_t originator = kWiFiAddNetworkOriginatorUser;
    if (auto value = options->get("NetworkOriginator")) {
        if (auto number = prim::cast<prim::Number>(value)) {
            if (number->int64Value() == 1) {
                if (!tessel::launchregistry::isApplicationInstalled(bundleId->value())) {
                    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%@ bundle identifier is not installed\n", bundleId);
                    answer(client, network, kWiFiAddNetworkInvalid);
                    return 0;
                }
                originator = kWiFiAddNetworkOriginator3rdParty;
            }
        } else {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: wrong input type specified for originator\n", __func__);
        }
    }
    if (!network) {
        WiFiLoggingPrint(kWiFiLogError, "%s: network is NULL\n", __func__);
        return 0;
    }
    if (manager->addNetworkRequests)
        for (const auto& v : *manager->addNetworkRequests) {
            auto* queued = v && v->typeID() == WiFiAddNetworkRequestGetTypeID()
                               ? static_cast<WiFiAddNetworkRequest*>(v.get())
                               : nullptr;
            if (queued && queued->bundleId() && queued->bundleId()->value() == bundleId->value()) {
                WiFiLoggingPrint(kWiFiLogNotice, "Add network async request is already queued for bundleId %@\n",
                                 bundleId);
                answer(client, network, kWiFiAddNetworkAlreadyQueued);
                return 0;
            }
        }
    const bool hs20 = WiFiNetworkIsHotspot20(network);
    if (hs20 && originator == kWiFiAddNetworkOriginatorUser) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s HS20 network must use originator type kWiFiAddNetworkOriginator3rdParty\n",
                         __func__);
        answer(client, network, kWiFiAddNetworkInvalid);
        return 0;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: adding %@ bundleId: %@ originator: %@ (HS20 %d)\n", __func__,
                     WiFiNetworkGetSSID(network), bundleId, originator ? "3rd Party" : "user", hs20 ? 1 : 0);
    WiFiNetworkAddBundleIdentifier(network, bundleId.get());
    WiFiNetworkAddOriginator(network, originator);
    if (__WiFiManagerIsAssociatedToNetwork(manager, network)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Already associated to %@\n", __func__, WiFiNetworkGetSSID(network));
        answer(client, network, kWiFiAddNetworkAlreadyAssociated);
        return 0;
    }
    const bool sessionBased = options->contains("DisassociateOnSessionEnd");
    if (sessionBased) WiFiLoggingPrint(kWiFiLogNotice, "%s: Session based add requested by %@\n", __func__, bundleId);
    WiFiNetwork* existingRaw = nullptr;
    if (__WiFiManagerCopyAdjustedNetworkWithSameSsid(manager, network, &existingRaw)) {
        auto existing = Ref<WiFiNetwork>::adopt(existingRaw);
        WiFiLoggingPrint(kWiFiLogNotice, "Found existing network matching network %@\n", WiFiNetworkGetSSID(network));
        if (WiFiNetworkIsProfileBased(existing.get())) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Existing network is profile based, cannot overwrite\n");
            answer(client, network, kWiFiAddNetworkRefused);
            return 0;
        }
    }
    const bool poweredOff = manager->powerState == kWiFiPowerStateOff;
    const bool wapi = tessel::devicetraits::boolTrait("wapi", false);
    WiFiLoggingPrint(kWiFiLogNotice, "Add network async- prompting for user consent\n");
    auto request = Ref<WiFiAddNetworkRequest>::adopt(
        WiFiAddNetworkRequest::initWithClientNetworkBundleIdOriginatorPoweredOffWapiSessionBased(
            client, network, bundleId.get(), originator, poweredOff, wapi, sessionBased));
    if (!request) {
        answer(client, network, kWiFiAddNetworkInvalid);
        return 0;
    }
    if (!manager->addNetworkRequests) manager->addNetworkRequests = prim::Array::make();
    manager->addNetworkRequests->append(request);
    __WiFiManagerDispatchNextAddNetworkAsyncRequest(manager);
    return 1;
}

// ---- One request at a time ----------------------------------------------------------------------

void __WiFiManagerDispatchNextAddNetworkAsyncRequest(WiFiManager* manager) {
    if (!manager) return;
    for (;;) {
        // One alert at a time, and no new one while the head's join is
        // still under way (it keeps the head until it ends).
        WiFiAddNetworkRequest* head = headRequest(manager);
        if (manager->addNetworkPrompt || (head && head->joining())) {
            WiFiLoggingPrint(kWiFiLogNotice, "Add network request is in progress, cancelling dispatch\n");
            return;
        }
        if (!head) {
            if (manager->addNetworkRequests && !manager->addNetworkRequests->empty())
                manager->addNetworkRequests->removeAt(0); // not a request: nothing to answer
            if (!manager->addNetworkRequests || manager->addNetworkRequests->empty()) return;
            continue;
        }
        if (head->sessionBased()) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: session based add, checking if application is in foreground\n",
                             __func__);
            const uint32_t state = reardeck::applicationState(head->bundleId() ? head->bundleId()->value() : "");
            if (state != reardeck::kApplicationStateForegroundRunning) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: bundleId %@ is not in the foreground, current state = %@\n",
                                 __func__, head->bundleId(), WiFiManagerGetApplicationStateName(state));
                finish(manager, head, kWiFiAddNetworkNotForeground);
                continue;
            }
        }
        auto* contents = head->alertDictionary();
        if (!contents || !showPrompt(manager, *contents, __WiFiManagerAddNetworkAsyncUserNotificationCallback)) {
            finish(manager, head, kWiFiAddNetworkPromptFailed);
            continue;
        }
        return;
    }
}

void __WiFiManagerAddNetworkAsyncUserNotificationCallback(un::UserNotification*, uint32_t response) {
    response &= un::kResponseMask;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: response %lu\n", __func__, static_cast<unsigned long>(response));
    WiFiManager* m = WiFiManagerGetCurrent();
    if (!m) return;
    auto request = Ref<WiFiAddNetworkRequest>::retain(headRequest(m));
    WiFiNetwork* network = request ? request->network() : nullptr;
    WiFiClient* client = request ? request->client() : nullptr;
    // The alert is answered: it goes before anything else happens, so that
    // whatever dispatches next may show the next one.
    clearPrompt(m);
    if (!network || !client) return;

    int32_t code = kWiFiAddNetworkPromptFailed;
    bool join = false;
    switch (response) {
    case un::kDefaultResponse:
        WiFiLoggingPrint(kWiFiLogNotice, "User gave consent to add network.\n");
        if (request->sessionBased()) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s not persisting network for session based add\n", __func__);
            __WiFiManagerStoreNetworkPassword(network);
        } else {
            WiFiManagerAddNetwork(m, network, kWiFiKnownNetworkAddAsyncRequest);
        }
        if (WiFiNetworkIsHotspot20(network)) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: skipping association for HS20 network\n", __func__);
            code = kWiFiAddNetworkSuccess;
        } else {
            join = true;
        }
        break;
    case un::kAlternateResponse:
        WiFiLoggingPrint(kWiFiLogNotice, "User did not give consent to add network.\n");
        code = kWiFiAddNetworkDeclined;
        break;
    case un::kCancelResponse:
        WiFiLoggingPrint(kWiFiLogNotice, "System cancelled user notification.\n");
        code = kWiFiAddNetworkSystemCancelled;
        break;
    default: break;
    }
    if (join) {
        if (m->powerState == kWiFiPowerStateOff) WiFiManagerSetPowerExt(m, kWiFiPowerStateOn);
        request->setJoining(true);
        WiFiManagerSendDeviceManagerCommand(m, 69, network);
        return;
    }
    finish(m, request.get(), code);
    __WiFiManagerDispatchNextAddNetworkAsyncRequest(m);
}

// ---- The forced association's end ------------------------------------------------------------

void __WiFiDeviceManagerForcedAssociationCallback(WiFiDeviceManager*, int32_t error, WiFiNetwork* network,
                                                  void* context) {
    auto* m = static_cast<WiFiManager*>(context);
    if (!m) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is null", __func__);
        return;
    }
    // Only the join the head request started ends here (a second device
    // manager answering the same command finds no joining head).
    auto request = Ref<WiFiAddNetworkRequest>::retain(headRequest(m));
    if (!request || !request->joining()) return;
    request->setJoining(false);
    WiFiNetwork* requested = request->network();
    WiFiClient* client = request->client();
    if (!requested) WiFiLoggingPrint(kWiFiLogNotice, "%s: request network is null", __func__);
    if (!client) WiFiLoggingPrint(kWiFiLogNotice, "%s: client is null", __func__);
    const bool answerable = requested && client;

    if (error == 0) {
        if (answerable) {
            if (request->sessionBased()) __WiFiManagerStartMonitoringSessionBasedApplication(m, request.get());
            answer(client, requested, kWiFiAddNetworkSuccess);
        }
        removeRequest(m, request.get());
        __WiFiManagerDispatchNextAddNetworkAsyncRequest(m);
        return;
    }
    WiFiLoggingPrint(kWiFiLogError, "%s: failed to association error %d", __func__, error);
    if (request->sessionBased()) dropSessionPassword(m, requested, __func__);
    bool shown = false;
    if (network)
        shown = __WiFiManagerDispatchForcedAssociationFailureNotification(m, network);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: network is null", "__WiFiManagerDispatchForcedAssociationFailureNotification");
    if (!shown) clearPrompt(m);
    if (answerable) answer(client, requested, kWiFiAddNetworkAssociationFailed);
    removeRequest(m, request.get());
    // With the alert up, the next request waits for its answer.
    if (!shown) __WiFiManagerDispatchNextAddNetworkAsyncRequest(m);
}

bool __WiFiManagerDispatchForcedAssociationFailureNotification(WiFiManager* m, WiFiNetwork* network) {
    if (!m || !network || !WiFiLocalizationTableIsLoaded()) return false;
    auto title = WiFiGetLocalizedString(prim::str("WIFI_JOIN_NETWORK_FAILURE_TITLE"));
    auto ok = WiFiGetLocalizedString(prim::str("WIFI_FAILURE_OK"));
    if (!title || !ok) return false;
    auto name = wrappedName(network); // the argument refers to it
    const std::array<tessel::log::detail::Arg, 1> argv{tessel::log::detail::makeArg(name)};
    auto contents = prim::dict({{un::kAlertHeaderKey, tessel::log::detail::formatArgs(title->value(), argv, true)},
                                {un::kDefaultButtonTitleKey, ok}});
    return showPrompt(m, *contents, __WiFiManagerForcedAssociationFailureUserNotificationCallback);
}

void __WiFiManagerForcedAssociationFailureUserNotificationCallback(un::UserNotification*, uint32_t) {
    WiFiManager* m = WiFiManagerGetCurrent();
    if (!m) {
        WiFiLoggingPrint(kWiFiLogError, "%s: unable to get manager", __func__);
        return;
    }
    clearPrompt(m);
    __WiFiManagerDispatchNextAddNetworkAsyncRequest(m);
}

// ---- Session-based applications --------------------------------------------------------------------

const char* WiFiManagerGetApplicationStateName(uint32_t state) {
    switch (state) {
    case reardeck::kApplicationStateTerminated: return "Terminated";
    case reardeck::kApplicationStateBackgroundTaskSuspended: return "Background Task Suspended";
    case reardeck::kApplicationStateBackgroundRunning: return "Background Running";
    case reardeck::kApplicationStateForegroundRunning: return "Foreground Running";
    case reardeck::kApplicationStateProcessServer: return "Process Server";
    case reardeck::kApplicationStateForegroundRunningObscured: return "Foreground Running Obscured";
    default: return "Unknown";
    }
}

uint32_t __RDXApplicationStateFromUserInfo(const prim::Dictionary* change) {
    if (!change) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: missing user info dictionary", __func__);
        return 0;
    }
    auto state = change->getInt(reardeck::kApplicationStateKey);
    return state && *state >= 0 && *state <= std::numeric_limits<uint32_t>::max() ? uint32_t(*state) : 0;
}

void __WiFiManagerStartMonitoringSessionBasedApplication(WiFiManager* m, WiFiAddNetworkRequest* request) {
    if (!m || !request) return;
    if (!request->bundleId()) {
        WiFiLoggingPrint(kWiFiLogError, "%s: bundle id is null", __func__);
        return;
    }
    // A new session replaces an earlier one; the earlier monitor goes first
    // so that it cannot act on the new session.
    if (m->sessionApplicationMonitor) m->sessionApplicationMonitor->invalidate();
    m->sessionApplicationMonitor.reset();
    m->sessionBundleId = prim::str(request->bundleId()->value());
    m->sessionBasedNetwork = Ref<prim::Dictionary>::adopt(WiFiNetworkCopyMutableRecord(request->network()));
    if (m->sessionBasedNetwork) m->sessionBasedNetwork->remove(kPlainPasswordKey);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: start monitoring application state for %@", __func__, m->sessionBundleId);
    auto monitor = reardeck::ApplicationStateMonitor::create({m->sessionBundleId->value()},
                                                             reardeck::kApplicationStateAll);
    if (!monitor) {
        WiFiLoggingPrint(kWiFiLogError, "%s: failed to create app state monitor", __func__);
        m->sessionBundleId = nullptr;
        m->sessionBasedNetwork = nullptr;
        return;
    }
    // The monitor calls on its own queue; the change is handled on the
    // manager's run loop, which owns the session state.
    monitor->setHandler([m](const Ref<prim::Dictionary>& change) {
        tessel::runloop::RunLoop* loop = m->runLoop;
        if (!loop) return;
        loop->perform(
            [m, change] {
                if (WiFiManagerGetCurrent() == m) __WiFiManagerSessionBasedApplicationStateChange(change.get(), m);
            },
            m->runLoopMode);
        loop->wakeUp();
    });
    m->sessionApplicationMonitor = std::move(monitor);
}

void __WiFiManagerSessionBasedApplicationStateChange(prim::Dictionary* change, WiFiManager* m) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogError, "%s: manager is null", __func__);
        return;
    }
    auto bundleId = change ? change->get<prim::String>(reardeck::kApplicationStateDisplayIDKey) : nullptr;
    if (!bundleId) {
        WiFiLoggingPrint(kWiFiLogError, "%s: bundle id is null", __func__);
        return;
    }
    const uint32_t state = __RDXApplicationStateFromUserInfo(change);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: bundleId %@ state %@", __func__, bundleId,
                     WiFiManagerGetApplicationStateName(state));
    const bool running = m->sessionDisassociationTimer && m->sessionDisassociationTimer->isValid();
    if (state == reardeck::kApplicationStateForegroundRunning ||
        state == reardeck::kApplicationStateForegroundRunningObscured) {
        if (running) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: application became active, cancelling disassociation", __func__);
            m->sessionDisassociationTimer->invalidate();
            m->sessionDisassociationTimer = nullptr;
        }
        return;
    }
    if (running) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: state change ignored, timer running for disassociation", __func__);
        return;
    }
    const auto delay = std::chrono::duration_cast<tessel::runloop::Duration>(
        std::chrono::duration<double>(disassociationDelay(m)));
    auto timer = tessel::runloop::Timer::create(
        tessel::runloop::Clock::now() + delay, tessel::runloop::Duration::zero(), [m](tessel::runloop::Timer& t) {
            if (WiFiManagerGetCurrent() == m) __WiFiManagerSessionBasedDisassociationTimerCallback(&t, m);
        });
    if (!timer || !m->runLoop) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: failed to create disassociation timer", __func__);
        return;
    }
    if (m->sessionDisassociationTimer) m->sessionDisassociationTimer->invalidate();
    m->sessionDisassociationTimer = timer;
    m->runLoop->addTimer(timer, m->runLoopMode);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: starting timer for disassociation", __func__);
}

void __WiFiManagerSessionBasedDisassociationTimerCallback(tessel::runloop::Timer*, WiFiManager* m) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: disassociation timer fired", __func__);
    if (!m) {
        WiFiLoggingPrint(kWiFiLogError, "%s: manager is null", __func__);
        return;
    }
    if (!m->sessionBasedNetwork) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: session based network is null", __func__);
    } else {
        auto network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, m->sessionBasedNetwork.get()));
        if (network && __WiFiManagerIsAssociatedToNetwork(m, network.get())) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: diassociating to %@ application is no longer active", __func__,
                             WiFiNetworkGetSSID(network.get()));
            WiFiManagerSendDeviceManagerCommand(m, 10);
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: no longer associated to %@, not disassociating", __func__,
                             network ? WiFiNetworkGetSSID(network.get()) : nullptr);
        }
    }
    __WiFiManagerStopMonitoringSessionBasedApplication(m);
}

void __WiFiManagerStopMonitoringSessionBasedApplication(WiFiManager* m) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is null", __func__);
        return;
    }
    if (!m->sessionBasedNetwork) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: session based network is null", __func__);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: stop monitoring application state for %@", __func__, m->sessionBundleId);
    if (m->sessionApplicationMonitor) m->sessionApplicationMonitor->invalidate();
    auto network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, m->sessionBasedNetwork.get()));
    dropSessionPassword(m, network.get(), __func__);
    m->sessionApplicationMonitor.reset();
    m->sessionBasedNetwork = nullptr;
    m->sessionBundleId = nullptr;
}

WiFiNetwork* WiFiManagerCopyCurrentSessionBasedNetwork(WiFiManager* m) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is NULL", __func__);
        return nullptr;
    }
    if (!m->sessionBasedNetwork) return nullptr;
    auto copy = prim::cast<prim::Dictionary>(m->sessionBasedNetwork->deepCopy());
    return WiFiNetworkCreate(nullptr, copy.get());
}
