// Classic scan objects: each carries out one discovery job from start to
// end for the discovery manager (discovery_manager.h), which queues them,
// starts them one at a time, may stop them and deletes them when they
// report completion.
//
//   ScanObj             type 0 "Bluetooth"       5.12 s inquiry, then names, then SDP
//   D2DScanObj          type 1 "DeviceToDevice"  short inquiry, cancelled 500 ms after the
//                                                first device that needs SDP, then SDP
//   NameRequestScanObj  type 2 "Name Request"    one remote name request
//   InRangeScanObj      type 3 "In range"        SDP of the paired devices whose support
//                                                of the requested services is unknown
//
// Stack results arrive on the stack thread and are copied into tasks on the
// object's own serial queue (InRangeScanObj has none: its SDP completions
// run on the SDP manager's queue). The context the stack holds is the
// object's registry number, not its address, so that a result arriving
// after the object went finds nothing instead of freed memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/devices/sdp_manager.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"

namespace kelp {

class ScanObjBase;

// Device-check flag word bits.
inline constexpr uint32_t kScanNeedsName = 0x04;
inline constexpr uint32_t kScanNeedsSdp = 0x10;

// Modes of a scan object.
inline constexpr uint32_t kScanModeNotStarted = 0;
inline constexpr uint32_t kScanModeInquiry = 1;
inline constexpr uint32_t kScanModeNameRequest = 4;
inline constexpr uint32_t kScanModeSdp = 16;
inline constexpr uint32_t kScanModeFinished = 128;

// Types of the four kinds.
inline constexpr int32_t kScanTypeInquiry = 0;
inline constexpr int32_t kScanTypeDeviceToDevice = 1;
inline constexpr int32_t kScanTypeNameRequest = 2;
inline constexpr int32_t kScanTypeInRange = 3;

// What the discovery manager implements for its scan objects.
class ScanObjListener {
public:
    virtual ~ScanObjListener() = default;
    virtual void scanStarted(ScanObjBase* scan) = 0;
    virtual void deviceChanged(Device* device) = 0;
    virtual void nameChanged(Device* device) = 0;
    virtual void deviceFound(Device* device) = 0;
    virtual void deviceLost(Device* device) = 0;
    // The object is done; the listener deletes it during this call.
    virtual void scanCompleted(int32_t status) = 0;
    // Whether the device matches the request; NeedsName / NeedsSdp in flags.
    virtual bool checkDevice(Device* device, uint32_t* flags, bool eirChanged) = 0;
};

// What the scan objects reach of the stack, the SDP manager and the device
// manager. The default is the real one; tests put a scripted one in place.
// Stack calls take the stack lock themselves.
class ScanEnvironment {
public:
    virtual ~ScanEnvironment() = default;
    // General inquiry (0x9E8B33), at most 64 responses, length in 1.28 s periods.
    virtual ZB_STATUS inquiry(uint8_t length, ZB_DEVMGR_INQUIRY_RESULT_CB onResult, ZB_DEVMGR_INQUIRY_DONE_CB onDone,
                              void* context);
    virtual ZB_STATUS cancelInquiry(ZB_DEVMGR_INQUIRY_DONE_CB onCancelled, void* context);
    // Waits at most 4 seconds in the stack's queue.
    virtual ZB_STATUS remoteNameRequest(ZB_DEVMGR_NAME_CB callback, const BdAddr& address, uint32_t userValue);
    virtual ZB_STATUS cancelRemoteNameRequest(const BdAddr& address);
    virtual ZB_STATUS writePageTimeout(ZB_HCI_StatusCallback callback, uint16_t slots);
    virtual void startQuery(Device* device, SdpQueryListener* listener, bool allowFurtherQueries);
    virtual void cancelQueries(bool keepAllowed);
    virtual Device* deviceFromInquiryResult(const InquiryResult& result, const ZB_Time& time, bool* eirChanged,
                                            bool* nameComplete);
    virtual Device* getDevice(const BdAddr& address);
    // 0 and the paired devices.
    virtual int32_t pairedDevices(std::vector<Device*>* out);
    // Wall-clock seconds of the local time zone.
    virtual uint32_t localSeconds();
    virtual void sleepMs(uint32_t milliseconds);

    static ScanEnvironment* standard();
};

// The SDP query list of the inquiry kinds and the in-range check.
class ScanQueryList {
public:
    bool contains(const Device* device) const;
    void append(Device* device);
    void remove(const Device* device);
    Device* first() const { return devices_.empty() ? nullptr : devices_.front(); }
    bool empty() const { return devices_.empty(); }
    void clear() { devices_.clear(); }
    const std::vector<Device*>& devices() const { return devices_; }

private:
    std::vector<Device*> devices_;
};

class ScanObjBase {
public:
    ScanObjBase(ScanObjListener* listener, int32_t type, ScanEnvironment* environment);
    virtual ~ScanObjBase();
    ScanObjBase(const ScanObjBase&) = delete;
    ScanObjBase& operator=(const ScanObjBase&) = delete;

    // The first step on the calling thread; a second start is refused.
    void start();
    // Ends the object early; it still reports scanCompleted when done.
    virtual void stop() = 0;

    int32_t type() const { return type_; }
    const char* displayName() const { return DisplayName(type_); }
    static const char* DisplayName(int32_t type);

    // The registry number the stack's callbacks carry.
    uint32_t id() const { return id_; }

protected:
    // Leaves the registry, after the block of this object another thread is
    // running: the first thing each kind's destructor does, so that no block
    // meets a half-destroyed object.
    void retire();
    virtual void step() = 0;
    // The last thing the object does: the listener deletes it.
    void finish(int32_t status);
    // The end of a scan that ran its course: the wait, then finish with 0.
    // Called without the state lock.
    void finishAfter(uint32_t ms);
    // Posts a block to the object's work queue that runs only while the
    // object exists (none for kinds without a queue).
    void postToQueue(std::function<void()> block);
public:
    // Runs `block` on the object `id` names on its queue, when it still exists.
    static void postTo(uint32_t id, std::function<void(ScanObjBase*)> block);

protected:
    // Starts the next SDP query of the list; false (mode 128) when none is left.
    bool startNextQueryLocked(SdpQueryListener* listener);
    // The inquiry kinds' results, and the inquiry's end (or the end of the
    // cancel a stop asked for); the callbacks re-post them to the queue.
    virtual void inquiryResult(const InquiryResult&) {}
    void inquiryDone(int32_t status);
    static void inquiryResultCallback(const ZB_INQUIRY_RESULT* result, void* context);
    static void inquiryDoneCallback(ZB_STATUS status, void* context);
    void logStep();
    void logStop();

    ScanObjListener* listener_;
    ScanEnvironment* env_;
    Mutex stateLock_;
    uint32_t mode_ = kScanModeNotStarted;
    ScanQueryList queries_;
    std::unique_ptr<WorkQueue> queue_;

private:
    Mutex runLock_;
    bool running_ = false;
    const int32_t type_;
    const uint32_t id_;
};

class ScanObj : public ScanObjBase, public SdpQueryListener {
public:
    ScanObj(ScanObjListener* listener, ScanEnvironment* environment = ScanEnvironment::standard());
    ~ScanObj() override { retire(); }
    void stop() override;
    void queryComplete(Device* device, int32_t status) override;

private:
    friend class ScanObjAccess;
    void step() override;
    void inquiryResult(const InquiryResult& result) override;
    void nameResult(int32_t status, const BdAddr& address, const std::string& name);
    void serviceQueryDone(Device* device);

    ScanQueryList names_;
};

class D2DScanObj : public ScanObjBase, public SdpQueryListener {
public:
    D2DScanObj(ScanObjListener* listener, bool firstScan, ScanEnvironment* environment = ScanEnvironment::standard());
    ~D2DScanObj() override;
    void stop() override;
    void queryComplete(Device* device, int32_t status) override;

    static constexpr uint32_t kCancelDelayMs = 500;

private:
    friend class D2DAccess;
    void step() override;
    void inquiryResult(const InquiryResult& result) override;
    void cancelDone(int32_t status);
    void delayedCancel();
    void serviceQueryDone(Device* device);

    const bool firstScan_;
    bool cancelPending_ = false;
    const uint32_t waitBeforeInquiryMs_;
    const uint8_t inquiryLength_;
    const uint32_t waitBeforeCompletionMs_;
    // The one delayed cancel: armed, and when it is due (it is not moved
    // once scheduled; a later arming only sets the delay again).
    bool cancelArmed_ = false;
    uint32_t cancelDelayMs_ = 0;
};

class NameRequestScanObj : public ScanObjBase {
public:
    NameRequestScanObj(ScanObjListener* listener, Device* device,
                       ScanEnvironment* environment = ScanEnvironment::standard());
    ~NameRequestScanObj() override { retire(); }
    void stop() override;
    Device* target() const { return device_; }

private:
    friend class NameRequestAccess;
    void step() override;
    void nameResult(int32_t status, const BdAddr& address, const std::string& name);

    Device* device_;
};

class InRangeScanObj : public ScanObjBase, public SdpQueryListener {
public:
    InRangeScanObj(ScanObjListener* listener, uint32_t serviceMask,
                   ScanEnvironment* environment = ScanEnvironment::standard());
    ~InRangeScanObj() override { retire(); }
    void stop() override;
    void queryComplete(Device* device, int32_t status) override;

    static constexpr uint16_t kShortPageTimeout = 2160;   // 1.35 s
    static constexpr uint16_t kNormalPageTimeout = 8192;  // 5.12 s

private:
    void step() override;
    void collectCandidatesLocked();

    const uint32_t serviceMask_;
};

} // namespace kelp
