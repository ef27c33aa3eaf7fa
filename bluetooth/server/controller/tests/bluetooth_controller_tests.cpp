// The controller object without a running stack: its support table by
// chipset, names, gating, the vendor event hooks with the fan-out to
// listeners and the reports handed to the metrics reporter, the usage logger
// and the stack manager, the link-report conversions and the capability
// queries.
#include "bluetooth/server/controller/bluetooth_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/server/controller/controller_platform.h"
#include "bluetooth/server/core/fault_recovery.h"
#include "bluetooth/server/core/metrics_reporter.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/energyledger/energyledger.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

struct Support {
    uint32_t chip;
    const char* firmware;  // null: no firmware text
    std::optional<std::string> revision;
    size_t count;
};

TEST(BluetoothControllerTable, SupportedCommandsByChipset) {
    const Support cases[] = {
        {0, nullptr, std::nullopt, 45},
        {6, "43430 B1 fw 7.1", std::nullopt, 72},
        {6, "43430 B0", std::nullopt, 59},
        {6, nullptr, std::nullopt, 59},
        {13, nullptr, std::string("C0"), 97},
        {13, nullptr, std::string("B0"), 96},
        {13, nullptr, std::string("B1"), 96},
        {13, nullptr, std::string(""), 96},
        {13, nullptr, std::nullopt, 96},
        {2000, nullptr, std::nullopt, 47},
        {2001, nullptr, std::nullopt, 52},
        {2500, nullptr, std::nullopt, 47},
        {4000, nullptr, std::nullopt, 0},
    };
    for (const Support& c : cases) {
        ControllerPlatform::instance()->setFirmwareText(c.firmware != nullptr ? c.firmware : "");
        SetModuleSiliconRevision(c.revision);
        BluetoothController controller(c.chip);
        controller.buildSupportedTable();
        EXPECT_EQ(controller.supportedCount(), c.count)
            << c.chip << " " << (c.firmware ? c.firmware : "-") << " " << c.revision.value_or("none");
    }
    ControllerPlatform::instance()->setFirmwareText("");
    SetModuleSiliconRevision(std::nullopt);
}

TEST(BluetoothControllerTable, RowsThatSingleOutChipsets) {
    struct Row {
        uint32_t chip;
        uint32_t command;
        bool supported;
    } rows[] = {
        {0, kVscGetPowerConsumption, true},   {1, kVscGetPowerConsumption, false},
        {2, 24, false},                       {3, 24, true},
        {6, 92, false},                       {7, 92, true},
        {8, 72, true},                        {9, 72, false},
        {11, 18, true},                       {13, 18, false},
        {12, 19, false},                      {13, 19, true},
        {2000, kVscReadTransportSwitchStats, true}, {13, kVscReadTransportSwitchStats, false},
        {2000, kVscHdrControl, false},        {2001, kVscHdrControl, true},
        {1999, kVscHdrControl, true},         {2001, 59, true},
        {2000, 59, false},                    {5, 38, true},
        {8, 38, false},                       {1999, 83, false},
        // Antenna, WCI-2, LTE metrics and link-quality statistics commands.
        {3, 87, false},                       {4, 87, true},
        {3, 17, false},                       {4, 17, true},
        {0, 15, false},                       {1, 15, true},
        {0, 14, false},                       {1999, 14, true},
        {0, 13, false},                       {1, 13, true},
        {2000, 13, false},                    {2000, 17, false},
        {9, 73, true},                        {8, 73, false},
        {2000, 72, false},                    {2000, 73, false},
        {2000, 60, true},                     {13, 60, false},
    };
    for (const Row& r : rows) {
        BluetoothController controller(r.chip);
        controller.buildSupportedTable();
        EXPECT_EQ(controller.isSupported(r.command), r.supported) << r.chip << " " << r.command;
    }
}

TEST(BluetoothControllerNames, CommandAndChipsetNames) {
    EXPECT_STREQ(BluetoothController::vscName(0), "BD_VSC_GET_POWER_CONSUMPTION");
    EXPECT_STREQ(BluetoothController::vscName(46), "BD_VSC_READ_TRANSPORT_SWITCH_STATS");
    EXPECT_STREQ(BluetoothController::vscName(102), "BD_VSC_LE_META_ENA_FEATURES");
    EXPECT_STREQ(BluetoothController::vscName(123), "BD_VSC_OP_DELAYED_HOST_WAKE_PCIE");
    for (uint32_t id : {28u, 40u, 51u, 95u, 96u, 97u, 124u, 4000u})
        EXPECT_STREQ(BluetoothController::vscName(id), "Unknown VSC") << id;
    EXPECT_STREQ(BluetoothController::chipsetName(0), "BCM_4334");
    EXPECT_STREQ(BluetoothController::chipsetName(13), "BCM_4377");
    EXPECT_STREQ(BluetoothController::chipsetName(14), "Unknown Chipset");
    EXPECT_STRNE(BluetoothController::chipsetName(2000), "Unknown Chipset");
    EXPECT_STRNE(BluetoothController::chipsetName(2001), BluetoothController::chipsetName(2000));
    EXPECT_STREQ(BluetoothController::chipsetName(2002), "Unknown Chipset");
}

TEST(BluetoothControllerGating, NothingIsSentWhileTheStackIsDown) {
    BluetoothController* c = BluetoothController::create(2000);
    c->buildSupportedTable();
    ASSERT_TRUE(c->isSupported(kVscReadTransportSwitchStats));
    uint32_t out[4] = {7, 7, 7, 7};
    EXPECT_EQ(c->readTransportSwitchStats(out), BT_VSC_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(out[0], 7u) << "outputs stay untouched when nothing was sent";
    EXPECT_FALSE(c->isPending(kVscReadTransportSwitchStats));
    EXPECT_EQ(c->writeRemoteApLocalState(1, true), BT_VSC_RESULT_NOT_SUPPORTED);
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    const BluetoothController::LinkQualityStatsSettings stats{1, 0, 0, 0, {1, 2, 3, 4}, 1};
    ASSERT_TRUE(c->isSupported(60));
    EXPECT_EQ(c->setLinkQualityStats(0, stats, address), BT_VSC_RESULT_NOT_SUPPORTED);
    EXPECT_FALSE(c->isPending(60));
    BluetoothController* first = BluetoothController::create(13);
    first->buildSupportedTable();
    uint16_t length = 26;
    uint8_t data[26];
    std::memset(data, 0xEE, sizeof data);
    const struct {
        const char* name;
        uint32_t id;
        int32_t answer;
    } members[] = {
        {"setAntennaPreference", 87, first->setAntennaPreference(0x40, 1, 2, 0, 0)},
        {"setAntennaDiversity", 17, first->setAntennaDiversity(1, 0x40, 1, -70, -60, 10, 20, 0, &length, data)},
        {"enableWci2", 15, first->enableWci2(1, 0)},
        {"triggerWci2", 14, first->triggerWci2(1, 0)},
        {"sendLteCoexLinkQuality", 13, first->sendLteCoexLinkQuality(0, {1, 2, 3}, address)},
        {"setLinkQualityStats", 73, first->setLinkQualityStats(0, stats, address)},
    };
    for (const auto& m : members) {
        ASSERT_TRUE(first->isSupported(m.id)) << m.name;
        EXPECT_EQ(m.answer, BT_VSC_RESULT_NOT_SUPPORTED) << m.name;
        EXPECT_FALSE(first->isPending(m.id)) << m.name;
    }
    EXPECT_EQ(length, 26) << "outputs stay untouched when nothing was sent";
    EXPECT_EQ(data[0], 0xEE);
    c = BluetoothController::create(2000);

    c->markPending(kVscCoreDump);
    EXPECT_TRUE(c->isPending(kVscCoreDump));
    c->clearPending(kVscCoreDump);
    EXPECT_FALSE(c->isPending(kVscCoreDump));
    c->markPending(500);  // ignored
    EXPECT_FALSE(c->isPending(500));
}

// A read the stack refuses gets no answer, so none of its answer lines is
// logged (they would show an earlier command's values).
TEST(BluetoothControllerGating, ARefusedReadLogsNoAnswer) {
    const tessel::log::Level level = tessel::log::minimumLevel();
    tessel::log::setMinimumLevel(tessel::log::Level::Debug);
    const auto logText = [] { return tessel::testing::readFile(tessel::log::logFilePath()); };
    const size_t mark = logText().size();
    BluetoothController* second = BluetoothController::create(2000);
    second->buildSupportedTable();
    uint32_t detailed[14] = {5};
    EXPECT_EQ(second->readDetailedProfileStats(detailed), BT_VSC_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(detailed[0], 5u);
    BluetoothController* first = BluetoothController::create(13);
    first->buildSupportedTable();
    uint32_t buffers = 5;
    EXPECT_EQ(first->readLeAudioBufferSize(&buffers), BT_VSC_RESULT_NOT_SUPPORTED);
    EXPECT_EQ(buffers, 5u);
    bool wbs = true;
    EXPECT_EQ(first->readWideBandSpeechSupport(&wbs, true), BT_VSC_RESULT_NOT_SUPPORTED);
    EXPECT_TRUE(wbs);
    const std::string text = logText().substr(mark);
    tessel::log::setMinimumLevel(level);
    EXPECT_NE(text.find("Stack is not ready, cannot send"), std::string::npos);
    for (const char* answer : {"durationTotal", "leaBuffersize", "isWbsSupported"})
        EXPECT_EQ(text.find(answer), std::string::npos) << answer;
}

TEST(BluetoothControllerConstruction, FeatureMaskAndMultipleAdvertising) {
    struct Case {
        uint32_t chip;
        bool multi;
        uint32_t features;
    } cases[] = {{0, false, 0x1027},    {3, true, 0x1027},     {6, false, 0x101027},
                 {8, true, 0x101027},   {13, true, 0x301027},  {2000, true, 0x1027},
                 {4000, false, 0x1027}};
    for (const Case& k : cases) {
        BluetoothController c(k.chip);
        EXPECT_EQ(c.supportsMultipleAdvertising(), k.multi) << k.chip;
        EXPECT_EQ(c.leMetaEnabledFeatures(), k.features) << k.chip;
    }
    struct Streams {
        uint32_t chip;
        bool streams;
    } streams[] = {{10, false}, {11, true}, {12, false}, {13, true}, {1999, true}, {2000, false}};
    for (const Streams& s : streams) EXPECT_EQ(BluetoothController(s.chip).supportsFirmwareLogStreaming(), s.streams);
}

TEST(BluetoothControllerSco, CurrentRouteAndUnknownRoute) {
    BluetoothController* c = BluetoothController::create(8);
    c->buildSupportedTable();
    EXPECT_EQ(c->setScoRoute(nullptr, 0), 0) << "already the route";
    EXPECT_EQ(c->setScoRoute(nullptr, 5), 1);
    // With the stack down the route commands are refused and the route stays.
    EXPECT_NE(c->setScoRoute(nullptr, 2), 0);
    EXPECT_EQ(c->setScoRoute(nullptr, 0), 0);
}

// ---- Event hooks and listeners ----------------------------------------------------------

struct Recorder : ControllerEventListener {
    std::vector<std::string> calls;
    ControllerEventListener* removeOnCall = nullptr;
    BluetoothController* owner = nullptr;
    void note(std::string s) {
        calls.push_back(std::move(s));
        if (removeOnCall != nullptr && owner != nullptr) owner->removeListener(removeOnCall);
    }
    void lostDevicesReported(const ByteBuffer& a, const ByteBuffer& b) override {
        note("lost " + std::to_string(a.length()) + "/" + std::to_string(b.length()) + " " +
             std::to_string(a.length() ? a.data()[0] : 0) + "," + std::to_string(b.length() ? b.data()[0] : 0));
    }
    void vendorReport4(uint16_t a, uint16_t b, uint16_t c, uint16_t d) override {
        note("r4 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d));
    }
    void linkQualityReport(const uint8_t* record) override { note("lq " + std::to_string(record[0x1C])); }
    void vendorReport2(uint16_t handle, uint8_t value) override {
        note("r2 " + std::to_string(handle) + " " + std::to_string(value));
    }
    void vendorReport3(uint16_t value, uint8_t a, uint8_t b) override {
        note("r3 " + std::to_string(value) + " " + std::to_string(a) + " " + std::to_string(b));
    }
    void vendorReportData(uint8_t a, uint8_t b, uint8_t c, const uint8_t* data, size_t length) override {
        note("data " + std::to_string(a) + std::to_string(b) + std::to_string(c) + " " + std::to_string(length) + " " +
             std::to_string(length ? data[length - 1] : 0));
    }
};

TEST(BluetoothControllerEvents, HooksReachEveryListener) {
    BluetoothController* c = BluetoothController::create(8);
    ZB_VSC_EVENT_CALLBACKS hooks{};
    ASSERT_EQ(c->fillVendorEventHooks(&hooks), 0);
    EXPECT_EQ(c->fillVendorEventHooks(nullptr), 1);
    const void* const* slots = reinterpret_cast<const void* const*>(&hooks);
    for (size_t i = 0; i < 22; ++i) EXPECT_NE(slots[i], nullptr) << "hook " << i;

    Recorder a, b;
    c->addListener(&a);
    c->addListener(&a);  // present already: nothing changes
    c->addListener(&b);
    hooks.linkStatusByteCb(0x42, 9);
    hooks.linkQuadValueCb(1, 2, 3, 4);
    hooks.linkTwoByteCb(500, 6, 7);
    const uint8_t first[] = {0xAA, 1}, second[] = {0xBB, 2};
    hooks.lostDevicesCb(first, 2, second, 2);
    const uint8_t data[] = {1, 2, 3};
    hooks.tripleByteDataCb(4, 5, 6, data, 3);
    uint8_t record175[175] = {};
    record175[0x1C] = 77;
    hooks.linkRecordCb(record175);

    const std::vector<std::string> expected = {"r2 66 9",     "r4 1 2 3 4",   "r3 500 6 7",
                                               "lost 2/2 170,187", "data 456 3 3", "lq 77"};
    EXPECT_EQ(a.calls, expected);
    EXPECT_EQ(b.calls, expected);

    c->removeListener(&b);
    c->removeListener(&b);  // absent: nothing happens
    hooks.linkStatusByteCb(1, 1);
    EXPECT_EQ(a.calls.size(), expected.size() + 1);
    EXPECT_EQ(b.calls.size(), expected.size());
    c->removeListener(&a);
}

TEST(BluetoothControllerEvents, AListenerRemovingAnotherDoesNotCutTheCallShort) {
    BluetoothController* c = BluetoothController::create(8);
    ZB_VSC_EVENT_CALLBACKS hooks{};
    ASSERT_EQ(c->fillVendorEventHooks(&hooks), 0);
    Recorder a, b;
    a.owner = b.owner = c;
    a.removeOnCall = &b;
    b.removeOnCall = &a;
    c->addListener(&a);
    c->addListener(&b);
    hooks.linkQuadValueCb(1, 1, 1, 1);  // both are called: the call runs over a copy
    EXPECT_EQ(a.calls.size() + b.calls.size(), 2u);
    hooks.linkQuadValueCb(2, 2, 2, 2);  // now neither is a listener
    EXPECT_EQ(a.calls.size() + b.calls.size(), 2u);
}

// The simulated controller cannot send vendor events yet: they enter at the
// vendor layer's event callback, as the device manager hands them over, and
// go through the family's parser and the controller's hooks.
TEST(BluetoothControllerEvents, FirstFamilyEventsReachListenersThroughTheLayer) {
    BluetoothController* c = BluetoothController::create(8);
    ASSERT_EQ(c->registerVendorCallbacks(), 0);
    Recorder a;
    c->addListener(&a);
    auto event = [](std::vector<uint8_t> params) {
        std::vector<uint8_t> bytes{0xFF, uint8_t(params.size())};
        bytes.insert(bytes.end(), params.begin(), params.end());
        ZB_VSC_VendorEventCallback(bytes.data(), uint16_t(bytes.size()), nullptr);
    };
    event({0xA3, 0x42, 0x00, 0x09});
    event({0xA2, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0});
    event({0x80, 0xF4, 0x01, 6, 7});
    event({0xB5, 4, 5, 6, 1, 2, 3});
    event({0xE9, 7, 0xAA, 1, 0xBB, 2});
    std::vector<uint8_t> record(176, 0);
    record[0] = 0x88;
    record[1 + 0x1C] = 77;
    event(record);
    // Shorter than their layouts: dropped, nothing read past them.
    event({0xA3, 0x42, 0x00});
    event({0xA2, 0, 0, 0, 1, 0});
    event({0x80, 0xF4});
    record.pop_back();
    event(record);
    const std::vector<std::string> expected = {"r2 66 9", "r4 1 2 3 4", "r3 500 6 7", "data 456 3 3",
                                               "lost 2/2 170,187", "lq 77"};
    EXPECT_EQ(a.calls, expected);
    c->removeListener(&a);
}

TEST(BluetoothControllerEvents, ShortSecondFamilyReportsAreDropped) {
    BluetoothController* c = BluetoothController::create(2000);
    ZB_VSC_EVENT_CALLBACKS hooks{};
    ASSERT_EQ(c->fillVendorEventHooks(&hooks), 0);
    Recorder a;
    c->addListener(&a);
    // The records the family's parser hands over: 172 and 110 bytes.
    uint8_t report[172] = {};
    hooks.statisticsCb19(report, 171);
    hooks.statisticsCb20(report, 109);
    EXPECT_TRUE(a.calls.empty());
    hooks.statisticsCb19(report, 172);
    hooks.statisticsCb20(report, 110);
    EXPECT_EQ(a.calls.size(), 2u);
    c->removeListener(&a);
}

// Entries 8 to 13 reach the metrics reporter's vendor-metric operation,
// tagged 0 to 5 in entry order; entry 21 hands the usage report's bytes to
// the usage logger, as a host-wake report, on the root queue.
TEST(BluetoothControllerEvents, VendorMetricAndUsageReportsReachTheirConsumers) {
    BluetoothController* c = BluetoothController::create(2000);
    ZB_VSC_EVENT_CALLBACKS hooks{};
    ASSERT_EQ(c->fillVendorEventHooks(&hooks), 0);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    MetricsReporter::instance()->setControllerEventObserverForTesting(
        [&](std::pair<uint32_t, uint32_t> event) { seen.push_back(event); });
    const uint8_t record[16] = {};
    void (*const entries[])(const uint8_t*, uint8_t) = {hooks.reportCb8,  hooks.reportCb9,  hooks.reportCb10,
                                                        hooks.reportCb11, hooks.reportCb12, hooks.reportCb13};
    for (uint8_t i = 0; i < 6; ++i) entries[i](record, uint8_t(10 + i));
    MetricsReporter::instance()->setControllerEventObserverForTesting(nullptr);
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14}, {5, 15}}));

    const uint8_t usage[] = {0x5A, 0x01, 0xC3};
    hooks.rawReportCb(usage, sizeof usage);
    EXPECT_TRUE(tessel::testing::waitFor([&] {
        for (const auto& e : tessel::energyledger::readEvents()) {
            if (e.name != "HostWakeReport" || !e.payload) continue;
            auto data = e.payload->getData("HostWakeReport");
            if (data && data->size() == sizeof usage && std::memcmp(data->begin(), usage, sizeof usage) == 0)
                return true;
        }
        return false;
    }, std::chrono::seconds(5)));
}

// The kernel HCI transport's device-error callback reports error event 7
// with code 0.
TEST(BluetoothControllerEvents, DeviceErrorCallbackReportsTheDeviceError) {
    BluetoothController* c = BluetoothController::create(2000);
    ASSERT_EQ(ZB_HciTransport_SetDeviceErrorCallback(nullptr), ZB_OK);
    ASSERT_EQ(c->registerDeviceErrorCallback(), 0);
    ZB_HciTransportDeviceErrorCallback callback = ZB_HciTransport_DeviceErrorCallback();
    ASSERT_NE(callback, nullptr);
    std::vector<std::pair<uint32_t, uint32_t>> events;
    SetErrorEventSinkForTesting([&](uint32_t kind, uint32_t code, const std::string&) { events.push_back({kind, code}); });
    callback();
    SetErrorEventSinkForTesting(nullptr);
    ZB_HciTransport_SetDeviceErrorCallback(nullptr);
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 0}}));
}

// A failed transport switch reaches the error events as kind 2 with its
// code, from the root queue (the hook runs on the stack's thread); a zero
// code reports nothing.
TEST(BluetoothControllerEvents, TransportSwitchErrorIsReportedFromTheRootQueue) {
    BluetoothController* c = BluetoothController::create(2000);
    ZB_VSC_EVENT_CALLBACKS hooks{};
    ASSERT_EQ(c->fillVendorEventHooks(&hooks), 0);
    std::mutex mu;
    std::vector<std::pair<uint32_t, uint32_t>> events;
    SetErrorEventSinkForTesting([&](uint32_t kind, uint32_t code, const std::string&) {
        std::lock_guard<std::mutex> g(mu);
        events.push_back({kind, code});
    });
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    GetRootQueue()->async([released] { released.wait(); });
    hooks.transportSwitchResultCb(0x40, 0);
    hooks.transportSwitchResultCb(0x40, 0x21);
    {
        std::lock_guard<std::mutex> g(mu);
        EXPECT_TRUE(events.empty());
    }
    release.set_value();
    EXPECT_TRUE(tessel::testing::waitFor([&] {
        std::lock_guard<std::mutex> g(mu);
        return !events.empty();
    }, std::chrono::seconds(5)));
    GetRootQueue()->sync([] {});
    SetErrorEventSinkForTesting(nullptr);
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0x21}}));
}

// ---- Link report conversions ------------------------------------------------------------

void put32(uint8_t* p, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const uint8_t* p, size_t at) { return uint16_t(p[at] | p[at + 1] << 8); }

TEST(LinkReportConversion, ReportAFields) {
    uint8_t a[174] = {};
    for (size_t i = 0; i < 6; ++i) a[0x4D + i] = uint8_t(0xA0 + i);  // 0x4D..0x52
    put32(a, 0x0E, 100);
    put32(a, 0x12, 20);
    put32(a, 0x16, 1);
    put32(a, 0x1A, 0x10002);  // truncated to 16 bits: 2
    put32(a, 0x1E, 3);
    put32(a, 0x22, 4);
    put32(a, 0x26, 5);
    put32(a, 0x2A, 6);
    put32(a, 0x2E, 7);
    put32(a, 0x32, 8);
    put32(a, 0x36, 9);
    put32(a, 0x3A, 10);
    put32(a, 0x3E, 11);
    put32(a, 0x42, 12);
    a[0x04] = 0x34;
    a[0x05] = 0x12;
    put32(a, 0x49, 555);
    for (size_t i = 0; i < 8; ++i) a[0x53 + i] = uint8_t(0x10 + i);
    a[0x5B] = 0xCD;
    a[0x5C] = 0xAB;
    for (size_t i = 0; i < 8; ++i) a[0x5D + i] = uint8_t(0x20 + i);
    a[0x65] = 0x01;
    a[0x66] = 0x02;
    uint8_t out[kLinkQualityRecordLength];
    ASSERT_TRUE(ConvertLinkReportA(a, sizeof a, out));
    // Bytes 6-11 from 0x4F, 0x4D, 0x4E, 0x52, 0x50, 0x51.
    const uint8_t head[6] = {0xA2, 0xA0, 0xA1, 0xA5, 0xA3, 0xA4};
    EXPECT_EQ(std::memcmp(out + 6, head, 6), 0);
    EXPECT_EQ(get16(out, 0x1C), 2);
    EXPECT_EQ(get16(out, 0x1E), 3);
    EXPECT_EQ(get16(out, 0x28), 0x1234);
    EXPECT_EQ(get16(out, 0x2A), 100);
    EXPECT_EQ(get16(out, 0x2C), 555);
    EXPECT_EQ(get16(out, 0x2E), 120);
    EXPECT_EQ(get16(out, 0x34), 2 + 6 + 10 + 0x10000 - 0x10000);  // 0x10002 + 6 + 10, truncated
    EXPECT_EQ(get16(out, 0x36), 1 + 5 + 9);
    EXPECT_EQ(get16(out, 0x42), 3 + 7 + 11);
    EXPECT_EQ(get16(out, 0x46), 3 + 4 + 7 + 8 + 11 + 12);
    const uint8_t first8[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    EXPECT_EQ(std::memcmp(out + 0x4C, first8, 8), 0);
    EXPECT_EQ(get16(out, 0x54), 0xABCD);
    EXPECT_EQ(out[0x56], 0x20);
    EXPECT_EQ(get16(out, 0x5E), 0x0201);
    EXPECT_EQ(get16(out, 0x02), 0) << "not taken from report A";
    EXPECT_EQ(out[kLinkQualityRecordLength - 1], 0);
}

TEST(LinkReportConversion, ReportBFields) {
    uint8_t b[112] = {};
    b[0x00] = 0x11;
    b[0x01] = 0x22;
    b[0x02] = 0xFF;
    b[0x03] = 0xFF;  // 0xFFFF + 2 at 0x10 truncates to 1
    b[0x04] = 2;
    b[0x08] = 9;
    b[0x0C] = 0x44;
    b[0x0E] = 2;
    b[0x0F] = 0xB1;
    b[0x10] = 0xB2;
    b[0x11] = 0xB3;
    b[0x12] = 0xB4;
    b[0x13] = 0xB5;
    for (size_t i = 0; i < 8; ++i) b[0x15 + i] = uint8_t(0x30 + i);
    b[0x1D] = 0x78;
    b[0x1E] = 0x56;
    b[0x27] = 0x05;
    uint8_t out[kLinkQualityRecordLength];
    ASSERT_TRUE(ConvertLinkReportB(b, sizeof b, out));
    const uint8_t head[6] = {0xB3, 0xB1, 0xB2, 0xB5, 0xB4, 0xB5};
    EXPECT_EQ(std::memcmp(out + 6, head, 6), 0);
    EXPECT_EQ(get16(out, 0x02), 0x2211);
    EXPECT_EQ(get16(out, 0x0C), 0x44);
    EXPECT_EQ(get16(out, 0x0E), 0xFFFF);
    EXPECT_EQ(get16(out, 0x10), 1);
    EXPECT_EQ(get16(out, 0x12), 2);
    EXPECT_EQ(get16(out, 0x16), 9);
    EXPECT_EQ(out[0x4C], 0x30);
    EXPECT_EQ(get16(out, 0x54), 0x5678);
    EXPECT_EQ(get16(out, 0x5E), 0x05);
    b[0x0E] = 1;
    ASSERT_TRUE(ConvertLinkReportB(b, sizeof b, out));
    EXPECT_EQ(get16(out, 0x0E), 0) << "only when byte 0x0E is 2";
    EXPECT_FALSE(ConvertLinkReportB(b, kLinkReportBLength - 1, out));
    EXPECT_FALSE(ConvertLinkReportA(nullptr, 174, out));
}

// ---- Capability queries -----------------------------------------------------------------

TEST(ChipsetCapabilities, QueriesByChipsetModelAndClass) {
    struct Case {
        ChipsetFacts facts;
        bool sar, per, epa;
        uint8_t low, high, mid;
    } cases[] = {
        {{0, 1, 0}, false, false, false, 34, 34, 34},
        {{5, 4, 0}, false, false, true, 32, 52, 34},
        {{6, 6, 8}, false, false, true, 32, 48, 34},
        {{9, 10, 8}, false, false, true, 34, 54, 42},
        {{9, 11, 0}, false, false, false, 34, 54, 46},
        {{10, 43, 12}, false, false, true, 48, 52, 34},
        {{10, 44, 0}, false, false, false, 44, 44, 34},
        {{5, 40, 0}, false, false, false, 36, 44, 34},
        {{6, 76, 0}, false, false, false, 42, 42, 34},
        {{8, 4, 21}, false, false, true, 34, 34, 34},
        {{8, 30, 21}, false, false, false, 34, 34, 34},
        {{11, 12, 12}, true, false, true, 76, 76, 42},
        {{13, 13, 8}, true, false, true, 76, 76, 46},
        {{2000, 12, 21}, false, true, false, 34, 34, 34},
        {{2001, 5, 8}, true, true, true, 34, 34, 34},
        {{2000, 1, 3}, false, false, false, 34, 34, 34},
    };
    for (const Case& c : cases) {
        const auto& f = c.facts;
        SCOPED_TRACE(std::to_string(f.chipsetId) + "/" + std::to_string(f.modelNumber) + "/" +
                     std::to_string(f.deviceClass));
        EXPECT_EQ(ChipsetSupportsSarLocationFor(f), c.sar);
        EXPECT_EQ(ChipsetSupportsPerPowerControlFor(f), c.per);
        EXPECT_EQ(ChipsetSupportsEpaFor(f), c.epa);
        EXPECT_EQ(ChipsetEpaLowTxPowerFor(f), c.low);
        EXPECT_EQ(ChipsetEpaHighTxPowerFor(f), c.high);
        EXPECT_EQ(ChipsetEpaMidTxPowerFor(f), c.mid);
    }
    EXPECT_TRUE(ChipsetHasReservedVoiceBufferFor(0));
    EXPECT_TRUE(ChipsetHasReservedVoiceBufferFor(1999));
    EXPECT_FALSE(ChipsetHasReservedVoiceBufferFor(2000));
    EXPECT_FALSE(ChipsetHasReservedVoiceBufferFor(4000));
}

TEST(ChipsetCapabilities, ChipsetRangesOverTheController) {
    struct Case {
        uint32_t chip;
        bool atLeast4355C0, audio, atLeast43452, atLeast4377, is4377, logStreaming;
    } cases[] = {
        {5, false, true, false, false, false, false},   {7, false, false, true, false, false, false},
        {9, true, true, true, false, false, false},     {11, true, true, true, false, false, true},
        {12, true, false, true, false, false, false},   {13, true, true, true, true, true, true},
        {1999, true, false, true, true, false, true},   {2000, true, false, false, false, false, false},
        {4000, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        BluetoothController::create(c.chip);
        EXPECT_EQ(ChipsetIdAtLeast4355C0(), c.atLeast4355C0) << c.chip;
        EXPECT_EQ(ChipsetIsAudioCapableBcm(), c.audio) << c.chip;
        EXPECT_EQ(ChipsetIdAtLeast43452(), c.atLeast43452) << c.chip;
        EXPECT_EQ(ChipsetIdAtLeast4377(), c.atLeast4377) << c.chip;
        EXPECT_EQ(ChipsetIsBcm4377(), c.is4377) << c.chip;
        EXPECT_EQ(ChipsetSupportsFwLogStreaming(), c.logStreaming) << c.chip;
    }
}

TEST(ControllerPlatformFirmware, TextIsUnsupportedUntilAScriptGaveOne) {
    ControllerPlatform* p = ControllerPlatform::instance();
    p->setFirmwareText("");
    std::string text = "untouched";
    EXPECT_EQ(p->firmwareVersion(text), kControllerPlatformUnsupported);
    EXPECT_EQ(text, "untouched");
    p->setFirmwareText("22.3.1");
    EXPECT_EQ(p->firmwareVersion(text), 0);
    EXPECT_EQ(text, "22.3.1");
    p->setFirmwareText("");
    EXPECT_EQ(p->readPlatformReserved1(), kControllerPlatformUnsupported);
    EXPECT_EQ(p->readPlatformReserved2(), kControllerPlatformUnsupported);
}

} // namespace
} // namespace kelp
