/*
 * Carries a profile through start and stop and moves each device between the connecting, connected
 * and disconnecting lists. Requests from the service enter through connect, disconnect and stop,
 * go to a subclass hook under the stack lock, and come back through the bookkeeping functions,
 * which update the lists at once and post a task. Started and event tasks call the service
 * directly, while completion tasks pass through the profile first, because a completion may be
 * what lets a pending stop finish. A stop that finds devices therefore returns early and is
 * carried on by finishStop from those later tasks.
 */
#include "bluetooth/server/services/profile.h"

#include <algorithm>
#include <mutex>

#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/core/power_manager.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"
#include "bluetooth/server/services/service.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

constexpr int32_t kReasonStatusBase = 10000;

// Indexed by profile kind, so the order must match the kProfileKind constants: entry 0 is kind 0
// and entry 25, "GATT", is kProfileKindGatt. A new kind needs its name at the same position.
const char* const kKindNames[] = {
    "None",           "SDP Client",       "Handsfree Gateway",     "Headset Gateway",   "AT Phonebook Gateway",
    "OPP Client",     "OBEX Sync Server", "PBAP Server",           "AVRCP Target",      "A2DP Source",
    "HID Host",       "Sensor Gateway",   "Remote Sensor Gateway", "L2CAP Test",        "Wireless Qlink",
    "Dial-up Networking", "Tethering",    "Tethering Client",      "Device to Device",  "HID Mouse",
    "Braille",        "Message Access",   "LE Audio",              "Wireless Qlink Sink", "GLVM Client",
    "GATT",
};

struct PowerSource {
    std::mutex mu;
    std::function<int32_t()> source;
};
// Created on first use and never deleted, so it stays usable for callers that run during process
// exit.
PowerSource& powerSource() {
    static PowerSource* p = new PowerSource();
    return *p;
}

int32_t currentPowerState() {
    std::function<int32_t()> source;
    {
        // The function is copied under the lock and called after it is released, so a source may
        // take its time, or replace itself, without blocking on this mutex.
        std::lock_guard<std::mutex> lock(powerSource().mu);
        source = powerSource().source;
    }
    return source ? source() : PowerManager::instance()->getPowerState();
}

bool contains(const std::vector<Device*>& v, Device* device) {
    return std::find(v.begin(), v.end(), device) != v.end();
}

// Removes one entry; true when there was one.
bool removeOnce(std::vector<Device*>& v, Device* device) {
    // Only the first match goes and the rest keep their order, which is why the front of
    // connected_ stays the entry that was added earliest.
    auto it = std::find(v.begin(), v.end(), device);
    if (it == v.end()) return false;
    v.erase(it);
    return true;
}

std::string describe(Device* device) { return DescribeDevice(device); }

} // namespace

// ---- Tasks posted to the service's work queue ----------------------------------

class Profile::ConnectionStartedTask : public Task {
public:
    // Holds plain pointers and takes no ownership, like the other tasks here: the service and the
    // device must still exist when the queue runs it.
    ConnectionStartedTask(Service* service, Device* device, int32_t kind, bool incoming)
        : Task(true), service_(service), device_(device), kind_(kind), incoming_(incoming) {}
    void run() override { service_->profileConnectionStarted(device_, kind_, incoming_); }

private:
    Service* service_;
    Device* device_;
    int32_t kind_;
    bool incoming_;
};

// Goes to the profile rather than straight to the service, so that onConnectionCompleted can also
// carry on a stop that was waiting for this device.
class Profile::ConnectionCompletedTask : public Task {
public:
    ConnectionCompletedTask(Profile* profile, Device* device, int32_t result)
        : Task(true), profile_(profile), device_(device), result_(result) {}
    void run() override { profile_->onConnectionCompleted(device_, result_); }

private:
    Profile* profile_;
    Device* device_;
    int32_t result_;
};

class Profile::DisconnectionStartedTask : public Task {
public:
    DisconnectionStartedTask(Service* service, Device* device, int32_t kind)
        : Task(true), service_(service), device_(device), kind_(kind) {}
    void run() override { service_->profileDisconnectionStarted(device_, kind_); }

private:
    Service* service_;
    Device* device_;
    int32_t kind_;
};

// Like the connection completion, this runs through the profile, since the last device to leave is
// what ends a pending stop.
class Profile::DisconnectionCompletedTask : public Task {
public:
    DisconnectionCompletedTask(Profile* profile, Device* device, int32_t result, int32_t reason)
        : Task(true), profile_(profile), device_(device), result_(result), reason_(reason) {}
    void run() override { profile_->onDisconnectionCompleted(device_, result_, reason_); }

private:
    Profile* profile_;
    Device* device_;
    int32_t result_;
    int32_t reason_;
};

class Profile::ProfileEventTask : public Task {
public:
    ProfileEventTask(Service* service, Device* device, int32_t kind, int32_t code, int32_t result)
        : Task(true), service_(service), device_(device), kind_(kind), code_(code), result_(result) {}
    void run() override { service_->profileEvent(device_, kind_, code_, result_); }

private:
    Service* service_;
    Device* device_;
    int32_t kind_;
    int32_t code_;
    int32_t result_;
};

// ---- Profile ------------------------------------------------------------------

Profile::Profile(int32_t kind) : kind_(kind) {}

Profile::~Profile() = default;

const char* Profile::getKindName(int32_t kind) {
    // Taken from the table, so the range follows its length: with 26 names, kind 25 gives "GATT",
    // while 26 and -1 give "Unknown".
    constexpr int32_t count = int32_t(sizeof(kKindNames) / sizeof(kKindNames[0]));
    return kind >= 0 && kind < count ? kKindNames[kind] : "Unknown";
}

void Profile::setPowerStateSourceForTesting(std::function<int32_t()> source) {
    std::lock_guard<std::mutex> lock(powerSource().mu);
    powerSource().source = std::move(source);
}

int32_t Profile::getState() {
    MutexGuard guard(stateLock_);
    return state_;
}

void Profile::setState(int32_t state) {
    MutexGuard guard(stateLock_);
    state_ = state;
}

const char* Profile::stateName(int32_t state) const {
    switch (state) {
    case kProfileStopped: return "stopped";
    case kProfileStarted: return "started";
    case kProfileStopping: return "stopping";
    case kProfileStarting: return "starting";
    default: return "unknown";
    }
}

int32_t Profile::start(Service* service) {
    if (!service) {
        kLog.error("Failed to start \"%{public}s\" profile - no service is attached", getName());
        return 1;
    }
    {
        MutexGuard guard(stateLock_);
        // The check and the change to starting happen under one lock, so of two concurrent callers
        // only one goes on; the other gets 0 without having started anything.
        if (state_ != kProfileStopped) {
            kLog.error("Failed to start \"%{public}s\" profile - profile is not stopped", getName());
            return 0;
        }
        state_ = kProfileStarting;
        service_ = service;
    }
    // Runs with neither lock held. A failure here returns without cleanup, so an initialize that
    // fails partway has to undo its own work.
    if (int32_t result = initialize(); result != 0) {
        kLog.error("Failed to start \"%{public}s\" profile - profile failed initialization with result %d", getName(),
                   result);
        setState(kProfileStopped);
        return result;
    }
    int32_t result;
    {
        // The inner scope releases the stack lock before cleanup and setState run below.
        StackLockGuard stack;
        result = registerWithStack();
    }
    if (result != 0) {
        kLog.error("Failed to start \"%{public}s\" profile - profile failed registration with result %d", getName(),
                   result);
        // initialize has succeeded by now, so its work is undone before the state returns to
        // stopped and a new start becomes possible. The caller gets the registration result; that
        // of cleanup is not used.
        cleanup();
        setState(kProfileStopped);
        return result;
    }
    setState(kProfileStarted);
    return 0;
}

int32_t Profile::stop() {
    {
        MutexGuard guard(stateLock_);
        if (state_ != kProfileStarted) {
            kLog.error("\"%{public}s\" profile is already stopped", getName());
            return 0;
        }
        // From here connect and canAcceptIncoming refuse new devices, so the lists can only drain,
        // apart from attempts already under way.
        state_ = kProfileStopping;
    }
    std::vector<Device*> waiting;
    std::vector<Device*> connected;
    {
        StackLockGuard stack;
        // Copies, because disconnect takes the stack lock itself for each device below. Devices
        // still connecting are waited for but not disconnected here; onConnectionCompleted deals
        // with them once their attempt ends.
        waiting = connecting_;
        waiting.insert(waiting.end(), connected_.begin(), connected_.end());
        connected = connected_;
    }
    for (Device* device : waiting)
        kLog.notice("\"%{public}s\" profile waiting for device %{private}s to disconnect", getName(), describe(device));
    for (Device* device : connected) {
        kLog.notice("\"%{public}s\" profile is disconnecting device %{private}s", getName(), describe(device));
        if (disconnect(device) != 0) {
            kLog.error("\"%{public}s\" profile failed to disconnect device %{private}s", getName(), describe(device));
            // No completion is expected for a failed request, so it must not keep the stop
            // pending. With A connecting and B failing to disconnect, waiting is left with A and
            // the result is 113; with B alone it is empty and finishStop runs at once.
            removeOnce(waiting, device);
        }
    }
    if (!waiting.empty()) return 113;
    finishStop(false);
    return 0;
}

void Profile::finishStop(bool notifyService) {
    {
        MutexGuard guard(stateLock_);
        // Lets one caller through per stop: finishing_ is set in the same locked section, and a
        // call made after the stop has completed finds another state and leaves.
        if (state_ != kProfileStopping || finishing_) return;
        finishing_ = true;
    }
    StackLockGuard stack;
    const bool empty = connecting_.empty() && connected_.empty() && disconnecting_.empty();
    if (!empty) {
        // The stack lock is dropped before the state lock is taken, and finishing_ is cleared so
        // that the next completion can try again. With two devices, the first completion ends here
        // and the second gets past this check.
        stack.unlock();
        {
            MutexGuard guard(stateLock_);
            finishing_ = false;
        }
        kLog.notice("Can't stop \"%{public}s\" profile - there are still devices attached", getName());
        // With notification a later completion comes back here; the direct
        // call from stop() has nothing left that would.
        if (!notifyService) StateDump::dumpAndRestart(kRestartProfileStillAttached, getName());
        return;
    }
    if (int32_t result = deregisterFromStack(); result != 0) {
        kLog.error("Can't deregister \"%{public}s\" profile - failed to deregister with result %d", getName(), result);
        stack.unlock();
        StateDump::dumpAndRestart(kRestartProfileDeregisterFailed, getName());
    }
    stack.unlock();
    if (int32_t result = cleanup(); result != 0) {
        kLog.error("Can't cleanup \"%{public}s\" profile - failed to clean up with result %d", getName(), result);
        StateDump::dumpAndRestart(kRestartProfileCleanupFailed, getName());
    }
    {
        MutexGuard guard(stateLock_);
        state_ = kProfileStopped;
        finishing_ = false;
    }
    // Comes after the state is stopped, so the service may start the profile again from this call.
    // A direct stop skips it, because its return value of 0 already tells the caller.
    if (notifyService && service_) service_->profileStopped();
}

int32_t Profile::connect(Device* device) {
    {
        MutexGuard guard(stateLock_);
        if (state_ != kProfileStarted) {
            kLog.error("Can't connect to device %{private}s as \"%{public}s\" profile state is %{public}s, not started",
                       describe(device), getName(), stateName(state_));
            return kServiceNotStarted;
        }
    }
    // Held across connectDevice and connectionStarted, so that a stack callback on another thread,
    // which needs the same lock, cannot report the completion before the device is in connecting_.
    StackLockGuard stack;
    // An attempt is already under way and its completion will be reported, so a second request
    // posts nothing.
    if (contains(connecting_, device)) return 0;
    if (contains(connected_, device)) {
        // The service sees the connection succeed again.
        postConnectionStarted(device, false);
        postConnectionCompleted(device, 0);
        return 0;
    }
    const int32_t result = connectDevice(device);
    connectionStarted(device, false);
    // A request that fails at once still yields a started and a completed task, the same pair the
    // service sees when an attempt fails later.
    if (result != 0) connectionCompleted(device, result);
    return result;
}

int32_t Profile::disconnect(Device* device) {
    StackLockGuard stack;
    // A device that is still connecting is not in connected_ and gets this answer too.
    if (!contains(connected_, device)) return kServiceDeviceNotConnected;
    // A disconnecting device stays in connected_ until its completion, so this second list is what
    // prevents a repeated request.
    if (contains(disconnecting_, device)) return 0;
    return requestDisconnection(device);
}

bool Profile::disconnectAll() {
    StackLockGuard stack;
    bool any = false;
    // A copy: a subclass may report synchronously from disconnectDevice.
    const std::vector<Device*> connected = connected_;
    for (Device* device : connected) {
        if (contains(disconnecting_, device)) continue;
        // Set whatever the request returns, but only for devices with no disconnection pending: if
        // the sole connected device is already disconnecting, the result is false.
        any = true;
        (void)requestDisconnection(device);
    }
    return any;
}

int32_t Profile::requestDisconnection(Device* device) {
    const int32_t result = disconnectDevice(device);
    // A subclass that finds nothing left to close reports the device gone
    // from inside the call; it must not then wait as disconnecting, where
    // no completion would ever take it out again.
    if (result == 0 && contains(connected_, device)) disconnectionStarted(device);
    return result;
}

bool Profile::canAcceptIncoming(Device* device) {
    int32_t state;
    {
        MutexGuard guard(stateLock_);
        state = state_;
    }
    if (!device || state != kProfileStarted) {
        kLog.error("\"%{public}s\" profile rejecting incoming connection as %{public}s", getName(),
                   !device ? "device is null" : "it isn't started");
        return false;
    }
    if (currentPowerState() != kPowerStateOn) {
        kLog.error("\"%{public}s\" profile rejecting incoming connection as Bluetooth power is not on", getName());
        return false;
    }
    const uint32_t maximum = maxConnections();
    // Reads the list without locking, relying on the caller's stack lock. With the default maximum
    // of 1, one connected device is enough to reject the next.
    if (connected_.size() >= maximum) {
        kLog.error("\"%{public}s\" profile rejecting incoming connection as it would exceed the maximum number of "
                   "connections (%d)",
                   getName(), int(maximum));
        return false;
    }
    // service_ cannot be null here: the started state is reached only through start, which refuses
    // a null service, and nothing resets the pointer. The service has the last word.
    return service_->shouldAcceptIncoming(device, kind_);
}

bool Profile::hasConnectedDevices() {
    StackLockGuard stack;
    return !connected_.empty();
}

bool Profile::isConnected(Device* device) {
    StackLockGuard stack;
    // Stays true while a disconnection is in progress, until its completion removes the device.
    return contains(connected_, device);
}

Device* Profile::getFirstConnectedDevice() {
    StackLockGuard stack;
    return connected_.empty() ? nullptr : connected_.front();
}

std::vector<Device*> Profile::getConnectedDevices() {
    StackLockGuard stack;
    return connected_;
}

size_t Profile::getConnectedCount() {
    StackLockGuard stack;
    return connected_.size();
}

// ---- Bookkeeping ----------------------------------------------------------------

void Profile::postConnectionStarted(Device* device, bool incoming) {
    // service_ is null until the first start that is given a service; until then changes are
    // recorded but not reported.
    if (service_) service_->postTask(new ConnectionStartedTask(service_, device, kind_, incoming));
}

void Profile::postConnectionCompleted(Device* device, int32_t result) {
    if (service_) service_->postTask(new ConnectionCompletedTask(this, device, result));
}

void Profile::connectionStarted(Device* device, bool incoming) {
    connecting_.push_back(device);
    postConnectionStarted(device, incoming);
}

void Profile::connectionCompleted(Device* device, int32_t result) {
    removeOnce(connecting_, device);
    // A successful connection keeps its stack handle for later lookups; a failed one drops it, so
    // that no stale handle can be matched to the device.
    if (result == 0)
        connected_.push_back(device);
    else
        handles_.erase(device);
    postConnectionCompleted(device, result);
}

void Profile::disconnectionStarted(Device* device) {
    disconnecting_.push_back(device);
    if (service_) service_->postTask(new DisconnectionStartedTask(service_, device, kind_));
}

void Profile::disconnectionCompleted(Device* device, bool failed, int32_t reason) {
    if (failed) return; // the device stays connected
    // The list the device was in decides the report. One lost while connecting ends its attempt as
    // a failed connection, so the service gets the completion it is waiting for; one that was
    // connected is reported as disconnected; one in neither list causes no report.
    const bool wasConnecting = removeOnce(connecting_, device);
    const bool wasConnected = removeOnce(connected_, device);
    removeOnce(disconnecting_, device);
    handles_.erase(device);
    if (wasConnecting)
        postConnectionCompleted(device, kServiceConnectionEnded);
    else if (wasConnected && service_)
        service_->postTask(new DisconnectionCompletedTask(this, device, 0, reason));
}

void Profile::postServiceEvent(Device* device, int32_t eventCode, int32_t eventResult) {
    if (service_) service_->postTask(new ProfileEventTask(service_, device, kind_, eventCode, eventResult));
}

void Profile::setDeviceHandle(Device* device, uint32_t handle) { handles_[device] = handle; }

uint32_t Profile::getDeviceHandle(Device* device) {
    // The map is ordered by device pointer, so the first entry is not necessarily the device that
    // connected first. A result of 0 means that no handle is stored.
    if (!device) return handles_.empty() ? 0 : handles_.begin()->second;
    auto it = handles_.find(device);
    return it == handles_.end() ? 0 : it->second;
}

Device* Profile::getDeviceForHandle(uint32_t handle) {
    if (handle == 0) return handles_.empty() ? nullptr : handles_.begin()->first;
    // The map is keyed by device, so finding a handle takes a scan; if two devices shared one, the
    // first in key order would be returned.
    for (const auto& [device, h] : handles_)
        if (h == handle) return device;
    return nullptr;
}

// ---- Completions on the service's work queue ----------------------------------------

void Profile::onConnectionCompleted(Device* device, int32_t result) {
    // The service hears the result before the stop goes on, so profileStopped cannot overtake it.
    service_->profileConnectionResult(device, kind_, result);
    if (getState() != kProfileStopping) return;
    if (result != 0)
        finishStop(true);
    else
        disconnect(device); // a device that connects while the profile stops goes at once
}

void Profile::onDisconnectionCompleted(Device* device, int32_t result, int32_t reason) {
    service_->profileDisconnectionResult(device, kind_, result, MapStackStatus(ZB_STATUS(reason), kReasonStatusBase));
    // Each disconnection tries to finish the stop; finishStop itself finds out whether this device
    // was the last.
    if (getState() == kProfileStopping) finishStop(true);
}

} // namespace kelp
