// The PCIe transport against the simulated controller behind the converged
// transport library (btcontroller --pcie): the HCI initialisation commands
// over the three pipes, and a controller fatal event reaching the crash
// function the stack manager registers.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/tests/pcie_library_support.h"
#include "bluetooth/stack/transport/tests/system/line_test_support.h"
#include "bluetooth/stack/transport/zb_pcie.h"
#include "bluetooth/stack/transport/zb_transport.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace {

using namespace transport_test;
using tessel::testing::HelperProcess;

std::mutex gMutex;
std::vector<std::pair<std::string, bool>> gCrashes;

void onCrash(const char* reason, bool fatal) {
    std::lock_guard lock(gMutex);
    gCrashes.emplace_back(reason, fatal);
}
void onReset(const char*, bool*) {}
void onMetrics(uint32_t, uint64_t) {}

// Under the stack lock, as HCI is.
void onData(uint8_t type, const uint8_t* bytes, uint16_t length) { gReceived.push_back({type, Bytes(bytes, bytes + length)}); }
void onCopy(uint8_t* destination) { std::memcpy(destination, gPayload.data(), gPayload.size()); }
void onTrace(uint16_t, const uint8_t*, size_t, uint8_t) {}
void onFatal(ZB_STATUS) { ADD_FAILURE() << "fatal error without a crash function"; }
void onDataError(ZB_STATUS) {}
const ZB_PCIeCalls kCalls = {onData, onCopy, onTrace, onFatal, onDataError};

class PcieSystemTest : public LineTest {
protected:
    void SetUp() override {
        LineTest::SetUp();
        ZB_PCIe_SetCallsForTesting(&kCalls);
        ZB_PCIe_SetFailureReportDelayMs(0);
        ASSERT_TRUE(pcie_test::installPcieLibrary());
    }
    void TearDown() override {
        LineTest::TearDown();
        ZB_PCIe_SetCallsForTesting(nullptr);
    }

    // The Command Complete of `opcode` (its parameters from the status on).
    std::optional<Bytes> command(uint16_t opcode, const Bytes& parameters = {}) {
        {
            Locked lock;
            gPayload = parameters;
            if (ZB_Transport_SendRequest(1, opcode, uint16_t(parameters.size())) != ZB_HCI_TX_COMPLETE) return std::nullopt;
        }
        std::optional<Bytes> found;
        tessel::testing::waitFor([&] {
            Locked lock;
            for (size_t i = 0; i < gReceived.size(); ++i) {
                const Bytes& b = gReceived[i].bytes;
                if (gReceived[i].type == 4 && b.size() >= 6 && b[0] == 0x0E && (b[3] | b[4] << 8) == opcode) {
                    found = Bytes(b.begin() + 5, b.end());
                    gReceived.erase(gReceived.begin() + long(i));
                    return true;
                }
            }
            return false;
        });
        return found;
    }
};

TEST_F(PcieSystemTest, InitialisationCommandsThenAFatalEventReachesTheCrashFunction) {
    auto controller = this->controller({"--pcie", "--id", "pc1", "--address", "00:11:22:33:44:55", "--no-air"});
    // No module driver service in this root: only the library's listener.
    EXPECT_FALSE(ZB_PCIe_RegisterEventListener(onCrash, onReset, onMetrics));
    startTransport("PCIE:PCIE", 50);

    auto reset = command(0x0C03);
    ASSERT_TRUE(reset);
    EXPECT_EQ(*reset, Bytes{0x00});
    auto version = command(0x1001);
    ASSERT_TRUE(version);
    ASSERT_EQ(version->size(), 9u);
    EXPECT_EQ((*version)[1], 0x09); // HCI version 5.0
    auto address = command(0x1009);
    ASSERT_TRUE(address);
    EXPECT_EQ(*address, (Bytes{0x00, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00}));
    auto buffers = command(0x1005);
    ASSERT_TRUE(buffers);
    EXPECT_EQ((*buffers)[0], 0x00);
    auto mask = command(0x0C01, Bytes(8, 0xFF));
    ASSERT_TRUE(mask);
    EXPECT_EQ(*mask, Bytes{0x00});

    HelperProcess control("btcontroller", {"--control", "pc1", "pcie-event", "fatal", "firmware", "trap"});
    EXPECT_EQ(control.readLine(), "ok");
    EXPECT_EQ(control.wait(), 0);
    ASSERT_TRUE(tessel::testing::waitFor([] {
        std::lock_guard lock(gMutex);
        return !gCrashes.empty();
    }));
    {
        std::lock_guard lock(gMutex);
        EXPECT_EQ(gCrashes[0].first, "firmware trap");
        EXPECT_TRUE(gCrashes[0].second);
    }
    // The reset that follows a fatal event is not delivered.
    EXPECT_TRUE(ZB_PCIe_IsResetting());
}

} // namespace
