// The pieces the discovery tests share: a scripted stack, SDP manager and
// device manager under the scan objects (the test plays the stack thread by
// calling the callbacks the objects handed in), a recording scan listener,
// and the sink the agents' client events reach.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/devices/discovery_manager.h"
#include "bluetooth/server/devices/scan_objects.h"
#include "bluetooth/server/devices/tests/device_fixture.h"
#include "platform/testing/testing.h"

namespace kelp::testing {

using namespace std::chrono_literals;

// Addresses differ only in tag and last byte. The last byte is what RecordingScanListener prints
// after the name.
inline BdAddr testAddress(uint8_t last, uint8_t tag) { return {0x00, 0x1B, 0xDC, tag, 0x00, last}; }

// Each request is recorded and its callback kept, but nothing completes until the test calls a
// deliver method or completeQuery. Only the latest callback of each kind is kept, so a new request
// replaces the one before it. All state is under one mutex, since scans call in from their own
// threads.
class ScriptedEnvironment : public ScanEnvironment {
public:
    ZB_STATUS inquiry(uint8_t length, ZB_DEVMGR_INQUIRY_RESULT_CB onResult, ZB_DEVMGR_INQUIRY_DONE_CB onDone,
                      void* context) override {
        std::lock_guard<std::mutex> lock(mutex);
        inquiries.push_back(length);
        resultCb = onResult;
        doneCb = onDone;
        inquiryContext = context;
        // Set by the test beforehand to script a failure. The request is recorded and the
        // callbacks are kept even then.
        return inquiryStatus;
    }
    ZB_STATUS cancelInquiry(ZB_DEVMGR_INQUIRY_DONE_CB onCancelled, void* context) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++inquiryCancels;
        // Kept apart from doneCb, so a test can end an inquiry either as finished or as cancelled.
        cancelCb = onCancelled;
        cancelContext = context;
        return cancelStatus;
    }
    ZB_STATUS remoteNameRequest(ZB_DEVMGR_NAME_CB callback, const BdAddr& address, uint32_t userValue) override {
        std::lock_guard<std::mutex> lock(mutex);
        nameRequests.push_back(address);
        nameCb = callback;
        nameUser = userValue;
        return nameStatus;
    }
    ZB_STATUS cancelRemoteNameRequest(const BdAddr& address) override {
        std::lock_guard<std::mutex> lock(mutex);
        nameCancels.push_back(address);
        return ZB_OK;
    }
    // The callback is dropped, so the scan gets no completion for this command; only the slots are
    // recorded.
    ZB_STATUS writePageTimeout(ZB_HCI_StatusCallback, uint16_t slots) override {
        std::lock_guard<std::mutex> lock(mutex);
        pageTimeouts.push_back(slots);
        return ZB_OK;
    }
    void startQuery(Device* device, SdpQueryListener* listener, bool) override {
        std::lock_guard<std::mutex> lock(mutex);
        queries.push_back(device);
        queryListener = listener;
    }
    void cancelQueries(bool keepAllowed) override {
        std::lock_guard<std::mutex> lock(mutex);
        cancels.push_back(keepAllowed);
    }
    Device* deviceFromInquiryResult(const InquiryResult& result, const ZB_Time& time, bool* eirChanged,
                                    bool* nameComplete) override {
        // The DeviceManager is called before the mutex is taken, so the two locks are not held
        // together.
        Device* device = DeviceManager::instance()->getDevice(result.address, true);
        device->setLastInquiryTime(time);
        std::lock_guard<std::mutex> lock(mutex);
        if (eirChanged) *eirChanged = false;
        // True only for addresses the test has put in completeNames.
        if (nameComplete) *nameComplete = completeNames.count(result.address) != 0;
        return device;
    }
    Device* getDevice(const BdAddr& address) override { return DeviceManager::instance()->getDevice(address, true); }
    int32_t pairedDevices(std::vector<Device*>* out) override {
        std::lock_guard<std::mutex> lock(mutex);
        *out = paired;
        return 0;
    }
    // A fixed clock keeps results independent of the time of the run.
    uint32_t localSeconds() override { return 1000000; }
    // Returns at once; the test can read the requested waits from sleeps.
    void sleepMs(uint32_t milliseconds) override {
        std::lock_guard<std::mutex> lock(mutex);
        sleeps.push_back(milliseconds);
    }

    // ---- The test, as the stack thread.
    void deliverResult(const BdAddr& address) {
        // Lives on this stack frame, so the pointer given to the callback is valid only during the
        // call.
        ZB_INQUIRY_RESULT r{};
        std::memcpy(r.address, address.data(), 6);
        r.classOfDevice = 0x200404;
        ZB_DEVMGR_INQUIRY_RESULT_CB cb;
        void* context;
        {
            // The lock covers only the copying. The callback may come straight back into this
            // environment, and calling it with the non-recursive mutex held would deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            cb = resultCb;
            context = inquiryContext;
        }
        // Fails when no inquiry has been made yet, so wait for inquiryCount first.
        ASSERT_NE(cb, nullptr);
        cb(&r, context);
    }
    void deliverInquiryDone(ZB_STATUS status = ZB_OK) { deliverDone(&doneCb, &inquiryContext, status); }
    void deliverCancelDone(ZB_STATUS status = ZB_OK) { deliverDone(&cancelCb, &cancelContext, status); }
    // Takes pointers to the fields rather than their values, so that they are read under the lock
    // and not in the caller's argument list.
    void deliverDone(ZB_DEVMGR_INQUIRY_DONE_CB* which, void** whichContext, ZB_STATUS status) {
        ZB_DEVMGR_INQUIRY_DONE_CB cb;
        void* context;
        {
            std::lock_guard<std::mutex> lock(mutex);
            cb = *which;
            context = *whichContext;
        }
        ASSERT_NE(cb, nullptr);
        cb(status, context);
    }
    void deliverName(const BdAddr& address, ZB_STATUS status, const char* name) {
        ZB_DEVMGR_NAME_CB cb;
        uint32_t user;
        {
            std::lock_guard<std::mutex> lock(mutex);
            cb = nameCb;
            // The user value of the request goes back with the name, which lets the receiver tell
            // which request is answered.
            user = nameUser;
        }
        ASSERT_NE(cb, nullptr);
        cb(status, address.data(), reinterpret_cast<const uint8_t*>(name), user);
    }
    // The SDP manager's completion, on a thread of its own as its queue would.
    void completeQuery(Device* device, int32_t status = 0) {
        SdpQueryListener* listener;
        {
            std::lock_guard<std::mutex> lock(mutex);
            listener = queryListener;
        }
        ASSERT_NE(listener, nullptr);
        // The listener is captured as a plain pointer and must still exist when the block runs,
        // which may be after this method has returned.
        GetMediaQueue()->async([listener, device, status] { listener->queryComplete(device, status); });
    }

    size_t inquiryCount() {
        // The counters lock so that a test can poll them while a scan's thread appends.
        std::lock_guard<std::mutex> lock(mutex);
        return inquiries.size();
    }
    size_t queryCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return queries.size();
    }
    size_t nameRequestCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return nameRequests.size();
    }
    size_t cancelCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return inquiryCancels;
    }

    std::mutex mutex;
    // The statuses are returned by the next matching request, so set them before the scan starts.
    ZB_STATUS inquiryStatus = ZB_OK;
    ZB_STATUS cancelStatus = ZB_OK;
    ZB_STATUS nameStatus = ZB_OK;
    std::vector<uint8_t> inquiries;
    std::vector<BdAddr> nameRequests;
    std::vector<BdAddr> nameCancels;
    std::vector<uint16_t> pageTimeouts;
    std::vector<Device*> queries;
    std::vector<bool> cancels;
    std::vector<uint32_t> sleeps;
    std::vector<Device*> paired;
    std::set<BdAddr> completeNames;
    int inquiryCancels = 0;
    ZB_DEVMGR_INQUIRY_RESULT_CB resultCb = nullptr;
    ZB_DEVMGR_INQUIRY_DONE_CB doneCb = nullptr;
    ZB_DEVMGR_INQUIRY_DONE_CB cancelCb = nullptr;
    void* inquiryContext = nullptr;
    void* cancelContext = nullptr;
    ZB_DEVMGR_NAME_CB nameCb = nullptr;
    uint32_t nameUser = 0;
    SdpQueryListener* queryListener = nullptr;
};

// A scan listener that records, with per-device answers to checkDevice.
class RecordingScanListener : public ScanObjListener {
public:
    // The default, used for devices without an entry in answers, is a match that needs nothing
    // more.
    struct Answer {
        bool matched = true;
        uint32_t flags = 0;
    };
    void scanStarted(ScanObjBase*) override { ++started; }
    void deviceChanged(Device* d) override { record("changed", d); }
    void nameChanged(Device* d) override { record("name", d); }
    void deviceFound(Device* d) override { record("found", d); }
    void deviceLost(Device* d) override { record("lost", d); }
    void scanCompleted(int32_t s) override {
        std::lock_guard<std::mutex> lock(mutex);
        status = s;
        // The scan is destroyed with the mutex held, so its destructor must not call a listener
        // method that locks. completed is set afterwards under the same lock, so once
        // waitCompleted returns true the scan is gone.
        scan.reset(); // as the discovery manager: the object goes here
        completed = true;
    }
    bool checkDevice(Device* d, uint32_t* flags, bool) override {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = answers.find(d->getAddress());
        const Answer a = it == answers.end() ? Answer{} : it->second;
        *flags = a.flags;
        return a.matched;
    }
    void record(const char* what, Device* d) {
        std::lock_guard<std::mutex> lock(mutex);
        // A device named Two at testAddress(2, tag) is recorded as "found Two@2", so a test can
        // compare whole lists of strings.
        events.push_back(std::string(what) + " " + d->getName() + "@" + std::to_string(d->getAddress()[5]));
    }
    std::vector<std::string> eventsCopy() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    bool waitCompleted() {
        return tessel::testing::waitFor([this] {
            std::lock_guard<std::mutex> lock(mutex);
            return completed;
        });
    }
    int32_t statusValue() {
        std::lock_guard<std::mutex> lock(mutex);
        return status;
    }

    std::mutex mutex;
    std::unique_ptr<ScanObjBase> scan;
    std::map<BdAddr, Answer> answers;
    std::vector<std::string> events;
    std::atomic<int> started{0};
    bool completed = false;
    // Stays -1 until scanCompleted stores the real status.
    int32_t status = -1;
};

// The agents' client events as the session server would send them.
struct AgentEvent {
    uint32_t slot;
    uint64_t agent;
    uint32_t event;
    uint64_t device;
    uint32_t value;
};
inline std::mutex g_agentEventsMutex;
// Nothing here clears the list, so it holds the events of all tests run so far in the process.
// Readers go through agentEventsOf, which picks those of one agent.
inline std::vector<AgentEvent> g_agentEvents;
// Runs on whichever thread delivers the event. The session and the two client addresses are not
// kept.
inline void recordAgentEvent(BTSession, uint32_t slot, BTClientAddress, BTDiscoveryAgent agent, uint32_t event,
                             BTDevice device, uint32_t value, BTClientAddress) {
    std::lock_guard<std::mutex> lock(g_agentEventsMutex);
    g_agentEvents.push_back({slot, agent, event, device, value});
}
inline std::vector<AgentEvent> agentEventsOf(uint64_t agent) {
    // Lets events still waiting in the callback manager reach the sink first. It must come before
    // the lock, because the sink takes the same mutex and a flush under it could deadlock.
    CallbackMgr::instance()->flush();
    std::lock_guard<std::mutex> lock(g_agentEventsMutex);
    std::vector<AgentEvent> out;
    for (const AgentEvent& e : g_agentEvents)
        if (e.agent == agent) out.push_back(e);
    return out;
}

} // namespace kelp::testing
