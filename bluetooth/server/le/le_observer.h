// The daemon's one LE scanning manager: every LE client session's scan
// request becomes a LeScanAgent; the agents are merged into one controller
// scan (on or off, active or passive, duplicate filter, interval and window)
// that follows application states, the screen, audio activity and pause
// requests; each advertising report is matched against every agent and the
// matches go to the observer's listeners. All state is touched on the LE
// client queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/core/listener_list.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/server/le/le_advertisement_data.h"
#include "bluetooth/server/le/le_scan_agent.h"

namespace kelp {

class LeDeviceManager;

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

class LeObserver : public StackEventListener, public ScreenStateListener {
public:
    // What the observer reaches outside itself; the default goes to the LE
    // stack, the LE client queue and the daemon server. Tests replace it.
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
    // How a failed scan stop restarts the daemon (the daemon installs the
    // state dump's restart); without one it is only logged.
    static void setRestartHandler(std::function<void(int32_t status)> handler);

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
};

} // namespace kelp
