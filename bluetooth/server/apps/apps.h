// Applications and radio coexistence: problem reports, prompts and alerts,
// the country code manager, the coexistence reports, and the app manager
// of the LE client sessions with its application blacklist.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/server/gatt/gatt_gateway.h"
#include "bluetooth/server/gatt/gatt_server.h"
#include "bluetooth/server/le/le_broadcaster.h"
#include "bluetooth/server/le/le_managers.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "platform/primlib/values.h"

namespace kelp {

class AppInteractionManager {
public:
    static AppInteractionManager* instance();

    // Offers the user a problem report about the controller with the reason
    // and component (texts).
    void reportControllerProblem(uint32_t kind, const std::string& reason,
                                 const std::string& componentId, const std::string& componentName,
                                 const std::string& componentVersion);
    void showPowerPrompt(const std::string& applicationName);
    // The accessory log manager's prompts: a crash log is available on the
    // accessory; its logs were retrieved (the files, the logging status);
    // a problem report with the files; a file for the crash reporter.
    void showAccessoryCrashPrompt(uint32_t productId, const std::string& deviceName);
    void showAccessoryLogRetrievalAlert(const std::vector<std::string>& files, uint8_t loggingStatus,
                                        uint32_t productId, const std::string& deviceName);
    void startAccessoryProblemReport(const std::vector<std::string>& files, uint32_t kind, uint32_t productId);
    // False when the crash reporter did not take the file.
    bool submitToCrashReporter(const std::string& category, const std::string& path);
    // The client process became active (its scans may be resumed).
    void updateApplicationState(pid_t pid);
};

// Told when the country code changes: the code and its power settings.
class CountryCodeListener {
public:
    virtual ~CountryCodeListener() = default;
    virtual void countryCodeChanged(const std::string& code, uint8_t country, uint8_t leFlag, uint8_t hdrFlag) = 0;
};

// The radio's country specific power settings.
class CountryCodeManager {
public:
    static CountryCodeManager* instance();
    virtual ~CountryCodeManager() = default;

    // A listener already on the list is not added twice.
    void addListener(CountryCodeListener* listener);
    void removeListener(CountryCodeListener* listener);
    // Tells every listener of the code and its power settings.
    void announceCountryCode(const std::string& code);
    // The current code: this system has no location-based source, so "XZ"
    // (the code of no particular country).
    virtual std::string currentCountryCode();

    // The country's "CC" and "LEFlag" values and whether its entry has an
    // "HDRFlag", from the country list of this hardware model (the code
    // upper-cased; what the list lacks gives 0); "XZ" gives 0, 1, 1 without
    // reading the list.
    virtual void getCountrySettings(const std::string& code, uint8_t* country, uint8_t* leFlag, uint8_t* hdrFlag);
    // "Library/Application Support/Kelpserv/CountryCodes/<model>.plist"
    // under the root, <model> the hardware model number.
    static std::string countryListPath();

private:
    std::mutex listenersMu_;
    std::vector<CountryCodeListener*> listeners_;
};

// The coexistence client's Bluetooth reports. No coexistence manager runs
// on this system: a report is logged only.
class CoexManager {
public:
    static CoexManager* instance();
    void sendPhyReport(int32_t classicPhyRate, int32_t lePhyRate);
};

// What a restorable central session finds again when it is re-attached.
struct LeCentralRestoration {
    struct Device {
        LePeerId uuid{};
        bool connected = false;
        std::vector<uint16_t> subscribedHandles;
        std::vector<std::shared_ptr<const GattServiceDecl>> services;
    };
    std::vector<Device> devices;
    std::optional<LeScanOptions> scanOptions;
};

// What a restorable peripheral session finds again when it is re-attached.
struct LePeripheralRestoration {
    RefPtr<LeAdvertisementData> advertisement; // none when it did not advertise
    std::vector<std::shared_ptr<const GattServiceDecl>> services;
    struct Subscription {
        LePeerId device{};
        uint16_t attributeId = 0;
    };
    std::vector<Subscription> subscriptions;
};

// A connected device's clock-alignment data.
struct LeClockAlignData {
    uint64_t timeOfDay = 0;
    uint64_t localRefTime = 0;
    uint64_t remoteRefTime = 0;
    uint64_t timeToSend = 0;
    int64_t gmtDelta = 0;
};

// What the LE managers tell one LE client session, in slot order. Every
// operation has an empty body here; a session overrides what it sends.
class LeSessionEventSink {
public:
    virtual ~LeSessionEventSink() = default;
    virtual void reserved1() {}
    virtual void connectionCompleted(const LePeerId& device, int32_t result) { (void)device, (void)result; }
    virtual void deviceDisconnected(const LePeerId& device) { (void)device; }
    virtual void connectionStateChanged(const LePeerId& device, bool connected) { (void)device, (void)connected; }
    virtual void nameChanged(const LePeerId& device) { (void)device; }
    // The remote device's database changed in the handle range (its
    // Service Changed indication): what the session discovered there is gone.
    virtual void servicesChanged(const LePeerId& device, uint16_t startHandle, uint16_t endHandle) {
        (void)device, (void)startHandle, (void)endHandle;
    }
    virtual void reserved6() {}
    virtual void rssiRead(const LePeerId& device, int32_t result, int32_t rssi) { (void)device, (void)result, (void)rssi; }
    // A scan report that matched the session's request.
    virtual void peripheralDiscovered(const LePeerId& device, const RefPtr<LeAdvertisementData>& record,
                                      const std::vector<UuidValue>& hashedServiceUuids) {
        (void)device, (void)record, (void)hashedServiceUuids;
    }
    virtual void zoneLost(const std::vector<uint8_t>& zone, const std::vector<uint8_t>& mask) { (void)zone, (void)mask; }
    // A typed LE address (address bytes and type packed as the LE device
    // manager packs them).
    virtual void advertisingAddressChanged(uint64_t address) { (void)address; }
    virtual void pairingRequested(const LePeerId& device, int32_t type, uint32_t passkey) {
        (void)device, (void)type, (void)passkey;
    }
    virtual void pairingCompleted(const LePeerId& device, int32_t result) { (void)device, (void)result; }
    virtual void unpaired(const LePeerId& device) { (void)device; }
    virtual void encryptionChanged(const LePeerId& device, bool encrypted) { (void)device, (void)encrypted; }
    // A GATT client request finished with the gateway's results (valid for
    // the call).
    virtual void gattRequestCompleted(const LePeerId& device, int32_t result, const std::vector<GattAttribute*>& results,
                                      void* request) {
        (void)device, (void)result, (void)results, (void)request;
    }
    // A remote device's read or writes of the session's attributes (its own
    // identifiers); true when the session took them and answers the
    // transaction itself through respondToRequest.
    virtual bool attributeReadRequested(const LePeerId& device, uint16_t attributeId, uint16_t offset,
                                        uint32_t transaction) {
        (void)device, (void)attributeId, (void)offset, (void)transaction;
        return false;
    }
    struct AttributeWrite {
        uint16_t attributeId = 0;
        uint16_t offset = 0;
        std::vector<uint8_t> value;
        bool withoutResponse = false;
    };
    virtual bool attributeWritesRequested(const LePeerId& device, const std::vector<AttributeWrite>& writes,
                                          uint32_t transaction) {
        (void)device, (void)writes, (void)transaction;
        return false;
    }
    virtual void centralSubscribed(const LePeerId& device, uint16_t attributeId, bool notification) {
        (void)device, (void)attributeId, (void)notification;
    }
    virtual void centralUnsubscribed(const LePeerId& device, uint16_t attributeId) { (void)device, (void)attributeId; }
    virtual void readyForUpdates() {}
    virtual void mtuChanged(const LePeerId& device) { (void)device; }
    virtual void solicitedServicesFound(const LePeerId& device, const std::vector<UuidValue>& uuids) {
        (void)device, (void)uuids;
    }
    virtual void readyForUpdatesAgain() {}
    // Power states of the managers: 1 on; 2, 3 and 4 transitional; else off.
    virtual void powerStateChanged(int32_t powerState) { (void)powerState; }
    virtual void restrictedStateChanged(bool restricted) { (void)restricted; }
    virtual void connectionParametersChanged(const LePeerId& device, uint16_t interval, uint16_t latency,
                                             uint16_t timeout) {
        (void)device, (void)interval, (void)latency, (void)timeout;
    }
    virtual void clockAlignDataReady(const LePeerId& device, const LeClockAlignData& data) { (void)device, (void)data; }
    virtual void hostStateChanged(const LePeerId& device, bool active) { (void)device, (void)active; }
    virtual void applicationStateChanged(const std::string& bundleId, int32_t state) { (void)bundleId, (void)state; }
    virtual void restoreCentralState(const LeCentralRestoration& restoration) { (void)restoration; }
    virtual void restorePeripheralState(const LePeripheralRestoration& restoration) { (void)restoration; }
    // The end of the session's connection to a device: 0 as asked, else
    // the connection manager's disconnection result or refusal.
    virtual void disconnectionCompleted(const LePeerId& device, int32_t result) { (void)device, (void)result; }
    // A notification or indication of a characteristic the session
    // subscribed to, at its value handle.
    virtual void characteristicValueNotified(const LePeerId& device, uint16_t valueHandle,
                                             const std::vector<uint8_t>& value) {
        (void)device, (void)valueHandle, (void)value;
    }
};

// One LE client session as it checks in.
struct AppSessionRegistration {
    LeSessionEventSink* sink = nullptr;
    pid_t pid = 0;
    std::string bundleId;
    std::string name;
    int32_t type = 0; // 0 central, 1 peripheral
    std::string restoreIdentifier;
    bool showPowerAlert = false;
    bool consentDenied = false;
    bool programmaticPairing = false;
    bool needsRestrictedState = false;
    bool overrideRestrictedState = false;
};

// The LE client sessions' road to the LE managers: it hands their scan
// requests to the observer, their advertising requests to the broadcaster
// and their connection requests to the connection manager, publishes their
// services in the local GATT server and, as a listener of the observer, the
// connection manager and the GATT server, sends each session what concerns
// it.
class AppManager : public LeObserverListener,
                   public LeScanApplicationSource,
                   public LeConnectionManagerListener,
                   public GattServerListener,
                   public LeSecurityAgent,
                   public LeSecurityListener,
                   public GattGatewayClient {
public:
    static AppManager* instance();
    // A peer's Service Changed, as the gateway reports it: it reaches the
    // sessions that asked to connect the peer.
    void servicesChanged(const LePeerId& device, uint16_t startHandle, uint16_t endHandle);
    // GattGatewayClient: a session's GATT client request finished; the
    // results reach the session's sink as they are.
    void commandCompleted(const LePeerId& device, void* session, int32_t status,
                          const std::vector<GattAttribute*>& results, uintptr_t context) override;
    // Becomes the security manager's pairing agent and listener (the
    // instance does this at creation with the daemon's).
    void attachSecurityManager(LeSecurityManager* security);

    // LeSecurityAgent: any session registered as a pairing agent answers.
    bool canHandle(const LeDeviceUuid& device, uint32_t flags) override;
    void pairingRequest(const LeDeviceUuid& device, uint8_t method, uint32_t numericValue) override;
    // LeSecurityListener: pairing agents hear the outcomes.
    void pairingCompleted(const LeDeviceUuid& device, uint8_t status) override;
    void deviceUnpaired(const LeDeviceUuid& device) override;
    void encryptionChanged(const LeDeviceUuid& device, bool encrypted) override;
    // Joins the observer, the broadcaster and the connection manager (the
    // instance does this at creation with theirs).
    void attachObserver(LeObserver* observer);
    void attachBroadcaster(LeBroadcaster* broadcaster);
    void attachConnectionManager(LeConnectionManager* connections);

    void setBlacklist(bool on);
    bool isBlacklist() const { return blacklist_; }

    // The application record of a checked-in LE client (null when refused:
    // a restore identifier that a live session holds), with the managers'
    // power state and restricted flag. The record is what the client's
    // requests name until unregisterSession.
    void* registerSession(const AppSessionRegistration& registration, int32_t* powerState, bool* restricted);
    void unregisterSession(void* record, int32_t flags);
    // One application-activity event per running application (none are
    // watched yet).
    void sendApplicationStates(void* record);
    size_t sessionCount() const;

    // The session's scan request, handed to the observer: 0, or its
    // status (1 for an unknown record); the options are dropped unless 0.
    // Called on the LE client queue, as the observer's entry points are.
    int32_t startScan(void* record, std::unique_ptr<LeScanOptions> options);
    void stopScan(void* record);
    std::unique_ptr<LeScanOptions> copyScanOptions(void* record);

    // LeScanApplicationSource. No process monitor watches the clients yet:
    // a registered session counts as running in the foreground and as not
    // supporting backgrounding; an unknown one answers 1.
    int32_t applicationState(void* record) override;
    bool supportsBackgrounding(void* record) override;
    std::string sessionName(void* record) override;
    // LeObserverListener: matched reports reach the session's sink.
    void advertisementFound(void* record, const LeDeviceUuid& device, const RefPtr<LeAdvertisementData>& data,
                            const std::vector<UuidValue>& hashedServiceUuids) override;
    void scansPaused() override;
    void scansResumed() override;
    // The observer's status.
    int32_t pauseScans();
    int32_t resumeScans();
    // Central connections of a session, handed to the connection manager:
    // its answer (1 for an unknown record). A refusal completes the
    // request at once through the session's sink; otherwise the session is
    // told when the link is ready (connectionCompleted with 0), when it
    // could not be made, and when it ends (disconnectionCompleted). A
    // cancellation drops the session's request; the link goes when no other
    // session asked for it. Its answer is the manager's (1 for a device the
    // session did not ask for).
    int32_t connectPeripheral(void* record, const LePeerId& device, bool notifyOnConnection, bool notifyOnDisconnection,
                              bool notifyOnNotification, int64_t startDelay);
    int32_t cancelPeripheralConnection(void* record, const LePeerId& device, bool state);
    // LeConnectionManagerListener: what the manager reports reaches the
    // sessions that asked for the device.
    void connected(const LeDeviceUuid& device, int32_t result) override;
    void disconnected(const LeDeviceUuid& device, int32_t result) override;
    // A read's result reaches the session that asked (the requester is its record).
    void rssiRead(void* requester, const LeDeviceUuid& device, bool failed, int8_t rssi) override;
    // A time sync this manager asked for (requester 0) reaches the sessions
    // waiting for the device's clock-alignment data.
    void timeSyncCompleted(uint64_t context, const LeDeviceUuid& device, const uint64_t times[4],
                           uint32_t value) override;
    void setConnectionEventOptions(void* record, const tessel::prim::Ref<tessel::prim::Array>& peripherals,
                                   const tessel::prim::Ref<tessel::prim::Array>& services, int64_t allPeripherals);
    int32_t pauseLeConnectionManager();
    int32_t resumeLeConnectionManager();
    // The latency class for the session's device, as a central: the
    // connection manager's answer (1 for an unknown record).
    int32_t setConnectionLatency(void* record, const LePeerId& device, int64_t latency);
    // The connection manager merges the sessions' reads of a device; a
    // session allowed quick reads forces its own.
    int32_t readRssi(void* record, const LePeerId& device, bool quick);
    // Pairing agents: 1 an agent, 2 a programmatic agent (whose answers
    // reach the security manager); 0 none.
    void registerPairingAgent(void* record, bool programmatic);
    void unregisterPairingAgent(void* record);
    int32_t pairingAgentMode(void* record);
    void respondToPairing(void* record, const LePeerId& device, bool accept, uint32_t passkey);
    void respondToOobPairing(void* record, const LePeerId& device, bool accept, const LeOobData& data);
    void setOobEnabled(void* record, const std::optional<LePeerId>& device, bool enabled);
    // Generated data for a programmatic agent; none otherwise.
    std::optional<LeOobData> getOobData(void* record, const LePeerId& device);
    // Asks the connection manager to collect the device's clock-alignment
    // data; its status (0 and 10: the data follows through the session's
    // sink; 1 for an unknown record).
    int32_t getClockAlignData(void* record, const LePeerId& device);

    // A session's advertisement, handed to the broadcaster: its status (1
    // for an unknown record). The session's request as the broadcaster
    // holds it, none without one.
    int32_t startAdvertising(void* record, const RefPtr<LeAdvertisementData>& advertisement);
    void stopAdvertising(void* record);
    RefPtr<LeAdvertisementData> getAdvertisingData(void* record);
    // A session's services, published in the local GATT server with every
    // identifier scoped by the session's number: the server's result (1
    // for an unknown record). Removing compacts the database after.
    int32_t addService(void* record, std::unique_ptr<GattServiceDecl> service);
    void removeService(void* record, uint16_t attributeId);
    void removeAllServices(void* record);
    // The session's answer to a transaction of the local GATT server, and
    // its update of a characteristic (its own identifiers) to the given
    // centrals or, with none, to every subscriber.
    void respondToRequest(void* record, int64_t transaction, uint8_t attError, const std::vector<uint8_t>& value,
                          uint16_t attributeId);
    void sendValueNotification(void* record, const std::vector<LePeerId>& centrals, uint16_t attributeId,
                               const std::vector<uint8_t>& value);

    // GattServerListener: requests reach the session owning the attribute
    // (the upper half of its identifier); one that cannot take them, or
    // none, leaves the peer with 0xF2 at once.
    void attributeAccessed(const LePeerId& device, uint32_t serviceId) override;
    void readyForUpdates(void* session) override;
    void mtuChanged(const LePeerId& device, uint16_t mtu) override;
    void readRequest(const LePeerId& device, uint32_t attributeId, uint16_t offset,
                     const RefPtr<ByteBuffer>& cachedValue, uint32_t transactionId) override;
    void writeRequests(const LePeerId& device, const std::vector<Write>& writes, uint32_t transactionId) override;
    void subscribed(uint32_t descriptorId, const LePeerId& device, bool notification) override;
    void unsubscribed(uint32_t descriptorId, const LePeerId& device) override;

    // The "statedump:" section: the sessions.
    void statedump() const;

    // The power state the managers see (the power manager's, installed by
    // the daemon); 0 until then.
    void setPowerStateSource(std::function<int32_t()> source);
    int32_t powerState() const;
    // The power state changed: every session hears it, and with the power
    // on the local LE address too (the daemon calls this on the LE client
    // queue for each power event).
    void powerStateChanged(int32_t powerState);

private:
    LeSessionEventSink* sinkOf(void* record) const;
    // The sinks of the sessions that asked for the device; with `drop`
    // their requests go. Under mu_.
    std::vector<LeSessionEventSink*> requestersLocked(const LePeerId& device, bool drop);
    bool requestedByOtherLocked(void* record, const LePeerId& device) const;
    LeObserver* observer_ = nullptr;
    LeBroadcaster* broadcaster_ = nullptr;
    LeConnectionManager* connections_ = nullptr;
    std::map<void*, std::set<LePeerId>> connectRequests_; // under mu_
    // Sessions waiting for a device's clock-alignment data: a sync already
    // pending serves every session that asked meanwhile.
    std::map<LePeerId, std::set<void*>> clockAlignWaiters_; // under mu_
    std::atomic<bool> blacklist_{false};
    mutable std::mutex mu_;
    std::map<void*, std::unique_ptr<AppSessionRegistration>> sessions_;
    std::map<void*, int32_t> pairingAgents_;
    // Numbers from 1; 0 is no session.
    std::map<void*, uint32_t> sessionNumbers_;
    uint32_t nextSessionNumber_ = 1;
    uint32_t sessionNumber(void* record) const;
    // The record and sink of a session number; null when none.
    void* recordOfNumber(uint32_t number, LeSessionEventSink** sink) const;
    // Every registered session's sink, of one type or (-1) all.
    std::vector<LeSessionEventSink*> sinks(int32_t type) const;
    // The sinks of the sessions registered as pairing agents.
    std::vector<LeSessionEventSink*> agentSinks() const;
    // True for a programmatic agent; with `answer`, logs why not otherwise.
    // Under mu_.
    bool isProgrammaticAgentLocked(void* record, bool answer);
    bool isRegistered(void* record) const;
    std::function<int32_t()> powerStateSource_;
};

// Installs the core's application hooks (core/app_hooks.h): the problem
// reports and power prompts reach the interaction manager, the blacklist the
// app manager.
void InstallCoreAppHooks();

} // namespace kelp
