#include "bluetooth/server/daemon/daemon_main.h"

#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/accessory_log_manager.h"
#include "bluetooth/server/accessory/accessory_manager.h"
#include "bluetooth/server/accessory/cloud_pairing_client.h"
#include "bluetooth/server/pairing/cloud_pairing_manager.h"
#include "bluetooth/server/pairing/key_store.h"
#include "bluetooth/server/pairing/pairing_manager.h"
#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/accessory/power_source_publisher.h"
#include "bluetooth/server/accessory/weave_pairing_manager.h"
#include "bluetooth/server/audio/a2dp/a2dp_client.h"
#include "bluetooth/server/audio/a2dp/a2dp_service.h"
#include "bluetooth/server/audio/a2dp/audio_link_manager.h"
#include "bluetooth/server/audio/audio.h"
#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"
#include "bluetooth/server/audio/handsfree/handsfree_phone_access.h"
#include "bluetooth/server/audio/handsfree/handsfree_service.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_managers.h"
#include "bluetooth/server/le/le_observer.h"
#include "bluetooth/server/le/le_restart.h"
#include "bluetooth/server/audio/devices/audio_device.h"
#include "bluetooth/server/audio/devices/audio_device_manager.h"
#include "bluetooth/server/clients/gatt_connection_tracker.h"
#include "bluetooth/server/audio/lea/lea_service.h"
#include "bluetooth/server/services/pan/pan_services.h"
#include "bluetooth/server/services/braille/braille_service.h"
#include "bluetooth/server/gatt/gatt_classic.h"
#include "bluetooth/server/gatt/gatt_gateway.h"
#include "bluetooth/server/gatt/gatt_sessions.h"
#include "bluetooth/server/clients/general_hopwire_session.h"
#include "bluetooth/server/clients/le_hopwire_session.h"
#include "bluetooth/server/pipes/le_pipe_session.h"
#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/controller/controller_platform.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/services/control/control.h"
#include "bluetooth/server/services/phonebook/contacts_source.h"
#include "bluetooth/server/services/phonebook/pbap_server.h"
#include "bluetooth/server/core/fast_connect.h"
#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/local_device.h"
#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth/server/core/power_manager.h"
#include "bluetooth/server/clients/session_server.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/stack/gatt/att.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/transport/transport.h"
#include "bluetooth/tool/mgmt/corvexbt_mgmt.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/devices.h"
#include "bluetooth/server/devices/sdp_manager.h"
#include "bluetooth/server/services/avrcp_profile.h"
#include "bluetooth/server/services/connection_manager.h"
#include "bluetooth/server/services/hid/hid_service.h"
#include "bluetooth/server/services/map/map_profile.h"
#include "bluetooth/server/services/service_manager.h"
#include "bluetooth/server/pipes/pipes.h"
#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/mach/bootstrap.h"
#include "platform/mach/port.h"
#include "platform/mach/sources.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/warden/warden.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

// Linux has no signals 30 and 31 of that meaning: SIGUSR1 and SIGUSR2 stand in.
constexpr int kSignalTerminate = SIGTERM;
constexpr int kSignalReloadSettings = SIGUSR1;
constexpr int kSignalStateDump = SIGUSR2;

// Fills the address only to make it non-zero; the text is not parsed.
constexpr uint8_t kPlaceholderAddress[6] = {'n', 'o', 'z', 'e', 'r', 'o'};

struct DaemonState {
    std::array<uint8_t, 6> localAddress{};
    tessel::netstate::SessionPtr dynamicStore;
    std::vector<tessel::dispatch::SourcePtr> signalSources;
    tessel::log::StateHandlerToken stateDumpToken = 0;
    BTSession localSession = 0;
    BTLocalDevice localDevice = 0;
    // The keep-alive transaction "PowerTransaction", held while Bluetooth
    // is on. Callbacks of the own session may run on any thread.
    std::mutex transactionLock;
    std::optional<std::string> powerTransaction;
};

DaemonState& state() {
    static DaemonState* const s = new DaemonState();
    return *s;
}

// How long the end of the daemon waits for work already queued.
constexpr auto kQueueDrainLimit = std::chrono::seconds(1);

// Before static destruction: queued work and the stack thread may still
// reach the statics, so both must have stopped first. When one has not,
// the process leaves without destroying them.
void finishDaemon() {
    DaemonServer::instance()->stop();
    const bool drained = StopGlobalQueues(tessel::dispatch::timeFromNow(kQueueDrainLimit));
    const bool stackStopped = !ZB_StackWrapper_IsRunning();
    if (drained && stackStopped)
        return;
    kLog.error("Leaving without teardown: %{public}s still running", drained ? "stack thread" : "queued work");
    std::fflush(nullptr);
    std::_Exit(0);
}

[[noreturn]] void exitNoBluetooth() {
    std::fputs("No bluetooth on this device.\n", stderr);
    std::exit(0);
}

bool allZero(const std::array<uint8_t, 6>& a) {
    for (uint8_t b : a)
        if (b != 0)
            return false;
    return true;
}

bool haveSerialDevice() {
    for (const char* node : {"dev/cu.bluetooth", "dev/uart.bluetooth"}) {
        std::error_code ec;
        if (std::filesystem::exists(tessel::paths::resolve(node), ec))
            return true;
    }
    return false;
}

// A controller on a non-serial transport shows as a driver service.
bool haveControllerService() {
    using tessel::deviceports::Matching;
    for (const char* name : {"halyard-bt", "bluetooth"})
        if (tessel::deviceports::matchingService(Matching::byName(name)))
            return true;
    return false;
}

void requestServerStateDump() {
    BTResult result = BTDumpServerState(state().localSession);
    if (result != BT_SUCCESS)
        kLog.error("Server state dump failed: %d", result);
}

// The attached sessions, as a section of every platform state dump.
std::string sessionsSection() {
    std::string text;
    for (const SessionPtr& session : SessionManager::instance()->sessions()) {
        char handle[24];
        std::snprintf(handle, sizeof handle, "0x%llx", static_cast<unsigned long long>(session->handle()));
        text += std::string(handle) + " " + session->getName() + (session->isRemote() ? "" : " (local)") + "\n";
    }
    return text.empty() ? "none\n" : text;
}


// The GATT connection tracker hears the stack's start and stop through the
// stack manager and handles its reports on the Shoalkit queue.
class GattTrackerStackEvents : public StackEventListener {
public:
    void stackWillStart() override { GattConnectionTracker::instance()->stackWillStart(); }
    void stackDidStart() override { GattConnectionTracker::instance()->stackDidStart(); }
    void stackWillStop() override { GattConnectionTracker::instance()->stackWillStop(); }
    void stackDidStop() override { GattConnectionTracker::instance()->stackDidStop(); }
};

void installGattTrackerHooks() {
    static GattTrackerStackEvents events;
    GattConnectionTrackerHooks hooks;
    hooks.queue = GetShoalkitQueue()->queue();
    hooks.addToStack = [] { StackManager::instance()->addStackEventListener(&events); };
    hooks.removeFromStack = [] { StackManager::instance()->removeStackEventListener(&events); };
    hooks.registerWithGatt = [] {
        StackLockGuard lock;
        if (LE_IsEnabled()) (void)GATT_RegisterLeCallbacks(GattConnectionTracker::stackCallbacks());
    };
    hooks.clearGattRegistration = [] {
        StackLockGuard lock;
        GATT_UnregisterLeCallbacks();
    };
    hooks.setHighPriorityStream = [](const GattLinkTarget& link, bool enable, uint32_t durationMs) {
        BluetoothController* controller = BluetoothController::instance();
        if (controller == nullptr) return;
        if (controller->isSecondFamily()) {
            controller->setConnectionDescriptor(link.handle, enable ? 4 : 0, uint16_t(enable ? durationMs : 0));
            return;
        }
        controller->writeHighPriorityConnection(link.address, 17, 4, enable, true, true);
    };
    GattConnectionTracker::instance()->setHooks(std::move(hooks));
}

// The outside LE server service's requests reach the power manager and the
// classic device records; what no manager here offers keeps the idle
// answers (nothing connected or paired, no link key stored).
class DaemonLeServerManagers : public LeServerEndpointManagers {
public:
    int getPowerState() override { return PowerManager::instance()->getPowerState(); }
    bool getDevice(const DeviceAddress& address, bool create) override {
        return DeviceManager::instance()->getDevice(address, create) != nullptr;
    }
    std::string getName(const DeviceAddress& address) override {
        Device* device = DeviceManager::instance()->getDevice(address, false);
        return device ? device->getName() : std::string();
    }
    bool isFeatureSupported(const DeviceAddress& address, int feature) override {
        Device* device = DeviceManager::instance()->getDevice(address, false);
        return device && device->isFeatureSupported(feature);
    }
    bool isPaired(const DeviceAddress& address) override {
        Device* device = DeviceManager::instance()->getDevice(address, false);
        return device && device->isPaired();
    }
    // The companion's copy of an accessory's settings and the primary bud it
    // sees go to the accessory control profile.
    void setInEarDetection(const DeviceAddress& address, bool enabled) override {
        if (Device* d = DeviceManager::instance()->getDevice(address, false))
            (void)GLVMClient::instance()->setInEarDetection(d, enabled);
    }
    void setMicMode(const DeviceAddress& address, uint64_t mode) override {
        if (Device* d = DeviceManager::instance()->getDevice(address, false))
            (void)GLVMClient::instance()->setMicMode(d, uint32_t(mode));
    }
    void setDoubleTapMode(const DeviceAddress& address, uint64_t mode) override {
        if (Device* d = DeviceManager::instance()->getDevice(address, false))
            (void)GLVMClient::instance()->setDoubleTapMode(d, uint32_t(mode));
    }
    void handlePrimaryBudSide(const DeviceAddress& address, uint8_t side) override {
        GLVMClient::instance()->companionPrimaryBudSide(address, side);
    }
    // The companion's link and its easy pairing answers.
    void brindleLinkConnected(const LePeerId& peer) override { GLVMClient::instance()->companionLinkConnected(peer); }
    void brindleLinkDisconnected(const LePeerId& peer) override {
        GLVMClient::instance()->companionLinkDisconnected(peer);
    }
    void forwardPairState(const DeviceAddress& address, uint8_t state) override {
        GLVMClient::instance()->companionPairStatusResponse(address, state);
    }
    void forwardLinkKeyResult(const DeviceAddress& address, uint8_t result) override {
        GLVMClient::instance()->companionLinkKeyStoreResult(address, result);
    }
    void setUnpairRequestedByPeer(bool byPeer) override { GLVMClient::instance()->setUnpairByCompanion(byPeer); }
    std::vector<DeviceAddress> getConnectedDevices() override {
        std::vector<Device*> devices;
        ConnectionManager::instance()->getConnectedDevices(devices);
        std::vector<DeviceAddress> addresses;
        for (Device* d : devices)
            if (d) addresses.push_back(d->getAddress());
        return addresses;
    }
    bool isGattServiceCached(const LePeerId& peer, const std::vector<UuidValue>& services) override {
        return GattGateway::instance()->isServiceCached(peer, services);
    }
};

// The general service's radio settings reach the controller object; without
// one they keep the default (not supported).
class ControllerGeneralRadio : public GeneralRadio {
public:
    int32_t antennaDiversity(const AntennaDiversityArgs& a, uint16_t* length, uint8_t* response, bool) override {
        BluetoothController* controller = BluetoothController::instance();
        if (controller == nullptr) return GeneralRadio::antennaDiversity(a, length, response, false);
        const uint64_t favourites = uint64_t(a.packetOnFavorite) | uint64_t(a.rssiFav) << 8 |
                                    uint64_t(a.rssiBak) << 16 | uint64_t(a.instantRssiFav) << 24 |
                                    uint64_t(a.instantRssiBak) << 32;
        return controller->setAntennaDiversity(a.action, a.connectionHandle, a.enable, a.diversityRssiThreshold,
                                               a.rssiSwitchThreshold, a.switchDecisionDuration, a.deepFadingTimeout,
                                               favourites, length, response);
    }
    int32_t readRawRssi(const uint8_t address[6], int8_t* rssi) override {
        BluetoothController* controller = BluetoothController::instance();
        if (controller == nullptr) return GeneralRadio::readRawRssi(address, rssi);
        uint16_t handle = 0;
        {
            StackLockGuard lock;
            ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address);
            if (acl == nullptr) return BT_VSC_RESULT_FAILED;
            handle = ZB_HCI_HandleFromConnection(acl);
        }
        return controller->readRawRssi(handle, rssi);
    }
    int32_t selectCountryCode(uint8_t action, uint8_t code, uint8_t leFlag, uint16_t* length,
                              uint8_t* response) override {
        BluetoothController* controller = BluetoothController::instance();
        if (controller == nullptr) return GeneralRadio::selectCountryCode(action, code, leFlag, length, response);
        return controller->selectCountryCode(action, code, leFlag, length, response);
    }
    int32_t setCellularTransmitState(bool state, bool wait) override {
        BluetoothController* controller = BluetoothController::instance();
        if (controller == nullptr) return GeneralRadio::setCellularTransmitState(state, wait);
        return controller->sendLteVsc(state ? 1 : 0, wait);
    }
    int32_t readEpaGpioStatus(uint8_t* enabled, uint8_t* gpio, uint8_t* state, bool wait) override {
        BluetoothController* controller = BluetoothController::instance();
        if (controller == nullptr) return GeneralRadio::readEpaGpioStatus(enabled, gpio, state, wait);
        return controller->readEpaGpioStatus(enabled, gpio, state, wait);
    }
    int32_t setSarLocation(uint8_t first, uint8_t state) override {
        BluetoothController* controller = BluetoothController::instance();
        if (controller == nullptr) return GeneralRadio::setSarLocation(first, state);
        return controller->setSarLocation(first, state);
    }
    int32_t forceWlan5G(bool state, uint8_t second, bool wait) override {
        BluetoothController* controller = BluetoothController::instance();
        if (controller == nullptr) return GeneralRadio::forceWlan5G(state, second, wait);
        return controller->forceWlan5G(state ? 1 : 0, second, wait);
    }
    int32_t readWifi5GAntennaStatus(uint16_t handle, uint8_t* response, uint8_t* length, bool wait) override {
        BluetoothController* controller = BluetoothController::instance();
        if (controller == nullptr) return GeneralRadio::readWifi5GAntennaStatus(handle, response, length, wait);
        return controller->readAntennaWifi5GStatus(handle, response, length, wait);
    }
    // The command carries the antenna less one (the type is 1-based).
    int32_t setCellularTransmitAntenna(uint8_t first, uint8_t antenna, bool wait) override {
        BluetoothController* controller = BluetoothController::instance();
        if (controller == nullptr) return GeneralRadio::setCellularTransmitAntenna(first, antenna, wait);
        return controller->sendLteVscWithType(first, antenna, wait);
    }
    int32_t setAntennaPreference(uint16_t handle, uint8_t mode, uint8_t first, uint8_t second,
                                 uint8_t third) override {
        BluetoothController* controller = BluetoothController::instance();
        if (controller == nullptr) return GeneralRadio::setAntennaPreference(handle, mode, first, second, third);
        return controller->setAntennaPreference(handle, mode, first, second, third);
    }
};

// The attribute service's state and debug messages reach the local device,
// the debug settings, the stack manager and the controller.
void installLeDebugHooks() {
    LeDebugHooks hooks;
    hooks.describeLocalDevice = [] { return LocalDevice::instance()->describe(); };
    hooks.debugFlag = [](const char* section, const char* key) {
        bool value = false;
        return DebugSettings::instance()->getBool(section, key, &value) && value;
    };
    hooks.isInternalBuild = [] { return DebugSettings::instance()->isInternalBuild(); };
    hooks.fatalError = [](uint32_t reason, const std::string& text) {
        StackManager::instance()->fatalRestart(reason, text);
    };
    hooks.writeRemoteApLocalState = [](bool state) {
        if (BluetoothController* controller = BluetoothController::instance())
            controller->writeRemoteApLocalState(state ? 1 : 0, false);
    };
    hooks.setDefaultAirplaneModePowerState = [](bool on) {
        if (ControllerPlatform* platform = ControllerPlatform::instance()) platform->setDefaultAirplaneModePowerState(on);
    };
    hooks.readFirmwareMemoryStatistics = [] {
        if (BluetoothController* controller = BluetoothController::instance()) controller->readFirmwareMemoryStatistics();
    };
    hooks.readProfilingStats = [](uint16_t selector, uint64_t counters[4]) {
        BluetoothController* controller = BluetoothController::instance();
        if (controller == nullptr) return;
        // Chipsets before 13 keep four 16-bit counters; later ones a record
        // whose first four words are the same counters.
        if (controller->chipsetId < 13) {
            uint16_t values[4] = {};
            controller->readProfilingStats(selector != 0, values);
            for (int i = 0; i < 4; ++i) counters[i] = values[i];
            return;
        }
        BluetoothEnhancedProfilingStats record{};
        if (controller->readEnhancedProfilingStats(selector, &record) == 0)
            for (int i = 0; i < 4; ++i) counters[i] = record.values[i];
    };
    LeHopwireSession::setDebugHooks(std::move(hooks));
}

// The management library is called from one thread at a time; the stack's
// debug settings and its soft assertions may call from several.
std::mutex& managementMutex() {
    static std::mutex mutex;
    return mutex;
}

template <class F>
uint32_t underManagementMutex(F call) {
    std::lock_guard lock(managementMutex());
    return call();
}

const CorvexBTClient kManagementClient = {
    [](uint32_t mode) { return underManagementMutex([&] { return chipwright::corvexbt_set_trace_mode(int(mode)); }); },
    [](uint32_t level) {
        return underManagementMutex([&] { return chipwright::corvexbt_set_trace_level(int(level)); });
    },
    [](const CorvexBTTraceMask* mask) {
        return underManagementMutex([&] { return chipwright::corvexbt_set_trace_mask(mask->words); });
    },
    [](uint32_t timeout) {
        return underManagementMutex([&] { return chipwright::corvexbt_set_capture_timeout(int(timeout)); });
    },
    [](uint32_t reason) {
        return underManagementMutex([&] { return chipwright::corvexbt_trigger_capture(int(reason)); });
    },
    [](uint16_t code, const uint8_t* bytes, uint32_t length) {
        return underManagementMutex([&] { return chipwright::corvexbt_general_debug(code, bytes, length); });
    },
};
} // namespace

void InstallDriverManagementClient() { corvexbt_set_client(&kManagementClient); }

LeCloudPairingHooks CloudPairingHooks() {
    LeCloudPairingHooks hooks;
    hooks.registerPairedDevices = [](const std::vector<std::pair<LeDeviceUuid, std::string>>& paired) {
        std::vector<std::pair<std::string, std::string>> texts;
        for (const auto& [uuid, identifier] : paired) texts.emplace_back(LeDeviceUuidString(uuid), identifier);
        CloudPairingManager::instance()->registerPairedDevices(texts);
    };
    hooks.statedump = [] { CloudPairingManager::instance()->statedump(); };
    return hooks;
}

CloudPairingClientCalls CloudPairingClientCallsOfAccessories() {
    CloudPairingClientCalls calls;
    calls.accountStatusChanged = [](bool signedIn) { CloudPairingClient::instance()->querySignInStatus(signedIn); };
    calls.reachabilityChanged = [](bool reachable) { CloudPairingClient::instance()->reachabilityChanged(reachable); };
    calls.signInStatusChanged = [](bool signedIn) { CloudPairingClient::instance()->signInStatusReceived(signedIn); };
    calls.masterKeysReceived = [](const std::vector<uint8_t>& blob) {
        CloudPairingClient::instance()->masterKeyBlobReceived(blob.data(), blob.size());
    };
    calls.masterKeysMissing = [] { CloudPairingClient::instance()->invalidKeyBlobReceived(); };
    calls.deviceInfoReceived = [](const std::vector<uint8_t>& blob) {
        CloudPairingClient::instance()->deviceInfoBlobReceived(blob.data(), blob.size());
    };
    calls.deviceInfoUploadStatus = [](bool success) { CloudPairingClient::instance()->uploadStatusReceived(success); };
    calls.requestAccessoryKeys = [] {
        CloudPairingClient::instance()->getDeviceInfoList();
        return true;
    };
    return calls;
}

LeSecurityManager::ResolvingListCommands ControllerResolvingListCommands() {
    // The controller object takes the six address bytes, then the type.
    const auto controllerForm = [](uint64_t address, uint8_t out[7]) {
        LeAddressToBytes(address, out);
        out[6] = LeAddressType(address);
    };
    // Hardware without a known controller has no object and no vendor
    // commands: nothing is sent, which is not the controller failing one.
    LeSecurityManager::ResolvingListCommands commands;
    commands.add = [controllerForm](uint64_t address, const uint8_t irk[16]) -> int32_t {
        BluetoothController* c = BluetoothController::instance();
        if (c == nullptr) return BT_VSC_RESULT_NOT_SUPPORTED;
        uint8_t typed[7];
        controllerForm(address, typed);
        return c->addIrk(typed, irk, true);
    };
    commands.remove = [controllerForm](uint64_t address) -> int32_t {
        BluetoothController* c = BluetoothController::instance();
        if (c == nullptr) return BT_VSC_RESULT_NOT_SUPPORTED;
        uint8_t typed[7];
        controllerForm(address, typed);
        return c->removeIrk(typed, true);
    };
    return commands;
}

const char* modulePowerName(uint32_t value) {
    switch (value) {
    case kModulePowerOn: return "On";
    case kModulePowerTransitioning: return "Transitioning";
    case kModulePowerUnknown: return "Unknown";
    case kModulePowerTerminated: return "Terminated";
    default: return "Off";
    }
}

const std::array<uint8_t, 6>& localAddress() { return state().localAddress; }

bool holdsPowerTransaction() {
    std::lock_guard<std::mutex> guard(state().transactionLock);
    return state().powerTransaction.has_value();
}

bool ReadLocalMacAddress(const char* nodeName) {
    auto& address = state().localAddress;
    address.fill(0);

    if (const char* env = std::getenv("BT_DEVICE_ADDRESS"); env && std::strlen(env) == 17) {
        std::memcpy(address.data(), kPlaceholderAddress, address.size());
        return true;
    }

    using namespace tessel::deviceports;
    Entry service = matchingService(Matching::byName(nodeName));
    if (!service) {
        std::fprintf(stderr, "%s: Unable to match bluetooth service in device tree.\n", kServiceName);
        return false;
    }
    auto value = service.searchProperty("local-mac-address", Plane::DeviceTree, kSearchParents);
    auto data = tessel::prim::cast<tessel::prim::Data>(value);
    // Fewer than six bytes cannot be an address; treated as absent.
    if (!data || data->bytes().size() < address.size())
        return false;
    std::memcpy(address.data(), data->bytes().data(), address.size());

    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", address[0], address[1], address[2],
                  address[3], address[4], address[5]);
    std::fprintf(stderr, "%s: Got local-mac-address: %s\n", kServiceName, text);
    ::setenv("BT_DEVICE_ADDRESS", text, 1);
    return true;
}

void OpenDynamicStore() {
    auto store = tessel::netstate::Session::create(kDynamicStoreSessionName);
    if (auto r = store->setDispatchQueue(tessel::dispatch::Queue::main()); !r)
        kLog.error("Dynamic store scheduling failed: %{public}s", r.error()->message());
    store->setDisconnectCallback([](tessel::netstate::Session&) { DynamicStoreDisconnected(); });
    if (auto r = store->removeValue(kDynamicStoreKey); !r && !r.error()->is(tessel::netstate::kErrorDomain,
                                                                           tessel::netstate::kNoKey))
        kLog.error("Update Dynamic Store failed with error %{public}s", r.error()->message());
    state().dynamicStore = std::move(store);
}

void UpdateDynamicStorePower(uint32_t modulePower) {
    bool powered = modulePower == kModulePowerOn;
    kLog.notice("Update Dynamic Store with state %{public}s\t value %d", modulePowerName(modulePower), powered);
    auto& store = state().dynamicStore;
    if (!store)
        return;
    if (auto r = store->setValue(kDynamicStoreKey, tessel::prim::dict({{"Powered", powered}})); !r)
        kLog.error("Update Dynamic Store failed with error %{public}s", r.error()->message());
}

void DynamicStoreDisconnected() {
    uint32_t power = 0;
    BTResult result = BTLocalDeviceGetModulePower(state().localDevice, BT_MODULE_BLUETOOTH, &power);
    if (result != BT_SUCCESS) {
        kLog.error("Failed to update Dynamic Store. BTLocalDeviceGetModulePower returned %d", result);
        return;
    }
    UpdateDynamicStorePower(power);
}

void LocalPowerCallback(uint64_t device, uint32_t event, uint32_t result, void* context) {
    (void)device;
    (void)context;
    if (event != 0 || result != 0)
        return;
    uint32_t power = 0;
    if (BTLocalDeviceGetModulePower(state().localDevice, BT_MODULE_BLUETOOTH, &power) != BT_SUCCESS)
        return;
    UpdateDynamicStorePower(power);
    auto& s = state();
    switch (power) {
    case kModulePowerOn: {
        std::lock_guard<std::mutex> guard(s.transactionLock);
        if (!s.powerTransaction)
            s.powerTransaction = "PowerTransaction";
        break;
    }
    case kModulePowerOff: {
        std::lock_guard<std::mutex> guard(s.transactionLock);
        s.powerTransaction.reset();
        break;
    }
    case kModulePowerTerminated:
        // The end of the shutdown that signal 15 started: the daemon ends
        // on the main thread, off the queues it then stops.
        tessel::dispatch::Queue::main()->async([] { tessel::runloop::RunLoop::main().stop(); });
        break;
    default: // Transitioning, Unknown
        break;
    }
}

void SignalHandler(int signo) {
    switch (signo) {
    case kSignalStateDump:
        if (!tessel::devicetraits::isInternalBuild())
            return;
        kLog.notice("-SIGUSR2 received -- triggering our statedump.");
        requestServerStateDump();
        // Also the platform's sections, into the state-dump file.
        tessel::log::writeStateDump();
        break;
    case kSignalReloadSettings:
        if (BTResult r = BTReloadDebugSettings(state().localSession); r != BT_SUCCESS)
            kLog.error("Reloading the debug settings failed: %d", r);
        break;
    case kSignalTerminate: {
        DaemonServer::instance()->setTerminating(true);
        BTResult r = BTLocalDevicePowerDown(state().localDevice);
        if (r != BT_SUCCESS) {
            // Nothing will report the end of a shutdown that never started.
            kLog.error("Power down for shutdown failed: %d", r);
            finishDaemon();
            std::exit(0);
        }
        break;
    }
    default:
        break;
    }
}

void StateDumpHandler(int request) {
    if (request != kStateRequestExplicit)
        return;
    kLog.notice("Received OS_STATE_API_REQUEST -- triggering our statedump.");
    requestServerStateDump();
}

namespace {

// A block on the service manager's queue, deleted after it ran.
class BlockTask : public Task {
public:
    explicit BlockTask(std::function<void()> block) : Task(true), block_(std::move(block)) {}
    void run() override { block_(); }

private:
    std::function<void()> block_;
};

// Steps without a counterpart here: the autorelease pool, the kernel's
// wake-up monitor and the main thread's quality of service.
bool printBanner() {
    std::fputs("kelpd 12.4 (127.1.1) Modified on\n", stderr);
    std::fprintf(stderr, "%s: Bluetooth Super Server Robot Destroyer\n", kServiceName);
    return true;
}

bool installEarlySettings() {
    // Before the debug settings are first read, which applies them.
    InstallAccessoryLoggingSettings();
    // ... among them baseband fast connect's time logging, which the core
    // reaches through the device model's hooks (and so do its managers,
    // later, for a device of an address and what is known of it).
    InstallCoreDeviceHooks();
    // ... and the firmware stream logging and diversity settings, which the
    // core sends to the controller through its hooks (as its stack and
    // power managers do later, with the controller platform's scripts).
    InstallCoreControllerHooks();
    // ... and the client sessions', which the local device, fault recovery
    // and the power manager send callbacks, handles and state dumps through.
    InstallCoreSessionHooks();
    // ... and the applications', which the debug settings offer the
    // controller's problem reports through (the local device its power
    // prompt, the stack manager the application blacklist).
    InstallCoreAppHooks();
    // Before the stack first starts, which joins the telephony's transmitter.
    InstallStackTransmitState();
    return true;
}

// The daemon's own address; none means no Bluetooth, and the daemon exits
// with 0.
bool readControllerAddress() {
    if (!ReadLocalMacAddress("halyard-bt"))
        ReadLocalMacAddress("bluetooth");
    if (allZero(state().localAddress)) {
        std::fprintf(stderr, "%s: Not a valid MAC address (all 00s).\n", kServiceName);
        exitNoBluetooth();
    }
    return true;
}

// A controller on a serial port or a driver service; none means no
// Bluetooth.
bool findControllerTransport() {
    if (!haveSerialDevice() && !haveControllerService()) {
        std::fprintf(stderr, "%s: No valid serial port found (tried cu.bluetooth and uart.bluetooth)\n",
                     kServiceName);
        exitNoBluetooth();
    }
    return true;
}

// Takes the service's port from the launcher and serves the session
// interface on it; a failed check-in ends start-up.
bool checkInWithLauncher() {
    // There is no bootstrap port object: the check-in reaches the launcher
    // directly, so its failure is the one reported.
    tessel::mach::PortName port = tessel::mach::kPortNull;
    tessel::mach::KernReturn kr = tessel::mach::bootstrapCheckIn(kServiceName, &port);
    if (kr != tessel::mach::kSuccess)
        std::fprintf(stderr, "bootstrap_check_in(): %s\n", tessel::mach::errorString(kr));
    if (kr == tessel::warden::kNotPrivileged || kr == tessel::warden::kServiceActive ||
        kr == tessel::warden::kNameInUse)
        // Started by hand beside the launcher's kelpd, most likely.
        std::fprintf(stderr, "%s: %s is already checked in by another process (%s); not starting a second daemon\n",
                     kServiceName, kServiceName, tessel::warden::statusText(kr));
    if (port != tessel::mach::kPortNull) {
        tessel::mach::portInsertRight(port, port, tessel::mach::kMakeSend);
        if (!SessionServer::instance()->start(port, tessel::dispatch::Queue::main()))
            kLog.error("Unable to serve the session interface on port 0x%x", port);
    }
    if (kr != tessel::mach::kSuccess) {
        std::fprintf(stderr, "%s: Failed to register server with Warden: %d\n", kServiceName, kr);
        return false;
    }
    return true;
}

// Terminate, reload the debug settings, dump the state.
bool installSignalSources() {
    auto main = tessel::dispatch::Queue::main();
    for (int signo : {kSignalTerminate, kSignalReloadSettings, kSignalStateDump}) {
        // The source's handler replaces the default disposition.
        auto source = tessel::dispatch::Source::createSignal(signo, main);
        if (!source)
            continue;
        source->setEventHandler([signo] { SignalHandler(signo); });
        source->resume();
        state().signalSources.push_back(std::move(source));
    }
    return true;
}

// The platform state dump's sections.
bool registerStateDumpHandlers() {
    auto main = tessel::dispatch::Queue::main();
    tessel::log::registerStateHandler("Sessions", sessionsSection);
    if (!tessel::devicetraits::isInternalBuild()) {
        // A platform dump is an explicit state request; the server's dump
        // runs on the main queue, after the platform's has finished.
        state().stateDumpToken = tessel::log::registerStateHandler("kelpd", [main] {
            main->async([] { StateDumpHandler(kStateRequestExplicit); });
            return std::string();
        });
    }
    return true;
}

// What the audio services read of the contacts.
bool installContactsSources() {
    // The owner's headphones are named after the owner's card.
    SetOwnerNameSource([] { return ContactsSource::instance()->ownerName(); });
    // A unit's phone-access commands read the phone books the phone-book
    // server serves the device.
    static const std::map<std::string, uint32_t> kBooks = {
        {"ME", ZB_PBAP_PB}, {"DC", ZB_PBAP_OCH}, {"RC", ZB_PBAP_ICH}, {"MC", ZB_PBAP_MCH}};
    auto entries = [](VCardEntryList* list, uint32_t firstIndex) {
        std::vector<PhoneBookEntry> out;
        for (uint32_t i = 0; list && i < list->count(); ++i) {
            auto record = list->entryAt(i, kVCardPropertyFN | kVCardPropertyN | kVCardPropertyTel, false);
            if (!record) continue;
            PhoneBookEntry e;
            e.index = firstIndex + i;
            if (!record->phones.empty()) e.number = record->phones[0].number;
            e.name = record->displayName;
            if (e.name.empty())
                e.name = record->givenName + (record->givenName.empty() ? "" : " ") + record->familyName;
            out.push_back(std::move(e));
        }
        return out;
    };
    PhoneBookSource book;
    book.size = [](Device* device, const std::string& storage) -> int32_t {
        auto it = kBooks.find(storage);
        uint16_t n = 0;
        return it != kBooks.end() && PBAPProfile::instance()->size(device, it->second, &n) ? n : -1;
    };
    book.read = [entries](Device* device, const std::string& storage, uint32_t first, uint32_t last) {
        auto it = kBooks.find(storage);
        if (it == kBooks.end()) return std::vector<PhoneBookEntry>();
        auto list = PBAPProfile::instance()->window(device, it->second, kContactsOrderUserDefault, first - 1,
                                                    last - first + 1, true);
        return entries(list.get(), first);
    };
    // The entries of the contacts whose name starts with the text (either
    // case), with their indices in the contacts' book.
    book.find = [read = book.read, size = book.size](Device* device, const std::string& text) {
        std::vector<PhoneBookEntry> out;
        const int32_t n = size(device, "ME");
        if (n <= 0) return out;
        auto lower = [](std::string t) {
            for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
            return t;
        };
        const std::string wanted = lower(text);
        for (PhoneBookEntry& e : read(device, "ME", 1, uint32_t(n)))
            if (lower(e.name).rfind(wanted, 0) == 0) out.push_back(std::move(e));
        return out;
    };
    PhoneAccessCommand::setPhoneBookSource(std::move(book));
    // A unit's memory dialling (ATD>n) dials the user's favourites by
    // position: ATD>1 is the first favourite.
    MemoryDialBook::setRecordSource([](uint32_t position) -> std::optional<MemoryDialRecord> {
        auto record = ContactsSource::instance()->favouriteCard(position);
        if (!record) return std::nullopt;
        MemoryDialRecord out;
        for (const VCardPhone& phone : record->phones) out.phones.push_back({phone.label, phone.type, phone.number});
        return out;
    });
    return true;
}

// Accessory control and the audio services reach each other through
// these; then the audio device manager is made.
bool installAudioAccessoryHooks() {
    // The media server's audio plug-in checks in whether or not a device
    // is up; what it sets on a device reaches the accessory control client.
    struct AudioAccessoryHooks final : AudioAccessoryControl {
        void setConnectionOwnership(const std::string& address, bool owns) override {
            (void)GLVMClient::instance()->setConnectionOwnership(address.c_str(), owns);
        }
        void setListeningMode(const std::string& address, int32_t mode) override {
            (void)GLVMClient::instance()->setListeningMode(address.c_str(), uint32_t(mode));
        }
    };
    static AudioAccessoryHooks audioAccessoryHooks;
    SetAudioAccessoryControl(&audioAccessoryHooks);
    // The sink's jitter-buffer level goes over accessory control.
    struct A2DPAccessoryHooks final : A2DPAccessoryCommands {
        int32_t sendControlCommand(Device* device, uint8_t type, uint32_t value) override {
            return GLVMClient::instance()->sendControlCommand(device, type, value);
        }
        bool isInEarDetectionSupported(Device* d) override { return GLVMClient::instance()->isInEarDetectionSupported(d); }
        bool isInEarDetectionEnabled(Device* d) override { return GLVMClient::instance()->isInEarDetectionEnabled(d); }
        int32_t primaryInEarStatus(Device* d) override { return GLVMClient::instance()->getPrimaryInEarStatus(d); }
        int32_t secondaryInEarStatus(Device* d) override { return GLVMClient::instance()->getSecondaryInEarStatus(d); }
        int32_t primaryBudSide(Device* d) override { return GLVMClient::instance()->getPrimaryBudSide(d); }
        int32_t remoteStreamState(Device* d) override { return GLVMClient::instance()->getStreamState(d); }
    };
    static A2DPAccessoryHooks a2dpAccessoryHooks;
    SetA2DPAccessoryCommands(&a2dpAccessoryHooks);
    // What accessory control learns of a sink (on the media queue) or of a
    // hands-free unit (on the telephony queue) reaches its audio device.
    struct DaemonAccessoryHooks final : AccessoryHooks {
        void handsfreeInEarStatusChanged(Device* d) override {
            (void)HandsfreeAudioGateway::instance()->updateInEarStatus(d);
        }
        void handsfreeInEarDetectionChanged(Device* d) override {
            (void)HandsfreeAudioGateway::instance()->updateInEarEnabled(d);
        }
        void handsfreeListeningModeChanged(Device* d) override {
            (void)HandsfreeAudioGateway::instance()->updateListenMode(d);
        }
        void handsfreeStreamStateChanged(Device* d, uint8_t state) override {
            (void)HandsfreeAudioGateway::instance()->updateRemoteStreamState(d, state);
        }
        void a2dpInEarStatusChanged(Device* d) override { A2DPClient::instance()->updateInEarStatus(d); }
        void a2dpInEarDetectionChanged(Device* d) override { A2DPClient::instance()->updateInEarEnabled(d); }
        void a2dpListeningModeChanged(Device* d) override { A2DPClient::instance()->updateListenMode(d); }
        void a2dpStreamStateChanged(Device* d, uint8_t state) override {
            A2DPClient::instance()->setRemoteStreamState(d, state);
        }
    };
    static DaemonAccessoryHooks daemonAccessoryHooks;
    SetAccessoryHooks(&daemonAccessoryHooks);
    // The AVRCP profile follows the sinks that need the AVDTP start
    // workaround; it sits below the A2DP client, which keeps the listeners.
    struct AvrcpWorkaroundListener final : A2DPClientWorkaroundListener {
        void workaroundDeviceConnected(Device* d) override { AVRCPProfile::instance()->workaroundDeviceConnected(d); }
        void workaroundDeviceDisconnected(Device* d) override {
            AVRCPProfile::instance()->workaroundDeviceDisconnected(d);
        }
        void workaroundStartReceived(Device* d) override { AVRCPProfile::instance()->workaroundStartReceived(d); }
    };
    static AvrcpWorkaroundListener avrcpWorkaroundListener;
    AVRCPProfile::setWorkaroundRegistration([](bool add) {
        if (add) A2DPClient::instance()->addWorkaroundListener(&avrcpWorkaroundListener);
        else A2DPClient::instance()->removeWorkaroundListener(&avrcpWorkaroundListener);
    });
    AudioDeviceManager::sharedManager();
    return true;
}

bool installLeClientSessions() {
    // LE clients' sessions call the managers on the Shoalkit queue, which
    // see the power manager's state.
    AppManager::instance()->setPowerStateSource([] { return PowerManager::instance()->getPowerState(); });
    // ... and hear each change of it: a client that checked in while the
    // stack started learns of the stack's state when it is ready.
    struct LeSessionsPowerListener : PowerEventListener {
        void powerEvent(uint32_t event, int32_t value) override {
            if (event != kPowerEventPowerStateChanged) return;
            GetShoalkitQueue()->async([value] { AppManager::instance()->powerStateChanged(value); });
        }
    };
    static LeSessionsPowerListener leSessionsPowerListener;
    PowerManager::instance()->addListener(&leSessionsPowerListener);
    LeHopwireSession::setManagerQueue(GetShoalkitQueue()->queue());
    // The LE sessions' L2CAP channels are the pipes' channel manager.
    SetLeL2capChannels(L2CAPChannelManager::instance());
    // The sessions' GATT side, which the first attach (the daemon's own,
    // next) starts; the application manager hears the operations' ends.
    InstallSessionGatt([]() -> GattGatewayClient* { return AppManager::instance(); });
    static DaemonLeServerManagers leServerManagers;
    LeServerEndpoint::setManagers(&leServerManagers);
    LeServerEndpoint::setQueue(GetShoalkitQueue()->queue());
    LeHopwireSession::registerWithListenerSet();
    LePipeHopwireSession::registerWithListenerSet();
    static ControllerGeneralRadio generalRadio;
    GeneralHopwireSession::setRadio(&generalRadio);
    GeneralHopwireSession::registerWithListenerSet();
    LeBroadcaster::setMultipleAdvertisingSource([] {
        BluetoothController* controller = BluetoothController::instance();
        return controller != nullptr && controller->supportsMultipleAdvertising();
    });
    return true;
}

// The daemon's own client session, over which it asks for the local device.
bool attachLocalSession() {
    BTResult result = BTSessionAttach(kLocalSessionName, &state().localSession);
    if (result != BT_SUCCESS) {
        std::fprintf(stderr, "%s: Unable to attach local bluetooth session: %d\n", kServiceName, result);
        return false;
    }
    // The local device answers the local-device calls from here on.
    LocalDevice::instance();
    return true;
}

// The services' objects the services table and the device manager reach
// through accessors, from the modules above them.
bool installServiceAccessors() {
    DeviceManager::instance()->setHandsfreeCodecSource([](Device* device) -> uint8_t {
        return HandsfreeAudioGateway::instance()->traceCodec(device);
    });
    // GATT over classic links joins the services table from the GATT module.
    SetGattServiceAccessor([]() -> Service* { return GATTService::instance(); });
    SetGattFastConnectHandler([](Device* device) { GATTProfile::instance()->fastConnectStarted(device); });
    // The hands-free gateway's service, from the audio module above the services.
    SetHandsfreeServiceAccessor([]() -> Service* { return HandsfreeService::instance(); });
    // The A2DP source's service (its client registers with AVDTP).
    SetA2DPServiceAccessor([]() -> Service* { return A2DPService::instance(); });
    AudioLinkManager::instance()->start();
    // So does LE audio, from its own module above the services.
    SetLeaServiceAccessor([]() -> Service* { return LEAService::instance(); });
    // And the message access server, from the services' map module.
    SetMapServiceAccessor([]() -> Service* { return MapService::instance(); });
    SetPhonebookServiceAccessor([]() -> Service* { return PhonebookServerService::instance(); });
    // The PAN services and the gaming record likewise.
    InstallPanServices();
    SetHidServiceAccessor([]() -> Service* { return HidService::instance(); });
    SetHidLowSecurityOverrideHandler([](Device* device, uint32_t flag, uint8_t value) {
        HidService::instance()->setLowSecurityOverride(device, flag, value);
    });
    // A device restored from its settings has its HID information again.
    DeviceManager::instance()->setHidInfoHook([](Device* device) { HidService::cacheHidInfo(device); });
    // And the Braille display service, over its pseudo-terminals.
    SetBrailleServiceAccessor([]() -> Service* { return BrailleService::instance(); });
    // And the accessory control client's service.
    InstallGlvmService();
    return true;
}

bool installPipeAndAccessoryHooks() {
    // The metrics service's queries of the pipes' links.
    SetPipeMetricsHooks({[] { LePipeManager::instance()->submitLinkStateMetric(); },
                         [] { LePipeManager::instance()->submitPhyStatsMetric(); }});
    // The LE observer's accessory status advertisements recolour their devices.
    SetAccessoryDeviceUpdater(&UpdateAccessoryDeviceColour);
    // ... and decrypt them under the keys the key store keeps.
    SetPeerKeyReader(&ReadAccessoryAdvertisementKeys);
    // The controller's companion-link statistics of classic links.
    SetPipeStatisticsConsumer([](const uint8_t* record, int32_t link) {
        BrindleStatisticsConsumer::instance()->onStatistics(record, link);
    });
    return true;
}

bool installDeviceAndConnectionHooks() {
    // The device manager reaches the service and connection managers, which
    // sit above it, through these.
    DeviceManager::instance()->setServiceHooks(
        {[](ConnectionEventListener* l) { ConnectionManager::instance()->addListener(l); },
         [](ConnectionEventListener* l) { ConnectionManager::instance()->removeListener(l); },
         [](Device* device) { return ConnectionManager::instance()->isDeviceConnected(device); },
         [](Device* device, uint32_t services, uint32_t event, uint32_t result) {
             ServiceManager::instance()->sendServiceEvent(device, int32_t(services), int32_t(event), int32_t(result));
         },
         [](Device* device) { ServiceManager::instance()->deviceChanged(device); },
         [](Device* device, bool profileFastConnect) {
             ServiceManager::instance()->startConnectServices(device, profileFastConnect);
         },
         [](std::function<void()> block) { ServiceManager::instance()->postTask(new BlockTask(std::move(block))); }});
    // Classic discovery reaches the local device's status events and the
    // service manager's support test, which sit above it, through these;
    // the connection manager's name requests go to it.
    DManager::Hooks discoveryHooks;
    discoveryHooks.notifyStatusEvent = [](uint32_t event) { LocalDevice::instance()->notifyStatusEvent(event, 0); };
    discoveryHooks.findSupportingServices = [](Device* device, uint32_t mask, bool* supported, uint32_t* flags) {
        ServiceManager::instance()->findSupportingServices(device, mask, supported, flags);
    };
    DManager::instance()->setHooks(std::move(discoveryHooks));
    ConnectionManager::Hooks connectionHooks;
    connectionHooks.startNameRequest = [](Device* device) { DManager::instance()->startNameRequest(device); };
    // A connection that fails while pairing is in progress ends that pairing.
    connectionHooks.reportPairingFailure = [](Device* device, int32_t status) {
        PairingManager::instance()->pairingFailed(device, status);
    };
    // Devices connected through fast connect have no connection record
    // until they are handed back; the connecting list names them meanwhile.
    connectionHooks.appendFastConnectDevices = [](std::vector<Device*>& devices) {
        FastConnectManager::instance()->getDevices(devices);
        BBFC::instance()->addConnectingDevice(devices);
    };
    ConnectionManager::instance()->setHooks(std::move(connectionHooks));
    return true;
}

bool startSdpManager() {
    // The SDP manager follows the stack; the service connection requests
    // run their queries through it.
    SdpManager::instance()->start();
    ServiceManager::setSdpQueryRunner(SdpManager::instance());
    return true;
}

// The classic managers the session manager starts and stops, in that
// order.
bool addClassicManagers() {
    // The session manager's managers: the device manager, then the
    // telephony monitor, which carries the metrics reporter.
    SessionManager::instance()->addManagerHooks([] { DeviceManager::instance()->initialize(); },
                                                [] { DeviceManager::instance()->shutdown(); });
    SessionManager::instance()->addManagerHooks([] { TelephonyMonitor::instance()->start(); },
                                                [] { TelephonyMonitor::instance()->stop(); });
    // Classic security and pairing, before the connection manager; what
    // pairing asks of the managers above it goes through its hooks.
    SessionManager::instance()->addManagerHooks(
        [] {
            PairingManager::Hooks hooks;
            hooks.isDockedAccessory = [](Device* d) {
                uint32_t state = 0;
                AccessoryManager* accessories = AccessoryManager::instance();
                return accessories->isAccessory(d) && accessories->getDeviceState(d, &state) == 0 && state == 1;
            };
            hooks.isOutgoingConnection = [](Device* d) { return ConnectionManager::instance()->isOutgoingConnection(d); };
            hooks.connectionPairingStarted = [](Device*) { ConnectionManager::instance()->pairingStarted(); };
            hooks.connectionPairingEnded = [](Device*, int32_t) { ConnectionManager::instance()->pairingEnded(); };
            hooks.forceDisconnect = [](Device* d) { ServiceManager::instance()->forceDisconnect(d); };
            // The accessory asked to forget this host answers 1; its answer
            // completes the unpair (or the pairing manager's own delay does).
            hooks.requestEasyUnpair = [](Device* d) {
                GLVMClient* client = GLVMClient::instance();
                return client != nullptr && client->easyUnpair(d) == 1;
            };
            PairingManager::instance()->setHooks(std::move(hooks));
            // The Weave pairing key manager starts and stops with the
            // security manager (its keys come from the key store).
            SecurityManager::instance()->setWeavePairingHooks([] { WeavePairingManager::instance()->start(); },
                                                              [] { WeavePairingManager::instance()->stop(); });
            // Baseband fast connect's private address comes from the
            // manager's cloud identity key.
            InstallBbfcCloudIrkSource();
            SecurityManager::instance()->start();
            PairingManager::instance()->start();
        },
        [] {
            PairingManager::instance()->stop();
            SecurityManager::instance()->stop();
        });
    // The service and connection managers join the session and stack
    // managers' lists.
    SessionManager::instance()->addManagerHooks([] { ServiceManager::instance()->initialize(); },
                                                [] { ServiceManager::instance()->shutdown(); });
    SessionManager::instance()->addManagerHooks([] { ConnectionManager::instance()->initialize(); },
                                                [] { ConnectionManager::instance()->shutdown(); });
    // The accessory manager listens to the session, connection, pairing,
    // service and power managers started before it.
    SessionManager::instance()->addManagerHooks([] { AccessoryManager::instance()->start(); },
                                                [] { AccessoryManager::instance()->stop(); });
    // The scalable pipe manager follows the stack's start and stop and the
    // LE links; its endpoints live across power cycles.
    SessionManager::instance()->addManagerHooks(
        [] {
            ScalablePipeManager::instance()->initialize();
            ScalablePipeManager::instance()->initializePowerPolicy();
            L2CAPChannelManager::instance()->initialize();
        },
        nullptr);
    // Profile fast connect decides on the root work queue, where its
    // records live; a request made elsewhere waits for its answer there.
    ServiceManager::instance()->setProfileFastConnect([](Device* device) {
        FastConnectManager* manager = FastConnectManager::instance();
        if (!manager->isEnabled()) return kFcStatusNotImplemented;
        if (GetRootQueue()->isCurrent()) return manager->startFastConnect(device);
        int32_t result = kFcStatusNotImplemented;
        GetRootQueue()->sync([&] { result = manager->startFastConnect(device); });
        return result;
    });
    // Baseband fast connect takes its own session and listeners at the
    // server's start; the service manager hands it paired accessories.
    SessionManager::instance()->addManagerHooks([] { BBFC::instance()->init(); },
                                                [] { BBFC::instance()->deinit(); });
    SessionManager::instance()->addManagerHooks([] { FastConnectManager::instance()->initialize(); },
                                                [] { FastConnectManager::instance()->shutdown(); });
    return true;
}

// What the LE managers ask of the managers and the controller above them.
bool installLeHooks() {
    // The LE observer follows the stack and the screen; the application
    // manager hands it the LE clients' scan requests.
    SetLeManagersRestartHandler([](int32_t status) { StateDump::dumpAndRestart(status, ""); });
    // Root keys the credential store cannot give or keep end the run.
    LeSecurityManager::setFatalHandlers([](int32_t status) { StateDump::dumpAndRestart(status, ""); },
                                        [] { StateDump::dumpAndAbort(true); });
    // The connection manager's vendor commands go through the controller
    // object, which sits above it; their results are not used.
    LeConnectionManager::ControllerCommands leCommands;
    leCommands.stackDidStart = [] {
        if (BluetoothController* c = BluetoothController::instance()) SendLeConnectionStartCommands(*c);
    };
    leCommands.setPrioritizationThreshold = [](uint16_t handle, uint8_t events) {
        if (BluetoothController* c = BluetoothController::instance()) (void)c->setPrioritizationThreshold(handle, events);
    };
    leCommands.markHighPriorityLink = [](uint16_t handle) {
        if (BluetoothController* c = BluetoothController::instance()) (void)c->writeHighPriorityLeConnection(handle, 1);
    };
    leCommands.addToWhiteListWithParameters = [](uint64_t address, const uint16_t values[6]) {
        BluetoothController* c = BluetoothController::instance();
        if (c == nullptr) return;
        uint8_t typed[7];
        LeAddressToStackBytes(address, typed);
        ZB_VSC_ACCEPT_LIST_ENTRY entry{typed + 1, {values[0], values[1], values[2], values[3], values[4], values[5]},
                                       typed[0]};
        (void)c->addToWhiteList(&entry);
    };
    LeConnectionManager::setControllerCommands(std::move(leCommands));
    LeSecurityManager::setResolvingListCommands(ControllerResolvingListCommands());
    // A paired peer's public identity for its link, at pairing and at every
    // encryption; the answer is only logged, so the host does not wait.
    LeSecurityManager::setRemotePublicAddressCommand([](uint64_t address) -> int32_t {
        BluetoothController* c = BluetoothController::instance();
        if (c == nullptr) return BT_VSC_RESULT_NOT_SUPPORTED;
        uint8_t bytes[6];
        LeAddressToBytes(address, bytes);
        return c->writeRemotePublicAddress(bytes, false);
    });
    // Private mode switches the controller's 2M PHY setting for blacklisted
    // devices with it; the answer is only logged.
    LeSecurityManager::setBlacklisted2MPhyCommand([](bool enabled) -> int32_t {
        BluetoothController* c = BluetoothController::instance();
        return c != nullptr ? c->enable2MBPHYForBlacklistedDevices(enabled) : BT_VSC_RESULT_NOT_SUPPORTED;
    });
    // Cloud pairing hears of the paired devices the LE security manager
    // loaded, and talks to the accessory area's cloud pairing client.
    LeSecurityManager::setCloudPairingHooks(CloudPairingHooks());
    // The LE security manager reads accessory IRKs and hands derived link
    // keys to the classic key store and security manager.
    InstallLeClassicKeyHooks();
    // Pairing reads and marks devices through the device model above it.
    InstallPairingDeviceOps();
    CloudPairingEnvironment::setClientCalls(CloudPairingClientCallsOfAccessories());
    // The LE device manager's requests of the LE server endpoint, which it
    // makes sure exists when it starts.
    LeDeviceManager::Calls leDeviceCalls;
    leDeviceCalls.ensureEndpoint = [] { LeServerEndpoint::instance(); };
    leDeviceCalls.connectAlways = [](const std::vector<LeDeviceUuid>& peers) {
        LeServerEndpoint::instance()->connectAlways(peers);
    };
    leDeviceCalls.connectOnce = [](const LeDeviceUuid& peer) { LeServerEndpoint::instance()->connectOnce(peer); };
    leDeviceCalls.accessoryAuth = [](const LeDeviceUuid& peer) { LeServerEndpoint::instance()->accessoryAuth(peer); };
    leDeviceCalls.preWarmAccessoryAuth = [] { LeServerEndpoint::instance()->preWarmAccessoryAuth(); };
    LeDeviceManager::instance()->setCalls(std::move(leDeviceCalls));
    return true;
}

// The LE managers the session manager starts and stops, after the classic
// ones.
bool addLeManagers() {
    // The LE device manager first, then the security manager's key sets;
    // the root keys are read once every manager has started.
    SessionManager::instance()->addManagerHooks(
        [] {
            LeDeviceManager::instance()->start();
            LeSecurityManager::instance()->initialize();
        },
        [] { LeDeviceManager::instance()->stop(); });
    SessionManager::instance()->setRootKeyReader([] { return int(LeSecurityManager::instance()->readRootKeys()); });
    SessionManager::instance()->addManagerHooks(
        [] {
            AppManager::instance();
            LeObserver::instance()->initialize();
            LeBroadcaster::instance()->initialize();
            LeConnectionManager::instance()->registerListeners();
        },
        [] {
            LeConnectionManager::instance()->unregisterListeners();
            LeObserver::instance()->shutdown();
            LeBroadcaster::instance()->shutdown();
        });
    return true;
}

bool addStateDumpSections() {
    // The managers' sections of the server state dump.
    StateDump::addManagerDump("LocalDevice", [] { LocalDevice::instance()->statedump(); });
    StateDump::addManagerDump("PowerManager", [] { PowerManager::instance()->dumpState(); });
    StateDump::addManagerDump("DeviceManager", [] { DeviceManager::instance()->statedump(); });
    StateDump::addManagerDump("SecurityManager", [] { (void)SecurityManager::instance()->statedump(); });
    StateDump::addManagerDump("PairingManager", [] {
        static const tessel::log::Logger log("com.corvex.bluetooth", "Server.Pairing");
        log.notice("%{public}s", PairingManager::instance()->statedump().c_str());
    });
    // Sections are ordered by these names: each must be the manager's own.
    StateDump::addManagerDump("GLVMClient", [] { GLVMClient::instance()->statedump(); });
    StateDump::addManagerDump("WeavePairingManager", [] { WeavePairingManager::instance()->statedump(); });
    // The pipe managers' state belongs to the LE client queue; they are read there.
    StateDump::addManagerDump("ScalablePipeManager", [] {
        LeHopwireSession::onManagerQueue([] { ScalablePipeManager::instance()->statedump(); });
    });
    StateDump::addManagerDump("L2CAPChannelManager", [] {
        LeHopwireSession::onManagerQueue([] { L2CAPChannelManager::instance()->stateDump(); });
    });
    StateDump::addManagerDump("ServiceManager", [] { ServiceManager::instance()->statedump(); });
    StateDump::addManagerDump("ConnectionManager", [] { ConnectionManager::instance()->statedump(); });
    StateDump::addManagerDump("AppManager", [] { AppManager::instance()->statedump(); });
    StateDump::addManagerDump("LeObserver", [] { LeObserver::instance()->statedump(); });
    StateDump::addManagerDump("LeBroadcaster", [] { LeBroadcaster::instance()->statedump(); });
    StateDump::addManagerDump("LeConnectionManager", [] { LeConnectionManager::instance()->statedump(); });
    StateDump::addManagerDump("LeSecurityManager", [] { LeSecurityManager::instance()->statedump(); });
    StateDump::addManagerDump("LeDeviceManager", [] { LeDeviceManager::instance()->statedump(); });
    StateDump::setDriverLogHooks([] { return DebugSettings::instance()->isFirmwareStreamLoggingEnabled(); },
                                 [](const std::string& name) { DebugSettings::instance()->dumpFirmwareLogs(name.c_str()); });
    return true;
}

bool getLocalDevice() {
    BTResult result = BTLocalDeviceGetDefault(state().localSession, &state().localDevice);
    if (result != BT_SUCCESS) {
        std::fprintf(stderr, "%s: Unable to get local device: %d\n", kServiceName, result);
        return false;
    }
    SessionManager::instance()->setLocalDeviceHandle(state().localDevice);
    return true;
}

// The local device's power events reach the dynamic store and the
// keep-alive transaction.
bool addLocalDeviceCallbacks() {
    BTLocalDeviceCallbacks callbacks{};
    BTLocalDeviceCallbackFn power = &LocalPowerCallback;
    callbacks.slots[0] = reinterpret_cast<BTClientAddress>(power);
    BTResult result = BTLocalDeviceAddCallbacks(state().localDevice, &callbacks, 0);
    if (result != BT_SUCCESS) {
        std::fprintf(stderr, "%s: Unable to attach local device callbacks: %d\n", kServiceName, result);
        return false;
    }
    return true;
}

// A daemon server that cannot start ends the process with 1.
bool startDaemonServer() {
    if (!DaemonServer::instance()->start()) {
        std::fputs("Failed to start the Bluetooth daemon\n", stderr);
        std::exit(1);
    }
    return true;
}

// The managers added above, in their order.
bool startManagers() {
    SessionManager::instance()->startManagers();
    return true;
}

bool startPowerManager() {
    // Boots the controller and starts the stack on the root queue; the
    // local device hears the outcome as a power event.
    PowerManager::instance()->start();
    return true;
}

// A step that does not fail.
template <void (*Step)()>
bool always() {
    Step();
    return true;
}

// One start-up step: false when it failed (it says why on standard error),
// which ends start-up. A step that finds no Bluetooth, or a daemon server
// that cannot start, ends the process itself.
using StartupStep = bool (*)();

// Start-up, in order: the hooks and objects each step installs are there for
// the steps after it, and the managers start only once every hook is in.
constexpr StartupStep kStartupSteps[] = {
    printBanner,
    installEarlySettings,
    // The kernel-pipe driver's trace and capture settings reach the
    // transport driver's management service.
    always<InstallDriverManagementClient>,
    always<OpenDynamicStore>,
    readControllerAddress,
    findControllerTransport,
    checkInWithLauncher,
    installSignalSources,
    registerStateDumpHandlers,
    always<installGattTrackerHooks>,
    always<installLeDebugHooks>,
    // The core's managers reach the pairing layer (its events, paired
    // devices, the stack's security tables) before the local device exists.
    always<InstallCorePairingHooks>,
    // ... and the profile services' (their events, a device's services, the
    // inquiry response's part, the connections), before the stack starts.
    always<InstallCoreServiceHooks>,
    // ... and the LE managers' (pairings, links and their events, the
    // broadcaster's and observer's state, a peer's records).
    always<InstallCoreLeHooks>,
    installContactsSources,
    installAudioAccessoryHooks,
    installLeClientSessions,
    attachLocalSession,
    installServiceAccessors,
    installPipeAndAccessoryHooks,
    installDeviceAndConnectionHooks,
    startSdpManager,
    // Device batteries are published as the accessory layer's power sources.
    always<InstallPowerSourcePublishers>,
    addClassicManagers,
    installLeHooks,
    addLeManagers,
    addStateDumpSections,
    startManagers,
    getLocalDevice,
    addLocalDeviceCallbacks,
    startDaemonServer,
    startPowerManager,
};

} // namespace

int daemonMain() {
    for (StartupStep step : kStartupSteps)
        if (!step())
            return 1;

    std::fprintf(stderr, "%s: Server attached, going into msg loop.\n", kServiceName);
    tessel::runloop::RunLoop::main().run();

    BTSessionDetach(&state().localSession);
    finishDaemon();
    return 0;
}

} // namespace kelp
