// Controller debug capture: core dumps and their end, the UART log copy,
// device identifiers, the driver debug service and the kernel-pipe debug
// operations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/zb_hci_capture.h"
#include "bluetooth/stack/support/support.h"
#include "platform/base/paths.h"
#include "platform/deviceports/driver.h"
#include "platform/primlib/values.h"

namespace fs = std::filesystem;
namespace dp = tessel::deviceports;
namespace prim = tessel::prim;

namespace {

unsigned modeOf(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); }

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::fstream::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A clock the dispatcher's ticks follow, moved by the test.
ZB_Time fakeNow{1000, 0};
void fakeClock(ZB_Time* out) { *out = fakeNow; }
void noTimer(uint32_t) {}

std::vector<uint8_t> hardwareErrors;
void onHardwareError(uint8_t code) { hardwareErrors.push_back(code); }

class CoreDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZB_Dispatch_SetClockForTesting(fakeClock);
        ASSERT_EQ(ZB_Dispatch_Init(nullptr, noTimer), ZB_OK);
        ZB_DEVMGR_RegisterHardwareErrorCallback(onHardwareError);
        hardwareErrors.clear();
        ASSERT_TRUE(tessel::paths::ensureDirectory(ZB_OS_LogDirectory()));
        ZB_OS_SetCoreDumpEnabled(true);
    }
    // The dump, its file and the capture setting end with the test.
    void TearDown() override {
        ZB_OS_ResetCoreDumpForTesting();
        for (const fs::path& f : dumps()) fs::remove(f);
        ZB_Dispatch_SetClockForTesting(nullptr);
    }

    static void advanceTicks(uint32_t ticks) {
        uint32_t ms = fakeNow.milliseconds + ticks * 100;
        fakeNow.seconds += ms / 1000;
        fakeNow.milliseconds = static_cast<uint16_t>(ms % 1000);
        ZB_Dispatch_Run();
    }

    static std::vector<fs::path> dumps() {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(ZB_OS_LogDirectory()))
            if (e.path().filename().string().rfind("kelpd-FWCOREDUMP_", 0) == 0) out.push_back(e.path());
        return out;
    }
};

const uint8_t kChunk[] = {0xFF, 8, 0x1B, 1, 'a', 'b', 'c', 'd', 'e', 'f'};
const uint8_t kLast[] = {0xFF, 5, 0x1B, 3, 0, 0, 0xFF};

TEST_F(CoreDumpTest, ChunksGoToOneFileAndTheLastChunkReportsOnceAtOnce) {
    EXPECT_FALSE(ZB_OS_CoreDumpInProgress());
    ZB_OS_CoreDumpChunk(kChunk, sizeof kChunk);
    EXPECT_TRUE(ZB_OS_CoreDumpInProgress());
    ZB_OS_CoreDumpChunk(kChunk, sizeof kChunk);
    ZB_OS_CoreDumpChunk(kLast, sizeof kLast);
    EXPECT_EQ(hardwareErrors, std::vector<uint8_t>{245});
    advanceTicks(200); // no abort timer left to fire
    EXPECT_EQ(hardwareErrors.size(), 1u);
    auto files = dumps();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::file_size(files[0]), 2 * sizeof kChunk + sizeof kLast);
    // A dump is the controller's memory: its user's alone, as its directory.
    EXPECT_EQ(modeOf(files[0]), 0600u);
    EXPECT_EQ(modeOf(ZB_OS_LogDirectory()), 0700u);
    EXPECT_TRUE(ZB_OS_CoreDumpInProgress()) << "kept until the daemon exits";
}

TEST_F(CoreDumpTest, ADumpWithoutItsLastChunkEndsTenSecondsAfterTheLastChunk) {
    ZB_OS_CoreDumpChunk(kChunk, sizeof kChunk);
    advanceTicks(90);
    ZB_OS_CoreDumpChunk(kChunk, sizeof kChunk); // re-arms
    advanceTicks(90);
    EXPECT_TRUE(hardwareErrors.empty());
    advanceTicks(11);
    EXPECT_EQ(hardwareErrors, std::vector<uint8_t>{245});
}

TEST_F(CoreDumpTest, ChunksAreIgnoredWhileCaptureIsOff) {
    ZB_OS_SetCoreDumpEnabled(false);
    ZB_OS_CoreDumpChunk(kLast, sizeof kLast);
    EXPECT_FALSE(ZB_OS_CoreDumpInProgress());
    EXPECT_TRUE(hardwareErrors.empty());
    EXPECT_TRUE(dumps().empty());
}

// The device and the copy go with each test.
class UartLogTest : public ::testing::Test {
protected:
    void TearDown() override {
        fs::remove(tessel::paths::resolve("dev/uart.log"));
        fs::remove(fs::path(ZB_OS_LogDirectory()) / "uart.log");
    }
};

TEST_F(UartLogTest, TheDeviceIsAppendedAfterAStartLine) {
    const fs::path device = tessel::paths::resolve("dev/uart.log");
    ASSERT_TRUE(tessel::paths::ensureDirectory(device.parent_path()));
    ASSERT_TRUE(tessel::paths::ensureDirectory(ZB_OS_LogDirectory()));
    std::ofstream(device) << std::string(3000, 'u');
    ZB_OS_DumpUartLog();
    ZB_OS_DumpUartLog();
    const std::string log = readText(fs::path(ZB_OS_LogDirectory()) / "uart.log");
    ASSERT_EQ(log.rfind("START DUMP : ", 0), 0u);
    const size_t second = log.find("START DUMP : ", 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(log.substr(log.find('\n') + 1, 3000), std::string(3000, 'u'));
    EXPECT_EQ(modeOf(fs::path(ZB_OS_LogDirectory()) / "uart.log"), 0600u);
    EXPECT_EQ(modeOf(ZB_OS_LogDirectory()), 0700u);
}

TEST_F(UartLogTest, AMissingDeviceWritesNothing) {
    ZB_OS_DumpUartLog();
    EXPECT_FALSE(fs::exists(fs::path(ZB_OS_LogDirectory()) / "uart.log"));
}

TEST(IdentifierTest, OneAddressGivesOneIdentifierAndLengthZeroARandomOne) {
    const uint8_t tmpl[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ZB_OS_SetIdentifierKeys(tmpl, key);
    const uint8_t addr[6] = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
    const uint8_t other[6] = {0xA, 0xB, 0xC, 0xD, 0xE, 0x0};
    uint8_t a[16], b[16], c[16], r1[16], r2[16];
    ZB_OS_UuidFromAddress(a, addr, 6);
    ZB_OS_UuidFromAddress(b, addr, 6);
    ZB_OS_UuidFromAddress(c, other, 6);
    EXPECT_EQ(std::memcmp(a, b, 16), 0);
    EXPECT_NE(std::memcmp(a, c, 16), 0);
    ZB_OS_UuidFromAddress(r1, nullptr, 0);
    ZB_OS_UuidFromAddress(r2, nullptr, 0);
    EXPECT_NE(std::memcmp(r1, r2, 16), 0);
    // A longer input uses its first 16 bytes only.
    uint8_t long1[20] = {}, long2[20] = {};
    long2[19] = 1;
    ZB_OS_UuidFromAddress(a, long1, sizeof long1);
    ZB_OS_UuidFromAddress(b, long2, sizeof long2);
    EXPECT_EQ(std::memcmp(a, b, 16), 0);
}

// ---- Driver debug service --------------------------------------------------------------

std::atomic<int> completions{0};
std::atomic<uint32_t> completionResult{0xFFFFFFFF};

class IOBTDebugTest : public ::testing::Test {
protected:
    void SetUp() override {
        completions = 0;
        completionResult = 0xFFFFFFFF;
        server = std::make_unique<dp::DriverServer>("btdebug");
        server->registerMethod({.selector = 0, .scalarInputs = 1, .structureInputMax = 1024,
                                .handler = [this](const dp::MethodCall& c, dp::MethodOutput&) {
                                    lastStructure = c.structure;
                                    lastScalars = c.scalars;
                                    ++calls;
                                    return dp::kReturnSuccess;
                                }});
        server->registerMethod({.selector = 1, .scalarInputs = 2, .structureInputMax = 64,
                                .handler = [this](const dp::MethodCall& c, dp::MethodOutput&) {
                                    lastStructure = c.structure;
                                    lastScalars = c.scalars;
                                    ++calls;
                                    return dp::kReturnSuccess;
                                }});
        server->publishService({.name = "BTDebug"});
        ASSERT_TRUE(server->start());
    }
    void TearDown() override { server.reset(); }

    std::unique_ptr<dp::DriverServer> server;
    std::atomic<int> calls{0};
    std::vector<uint8_t> lastStructure;
    std::vector<uint64_t> lastScalars;
};

TEST_F(IOBTDebugTest, EnableLoggingChecksItsCountBeforeCalling) {
    auto debug = IOBTDebug::create();
    ASSERT_TRUE(debug);
    const BTDebugLogType types[4] = {BTDebugLogTypeFirmware, BTDebugLogTypeHci, BTDebugLogTypeCoreDump,
                                     BTDebugLogTypeHci};
    const uint32_t values[4] = {1, 2, 3, 4};
    EXPECT_EQ(debug->enableLogging(4096, 2, types, values, 4), dp::kReturnBadArgument);
    EXPECT_EQ(debug->enableLogging(4096, 2, types, values, 0), dp::kReturnBadArgument);
    EXPECT_EQ(debug->enableLogging(4096, 2, nullptr, values, 1), dp::kReturnBadArgument);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(debug->enableLogging(4096, 2, types, values, 2), dp::kReturnSuccess);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(lastScalars, (std::vector<uint64_t>{4096, 2}));
    EXPECT_EQ(lastStructure.size(), 16u);
}

void onCoreDump(void* context, uint32_t result) {
    EXPECT_EQ(context, &completions);
    completionResult.store(result);
    completions.fetch_add(1);
}

TEST_F(IOBTDebugTest, CoreDumpSendsSizeAndPathAndCompletesOnItsQueue) {
    auto debug = IOBTDebug::create();
    ASSERT_TRUE(debug);
    EXPECT_EQ(debug->coreDump(512, "/x/dump", onCoreDump, &completions), dp::kReturnSuccess);
    for (int i = 0; i < 500 && completions.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(completions.load(), 1);
    EXPECT_EQ(completionResult.load(), dp::kReturnSuccess);
    EXPECT_EQ(lastScalars, std::vector<uint64_t>{512});
    const std::string path(reinterpret_cast<const char*>(lastStructure.data()), lastStructure.size());
    EXPECT_EQ(path, std::string("/x/dump", 8)) << "with its terminating zero";
    debug.reset(); // closes the connection and the port
}

TEST(IOBTDebugAbsentTest, CreateAnswersNoneWithoutTheService) { EXPECT_FALSE(IOBTDebug::create()); }

} // namespace
