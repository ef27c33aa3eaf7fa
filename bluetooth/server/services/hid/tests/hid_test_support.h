// The HID host profile under test: its stack calls go to a recording stack
// whose answers the test sets, its SDP queries to a recording runner; the
// test plays the stack's callbacks (stack lock held) and the system's HID
// layer through the user HID devices the virtual devices publish.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/core/power_manager.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/tests/device_fixture.h"
#include "bluetooth/server/devices/tests/element_builders.h"
#include "bluetooth/server/services/hid/hid_service.h"
#include "platform/deviceports/user_hid.h"

namespace kelp::testing {

// One call the profile made of the stack.
struct HidStackCall {
    std::string what; // "connect", "accept", "disconnect", "control", "get", "set", "protocol", "output"
    uint16_t handle = 0;
    int a = 0; // accept flag, operation, report type or protocol
    int b = 0; // report id, buffer size
    std::vector<uint8_t> data;
    uint16_t size = 0; // a GET_REPORT's buffer size
    // The report's bytes where the profile keeps them: the stack sends from
    // there until it confirms.
    const uint8_t* kept = nullptr;
};

class RecordingHidStack {
public:
    static RecordingHidStack& get() {
        static RecordingHidStack stack;
        return stack;
    }
    static const HidHostStack* table() {
        static const HidHostStack t = {
            [](const ZB_HIDHost_CONFIG*, const ZB_HIDHost_CALLBACKS*) { return get().registerStatus; },
            [] { return ZB_STATUS(ZB_OK); },
            [](const uint8_t*, const ZB_HIDHost_CHANNEL_PARAMS*, uint16_t* handle) {
                auto& s = get();
                if (s.connectStatus == ZB_OK) *handle = s.nextHandle++;
                s.add({"connect", s.connectStatus == ZB_OK ? uint16_t(*handle) : uint16_t(0), 0, 0, {}});
                return s.connectStatus;
            },
            [](uint16_t handle, const ZB_HIDHost_CHANNEL_PARAMS*, uint8_t accept) {
                get().add({"accept", handle, accept, 0, {}});
                return ZB_STATUS(ZB_OK);
            },
            [](uint16_t handle) {
                get().add({"disconnect", handle, 0, 0, {}});
                return get().disconnectStatus;
            },
            [](uint16_t handle, uint8_t operation) {
                get().add({"control", handle, operation, 0, {}});
                return get().controlStatus;
            },
            [](uint16_t handle, uint8_t type, int id, uint16_t size) {
                get().add({"get", handle, type, id, {}, size});
                return get().reportStatus;
            },
            [](uint16_t handle, uint8_t type, const uint8_t* data, uint16_t length) {
                get().add({"set", handle, type, 0, std::vector<uint8_t>(data, data + length), 0, data});
                return get().reportStatus;
            },
            [](uint16_t handle, uint8_t protocol) {
                get().add({"protocol", handle, protocol, 0, {}});
                return get().protocolStatus;
            },
            [](uint16_t handle, uint8_t type, const uint8_t* data, uint16_t length) {
                get().add({"output", handle, type, 0, std::vector<uint8_t>(data, data + length), 0, data});
                return get().reportStatus;
            },
        };
        return &t;
    }

    void reset() {
        std::lock_guard<std::mutex> guard(mu_);
        calls_.clear();
        registerStatus = connectStatus = disconnectStatus = controlStatus = reportStatus = protocolStatus = ZB_OK;
    }
    std::vector<HidStackCall> calls() {
        std::lock_guard<std::mutex> guard(mu_);
        return calls_;
    }
    std::vector<HidStackCall> callsOf(const std::string& what) {
        std::vector<HidStackCall> out;
        for (const HidStackCall& c : calls())
            if (c.what == what) out.push_back(c);
        return out;
    }
    // Waits (bounded, generously) until a call of that kind was made.
    bool waitFor(const std::string& what, size_t count = 1) {
        std::unique_lock<std::mutex> lock(mu_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            size_t n = 0;
            for (const HidStackCall& c : calls_) n += c.what == what ? 1 : 0;
            return n >= count;
        });
    }

    ZB_STATUS registerStatus = ZB_OK, connectStatus = ZB_OK, disconnectStatus = ZB_OK, controlStatus = ZB_OK,
              reportStatus = ZB_OK, protocolStatus = ZB_OK;
    // Handles never repeat within the process, so that a case's leftovers
    // cannot answer for another's.
    uint16_t nextHandle = 0x40;

private:
    void add(HidStackCall call) {
        std::lock_guard<std::mutex> guard(mu_);
        calls_.push_back(std::move(call));
        changed_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<HidStackCall> calls_;
};

class RecordingSdpRunner : public SdpQueryRunner {
public:
    void startQuery(Device* device, SdpQueryListener* listener, bool) override {
        std::lock_guard<std::mutex> guard(mu);
        queried.push_back(device);
        this->listener = listener;
    }
    void allowQueries() override {}
    std::mutex mu;
    std::vector<Device*> queried;
    SdpQueryListener* listener = nullptr;
};

// The HID record: its protocol list, and optionally the HIDBootDevice value
// and a descriptor list.
inline void PutHidRecord(Device* device, const ZB_DataElement* boot, const ZB_DataElement* descriptors) {
    SdpAttributeMap attributes;
    attributes.emplace(uint16_t(0x0004),
                       Seq({Seq({Uuid(0x0100), UInt(0x11, 2)}), Seq({Uuid(0x0011)})}));
    // Copies: the caller keeps its elements.
    for (auto [id, value] : {std::pair{uint16_t(0x020E), boot}, std::pair{uint16_t(0x0206), descriptors}}) {
        if (value == nullptr) continue;
        ZB_DataElement copy{};
        if (BT_DataElement_Copy(&copy, value)) attributes.emplace(id, copy);
    }
    device->setSdpAttributes(Uuid(0x1124), attributes);
    for (auto& [id, e] : attributes) BT_DataElement_Free(&e);
}

inline void PutDeviceIdRecord(Device* device, uint16_t vendor, uint16_t source, uint16_t product, uint16_t version) {
    SdpAttributeMap attributes;
    attributes.emplace(uint16_t(0x0201), UInt(vendor, 2));
    attributes.emplace(uint16_t(0x0202), UInt(product, 2));
    attributes.emplace(uint16_t(0x0203), UInt(version, 2));
    attributes.emplace(uint16_t(0x0205), UInt(source, 2));
    device->setSdpAttributes(Uuid(0x1200), attributes);
    for (auto& [id, e] : attributes) BT_DataElement_Free(&e);
}

// A boot keyboard's report descriptor (the first items; the profile does
// not read it).
inline const std::string& KeyboardDescriptor() {
    static const std::string d("\x05\x01\x09\x06\xA1\x01\x85\x01\x05\x07\x19\xE0\x29\xE7\xC0", 15);
    return d;
}

inline ZB_DataElement DescriptorList(const std::string& descriptor) {
    return Seq({Seq({UInt(0x22, 1), Text(descriptor)})});
}

class HidHostTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        stack().reset();
        profile()->setStackForTesting(RecordingHidStack::table());
        profile()->setSdpRunnerForTesting(&runner);
        profile()->setUnpairWaitForTesting(100);
        Profile::setPowerStateSourceForTesting([] { return kPowerStateOn; });
        // The service takes an unpaired device's connection down again.
        hooks.paired = true;
        if (!service()->isStarted()) {
            ASSERT_EQ(service()->start(), 0);
        }
    }
    void TearDown() override {
        {
            StackLockGuard lock;
            for (uint16_t handle : handles) profile()->disconnected(handle, 0);
        }
        handles.clear();
        drain();
        owned.clear();
        profile()->setSdpRunnerForTesting(nullptr);
        profile()->setUnpairWaitForTesting(0);
        Profile::setPowerStateSourceForTesting(nullptr);
        DeviceTest::TearDown();
    }

    static HIDHostProfile* profile() { return HIDHostProfile::instance(); }
    static HidService* service() { return HidService::instance(); }
    static RecordingHidStack& stack() { return RecordingHidStack::get(); }
    static void drain() {
        for (int i = 0; i < 6; ++i) service()->getQueue()->sync([] {});
    }

    // A device with a HID record (boot attribute as given) and a report
    // descriptor cached from it; the maker's when vendor is 76.
    // The fixture owns it, so that it outlives the tasks its connection
    // left on the service's queue.
    Device* keyboard(const BdAddr& address, const ZB_DataElement* boot = nullptr, uint16_t vendor = 0x046D,
                     uint16_t product = 0xB33A) {
        Device* device = plain(address);
        ZB_DataElement list = DescriptorList(KeyboardDescriptor());
        PutHidRecord(device, boot, &list);
        BT_DataElement_Free(&list);
        PutDeviceIdRecord(device, vendor, 1, product, 0x0111);
        service()->updateServiceSupport(device);
        return device;
    }
    Device* plain(const BdAddr& address) {
        owned.push_back(make(address));
        return owned.back().get();
    }

    // Connects outwards and confirms; the handle (0 on failure).
    uint16_t connect(Device* device) {
        if (profile()->connect(device) != 0) return 0;
        const uint16_t handle = stack().callsOf("connect").back().handle;
        {
            StackLockGuard lock;
            profile()->connectConfirmed(handle, ZB_OK);
        }
        handles.push_back(handle);
        drain(); // the service has seen the connection
        return handle;
    }

    std::shared_ptr<tessel::deviceports::UserHidDevice> hidOf(uint16_t handle) {
        StackLockGuard lock;
        VirtualHidDevice* v = profile()->virtualDeviceForTesting(handle);
        return v != nullptr ? v->hidDevice() : nullptr;
    }

    void disconnected(uint16_t handle) {
        StackLockGuard lock;
        profile()->disconnected(handle, 0);
        std::erase(handles, handle);
    }

    RecordingSdpRunner runner;
    std::vector<uint16_t> handles;
    std::vector<std::unique_ptr<Device>> owned;
};

} // namespace kelp::testing
