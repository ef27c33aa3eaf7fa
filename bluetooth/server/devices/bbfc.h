// Baseband fast connect: a short LE step before a paired accessory is paged.
// The LE connection manager and the LE observer are paused, the local LE
// address becomes a resolvable private address of the identity key shared
// with the user's accessories, and the daemon's own session scans for at
// most one second; as soon as the accessory's advertisement is seen (or the
// second is over) the device goes back to the service manager, which pages
// it, and the address, the observer and the connection manager are
// restored. Every failure on the way hands the device over at once, so the
// connection always proceeds. One instance per process.
//
// The pause and resume notifications come from the LE managers, whose
// listener lists BBFC joins; every call into them is made on the LE client
// queue. The stages keep the flags from overlapping, so they are plain
// booleans.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/le/le_managers.h"
#include "bluetooth/server/le/le_observer.h"

namespace kelp {

class Device;
class BBFC;

inline constexpr const char* kBbfcSessionName = "com.corvex.bluetooth.Server.FastconnectACL";
inline constexpr uint64_t kBbfcScanTimeoutMs = 1000;
inline constexpr int kAccessoryFeatureBbfc = 19;
inline constexpr int kAccessoryFeatureProfileFastConnect = 21;

// The LE observer and connection manager as fast connect uses them: their
// listener lists, their pauses and its session's scan. Null managers are
// the daemon's own, looked up at each use (so that making BBFC makes no LE
// manager early).
class BbfcLeManagers {
public:
    explicit BbfcLeManagers(LeObserver* observer = nullptr, LeConnectionManager* connections = nullptr)
        : observer_(observer), connections_(connections) {}

    // The observer's and the connection manager's (normal) lists.
    void addListeners(BBFC* bbfc);
    // Both of the observer's lists, and the connection manager's.
    void removeListeners(BBFC* bbfc);
    // The observer's list of listeners that still hear reports while paused.
    void addPausedScanListener(BBFC* bbfc);
    void removePausedScanListener(BBFC* bbfc);
    int32_t pauseConnectionManager();
    int32_t resumeConnectionManager();
    int32_t pauseScans();
    int32_t resumeScans();
    int32_t startScan(uint64_t session, const LeScanOptions& options);
    int32_t stopScan(uint64_t session);

private:
    LeObserver* observer();
    LeConnectionManager* connections();

    LeObserver* observer_;
    LeConnectionManager* connections_;
};

// What BBFC uses of the LE managers, the accessory key store, the stack,
// the service manager and the queues.
class BbfcOperations {
public:
    virtual ~BbfcOperations() = default;

    // Queues: the LE client queue, the root queue (after a delay) and the
    // service manager's queue.
    virtual void postLe(std::function<void()> work) = 0;
    virtual void syncLe(const std::function<void()>& work) = 0;
    virtual void postRoot(uint64_t delayMs, std::function<void()> work) = 0;
    virtual void postServiceManager(std::function<void()> work) = 0;

    // The daemon's own session.
    virtual int32_t attachSession(const std::string& name, uint64_t* handle) = 0;
    virtual void detachSession(uint64_t handle) = 0;
    virtual std::string sessionName(uint64_t handle) = 0;
    // Joining and leaving the lists of the session manager, the LE
    // observer, the LE connection manager and the stack manager.
    virtual void addListeners(BBFC* bbfc) = 0;
    virtual void removeListeners(BBFC* bbfc) = 0;
    virtual void addPausedScanListener(BBFC* bbfc) = 0;
    virtual void removePausedScanListener(BBFC* bbfc) = 0;

    // LE managers.
    virtual int32_t pauseConnectionManager() = 0;
    virtual int32_t resumeConnectionManager() = 0;
    virtual int32_t pauseScans() = 0;
    virtual int32_t resumeScans() = 0;
    virtual int32_t startScan(uint64_t session, const LeScanOptions& options) = 0;
    virtual int32_t stopScan(uint64_t session) = 0;
    // Address in the low 48 bits, type in bits 48 to 55; 0 restores the
    // self-rotating private address.
    virtual int32_t overrideLocalAddress(uint64_t address) = 0;

    // Keys and the stack.
    virtual int32_t getCloudIrk(std::array<uint8_t, 16>* irk) = 0;
    virtual int32_t randomBytes(uint8_t* bytes, size_t length) = 0;
    virtual int32_t addressHash(const uint8_t irk[16], const uint8_t prand[3], uint8_t hash[3]) = 0;
    virtual bool isStackRunning() = 0;
    virtual bool isInternalBuild() = 0;
    virtual int32_t registerConnectionCompleteObserver() = 0;
    virtual int32_t unregisterConnectionCompleteObserver() = 0;
    // Host ticks and the time base that turns them into nanoseconds.
    virtual uint64_t nowTicks() = 0;
    virtual void timeBase(uint64_t* numerator, uint64_t* denominator) = 0;

    // The device model and the service manager.
    virtual bool isPaired(Device* device) = 0;
    virtual bool isFeatureSupported(Device* device, int feature) = 0;
    virtual std::string deviceName(Device* device) = 0;
    virtual void startConnectServices(Device* device, bool profileFastConnect) = 0;
};

// The operations of the running daemon (its queues, sessions, LE managers,
// stack and service manager), the ones BBFC::instance() runs on.
std::unique_ptr<BbfcOperations> MakeDaemonBbfcOperations();

// Where the daemon's fast connect takes the cloud identity key from. The
// accessory protocols own the key and install their key manager here: it
// answers 0 with the key, else its status. With none installed the answer
// is 1, and fast connect skips its LE step.
void SetBbfcCloudIrkSource(std::function<int32_t(std::array<uint8_t, 16>*)> source);

// The phase times of one fast connect, milliseconds.
struct BbfcTimes {
    uint64_t scanPrep = 0;
    uint64_t scan = 0;
    uint64_t page = 0;
    uint64_t connection = 0;
};

class BBFC : public SessionEventListener,
             public StackEventListener,
             public LeObserverListener,
             public LeConnectionManagerListener {
public:
    static BBFC* instance();
    explicit BBFC(std::unique_ptr<BbfcOperations> operations);

    // 1 without a device or session, 303 while a target is set, else 0 (also
    // when the LE step is skipped and the device handed back at once).
    virtual int32_t startFastConnect(Device* device);
    virtual void stopLeScan(Device* device);
    virtual void setTimeLogging(bool on);
    ~BBFC() override;

    // LE observer and LE connection manager notifications.
    virtual void leDeviceFound(uint64_t session, const LeAdvertisementData& advertisement);
    virtual void leScanPaused();
    virtual void leScanResumed();
    virtual void leConnectionManagerPaused();
    virtual void leConnectionManagerResumed();

    // LeObserverListener and LeConnectionManagerListener: the reports of
    // both lists of the observer, and the two managers' pause reports.
    void advertisementFound(void* session, const LeDeviceUuid& device, const RefPtr<LeAdvertisementData>& record,
                            const std::vector<UuidValue>& hashedServiceUuids) override;
    void scansPaused() override { leScanPaused(); }
    void scansResumed() override { leScanResumed(); }
    void connectionManagerPaused() override { leConnectionManagerPaused(); }
    void connectionManagerResumed() override { leConnectionManagerResumed(); }

    void sessionAttached(const SessionPtr&) override {}
    void sessionDetached(const SessionPtr&) override {}
    void stackWillStart() override {}
    void stackDidStart() override;
    void stackWillStop() override {}
    void stackDidStop() override;

    void init();
    void deinit();
    // Appends the device being connected, when there is one.
    void addConnectingDevice(std::vector<Device*>& devices);

    // The device manager's observer of every ACL Connection Complete;
    // answers the phase times it logged for status 0.
    BbfcTimes connectionComplete(int32_t status);

    bool isTimeLogging() const { return timeLogging_; }
    bool hasSession() const { return session_ != 0; }
    Device* target() const { return target_; }
    uint64_t privateAddress() const;

    // The observer names a scan request by a pointer-sized session; BBFC's
    // is its client session handle.
    static void* observerSession(uint64_t handle) { return reinterpret_cast<void*>(uintptr_t(handle)); }
    static uint64_t sessionHandle(void* observerSession) { return uint64_t(reinterpret_cast<uintptr_t>(observerSession)); }

    // A resolvable private address of `irk`: prand then hash, most
    // significant byte first; 103 for an all-zero key, else the first
    // failing status.
    static int32_t makePrivateAddress(BbfcOperations& ops, const std::array<uint8_t, 16>& irk,
                                      std::array<uint8_t, 6>* address);

private:
    bool withTiming();
    void handOver();
    void startLeScan();
    void leScanEnd(uint64_t task, bool timeout);
    void resumeObserver();
    void registerObserver();
    uint64_t ticksToMs(uint64_t ticks);

    std::unique_ptr<BbfcOperations> ops_;
    uint64_t session_ = 0;
    Device* target_ = nullptr;
    bool leScanRunning_ = false;
    bool waitingForConnectionManagerPause_ = false;
    bool waitingForObserverPause_ = false;
    bool expectingConnectionManagerResume_ = false;
    bool expectingObserverResume_ = false;
    bool keyCached_ = false;
    bool observerRegistered_ = false;
    bool timeLogging_ = false;
    std::array<uint8_t, 16> irk_{};
    std::array<uint8_t, 6> address_{};
    // The scan-timeout and found tasks, known by their numbers (0: none).
    uint64_t scanTimeoutTask_ = 0;
    uint64_t foundTask_ = 0;
    uint64_t nextTask_ = 1;
    uint64_t fastConnectStart_ = 0;
    uint64_t leScanStart_ = 0;
    uint64_t leScanEnd_ = 0;
};

} // namespace kelp
