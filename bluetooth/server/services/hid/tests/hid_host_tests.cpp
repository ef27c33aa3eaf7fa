// The HID service's judgements and caching, and the HID host profile over a
// recording stack: the handshake, the published user HID device, reports
// both ways, suspend, the virtual cable and the connection limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/services/service_manager.h"
#include "bluetooth/server/services/hid/tests/hid_test_support.h"

namespace kelp {
namespace {

using namespace kelp::testing;
namespace dp = tessel::deviceports;

// The third octet, 0xDC, has its top bit set, which the LocationID check below relies on. Tests
// that need several devices change the last octet.
constexpr BdAddr kKeyboard = {0x00, 0x1B, 0xDC, 0x31, 0x64, 0x01};

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// ---- Support, discovery filter, descriptor caching ----

struct SupportCase {
    const char* name;
    bool hidRecord;      // a HID record with a protocol list
    bool otherRecord;    // some other record only
    int eir;             // 0 none, 1 listing 0x1124, 2 listing 0x110B
    // Signed and wider than a class of device, so that -1 can stand beside real values.
    int64_t cod;         // -1: none cached
    uint32_t deviceType; // of the class; 24 keyboard
    uint32_t support;
    bool likely;
};

class HidSupportTest : public DeviceTest {};

// Runs both judgements on the same device, as they may disagree. In the row where the class wins
// the filter, the HID record gives Supported while the audio class 0x240404 makes the filter say
// no. In the row of records without HID, the EIR data does list HID, yet the records decide both
// answers.
TEST_F(HidSupportTest, SupportAndTheDiscoveryFilterFollowRecordsEirAndClass) {
    const SupportCase cases[] = {
        {"HID record", true, false, 0, -1, 0, kServiceSupportSupported, true},
        {"records without HID", false, true, 1, -1, 0, kServiceSupportUnsupported, false},
        {"EIR lists HID", false, false, 1, -1, 0, kServiceSupportSupported, true},
        {"EIR without HID", false, false, 2, -1, 0, kServiceSupportUnknown, false},
        {"peripheral keyboard class", false, false, 0, 0x002540, 0, kServiceSupportSupported, true},
        {"peripheral pointing class", false, false, 0, 0x002580, 0, kServiceSupportSupported, false},
        {"audio class", false, false, 0, 0x240404, 0, kServiceSupportUnsupported, false},
        {"class wins the filter over records", true, false, 0, 0x240404, 0, kServiceSupportSupported, false},
        {"nothing known", false, false, 0, -1, 0, kServiceSupportUnknown, false},
    };
    // The discovery manager's device check goes through the service manager.
    ServiceManager discovery({HidService::instance()}, ServiceManager::Hooks{});
    for (const SupportCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = make();
        // The record has a protocol list but no descriptor list, so caching fails inside the
        // judgement and the device must still come out as supported.
        if (c.hidRecord) PutHidRecord(device.get(), nullptr, nullptr);
        if (c.otherRecord) {
            SdpAttributeMap attributes;
            // Attribute 4 is present here, but under service class 0x110B, so a lookup that
            // ignored the class would wrongly find HID.
            attributes.emplace(uint16_t(4), Seq({Seq({Uuid(0x0100), UInt(25, 2)})}));
            device->setSdpAttributes(Uuid(0x110B), attributes);
            // The elements still belong to the test after setSdpAttributes, so it frees them
            // itself.
            for (auto& [id, e] : attributes) BT_DataElement_Free(&e);
        }
        if (c.eir != 0) {
            // One EIR field: length 3, type 0x03 (complete list of 16-bit UUIDs), then the UUID
            // with its low octet first. 0x24 0x11 is 0x1124 and 0x0B 0x11 is 0x110B, so the high
            // octet is the same in both.
            const uint8_t eir[] = {0x03, 0x03, uint8_t(c.eir == 1 ? 0x24 : 0x0B), uint8_t(c.eir == 1 ? 0x11 : 0x11)};
            ASSERT_TRUE(device->setEirData(eir, sizeof eir));
        }
        if (c.cod >= 0) device->setCachedClassOfDevice(uint32_t(c.cod), CurrentTime());
        HidService::instance()->updateServiceSupport(device.get());
        EXPECT_EQ(device->getServiceSupport(0x20), c.support);
        // Starts as the opposite of the expected answer, so a filter that writes nothing fails the
        // check.
        bool likely = !c.likely;
        HidService::instance()->isDeviceLikelySupported(device.get(), &likely);
        EXPECT_EQ(likely, c.likely);
        bool found = !c.likely;
        uint32_t flags = 0;
        discovery.findSupportingServices(device.get(), HidService::kServiceMask, &found, &flags);
        EXPECT_EQ(found, c.likely) << "the discovery check asks the HID filter";
    }
}

// A client's low-security override is kept on the device, and the device's
// HID support is judged again with it.
TEST_F(HidSupportTest, ALowSecurityOverrideIsKeptAndTheDeviceJudgedAgain) {
    auto device = make();
    device->setCachedClassOfDevice(0x002540, CurrentTime());
    // Caching a class does not judge the device; the state stays Unknown until something asks for
    // a judgement.
    EXPECT_EQ(device->getServiceSupport(0x20), kServiceSupportUnknown);
    HidService::instance()->setLowSecurityOverride(device.get(), 0x10002, 1);
    EXPECT_EQ(device->getServiceSupport(0x20), kServiceSupportSupported) << "judged again";
    // Passes by returning: the null check has to come before the override is stored.
    HidService::instance()->setLowSecurityOverride(nullptr, 1, 1); // no device: nothing to keep
}

struct DescriptorCase {
    const char* name;
    // Each case owns its elements until the loop frees them, so a case can be used for one run
    // only.
    std::vector<ZB_DataElement> entries; // the list's members
    bool found;
    std::string descriptor;
};

TEST_F(HidSupportTest, TheFirstReportDescriptorOfTheListIsCached) {
    std::vector<DescriptorCase> cases;
    cases.push_back({"one report descriptor", {Seq({UInt(0x22, 1), Text("\x05\x01")})}, true, "\x05\x01"});
    cases.push_back({"a physical descriptor first",
                     {Seq({UInt(0x23, 1), Text("\x01")}), Seq({UInt(0x22, 1), Text("\x05\x0C")})},
                     true,
                     "\x05\x0C"});
    // Four entries fail in different ways before the good one: a sequence of one member, a number
    // where the text belongs, a text where the type belongs, and a bare number instead of a
    // sequence. A single bad entry must not end the search.
    cases.push_back({"malformed entries are passed over",
                     {Seq({UInt(0x22, 1)}), Seq({UInt(0x22, 1), UInt(7, 1)}), Seq({Text("x"), Text("y")}),
                      UInt(0x22, 1), Seq({UInt(0x22, 1), Text("\x09\x06")})},
                     true,
                     "\x09\x06"});
    cases.push_back({"only other descriptors", {Seq({UInt(0x23, 1), Text("\x01")})}, false, ""});
    for (DescriptorCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        EXPECT_EQ(HidService::findReportDescriptor(c.entries, &out), c.found);
        // The output is compared only on success, as a failed search leaves it untouched.
        if (c.found) EXPECT_EQ(out, bytes(c.descriptor));
        for (ZB_DataElement& e : c.entries) BT_DataElement_Free(&e);
    }
}

TEST_F(HidSupportTest, CachingStoresTheDescriptorWithTheDeviceIdValues) {
    auto device = make();
    EXPECT_EQ(HidService::cacheHidInfo(device.get()), 1) << "no HID record";
    PutHidRecord(device.get(), nullptr, nullptr);
    // A protocol list alone is enough for support but not for caching, which needs the descriptor
    // list.
    EXPECT_EQ(HidService::cacheHidInfo(device.get()), 1) << "no descriptor list";
    ZB_DataElement list = DescriptorList(KeyboardDescriptor());
    PutHidRecord(device.get(), nullptr, &list);
    BT_DataElement_Free(&list);
    // Without a Device ID record the values are 0.
    ASSERT_EQ(HidService::cacheHidInfo(device.get()), 0);
    RefPtr<ByteBuffer> descriptor;
    // Start at 9 so that the zeros checked below must have been written by getPnpId.
    uint16_t vendor = 9, source = 9, product = 9, version = 9;
    ASSERT_TRUE(device->getPnpId(&descriptor, &vendor, &source, &product, &version));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ByteBuffer::data(descriptor)), ByteBuffer::length(descriptor)),
              KeyboardDescriptor());
    // The values are unsigned and are added as int, so the sum is 0 only if all four are 0.
    EXPECT_EQ(vendor + source + product + version, 0);

    PutDeviceIdRecord(device.get(), 76, 1, 615, 0x0120);
    ASSERT_EQ(HidService::cacheHidInfo(device.get()), 0);
    // Null skips an output, so the descriptor need not be fetched again.
    ASSERT_TRUE(device->getPnpId(nullptr, &vendor, &source, &product, &version));
    EXPECT_EQ(vendor, 76);
    EXPECT_EQ(source, 1);
    EXPECT_EQ(product, 615);
    EXPECT_EQ(version, 0x0120);
    EXPECT_TRUE(device->isCorvexVendor());
    EXPECT_TRUE(device->isCorvexHidAccessory());

    // A value of another width counts as absent.
    SdpAttributeMap attributes;
    // The vendor is four octets wide and the source two. Only the source passes the width check,
    // and the vendor's 0 replaces the 76 cached a moment ago.
    attributes.emplace(uint16_t(0x0201), UInt(76, 4));
    attributes.emplace(uint16_t(0x0205), UInt(1, 2));
    device->setSdpAttributes(Uuid(0x1200), attributes);
    for (auto& [id, e] : attributes) BT_DataElement_Free(&e);
    ASSERT_EQ(HidService::cacheHidInfo(device.get()), 0);
    ASSERT_TRUE(device->getPnpId(nullptr, &vendor, &source, nullptr, nullptr));
    EXPECT_EQ(vendor, 0);
    EXPECT_EQ(source, 1);
}

// ---- Properties ----

TEST_F(HidSupportTest, PropertiesFollowTheDeviceRecord) {
    auto device = make(kKeyboard);
    device->setName("Folio Keys", CurrentTime());
    // Built before any Device ID values or accessory information are stored, to show which
    // properties need only the address and the name.
    auto bare = VirtualHidDevice::buildProperties(device.get());
    EXPECT_EQ(bare->getString("Transport"), "Bluetooth");
    EXPECT_EQ(bare->getString("SerialNumber"), "00:1B:DC:31:64:01");
    EXPECT_EQ(bare->getString("Product"), "Folio Keys");
    // The third address octet is taken as signed: 0xDC is 220 as unsigned and -36 as int8_t, and
    // the property must hold -36.
    EXPECT_EQ(bare->getInt("LocationID"), int64_t(int8_t(0xDC)));
    // Values the device does not have are left out, not published as 0 or empty.
    for (const char* key : {"ReportDescriptor", "VendorID", "VendorIDSource", "ProductID", "VersionNumber",
                            "Authenticated", "QLINKHIDAccessoryCategory", "ExtendedData"})
        EXPECT_FALSE(bare->contains(key)) << key;

    device->setPnpId(ByteBuffer::create("\x05\x01", 2), 76, 1, 620, 3);
    device->setQlinkHidInfo(1, 7);
    auto full = VirtualHidDevice::buildProperties(device.get());
    EXPECT_EQ(full->getInt("VendorID"), 76);
    EXPECT_EQ(full->getInt("ProductID"), 620);
    EXPECT_EQ(full->getInt("VersionNumber"), 3);
    EXPECT_TRUE(full->getBool("Authenticated"));
    EXPECT_EQ(full->getInt("QLINKHIDAccessoryCategory"), 7);
    auto extended = full->getArray("ExtendedData");
    ASSERT_TRUE(extended);
    ASSERT_EQ(extended->size(), 5u);
    // Index 4 is the last of the five entries checked above.
    auto lastId = extended->get<tessel::prim::Number>(4);
    ASSERT_TRUE(lastId);
    EXPECT_EQ(lastId->int64Value(), 0x3B60000);
}

// ---- The handshake ----

struct BootCase {
    const char* name;
    bool hasValue;
    ZB_DataElement value;
    bool asksReportProtocol;
};

// The row with 3 passes because its lowest bit is set; the two-octet 1 fails on width although its
// value is 1. A boot device is published inactive and becomes active when the protocol change is
// confirmed, the others are active at once.
TEST_F(HidHostTest, OnlyATrueBootAttributeAsksForReportProtocolFirst) {
    const BootCase cases[] = {
        {"boolean true", true, Bool(1), true},
        {"one-octet 3", true, UInt(3, 1), true},
        {"boolean false", true, Bool(0), false},
        {"missing", false, {}, false},
        {"two-octet 1", true, UInt(1, 2), false},
    };
    uint8_t last = 0;
    for (const BootCase& c : cases) {
        SCOPED_TRACE(c.name);
        BdAddr address = kKeyboard;
        // A new address per row gives a new device, so no records carry over from the row before.
        address[5] = ++last;
        auto device = keyboard(address, c.hasValue ? &c.value : nullptr);
        stack().reset();
        const uint16_t handle = connect(device);
        ASSERT_NE(handle, 0);
        // This reference is kept past the disconnection, so the last check can still ask the
        // withdrawn device for its state.
        auto hid = hidOf(handle);
        ASSERT_TRUE(hid) << "published (inactive) at the handshake";
        // The recorder was reset just before connecting, so the count covers this row's handshake
        // alone.
        EXPECT_EQ(stack().callsOf("protocol").size(), c.asksReportProtocol ? 1u : 0u);
        EXPECT_EQ(hid->isActive(), !c.asksReportProtocol);
        if (c.asksReportProtocol) {
            EXPECT_EQ(stack().callsOf("protocol")[0].a, 1) << "report protocol";
            StackLockGuard lock;
            profile()->setProtocolConfirmed(handle, 0, ZB_OK);
        }
        EXPECT_TRUE(hid->isActive());
        disconnected(handle);
        EXPECT_FALSE(hid->isActive()) << "withdrawn with its connection";
    }
}

TEST_F(HidHostTest, AFailedProtocolAnswerDisconnectsAndAFailedHandshakeCodeOnlyLogs) {
    const ZB_DataElement boot = Bool(1);
    auto device = keyboard(kKeyboard, &boot);
    const uint16_t handle = connect(device);
    auto hid = hidOf(handle);
    ASSERT_TRUE(hid);
    {
        StackLockGuard lock;
        // The status is good and only the handshake code is an error: the device stays inactive,
        // but the connection is left up.
        profile()->setProtocolConfirmed(handle, 3, ZB_OK);
    }
    EXPECT_FALSE(hid->isActive());
    EXPECT_TRUE(stack().callsOf("disconnect").empty());
    {
        StackLockGuard lock;
        // Now the status itself is a failure, which does end the connection. The call is possible
        // on the same handle because the first answer left it connected.
        profile()->setProtocolConfirmed(handle, 0, 602);
    }
    EXPECT_FALSE(hid->isActive());
    ASSERT_EQ(stack().callsOf("disconnect").size(), 1u);
    EXPECT_EQ(stack().callsOf("disconnect")[0].handle, handle);
}

TEST_F(HidHostTest, ARefusedProtocolRequestDisconnectsAtOnce) {
    const ZB_DataElement boot = Bool(1);
    auto device = keyboard(kKeyboard, &boot);
    // Set before connecting, because the protocol request goes out during the handshake. A refused
    // request gets no confirmation, so the profile has to disconnect on its own.
    stack().protocolStatus = 118;
    const uint16_t handle = connect(device);
    ASSERT_EQ(stack().callsOf("disconnect").size(), 1u);
    EXPECT_EQ(stack().callsOf("disconnect")[0].handle, handle);
}

// Follows one connection through three stages: before SDP completes, after a failed query, and
// after a good one. The virtual device may appear only in the last, since its descriptor comes
// from the records.
TEST_F(HidHostTest, WithoutRecordsTheHandshakeWaitsForSdp) {
    Device* device = plain(kKeyboard);
    const uint16_t handle = connect(device);
    ASSERT_NE(handle, 0);
    ASSERT_EQ(runner.queried.size(), 1u);
    EXPECT_EQ(runner.queried[0], device);
    EXPECT_FALSE(hidOf(handle)) << "not opened before SDP";
    // An input report before the device is opened is dropped.
    const uint8_t report[] = {0x01, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0};
    {
        StackLockGuard lock;
        profile()->inputReportReceived(handle, report, sizeof report, 1, 1);
    }
    // A failed query leaves the connection up without a device.
    runner.listener->queryComplete(device, 7);
    EXPECT_FALSE(hidOf(handle));
    EXPECT_TRUE(stack().callsOf("disconnect").empty());

    // The records have to be on the device before the query is reported complete, because the
    // completion reads them to judge support and build the virtual device.
    ZB_DataElement list = DescriptorList(KeyboardDescriptor());
    PutHidRecord(device, nullptr, &list);
    BT_DataElement_Free(&list);
    runner.listener->queryComplete(device, 0);
    EXPECT_EQ(device->getServiceSupport(0x20), kServiceSupportSupported);
    auto hid = hidOf(handle);
    ASSERT_TRUE(hid);
    EXPECT_TRUE(hid->isActive());
    auto descriptor = hid->properties()->getData("ReportDescriptor");
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->vector(), bytes(KeyboardDescriptor()));
    EXPECT_TRUE(hid->copyInputReports().empty()) << "the early report was not kept";
}

TEST_F(HidHostTest, AFailedConnectionReachesTheBaseMappedAndMakesNoRecord) {
    auto device = keyboard(kKeyboard);
    ASSERT_EQ(profile()->connect(device), 0);
    // The handle is taken from the recorded request so that the test can confirm it with a failure
    // itself.
    const uint16_t handle = stack().callsOf("connect").back().handle;
    {
        StackLockGuard lock;
        profile()->connectConfirmed(handle, 602);
    }
    EXPECT_FALSE(hidOf(handle));
    EXPECT_FALSE(profile()->isConnected(device));
    // Here the stack refuses the request outright, so connect reports 1 at once; above, the
    // request was accepted with 0 and failed later.
    stack().connectStatus = 133;
    EXPECT_EQ(profile()->connect(device), 1);
}

// ---- Reports ----

TEST_F(HidHostTest, InputReportsReachThePublishedDeviceUnchanged) {
    auto device = keyboard(kKeyboard);
    const uint16_t handle = connect(device);
    auto hid = hidOf(handle);
    ASSERT_TRUE(hid);
    EXPECT_EQ(hid->properties()->getString("SerialNumber"), "00:1B:DC:31:64:01");
    const uint8_t a[] = {0x01, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0};
    const uint8_t b[] = {0x01, 0x02, 0x00, 0x05};
    {
        StackLockGuard lock;
        // The flags mark a first piece and then a last piece of one report. The profile passes on
        // both as they come, so two reports arrive, of nine and four octets, each with its leading
        // octet kept.
        profile()->inputReportReceived(handle, a, sizeof a, 1, 0);
        profile()->inputReportReceived(handle, b, sizeof b, 0, 1);
        profile()->inputReportReceived(0x7777, b, sizeof b, 1, 1); // no such connection
    }
    auto reports = hid->copyInputReports();
    ASSERT_EQ(reports.size(), 2u) << "pieces are not joined";
    EXPECT_EQ(reports[0].data, std::vector<uint8_t>(a, a + sizeof a));
    EXPECT_EQ(reports[1].data, std::vector<uint8_t>(b, b + sizeof b));
}

// The HID layer's request runs on its own thread, as it waits for the air.
class AsyncRequest {
public:
    template <class F>
    explicit AsyncRequest(F f) : thread_([this, f] {
          result_ = f();
          done_ = true;
      }) {}
    // Joins if result() was not called, for instance when an ASSERT leaves the test early;
    // destroying a running std::thread would end the process. The wait lasts until the request
    // ends, so a test must make sure that something ends it.
    ~AsyncRequest() {
        if (thread_.joinable()) thread_.join();
    }
    // To be called once: the thread cannot be joined a second time. The join also makes the plain
    // result_ field readable here without a lock.
    uint32_t result() {
        thread_.join();
        return result_;
    }
    bool done() const { return done_; }

private:
    // Members are initialised in the order they are declared, so done_ and result_ must stay above
    // thread_. With thread_ first, the new thread could store its result before the initialisers
    // ran and have it overwritten.
    std::atomic<bool> done_{false};
    uint32_t result_ = 0;
    std::thread thread_;
};

TEST_F(HidHostTest, GetReportRoundTripsAndIsCutToTheCallersBuffer) {
    auto device = keyboard(kKeyboard);
    const uint16_t handle = connect(device);
    auto hid = hidOf(handle);
    ASSERT_TRUE(hid);
    // The buffer and its length are declared before the request that writes to them. Locals are
    // destroyed in reverse order, so the thread is joined while both still exist.
    uint8_t buffer[4] = {};
    size_t length = sizeof buffer;
    AsyncRequest request([&] { return hid->requestGetReport(dp::kUserHidReportFeature, 5, buffer, &length); });
    // The request runs on another thread, so the recorder is waited for before its first entry is
    // read.
    ASSERT_TRUE(stack().waitFor("get"));
    const HidStackCall call = stack().callsOf("get")[0];
    EXPECT_EQ(call.handle, handle);
    EXPECT_EQ(call.a, kHidReportTypeFeature);
    EXPECT_EQ(call.b, 5);
    EXPECT_EQ(call.size, 0xFFFF) << "no buffer size limit";
    const uint8_t answer[] = {0x05, 0x11, 0x22, 0x33, 0x44, 0x55};
    {
        StackLockGuard lock;
        // The answer has six octets and the caller has room for four: 05 11 22 33 are copied, and
        // the length, which went in as the room, comes back as 4.
        profile()->getReportConfirmed(handle, 0, 3, answer, sizeof answer, 1, 1);
    }
    EXPECT_EQ(request.result(), kHidReturnSuccess);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), std::vector<uint8_t>(answer, answer + 4));

    // A late answer writes nowhere.
    {
        StackLockGuard lock;
        // The request has already ended, so this second answer has no buffer to go to and must
        // leave the caller's length at 4.
        profile()->getReportConfirmed(handle, 0, 3, answer, sizeof answer, 1, 1);
    }
    EXPECT_EQ(length, 4u);

    // A handshake error fails the request.
    length = sizeof buffer;
    AsyncRequest failing([&] { return hid->requestGetReport(dp::kUserHidReportInput, 1, buffer, &length); });
    // The recorder was not reset and still holds the first request, so this waits for a second
    // one.
    ASSERT_TRUE(stack().waitFor("get", 2));
    {
        StackLockGuard lock;
        // The status of a get-report is its handshake code alone; a non-zero code fails the
        // request, here with no data at all.
        profile()->getReportConfirmed(handle, 4, 1, nullptr, 0, 1, 1);
    }
    EXPECT_EQ(failing.result(), kHidReturnError);
}

TEST_F(HidHostTest, GetReportWithoutALengthIsABadArgumentAndSendsNothing) {
    auto device = keyboard(kKeyboard);
    const uint16_t handle = connect(device);
    VirtualHidDevice* v;
    {
        StackLockGuard lock;
        v = profile()->virtualDeviceForTesting(handle);
    }
    ASSERT_NE(v, nullptr);
    uint8_t buffer[4];
    size_t length = sizeof buffer;
    uint32_t result = 0;
    // Calls the handler directly on the device's own queue, to hand it null pointers. Both the
    // missing length and the missing buffer must be caught before the stack is asked.
    v->queue()->sync([&] { result = v->onGetReport(2, 1, buffer, nullptr); });
    EXPECT_EQ(result, kHidReturnBadArgument);
    v->queue()->sync([&] { result = v->onGetReport(2, 1, nullptr, &length); });
    EXPECT_EQ(result, kHidReturnBadArgument);
    EXPECT_TRUE(stack().callsOf("get").empty());
}

struct SetCase {
    const char* name;
    uint32_t layerType;   // the HID layer's numbering
    const char* call;     // the stack call, or null when refused
    ZB_STATUS sendStatus; // what the stack answers the send
    ZB_STATUS cfmStatus;  // the confirmation's status
    uint8_t handshake;
    uint32_t result;
};

// The confirmation's status decides the result, not the handshake code: the feature row with
// handshake 3 and a good status still succeeds, while the output row with status 602 fails. An
// input report is refused before it reaches the stack.
TEST_F(HidHostTest, SetReportGoesOutByTypeAndAnswersWithTheConfirmationStatus) {
    const SetCase cases[] = {
        {"feature on the control channel", dp::kUserHidReportFeature, "set", ZB_OK, ZB_OK, 0, kHidReturnSuccess},
        {"output on the interrupt channel", dp::kUserHidReportOutput, "output", ZB_OK, ZB_OK, 0, kHidReturnSuccess},
        {"failed output", dp::kUserHidReportOutput, "output", ZB_OK, 602, 0, kHidReturnError},
        {"feature handshake code does not count", dp::kUserHidReportFeature, "set", ZB_OK, ZB_OK, 3,
         kHidReturnSuccess},
        {"feature refused as a transaction is pending", dp::kUserHidReportFeature, "set", 118, ZB_OK, 0,
         kHidReturnError},
        {"input is refused", dp::kUserHidReportInput, nullptr, ZB_OK, ZB_OK, 0, kHidReturnError},
    };
    auto device = keyboard(kKeyboard);
    const uint16_t handle = connect(device);
    auto hid = hidOf(handle);
    ASSERT_TRUE(hid);
    const uint8_t data[] = {0x02, 0x07};
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        stack().reset();
        // Set after the reset, so that clearing the recorder cannot undo it.
        stack().reportStatus = c.sendStatus;
        AsyncRequest request([&] { return hid->requestSetReport(c.layerType, 2, data, sizeof data); });
        // In these rows no confirmation will come, so the request has to end by itself; waiting
        // for a stack call could fail or hang.
        if (c.call == nullptr || c.sendStatus != ZB_OK) {
            EXPECT_EQ(request.result(), c.result);
            if (c.call == nullptr) EXPECT_TRUE(stack().calls().empty()) << "no stack call";
            continue;
        }
        // A plain ASSERT would leave the test while the request still waits for a confirmation,
        // and joining its thread would then block. The disconnection ends the request first.
        if (!stack().waitFor(c.call)) {
            ADD_FAILURE() << "no " << c.call << " call";
            disconnected(handle); // fails the waiting request, so that the case ends
            request.result();
            return;
        }
        const HidStackCall call = stack().callsOf(c.call)[0];
        // The HID layer counts report types from one lower than the stack does, so the profile
        // must send the layer's type plus 1.
        EXPECT_EQ(call.a, int(c.layerType + 1));
        EXPECT_EQ(call.data, std::vector<uint8_t>(data, data + sizeof data)) << "sent unchanged";
        ASSERT_NE(call.kept, nullptr);
        // The send has returned but is not yet confirmed. Reading through the recorded pointer now
        // shows that the connection still keeps the bytes, and not just that they were right at
        // the time of the call.
        EXPECT_EQ(std::vector<uint8_t>(call.kept, call.kept + sizeof data), call.data)
            << "the bytes stay where the stack reads them until it confirms";
        {
            StackLockGuard lock;
            // Each channel has its own confirmation. The name is wrapped in a std::string because
            // comparing two char pointers would compare addresses.
            if (std::string(c.call) == "set")
                profile()->setReportConfirmed(handle, c.handshake, call.data.data(), 2, c.cfmStatus);
            else
                profile()->outputReportConfirmed(handle, 2, c.cfmStatus);
        }
        EXPECT_EQ(request.result(), c.result);
    }
}

TEST_F(HidHostTest, ADisconnectionFailsTheWaitingRequest) {
    auto device = keyboard(kKeyboard);
    const uint16_t handle = connect(device);
    auto hid = hidOf(handle);
    ASSERT_TRUE(hid);
    const uint8_t data[] = {0x01};
    AsyncRequest request([&] { return hid->requestSetReport(dp::kUserHidReportOutput, 0, data, sizeof data); });
    ASSERT_TRUE(stack().waitFor("output"));
    // No confirmation was given, so the disconnection alone must wake the request and fail it.
    disconnected(handle);
    EXPECT_EQ(request.result(), kHidReturnError);
    // The stack's late confirmation finds no record.
    StackLockGuard lock;
    // The connection's record is gone, so this must be ignored instead of reaching the finished
    // request.
    profile()->outputReportConfirmed(handle, 1, ZB_OK);
}

// ---- Suspend ----

TEST_F(HidHostTest, OnlyTheMakersIdleDeviceIsSuspendedAndWokenByTraffic) {
    auto other = keyboard(kKeyboard);
    BdAddr makerAddress = kKeyboard;
    makerAddress[5] = 0x02;
    // Vendor 76 makes this the maker's device; the other keyboard differs in its vendor, and that
    // alone decides who is suspended.
    auto maker = keyboard(makerAddress, nullptr, 76, 0x0310);
    const uint16_t otherHandle = connect(other);
    const uint16_t makerHandle = connect(maker);
    stack().reset();
    {
        StackLockGuard lock;
        profile()->suspendIfIdle(otherHandle);
        // Three calls give one control operation: the first device is not the maker's, and the
        // third call finds the second device already suspended.
        profile()->suspendIfIdle(makerHandle);
        profile()->suspendIfIdle(makerHandle); // already suspended
    }
    auto controls = stack().callsOf("control");
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].handle, makerHandle);
    EXPECT_EQ(controls[0].a, ZB_HID_CONTROL_SUSPEND);
    {
        StackLockGuard lock;
        EXPECT_TRUE(profile()->isSuspendedForTesting(makerHandle));
        EXPECT_FALSE(profile()->isSuspendedForTesting(otherHandle));
    }
    auto hid = hidOf(makerHandle);
    const uint8_t report[] = {0x01, 0x00, 0x00, 0x04};
    {
        StackLockGuard lock;
        // The report does two things here: it wakes the connection and clears its suspended flag,
        // and it is still delivered to the virtual device, as the checks below show.
        profile()->inputReportReceived(makerHandle, report, sizeof report, 1, 1);
        EXPECT_FALSE(profile()->isSuspendedForTesting(makerHandle));
    }
    controls = stack().callsOf("control");
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[1].a, ZB_HID_CONTROL_EXIT_SUSPEND);
    EXPECT_EQ(hid->copyInputReports().size(), 1u);

    // Sleep suspends every idle connection; a refused SUSPEND leaves the
    // connection awake, to be tried again.
    stack().reset();
    // The connection counts as suspended only when the stack accepts the operation. If a refused
    // one were recorded too, the next sleep would skip this device.
    stack().controlStatus = 118;
    // Called outside the locked blocks, as prepareForSleep takes the stack lock itself. It reports
    // ready even though the stack refuses.
    EXPECT_EQ(HidService::instance()->prepareForSleep(), 1);
    {
        StackLockGuard lock;
        EXPECT_FALSE(profile()->isSuspendedForTesting(makerHandle));
    }
    stack().controlStatus = ZB_OK;
    EXPECT_EQ(HidService::instance()->prepareForSleep(), 1);
    {
        StackLockGuard lock;
        EXPECT_TRUE(profile()->isSuspendedForTesting(makerHandle));
    }
}

// Only a device that was told to suspend is told to wake: the traffic of an
// awake one, even the maker's, sends no control operation.
TEST_F(HidHostTest, TheTrafficOfAnAwakeDeviceSendsNoWakeUp) {
    auto maker = keyboard(kKeyboard, nullptr, 76, 0x0310);
    const uint16_t handle = connect(maker);
    stack().reset();
    const uint8_t report[] = {0x01, 0x00, 0x00, 0x04};
    {
        StackLockGuard lock;
        // Two reports in a row, so neither the first nor a later one may send a wake-up to a
        // device that was never suspended.
        profile()->inputReportReceived(handle, report, sizeof report, 1, 1);
        profile()->inputReportReceived(handle, report, sizeof report, 1, 1);
    }
    EXPECT_TRUE(stack().callsOf("control").empty());
    EXPECT_EQ(hidOf(handle)->copyInputReports().size(), 2u);
}

// ---- The virtual cable ----

struct UnpairCase {
    const char* name;
    uint16_t vendor;
    uint16_t product;
    std::vector<uint8_t> report; // empty: the control operation
};

// The vendor and product choose how the cable is unplugged: a two-octet feature report for product
// 615, a one-octet one for the maker's other device, and the HID control operation for anyone
// else. Only the two reports have a confirmation that can end the wait early.
TEST_F(HidHostTest, UnpairingUnplugsTheVirtualCableAndWaitsForTheMakersConfirmation) {
    const UnpairCase cases[] = {
        {"maker's extended accessory", 76, 615, {0x40, 0x03}},
        {"maker's other device", 76, 0x0310, {0x41}},
        {"another maker's keyboard", 0x046D, 0xB33A, {}},
    };
    uint8_t last = 0x10;
    for (const UnpairCase& c : cases) {
        SCOPED_TRACE(c.name);
        BdAddr address = kKeyboard;
        address[5] = ++last;
        auto device = keyboard(address, nullptr, c.vendor, c.product);
        const uint16_t handle = connect(device);
        stack().reset();
        // The maker's confirmation ends the wait long before it runs out.
        profile()->setUnpairWaitForTesting(c.report.empty() ? 100 : 10000);
        const auto start = std::chrono::steady_clock::now();
        // deviceUnpaired blocks its caller while it waits, so it runs on a second thread and
        // leaves this one free to confirm.
        AsyncRequest unpair([&] {
            profile()->deviceUnpaired(device, 0);
            return 0u;
        });
        // Nothing confirms a control operation, so the wait runs its whole 100 ms.
        if (c.report.empty()) {
            unpair.result();
            auto controls = stack().callsOf("control");
            ASSERT_EQ(controls.size(), 1u);
            EXPECT_EQ(controls[0].a, ZB_HID_CONTROL_VIRTUAL_CABLE_UNPLUG);
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << "the full wait";
        } else {
            ASSERT_TRUE(stack().waitFor("set"));
            const HidStackCall call = stack().callsOf("set")[0];
            EXPECT_EQ(call.a, kHidReportTypeFeature);
            EXPECT_EQ(call.data, c.report);
            // Read while the unpairing waits. The handle has to be noted before the report is
            // sent, or a quick confirmation would find nothing pending and the wait would run out.
            EXPECT_EQ(profile()->pendingUnplugHandleForTesting(), handle);
            {
                StackLockGuard lock;
                profile()->setReportConfirmed(handle, 0, call.data.data(), uint16_t(call.data.size()), ZB_OK);
            }
            unpair.result();
            // The wait was set to 10000 ms, so ending within 8000 shows that the confirmation
            // ended it, with room for a slow machine.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(8000));
        }
        // Cleared after both outcomes, confirmed or timed out, so a later confirmation cannot
        // match an old unpairing.
        EXPECT_EQ(profile()->pendingUnplugHandleForTesting(), 0);
        disconnected(handle);
    }
}

TEST_F(HidHostTest, UnpairingADisconnectedDeviceOrWithAFailureDoesNothing) {
    auto device = keyboard(kKeyboard);
    profile()->deviceUnpaired(device, 0);
    const uint16_t handle = connect(device);
    stack().reset();
    // A non-zero result means the unpairing failed and the device is still paired, so its cable
    // must not be unplugged.
    profile()->deviceUnpaired(device, 1);
    EXPECT_TRUE(stack().calls().empty());
    (void)handle;
}

TEST_F(HidHostTest, DisconnectingAnUnpairedDeviceUnplugsTheCableAndResetsIt) {
    auto device = keyboard(kKeyboard);
    const uint16_t handle = connect(device);
    stack().reset();
    hooks.paired = false;
    EXPECT_EQ(profile()->disconnect(device), 0);
    auto calls = stack().calls();
    // Exactly one call in all: the unplug takes the place of the disconnect request and does not
    // come on top of it.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "control");
    EXPECT_EQ(calls[0].a, ZB_HID_CONTROL_VIRTUAL_CABLE_UNPLUG);
    EXPECT_FALSE(device->getPnpId(nullptr, nullptr, nullptr, nullptr, nullptr)) << "device record reset";

    // A paired one is disconnected.
    hooks.paired = true;
    // A second device is needed because the first one's record, with its Device ID values, was
    // reset above.
    auto paired = keyboard(BdAddr{0x00, 0x1B, 0xDC, 0x31, 0x64, 0x22});
    const uint16_t pairedHandle = connect(paired);
    stack().reset();
    EXPECT_EQ(profile()->disconnect(paired), 0);
    ASSERT_EQ(stack().callsOf("disconnect").size(), 1u);
    EXPECT_EQ(stack().callsOf("disconnect")[0].handle, pairedHandle);
    (void)handle;
}

TEST_F(HidHostTest, TheServiceSettingUnplugsOnlyForItsKey) {
    auto device = keyboard(kKeyboard);
    connect(device);
    stack().reset();
    // Another key gives 2 before the stack lock is taken or the profile is asked, so the recorder
    // stays empty.
    EXPECT_EQ(HidService::instance()->setDeviceSetting(device, "BT_KEY_HID_OTHER", "1"), 2);
    EXPECT_TRUE(stack().calls().empty());
    // A refused unplug returns 1 and leaves the record alone, so the same setting can be sent
    // again, as it is below.
    stack().controlStatus = 414;
    EXPECT_EQ(HidService::instance()->setDeviceSetting(device, "BT_KEY_HID_VIRTUAL_CABLE_UNPLUG", ""), 1);
    EXPECT_TRUE(device->getPnpId(nullptr, nullptr, nullptr, nullptr, nullptr)) << "kept when refused";
    stack().controlStatus = ZB_OK;
    EXPECT_EQ(HidService::instance()->setDeviceSetting(device, "BT_KEY_HID_VIRTUAL_CABLE_UNPLUG", ""), 0);
    // Counts both tries, the refused one and the accepted one.
    EXPECT_EQ(stack().callsOf("control").size(), 2u);
}

TEST_F(HidHostTest, TheDevicesOwnUnplugDisconnectsAndResetsTheRecord) {
    auto device = keyboard(kKeyboard);
    const uint16_t handle = connect(device);
    stack().reset();
    {
        StackLockGuard lock;
        // This time the device unplugs itself. The profile has to end the connection and reset the
        // record, so that no cached values outlast the cable.
        profile()->virtualCableUnplugged(handle);
    }
    ASSERT_EQ(stack().callsOf("disconnect").size(), 1u);
    EXPECT_FALSE(device->getPnpId(nullptr, nullptr, nullptr, nullptr, nullptr));
}

// ---- Accessory information, the connection limit ----

TEST_F(HidHostTest, NewAccessoryInformationRepublishesTheDevice) {
    auto device = keyboard(kKeyboard);
    const uint16_t handle = connect(device);
    // Keeps hold of the first virtual device, so that it can be compared with its replacement and
    // seen to be inactive.
    auto before = hidOf(handle);
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->properties()->contains("Authenticated"));
    // Called without the lock, which setQlinkHidInfo takes itself once the values are stored on
    // the device.
    HidService::instance()->setQlinkHidInfo(device, 1, 4);
    auto after = hidOf(handle);
    ASSERT_TRUE(after);
    // The properties are not changed in place: a new virtual device is built from the updated
    // record, and the old one is withdrawn.
    EXPECT_NE(before, after);
    EXPECT_FALSE(before->isActive());
    EXPECT_TRUE(after->isActive());
    EXPECT_TRUE(after->properties()->getBool("Authenticated"));
    EXPECT_EQ(after->properties()->getInt("QLINKHIDAccessoryCategory"), 4);
}

TEST_F(HidHostTest, ASixthIncomingConnectionIsDenied) {
    // Five is kMaxConnections; the loop index as last octet gives each keyboard its own address.
    for (uint8_t i = 0; i < 5; ++i) ASSERT_NE(connect(keyboard(BdAddr{0x00, 0x1B, 0xDC, 0x31, 0x65, i})), 0);
    stack().reset();
    const uint8_t sixth[6] = {0x00, 0x1B, 0xDC, 0x31, 0x65, 0x77};
    {
        StackLockGuard lock;
        // The profile must answer even when it is full; an accept value of 0 is the denial.
        profile()->incomingConnection(sixth, 0x0F00);
    }
    auto accepts = stack().callsOf("accept");
    ASSERT_EQ(accepts.size(), 1u);
    EXPECT_EQ(accepts[0].a, 0) << "denied";

    // With one gone, the next is accepted.
    disconnected(handles.front());
    {
        StackLockGuard lock;
        // The same address is accepted under a new handle, so the earlier denial leaves nothing
        // behind against the device.
        profile()->incomingConnection(sixth, 0x0F01);
    }
    accepts = stack().callsOf("accept");
    ASSERT_EQ(accepts.size(), 2u);
    EXPECT_EQ(accepts[1].a, 1);
    {
        StackLockGuard lock;
        profile()->connectConfirmed(0x0F01, ZB_OK);
    }
    // This connection did not come through connect(), so its handle is added to the fixture's list
    // by hand.
    handles.push_back(0x0F01);
    // Four connections were left after the disconnection, and the new one makes five again.
    EXPECT_EQ(profile()->getConnectedCount(), 5u);
}

// A refused connection is none of the profile's: should the stack still
// confirm its handle, no input device comes of it.
TEST_F(HidHostTest, ARefusedConnectionNeverBecomesAnInputDevice) {
    for (uint8_t i = 0; i < 5; ++i) ASSERT_NE(connect(keyboard(BdAddr{0x00, 0x1B, 0xDC, 0x31, 0x66, i})), 0);
    // Given full HID records on purpose of the check: if no input device appears, missing records
    // cannot be the reason.
    Device* sixth = keyboard(BdAddr{0x00, 0x1B, 0xDC, 0x31, 0x66, 0x77});
    stack().reset();
    {
        StackLockGuard lock;
        profile()->incomingConnection(sixth->getAddress().data(), 0x0E00);
    }
    ASSERT_EQ(stack().callsOf("accept").size(), 1u);
    ASSERT_EQ(stack().callsOf("accept")[0].a, 0) << "denied";
    {
        StackLockGuard lock;
        // A good confirmation for the handle just denied. The profile must not take it for one of
        // its connections.
        profile()->connectConfirmed(0x0E00, ZB_OK);
    }
    // Lets work that is already queued run first, so that a device published late would still be
    // seen by the checks below.
    drain();
    EXPECT_FALSE(hidOf(0x0E00)) << "nothing published";
    EXPECT_FALSE(profile()->isConnected(sixth));
    EXPECT_EQ(profile()->getConnectedCount(), 5u);
}

// A device that goes while the unpairing waits for its confirmation cannot
// confirm any more: a confirmation under its old handle does not end the wait.
TEST_F(HidHostTest, AConfirmationAfterTheDisconnectionDoesNotEndTheUnpairingWait) {
    auto device = keyboard(kKeyboard, nullptr, 76, 0x0310);
    const uint16_t handle = connect(device);
    stack().reset();
    profile()->setUnpairWaitForTesting(300);
    const auto start = std::chrono::steady_clock::now();
    AsyncRequest unpair([&] {
        profile()->deviceUnpaired(device, 0);
        return 0u;
    });
    // Once the report is recorded, the unpairing has noted its handle, so the disconnection falls
    // inside the wait.
    ASSERT_TRUE(stack().waitFor("set"));
    disconnected(handle);
    const uint8_t unplug[] = {0x41};
    {
        StackLockGuard lock;
        // Handle and data are those the wait was for, and only the disconnection in between makes
        // this confirmation count for nothing.
        profile()->setReportConfirmed(handle, 0, unplug, sizeof unplug, ZB_OK);
    }
    unpair.result();
    // Had the late confirmation been accepted, the wait would have ended well before its 300 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300)) << "the full wait";
    EXPECT_EQ(profile()->pendingUnplugHandleForTesting(), 0);
}

} // namespace
} // namespace kelp
