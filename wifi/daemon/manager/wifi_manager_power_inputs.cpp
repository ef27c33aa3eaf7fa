#include "wifi/daemon/manager/wifi_manager_power_inputs.h"

#include "platform/deviceports/power.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_commands.h"
#include "wifi/daemon/manager/wifi_manager_devices.h"
#include "wifi/daemon/manager/wifi_manager_power.h"
#include "wifi/daemon/manager/wifi_manager_system_state.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_metrics_hooks.h"
#include "wifi/daemon/wifi_process_transactions.h"

using namespace tessel;
using namespace tessel::kelpclient;

prim::TypeID WiFiCellularRegistrationCenter::staticTypeID() {
    static const auto id = prim::registerType("WiFiCellularRegistrationCenter");
    return id;
}

namespace {

constexpr uint32_t kBTAllServices = 0xFFFFFFFFu;
constexpr uint32_t kBTServiceHID = 0x20;

double absoluteNow() { return prim::Date::now()->secondsSinceReferenceDate(); }

// Runs `block` with the manager on its run loop and wakes the loop; dropped
// when the manager has no run loop.
void performOnManagerRunLoop(WiFiManager* m, std::function<void(WiFiManager*)> block) {
    if (!m || !m->runLoop) return;
    auto ref = prim::Ref<WiFiManager>::retain(m);
    runloop::RunLoop* loop = m->runLoop;
    loop->perform([ref, block = std::move(block)] { block(ref.get()); },
                  m->runLoopMode.empty() ? runloop::kCommonModes : m->runLoopMode);
    loop->wakeUp();
}

// The checks every Bluetooth callback makes before touching the manager.
WiFiManager* checkedManagerForBluetooth(const char* function, int32_t result, void* userData) {
    if (result != 0) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: BT callback failure, result %d\n", function, result);
        return nullptr;
    }
    if (!userData) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: BT callback failure, null userData\n", function);
        return nullptr;
    }
    // Our own registrations pass the manager; anything else is refused.
    auto* object = static_cast<prim::Object*>(userData);
    if (object->typeID() != WiFiManager::staticTypeID()) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: BT callback failure, invalid userData type\n", function);
        return nullptr;
    }
    auto* m = static_cast<WiFiManager*>(object);
    if (!m->runLoop) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: manager runloop null\n", function);
        return nullptr;
    }
    if (m->runLoopMode.empty()) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: manager runloop mode null\n", function);
        return nullptr;
    }
    return m;
}

void setFlag(WiFiManager* m, int32_t flag, bool on) {
    if (on) m->bluetoothFlags |= flag;
    else m->bluetoothFlags &= ~flag;
    __WiFiManagerSetBluetoothState(m, 102, m->bluetoothFlags);
}

// One battery message: `readAll` gives the service's properties (null when
// the read failed), `readExternal` its "ExternalConnected".
void batteryStep(WiFiManager* m, const std::function<prim::Ref<prim::Dictionary>()>& readAll,
                 const std::function<std::optional<bool>()>& readExternal, uint32_t messageType) {
    // The daemon must not exit in the middle of this.
    WiFiProcessTransactionBegin();
    const int32_t oldLevel = m->batteryLevel;
    if (m->batteryNextReadTime == 0 || m->batteryNextReadTime <= absoluteNow()) {
        auto props = readAll();
        std::optional<int64_t> current, max;
        if (!props) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: failed to read power source properties (err = %d)\n",
                             "__WiFiManagerGetBatteryLevel", static_cast<int>(deviceports::kReturnNotFound));
        } else {
            current = props->getInt("CurrentCapacity");
            max = props->getInt("MaxCapacity");
        }
        if (!current || !max) {
            m->batteryLevel = 0;
            m->batteryNextReadTime = 0;
        } else {
            const uint32_t cur = static_cast<uint32_t>(*current);
            const uint32_t mx = static_cast<uint32_t>(*max);
            // Unsigned arithmetic, as the registry values are; a zero maximum gives 0.
            const uint32_t level = mx == 0 ? 0 : static_cast<uint32_t>(uint64_t(cur) * 100 / mx);
            m->batteryLevel = static_cast<int32_t>(level);
            m->batteryNextReadTime = absoluteNow() + double(level / 10) * 60.0;
        }
    }
    if ((oldLevel < 10 && m->batteryLevel >= 10) || (oldLevel >= 10 && m->batteryLevel < 10))
        WiFiLoggingPrint(kWiFiLogNotice, "Battery state has changed. Remaining %d percent\n", m->batteryLevel);

    if (messageType == kWiFiBatteryStatusChangedMessage) {
        const bool external = readExternal().value_or(false);
        if (external && !m->externalPowerConnected) {
            WiFiLoggingPrint(kWiFiLogNotice, "External power source attached\n");
            if (!(m->appState & 0x0f) && m->wakeMode != 2) WiFiManagerCancelDisassociationTimer(m);
            m->externalPowerConnected = 1;
        } else if (!external && m->externalPowerConnected) {
            m->externalPowerConnected = 0;
            WiFiLoggingPrint(kWiFiLogNotice, "External power source removed\n");
            if (!(m->appState & 0x0f)) WiFiManagerStartDisassociationTimer(m);
        }
    }
    WiFiManagerSetWoWState(m, nullptr, m->lpasEnable, 2);
    WiFiProcessTransactionEnd();
}

} // namespace

// ---- Interfaces and power sources -------------------------------------------------

void __WiFiManagerInterfaceAdded(WiFiManager* m, const std::vector<deviceports::Entry>& services) {
    for (const auto& service : services) {
        auto name = service.stringProperty("BSD Name");
        if (!name) {
            WiFiLoggingPrint(kWiFiLogNotice, "No interface name for IOService\n");
            continue;
        }
        if (m) __WiFiManagerDeviceAddedCallback(m, prim::str(*name).get());
    }
}

void __WiFiManagerPowerSourceAdded(WiFiManager* m, const std::vector<deviceports::Entry>& services) {
    if (!m) return;
    for (const auto& service : services) {
        __WiFiManagerGetBatteryLevel(m, service, kWiFiBatteryStatusChangedMessage);
        if (!m->ioNotifyPort) continue;
        deviceports::NotificationId id = 0;
        WiFiManager* raw = m; // the port is destroyed before the manager
        if (m->ioNotifyPort->addInterestNotification(
                service,
                [raw](const deviceports::Entry& s, uint32_t type, const std::vector<uint64_t>&,
                      const std::vector<uint8_t>&) { __WiFiManagerGetBatteryLevel(raw, s, type); },
                &id) == deviceports::kReturnSuccess) {
            if (m->powerSourceNotification) m->ioNotifyPort->remove(m->powerSourceNotification);
            m->powerSourceNotification = id;
        }
    }
}

void __WiFiManagerGetBatteryLevel(WiFiManager* m, const deviceports::Entry& service, uint32_t messageType) {
    if (!m || !service.valid()) return;
    batteryStep(
        m,
        [&]() -> prim::Ref<prim::Dictionary> {
            auto props = service.copyProperties();
            return props && !props->empty() ? props : nullptr;
        },
        [&]() -> std::optional<bool> {
            auto v = service.property("ExternalConnected");
            if (auto b = prim::cast<prim::Boolean>(v)) return b->value();
            return std::nullopt;
        },
        messageType);
}

void __WiFiManagerApplyBatteryProperties(WiFiManager* m, const prim::Dictionary* properties, uint32_t messageType) {
    if (!m) return;
    batteryStep(
        m,
        [&]() -> prim::Ref<prim::Dictionary> {
            return properties ? prim::Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(properties))
                              : nullptr;
        },
        [&]() -> std::optional<bool> { return properties ? properties->getBool("ExternalConnected") : std::nullopt; },
        messageType);
}

uint32_t WiFiManagerGetDeviceBatteryLevel(WiFiManager* m) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: managerRef is NULL\n", __func__);
        return 0;
    }
    return static_cast<uint32_t>(m->batteryLevel);
}

void __WiFiManagerPowerAdapterCallback(WiFiManager* m, int32_t token) {
    if (!m || token != m->powerAdapterToken) return;
    bool adapter = false;
    if (auto sources = deviceports::copyPowerSources()) {
        for (const auto& v : *sources) {
            auto d = prim::cast<prim::Dictionary>(v);
            if (d && (d->getDict("AdapterDetails") || d->getBool("ExternalConnected").value_or(false))) adapter = true;
        }
    }
    if (!adapter)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: power adaptor disconnected\n",
                         "__WiFiManagerSetupPowerSourceNotification_block_invoke");
}

// ---- Battery saver ---------------------------------------------------------------

void WiFiBatterySaveModeConfiguration(WiFiManager* m) {
    if (!m) return;
    m->batterySaverToken = -1;
    int token = -1;
    WiFiManager* raw = m; // the registration is cancelled before the manager goes
    if (notify::registerDispatch(tessel::deviceports::kBatterySaverNotification, &token, dispatch::Queue::main(),
                                 [raw](int t) { __WiFiManagerNotifyBatterySaverModeConfiguration(raw, t); }) ==
        notify::kOK)
        m->batterySaverToken = token;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: battery save mode registered. Token=%d\n", __func__, m->batterySaverToken);
    auto ref = prim::Ref<WiFiManager>::retain(m);
    int32_t registered = m->batterySaverToken;
    dispatch::Queue::main()->async(
        [ref, registered] { __WiFiManagerNotifyBatterySaverModeConfiguration(ref.get(), registered); });
}

void __WiFiManagerNotifyBatterySaverModeConfiguration(WiFiManager* m, int32_t token) {
    if (!m) return;
    uint64_t state = 0;
    if (token < 0 || !notify::isValidToken(token) || notify::getState(token, &state) != notify::kOK) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: invalid token %d\n", __func__, token);
        return;
    }
    performOnManagerRunLoop(m, [state](WiFiManager* mm) { __WiFiManagerApplyBatterySaverState(mm, state); });
}

void __WiFiManagerApplyBatterySaverState(WiFiManager* m, uint64_t state) {
    if (!m || state == m->batterySaverState) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: battery saver mode is now %s\n", __func__, state ? "enabled" : "disabled");
    WiFiManagerSendDeviceManagerCommand(m, 64, reinterpret_cast<void*>(static_cast<intptr_t>(state)));
    m->batterySaverState = state;
}

void __WiFiManagerCancelBatterySaverNotification(WiFiManager* m) {
    if (!m) return;
    if (m->batterySaverToken >= 0 && notify::isValidToken(m->batterySaverToken)) notify::cancel(m->batterySaverToken);
    m->batterySaverToken = -1;
}

// ---- Bluetooth ---------------------------------------------------------------------

int32_t __WiFiManagerAttachBluetoothSession(WiFiManager* m) {
    if (!m) return BT_ERROR_BAD_ARGUMENT;
    BTSessionCallbacks callbacks;
    callbacks.sessionEvent = __WiFiManagerBluetoothCallback;
    return BTSessionAttachWithQueue("com.corvex.wifi.manager", &callbacks, m, dispatch::Queue::main());
}

void __WiFiManagerSetBluetoothState(WiFiManager* m, int32_t kind, int32_t value) {
    if (!m) return;
    if (kind == m->bluetoothStateKind && value == m->bluetoothStateValue) return;
    m->bluetoothStateKind = kind;
    m->bluetoothStateValue = value;
    WiFiManagerSendDeviceManagerCommand(m, 17);
}

void __WiFiManagerBluetoothCallback(BTSession session, int32_t event, int32_t result, void* userData) {
    WiFiManager* m = checkedManagerForBluetooth(__func__, result, userData);
    if (!m) return;
    switch (event) {
    case kBTSessionTerminated:
    case kBTSessionTerminatedReattach:
        WiFiLoggingPrint(kWiFiLogNotice, "Kelp Client session terminated\n");
        performOnManagerRunLoop(m, [event](WiFiManager* mm) {
            mm->bluetoothFlags = 0;
            __WiFiManagerSetBluetoothState(mm, 102, 0);
            mm->bluetoothSession = nullptr;
            mm->bluetoothLocalDevice = nullptr;
            if (event == kBTSessionTerminatedReattach) {
                int32_t r = __WiFiManagerAttachBluetoothSession(mm);
                if (r != BT_SUCCESS)
                    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Unable to attach to Kelp Client result=0x%X\n",
                                     static_cast<unsigned>(r));
            }
        });
        break;
    case kBTSessionAttachFailed:
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Failed to attach to Kelp Client\n");
        break;
    case kBTSessionAttached: {
        if (!session) {
            WiFiLoggingPrint(kWiFiLogError, "%s: session null\n", __func__);
            return;
        }
        BTResult r = BTServiceAddCallbacksWithFilter(session, __WiFiManagerBluetoothServiceCallback, kBTAllServices, m);
        if (r != BT_SUCCESS) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Failed to obtain Bluetooth AudioJack. result=0x%X\n",
                             static_cast<unsigned>(r));
            return;
        }
        BTLocalDevice local = nullptr;
        r = BTLocalDeviceGetDefault(session, &local);
        if (r != BT_SUCCESS) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Failed to obtain Bluetooth Local Device. result=0x%X\n",
                             static_cast<unsigned>(r));
            return;
        }
        BTLocalDeviceCallbacks callbacks;
        callbacks.statusEvent = __WiFiManagerBluetoothLocalDeviceCallback;
        r = BTLocalDeviceAddCallbacks(local, &callbacks, m);
        if (r != BT_SUCCESS) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Failed to set Bluetooth Local Device callbacks.  result=0x%X\n",
                             static_cast<unsigned>(r));
            return;
        }
        performOnManagerRunLoop(m, [session, local](WiFiManager* mm) {
            mm->bluetoothSession = session;
            mm->bluetoothLocalDevice = local;
        });
        break;
    }
    default:
        break;
    }
}

void __WiFiManagerBluetoothServiceCallback(BTDevice, uint32_t services, int32_t eventType, int32_t event,
                                           int32_t result, void* userData) {
    WiFiManager* m = checkedManagerForBluetooth(__func__, result, userData);
    if (!m) return;
    performOnManagerRunLoop(m, [services, eventType, event](WiFiManager* mm) {
        if (eventType == 0 && event == 0 && services == kBTAllServices) {
            WiFiLoggingPrint(kWiFiLogNotice, "Bluetooth Paging Started.\n");
            setFlag(mm, 0x8, true);
        } else if (eventType == 0 && event == 11) {
            WiFiLoggingPrint(kWiFiLogNotice, "Bluetooth Paging Stopped.\n");
            setFlag(mm, 0x8, false);
            if (services & kBTServiceHID) WiFiMetrics().processBTEvent(2, true);
        } else if (eventType == 1 && event == 12 && (services & kBTServiceHID)) {
            WiFiMetrics().processBTEvent(2, false);
        } else if (eventType == 2) {
            switch (event) {
            case 101:
                WiFiLoggingPrint(kWiFiLogNotice,
                                 "Bluetooth handsfree device (presumably SCO) connected. Suspending auto join.\n");
                setFlag(mm, 0x1, true);
                WiFiMetrics().processBTEvent(1, true);
                break;
            case 102:
                WiFiLoggingPrint(kWiFiLogNotice,
                                 "Bluetooth handsfree device (presumably SCO) disconnected. Resuming auto join.\n");
                setFlag(mm, 0x1, false);
                WiFiMetrics().processBTEvent(1, false);
                break;
            case 201:
                WiFiLoggingPrint(kWiFiLogNotice, "Bluetooth A2DP device connected.\n");
                setFlag(mm, 0x2, true);
                WiFiMetrics().processBTEvent(0, true);
                break;
            case 202:
                WiFiLoggingPrint(kWiFiLogNotice, "Bluetooth A2DP device disconnected.\n");
                setFlag(mm, 0x2, false);
                WiFiMetrics().processBTEvent(0, false);
                break;
            default:
                break;
            }
        }
    });
}

void __WiFiManagerBluetoothLocalDeviceCallback(BTLocalDevice localDevice, int32_t event, int32_t result,
                                               void* userData) {
    WiFiManager* m = checkedManagerForBluetooth(__func__, result, userData);
    if (!m) return;
    performOnManagerRunLoop(m, [localDevice, event](WiFiManager* mm) {
        switch (event) {
        case kBTLocalDevicePowerChanged: {
            int32_t power = kBTPowerOff;
            BTResult r = BTLocalDeviceGetPower(localDevice, &power);
            if (r != BT_SUCCESS) {
                WiFiLoggingPrintWithSystemLog(kWiFiLogError,
                                 "Failed to obtain Bluetooth Local Device power state.  result=0x%X\n",
                                 static_cast<unsigned>(r));
                break;
            }
            __WiFiManagerSetBluetoothState(mm, 104, power == kBTPowerOn ? 1 : 0);
            break;
        }
        case kBTLocalDeviceInquiryStarted:
            WiFiLoggingPrint(kWiFiLogNotice, "Bluetooth Inquiry Started.\n");
            setFlag(mm, 0x4, true);
            break;
        case kBTLocalDeviceInquiryStopped:
            WiFiLoggingPrint(kWiFiLogNotice, "Bluetooth Inquiry Stopped.\n");
            setFlag(mm, 0x4, false);
            break;
        default:
            break;
        }
    });
}

// ---- Telephony -------------------------------------------------------------------

WiFiCellularServerConnection* WiFiManagerGetCellularServerConnection(WiFiManager* m) {
    if (!m) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager\n", __func__);
        return nullptr;
    }
    if (auto existing = prim::cast<WiFiCellularServerConnection>(m->cellularServerConnection))
        return existing.get();
    auto c = prim::make<WiFiCellularServerConnection>();
    // The daemon reads telephony state through its own queries; the connection's events are not used.
    c->connection = telephony::ServerConnection::create("com.corvex.skeind", [](const std::string&) {});
    WiFiLoggingPrint(kWiFiLogNotice, "%s: created telephony server connection\n", __func__);
    m->cellularServerConnection = c;
    return c.get();
}

void __WiFiManagerSetupCellularRegistration(WiFiManager* m) {
    auto center = telephony::NotificationCenter::getDefault();
    if (!m) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Manager is NULL!\n");
        return;
    }
    if (!center) return;
    WiFiManager* raw = m; // the observer is removed at detaching, before the manager goes
    uint64_t observer = center->addDataStatusObserver(dispatch::Queue::main(), [raw](const std::string& indicator) {
        if (indicator.empty()) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Cellular Data Indicator NULL!\n");
            return;
        }
        performOnManagerRunLoop(raw, [indicator](WiFiManager* mm) {
            mm->cellularDataIndicator = prim::str(indicator);
            if (mm->cellularIndicatorSource) mm->cellularIndicatorSource->signal();
        });
    });
    std::string current = center->copyDataIndicator();
    // The manager's fields are written on its own run loop only.
    performOnManagerRunLoop(m, [center, observer, current](WiFiManager* mm) {
        auto holder = prim::make<WiFiCellularRegistrationCenter>();
        holder->center = center;
        holder->observer = observer;
        mm->cellularRegistrationCenter = holder;
        mm->cellularDataIndicator = current.empty() ? nullptr : prim::str(current);
        if (mm->cellularIndicatorSource) mm->cellularIndicatorSource->signal();
    });
}

void __WiFiManagerRemoveCellularRegistration(WiFiManager* m) {
    if (!m) return;
    if (auto holder = prim::cast<WiFiCellularRegistrationCenter>(m->cellularRegistrationCenter)) {
        if (holder->center && holder->observer) holder->center->removeObserver(holder->observer);
        holder->observer = 0;
    }
    m->cellularRegistrationCenter = nullptr;
}

void __WiFiManagerCellularIndicatorPerform(void* info) {
    auto* m = static_cast<WiFiManager*>(info);
    if (!m) return;
    if (!m->cellularDataIndicator) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Cellular Data Indicator is NULL!\n");
        return;
    }
    __WiFiManagerEvaluateCellularDataIndicator(m, m->cellularDataIndicator.get());
}

void __WiFiManagerEvaluateCellularDataIndicator(WiFiManager* m, const prim::String* indicator) {
    if (!m || !indicator) return;
    const uint8_t low = telephony::isLowBandwidthIndicator(indicator->value()) ? 1 : 0;
    if (low == m->lowBandwidthCellular) return;
    WiFiLoggingPrint(kWiFiLogNotice,
                     low ? "Low bw cellular data available, so WiFi would stay connected under low signal quality\n"
                         : "High bw cellular data available, so WiFi would disconnect under low signal quality\n");
    m->lowBandwidthCellular = low;
    WiFiManagerSendDeviceManagerCommand(m, 32);
}

void WiFiManagerSetCellularTxState(WiFiManager* m, bool started, bool isShort) {
    performOnManagerRunLoop(m, [started, isShort](WiFiManager* mm) {
        const int32_t s = started ? 1 : 0;
        const uint8_t sh = isShort ? 1 : 0;
        if (s == mm->dualPower.cellularTxStarted && sh == mm->dualPower.cellularTxShort) return;
        mm->dualPower.cellularTxStarted = s;
        mm->dualPower.cellularTxShort = sh;
        WiFiManagerSendDeviceManagerCommand(mm, 7);
    });
}

void WiFiManagerSetRNFUserPreference(WiFiManager* m, bool allowed) {
    // The device managers belong to the manager's run loop.
    performOnManagerRunLoop(m, [allowed](WiFiManager* mm) {
        mm->rnfState = allowed ? 1 : 0;
        WiFiManagerSendDeviceManagerCommand(mm, 36);
    });
}

// ---- Audio route, motion, wall clock -----------------------------------------------

void __WiFiManagerAudioRouteCallback(WiFiAudioRoute*, bool builtInReceiver, void* context) {
    auto* m = static_cast<WiFiManager*>(context);
    if (!m) return;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: builtInReceiver = %s\n", __func__, builtInReceiver ? "TRUE" : "FALSE");
    const int32_t value = builtInReceiver ? 1 : 0;
    if (value == m->dualPower.callInProgress) return;
    m->dualPower.callInProgress = value;
    WiFiManagerSendDeviceManagerCommand(m, 7);
}

void __WiFiManagerMotionStateCallback(WiFiManager* m, int32_t motionState, const prim::Date* date) {
    if (!m || !date) return;
    m->motionState = motionState;
    m->motionStateTime = date->secondsSinceReferenceDate();
    WiFiManagerSendDeviceManagerCommand(m, 60);
}

void __WiFiManagerSignificantTimeChangeCallback(WiFiManager* m) {
    if (!m || !m->runLoop || !m->timeChangeSource) return;
    m->runLoop->addSource(m->timeChangeSource, m->runLoopMode.empty() ? runloop::kDefaultMode : m->runLoopMode);
    m->timeChangeSource->signal();
    m->runLoop->wakeUp();
}
