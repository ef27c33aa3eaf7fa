#include "wifi/daemon/context/wifi_cellular_notifications.h"

#include <functional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/telephony/telephony.h"
#include "wifi/daemon/wifi_cellular_connection.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"

namespace prim = tessel::prim;
namespace telephony = tessel::telephony;

namespace {

constexpr const char* kStart = "void WiFiCellularNotificationsStartMonitoring(WiFiManagerRef, CYServerConnectionRef)";
constexpr const char* kStop = "void WiFiCellularNotificationsStopMonitoring(WiFiManagerRef, CYServerConnectionRef)";
const char* const kNotifications[] = {telephony::kCYCellularTransmitStateNotification,
                                      telephony::kCYReliableNetworkFallbackToCellularChangedNotification,
                                      telephony::kCYIMSConnectionChangedNotification};

std::shared_ptr<telephony::ServerConnection> serverOf(prim::Object* connection) {
    auto c = prim::cast<WiFiCellularServerConnection>(prim::Ref<prim::Object>::retain(connection));
    return c ? c->connection : nullptr;
}

const char* flag(bool b) { return b ? "TRUE" : "FALSE"; }

// Runs on the main queue with the manager kept alive.
void onMainQueue(WiFiManager* manager, std::function<void(WiFiManager*)> task) {
    auto keep = prim::Ref<prim::Object>::retain(WiFiManagerCalls().asObject(manager));
    tessel::dispatch::Queue::main()->async([keep, manager, task = std::move(task)] { task(manager); });
}

// The fallback preference: only the Boolean true allows it.
bool rnfPreference(const prim::Dictionary* settings) {
    return settings && settings->getBool(telephony::kCYReliableNetworkFallbackToCellularUserPreferenceKey) == true;
}

void handTxState(WiFiManager* manager, const prim::Dictionary* state) {
    bool started = true;
    bool isShort = false;
    if (state) __WiFiCellularNotificationsGetState(state, &started, &isShort);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: update cellularTxStarted %d, isShort %d\n",
                     "WiFiCellularNotificationsUpdateTxState", started ? 1 : 0, isShort ? 1 : 0);
    WiFiManagerCalls().setCellularTxState(manager, started, isShort);
}

} // namespace

void __WiFiCellularNotificationsGetState(const prim::Dictionary* state, bool* started, bool* isShort) {
    static constexpr const char* kName = "__WiFiCellularNotificationsGetState";
    if (!state || !started || !isShort) return;
    // The state and trigger constants are text by their type here, so the
    // type check of each one cannot fail.
    *started = true;
    *isShort = true;
    auto value = state->get(telephony::kKeyCYCellularTransmitState);
    if (!value) {
        *started = false;
        *isShort = false;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Baseband appears to be dead. cellularTxStarted %d, isShort %d\n", kName,
                         0, 0);
        return;
    }
    auto text = prim::cast<prim::String>(value);
    if (!text) return;
    const std::string& s = text->value();
    if (s == telephony::kCYCellularTransmitStateIdle) {
        *started = false;
        *isShort = false;
        return;
    }
    if (s != telephony::kCYCellularTransmitStateConnected) {
        if (s == telephony::kCYCellularTransmitStopped) {
            *started = false;
            *isShort = false;
        }
        WiFiLoggingPrint(kWiFiLogNotice, "%s: old sceme transmitState %@, cellularTxStarted %s, isShort %s\n", kName,
                         text.get(), flag(*started), flag(*isShort));
        return;
    }
    auto trigger = state->get<prim::String>(telephony::kKeyCYCellularTransmitTrigger);
    if (!trigger) {
        *isShort = false;
    } else {
        const std::string& t = trigger->value();
        if (t == telephony::kCYCellularShortTransmitStart) {
        } else if (t == telephony::kCYCellularShortTransmitEnd || t == telephony::kCYCellularLongTransmitEnd) {
            *started = false;
        } else if (t == telephony::kCYCellularLongTransmitStart) {
            *isShort = false;
        }
    }
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: new sceme transmitState %@, transmitTrigger %@, cellularTxStarted %s, isShort %s\n", kName,
                     text.get(), trigger.get(), flag(*started), flag(*isShort));
}

void WiFiCellularNotificationsUpdateTxState(WiFiManager* manager, prim::Object* connection) {
    auto server = serverOf(connection);
    onMainQueue(manager, [server](WiFiManager* m) {
        static constexpr const char* kName = "WiFiCellularNotificationsUpdateTxState";
        prim::Ref<prim::Dictionary> state;
        if (!server) {
            WiFiLoggingPrint(kWiFiLogError, "%s: no CYServer reference\n", kName);
        } else {
            const telephony::CYError e = server->copyCellularTransmitState(&state);
            if (!e.ok() || !state) {
                WiFiLoggingPrint(kWiFiLogError, "%s: error getting cellular trnasmit state. error=%d, domain=%d\n",
                                 kName, e.code, e.domain);
                state.reset();
            }
        }
        handTxState(m, state.get());
    });
}

void WiFiCellularNotificationsUpdateRNFState(WiFiManager* manager, prim::Object* connection) {
    auto server = serverOf(connection);
    onMainQueue(manager, [server](WiFiManager* m) {
        static constexpr const char* kName = "WiFiCellularNotificationsUpdateRNFState";
        if (!server) {
            WiFiLoggingPrint(kWiFiLogError, "%s: no CYServer reference\n", kName);
            WiFiManagerCalls().setRNFUserPreference(m, false);
            return;
        }
        prim::Ref<prim::Dictionary> settings;
        const telephony::CYError e = server->copyReliableNetworkFallbackSettings(&settings);
        if (!e.ok() || !settings) {
            WiFiLoggingPrint(kWiFiLogError, "%s: error getting RNF state. error=%d, domain=%d\n", kName, e.code,
                             e.domain);
            WiFiManagerCalls().setRNFUserPreference(m, false);
            return;
        }
        WiFiManagerCalls().setRNFUserPreference(m, rnfPreference(settings.get()));
    });
}

void WiFiCellularNotificationsStartMonitoring(WiFiManager* manager, prim::Object* connection) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: start monitoring\n", kStart);
    auto server = serverOf(connection);
    if (!server) {
        WiFiLoggingPrint(kWiFiLogError, "%s: error creating CYServer reference\n", kStart);
        return;
    }
    server->setTargetQueue(tessel::dispatch::Queue::main());
    // The connection lives as long as the manager and is unregistered at
    // unscheduling, so the tasks may hold the manager unretained.
    const std::function<void(const prim::Dictionary*)> tasks[] = {
        [manager](const prim::Dictionary* info) {
            if (info) handTxState(manager, info);
        },
        [manager](const prim::Dictionary* info) {
            if (!info) {
                WiFiLoggingPrint(kWiFiLogError, "No Info from CY for RNF State Change !\n");
                return;
            }
            WiFiManagerCalls().setRNFUserPreference(manager, rnfPreference(info));
        },
        [manager](const prim::Dictionary* info) {
            if (!info) {
                WiFiLoggingPrint(kWiFiLogError, "No Info from CY for IMS State Change !\n");
                return;
            }
            const bool up = info->getBool(telephony::kCYIMSIsConnectionUp) == true;
            auto type = info->get<prim::String>(telephony::kCYIMSConnectionType);
            const bool overWiFi = type && type->value() == telephony::kCYIMSConnectionTypeWifi;
            WiFiManagerCalls().wifiCallingIMSRegistration(manager, up, overWiFi);
        },
    };
    for (size_t i = 0; i < std::size(kNotifications); ++i) {
        const telephony::CYError e = server->registerBlockForNotification(kNotifications[i], tasks[i]);
        if (!e.ok())
            WiFiLoggingPrint(kWiFiLogError, "%s: error subscribing to %@ notification error=%d, domain=%d\n", kStart,
                             prim::str(kNotifications[i]).get(), e.code, e.domain);
    }
}

void WiFiCellularNotificationsStopMonitoring(WiFiManager*, prim::Object* connection) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: removing observer\n", kStop);
    auto server = serverOf(connection);
    if (!server) {
        WiFiLoggingPrint(kWiFiLogError, "%s: error no CYServer reference\n", kStop);
        return;
    }
    for (const char* name : kNotifications) server->unregisterForNotification(name);
}

bool WiFiCellularNotificationsGetAppCellularDataPolicy(WiFiManager*, prim::Object* connection,
                                                       const prim::String* bundleIdentifier) {
    auto server = serverOf(connection);
    if (!server) {
        WiFiLoggingPrint(kWiFiLogError, "%s: no CYServer reference\n", "WiFiCellularNotificationsGetAppCellularDataPolicy");
        return true;
    }
    prim::Ref<prim::Dictionary> policy;
    (void)server->copyCellularUsagePolicy(bundleIdentifier ? bundleIdentifier->value() : std::string(), &policy);
    if (!policy) return true;
    return policy->getBool(telephony::kCYCellularUsagePolicyDataAllowed).value_or(true);
}
