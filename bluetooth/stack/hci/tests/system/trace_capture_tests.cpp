// The live capture service of HCI traces: on an internal build, a capture
// client attached over the host pairing service receives the header and
// every record while the trace file is written, the records decode as HCI
// in tshark, and stopping the trace ends the capture.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/zb_hci_trace.h"
#include "bluetooth/stack/runtime/zb_os_testing.h"
#include "platform/base/fd.h"
#include "platform/hostlink/hostlink.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/warden/warden.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kService = "com.corvex.bluetooth.BTTraceScribe";

// The next message of the capture connection: the record it frames, empty
// when the connection ended or nothing came.
std::vector<uint8_t> nextRecord(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return {};
    uint8_t buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 2) return {};
    const size_t length = buffer[0] | (size_t(buffer[1]) << 8);
    EXPECT_EQ(length + 2, size_t(n)) << "one framed record a message";
    return {buffer + 2, buffer + n};
}

std::string run(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

TEST(TraceCapture, AClientReceivesRecordsLiveWhileTheFileIsWritten) {
    ASSERT_TRUE(ZB_SetInternalBuildForTesting(true));
    tessel::testing::HelperProcess launcher("wardend", {"--foreground"});
    ASSERT_TRUE(tessel::testing::waitFor([] { return tessel::warden::launcherRunning(); }, 10s));

    HciTrace_ResetForTesting();
    ASSERT_TRUE(HciTrace_SetHeader("capture header"));
    ASSERT_TRUE(HciTrace_Init(nullptr));
    const fs::path latest = HciTrace_CurrentPath();

    // Attaching starts a file; the header comes first.
    tessel::UniqueFd client;
    ASSERT_EQ(tessel::hostlink::attach(kService, &client), 0);
    std::vector<uint8_t> header = nextRecord(client.get());
    ASSERT_GE(header.size(), 13u);
    EXPECT_EQ(header[12], 0xFC);
    EXPECT_EQ(std::string(header.begin() + 13, header.end()), "capture header");
    EXPECT_TRUE(HciTrace_IsActive());
    EXPECT_TRUE(fs::exists(latest));

    HciTrace_PacketSent(0x0C03, nullptr, 0, 1); // Reset
    const uint8_t complete[] = {0x0E, 4, 1, 0x03, 0x0C, 0};
    HciTrace_PacketReceived(complete, sizeof complete, 4);
    std::vector<uint8_t> live;
    for (uint8_t type : {0x00, 0x01}) {
        std::vector<uint8_t> record = nextRecord(client.get());
        ASSERT_GE(record.size(), 13u);
        EXPECT_EQ(record[12], type);
        live.insert(live.end(), record.begin(), record.end());
    }
    HciTrace_Flush();

    // The same records went to the file.
    std::ifstream in(latest, std::fstream::binary);
    const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(written.find(std::string(live.begin(), live.end())), std::string::npos);

    if (std::system("command -v tshark >/dev/null 2>&1") == 0) {
        const fs::path received = tessel::testing::testRoot() / "received.tscb";
        std::ofstream(received, std::fstream::binary).write(reinterpret_cast<const char*>(live.data()), long(live.size()));
        const std::string out = run("tshark -r '" + received.string() + "' -T fields -e frame.protocols 2>/dev/null");
        EXPECT_NE(out.find("bthci_cmd"), std::string::npos) << out;
        EXPECT_NE(out.find("bthci_evt"), std::string::npos) << out;
    }

    // Stopping the trace ends the capture: the client reads the end.
    char name[256] = {};
    ASSERT_TRUE(HciTrace_Stop(nullptr, name, sizeof name));
    EXPECT_TRUE(nextRecord(client.get()).empty());
    EXPECT_FALSE(HciTrace_IsActive());
    HciTrace_ResetForTesting();
}

// Without the internal build nothing is offered.
TEST(TraceCapture, IsNotOfferedOutsideInternalBuilds) {
    ASSERT_TRUE(ZB_SetInternalBuildForTesting(false));
    tessel::testing::HelperProcess launcher("wardend", {"--foreground"});
    ASSERT_TRUE(tessel::testing::waitFor([] { return tessel::warden::launcherRunning(); }, 10s));
    HciTrace_ResetForTesting();
    ASSERT_TRUE(HciTrace_Init(nullptr));
    EXPECT_EQ(tessel::warden::lookUp(kService), tessel::warden::kUnknownService);
    HciTrace_ResetForTesting();
}

} // namespace
