// The accessory chip's collections: buddy command bytes, chunk sizes, file
// names, power and debug data records; then, over a connected accessory
// that answers as the chip would, the set-up after the connection, the
// crash check and the trace collection read chunk by chunk into files, the
// retransmission of a busy or silent accessory, power logging and the
// debug data file.
#include <filesystem>
#include <fstream>
#include <functional>

#include "bluetooth/server/accessory/accessory_chip_records.h"
#include "bluetooth/server/accessory/tests/accessory_test_support.h"
#include "bluetooth/stack/support/tests/log_since_case.h"

namespace kelp::accessory_testing {
namespace {

namespace fs = std::filesystem;
using support_test::logHas;

TEST(AccessoryChipRecords, BuddyCommandBytes) {
    BuddyCommandParams p;
    p.side = kBudRightSide;
    p.logKind = 2;
    p.offset = 0x0F60;
    p.length = 160;
    p.module = 0x03FF;
    p.level = 4;
    p.interval = 0x00012345;
    const struct {
        uint8_t kind;
        Bytes bytes;
    } cases[] = {
        {kBuddyTestEnable, {2, 0x78, 0x00, 0x04, 0x01}},
        {kBuddyTestDisable, {2, 0x78, 0x00, 0x04, 0x00}},
        {kBuddyCommand80, {2, 0x80, 0x00, 0x03}},
        {kBuddyReadLogChunk, {2, 0x7A, 0x00, 0x08, 2, 0x0F, 0x60, 0x00, 0xA0}},
        {kBuddyCommand82, {2, 0x82, 0x00, 0x03}},
        {kBuddyCommand84, {2, 0x84, 0x00, 0x03}},
        {kBuddySetLogModule, {2, 0x86, 0x00, 0x06, 0x03, 0xFF, 4}},
        {kBuddySetLogInterval, {2, 0x8A, 0x00, 0x07, 0x00, 0x01, 0x23, 0x45}},
        {8, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuddyCommand(c.kind, p), c.bytes) << int(c.kind);
        EXPECT_LE(c.bytes.size(), kBuddyCommandMax);
    }
    EXPECT_EQ(BuddyPowerCommand(kBudRightSide), (Bytes{2, 0x54, 0x00, 0x06, 0x00, 0x00, 0x00}));
}

TEST(AccessoryChipRecords, ChunksCoverEachLogExactly) {
    const struct {
        uint8_t kind;
        size_t size, whole, last;
    } cases[] = {
        {1, 8192, 33, 74}, {8, 8192, 33, 74}, {9, 8192, 33, 74}, {2, 4096, 16, 160}, {3, 4096, 16, 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ChipLogKindName(c.kind));
        EXPECT_EQ(ChipLogKindSize(c.kind), c.size);
        std::vector<uint16_t> chunks;
        uint16_t offset = 0;
        for (uint16_t n; (n = ChipLogChunkLength(c.kind, offset)) != 0 && chunks.size() < 100; offset += n)
            chunks.push_back(n);
        ASSERT_EQ(chunks.size(), c.whole + 1);
        EXPECT_TRUE(std::all_of(chunks.begin(), chunks.end() - 1, [](uint16_t n) { return n == 246; }));
        EXPECT_EQ(chunks.back(), c.last);
        EXPECT_EQ(offset, c.size);
    }
    EXPECT_EQ(ChipLogChunkLength(1, 8118), 74);
    EXPECT_EQ(ChipLogChunkLength(2, 3936), 160);
    EXPECT_EQ(ChipLogChunkLength(5, 0), 0) << "no such log";
    EXPECT_STREQ(ChipLogKindName(5), "Unknown");
}

TEST(AccessoryChipRecords, ChipLogFileNames) {
    std::tm t{};
    t.tm_year = 126, t.tm_mon = 0, t.tm_mday = 5, t.tm_hour = 7, t.tm_min = 8, t.tm_sec = 9;
    EXPECT_EQ(ChipLogFileName(true, "Tessel's Buds 2!", 1, kBudLeftSide, t),
              "Accessory_Crash_TesselsBuds2_Host_L_2026_1_5_7_8_9.bin");
    EXPECT_EQ(ChipLogFileName(false, "../x/y", 3, kBudRightSide, t), "Accessory_Trace_xy_DSP_R_2026_1_5_7_8_9.bin");
    // A name past 256 characters is cut; a path never comes from it.
    const std::string name = ChipLogFileName(false, std::string(400, 'a'), 8, kBudRightSide, t);
    EXPECT_EQ(name, "Accessory_Trace_" + std::string(256, 'a') + "_MCU1_R_2026_1_5_7_8_9.bin");
}

TEST(AccessoryChipRecords, BuddyResponsesAndPowerReports) {
    BuddyResponse r;
    const Bytes ok = {2, 0x7B, 0, 0, 1, 0xAA, 0xBB};
    const struct {
        Bytes bytes;
        BuddyResponseStatus status;
    } cases[] = {
        {{}, BuddyResponseStatus::kEmpty},     {{2}, BuddyResponseStatus::kBusy},
        {{2, 0x79}, BuddyResponseStatus::kShort}, {{2, 0x79, 0, 0}, BuddyResponseStatus::kShort},
        {{2, 0x79, 0, 0, 1}, BuddyResponseStatus::kOk}, {ok, BuddyResponseStatus::kOk},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseBuddyResponse(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(), &r), c.status)
            << c.bytes.size();
    ASSERT_EQ(ParseBuddyResponse(ok.data(), ok.size(), &r), BuddyResponseStatus::kOk);
    EXPECT_EQ(r.side, 2);
    EXPECT_EQ(r.code, 0x7B);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(Bytes(r.data, r.data + r.length), (Bytes{0xAA, 0xBB}));

    // Bytes 5 to 10: level 80, 0x0FA0 mV, 0x0032 mA, 25 degrees.
    const Bytes report = {1, 0x55, 0, 0, 1, 80, 0x0F, 0xA0, 0x00, 0x32, 25};
    PowerReport p;
    ASSERT_TRUE(ParsePowerReport(report.data(), report.size(), &p));
    std::tm t{};
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 29, t.tm_hour = 23, t.tm_min = 1, t.tm_sec = 2;
    EXPECT_EQ(FormatPowerReport(p, t), "12/29/26 23:01:02 : side = Left, voltage = 4000mV, current = 50mA, "
                                       "temperature = 25\u00baC, level = 80%\n");
    p.side = 2;
    EXPECT_NE(FormatPowerReport(p, t).find("side = Right, "), std::string::npos);
    EXPECT_FALSE(ParsePowerReport(report.data(), report.size() - 1, &p)) << "one byte short";
}

TEST(AccessoryChipRecords, DebugDataNamesOnlyAddresses) {
    Bytes record(kDebugDataMinimum + 48, 0);
    const Bytes first = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02}, third = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    std::copy(first.begin(), first.end(), record.begin());
    std::copy(third.begin(), third.end(), record.begin() + 12);
    // The coupled bud, then key bytes that must never be written.
    std::copy(third.begin(), third.end(), record.begin() + 90);
    std::fill(record.begin() + 96, record.end(), 0x5A);
    DebugData d;
    ASSERT_TRUE(ParseDebugData(record.data(), record.size(), &d));
    EXPECT_EQ(FormatDebugData(d), "Source Device : Addr -> 001BDC0F0002\nSource Device : Addr -> A1B2C3D4E5F6\n"
                                  "Couple Addr -> A1B2C3D4E5F6\n");
    // Without a coupled bud there is no couple line.
    std::fill(record.begin() + 90, record.begin() + 96, 0);
    ASSERT_TRUE(ParseDebugData(record.data(), record.size(), &d));
    EXPECT_EQ(FormatDebugData(d).find("Couple"), std::string::npos);
    EXPECT_FALSE(ParseDebugData(record.data(), kDebugDataMinimum - 1, &d));
}

// ---- Over a connected accessory

class ChipCollectionTest : public AccessoryLogTest {
protected:

    // The buddy commands (custom type 4) among the messages the accessory
    // received; other messages are kept in `others`.
    std::vector<Bytes> buddyCommands() {
        std::vector<Bytes> out;
        for (auto& [opcode, body] : takeMessages()) {
            if (opcode == GLVM_MSG_CUSTOM && body.size() >= 6 && body[0] == 4 && body[1] == 0 && body[2] == 0 &&
                body[3] == 0)
                out.push_back(Bytes(body.begin() + 6, body.end()));
            else
                others.push_back({opcode, body});
        }
        return out;
    }
    void respond(const Bytes& response, const BdAddr& address = AccessorySpec{}.address) {
        EXPECT_EQ(m()->recvLoggingHandler(address, 4, uint16_t(response.size()),
                                          response.empty() ? nullptr : response.data()),
                  0);
        completeWrites();
    }

    // Answers every buddy command as the chip would, until none is left:
    // each log is the kind's number repeated, so a file shows its source.
    // `answer` may change a response (or leave it empty to say nothing).
    // Returns the commands in order, as "side:code" (chunk reads with
    // their kind, offset and length).
    std::vector<std::string> runChip(std::function<void(const Bytes&, Bytes&)> answer = nullptr) {
        std::vector<std::string> log;
        for (int round = 0; round < 400; ++round) {
            const std::vector<Bytes> commands = buddyCommands();
            if (commands.empty()) break;
            for (const Bytes& c : commands) {
                char text[64];
                if (c[1] == 0x7A)
                    std::snprintf(text, sizeof text, "%d:7a %d %d %d", c[0], c[4], c[5] << 8 | c[6], c[7] << 8 | c[8]);
                else
                    std::snprintf(text, sizeof text, "%d:%02x", c[0], c[1]);
                log.push_back(text);
                Bytes r = {c[0], uint8_t(c[1] + 1), 0, 0, 1};
                if (c[1] == 0x7A) r.insert(r.end(), size_t(c[7] << 8 | c[8]), c[4]);
                if (answer) answer(c, r);
                if (!r.empty()) respond(r);
            }
        }
        return log;
    }
    static size_t countOf(const std::vector<std::string>& log, const std::string& prefix) {
        return size_t(std::count_if(log.begin(), log.end(),
                                    [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
    }
    void setChipLogging(std::function<void(AccessoryZ7LoggingConfig&)> change) {
        AccessoryZ7LoggingConfig z7 = m()->z7Logging();
        change(z7);
        m()->setZ7Logging(z7);
    }
    std::vector<std::pair<uint16_t, Bytes>> others;
};

TEST_F(ChipCollectionTest, SetUpByProductBuildAndSettings) {
    struct Case {
        const char* name;
        uint32_t productId;
        bool internal, phone, crashDisabled;
        uint32_t powerInterval;
        uint8_t status;
        Bytes firstBuddy; // empty: none sent
        bool stack = true;
    } cases[] = {
        {"crash check", 0x2002, true, true, false, 0, kAccessoryLoggingCrashCheck, {2, 0x78, 0, 4, 1}},
        {"power logging", 0x2009, true, true, false, 30, kAccessoryLoggingPower, {1, 0x78, 0, 4, 1}},
        {"crash logging off", 0x2002, true, true, true, 0, kAccessoryLoggingIdle, {}},
        {"other product", 0x200F, true, true, false, 0, kAccessoryLoggingIdle, {}},
        {"not internal", 0x2002, false, true, false, 0, kAccessoryLoggingIdle, {}},
        {"not a phone", 0x2002, true, false, false, 0, kAccessoryLoggingIdle, {}},
        {"stack stopping", 0x2002, true, true, false, 0, kAccessoryLoggingIdle, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccessorySpec spec;
        spec.productId = c.productId;
        hooks.internal = c.internal;
        hooks.phone = c.phone;
        setChipLogging([&](AccessoryZ7LoggingConfig& z7) {
            z7.crashLoggingDisabled = c.crashDisabled;
            z7.powerLoggingInterval = c.powerInterval;
        });
        others.clear();
        if (!c.stack) m()->stackWillStop();
        connect(makeDevice(spec));
        const std::vector<Bytes> sent = buddyCommands();
        EXPECT_EQ(m()->loggingStatus(), c.status);
        if (c.firstBuddy.empty())
            EXPECT_TRUE(sent.empty());
        else
            EXPECT_EQ(sent, std::vector<Bytes>{c.firstBuddy});
        // Every connection gets the time stamp: seconds, microseconds and
        // the local ISO 8601 text.
        auto stamp = std::find_if(others.begin(), others.end(),
                                  [](const auto& o) { return o.first == GLVM_MSG_TIME_STAMP; });
        if (!c.stack) {
            EXPECT_EQ(stamp, others.end()) << "nothing runs without the stack";
            disconnect(0x13);
            m()->stackDidStart();
            continue;
        }
        ASSERT_NE(stamp, others.end());
        ASSERT_GE(stamp->second.size(), 10u + 19u);
        EXPECT_EQ(stamp->second[8] | stamp->second[9] << 8, int(stamp->second.size() - 10));
        EXPECT_EQ(stamp->second[20], 'T');
        if (c.powerInterval) {
            EXPECT_NE(read(file("AccessoryPower.log")).find("Power Logging - Device Name -> \"TesselBuds\""),
                      std::string::npos);
        }
        disconnect(0x13);
        m()->resetForTesting();
        m()->stackDidStart();
    }
}

TEST_F(ChipCollectionTest, TheDebugDataRequestFollowsThirtySecondsLater) {
    connect(makeDevice());
    takeMessages();
    hooks.advance(29.9);
    for (const Control& c : takeControls()) EXPECT_NE(c.id, 9);
    hooks.advance(0.1);
    EXPECT_EQ(takeControls(), (std::vector<Control>{{9, 0}}));
}

TEST_F(ChipCollectionTest, ACrashCheckReadsEveryLogInChunksAndHandsTheFilesOn) {
    setChipLogging([](AccessoryZ7LoggingConfig& z7) {
        z7.level = 3;
        z7.printInterval = 5000;
    });
    connect(makeDevice());
    ASSERT_EQ(m()->loggingStatus(), kAccessoryLoggingCrashCheck);
    // sendLogCommand is refused while the check runs.
    EXPECT_EQ(m()->sendLogCommand(kAccessoryLogStart, 0), kAccessoryLogBusy);
    hooks.takeEvents();
    const std::vector<std::string> log = runChip();
    // Test enable, module and level, interval, 0x80, then the chunks.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5),
              (std::vector<std::string>{"2:78", "2:86", "2:8a", "2:80", "2:7a 1 0 246"}));
    EXPECT_EQ(countOf(log, "2:7a 1 "), 34u);
    EXPECT_EQ(countOf(log, "2:7a 1 8118 74"), 1u);
    EXPECT_EQ(countOf(log, "2:7a 2 "), 17u);
    EXPECT_EQ(countOf(log, "2:7a 2 3936 160"), 1u);
    EXPECT_EQ(countOf(log, "2:7a 3 "), 17u);
    EXPECT_EQ(log.back(), "2:82");
    // Each kind's file holds its whole log.
    const struct {
        const char* name;
        size_t size;
        char fill;
    } files[] = {{"Accessory_Crash_TesselBuds_Host_R_2026_12_29_23_1_2.bin", 8192, 1},
                 {"Accessory_Crash_TesselBuds_Baseband_R_2026_12_29_23_1_2.bin", 4096, 2},
                 {"Accessory_Crash_TesselBuds_DSP_R_2026_12_29_23_1_2.bin", 4096, 3}};
    for (const auto& f : files) {
        const std::string bytes = read(file(f.name));
        EXPECT_EQ(bytes, std::string(f.size, f.fill)) << f.name;
    }
    const std::vector<std::string> events = hooks.takeEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "diagnostics metric 0 0"), 1) << "the crash metric";
    // The five standing files and the three logs go to the alert.
    EXPECT_EQ(std::count(events.begin(), events.end(), "retrieval alert 8"), 1);
    EXPECT_TRUE(logHas("recvZ7CrashTraceHandler: Found crash in Audio Accessory device"));
    EXPECT_EQ(m()->loggingStatus(), kAccessoryLoggingIdle);
    EXPECT_EQ(m()->pendingFiles().size(), 5u) << "rebuilt";
    EXPECT_EQ(m()->sendLogCommand(kAccessoryLogStart, 0), 0);
}

TEST_F(ChipCollectionTest, CrashCheckEndsWithoutFilesAndTheStatusNeverSticks) {
    struct Case {
        const char* name;
        uint8_t failingCode; // the command whose answer fails
    } cases[] = {{"test mode refused", 0x78}, {"no crash log", 0x80}, {"a chunk refused", 0x7A}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connect(makeDevice());
        ASSERT_EQ(m()->loggingStatus(), kAccessoryLoggingCrashCheck);
        hooks.takeEvents();
        runChip([&](const Bytes& command, Bytes& r) {
            if (command[1] == c.failingCode) r[4] = 0;
        });
        EXPECT_EQ(m()->loggingStatus(), kAccessoryLoggingIdle);
        EXPECT_EQ(hooks.count("retrieval alert 8"), 0u);
        EXPECT_EQ(m()->sendLogCommand(kAccessoryLogStart, 0), 0);
        disconnect(0x13);
    }
}

TEST_F(ChipCollectionTest, RetransmissionOfABusyOrSilentAccessory) {
    struct Case {
        const char* name;
        size_t busyAnswers;
        double giveUpAfter; // seconds after the first command
    } cases[] = {{"six busy answers", 6, 50}, {"five busy answers, then silence", 5, 60}, {"silent", 0, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccessorySpec spec;
        spec.productId = 0x2009; // one byte is "busy" from a single bud of this product
        connect(makeDevice(spec));
        ASSERT_EQ(buddyCommands().size(), 1u);
        size_t resends = 0, busy = 0;
        double elapsed = 0;
        if (busy < c.busyAnswers) {
            respond({2});
            ++busy;
        }
        while (m()->loggingStatus() == kAccessoryLoggingCrashCheck && elapsed < 200) {
            hooks.advance(10);
            elapsed += 10;
            const std::vector<Bytes> sent = buddyCommands();
            for (const Bytes& b : sent) EXPECT_EQ(b, (Bytes{2, 0x78, 0, 4, 1}));
            resends += sent.size();
            if (!sent.empty() && busy < c.busyAnswers) {
                respond({2});
                ++busy;
            }
        }
        EXPECT_EQ(resends, 5u);
        EXPECT_EQ(elapsed, c.giveUpAfter);
        EXPECT_EQ(m()->loggingStatus(), kAccessoryLoggingIdle);
        EXPECT_TRUE(logHas("retransBuddyCMD: Buddy retransmission hit the max limit of retries. Buddy CMD type -> 0"));
        disconnect(0x13);
    }
}

TEST_F(ChipCollectionTest, AnAnswerAfterBusyGoesOn) {
    AccessorySpec spec;
    spec.productId = 0x2009;
    connect(makeDevice(spec));
    buddyCommands();
    respond({2});
    hooks.advance(10);
    ASSERT_EQ(buddyCommands(), (std::vector<Bytes>{{2, 0x78, 0, 4, 1}}));
    respond({2, 0x79, 0, 0, 1});
    EXPECT_EQ(buddyCommands(), (std::vector<Bytes>{{2, 0x80, 0, 3}}));
    EXPECT_EQ(m()->chipCollectionState().retransmissions, 0u) << "a new command starts its count again";
}

TEST_F(ChipCollectionTest, MalformedResponsesAreDroppedWithoutReadingPastThem) {
    connect(makeDevice());
    buddyCommands();
    for (const Bytes& r : std::vector<Bytes>{{}, {2, 0x79}, {2, 0x79, 0, 0}, {2}}) respond(r);
    EXPECT_TRUE(buddyCommands().empty());
    EXPECT_EQ(m()->loggingStatus(), kAccessoryLoggingCrashCheck);
    EXPECT_TRUE(logHas("Buddy response of 2 bytes is shorter than its header"));
    EXPECT_TRUE(logHas("One-byte buddy response from a single bud"));
    // An unknown code is ignored; a chunk longer than asked for is cut.
    respond({2, 0x99, 0, 0, 1});
    EXPECT_TRUE(buddyCommands().empty());
    respond({2, 0x79, 0, 0, 1});
    ASSERT_EQ(buddyCommands(), (std::vector<Bytes>{{2, 0x80, 0, 3}}));
    respond({2, 0x81, 0, 0, 1});
    ASSERT_EQ(buddyCommands().size(), 1u);
    Bytes huge = {2, 0x7B, 0, 0, 1};
    huge.resize(5 + 1000, 7);
    respond(huge);
    EXPECT_EQ(read(file("Accessory_Crash_TesselBuds_Host_R_2026_12_29_23_1_2.bin")).size(), 246u);
    EXPECT_EQ(buddyCommands(), (std::vector<Bytes>{{2, 0x7A, 0, 8, 1, 0, 246, 0, 246}}));
    // Buddy responses while nothing is collected are dropped.
    m()->resetForTesting();
    m()->stackDidStart();
    respond({2, 0x79, 0, 0, 1});
    EXPECT_TRUE(buddyCommands().empty());
    EXPECT_TRUE(logHas("Buddy response while no collection runs"));
}

TEST_F(ChipCollectionTest, AChunkNobodyAskedForIsNotWritten) {
    connect(makeDevice());
    runChip([this](const Bytes& command, Bytes&) {
        // Once the DSP log is read, an extra chunk before 0x82's answer.
        if (command[1] == 0x82) respond(cat({{2, 0x7B, 0, 0, 1}, Bytes(246, 0xEE)}));
    });
    EXPECT_TRUE(logHas("recvZ7CrashTraceHandler: Log chunk without a read, ignored"));
    EXPECT_EQ(read(file("Accessory_Crash_TesselBuds_DSP_R_2026_12_29_23_1_2.bin")), std::string(4096, 3));
    EXPECT_EQ(m()->loggingStatus(), kAccessoryLoggingIdle);
}

TEST_F(ChipCollectionTest, ATraceCollectionReadsBothBudsOneAfterTheOther) {
    setChipLogging([](AccessoryZ7LoggingConfig& z7) { z7.crashLoggingDisabled = 1; });
    connect(makeDevice());
    // Both buds are in the ears: the secondary's status is known.
    receive(GLVM_MSG_IN_EAR_STATE, {0, 0});
    buddyCommands();
    hooks.takeEvents();
    m()->syncLogOnDemandEvent();
    EXPECT_EQ(m()->loggingStatus(), kAccessoryLoggingTrace);
    const std::vector<std::string> log = runChip();
    // The primary side is not known: the right bud first. Its trace starts
    // on both buds; the left's answer waits for its turn.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4),
              (std::vector<std::string>{"2:78", "2:84", "1:84", "2:7a 1 0 246"}));
    EXPECT_EQ(countOf(log, "2:7a 1 "), 34u);
    EXPECT_EQ(countOf(log, "2:7a 2 "), 17u);
    EXPECT_EQ(countOf(log, "2:7a 3 "), 0u) << "the DSP log belongs to the crash check";
    EXPECT_EQ(countOf(log, "1:78"), 1u);
    EXPECT_EQ(countOf(log, "1:7a 1 "), 34u);
    EXPECT_EQ(countOf(log, "1:7a 2 "), 17u);
    EXPECT_EQ(log.back(), "1:82");
    const std::vector<std::string> events = hooks.takeEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "pause 1000"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "pause 5000"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "retrieval alert 9"), 1);
    for (const char* name : {"Accessory_Trace_TesselBuds_Host_R_2026_12_29_23_1_2.bin",
                             "Accessory_Trace_TesselBuds_Host_L_2026_12_29_23_1_2.bin"})
        EXPECT_EQ(read(file(name)), std::string(8192, 1)) << name;
    EXPECT_EQ(read(file("Accessory_Trace_TesselBuds_Baseband_L_2026_12_29_23_1_2.bin")), std::string(4096, 2));
    EXPECT_EQ(m()->loggingStatus(), kAccessoryLoggingIdle);
}

TEST_F(ChipCollectionTest, TheMcuLogsOfTheSecondProduct) {
    AccessorySpec spec;
    spec.productId = 0x2009;
    connect(makeDevice(spec));
    hooks.takeEvents();
    const std::vector<std::string> log = runChip();
    EXPECT_EQ(countOf(log, "2:7a 3 "), 17u);
    EXPECT_EQ(countOf(log, "2:7a 8 "), 34u);
    EXPECT_EQ(read(file("Accessory_Crash_TesselBuds_MCU1_R_2026_12_29_23_1_2.bin")), std::string(8192, 8));
    EXPECT_TRUE(logHas("Log collection for MCU1 is completed."));
    EXPECT_EQ(hooks.count("retrieval alert 9"), 1u);
}

TEST_F(ChipCollectionTest, ATraceCollectionForFullsweepGoesToItsCallback) {
    setChipLogging([](AccessoryZ7LoggingConfig& z7) { z7.crashLoggingDisabled = 1; });
    connect(makeDevice());
    buddyCommands();
    hooks.takeEvents();
    m()->requestFullsweep(false);
    settle();
    EXPECT_EQ(m()->loggingStatus(), kAccessoryLoggingTrace);
    runChip();
    EXPECT_EQ(hooks.count("retrieval alert 7"), 0u) << "the fullsweep requester gets the files, not the user";
    EXPECT_FALSE(m()->hasFullsweepCallback());
    EXPECT_EQ(m()->loggingStatus(), kAccessoryLoggingIdle);
}

TEST_F(ChipCollectionTest, PowerLoggingEnablesBothBudsAndWritesEachReport) {
    setChipLogging([](AccessoryZ7LoggingConfig& z7) { z7.powerLoggingInterval = 6; });
    connect(makeDevice());
    ASSERT_EQ(buddyCommands(), (std::vector<Bytes>{{1, 0x78, 0, 4, 1}}));
    respond({1, 0x79, 0, 0, 1});
    ASSERT_EQ(buddyCommands(), (std::vector<Bytes>{{2, 0x78, 0, 4, 1}}));
    respond({2, 0x79, 0, 0, 1});
    EXPECT_TRUE(buddyCommands().empty());
    {
        StackLockGuard stack;
        const GLVM_CONNECTION* c = GLVM_CLIENT_FindForTesting(AccessorySpec{}.address.data());
        ASSERT_NE(c, nullptr);
        EXPECT_NE(c->timers[GLVM_PERIODIC_POWER_LOGGING], 0u) << "the periodic power request runs";
    }
    // The left bud's report asks the right bud for its own.
    respond({1, 0x55, 0, 0, 1, 80, 0x0F, 0xA0, 0x00, 0x32, 25});
    EXPECT_EQ(buddyCommands(), (std::vector<Bytes>{{2, 0x54, 0, 6, 0, 0, 0}}));
    respond({2, 0x55, 0, 0, 1, 79, 0x0F, 0x9F, 0x00, 0x31, 26});
    EXPECT_TRUE(buddyCommands().empty());
    respond({2, 0x55, 0, 0, 1, 79}); // short: dropped
    const std::string power = read(file("AccessoryPower.log"));
    EXPECT_NE(power.find("12/29/26 23:01:02 : side = Left, voltage = 4000mV, current = 50mA, temperature = "
                         "25\u00baC, level = 80%\n"),
              std::string::npos)
        << power;
    EXPECT_NE(power.find("side = Right, voltage = 3999mV, current = 49mA"), std::string::npos);
    EXPECT_EQ(std::count(power.begin(), power.end(), '\n'), 3) << "the header and two reports";
    EXPECT_EQ(m()->loggingStatus(), kAccessoryLoggingPower);
}

TEST_F(ChipCollectionTest, DebugDataAndTheQrmTrigger) {
    connect(makeDevice());
    takeMessages();
    Bytes record(kDebugDataMinimum + 64, 0x33);
    std::fill(record.begin() + 6, record.begin() + 90, 0);
    EXPECT_EQ(m()->recvLoggingHandler(AccessorySpec{}.address, 128, uint16_t(record.size()), record.data()), 0);
    EXPECT_EQ(read(file("AccessoryDebugData.log")),
              "Source Device : Addr -> 333333333333\nCouple Addr -> 333333333333\n");
    EXPECT_EQ(m()->recvLoggingHandler(AccessorySpec{}.address, 128, 20, record.data()), 0);
    EXPECT_TRUE(logHas("Debug data of 20 bytes is shorter than its pairing table"));
    EXPECT_EQ(read(file("AccessoryDebugData.log")).size(), 65u) << "the file stays";

    m()->triggerZ7QRMDiagnosticsEvent();
    auto sent = takeMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::pair<uint16_t, Bytes>{GLVM_MSG_CUSTOM, {32, 0, 0, 0, 0, 0}}));
    // The debug settings' trigger posts the same request to the service.
    m()->triggerDiagnosticsEvent();
    EXPECT_TRUE(logHas("Post an event to trigger QRM Diagnostics "));
    sent = takeMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, GLVM_MSG_CUSTOM);
    hooks.internal = false;
    m()->triggerZ7QRMDiagnosticsEvent();
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_TRUE(logHas("triggerZ7QRMDiagnosticsEvent: This request is only avaiable in Tessel with Internal Build."));
}

TEST_F(ChipCollectionTest, QrmRecordsReachTheMetricsReporterAndRoutine120TheDiagnosticsBlock) {
    connect(makeDevice());
    hooks.takeEvents();
    for (uint8_t type = 0; type < 5; ++type) {
        Bytes qrm = {4, 0x00, 0x00, type};
        qrm.resize(4 + QrmPayloadSize(type), 0x22);
        EXPECT_EQ(m()->recvLoggingHandler(AccessorySpec{}.address, 1024, uint16_t(qrm.size()), qrm.data()), 0);
    }
    EXPECT_EQ(hooks.takeEvents(),
              (std::vector<std::string>{"diagnostics metric 5 536", "diagnostics metric 6 166", "diagnostics metric 7 46",
                                        "diagnostics metric 8 49", "diagnostics metric 9 45"}));
    Bytes two(128, 0);
    two[0] = 1, two[64] = 2;
    EXPECT_EQ(m()->recvLoggingHandler(AccessorySpec{}.address, 32, uint16_t(two.size()), two.data()), 0);
    EXPECT_EQ(m()->diagnosticsRecord(), two);
}

} // namespace
} // namespace kelp::accessory_testing
