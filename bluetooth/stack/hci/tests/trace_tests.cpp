// HCI trace files: record layout, packet cuts, rotation, header, sleep
// buffer, and that a written trace decodes as HCI in tshark.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/zb_hci_capture.h"
#include "bluetooth/stack/hci/zb_hci_trace.h"
#include "bluetooth/stack/runtime/zb_os_testing.h"
#include "platform/primlib/values.h"

namespace fs = std::filesystem;

namespace {

struct Rec {
    uint32_t seconds;
    uint32_t micros;
    uint8_t type;
    std::vector<uint8_t> payload;
};

uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::fstream::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parses a file of records; a malformed tail fails the test.
std::vector<Rec> parse(const std::vector<uint8_t>& b) {
    std::vector<Rec> out;
    size_t at = 0;
    while (at < b.size()) {
        EXPECT_LE(at + 13, b.size());
        if (at + 13 > b.size()) break;
        const uint32_t rest = be32(&b[at]);
        EXPECT_GE(rest, 9u);
        EXPECT_LE(at + 4 + rest, b.size());
        if (rest < 9 || at + 4 + rest > b.size()) break;
        Rec r{be32(&b[at + 4]), be32(&b[at + 8]), b[at + 12], {}};
        r.payload.assign(b.begin() + static_cast<long>(at + 13), b.begin() + static_cast<long>(at + 4 + rest));
        out.push_back(std::move(r));
        at += 4 + rest;
    }
    return out;
}

unsigned modeOf(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); }

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int x : v) out.push_back(static_cast<uint8_t>(x));
    return out;
}

std::string text(const std::vector<uint8_t>& p) { return std::string(p.begin(), p.end()); }

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        HciTrace_ResetForTesting();
        ASSERT_TRUE(HciTrace_Init(nullptr));
        latest = fs::path(HciTrace_CurrentPath());
        ASSERT_EQ(latest.filename(), "kelpd-hci-latest.tscb");
        removeTraces();
    }
    void TearDown() override {
        HciTrace_ResetForTesting();
        removeTraces();
    }

    // A trace is appended to and rotated beside its predecessors: each test
    // starts without those of the tests before it.
    void removeTraces() {
        for (const fs::path& p : rotated()) fs::remove(p);
        fs::remove(latest);
    }

    std::vector<Rec> records() {
        HciTrace_Flush();
        return parse(readBytes(latest));
    }

    std::vector<fs::path> rotated() {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(latest.parent_path()))
            if (e.path().filename() != latest.filename() && e.path().filename().string().rfind("kelpd-hci", 0) == 0)
                out.push_back(e.path());
        return out;
    }

    fs::path latest;
};

TEST_F(TraceTest, RecordsAreDroppedWhileClosedAndHaveTheTraceLayoutWhenOpen) {
    HciTrace_LogNote("before start");
    ASSERT_TRUE(HciTrace_Start());
    EXPECT_TRUE(HciTrace_IsActive());
    HciTrace_LogNote("hello");
    auto r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, HCITRACE_NOTE);
    EXPECT_EQ(text(r[0].payload), "hello");
    EXPECT_EQ(r[0].micros % 1000, 0u);
    EXPECT_LT(r[0].micros, 1000000u);
    int64_t local = 0;
    int32_t us = 0;
    ZB_Time_GetLocalSeconds(&local, &us);
    EXPECT_LE(std::llabs(static_cast<long long>(r[0].seconds) - local), 2);
}

struct PacketCase {
    const char* name;
    bool sent;
    uint16_t handleOrOpcode;
    std::vector<uint8_t> bytes;
    uint8_t packetType;
    bool rawAudio, hid;
    uint16_t audioCid;
    uint8_t wantType;
    std::vector<uint8_t> wantPayload;
};

std::vector<uint8_t> aclAudio(size_t dataBytes) {
    // L2CAP header: length, cid 0x0041.
    std::vector<uint8_t> v = {static_cast<uint8_t>(dataBytes), 0, 0x41, 0x00};
    for (size_t i = 0; i < dataBytes; ++i) v.push_back(static_cast<uint8_t>(i));
    return v;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(TraceTest, PacketsAreTypedAndCutAsConfigured) {
    const auto audio = aclAudio(40);                                 // 44 bytes of ACL data
    const auto hid19 = bytes({0x40, 0x20, 15, 0, 11, 0, 0x44, 0, 0xA1, 1, 5, 0, 1, 2, 3, 4, 5, 6, 7}); // 19 bytes
    const auto sco = bytes({0x06, 0x00, 4, 9, 9, 9, 9});
    const PacketCase cases[] = {
        {"reset command", true, 0x0C03, {}, 1, false, false, 0, HCITRACE_CMD_SENT, bytes({0x03, 0x0C, 0})},
        {"command with parameters", true, 0x0C13, bytes({'a', 'b'}), 1, false, false, 0, HCITRACE_CMD_SENT,
         bytes({0x13, 0x0C, 2, 'a', 'b'})},
        {"audio ACL cut to 20 bytes", true, 0x2001, audio, 2, false, false, 0x41, HCITRACE_ACL_SENT,
         concat(bytes({0x01, 0x20, 44, 0}), std::vector<uint8_t>(audio.begin(), audio.begin() + 20))},
        {"audio ACL whole with rawAudio", true, 0x2001, audio, 2, true, false, 0x41, HCITRACE_ACL_SENT,
         concat(bytes({0x01, 0x20, 44, 0}), audio)},
        {"other channel whole", true, 0x2001, audio, 2, false, false, 0x42, HCITRACE_ACL_SENT,
         concat(bytes({0x01, 0x20, 44, 0}), audio)},
        {"SCO sent without audio", true, 0x0006, bytes({1, 2, 3}), 3, false, false, 0, HCITRACE_SCO_SENT,
         bytes({0x06, 0x00, 3})},
        {"SCO sent with audio", true, 0x0006, bytes({1, 2, 3}), 3, true, false, 0, HCITRACE_SCO_SENT,
         bytes({0x06, 0x00, 3, 1, 2, 3})},
        {"transport power note", true, 0, bytes({'H', '4'}), 5, false, false, 0, HCITRACE_POWER_NOTE,
         bytes({'H', '4'})},
        {"unknown sent type", true, 0, bytes({7}), 9, false, false, 0, HCITRACE_OTHER, bytes({7})},
        {"event", false, 0, bytes({0x0E, 4, 1, 0x03, 0x0C, 0}), 4, false, false, 0, HCITRACE_EVENT_RECEIVED,
         bytes({0x0E, 4, 1, 0x03, 0x0C, 0})},
        {"HID report cut to 8 bytes", false, 0, hid19, 2, false, false, 0, HCITRACE_ACL_RECEIVED,
         std::vector<uint8_t>(hid19.begin(), hid19.begin() + 8)},
        {"HID report whole with HID on", false, 0, hid19, 2, false, true, 0, HCITRACE_ACL_RECEIVED, hid19},
        {"SCO received cut to header", false, 0, sco, 3, false, false, 0, HCITRACE_SCO_RECEIVED,
         bytes({0x06, 0x00, 4})},
        {"QMX", false, 0, bytes({1, 2}), 7, false, false, 0, HCITRACE_QMX_RECEIVED, bytes({1, 2})},
        {"controller debug", false, 0, bytes({3}), 8, false, false, 0, HCITRACE_DEBUG_RECEIVED, bytes({3})},
    };
    ASSERT_TRUE(HciTrace_Start());
    size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HciTrace_Configure(c.rawAudio, c.hid, HCITRACE_DEFAULT_FILE_SIZE, HCITRACE_DEFAULT_NUM_TRACES);
        HciTrace_SetAudioCid(c.audioCid);
        if (c.sent)
            HciTrace_PacketSent(c.handleOrOpcode, c.bytes.data(), c.bytes.size(), c.packetType);
        else
            HciTrace_PacketReceived(c.bytes.data(), c.bytes.size(), c.packetType);
        auto r = records();
        ASSERT_EQ(r.size(), ++expected);
        EXPECT_EQ(r.back().type, c.wantType);
        EXPECT_EQ(r.back().payload, c.wantPayload);
    }
}

TEST_F(TraceTest, DeviceRecordsBoundTheNameAndEndBlocksWithAMarker) {
    ASSERT_TRUE(HciTrace_Start());
    const uint8_t addr[6] = {1, 2, 3, 4, 5, 6};
    const std::string longName(200, 'n');
    HciTrace_ClassicDevice(addr, longName.c_str(), 7);
    const uint8_t block[] = {0, 0xAA, 0xBB};
    HciTrace_DeviceBlock(block, sizeof block, 3);
    auto r = records();
    ASSERT_EQ(r.size(), 3u);
    ASSERT_EQ(r[0].payload.size(), 1u + 2 + 1 + HCITRACE_MAX_NAME + 6 + 1);
    EXPECT_EQ(r[0].payload[0], 0);
    EXPECT_EQ(r[0].payload[3], HCITRACE_MAX_NAME);
    EXPECT_EQ(r[0].payload.back(), 7);
    EXPECT_EQ(r[1].payload, bytes({3, 0xAA, 0xBB}));
    EXPECT_EQ(r[2].payload, bytes({0xFF}));
}

TEST_F(TraceTest, HeaderOfThreeLinesIsWrittenNowAndAtTheTopOfEveryRotatedFile) {
    ASSERT_TRUE(HciTrace_Start());
    EXPECT_FALSE(HciTrace_SetHeader(std::string(2049, 'x').c_str()));
    EXPECT_TRUE(records().empty());
    ASSERT_TRUE(HciTrace_SetHeader("one\ntwo\n\nthree"));
    auto now = records();
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(text(now[2].payload), "three");

    HciTrace_Configure(false, false, 100, 0);
    const uint8_t big[90] = {};
    HciTrace_PacketReceived(big, sizeof big, 2); // past 100 bytes
    HciTrace_LogNote("after rotation");
    auto r = records();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(text(r[0].payload), "one");
    EXPECT_EQ(text(r[1].payload), "two");
    EXPECT_EQ(text(r[2].payload), "three");
    EXPECT_EQ(text(r[3].payload), "after rotation");
    EXPECT_EQ(rotated().size(), 1u);
}

TEST_F(TraceTest, RotationKeepsNumTracesFilesAndRemovesTheOldest) {
    HciTrace_Configure(false, false, 50, 3);
    ASSERT_TRUE(HciTrace_Start());
    const uint8_t big[60] = {};
    std::vector<fs::path> seen;
    for (int i = 0; i < 5; ++i) {
        HciTrace_PacketReceived(big, sizeof big, 2); // each record passes fileSize
        HciTrace_Flush();
        if (i == 1) seen = rotated(); // the first rotated file
    }
    // Five records, four rotations: three rotated files kept.
    auto files = rotated();
    EXPECT_EQ(files.size(), 3u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(fs::exists(seen[0])) << "the oldest rotation is removed";
    for (auto& f : files) {
        EXPECT_EQ(parse(readBytes(f)).size(), 1u) << f;
        EXPECT_EQ(modeOf(f), 0600u) << f;
    }
}

// Traces hold every packet, link keys and pairing data included: only the
// daemon's user reads them or their directory, also where an earlier run
// left both open to everyone (tshark, run as that user, still reads them).
TEST_F(TraceTest, TracesAndTheirDirectoryAreTheDaemonUsersAlone) {
    ASSERT_EQ(::chmod(latest.parent_path().c_str(), 0755), 0);
    for (bool earlierFile : {false, true}) {
        SCOPED_TRACE(earlierFile ? "a file of an earlier run" : "a new file");
        if (earlierFile) {
            std::ofstream(latest).put('\0');
            ASSERT_EQ(::chmod(latest.c_str(), 0644), 0);
        }
        ASSERT_TRUE(HciTrace_Start());
        HciTrace_LogNote("x");
        HciTrace_Flush();
        EXPECT_EQ(modeOf(latest), 0600u);
        EXPECT_EQ(modeOf(latest.parent_path()), 0700u);
        char name[256] = {};
        ASSERT_TRUE(HciTrace_Stop(nullptr, name, sizeof name));
        EXPECT_EQ(modeOf(name), 0600u) << name;
    }
}

TEST_F(TraceTest, StopRenamesIntoTheGivenDirectoryAndTerminateForgetsThePath) {
    ASSERT_TRUE(HciTrace_Start());
    HciTrace_LogNote("x");
    char name[256] = {};
    const fs::path out = latest.parent_path() / "out";
    fs::create_directories(out);
    ASSERT_TRUE(HciTrace_Stop(out.c_str(), name, sizeof name));
    EXPECT_EQ(fs::path(name).parent_path(), out);
    EXPECT_TRUE(fs::exists(name));
    EXPECT_FALSE(HciTrace_IsActive());
    EXPECT_FALSE(HciTrace_Stop(nullptr, name, sizeof name)) << "nothing open";

    ASSERT_TRUE(HciTrace_Start());
    HciTrace_Terminate();
    EXPECT_STREQ(HciTrace_CurrentPath(), "");
    EXPECT_FALSE(HciTrace_Start());
}

TEST_F(TraceTest, AStopWithASizeLimitKeepsTheNewestWholeRecords) {
    // Each note record: 13 header bytes and the text.
    struct Case {
        uint32_t limit;
        std::vector<std::string> kept;
    };
    for (const Case& c : {Case{0, {"note-1", "note-2", "note-3"}}, Case{1000, {"note-1", "note-2", "note-3"}},
                          Case{57, {"note-1", "note-2", "note-3"}}, Case{56, {"note-2", "note-3"}},
                          Case{38, {"note-2", "note-3"}}, Case{20, {"note-3"}}, Case{18, {}}}) {
        SCOPED_TRACE(c.limit);
        ASSERT_TRUE(HciTrace_Start());
        for (const char* note : {"note-1", "note-2", "note-3"}) HciTrace_LogNote(note);
        char name[256] = {};
        ASSERT_TRUE(HciTrace_Stop(nullptr, name, sizeof name, c.limit));
        const std::vector<uint8_t> saved = readBytes(name);
        if (c.limit) EXPECT_LE(saved.size(), c.limit);
        std::vector<std::string> kept;
        for (const Rec& r : parse(saved)) kept.push_back(text(r.payload));
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(modeOf(name), 0600u);
        fs::remove(name);
    }
}

TEST_F(TraceTest, StoppingTwiceToTheSameNameKeepsBothTraces) {
    // The daemon names a stopped trace by the second: two stops within one
    // second must not overwrite the first.
    const fs::path target = latest.parent_path() / "stopped.tscb";
    for (const char* note : {"first", "second"}) {
        ASSERT_TRUE(HciTrace_Start());
        HciTrace_LogNote(note);
        ASSERT_TRUE(HciTrace_StopAndRotate(target.c_str()));
    }
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::exists(latest.parent_path() / "stopped-1.tscb"));

    // A plain stop is named by the stack clock's second.
    std::vector<std::string> names;
    for (const char* note : {"first", "second"}) {
        ASSERT_TRUE(HciTrace_Start());
        HciTrace_LogNote(note);
        char name[256] = {};
        ASSERT_TRUE(HciTrace_Stop(nullptr, name, sizeof name));
        names.push_back(name);
    }
    EXPECT_NE(names[0], names[1]);
    for (const std::string& name : names) EXPECT_TRUE(fs::exists(name)) << name;
}

std::vector<std::vector<uint8_t>> ledger;
void ledgerEntry(int64_t category, const char* event, const tessel::prim::Dictionary* dictionary) {
    ASSERT_EQ(category, 35);
    ASSERT_STREQ(event, "BluetoothWakeTrace");
    const tessel::prim::Dictionary* d = dictionary;
    auto data = tessel::prim::cast<tessel::prim::Data>(d->get("HCITrace"));
    ASSERT_TRUE(data);
    ledger.emplace_back(data->bytes().begin(), data->bytes().end());
}

// The records of one sleep ended by a Bluetooth wake, as the power log gets them.
std::vector<Rec> recordsOfOneSleep(const std::function<void()>& whileAsleep) {
    ZB_EnergyLedger_SetEntryForTesting(ledgerEntry);
    ledger.clear();
    HciTrace_Sleep();
    whileAsleep();
    HciTrace_Wake(true);
    ZB_EnergyLedger_SetEntryForTesting(nullptr);
    EXPECT_EQ(ledger.size(), 1u);
    return ledger.empty() ? std::vector<Rec>{} : parse(ledger[0]);
}

TEST_F(TraceTest, SleepRecordsReachThePowerLogOnABluetoothWakeOnly) {
    ZB_EnergyLedger_SetEntryForTesting(ledgerEntry);
    ledger.clear();
    // Tracing is off: the sleep buffer alone collects.
    HciTrace_Sleep();
    HciTrace_LogNote("while asleep");
    HciTrace_Wake(false);
    EXPECT_TRUE(ledger.empty());
    ZB_EnergyLedger_SetEntryForTesting(nullptr);

    auto r = recordsOfOneSleep([] { HciTrace_LogNote("while asleep"); });
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(text(r[0].payload), "while asleep");

    // A packet sent while asleep is kept too, with tracing still off.
    const auto acl = bytes({2, 0, 0x40, 0, 0xAB, 0xCD});
    r = recordsOfOneSleep([&] { HciTrace_PacketSent(0x0010, acl.data(), acl.size(), 2); });
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, HCITRACE_ACL_SENT);
    EXPECT_EQ(r[0].payload, bytes({0x10, 0x00, 6, 0, 2, 0, 0x40, 0, 0xAB, 0xCD}));
}

// A cached attribute goes into an open file as the GATT cache's block and
// its end marker; with no file open it is not kept, not even by the sleep
// buffer that keeps every other record while tracing is off.
TEST_F(TraceTest, CachedAttributesAreWrittenOnlyWhileATraceIsActive) {
    const auto attribute = bytes({0, 0x40, 0x00, 0x01, 0x00, 0x00, 0x28, 2, 0x0F, 0x18});
    ASSERT_FALSE(HciTrace_IsActive());
    auto asleep = recordsOfOneSleep([&] {
        HciTrace_LogCachedAttribute(attribute.data(), attribute.size());
        HciTrace_LogNote("while asleep");
    });
    ASSERT_EQ(asleep.size(), 1u);
    EXPECT_EQ(text(asleep[0].payload), "while asleep");

    ASSERT_TRUE(HciTrace_Start());
    HciTrace_LogCachedAttribute(attribute.data(), attribute.size());
    HciTrace_LogCachedAttribute(nullptr, 0);
    auto r = records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].type, HCITRACE_DEVICE_INFO);
    EXPECT_EQ(r[0].payload, bytes({3, 0x40, 0x00, 0x01, 0x00, 0x00, 0x28, 2, 0x0F, 0x18}));
    EXPECT_EQ(r[1].type, HCITRACE_DEVICE_INFO);
    EXPECT_EQ(r[1].payload, bytes({0xFF}));
}

std::vector<uint8_t> captured;
void captureSend(const uint8_t* b, size_t n) { captured.insert(captured.end(), b, b + n); }

TEST_F(TraceTest, AnAttachedCaptureGetsTheHeaderAndLengthFramedRecords) {
    captured.clear();
    ASSERT_TRUE(HciTrace_SetHeader("hdr"));
    HciTrace_AttachCaptureForTesting(captureSend);
    EXPECT_TRUE(HciTrace_IsActive());
    HciTrace_LogNote("live");
    HciTrace_Flush();
    // Two framed records: [len lo, len hi][record].
    std::vector<std::string> notes;
    size_t at = 0;
    while (at + 2 <= captured.size()) {
        size_t n = captured[at] | (captured[at + 1] << 8);
        ASSERT_LE(at + 2 + n, captured.size());
        auto r = parse(std::vector<uint8_t>(captured.begin() + static_cast<long>(at + 2),
                                            captured.begin() + static_cast<long>(at + 2 + n)));
        ASSERT_EQ(r.size(), 1u);
        notes.push_back(text(r[0].payload));
        at += 2 + n;
    }
    EXPECT_EQ(notes, (std::vector<std::string>{"hdr", "live"}));
    HciTrace_AttachCaptureForTesting(nullptr);
}

// The record layout is the one standard capture tools read; tshark must
// see HCI commands and events in it.
// What a shell command prints on standard output.
std::string outputOf(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr) << cmd;
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

TEST_F(TraceTest, AWrittenTraceDecodesAsHciInTshark) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    ASSERT_TRUE(HciTrace_Start());
    HciTrace_PacketSent(0x0C03, nullptr, 0, 1);                                   // Reset
    const auto complete = bytes({0x0E, 4, 1, 0x03, 0x0C, 0});                    // Command Complete
    HciTrace_PacketReceived(complete.data(), complete.size(), 4);
    HciTrace_Flush();
    const std::string out = outputOf("tshark -r '" + latest.string() + "' -T fields -e frame.protocols 2>/dev/null");
    EXPECT_NE(out.find("bthci_cmd"), std::string::npos) << out;
    EXPECT_NE(out.find("bthci_evt"), std::string::npos) << out;
}

// The cached attributes' records sit between HCI packets in the daemon's
// traces; tshark must still read every record and find none malformed.
TEST_F(TraceTest, CachedAttributeRecordsKeepTheTraceDecodableInTshark) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    ASSERT_TRUE(HciTrace_Start());
    HciTrace_PacketSent(0x0C03, nullptr, 0, 1);
    const auto service = bytes({0, 0x40, 0x00, 0x01, 0x00, 0x00, 0x28, 2, 0x0F, 0x18});
    HciTrace_LogCachedAttribute(service.data(), service.size());
    std::vector<uint8_t> characteristic = {0, 0x40, 0x00, 0x03, 0x00, 0x03, 0x28, 16};
    for (int i = 0; i < 16; ++i) characteristic.push_back(static_cast<uint8_t>(0xF0 + i));
    HciTrace_LogCachedAttribute(characteristic.data(), characteristic.size());
    const auto complete = bytes({0x0E, 4, 1, 0x03, 0x0C, 0});
    HciTrace_PacketReceived(complete.data(), complete.size(), 4);
    ASSERT_EQ(records().size(), 6u);
    const std::string file = "tshark -r '" + latest.string() + "' ";
    const std::string frames = outputOf(file + "-T fields -e frame.protocols 2>/dev/null");
    EXPECT_EQ(std::count(frames.begin(), frames.end(), '\n'), 6) << frames;
    EXPECT_NE(frames.find("bthci_evt"), std::string::npos) << frames;
    EXPECT_EQ(outputOf(file + "-Y _ws.malformed -T fields -e frame.number 2>/dev/null"), "");
}

} // namespace
