// The vendor command layer against the simulated controller program running
// as a chipset of either family: commands built by the layer go through HCI
// and the virtual controller files, the controller's answers come back
// through the family's completion parsers, and the vendor events the
// controller is told to send (its control socket) reach the layer's
// callbacks through the family's event parser. The stack runs as in the
// daemon: stack thread, stack lock, the receive thread. The sessions'
// HCI traces, vendor packets included, must open in tshark.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/stack/bringup/bringup.h"
#include "bluetooth/stack/hci/tests/system/stack_lock_scope.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/vsc/tests/system/peer_host.h"
#include "bluetooth/stack/vsc/vsc.h"
#include "platform/base/paths.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace {

using namespace std::chrono_literals;
using tessel::testing::HelperProcess;

using stack_test::Locked;

// The answer of one command, written on the receive thread.
struct Answer {
    std::mutex mutex;
    bool done = false;
    ZB_STATUS status = ZB_STATUS_NONE;
    uint32_t value = 0;
    std::vector<uint32_t> counters;
};
Answer gAnswer;

void record(ZB_STATUS status, uint32_t value) {
    std::lock_guard<std::mutex> g(gAnswer.mutex);
    gAnswer.status = status;
    gAnswer.value = value;
    gAnswer.done = true;
}
void onStatus(ZB_STATUS status) { record(status, 0); }
void onByte(ZB_STATUS status, uint8_t value) { record(status, value); }
void onWord(ZB_STATUS status, uint32_t value) { record(status, value); }
void onHandleByte(ZB_STATUS status, uint16_t, uint8_t value) { record(status, value); }
void onCounters(ZB_STATUS status, const uint32_t* counters, uint8_t count) {
    std::lock_guard<std::mutex> g(gAnswer.mutex);
    gAnswer.status = status;
    gAnswer.counters.assign(counters, counters + count);
    gAnswer.done = true;
}
void onData(ZB_STATUS status, const uint8_t* bytes, uint8_t count) {
    std::lock_guard<std::mutex> g(gAnswer.mutex);
    gAnswer.status = status;
    gAnswer.counters.assign(bytes, bytes + count);
    gAnswer.done = true;
}
// The counters or bytes of the last answer.
std::vector<uint32_t> lastValues() {
    std::lock_guard<std::mutex> g(gAnswer.mutex);
    return gAnswer.counters;
}

// What the vendor event callbacks were called with, one line each.
struct Reports {
    std::mutex mutex;
    std::vector<std::string> lines;
};
Reports gReports;

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> g(gReports.mutex);
    gReports.lines.emplace_back(line);
}
// Waits for a report line, and takes it.
bool reported(const std::string& line) {
    return tessel::testing::waitFor(
        [&] {
            std::lock_guard<std::mutex> g(gReports.mutex);
            for (auto it = gReports.lines.begin(); it != gReports.lines.end(); ++it)
                if (*it == line) {
                    gReports.lines.erase(it);
                    return true;
                }
            return false;
        },
        10s);
}
std::string allReports() {
    std::lock_guard<std::mutex> g(gReports.mutex);
    std::string out;
    for (const std::string& l : gReports.lines) out += l + "; ";
    return out;
}

ZB_VSC_EVENT_CALLBACKS recorders() {
    ZB_VSC_EVENT_CALLBACKS cb = {};
    cb.remoteSleepStateCb = [](ZB_HCI_CONNECTION* c, uint8_t awake) { report("sleep %04x %u", c->lmHandle, awake); };
    cb.rssiProximityAlertCb = [](ZB_HCI_CONNECTION* c, uint8_t v, int8_t rssi) {
        report("rssiAlert %04x %u %d", c->lmHandle, v, rssi);
    };
    cb.linkStatusByteCb = [](uint16_t h, uint8_t v) { report("linkStatus %04x %u", h, v); };
    cb.lostDevicesCb = [](const uint8_t* a, uint8_t an, const uint8_t* b, uint8_t bn) {
        report("lost %u:%02x %u:%02x", an, an ? a[0] : 0, bn, bn ? b[bn - 1] : 0);
    };
    cb.piconetClockCb = [](uint32_t p, uint32_t q) { report("clock %08x %u", p, q); };
    cb.transportSwitchResultCb = [](uint16_t h, uint8_t e) { report("transportSwitch %04x %u", h, e); };
    cb.linkQuadValueCb = [](uint16_t a, uint16_t b, uint16_t c, uint16_t d) { report("quad %u %u %u %u", a, b, c, d); };
    cb.linkTwoByteCb = [](uint16_t h, uint8_t a, uint8_t b) { report("twoBytes %04x %u %u", h, a, b); };
    cb.reportCb8 = [](const uint8_t*, uint8_t n) { report("metrics0 %u", n); };
    cb.reportCb13 = [](const uint8_t*, uint8_t n) { report("metrics5 %u", n); };
    cb.linkRecordCb = [](const uint8_t* r) { report("linkRecord %u %u", r[0], r[174]); };
    cb.pipeStatsReportCb = [](const uint8_t* r) { report("pipeStats %u", r[0]); };
    cb.tripleByteDataCb = [](uint8_t a, uint8_t b, uint8_t c, const uint8_t*, uint8_t n) {
        report("triple %u %u %u %u", a, b, c, n);
    };
    cb.hdrPacketTypePreferenceCb = [](uint16_t h, uint8_t v) { report("hdrPreference %04x %u", h, v); };
    cb.hdrConnPacketTypeCb = [](uint16_t h, uint32_t v) { report("hdrTypes %04x %08x", h, v); };
    cb.statisticsCb19 = [](const uint8_t*, uint8_t n) { report("statsLong %u", n); };
    cb.statisticsCb20 = [](const uint8_t*, uint8_t n) { report("statsShort %u", n); };
    cb.rawReportCb = [](const uint8_t* r, uint8_t n) { report("raw %u %02x", n, n ? r[0] : 0); };
    return cb;
}

// Builds and sends under the stack lock, then waits without it for the
// callback; the entry point's refusal, the callback's status, or none.
ZB_STATUS roundTrip(const std::function<ZB_STATUS()>& send, uint32_t* value = nullptr) {
    {
        std::lock_guard<std::mutex> g(gAnswer.mutex);
        gAnswer.done = false;
        gAnswer.status = ZB_STATUS_NONE;
        gAnswer.value = 0;
        gAnswer.counters.clear();
    }
    ZB_STATUS sent;
    {
        Locked lock;
        sent = send();
    }
    if (sent != ZB_OK) return sent;
    const bool answered = tessel::testing::waitFor(
        [] {
            std::lock_guard<std::mutex> g(gAnswer.mutex);
            return gAnswer.done;
        },
        10s);
    if (!answered) return ZB_STATUS_NONE;
    std::lock_guard<std::mutex> g(gAnswer.mutex);
    if (value != nullptr) *value = gAnswer.value;
    return gAnswer.status;
}

ZB_STATUS configDone(ZB_StaticSettingsCompletion completion, void*) {
    completion(ZB_OK);
    return ZB_OK;
}

class VscSystemTest : public ::testing::Test {
protected:
    // A controller (with `--chipset chipset` when given) and the stack on
    // it, recording its HCI trace when asked.
    void start(const std::vector<std::string>& extra, uint32_t chipset, bool trace = false) {
        std::vector<std::string> args{"--id", "v", "--address", "00:11:22:33:44:55"};
        if (!air_) args.push_back("--no-air");
        args.insert(args.end(), extra.begin(), extra.end());
        controller_ = std::make_unique<HelperProcess>("btcontroller", args);
        ASSERT_TRUE(controller_->waitForLine("btcontroller ready"));
        const std::string transport = "VIRT:VIRT:" + tessel::paths::resolve("dev/v").string();
        setenv("BT_HCI_TRANSPORT", transport.c_str(), 1);
        ZB_Stack_SetStaticSettingsHook(configDone, nullptr);
        ZB_Stack_SetControllerBringUp(true);
        if (trace) {
            ASSERT_TRUE(HciTrace_Init(nullptr));
            ASSERT_TRUE(HciTrace_Start());
        }
        ASSERT_EQ(ZB_StackWrapper_Init(1, nullptr), ZB_OK);
        Locked lock;
        const ZB_VSC_EVENT_CALLBACKS callbacks = recorders();
        ASSERT_EQ(ZB_VSC_Init(chipset, &callbacks), ZB_OK);
    }
    // `btcontroller --control v vendor-event WORDS`; true when it answered "ok".
    static bool vendorEvent(const std::string& words) {
        std::vector<std::string> args{"--control", "v", "vendor-event"};
        std::string w;
        for (char ch : words + " ") {
            if (ch != ' ') w += ch;
            else if (!w.empty()) args.push_back(std::exchange(w, {}));
        }
        HelperProcess ctl("btcontroller", args);
        const std::string reply = ctl.readLine();
        ctl.wait();
        return reply == "ok";
    }
    void TearDown() override {
        if (ZB_StackWrapper_IsRunning()) ZB_StackWrapper_Terminate();
        ZB_Stack_SetControllerBringUp(false);
        ZB_Stack_SetStaticSettingsHook(nullptr, nullptr);
        unsetenv("BT_HCI_TRANSPORT");
    }
    bool air_ = false; // on the air, for a peer
    std::unique_ptr<HelperProcess> controller_;
};

TEST_F(VscSystemTest, FirstFamilyCommandsRoundTripThroughTheController) {
    start({"--chipset", "7"}, 7);
    uint32_t value = 0xFF;
    // The read of the LE settings answers the LE audio buffer size, which
    // a change of the settings byte leaves alone.
    EXPECT_EQ(roundTrip([] { return BT_VSC_ReadLeSettings(onByte); }, &value), ZB_OK);
    EXPECT_EQ(value, 120u);
    EXPECT_EQ(roundTrip([] { return BT_VSC_ChangeLeSettings(5, onStatus); }), ZB_OK);
    EXPECT_EQ(roundTrip([] { return BT_VSC_ReadLeSettings(onByte); }, &value), ZB_OK);
    EXPECT_EQ(value, 120u);
    // An LE meta answer pairs by its echoed sub-operation; the parser reads after it.
    EXPECT_EQ(roundTrip([] { return BT_VSC_LeMetaGetZoneMonitorCap(onByte); }, &value), ZB_OK);
    EXPECT_EQ(value, 1u);
    // The power consumption answer comes as a vendor event after the Command Status.
    EXPECT_EQ(roundTrip([] { return BT_VSC_GetPowerConsumption(onWord); }, &value), ZB_OK);
    EXPECT_EQ(value, 10000u);
    // An operation of the other family is refused before anything is sent.
    EXPECT_EQ(roundTrip([] { return BT_VSC_SetTraceMode(1, onStatus); }), BT_VSC_NOT_IMPLEMENTED_ERROR);
}

TEST_F(VscSystemTest, GenericControllerRefusesVendorCommands) {
    start({}, 7);
    EXPECT_EQ(roundTrip([] { return BT_VSC_ChangeLeSettings(5, onStatus); }), ZB_HCI_ErrorToStatus(0x01));
    uint32_t value = 0xFF;
    EXPECT_EQ(roundTrip([] { return BT_VSC_ReadLeSettings(onByte); }, &value), ZB_HCI_ErrorToStatus(0x01));
    EXPECT_EQ(value, 0u) << "a failed read hands zero";
}

TEST_F(VscSystemTest, SecondFamilyCommandsRoundTripThroughTheController) {
    start({"--chipset", "2000"}, 2000);
    uint32_t value = 0xFF;
    // Answered by the layer alone.
    EXPECT_EQ(roundTrip([] { return BT_VSC_ReadBtSettings(onByte); }, &value), ZB_OK);
    EXPECT_EQ(value, 1u);
    // Status, byte and word answers from the controller.
    EXPECT_EQ(roundTrip([] { return BT_VSC_ChangeLeSettings(5, onStatus); }), ZB_OK);
    EXPECT_EQ(roundTrip([] { return BT_VSC_SetTraceMode(3, onStatus); }), ZB_OK);
    EXPECT_EQ(roundTrip([] { return BT_VSC_LeMetaGetZoneMonitorCap(onByte); }, &value), ZB_OK);
    EXPECT_EQ(value, 1u);
    value = 0xFF;
    EXPECT_EQ(roundTrip([] { return BT_VSC_ReadPropLocalFeatures(onWord); }, &value), ZB_OK);
    EXPECT_EQ(value, 0u);
    // A calibration table's bytes.
    EXPECT_EQ(roundTrip([] { return BT_VSC_FactoryCalReadTable(150, onData); }), ZB_OK);
    EXPECT_EQ(lastValues(), (std::vector<uint32_t>{0x2C, 0x01, 0x02, 0xCA, 0x1B}));
    // Transport switches the controller reports count in its statistics.
    EXPECT_EQ(roundTrip([] { return BT_VSC_ReadTransportSwitchStats(onCounters); }), ZB_OK);
    EXPECT_EQ(lastValues(), (std::vector<uint32_t>{0, 0, 0, 0}));
    ASSERT_TRUE(vendorEvent("transport-switch 0x0001 0"));
    ASSERT_TRUE(vendorEvent("transport-switch 0x0001 4"));
    EXPECT_TRUE(reported("transportSwitch 0001 4")) << allReports();
    EXPECT_EQ(roundTrip([] { return BT_VSC_ReadTransportSwitchStats(onCounters); }), ZB_OK);
    EXPECT_EQ(lastValues(), (std::vector<uint32_t>{2, 1, 1, 0}));
    EXPECT_EQ(roundTrip([] { return BT_VSC_ClearTransportSwitchStats(onStatus); }), ZB_OK);
    EXPECT_EQ(roundTrip([] { return BT_VSC_ReadTransportSwitchStats(onCounters); }), ZB_OK);
    EXPECT_EQ(lastValues(), (std::vector<uint32_t>{0, 0, 0, 0}));
    // The profile statistics: fourteen counters, the duration running.
    EXPECT_EQ(roundTrip([] { return BT_VSC_ReadDetailedProfileStats(onCounters); }), ZB_OK);
    EXPECT_EQ(lastValues().size(), 14u);
    // A command the controller lacks, sent through the general debug slot.
    static const uint8_t kBytes[] = {0x05, 0x00, 0x00, 0x00};
    EXPECT_EQ(roundTrip([] { return BT_VSC_GeneralDebug(0x0E2, kBytes, sizeof kBytes, onStatus); }),
              ZB_HCI_ErrorToStatus(0x01));
    // An operation of the other family is refused before anything is sent.
    EXPECT_EQ(roundTrip([] { return BT_VSC_ReadLeSettings(onByte); }), BT_VSC_NOT_IMPLEMENTED_ERROR);
}

// Each control command's event reaches its member of the callback record.
struct EventCase {
    const char* name;
    uint32_t chipset;
    std::vector<std::pair<std::string, std::string>> events; // control words, report line
};
void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

class VscEventTest : public VscSystemTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(VscEventTest, ControllerEventsReachTheCallbacks) {
    const EventCase& c = GetParam();
    start({"--chipset", std::to_string(c.chipset)}, c.chipset);
    for (const auto& [words, line] : c.events) {
        SCOPED_TRACE(words);
        ASSERT_TRUE(vendorEvent(words));
        EXPECT_TRUE(reported(line)) << "reports: " << allReports();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Families, VscEventTest,
    ::testing::Values(
        EventCase{"FirstFamily",
                  7,
                  {{"lost-devices 0102 0304", "lost 2:01 2:04"},
                   {"transport-switch 0x0042 3", "transportSwitch 0042 3"},
                   {"hdr-packet-types 0x0040 0x01020304", "hdrTypes 0040 01020304"},
                   {"hdr-preference 0x0040 2", "hdrPreference 0040 2"},
                   {"pipe-stats", "pipeStats 0"},
                   {"link-bytes 0x0040 1 2", "twoBytes 0040 1 2"},
                   {"link-record", "linkRecord 0 174"},
                   {"quad 1 2 3 4", "quad 1 2 3 4"},
                   {"link-status 0x0040 7", "linkStatus 0040 7"},
                   {"triple 1 2 3 AABB", "triple 1 2 3 2"},
                   {"raw-report 0102", "raw 2 01"},
                   {"piconet-clock 0x11223344 5", "clock 11223344 5"}}},
        EventCase{"SecondFamily",
                  2000,
                  {{"lost-devices 0102 0304", "lost 2:01 2:04"},
                   {"transport-switch 0x0042 3", "transportSwitch 0042 3"},
                   {"hdr-packet-types 0x0040 0x01020304", "hdrTypes 0040 01020304"},
                   {"hdr-preference 0x0040 2", "hdrPreference 0040 2"},
                   {"pipe-stats", "pipeStats 0"},
                   {"stats-long", "statsLong 172"},
                   {"stats-short", "statsShort 110"},
                   {"metrics 0", "metrics0 251"},
                   {"metrics 5", "metrics5 240"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VscSystemTest, SecondFamilyDataEventRequestDeliversTheReport) {
    start({"--chipset", "2000"}, 2000);
    EXPECT_EQ(roundTrip([] { return BT_VSC_GetQrmDataEvent(7, onStatus); }), ZB_OK);
    EXPECT_TRUE(reported("statsShort 110")) << allReports();
}

TEST_F(VscSystemTest, FirstFamilyCoreDumpIsWrittenToTheLogDirectory) {
    start({"--chipset", "7"}, 7);
    ZB_OS_SetCoreDumpEnabled(true);
    ASSERT_TRUE(vendorEvent("core-dump 2"));
    // Two chunks of 39 bytes each, the whole events, the last one marked.
    namespace fs = std::filesystem;
    auto dumped = [] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(ZB_OS_LogDirectory(), ec))
            if (e.path().filename().string().rfind("kelpd-FWCOREDUMP_", 0) == 0 && fs::file_size(e.path(), ec) == 2 * 39)
                return true;
        return false;
    };
    EXPECT_TRUE(tessel::testing::waitFor(dumped, 10s));
    // The finished dump stays "in progress" for the process's life (the
    // daemon restarts after one); the tests after this one start a stack
    // of their own, whose commands that flag would refuse.
    ZB_OS_ResetCoreDumpForTesting();
}

// ---- traces ---------------------------------------------------------------------------------

bool haveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

// tshark's lines for `arguments` over `trace`.
std::vector<std::string> tshark(const std::string& trace, const std::string& arguments) {
    std::vector<std::string> lines;
    FILE* p = popen(("tshark -r '" + trace + "' " + arguments + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return lines;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    pclose(p);
    return lines;
}

class VscTraceTest : public VscSystemTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(VscTraceTest, SessionTraceWithVendorPacketsOpensInTshark) {
    if (!haveTshark()) GTEST_SKIP() << "tshark is not installed";
    const uint32_t chipset = GetParam();
    start({"--chipset", std::to_string(chipset)}, chipset, true);
    EXPECT_EQ(roundTrip([] { return BT_VSC_ChangeLeSettings(5, onStatus); }), ZB_OK);
    uint32_t value = 0;
    EXPECT_EQ(roundTrip([] { return BT_VSC_LeMetaGetZoneMonitorCap(onByte); }, &value), ZB_OK);
    if (chipset < 2000) {
        EXPECT_EQ(roundTrip([] { return BT_VSC_GetPowerConsumption(onWord); }, &value), ZB_OK);
        ASSERT_TRUE(vendorEvent("link-record"));
        EXPECT_TRUE(reported("linkRecord 0 174"));
    } else {
        EXPECT_EQ(roundTrip([] { return BT_VSC_ReadDetailedProfileStats(onCounters); }), ZB_OK);
        ASSERT_TRUE(vendorEvent("stats-long"));
        EXPECT_TRUE(reported("statsLong 172"));
    }
    ASSERT_TRUE(vendorEvent("transport-switch 0x0001 2"));
    EXPECT_TRUE(reported("transportSwitch 0001 2"));

    const std::string trace = [] {
        Locked lock;
        HciTrace_Flush();
        return std::string(HciTrace_CurrentPath());
    }();
    ASSERT_FALSE(trace.empty());
    const std::vector<std::string> protocols = tshark(trace, "-T fields -e frame.protocols");
    ASSERT_FALSE(protocols.empty()) << "tshark read nothing from " << trace;
    for (const std::string& line : protocols) EXPECT_EQ(line.find("malformed"), std::string::npos) << line;
    const std::vector<std::string> malformed = tshark(trace, "-Y _ws.malformed -T fields -e frame.number");
    EXPECT_TRUE(malformed.empty()) << "malformed frame " << malformed.front();
    // The vendor commands, their completions and the vendor events are there.
    EXPECT_GE(tshark(trace, "-Y 'bthci_cmd.opcode.ogf == 0x3f'").size(), 3u);
    EXPECT_GE(tshark(trace, "-Y 'bthci_evt.code == 0xff'").size(), 2u);
    EXPECT_GE(tshark(trace, "-Y 'bthci_evt.opcode >= 0xfc00'").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Families, VscTraceTest, ::testing::Values(7u, 2000u),
                         [](const auto& info) { return info.param < 2000 ? "FirstFamily" : "SecondFamily"; });

// Events about a link: the handle the controller names is looked up, and
// the link's record reaches the callback; a handle without a link is dropped.
class VscLinkedTest : public VscSystemTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    void TearDown() override {
        VscSystemTest::TearDown();
        peer_.reset();
    }
    std::unique_ptr<HelperProcess> peer_;
};

TEST_P(VscLinkedTest, LinkEventsReachTheCallbacksWithTheLinksRecord) {
    const uint32_t chipset = GetParam();
    peer_ = std::make_unique<HelperProcess>("btcontroller",
                                            std::vector<std::string>{"--id", "p", "--address", "00:11:22:33:44:66"});
    ASSERT_TRUE(peer_->waitForLine("btcontroller ready"));
    vsc_test::PeerHost host;
    ASSERT_TRUE(host.open("p"));
    ASSERT_TRUE(vsc_test::makeConnectable(host));
    air_ = true;
    start({"--chipset", std::to_string(chipset)}, chipset);
    const uint8_t local[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const uint8_t remote[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
    ZB_HCI_CONNECTION* link = vsc_test::connectPeer(host, local, remote);
    ASSERT_NE(link, nullptr);
    char handle[8];
    std::snprintf(handle, sizeof handle, "0x%04x", unsigned{link->lmHandle});
    const std::string h = std::string(handle).substr(2);

    ASSERT_TRUE(vendorEvent(std::string("sleep ") + handle + " asleep"));
    EXPECT_TRUE(reported("sleep " + h + " 0")) << allReports();
    ASSERT_TRUE(vendorEvent("sleep 0x0e00 asleep"));
    ASSERT_TRUE(vendorEvent(std::string("sleep ") + handle + " awake"));
    EXPECT_TRUE(reported("sleep " + h + " 1")) << allReports();
    EXPECT_EQ(allReports(), "") << "the handle without a link is dropped";
    if (chipset < 2000) {
        ASSERT_TRUE(vendorEvent(std::string("rssi-alert ") + handle + " 1 -60"));
        EXPECT_TRUE(reported("rssiAlert " + h + " 1 -60")) << allReports();
    }
    // The vendor raw RSSI of the link.
    uint32_t value = 0;
    EXPECT_EQ(roundTrip([&] { return BT_VSC_ReadRawRssi(remote, onHandleByte); }, &value), ZB_OK);
    EXPECT_EQ(int8_t(value), -60);
}

INSTANTIATE_TEST_SUITE_P(Families, VscLinkedTest, ::testing::Values(7u, 2000u),
                         [](const auto& info) { return info.param < 2000 ? "FirstFamily" : "SecondFamily"; });

} // namespace
