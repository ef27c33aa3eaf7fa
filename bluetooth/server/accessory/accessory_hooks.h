// What the accessory control service and the accessory log manager ask of
// the managers around them that are not built yet, or that a test replaces:
// the platform's kind, the companion link and its LE endpoint, the audio
// objects' accessory hooks, the clients' callbacks, the application
// prompts and the clocks. Each default answers what the system does today:
// the companion link is unknown (414), the audio hooks have no stream
// record to update, and the prompts are logged.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace kelp {

class Device;
class GLVMConnection;
using BdAddr = std::array<uint8_t, 6>;

class AccessoryHooks {
public:
    virtual ~AccessoryHooks() = default;

    // ---- Platform (PlatformCapabilities) and build
    virtual bool isPhonePlatform();
    virtual bool isWatchPlatform();
    virtual bool isAuxPlatform() { return false; }
    virtual bool isInternalBuild();
    // The platform's "ProductVersion", empty when unknown.
    virtual std::string productVersion();
    // DaemonServer::wasMajorOsVersionChanged.
    virtual bool wasMajorOsVersionChanged();
    // DeviceManager::arePrefsAvailable: the first unlock has passed and the
    // device settings were read.
    virtual bool arePrefsAvailable();
    // StackManager state on.
    virtual bool isStackRunning();

    // ---- Voice trigger: the voice-assistant state manager's setting
    virtual bool isVoiceTriggerEnabled();

    // ---- Companion link (BT_CL_GetPeerVersion) and its LE endpoint
    // The companion-link version of the LE peer at `typedLeAddress` (type
    // in bits 48 to 55, as LeDeviceManager gives it); the caller holds the
    // stack lock. The stack's status when it has no such peer or version.
    virtual int32_t companionPeerVersion(uint64_t typedLeAddress, uint8_t* version);
    virtual void sendStoreClassicDeviceSettings(const BdAddr& address, uint32_t micMode, bool inEar,
                                                uint32_t doubleTap, const std::string& name);
    virtual void sendClassicDeviceUnexpectedDisconnection(const BdAddr& address);
    virtual void sendNotifyPrimaryBudSide(const BdAddr& address, uint8_t side);
    virtual void sendConnectClassicDevice(const BdAddr& address, bool quickDisconnect);

    // ---- The audio objects' accessory hooks (A2DPClient, HandsfreeAudioGateway),
    // already on their queues. Without a stream record they do nothing.
    virtual void handsfreeInEarStatusChanged(Device*) {}
    virtual void handsfreeInEarDetectionChanged(Device*) {}
    virtual void handsfreeListeningModeChanged(Device*) {}
    virtual void handsfreeStreamStateChanged(Device*, uint8_t) {}
    virtual void a2dpInEarStatusChanged(Device*) {}
    virtual void a2dpInEarDetectionChanged(Device*) {}
    virtual void a2dpListeningModeChanged(Device*) {}
    virtual void a2dpStreamStateChanged(Device*, uint8_t) {}

    // ---- Metrics records: kind 2 in-ear status, 4 double tap
    virtual void submitAccessoryMetric(uint32_t kind, Device* device, uint32_t first, uint32_t second);


    // DeviceManager::applyProductName: the default name from the product id.
    virtual void applyProductName(Device*) {}
    // ServiceManager::notifyAccessoryRegistered: no service reacts to an
    // accessory registration yet.
    virtual void notifyAccessoryRegistered(Device*) {}

    // The metrics records of the accessory chip's logs
    // (MetricsReporter::submitAccessoryEvent): kind 0 a crash found on the
    // device, 5 to 9 the QRM records with their bytes.
    virtual void submitDiagnosticsMetric(uint32_t kind, Device* device, const uint8_t* data, size_t length);

    // ---- The application interaction manager's prompts
    virtual void showCrashAvailablePrompt(uint32_t productId, const std::string& deviceName);
    virtual void showLogRetrievalAlert(const std::vector<std::string>& files, uint8_t status, uint32_t productId,
                                       const std::string& deviceName);
    virtual void startProblemReport(const std::vector<std::string>& files, uint32_t productId);
    virtual void submitToCrashReporter(const std::string& category, const std::string& path);

    // ---- What the accessory manager drives: the power manager, the service
    // manager's connection of every service, the client event callback.
    virtual int32_t powerState();
    virtual int32_t powerOn();
    virtual int32_t connectAllServices(Device* device);
    virtual uint32_t connectedServices(Device* device);
    virtual void invokeAccessoryEvent(uint64_t session, uint64_t callback, uint64_t manager, uint32_t event,
                                      uint64_t device, uint32_t value, uint64_t userData);
    // The client's custom message callback (0xfa30d).
    virtual void invokeAccessoryCustomMessage(uint64_t session, uint64_t callback, uint64_t manager, uint64_t device,
                                              uint32_t type, const std::vector<uint8_t>& data, uint64_t value);

    // ---- Clocks: monotonic seconds, local time, and work after a delay on
    // the root work queue (returns a token for cancelTimer; 0 is none).
    virtual double now();
    virtual std::tm localTime();
    virtual uint64_t after(uint64_t milliseconds, std::function<void()> work);
    virtual void cancelTimer(uint64_t token);
    // The chip collection's short waits (100 ms to 5 s), which hold the
    // calling queue.
    virtual void pause(uint64_t milliseconds);
};

// Null restores the defaults; the hooks must outlive their use. Answers the
// hooks replaced.
AccessoryHooks* SetAccessoryHooks(AccessoryHooks* hooks);
AccessoryHooks& GetAccessoryHooks();

} // namespace kelp
