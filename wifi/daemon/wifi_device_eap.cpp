/*
 * Drives an 802.1X join as a state machine kept in one WiFiDeviceEAP object.
 * WiFiDeviceEAPAssociate stores the network and its profile and starts the supplicant, or first
 * stops one that is already active. From then on, change notifications from the netstate session
 * lead to __WiFiDeviceEAPProcessStateChange, which joins the network once the supplicant runs and
 * then reads its status. Results leave through the object's callback, which may itself start or
 * update an attempt, so state is set before the callback runs and checked again afterwards. The
 * rest imports shareable EAP settings into a network and adapts the object to device-level calls.
 */
#include "wifi/daemon/wifi_device_eap.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/eap8021x/eap8021x.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Array;
using prim::Dictionary;
using prim::Ref;

namespace {

Ref<prim::String> ssidOf(const WiFiDeviceEAP* eap) {
    return Ref<prim::String>::retain(eap->network ? WiFiNetworkGetSSID(eap->network.get()) : nullptr);
}

// A failed read counts as idle. WiFiDeviceEAPAssociate then goes on to start the supplicant, and
// WiFiDeviceEAPCancel sends no stop. __WiFiDeviceEAPProcessStateChange does its own read because
// there a failure must not look like idle, which would end the attempt.
int32_t readControlState(const char* name, Ref<Dictionary>* status = nullptr) {
    int32_t state = kEAPOLControlStateIdle;
    Dictionary* raw = nullptr;
    const int32_t rc = EAPOLControlCopyStateAndStatus(name, &state, status ? &raw : nullptr);
    if (status) *status = Ref<Dictionary>::adopt(raw);
    return rc == 0 ? state : kEAPOLControlStateIdle;
}

// Run when the session is created and again from its disconnect handler, so that the interface's
// key is registered anew after a lost connection. Without the key no supplicant change reaches
// this object and an attempt stays where it is.
void setNotificationKeys(WiFiDeviceEAP* eap) {
    if (!eap->store) return;
    auto key = EAPOLControlKeyCreate(eap->interfaceName);
    if (key.empty()) return;
    (void)eap->store->setNotificationKeys({key}, {});
}

// Drops the references of the attempt. With no network, __WiFiDeviceEAPProcessStateChange and
// WiFiDeviceEAPCancel return at once, so late events do nothing.
void forgetAttempt(WiFiDeviceEAP* eap) {
    eap->network = nullptr;
    eap->configuration = nullptr;
    eap->requiredProperties = nullptr;
}

// Ends an attempt with one callback. The state goes idle before WiFiDeviceEAPCancel is called, so
// that function finds no active state and does not report a timeout of its own ahead of the real
// status. The extra reference keeps the object alive if the callback releases it.
void finish(WiFiDeviceEAP* eap, Dictionary* report, int32_t status, bool disassociate) {
    auto keep = Ref<WiFiDeviceEAP>::retain(eap);
    eap->state = kWiFiDeviceEAPStateIdle;
    bool ended = false;
    if (status == kWiFiDeviceEAPUserInputRequired) {
        eap->state = kWiFiDeviceEAPStateUserInput;
    } else if (status != 0) {
        WiFiDeviceEAPCancel(eap, nullptr, disassociate);
        ended = true;
    }
    if (eap->callback) eap->callback(eap, status, report, eap->context);
    // The callback may have started a new attempt. The state is then no longer idle, and clearing
    // the network and configuration here would wipe that new attempt.
    if (ended && eap->state == kWiFiDeviceEAPStateIdle) forgetAttempt(eap);
}

void performInnerAssociation(WiFiDeviceEAP* eap, const char* interfaceName);

// The inner association's completion.
void innerAssociationDone(WiFiDevice*, prim::String*, WiFiNetwork* network, Dictionary*, int32_t error,
                          void* context) {
    auto* eap = static_cast<WiFiDeviceEAP*>(context);
    if (network)
        WiFiLoggingPrint(kWiFiLogNotice, "EAP: Inner Association of %@ %s (%d)\n", WiFiNetworkGetSSID(network),
                         error == 0 ? "succeeded" : "failed", error);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "EAP: Inner Association %s (%d)\n", error == 0 ? "succeeded" : "failed", error);
    // A completion that arrives after the attempt was cancelled or replaced finds another state
    // and is dropped.
    if (!eap || eap->state != kWiFiDeviceEAPStateInnerAssociation) return;
    if (error != 0) {
        finish(eap, nullptr, error, false);
        return;
    }
    // Notifications that came in during the join were only logged, so the supplicant's status is
    // read again now instead of waiting for a next change that might not come.
    eap->state = kWiFiDeviceEAPStateAuthenticating;
    __WiFiDeviceEAPProcessStateChange(eap, eap->interfaceName);
}

// Called once the supplicant is running. If the device is already on this network the join is
// skipped and authentication is evaluated directly. The nested call to
// __WiFiDeviceEAPProcessStateChange cannot come back here, since the state is no longer Starting.
void performInnerAssociation(WiFiDeviceEAP* eap, const char* /*interfaceName*/) {
    auto* device = eap->device;
    auto name = Ref<prim::String>::retain(WiFiDeviceGetInterfaceName(device));
    auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, name.get()));
    if (current && WiFiNetworkIsEqual(current.get(), eap->network.get())) {
        WiFiLoggingPrint(kWiFiLogNotice, "EAP: already connected to %@\n", ssidOf(eap));
        eap->state = kWiFiDeviceEAPStateAuthenticating;
        __WiFiDeviceEAPProcessStateChange(eap, eap->interfaceName);
        return;
    }
    // Bit 8 is added to the flags already on the network object: 4 becomes 12, and 12 stays 12.
    // The property remains set on the network after the attempt.
    const int64_t flags = WiFiNetworkGetIntProperty(eap->network.get(), "ASSOC_FLAGS");
    WiFiNetworkSetProperty(eap->network.get(), "ASSOC_FLAGS", prim::num(flags | 8).get());
    // Set before the join is requested, because innerAssociationDone ignores a completion in any
    // other state.
    eap->state = kWiFiDeviceEAPStateInnerAssociation;
    WiFiLoggingPrint(kWiFiLogNotice, "EAP: Performing Inner Association of %@\n", ssidOf(eap));
    // A local reference keeps the network alive through the call even if the attempt is forgotten
    // meanwhile.
    auto network = eap->network;
    const int32_t rc = __WiFiDeviceAssociate(device, name.get(), network.get(), innerAssociationDone, eap);
    if (rc != 0) finish(eap, nullptr, rc, false);
}

// Turns a running supplicant's status into progress, a request for input, success or failure.
// ClientStatus selects the case: 3 asks for input, 0 means no error and leaves the decision to
// SupplicantState, and other values end the attempt with that value added to
// kWiFiDeviceEAPStatusBase. A status without ClientStatus changes nothing.
void evaluateStatus(WiFiDeviceEAP* eap, const Dictionary* status) {
    if (!status) return;
    auto client = status->get<prim::Number>("ClientStatus");
    if (!client) return;
    const int64_t clientStatus = client->int64Value();
    const int64_t supplicantState = status->getInt("SupplicantState").value_or(0);
    WiFiLoggingPrint(kWiFiLogNotice, "EAP: Status=%u SupplicationStatus=%s\n", static_cast<uint32_t>(clientStatus),
                     __WiFiDeviceEAPSupplicantStateName(supplicantState));
    // The previous state is taken before it is overwritten, since the inactive case below depends
    // on the transition and not only on the new value.
    const int32_t last = eap->lastSupplicantState;
    eap->lastSupplicantState = static_cast<int32_t>(supplicantState);
    if (clientStatus == 3) {
        // Input is requested only while the supplicant is Acquired (2) or Authenticating (3). In
        // other states the request is passed over until a later status.
        if (supplicantState != 2 && supplicantState != 3) return;
        auto required = status->getArray("RequiredProperties");
        if (!required) return finish(eap, nullptr, kWiFiDeviceEAPUserInputUnobtainable, true);
        auto report = Dictionary::make();
        auto names = [&](const char* n) { return required->contains(*prim::str(n)); };
        if (names("TLSUserTrustProceedCertificateChain")) {
            if (auto additional = status->getDict("AdditionalProperties"))
                if (auto chain = additional->get("TLSServerCertificateChain"))
                    report->set("TLSServerCertificateChain", chain);
            // The list is copied before the extra name is appended, so the array inside the status
            // stays unchanged. The added name also lets WiFiDeviceEAPUpdate forward a
            // TLSSaveTrustExceptions value, as it copies only names found in this list.
            auto list = prim::cast<Array>(required->deepCopy());
            list->append("TLSSaveTrustExceptions");
            report->set("RequiredProperties", list);
        } else if (names("UserName") || names("UserPassword")) {
            report->set("RequiredProperties", required);
        }
        // Nothing was recognised among the required names, so the callback could not be told what
        // to supply and the attempt fails.
        if (report->empty()) return finish(eap, nullptr, kWiFiDeviceEAPUserInputUnobtainable, true);
        const auto generation = static_cast<int32_t>(status->getInt("ConfigurationGeneration").value_or(0));
        // Several notifications can carry the same request. With 0 stored, generation 1 is
        // reported and stored, a second status with 1 is ignored, and a later one with 2 is
        // reported again.
        if (generation == eap->configurationGeneration) return;
        eap->configurationGeneration = generation;
        eap->requiredProperties = report->getArray("RequiredProperties");
        // The required names and the state are in place before the callback, because it may answer
        // from within by calling WiFiDeviceEAPAssociate or WiFiDeviceEAPUpdate, which read both.
        eap->state = kWiFiDeviceEAPStateUserInput;
        if (eap->callback) eap->callback(eap, kWiFiDeviceEAPUserInputRequired, report.get(), eap->context);
        return;
    }
    if (clientStatus == 0) {
        if (supplicantState == 7 || supplicantState == 8) {
            // Inactive (7) or No Authenticator (8) ends the attempt only if the supplicant had
            // left Disconnected. Going from 3 to 7 times out. Going from 0 to 7 is ignored, but a
            // second 7 then ends it, because the last state is now 7.
            if (last >= 1 && last <= 7) finish(eap, nullptr, kWiFiDeviceErrorTimeout, true);
        } else if (supplicantState == 4) {
            // Authenticated. The object goes idle but keeps the network and configuration, so
            // WiFiDeviceEAPGetNetwork still answers inside the callback and after it.
            eap->state = kWiFiDeviceEAPStateIdle;
            if (eap->callback) eap->callback(eap, 0, nullptr, eap->context);
        }
        return;
    }
    finish(eap, nullptr, kWiFiDeviceEAPStatusBase + static_cast<int32_t>(clientStatus), true);
}

int32_t startSupplicant(WiFiDeviceEAP* eap, const char* what) {
    eap->state = kWiFiDeviceEAPStateStarting;
    const int32_t rc = EAPOLControlStart(eap->interfaceName, eap->configuration.get());
    WiFiLoggingPrint(kWiFiLogNotice, "%s: EAPOLControlStart result=%d\n", what, rc);
    return rc;
}

// Only asks for the stop. The Restarting state makes __WiFiDeviceEAPProcessStateChange start the
// supplicant again, with the configuration stored by then, once it reports idle.
int32_t stopSupplicant(WiFiDeviceEAP* eap, const char* what) {
    eap->state = kWiFiDeviceEAPStateRestarting;
    const int32_t rc = EAPOLControlStop(eap->interfaceName);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: EAPOLControlStop result=%d\n", what, rc);
    return rc;
}

} // namespace

// ---- Object --------------------------------------------------------------------------

prim::TypeID WiFiDeviceEAP::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiDeviceEAP");
    return id;
}

prim::TypeID WiFiDeviceEAPGetTypeID() { return WiFiDeviceEAP::staticTypeID(); }

// The session's handlers hold a bare pointer to this object, so the session is taken off the run
// loop before the members go away.
WiFiDeviceEAP::~WiFiDeviceEAP() {
    if (store && runLoop) store->unscheduleFromRunLoop(*runLoop, mode ? mode->value() : runloop::kDefaultMode);
}

// The caller owns the returned reference. The device is kept as a plain pointer without a
// reference, and the interface name is copied once, cut to the buffer's size.
WiFiDeviceEAP* WiFiDeviceEAPCreate(const void*, WiFiDevice* device) {
    auto eap = prim::make<WiFiDeviceEAP>();
    eap->device = device;
    if (auto* name = WiFiDeviceGetInterfaceName(device))
        std::snprintf(eap->interfaceName, sizeof eap->interfaceName, "%s", name->value().c_str());
    return eap.detach();
}

void WiFiDeviceEAPSetCallback(WiFiDeviceEAP* eap, WiFiDeviceEAPCallback callback, void* context) {
    if (!eap) return;
    eap->callback = callback;
    eap->context = context;
}

void WiFiDeviceEAPScheduleWithRunLoop(WiFiDeviceEAP* eap, runloop::RunLoop* runLoop, const prim::String* mode) {
    if (!eap || !runLoop || !mode) return;
    // The old loop and mode are needed to unschedule, so this comes before both are replaced. The
    // session itself is created on the first call only and moves between loops afterwards.
    if (eap->store && eap->runLoop) eap->store->unscheduleFromRunLoop(*eap->runLoop, eap->mode->value());
    eap->runLoop = runLoop;
    eap->mode = prim::String::make(mode->value());
    if (!eap->store) {
        char name[64];
        std::snprintf(name, sizeof name, "WiFiDeviceEAP:%p", static_cast<void*>(eap->device));
        // The session holds the object weakly: the object owns the session.
        WiFiDeviceEAP* self = eap;
        eap->store = netstate::Session::create(name, [self](netstate::Session&, const std::vector<std::string>& keys) {
            // After a success the network and configuration are still held. Without this check, a
            // supplicant going idle later would be taken for a failed join and reported as a
            // timeout.
            if (self->state == kWiFiDeviceEAPStateIdle) return;
            // Handling one key may run the callback and release the object, while the loop still
            // uses it for the remaining keys.
            auto keep = Ref<WiFiDeviceEAP>::retain(self);
            for (const auto& key : keys) {
                auto interface = EAPOLControlKeyCopyInterface(key);
                if (!interface.empty()) __WiFiDeviceEAPProcessStateChange(self, interface.c_str());
            }
        });
        setNotificationKeys(eap);
        eap->store->setDisconnectCallback([self](netstate::Session&) { setNotificationKeys(self); });
    }
    eap->store->scheduleWithRunLoop(*runLoop, eap->mode->value());
}

// The session and its keys are kept, so a later WiFiDeviceEAPScheduleWithRunLoop reuses them.
void WiFiDeviceEAPUnscheduleFromRunLoop(WiFiDeviceEAP* eap) {
    if (!eap) return;
    if (eap->store && eap->runLoop) eap->store->unscheduleFromRunLoop(*eap->runLoop, eap->mode->value());
    eap->runLoop = nullptr;
    eap->mode = nullptr;
}

WiFiNetwork* WiFiDeviceEAPGetNetwork(const WiFiDeviceEAP* eap) { return eap ? eap->network.get() : nullptr; }
int32_t WiFiDeviceEAPGetState(const WiFiDeviceEAP* eap) { return eap ? eap->state : 0; }

const char* __WiFiDeviceEAPSupplicantStateName(int64_t state) {
    static constexpr const char* kNames[] = {"Disconnected", "Connecting", "Acquired",
                                             "Authenticating", "Authenticated", "Held",
                                             "Logoff", "Inactive", "No Authenticator"};
    return state >= 0 && state < 9 ? kNames[state] : "<unknown>";
}

// ---- Attempts ------------------------------------------------------------------------

int32_t WiFiDeviceEAPAssociate(WiFiDeviceEAP* eap, WiFiNetwork* network) {
    if (!eap || !network) return kWiFiDeviceErrorBadArgument;
    if (eap->network && WiFiNetworkIsEqual(eap->network.get(), network) && eap->state == kWiFiDeviceEAPStateUserInput)
        return WiFiDeviceEAPUpdate(eap, network);
    // The profile is obtained before any field changes, so a network without one leaves the
    // current attempt as it was.
    auto configuration = Ref<Dictionary>::adopt(WiFiNetworkCopyPreparedEAPProfile(network));
    if (!configuration) return kWiFiDeviceErrorBadArgument;
    eap->configuration = configuration;
    eap->network = Ref<WiFiNetwork>::retain(network);
    eap->requiredProperties = nullptr;
    eap->state = 0;
    eap->configurationGeneration = 0;
    eap->supplicantControlState = 0;
    eap->lastSupplicantState = 0;
    int32_t rc = 0;
    // The supplicant must be idle to take the new configuration. If idle it is started now; if
    // stopping, the attempt waits; otherwise it is stopped first. In the last two cases the start
    // follows from __WiFiDeviceEAPProcessStateChange.
    switch (readControlState(eap->interfaceName)) {
    case kEAPOLControlStateStopping:
        eap->state = kWiFiDeviceEAPStateRestarting;
        WiFiLoggingPrint(kWiFiLogNotice, "WiFiDeviceEAPAssociate: EAPOLControl already stopping\n");
        return 0;
    case kEAPOLControlStateIdle: rc = startSupplicant(eap, "WiFiDeviceEAPAssociate"); break;
    default: rc = stopSupplicant(eap, "WiFiDeviceEAPAssociate"); break;
    }
    if (rc != 0) {
        eap->state = 0;
        return kWiFiDeviceErrorUnknown;
    }
    return 0;
}

int32_t WiFiDeviceEAPUpdate(WiFiDeviceEAP* eap, WiFiNetwork* network) {
    if (!eap || !network) return kWiFiDeviceErrorBadArgument;
    // This cannot loop with WiFiDeviceEAPAssociate: that function comes here only for an equal
    // network, and this one goes there only for a different one.
    if (!eap->network || !WiFiNetworkIsEqual(eap->network.get(), network)) return WiFiDeviceEAPAssociate(eap, network);
    auto configuration = Ref<Dictionary>::adopt(WiFiNetworkCopyPreparedEAPProfile(network));
    if (!configuration) return kWiFiDeviceErrorBadArgument;
    eap->configuration = configuration;
    int32_t rc = 0;
    const int32_t control = readControlState(eap->interfaceName);
    Ref<Dictionary> input;
    if (control == kEAPOLControlStateRunning && eap->requiredProperties && !eap->requiredProperties->empty()) {
        auto client = configuration->getDict("EAPClientConfiguration");
        if (client && !client->empty()) {
            input = Dictionary::make();
            // Only values that the supplicant asked for are passed on. If it requires UserPassword
            // and the configuration holds UserName and UserPassword, the input contains
            // UserPassword alone. If none is found, the input is dropped.
            for (const auto& item : *eap->requiredProperties)
                if (auto* key = dynamic_cast<prim::String*>(item.get()))
                    if (auto value = client->get(key->view())) input->set(key->view(), value);
            if (input->empty()) input = nullptr;
        }
    }
    if (input) {
        // Back to Authenticating, so that the next running status reaches evaluateStatus again; in
        // the UserInput state it would be ignored.
        eap->state = kWiFiDeviceEAPStateAuthenticating;
        rc = EAPOLControlProvideUserInput(eap->interfaceName, input.get());
        WiFiLoggingPrint(kWiFiLogNotice, "WiFiDeviceEAPUpdate: EAPOLControlProvideUserInput result=%d\n", rc);
    } else if (control == kEAPOLControlStateIdle) {
        rc = startSupplicant(eap, "WiFiDeviceEAPUpdate");
    } else if (control == kEAPOLControlStateStarting) {
        rc = stopSupplicant(eap, "WiFiDeviceEAPUpdate");
    } else {
        eap->state = kWiFiDeviceEAPStateRestarting;
        WiFiLoggingPrint(kWiFiLogNotice, "WiFiDeviceEAPUpdate: EAPOLControl already stopping\n");
    }
    if (rc != 0) {
        eap->state = 0;
        return kWiFiDeviceErrorUnknown;
    }
    return 0;
}

void __WiFiDeviceEAPProcessStateChange(WiFiDeviceEAP* eap, const char* interfaceName) {
    if (!eap || !eap->network) return;
    auto keep = Ref<WiFiDeviceEAP>::retain(eap);
    char name[16] = {};
    std::snprintf(name, sizeof name, "%s", interfaceName ? interfaceName : "");
    // A state that cannot be read tells nothing about the attempt: the last
    // one read stands and nothing moves.
    int32_t control = eap->supplicantControlState;
    Dictionary* raw = nullptr;
    const int32_t rc = EAPOLControlCopyStateAndStatus(name, &control, &raw);
    auto status = Ref<Dictionary>::adopt(raw);
    if (rc != 0) {
        eap->supplicantControlState = control;
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "EAP: eapState=%d\n", control);
    if (control == kEAPOLControlStateIdle && eap->configuration) {
        // This is the second half of a stop and restart. The generation and last state are reset
        // because they belong to the previous supplicant run and would hide a request from the new
        // one.
        if (eap->state == kWiFiDeviceEAPStateRestarting) {
            eap->configurationGeneration = 0;
            eap->lastSupplicantState = 0;
            eap->state = kWiFiDeviceEAPStateStarting;
            const int32_t rc = EAPOLControlStart(eap->interfaceName, eap->configuration.get());
            WiFiLoggingPrint(kWiFiLogNotice, "WiFiDeviceEAPAssociate: EAPOLControlStart from Idle result=%d\n", rc);
            if (rc != 0) finish(eap, nullptr, kWiFiDeviceEAPStatusBase + rc, false);
        } else {
            WiFiLoggingPrint(kWiFiLogNotice, "WiFiDeviceEAP: EAPOLControl state went Idle while joining\n");
            finish(eap, nullptr, kWiFiDeviceErrorTimeout, false);
        }
    } else if (control == kEAPOLControlStateRunning) {
        // The first running report after a start triggers the join. In Restarting nothing is done,
        // as the run being reported is the one about to stop, and in UserInput the attempt waits
        // for WiFiDeviceEAPUpdate.
        switch (eap->state) {
        case kWiFiDeviceEAPStateStarting: performInnerAssociation(eap, name); break;
        case kWiFiDeviceEAPStateInnerAssociation:
            WiFiLoggingPrint(kWiFiLogNotice, "EAP: Waiting for inner association completion\n");
            break;
        case kWiFiDeviceEAPStateAuthenticating: evaluateStatus(eap, status.get()); break;
        default: break;
        }
    }
    eap->supplicantControlState = control;
}

// A null network matches whichever attempt is held; a different network leaves it alone. The
// attempt's references stay in place, and WiFiDeviceEAPStop or finish drops them.
void WiFiDeviceEAPCancel(WiFiDeviceEAP* eap, WiFiNetwork* network, bool disassociate) {
    if (!eap || !eap->network) return;
    if (network && !WiFiNetworkIsEqual(network, eap->network.get())) return;
    auto keep = Ref<WiFiDeviceEAP>::retain(eap);
    if (disassociate && eap->device) __WiFiDeviceDisassociate(eap->device, WiFiDeviceGetInterfaceName(eap->device));
    if (eap->state >= 1 && eap->state <= 4) {
        eap->state = 0;
        if (eap->callback) eap->callback(eap, kWiFiDeviceErrorTimeout, nullptr, eap->context);
        // The callback started another attempt, so the supplicant now belongs to it and must not
        // be stopped.
        if (eap->state != 0) return;
    } else if (eap->state == kWiFiDeviceEAPStateUserInput) {
        eap->state = 0;
    }
    const int32_t control = readControlState(eap->interfaceName);
    if (control == kEAPOLControlStateStarting || control == kEAPOLControlStateRunning) {
        EAPOLControlStop(eap->interfaceName);
        WiFiLoggingPrint(kWiFiLogNotice, "WiFiDeviceEAPCancel: EAPOLControlStop\n");
    }
}

void WiFiDeviceEAPStop(WiFiDeviceEAP* eap, WiFiNetwork* network, bool disassociate) {
    if (!eap) return;
    WiFiDeviceEAPCancel(eap, network, disassociate);
    // An attempt begun inside the callback, or one still active for another network, is not idle
    // and keeps its data.
    if (eap->state == 0) forgetAttempt(eap);
}

void WiFiDeviceEAPAbort(WiFiDeviceEAP* eap) {
    WiFiLoggingPrint(kWiFiLogNotice, "Aborting EAP\n");
    if (eap && eap->network) {
        // WiFiDeviceEAPStop clears the object's own reference, so the network passed to it needs
        // one that outlasts the call.
        auto network = eap->network;
        WiFiDeviceEAPStop(eap, network.get(), true);
    }
}

namespace {
// __WiFiDeviceEAPLoadFramework: the library is opened once, with immediate
// binding, and the entry point kept for the process.
EAPClientConfigurationCopyAndImportFn copyAndImportEntry() {
    static std::once_flag once;
    static EAPClientConfigurationCopyAndImportFn entry = nullptr;
    // A failed open or lookup leaves the entry null for the life of the process, as the block does
    // not run a second time.
    std::call_once(once, [] {
        // The system root's copy first, else the one built beside the programs.
        std::error_code ec;
        auto path = paths::resolve(kEAP8021XFrameworkPath);
        if (!std::filesystem::exists(path, ec)) path = paths::binDir() / "EAP8021X.framework" / "EAP8021X";
        // Never closed: the entry point is kept for every later call.
        if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            entry = reinterpret_cast<EAPClientConfigurationCopyAndImportFn>(
                ::dlsym(handle, kEAPClientConfigurationCopyAndImportSymbol));
    });
    return entry;
}
} // namespace

bool __WiFiDeviceEAPHasCopyAndImport() { return copyAndImportEntry() != nullptr; }

// Returns a value the caller must release, or null if the function is unavailable, the argument is
// null, a conversion fails or the import reports an error. The output buffer comes from the
// library and is freed here once parsed.
prim::Value* __WiFiDeviceEAPResolveCopyAndImport(const prim::Value* argument) {
    auto entry = copyAndImportEntry();
    if (!entry || !argument) return nullptr;
    // The library keeps its own value types: the values cross as bytes.
    auto bytes = prim::writePlist(*argument, prim::PlistFormat::Binary);
    if (!bytes) return nullptr;
    uint8_t* out = nullptr;
    size_t outSize = 0;
    if (entry(bytes.value().data(), bytes.value().size(), &out, &outSize) != 0 || !out) return nullptr;
    auto parsed = prim::readPlist(std::span<const uint8_t>(out, outSize));
    std::free(out);
    if (!parsed) return nullptr;
    Ref<prim::Value> profile = parsed.value();
    return profile.detach();
}

// Replaces a network's shareable EAP settings with an EnterpriseProfile. True means that the
// network was changed; the false returns leave its properties untouched.
bool WiFiDeviceManagerFixAndIngestShareableNetworkIfNecessary(WiFiNetwork* network) {
    const char* fn = __func__;
    auto* ssid = network ? WiFiNetworkGetSSID(network) : nullptr;
    if (!network || !WiFiNetworkIsEAP(network)) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s not ingesting WiFiNetwork, it's not necessary as the network isn't of EAP type  (SSID: %@)\n",
                         fn, ssid);
        return false;
    }
    if (!WiFiNetworkGetProperty(network, "ShareableEAPConfig")) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s Network doesn't contain property kWiFiNetworkShareableEAPConfig, despite being EAP type. "
                         "Will NOT ingest (SSID: %@)\n",
                         fn, ssid);
        return false;
    }
    if (auto* exceptions = dynamic_cast<prim::Array*>(WiFiNetworkGetProperty(network, "ShareableEAPTrustExceptions")))
        (void)EAPTLSSetTrustExceptionBindings("WirelessSSID", ssid ? ssid->view() : std::string_view(), exceptions);
    else
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s Network doesn't contain property kWiFiNetworkShareableEAPTrustExceptions, hopefully this "
                         "network (%@) doesn't need them. Attempting to ingest anyway.\n",
                         fn, ssid);
    if (!__WiFiDeviceEAPHasCopyAndImport()) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s SOFT_LINK_HAS_FUNCTION( EAP8021X, EAPClientConfigurationCopyAndImport ) indicated the "
                         "function doesn't exist. Soft link failed. EAP8021X deps missing.\n",
                         fn);
        return false;
    }
    auto imported = Ref<prim::Value>::adopt(
        __WiFiDeviceEAPResolveCopyAndImport(WiFiNetworkGetProperty(network, "ShareableEAPConfig")));
    auto* profile = dynamic_cast<prim::Dictionary*>(imported.get());
    if (!profile) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s EAPClientConfigurationCopyAndImport() returned NULL. BAIL (SSID: %@)\n",
                         fn, ssid);
        return false;
    }
    auto copy = prim::deepCopy(Ref<prim::Dictionary>::retain(profile));
    copy->set("EnableUserInterface", false);
    WiFiNetworkSetProperty(network, "EnterpriseProfile", copy.get());
    // The shareable properties go only after the profile is stored, so a failed import can be
    // tried again. Once they are gone, a repeated call returns false at the property check.
    WiFiNetworkSetProperty(network, "ShareableEAPConfig", nullptr);
    WiFiNetworkSetProperty(network, "ShareableEAPTrustExceptions", nullptr);
    return true;
}

// ---- Device entry points -----------------------------------------------------------

namespace {
// The device holds the object under a general type, so its type id is checked before the cast.
// Null makes the entry points below do nothing.
WiFiDeviceEAP* eapOf(WiFiDevice* device) {
    auto* object = device ? device->eap.get() : nullptr;
    return object && object->typeID() == WiFiDeviceEAPGetTypeID() ? static_cast<WiFiDeviceEAP*>(object) : nullptr;
}
} // namespace

void WiFiDeviceCancelEAP(WiFiDevice* device, WiFiNetwork* network, int disassociate) {
    if (auto* eap = eapOf(device)) WiFiDeviceEAPStop(eap, network, disassociate != 0);
}

void WiFiDeviceAbortEAP(WiFiDevice* device) {
    if (auto* eap = eapOf(device)) WiFiDeviceEAPAbort(eap);
}

// A device without an EAP object counts as idle. An attempt waiting for user input does not, while
// one that has authenticated does.
bool WiFiDeviceIsEAPClientIdle(WiFiDevice* device) {
    auto* eap = eapOf(device);
    return !eap || WiFiDeviceEAPGetState(eap) == kWiFiDeviceEAPStateIdle;
}

// The context registered with this callback must be the device. The network and name are retained
// because handling the event may cancel the attempt, which drops the object's own reference to the
// network.
void __WiFiDeviceEAPCallback(WiFiDeviceEAP* eap, int32_t status, Dictionary* report, void* context) {
    auto* device = static_cast<WiFiDevice*>(context);
    if (!device || !eap) return;
    auto network = Ref<WiFiNetwork>::retain(WiFiDeviceEAPGetNetwork(eap));
    auto name = Ref<prim::String>::retain(WiFiDeviceGetInterfaceName(device));
    __WiFiDeviceDispatchQueuedAssociationEvent(device, name.get(), network.get(), report, status);
}
