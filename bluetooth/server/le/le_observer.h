// The daemon's one LE scanning manager: every LE client session's scan
// request becomes a LeScanAgent; the agents are merged into one controller
// scan (on or off, active or passive, duplicate filter, interval and window)
// that follows application states, the screen, audio activity and pause
// requests; each advertising report is matched against every agent and the
// matches go to the observer's listeners. Before a scan starts it programs
// the controller's hardware filters (address list, service UUIDs, zones,
// matching rules); it passes zone-lost events on, holding them back while
// they may stem from its own scan restart; and it decrypts the maker's
// status advertisements with per-peer keys. All state is touched on the LE
// client queue only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/core/listener_list.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/server/le/le_advertisement_data.h"
#include "bluetooth/server/le/le_lifetime.h"
#include "bluetooth/server/le/le_scan_agent.h"

namespace kelp {

class ControllerEventListener;
class LeDeviceManager;
class LeObserverController;
struct MetricsEvent;

// A typed LE address in the stack's 7-byte form: the address type, then the
// six address bytes in written order.
using LeStackAddress = std::array<uint8_t, 7>;
LeStackAddress LeStackAddressFrom(uint64_t typedAddress);

// The key of a peer's encrypted status advertisements. Never logged.
struct LePeerKey {
    LeStackAddress address{};
    std::array<uint8_t, 16> key{};
};

// The observer's answers besides 0.
inline constexpr int32_t kLeObserverStopped = 105;  // the scan state is Stopped
inline constexpr int32_t kLeObserverRefused = 1;    // pause or resume in the wrong state
inline constexpr int32_t kLeObserverNoRequest = 401; // no scan request to stop

// The controller scan's parameters, compared as one value.
struct LeScanParameters {
    bool passive = false;
    uint8_t reserved = 0;
    bool whiteListOnly = false;
    bool filterDuplicates = false;
    uint16_t interval = 0; // 0.625 ms units
    uint16_t window = 0;
    bool operator==(const LeScanParameters&) const = default;
};

class LeObserverListener {
public:
    virtual ~LeObserverListener() = default;
    virtual void advertisementFound(void* session, const LeDeviceUuid& device,
                                    const RefPtr<LeAdvertisementData>& record,
                                    const std::vector<UuidValue>& hashedServiceUuids) {
        (void)session, (void)device, (void)record, (void)hashedServiceUuids;
    }
    virtual void zoneLost(const RefPtr<ByteBuffer>& zone, const RefPtr<ByteBuffer>& mask) { (void)zone, (void)mask; }
    virtual void scansPaused() {}
    virtual void scansResumed() {}
};

// What the observer asks of the application manager (which sits above it
// and registers itself).
class LeScanApplicationSource {
public:
    virtual ~LeScanApplicationSource() = default;
    virtual int32_t applicationState(void* session) = 0;
    virtual bool supportsBackgrounding(void* session) = 0;
    virtual std::string sessionName(void* session) = 0;
};

// The classic device of the six address bytes (made when missing) takes a
// non-zero colour that differs from its own and tells the accessory pairing
// of the change; answers the device's name, and puts the device's
// description in *recoloured when its colour changed. The device model
// (devices/, above the LE managers) answers it and kelpd installs it at
// start; unset, the default environment's answer is no name.
using AccessoryDeviceUpdater = std::string (*)(const std::array<uint8_t, 6>& address, uint8_t colour,
                                               std::string* recoloured);
void SetAccessoryDeviceUpdater(AccessoryDeviceUpdater update);

// The accessories' advertisement keys that the key store holds (pairing/,
// above the LE managers), read at each stack start; kelpd installs it at
// start; unset, the stack start loads none.
using PeerKeyReader = std::vector<LePeerKey> (*)();
void SetPeerKeyReader(PeerKeyReader reader);

class LeObserver : public StackEventListener, public ScreenStateListener {
public:
    // What the observer reaches outside itself; the default goes to the LE
    // stack, the LE client queue, the daemon server, the controller, the
    // metrics and usage loggers and the classic devices. Tests replace it.
    class Environment {
    public:
        virtual ~Environment() = default;
        virtual ZB_STATUS startScan(const LeScanParameters& parameters, LeObserver* observer);
        virtual ZB_STATUS stopScan();
        virtual bool leEnabled();
        virtual void post(std::function<void()> work);
        virtual void sync(const std::function<void()>& work);
        virtual void after(uint64_t delayMs, std::function<void()> work);
        virtual uint64_t nowMs();
        virtual bool isoPipeActive();
        virtual bool allowsHighDutyScan();
        virtual bool screenOn();
        virtual void restartDaemon(int32_t status);

        // The controller the filters are programmed into and its reports
        // heard from: the one the controller area installed, else one whose
        // every command answers 1, with no chipset id and no report.
        virtual LeObserverController& controller();

        // Metrics and usage events.
        virtual void submitMetricsEvent(const MetricsEvent& event);
        virtual void logScanRequest(const std::string& session, bool started, bool allowDuplicates,
                                    bool supportsBackgrounding);
        virtual void logScanState(bool on, const LeScanParameters& parameters);

        // The keys of the peers' encrypted status advertisements held by
        // the key store.
        virtual std::vector<LePeerKey> readPeerKeys();
        // The classic device of the six address bytes (made when missing)
        // takes a non-zero colour that differs from its own and tells the
        // accessory pairing of the change; answers the device's name.
        virtual std::string updateAccessoryDevice(const std::array<uint8_t, 6>& address, uint8_t colour);
    };

    enum ScanState : int { Stopped = 0, Idle = 1, Starting = 2, Scanning = 3, Stopping = 4 };
    enum ObserverState : int { Active = 0, Pausing = 1, Paused = 2, Resuming = 3 };

    // The one instance (made on first use).
    static LeObserver* instance();
    // An observer of its own (tests): null arguments take the defaults.
    explicit LeObserver(Environment* environment = nullptr, LeDeviceManager* devices = nullptr);
    ~LeObserver() override;

    // Joins the stack manager's and the screen's listeners and reads the
    // screen state; shutdown leaves them.
    void initialize();
    void shutdown();

    void setApplicationSource(LeScanApplicationSource* source) { apps_ = source; }

    int32_t startScan(void* session, std::unique_ptr<LeScanOptions> options);
    int32_t stopScan(void* session);
    int32_t pauseScans();
    int32_t resumeScans();
    // From any thread.
    bool isScanning();
    // The session's duplicates flag and UUID lists only; none without a request.
    std::unique_ptr<LeScanOptions> copyScanOptions(void* session);
    // Posts a re-evaluation with restart (an isochronous pipe came or went).
    void reassessScanParameters();
    void applicationStateChanged(void* session, int32_t state);
    void statedump();

    ListenerList<LeObserverListener>& observerListeners() { return observerListeners_; }
    ListenerList<LeObserverListener>& pausedModeListeners() { return pausedModeListeners_; }

    // StackEventListener, ScreenStateListener.
    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override;
    void stackDidStop() override {}
    void screenStateChanged(bool on) override;

    // What the observer hears of the controller: its zone-lost reports,
    // posted to the LE client queue as handleZoneLostEvent.
    ControllerEventListener* controllerListener() { return controllerListener_.get(); }
    void handleZoneLostEvent(const RefPtr<ByteBuffer>& zone, const RefPtr<ByteBuffer>& mask);

    // Keys of the peers' encrypted status advertisements (at most one per
    // address); the accessory code sets, reads and removes them.
    void setPeerKey(const LeStackAddress& address, const std::array<uint8_t, 16>& key);
    void removePeerKey(const LeStackAddress& address);
    bool getPeerKey(const LeStackAddress& address, std::array<uint8_t, 16>* key) const;
    size_t peerKeyCount() const { return peerKeys_.size(); }

    // The controller's hardware filters: built before a scan start while
    // they need updating, removed before a paused scan start (forced) and
    // at a scan stop while they need updating.
    void updateScanFilters();
    void removeScanFilters(bool force);
    bool haveUuidFilters() const { return fHaveUUIDFilters; }
    bool haveZoneFilters() const { return fHaveZoneFilters; }
    bool haveRuleFilters() const { return fHaveRuleFilters; }

    // The maker's status advertisement of `device` (typed address) with its
    // encrypted block decrypted under the peer's key, into a new buffer.
    void decryptManufacturerData(uint64_t address, const LeDeviceUuid& device, LeAdvertisementData& record);
    // The zone-lost events that a beacon of the record answers are dropped.
    void checkZoneAdvertisement(const LeAdvertisementData& record);
    size_t pendingZoneLostEvents() const { return pendingZoneLost_.size(); }

    // Stack-thread callbacks hand their work to the LE client queue here.
    void postFromStack(std::function<void()> work);
    // The stack's events as they arrive on the LE client queue.
    void handleScanStartedEvent(ZB_STATUS status);
    void handleScanStoppedEvent(ZB_STATUS status);
    void handleAdvertisingReport(uint64_t address, uint8_t eventType, const RefPtr<LeAdvertisementData>& record,
                                 int8_t rssi);

    // Read-outs (tests and the state dump).
    int scanState() const { return scanState_; }
    int observerState() const { return observerState_; }
    const LeScanParameters& currentScanParameters() const { return current_; }
    LeScanParameters computeScanParameters();
    const LeScanAgent* agent(void* session) const;
    bool haveAnyValidScanRequests() const;
    bool haveAnyActiveScanRequests() const;
    bool haveAnyValidScanRequestsInPaused() const;
    static const char* scanStateName(int state);
    static const char* observerStateName(int state);

private:
    struct CacheEntry {
        RefPtr<LeAdvertisementData> advertising, directed, scanResponse;
    };

    void updateScan(bool restart);
    int32_t evaluateScan(bool restart);
    void stopControllerScan();
    void setDecayTimer(void* session, LeScanAgent& agent);
    void decayTimerFired(void* session, uint64_t timer);
    void setObserverState(int state);
    RefPtr<LeAdvertisementData> mergedAdvertisementData(const CacheEntry& entry) const;
    void purgeDeviceCache();
    void loadPeerKeys();
    void armZoneLostTimer();
    void zoneLostTimerFired(uint64_t serial);
    void notifyZoneLost(const RefPtr<ByteBuffer>& zone, const RefPtr<ByteBuffer>& mask);
    std::string sessionName(void* session) const;

    Environment* env_;
    std::unique_ptr<Environment> ownEnv_;
    LeDeviceManager* devices_;
    LeScanApplicationSource* apps_ = nullptr;

    bool screenOn_ = true;
    bool fScanFiltersNeedUpdating = true;
    bool fZoneScansHaveChanged = false;
    bool fHaveUUIDFilters = false;
    bool fHaveZoneFilters = false;
    bool fHaveRuleFilters = false;
    ListenerList<LeObserverListener> observerListeners_;
    ListenerList<LeObserverListener> pausedModeListeners_;
    int scanState_ = Stopped;
    int observerState_ = Active;
    LeScanParameters current_;
    std::map<void*, std::unique_ptr<LeScanAgent>> agents_;
    std::map<LeDeviceUuid, CacheEntry> deviceCache_;
    uint64_t advertisingEvents_ = 0;
    uint64_t timerSerial_ = 0;
    using ZoneKey = std::pair<RefPtr<ByteBuffer>, RefPtr<ByteBuffer>>; // zone, mask
    struct ZoneKeyLess {
        bool operator()(const ZoneKey& a, const ZoneKey& b) const {
            if (ByteBuffer::less(a.first, b.first)) return true;
            if (ByteBuffer::less(b.first, a.first)) return false;
            return ByteBuffer::less(a.second, b.second);
        }
    };
    std::map<ZoneKey, uint64_t, ZoneKeyLess> pendingZoneLost_; // to the deadline (ms)
    uint64_t zoneLostTimeoutMs_ = 0;
    uint64_t zoneLostTimer_ = 0; // the armed timer's serial; 0 none
    std::vector<LePeerKey> peerKeys_;
    std::unique_ptr<ControllerEventListener> controllerListener_;
    // Last, so that it goes first: timers do nothing once it is gone.
    LeLifetime lifetime_;
};

} // namespace kelp
