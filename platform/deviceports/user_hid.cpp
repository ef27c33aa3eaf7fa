// User HID devices, kept in this process's registry. Requests from the
// system run on the creator's queue through sync, and check the device's
// state again there, so that a request that raced an unscheduling never
// reaches a context that is going away.
#include "platform/deviceports/user_hid.h"

#include <algorithm>
#include <atomic>

#include "platform/deviceports/user_hid_inspector.h"

namespace tessel::deviceports {
namespace {

std::mutex gRegistryLock;
std::vector<std::weak_ptr<UserHidDevice>> gRegistry;
std::atomic<uint32_t> gNextId{1};

} // namespace

std::shared_ptr<UserHidDevice> UserHidDevice::create(const prim::Dictionary& properties, uint32_t options) {
    if ((options & ~kUserHidStartWhenScheduled) != 0) return nullptr;
    std::shared_ptr<UserHidDevice> device(
        new UserHidDevice(prim::cast<prim::Dictionary>(properties.deepCopy()), options));
    device->id_ = gNextId++;
    startUserHidInspector();
    std::lock_guard<std::mutex> guard(gRegistryLock);
    std::erase_if(gRegistry, [](const std::weak_ptr<UserHidDevice>& d) { return d.expired(); });
    gRegistry.push_back(device);
    return device;
}

UserHidDevice::UserHidDevice(prim::Ref<prim::Dictionary> properties, uint32_t options)
    : properties_(std::move(properties)), options_(options) {}

UserHidDevice::~UserHidDevice() = default;

void UserHidDevice::registerGetReportCallback(UserHidGetReportCallback callback, void* context) {
    std::lock_guard<std::mutex> guard(lock_);
    get_ = callback;
    getContext_ = context;
}

void UserHidDevice::registerSetReportCallback(UserHidSetReportCallback callback, void* context) {
    std::lock_guard<std::mutex> guard(lock_);
    set_ = callback;
    setContext_ = context;
}

void UserHidDevice::scheduleWithQueue(dispatch::QueuePtr queue) {
    std::lock_guard<std::mutex> guard(lock_);
    if (cancelled_ || !queue) return;
    queue_ = std::move(queue);
    scheduled_ = true;
    everScheduled_ = true;
}

void UserHidDevice::unscheduleFromQueue(const dispatch::QueuePtr& queue) {
    std::lock_guard<std::mutex> guard(lock_);
    if (queue_ != queue) return;
    queue_.reset();
    scheduled_ = false;
}

void UserHidDevice::cancel() {
    std::lock_guard<std::mutex> guard(lock_);
    cancelled_ = true;
    scheduled_ = false;
    queue_.reset();
    get_ = nullptr;
    set_ = nullptr;
}

bool UserHidDevice::isActive() const {
    std::lock_guard<std::mutex> guard(lock_);
    if (cancelled_) return false;
    return (options_ & kUserHidStartWhenScheduled) == 0 || everScheduled_;
}

Return UserHidDevice::handleReport(uint64_t timestamp, const uint8_t* report, size_t length) {
    if (report == nullptr || length == 0 || length > kMaxReport) return kReturnBadArgument;
    std::lock_guard<std::mutex> guard(lock_);
    if (cancelled_) return kReturnNoDevice;
    if ((options_ & kUserHidStartWhenScheduled) != 0 && !everScheduled_) return kReturnNotReady;
    if (reports_.size() == kKeptReports) reports_.erase(reports_.begin());
    reports_.push_back({timestamp, std::vector<uint8_t>(report, report + length)});
    return kReturnSuccess;
}

prim::Ref<prim::Dictionary> UserHidDevice::properties() const {
    std::lock_guard<std::mutex> guard(lock_);
    return properties_;
}

std::vector<UserHidInputReport> UserHidDevice::copyInputReports() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reports_;
}

// Runs `call` (given the registered callback and context) on the
// creator's queue, after checking there that the device is still
// scheduled on that queue.
template <class Callback, class Call>
Return UserHidDevice::runRequest(Callback UserHidDevice::*callback, void* UserHidDevice::*context, Call call) {
    dispatch::QueuePtr queue;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (cancelled_) return kReturnNoDevice;
        if (!scheduled_ || !queue_) return kReturnNotReady;
        if (this->*callback == nullptr) return kReturnUnsupported;
        queue = queue_;
    }
    Return result = kReturnSuccess;
    queue->sync([&] {
        Callback fn = nullptr;
        void* ctx = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!scheduled_ || queue_ != queue) {
                result = cancelled_ ? kReturnNoDevice : kReturnNotReady;
                return;
            }
            fn = this->*callback;
            ctx = this->*context;
        }
        result = fn != nullptr ? call(fn, ctx) : kReturnUnsupported;
    });
    return result;
}

Return UserHidDevice::requestGetReport(uint32_t type, uint32_t reportId, uint8_t* report, size_t* length) {
    if (report == nullptr || length == nullptr) return kReturnBadArgument;
    return runRequest(&UserHidDevice::get_, &UserHidDevice::getContext_, [&](UserHidGetReportCallback fn, void* ctx) {
        return fn(ctx, type, reportId, report, length);
    });
}

Return UserHidDevice::requestSetReport(uint32_t type, uint32_t reportId, const uint8_t* report, size_t length) {
    if ((report == nullptr && length != 0) || length > kMaxReport) return kReturnBadArgument;
    return runRequest(&UserHidDevice::set_, &UserHidDevice::setContext_, [&](UserHidSetReportCallback fn, void* ctx) {
        return fn(ctx, type, reportId, report, length);
    });
}

std::vector<std::shared_ptr<UserHidDevice>> copyUserHidDevices() {
    std::vector<std::shared_ptr<UserHidDevice>> out;
    std::lock_guard<std::mutex> guard(gRegistryLock);
    for (const auto& weak : gRegistry) {
        auto device = weak.lock();
        if (device && device->isActive()) out.push_back(std::move(device));
    }
    return out;
}

} // namespace tessel::deviceports
