// User HID devices: a process describes an input device it serves itself
// (a Bluetooth keyboard, say) with a property dictionary and a report
// descriptor, hands the system its input reports, and answers the system's
// get-report and set-report requests through two callbacks that run on the
// queue the device is scheduled on. Other processes reach them through
// user_hid_inspector.h.
//
//   auto hid = UserHidDevice::create(*props, kUserHidStartWhenScheduled);
//   hid->registerGetReportCallback(onGet, ctx);  hid->registerSetReportCallback(onSet, ctx);
//   hid->scheduleWithQueue(queue);               // the system sees it from now on
//   hid->handleReport(timestamp, bytes, n);
//   hid->unscheduleFromQueue(queue);  hid->cancel();
//
// The system's side (its HID layer; here, the tests) lists the published
// devices, reads their properties and the reports they delivered, and asks
// reports (requestGetReport, requestSetReport), which wait for the
// creator's callback. Devices live in this process: the registry is the
// process's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"

namespace tessel::deviceports {

// Report types in the HID layer's numbering.
inline constexpr uint32_t kUserHidReportInput = 0;
inline constexpr uint32_t kUserHidReportOutput = 1;
inline constexpr uint32_t kUserHidReportFeature = 2;

// Creation option: the device stays inactive (not listed, reports not
// taken) until it is first scheduled.
inline constexpr uint32_t kUserHidStartWhenScheduled = 1;

// The get-report callback that returns the length: fills `report` with at
// most *length octets and sets *length to what it wrote.
using UserHidGetReportCallback = Return (*)(void* context, uint32_t type, uint32_t reportId, uint8_t* report,
                                            size_t* length);
using UserHidSetReportCallback = Return (*)(void* context, uint32_t type, uint32_t reportId, const uint8_t* report,
                                            size_t length);

struct UserHidInputReport {
    uint64_t timestamp = 0;
    std::vector<uint8_t> data;
};

class UserHidDevice {
public:
    // The largest report a request carries.
    static constexpr size_t kMaxReport = 4096;
    // Reports kept for the system's readers; the oldest go first.
    static constexpr size_t kKeptReports = 256;

    // A device with a copy of `properties`; null when `options` holds an
    // unknown bit.
    static std::shared_ptr<UserHidDevice> create(const prim::Dictionary& properties, uint32_t options);
    ~UserHidDevice();
    UserHidDevice(const UserHidDevice&) = delete;
    UserHidDevice& operator=(const UserHidDevice&) = delete;

    // ---- The creator's side ----
    void registerGetReportCallback(UserHidGetReportCallback callback, void* context);
    void registerSetReportCallback(UserHidSetReportCallback callback, void* context);
    // The callbacks run on `queue` from now on; the device becomes active.
    void scheduleWithQueue(dispatch::QueuePtr queue);
    // No request reaches the callbacks after this; one already running on
    // the queue finishes (so the context must outlive the queue's blocks).
    void unscheduleFromQueue(const dispatch::QueuePtr& queue);
    // One input report. kReturnNotReady while inactive, kReturnNoDevice
    // once cancelled, kReturnBadArgument for an empty or oversized report.
    Return handleReport(uint64_t timestamp, const uint8_t* report, size_t length);
    // Withdraws the device: it leaves the registry and requests fail.
    void cancel();

    // ---- The system's side ----
    // Unique within the process (user_hid_inspector.h names devices by it).
    uint32_t id() const { return id_; }
    prim::Ref<prim::Dictionary> properties() const;
    bool isActive() const;
    std::vector<UserHidInputReport> copyInputReports() const;
    // Run the creator's callback on its queue and wait for it.
    // kReturnNotReady while unscheduled, kReturnUnsupported without a
    // callback, kReturnNoDevice once cancelled, kReturnBadArgument for
    // missing buffers; else the callback's answer.
    Return requestGetReport(uint32_t type, uint32_t reportId, uint8_t* report, size_t* length);
    Return requestSetReport(uint32_t type, uint32_t reportId, const uint8_t* report, size_t length);

private:
    UserHidDevice(prim::Ref<prim::Dictionary> properties, uint32_t options);
    template <class Callback, class Call>
    Return runRequest(Callback UserHidDevice::*callback, void* UserHidDevice::*context, Call call);

    mutable std::mutex lock_;
    uint32_t id_ = 0;
    prim::Ref<prim::Dictionary> properties_;
    uint32_t options_;
    bool scheduled_ = false;
    bool everScheduled_ = false;
    bool cancelled_ = false;
    dispatch::QueuePtr queue_;
    UserHidGetReportCallback get_ = nullptr;
    UserHidSetReportCallback set_ = nullptr;
    void* getContext_ = nullptr;
    void* setContext_ = nullptr;
    std::vector<UserHidInputReport> reports_;
};

// The active devices of this process, oldest first.
std::vector<std::shared_ptr<UserHidDevice>> copyUserHidDevices();

} // namespace tessel::deviceports
