// The accessory log manager: log commands and their refusals, log streams
// written to files (sequence numbers, the corrupt-file name), what a
// completed collection hands on, crash notices, the inactivity timer and
// the daily SCP upload, on the manual clock.
#include <filesystem>
#include <fstream>

#include "bluetooth/server/accessory/tests/accessory_test_support.h"

namespace kelp::accessory_testing {
namespace {

namespace fs = std::filesystem;

class LogManagerTest : public AccessoryLogTest {
protected:
    void stream(const Bytes& packet) {
        m()->recvLogHandler(AccessorySpec{}.address, uint16_t(packet.size()), packet.data());
    }
    // The log-config messages the accessory received.
    std::vector<Bytes> logCommands() {
        std::vector<Bytes> out;
        for (auto& [opcode, body] : takeMessages())
            if (opcode == GLVM_MSG_CUSTOM && body.size() >= 6 && body[0] == 0x00 && body[1] == 0x02)
                out.push_back(Bytes(body.begin() + 6, body.end()));
        return out;
    }
};

TEST_F(LogManagerTest, SendLogCommandRefusals) {
    struct Case {
        const char* name;
        bool stack, internal, connected;
        int32_t result;
    };
    const Case cases[] = {
        {"no stack", false, true, true, kAccessoryLogNoStack},
        {"not internal", true, false, true, kAccessoryLogNotInternal},
        {"no connection", true, true, false, kAccessoryLogNoConnection},
    };
    AccessorySpec spec;
    spec.productId = 0x200F;
    Device* d = makeDevice(spec);
    for (const Case& c : cases) {
        if (c.connected && GLVMClient::instance()->connectionCount() == 0) connect(d);
        if (!c.connected && GLVMClient::instance()->connectionCount() != 0) disconnect(0x13);
        c.stack ? m()->stackDidStart() : m()->stackWillStop();
        hooks.internal = c.internal;
        EXPECT_EQ(m()->sendLogCommand(kAccessoryLogStart, 0), c.result) << c.name;
    }
}

TEST_F(LogManagerTest, CommandBytesAndTheDumpsInactivityTimer) {
    AccessorySpec spec;
    spec.productId = 0x200F;
    connect(makeDevice(spec));
    takeMessages();
    AccessoryLoggingInput in;
    in.device = 1;
    in.module = 9;
    in.submodule = 3;
    in.type = 4;
    in.level = 5;
    m()->setAccessoryLogging(in);
    EXPECT_EQ(m()->sendLogCommand(kAccessoryLogStart, 0), 0);
    EXPECT_EQ(m()->sendLogCommand(kAccessoryLogConfigSet, 3), 0);
    EXPECT_EQ(m()->sendLogCommand(kAccessoryLogCaptureTraceHistory, 0), 0);
    EXPECT_EQ(logCommands(), (std::vector<Bytes>{{1, 1, 9, 3, 4, 5}, {3, 1, 9, 3, 3, 5}, {7, 1, 1, 0, 0, 0}}));
    // A dump starts a collection: status 2 for a type other than 1, and
    // commands are refused with 10 while it runs.
    EXPECT_EQ(m()->sendLogCommand(kAccessoryLogDump, 2), 0);
    EXPECT_EQ(m()->loggingStatus(), kAccessoryLoggingTrace);
    EXPECT_EQ(m()->sendLogCommand(kAccessoryLogStop, 0), kAccessoryLogBusy);
    EXPECT_EQ(logCommands().size(), 1u);
    // Ten seconds without data end it with no files.
    hooks.advance(9.9);
    EXPECT_EQ(m()->loggingStatus(), kAccessoryLoggingTrace);
    hooks.advance(0.1);
    EXPECT_EQ(m()->loggingStatus(), kAccessoryLoggingIdle);
    EXPECT_TRUE(m()->pendingFiles().empty());
}

TEST_F(LogManagerTest, StreamWritesAFileAndHandsItToTheAlert) {
    AccessorySpec spec;
    spec.productId = 0x200F;
    connect(makeDevice(spec));
    ASSERT_EQ(m()->pendingFiles(), (std::vector<std::string>{file("AccessoryVersionInfo.txt")}));
    hooks.takeEvents();
    // Header: type 2 (Stored), sequence with bit 7 while more follow, device.
    stream({2, 0x80, 0x81, 'a', 'b'});
    const std::string path = file("AccessoryStored_LeftPrimary_2026-12-29-23-01-02.bin");
    EXPECT_EQ(m()->openLogPath(), path);
    EXPECT_EQ(m()->loggingStatus(), kAccessoryLoggingTrace);
    // A second packet with sequence 0 while the file is open is appended
    // (and logged as a mismatch); a skipped number is written too.
    stream({2, 0x80, 0x81, 'c'});
    stream({2, 0x05, 0x81, 'd'});
    EXPECT_TRUE(m()->openLogPath().empty());
    EXPECT_EQ(read(path), "abcd");
    EXPECT_EQ(m()->pendingFiles().back(), path);
    stream({255});
    EXPECT_EQ(hooks.takeEvents(), (std::vector<std::string>{"retrieval alert 2"}));
    EXPECT_EQ(m()->loggingStatus(), kAccessoryLoggingIdle);
    EXPECT_EQ(m()->pendingFiles(), (std::vector<std::string>{file("AccessoryVersionInfo.txt")}));
}

TEST_F(LogManagerTest, StreamsArriveAsCustomMessagesOfType1024) {
    AccessorySpec spec;
    spec.productId = 0x200F;
    connect(makeDevice(spec));
    receive(GLVM_MSG_CUSTOM, cat({{0x00, 0x04, 0x00, 0x00}, u16(5), {5, 0x00, 0x00, 'p', 'k'}}));
    EXPECT_EQ(read(file("AccessoryPacketLog_Single_2026-12-29-23-01-02.tscb")), "pk");
}

TEST_F(LogManagerTest, UnfinishedStreamBecomesACorruptFileAndACrashGoesToAProblemReport) {
    AccessorySpec spec;
    spec.productId = 0x200F;
    connect(makeDevice(spec));
    hooks.takeEvents();
    stream({1, 0x80, 0x02, 'x'});
    stream({255});
    const std::string corrupt = file("AccessoryCorruptCrash_RightSecondary_2026-12-29-23-01-02.bin");
    EXPECT_TRUE(fs::exists(corrupt));
    EXPECT_FALSE(fs::exists(file("AccessoryCrash_RightSecondary_2026-12-29-23-01-02.bin")));
    EXPECT_EQ(read(corrupt), "x");
    // A crash file: the version file is left out of the report.
    EXPECT_EQ(hooks.reported, (std::vector<std::string>{corrupt}));
}

TEST_F(LogManagerTest, PacketsThatCannotStartOrCarryAFile) {
    AccessorySpec spec;
    spec.productId = 0x200F;
    connect(makeDevice(spec));
    struct Case {
        const char* name;
        Bytes packet;
    };
    const Case cases[] = {
        {"empty", {}},
        {"shorter than the header", {2, 0}},
        {"header only", {2, 0, 0}},
        {"no open file, sequence 3", {2, 0x83, 0, 'z'}},
    };
    for (const Case& c : cases) {
        m()->recvLogHandler(AccessorySpec{}.address, uint16_t(c.packet.size()), c.packet.empty() ? nullptr : c.packet.data());
        EXPECT_TRUE(m()->openLogPath().empty()) << c.name;
        EXPECT_EQ(m()->loggingStatus(), kAccessoryLoggingIdle) << c.name;
    }
    EXPECT_FALSE(fs::exists(AccessoryLogManager::logDirectory()) &&
                 std::distance(fs::directory_iterator(AccessoryLogManager::logDirectory()), {}) > 0);
    // Off internal builds no file is opened.
    hooks.internal = false;
    stream({2, 0x80, 0, 'a'});
    EXPECT_TRUE(m()->openLogPath().empty());
    // Log complete with nothing new hands nothing on.
    hooks.internal = true;
    hooks.takeEvents();
    stream({255});
    EXPECT_TRUE(hooks.takeEvents().empty());
}

TEST_F(LogManagerTest, CrashNoticesAtMostOncePerMinute) {
    AccessorySpec spec;
    spec.productId = 0x200F;
    connect(makeDevice(spec));
    hooks.takeEvents();
    stream({6});
    hooks.advance(30);
    stream({6});
    hooks.advance(31);
    stream({6});
    EXPECT_EQ(hooks.takeEvents(), (std::vector<std::string>{"crash prompt 8207", "crash prompt 8207"}));
    // Not on other platforms, nor while a collection runs.
    hooks.advance(61);
    hooks.phone = false;
    stream({6});
    EXPECT_TRUE(hooks.takeEvents().empty());
}

TEST_F(LogManagerTest, FullsweepGetsTheFilesAsNulTerminatedPaths) {
    AccessorySpec spec;
    spec.productId = 0x200F;
    connect(makeDevice(spec));
    registerClient(kAccessoryFullsweepDataType | 1);
    m()->requestFullsweep(false);
    settle();
    EXPECT_TRUE(m()->hasFullsweepCallback());
    // The request started a dump.
    EXPECT_EQ(logCommands(), (std::vector<Bytes>{{5, 255, 255, 0, 2, 2}}));
    stream({2, 0x00, 0x04, 'q'});
    stream({255});
    CallbackMgr::instance()->flush();
    ASSERT_EQ(hooks.customData.size(), 1u);
    EXPECT_EQ(hooks.customData[0].first, kAccessoryFullsweepDataType);
    const std::string expected = file("AccessoryVersionInfo.txt") + std::string(1, '\0') +
                                 file("AccessoryStored_Case_2026-12-29-23-01-02.bin") + std::string(1, '\0');
    EXPECT_EQ(std::string(hooks.customData[0].second.begin(), hooks.customData[0].second.end()), expected);
    EXPECT_FALSE(m()->hasFullsweepCallback());
    EXPECT_EQ(m()->purgeCallback(), kAccessoryLogNoStack);
}

TEST_F(LogManagerTest, Z7ProductsListTheirOwnFiles) {
    connect(makeDevice());
    const std::vector<std::string> files = m()->pendingFiles();
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[0], file("AccessoryDiagnosticsInfo.txt"));
    EXPECT_EQ(files[3], file("kelpd-AccessorySCP-Earlings_2026_12_29_23_1_2.bin"));
    EXPECT_EQ(files[4], file("kelpd-AccessorySCP-Thrumm_2026_12_29_23_1_2.bin"));
}

TEST_F(LogManagerTest, ScpLogsGoToTheCrashReporterDaily) {
    hooks.takeEvents();
    hooks.advance(86399);
    EXPECT_TRUE(hooks.takeEvents().empty());
    hooks.advance(1);
    EXPECT_EQ(hooks.takeEvents(),
              (std::vector<std::string>{"crash reporter 143 kelpd-AccessorySCP-Earlings_2026_12_29_23_1_2.bin",
                                        "crash reporter 143 kelpd-AccessorySCP-Thrumm_2026_12_29_23_1_2.bin"}));
    // The next one is scheduled a day later.
    hooks.advance(86400);
    EXPECT_EQ(hooks.takeEvents().size(), 2u);
}

TEST_F(LogManagerTest, PeriodicRequestsNeedAnInternalPhoneAndTheStack) {
    Device* d = makeDevice();
    connect(d);
    hooks.phone = false;
    EXPECT_EQ(m()->requestPeriodically(d, 1, 10), 102);
    hooks.phone = true;
    EXPECT_EQ(m()->requestPeriodically(d, 1, 10), 0);
    EXPECT_EQ(m()->cancelRequestPeriodically(d, 1), 0);
    m()->stackWillStop();
    EXPECT_EQ(m()->requestPeriodically(d, 1, 10), 111);
}

} // namespace
} // namespace kelp::accessory_testing
