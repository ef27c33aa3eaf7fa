// A small test profile and service over the device model and a
// recording service manager, for the base classes' tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/core/power_manager.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/devices.h"
#include "bluetooth/server/pairing/pairing.h"
#include "bluetooth/server/services/profile.h"
#include "bluetooth/server/services/service.h"
#include "platform/testing/testing.h"

namespace kelp::testing {

// A stack profile whose stack answers are set by the test; the test plays
// the stack's callbacks through the report operations.
class TestProfile : public Profile {
public:
    explicit TestProfile(int32_t kind = kProfileKindHandsfreeGateway, uint32_t maximum = 1)
        : Profile(kind), maximum_(maximum) {}

    uint32_t maxConnections() override { return maximum_; }
    bool canConnectOutgoing(Device*) override { return outgoing; }
    int32_t initialize() override { return initializeResult; }
    int32_t registerWithStack() override {
        ++registered;
        return registerResult;
    }
    int32_t deregisterFromStack() override {
        ++deregistered;
        return deregisterResult;
    }
    int32_t cleanup() override {
        ++cleanedUp;
        return cleanupResult;
    }
    int32_t connectDevice(Device* device) override {
        std::lock_guard<std::mutex> lock(mu);
        connects.push_back(device);
        return connectResult;
    }
    int32_t disconnectDevice(Device* device) override {
        std::lock_guard<std::mutex> lock(mu);
        disconnects.push_back(device);
        // As a profile does when its stack refuses because nothing is left
        // to close: the device is reported gone before the call returns.
        if (goneAtOnceReason != 0) disconnectionCompleted(device, false, goneAtOnceReason);
        return disconnectResult;
    }

    // The stack's callbacks, each run as the stack runs them: lock held.
    void reportConnectionStarted(Device* d, bool incoming) {
        StackLockGuard stack;
        connectionStarted(d, incoming);
    }
    void reportConnected(Device* d, int32_t result = 0) {
        StackLockGuard stack;
        connectionCompleted(d, result);
    }
    void reportDisconnectionStarted(Device* d) {
        StackLockGuard stack;
        disconnectionStarted(d);
    }
    void reportDisconnected(Device* d, int32_t reason = 0, bool failed = false) {
        StackLockGuard stack;
        disconnectionCompleted(d, failed, reason);
    }
    void reportEvent(Device* d, int32_t code, int32_t result) {
        StackLockGuard stack;
        postServiceEvent(d, code, result);
    }
    bool acceptIncoming(Device* d) {
        StackLockGuard stack;
        return canAcceptIncoming(d);
    }
    // An incoming connection that completes at once.
    void connectIncoming(Device* d) {
        reportConnectionStarted(d, true);
        reportConnected(d, 0);
    }
    using Profile::getDeviceForHandle;
    using Profile::getDeviceHandle;
    using Profile::setDeviceHandle;

    std::vector<Device*> connectCalls() {
        std::lock_guard<std::mutex> lock(mu);
        return connects;
    }
    std::vector<Device*> disconnectCalls() {
        std::lock_guard<std::mutex> lock(mu);
        return disconnects;
    }

    bool outgoing = true;
    int32_t initializeResult = 0;
    int32_t registerResult = 0;
    int32_t deregisterResult = 0;
    int32_t cleanupResult = 0;
    int32_t connectResult = 0;
    int32_t disconnectResult = 0;
    int32_t goneAtOnceReason = 0; // non-zero: disconnectDevice reports the device gone with it
    std::atomic<int> registered{0};
    std::atomic<int> deregistered{0};
    std::atomic<int> cleanedUp{0};

private:
    uint32_t maximum_;
    std::mutex mu;
    std::vector<Device*> connects;
    std::vector<Device*> disconnects;
};

class TestService : public Service {
public:
    explicit TestService(int32_t mask = 0x1, std::string name = "TestService") : Service(std::move(name), mask) {}
    void updateServiceSupport(Device*) override {}
    bool requiresPairing() override { return pairingRequired; }
    bool isAvailableOnDevice(Device* d) override { return d != unavailable; }

    // Runs what is queued on the service's work queue, including what those
    // tasks queue in turn (each round waits behind what the last queued).
    void drain(int rounds = 6) {
        for (int i = 0; i < rounds; ++i) getQueue()->sync([] {});
    }

    bool pairingRequired = true;
    Device* unavailable = nullptr;
};

// One report a service made to its manager.
struct Report {
    std::string what; // "started", "disconnecting", "result", "disconnected", "event", "stopped"
    Device* device = nullptr;
    int32_t mask = 0;
    int32_t kind = 0;
    int32_t a = 0; // incoming, result or event code
    int32_t b = 0; // reason or event result
    bool operator==(const Report&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Report& r) {
    return os << "{" << r.what << " dev=" << r.device << " mask=" << r.mask << " kind=" << r.kind << " a=" << r.a
              << " b=" << r.b << "}";
}

// The service manager as the services see it: records every report; a
// stop report goes on to a waiter when one is given.
class RecordingSink : public ServiceEventSink {
public:
    void profileConnectionStarted(Device* d, int32_t mask, int32_t kind, bool incoming) override {
        add({"started", d, mask, kind, incoming ? 1 : 0, 0});
    }
    void profileDisconnectionStarted(Device* d, int32_t mask, int32_t kind) override {
        add({"disconnecting", d, mask, kind, 0, 0});
    }
    void profileConnectionResult(Device* d, int32_t mask, int32_t kind, int32_t result) override {
        add({"result", d, mask, kind, result, 0});
    }
    void profileDisconnectionResult(Device* d, int32_t mask, int32_t kind, int32_t result, int32_t reason) override {
        add({"disconnected", d, mask, kind, result, reason});
    }
    void sendServiceEvent(Device* d, int32_t mask, int32_t code, int32_t result) override {
        add({"event", d, mask, 0, code, result});
    }
    void serviceStopped(Service* service) override {
        add({"stopped", nullptr, service->getServiceMask(), 0, 0, 0});
        if (waiter) waiter->serviceStopped(service);
    }

    std::vector<Report> reports() {
        std::lock_guard<std::mutex> lock(mu_);
        return reports_;
    }
    std::vector<Report> reportsOf(const std::string& what) {
        std::vector<Report> out;
        for (const Report& r : reports())
            if (r.what == what) out.push_back(r);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mu_);
        reports_.clear();
    }

    ServiceStopWaiter* waiter = nullptr;

private:
    void add(Report r) {
        std::lock_guard<std::mutex> lock(mu_);
        reports_.push_back(std::move(r));
    }
    std::mutex mu_;
    std::vector<Report> reports_;
};

// The device model the services see is the real one: support states are
// the devices' own, pairing is the security manager's extra paired list
// (through the device manager's hooks), undone when the case ends.
struct DeviceModel {
    std::vector<BdAddr> paired;

    // The device manager registers the hooks a Device asks whether it is
    // paired.
    void install() { DeviceManager::instance(); }
    void supports(Device* d, int32_t mask, int32_t state = kServiceSupportSupported) {
        d->setServiceSupport(uint32_t(mask), uint32_t(state), ZB_Time{});
    }
    void pair(Device* d) {
        SecurityManager::instance()->setExtraPaired(d->getAddress().data(), true);
        paired.push_back(d->getAddress());
    }
    void clear() {
        for (const BdAddr& address : paired) SecurityManager::instance()->setExtraPaired(address.data(), false);
        paired.clear();
    }
};

// Devices, the device model, a recording manager and Bluetooth power on.
class ServiceTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        model.install();
        Service::setEventSink(&sink);
        Profile::setPowerStateSourceForTesting([this] { return power.load(); });
    }
    void TearDown() override {
        Service::setEventSink(nullptr);
        Profile::setPowerStateSourceForTesting(nullptr);
        model.clear();
        StateDump::setExitHandlerForTesting(nullptr);
    }

    Device a{BdAddr{0x00, 0x11, 0x22, 0x33, 0x44, 0x01}};
    Device b{BdAddr{0x00, 0x11, 0x22, 0x33, 0x44, 0x02}};
    Device c{BdAddr{0x00, 0x11, 0x22, 0x33, 0x44, 0x03}};
    DeviceModel model;
    RecordingSink sink;
    std::atomic<int32_t> power{kPowerStateOn};
};

} // namespace kelp::testing
