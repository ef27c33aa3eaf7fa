// What the accessory service's tests share: the stack's accessory clients
// over the scripted L2CAP of their own tests, hooks that record what the
// service hands its neighbours (companion messages, audio hooks, metrics,
// prompts) and run its delayed work on a manual clock, and an accessory
// that connects through the profile and whose sent messages are read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/accessory_log_manager.h"
#include "bluetooth/server/accessory/accessory_manager.h"
#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/devices/tests/device_fixture.h"
#include "bluetooth/stack/accessory/tests/accessory_fixture.h"
#include "platform/testing/testing.h"

namespace kelp::accessory_testing {

using Bytes = std::vector<uint8_t>;

// One control command the accessory received.
struct Control {
    uint8_t id;
    uint32_t value;
    bool operator==(const Control& o) const { return id == o.id && value == o.value; }
};
inline std::ostream& operator<<(std::ostream& os, const Control& c) {
    return os << "control " << int(c.id) << " = " << c.value;
}

class TestHooks : public AccessoryHooks {
public:
    bool isPhonePlatform() override { return phone; }
    bool isWatchPlatform() override { return watch; }
    bool isInternalBuild() override { return internal; }
    bool arePrefsAvailable() override { return prefs; }
    bool isStackRunning() override { return true; }
    std::string productVersion() override { return version; }
    bool wasMajorOsVersionChanged() override { return majorChanged; }
    bool isVoiceTriggerEnabled() override { return voiceTrigger; }

    void sendStoreClassicDeviceSettings(const BdAddr&, uint32_t mic, bool inEar, uint32_t tap,
                                        const std::string& name) override {
        record("StoreClassicDeviceSettings " + std::to_string(mic) + " " + std::to_string(inEar) + " " +
               std::to_string(tap) + " " + name);
    }
    void sendClassicDeviceUnexpectedDisconnection(const BdAddr&) override {
        record("ClassicDeviceUnexpectedDisconnection");
    }
    void sendNotifyPrimaryBudSide(const BdAddr&, uint8_t side) override {
        record("NotifyPrimaryBudSide " + std::to_string(side));
    }
    void sendConnectClassicDevice(const BdAddr&, bool quick) override {
        record("ConnectClassicDevice " + std::to_string(quick));
    }
    void handsfreeInEarStatusChanged(Device*) override { record("hf in-ear"); }
    void a2dpInEarStatusChanged(Device*) override { record("a2dp in-ear"); }
    void handsfreeListeningModeChanged(Device*) override { record("hf listening"); }
    void a2dpListeningModeChanged(Device*) override { record("a2dp listening"); }
    void handsfreeInEarDetectionChanged(Device*) override { record("hf detection"); }
    void a2dpInEarDetectionChanged(Device*) override { record("a2dp detection"); }
    void handsfreeStreamStateChanged(Device*, uint8_t s) override { record("hf stream " + std::to_string(s)); }
    void a2dpStreamStateChanged(Device*, uint8_t s) override { record("a2dp stream " + std::to_string(s)); }
    void submitAccessoryMetric(uint32_t kind, Device*, uint32_t a, uint32_t b) override {
        record("metric " + std::to_string(kind) + " " + std::to_string(a) + " " + std::to_string(b));
    }
    // A client's custom message callback as the client would get it.
    void invokeAccessoryCustomMessage(uint64_t, uint64_t callback, uint64_t, uint64_t, uint32_t type,
                                      const std::vector<uint8_t>& data, uint64_t value) override {
        std::lock_guard<std::mutex> guard(mu);
        events.push_back("custom " + std::to_string(type) + " " + std::to_string(data.size()));
        customData.push_back({type, data});
        customCalls.push_back({callback, value});
    }
    void showCrashAvailablePrompt(uint32_t productId, const std::string&) override {
        record("crash prompt " + std::to_string(productId));
    }
    void showLogRetrievalAlert(const std::vector<std::string>& files, uint8_t, uint32_t, const std::string&) override {
        record("retrieval alert " + std::to_string(files.size()));
    }
    void startProblemReport(const std::vector<std::string>& files, uint32_t) override {
        std::lock_guard<std::mutex> guard(mu);
        reported = files;
        events.push_back("problem report " + std::to_string(files.size()));
    }
    // The chip collection's waits take no time here; they are recorded.
    void pause(uint64_t ms) override { record("pause " + std::to_string(ms)); }
    void submitDiagnosticsMetric(uint32_t kind, Device*, const uint8_t*, size_t length) override {
        record("diagnostics metric " + std::to_string(kind) + " " + std::to_string(length));
    }
    void submitToCrashReporter(const std::string& category, const std::string& path) override {
        record("crash reporter " + category + " " + path.substr(path.rfind('/') + 1));
    }
    int32_t powerState() override { return power; }
    int32_t powerOn() override {
        record("power on");
        return powerOnResult;
    }
    int32_t connectAllServices(Device*) override {
        record("connect services");
        return connectResult;
    }
    uint32_t connectedServices(Device*) override { return services; }
    void invokeAccessoryEvent(uint64_t, uint64_t callback, uint64_t, uint32_t event, uint64_t, uint32_t value,
                              uint64_t) override {
        record("event " + std::to_string(callback) + " " + std::to_string(event) + " " + std::to_string(value));
    }
    void notifyAccessoryRegistered(Device*) override { record("registered"); }

    // The manual clock.
    double now() override {
        std::lock_guard<std::mutex> guard(mu);
        return double(clockMs) / 1000.0;
    }
    std::tm localTime() override {
        std::tm t{};
        t.tm_year = 126;
        t.tm_mon = 11;
        t.tm_mday = 29;
        t.tm_hour = 23;
        t.tm_min = 1;
        t.tm_sec = 2;
        return t;
    }
    uint64_t after(uint64_t ms, std::function<void()> work) override {
        std::lock_guard<std::mutex> guard(mu);
        timers.push_back({nextTimer, clockMs + ms, std::move(work)});
        return nextTimer++;
    }
    void cancelTimer(uint64_t token) override {
        std::lock_guard<std::mutex> guard(mu);
        std::erase_if(timers, [token](const Timer& t) { return t.token == token; });
    }
    // Runs, on the caller's thread and in time order, the work that falls due.
    void advance(double seconds) {
        uint64_t end;
        {
            std::lock_guard<std::mutex> guard(mu);
            end = clockMs + uint64_t(std::llround(seconds * 1000.0));
        }
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard<std::mutex> guard(mu);
                auto it = std::min_element(timers.begin(), timers.end(),
                                           [](const Timer& a, const Timer& b) { return a.due < b.due; });
                if (it == timers.end() || it->due > end) {
                    clockMs = end;
                    return;
                }
                clockMs = it->due;
                work = std::move(it->work);
                timers.erase(it);
            }
            work();
        }
    }
    size_t pendingTimers() {
        std::lock_guard<std::mutex> guard(mu);
        return timers.size();
    }

    void record(const std::string& e) {
        std::lock_guard<std::mutex> guard(mu);
        events.push_back(e);
    }
    std::vector<std::string> takeEvents() {
        std::lock_guard<std::mutex> guard(mu);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    size_t count(const std::string& e) {
        std::lock_guard<std::mutex> guard(mu);
        return size_t(std::count(events.begin(), events.end(), e));
    }

    struct Timer {
        uint64_t token;
        uint64_t due; // milliseconds of the manual clock
        std::function<void()> work;
    };

    bool phone = true, watch = false, internal = true, prefs = true, majorChanged = false, voiceTrigger = false;
    std::string version = "12.0";
    int32_t power = 1, powerOnResult = 0, connectResult = 0;
    uint32_t services = 0;
    std::mutex mu;
    std::vector<std::string> events;
    std::vector<std::pair<uint32_t, Bytes>> customData;
    std::vector<std::pair<uint64_t, uint64_t>> customCalls; // callback, value
    std::vector<std::string> reported;
    std::vector<Timer> timers;
    uint64_t clockMs = 1000000;
    uint64_t nextTimer = 1;
};

inline Bytes u16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The protocol descriptor list attribute of an accessory control record:
// each entry a sequence of a UUID and, when given, a 16-bit parameter.
class RecordBuilder {
public:
    // Entries of {protocol, parameters...}.
    void addEntry(std::vector<uint32_t> members) {
        auto children = std::make_unique<std::vector<ZB_DataElement>>();
        for (size_t i = 0; i < members.size(); ++i)
            children->push_back(i == 0 ? BT_DataElement_Uuid16(uint16_t(members[i]))
                                       : BT_DataElement_UInt(members[i], 2));
        entries_.push_back(ZB_DataElement_List(ZB_DATAELEM_SEQ, children->data(), uint16_t(children->size())));
        keep_.push_back(std::move(children));
    }
    void applyTo(Device* device) {
        SdpAttributeMap attributes;
        attributes[kGlvmPsmAttribute] =
            ZB_DataElement_List(ZB_DATAELEM_SEQ, entries_.data(), uint16_t(entries_.size()));
        device->setSdpAttributes(GlvmServiceClass(), attributes);
    }

private:
    std::vector<ZB_DataElement> entries_;
    std::vector<std::unique_ptr<std::vector<ZB_DataElement>>> keep_;
};

// The accessory's address, features and Device ID.
struct AccessorySpec {
    BdAddr address{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};
    uint32_t features = 1u << 1; // in-ear detection
    uint32_t productId = 0x2002;
    uint16_t psm = 0x1001;
    std::string name = "TesselBuds";
};

class AccessoryServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Accessories are paired: the service disconnects one that is not.
        deviceHooks.paired = true;
        // The device manager installs its own hooks when it is made: made
        // first, so that these stand in for it.
        (void)DeviceManager::instance();
        previousDeviceHooks_ = SetDeviceHooks(&deviceHooks);
        // Settings stored by an earlier case are gone, from the domain the
        // device settings use.
        auto opened = DeviceSettings::preferences();
        ASSERT_TRUE(opened);
        for (const std::string& key : opened->copyKeyList()) (void)opened->removeValue(key);
        (void)opened->synchronize();
        DeviceSettings::instance()->flushCaches();
        previousHooks_ = SetAccessoryHooks(&hooks);
        {
            StackLockGuard stack;
            accessory_test::startModules();
        }
        static bool started = [] { return GLVMService::instance()->start() == 0; }();
        ASSERT_TRUE(started);
        GLVMClient::instance()->resetForTesting();
        AccessoryManager::instance()->resetForTesting();
        AccessoryLogManager::instance()->resetForTesting();
        AccessoryLogManager::instance()->stackDidStart();
    }

    void TearDown() override {
        settle();
        CallbackMgr::instance()->flush();
        for (BTSession s : sessions_) SessionManager::instance()->detachSession(s);
        GLVMClient::instance()->customDataRegistry()->resetForTesting();
        GLVMClient::instance()->resetForTesting();
        AccessoryManager::instance()->resetForTesting();
        AccessoryLogManager::instance()->resetForTesting();
        {
            StackLockGuard stack;
            accessory_test::stopModules();
        }
        SetAccessoryHooks(previousHooks_);
        SetDeviceHooks(previousDeviceHooks_);
    }

    // A device of the device manager with the accessory's Device ID, features
    // and record (no record for PSM 0).
    Device* makeDevice(const AccessorySpec& spec = {}) {
        Device* d = DeviceManager::instance()->getDevice(spec.address, true);
        // The device manager keeps its devices: what an earlier case set on
        // this one is put back to a new device's values.
        d->reset();
        d->setConnectionOwned(false);
        d->setInEarDetection(true, false);
        d->setMicMode(0);
        d->setDoubleTapAction(0xFFFF);
        d->setListeningMode(0);
        d->setAccessoryState(kAccessoryStateUnknown);
        d->removePowerSource();
        d->setDeviceId(1, 76, spec.productId, 0x100);
        d->setSupportedFeatures(spec.features);
        ZB_Time t{1, 0};
        d->setName(spec.name, t);
        if (spec.psm != 0) {
            RecordBuilder record;
            record.addEntry({0x0100, spec.psm});
            record.addEntry({0x0000});
            record.applyTo(d);
        }
        return d;
    }

    // Lets the service queue and the audio queues run what was posted.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            GLVMService::instance()->getQueue()->sync([] {});
            GetTelephonyQueue()->sync([] {});
            GetMediaQueue()->sync([] {});
            GetRootQueue()->sync([] {});
            completeWrites();
        }
    }

    // Completes every write in flight; the packets the accessory got are
    // kept in order.
    void completeWrites() {
        StackLockGuard stack;
        for (int i = 0; i < 1000 && accessory_test::completeWrite(); ++i) {
        }
    }

    // Connects the device through the profile: the channel the scripted
    // L2CAP gave opens and the accessory accepts version 1.2; the set-up runs.
    void connect(Device* device) {
        ASSERT_EQ(GLVMClient::instance()->Profile::connect(device), 0);
        uint16_t cid;
        {
            StackLockGuard stack;
            ASSERT_TRUE(accessory_test::gL2cap.connected != nullptr);
            cid = uint16_t(accessory_test::gL2cap.nextCid - 1);
            accessory_test::gL2cap.connected(cid, 1013, 1017, ZB_OK);
            accessory_test::completeAll();
            accessory_test::deliver(cid, accessory_test::connectResponse(4, 1, 2));
        }
        settle();
        cid_ = cid;
    }

    // Delivers one accessory control message from the accessory.
    void receive(uint16_t opcode, const Bytes& body, bool wait = true) {
        {
            StackLockGuard stack;
            accessory_test::deliver(cid_, accessory_test::packet(GLV_PACKET_DATA, 4, cat({u16(opcode), body})));
        }
        if (wait) settle();
    }

    void disconnect(uint16_t reason) {
        {
            StackLockGuard stack;
            accessory_test::gL2cap.disconnected(cid_, ZB_STATUS(reason));
        }
        settle();
    }

    // Every accessory control message the accessory received since the
    // last call, as its opcode and body.
    std::vector<std::pair<uint16_t, Bytes>> takeMessages() {
        settle();
        StackLockGuard stack;
        std::vector<std::pair<uint16_t, Bytes>> out;
        for (const Bytes& p : accessory_test::gL2cap.written) {
            if (p.size() < 6 || (p[0] | p[1] << 8) != GLV_PACKET_DATA) continue;
            out.push_back({uint16_t(p[4] | p[5] << 8), Bytes(p.begin() + 6, p.end())});
        }
        accessory_test::gL2cap.written.clear();
        return out;
    }
    std::vector<Control> takeControls() {
        std::vector<Control> out;
        for (auto& [opcode, body] : takeMessages())
            if (opcode == GLVM_MSG_CONTROL_COMMAND && body.size() == 5)
                out.push_back({body[0], uint32_t(body[1] | body[2] << 8 | body[3] << 16 | uint32_t(body[4]) << 24)});
        return out;
    }

    // A client session with an accessory manager handle, whose custom data
    // callback `callback` takes `mask` (not a log request). Detached at the
    // end of the case.
    uint64_t registerClient(uint32_t mask, uint64_t callback = 0xC0FFEE, uint64_t value = 7) {
        static int serial = 0;
        CallbackMgr::instance()->start();
        BTSession session = 0;
        EXPECT_EQ(SessionManager::instance()->attachSession("com.test.custom." + std::to_string(++serial), &session),
                  BT_SUCCESS);
        sessions_.push_back(session);
        const uint64_t manager = AccessoryManager::instance()->getDefault(session);
        EXPECT_NE(manager, 0u);
        EXPECT_EQ(GLVMClient::instance()->registerCustomDataCallback(manager, mask, callback, value), 0);
        return manager;
    }
    // The custom callbacks delivered so far, once the callback queue ran.
    std::vector<std::string> customEvents() {
        CallbackMgr::instance()->flush();
        std::vector<std::string> out;
        for (const std::string& e : hooks.takeEvents())
            if (e.rfind("custom", 0) == 0) out.push_back(e);
        return out;
    }

    TestHooks hooks;
    kelp::testing::RecordingHooks deviceHooks;
    std::vector<BTSession> sessions_;
    uint16_t cid_ = 0x40;

private:
    AccessoryHooks* previousHooks_ = nullptr;
    DeviceHooks* previousDeviceHooks_ = nullptr;
};

// The log manager's cases: an empty log directory, and its files read back.
class AccessoryLogTest : public AccessoryServiceTest {
protected:
    void SetUp() override {
        AccessoryServiceTest::SetUp();
        // The debug settings hand the log manager its chip logging set-up
        // from their queue when they are first made: let that happen now,
        // or it could replace a case's own set-up halfway through.
        DebugSettings::instance()->waitForReload();
        std::filesystem::remove_all(AccessoryLogManager::logDirectory());
    }
    static AccessoryLogManager* m() { return AccessoryLogManager::instance(); }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::fstream::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string file(const std::string& name) { return AccessoryLogManager::logDirectory() + "/" + name; }
};

} // namespace kelp::accessory_testing
