// The transports against the simulated controller program: the virtual
// controller files (VIRT), and a pseudo-terminal behind the serial driver
// with H4 and H4BC framing. Packets go out through ZB_Transport_SendRequest
// and come back through the receive thread, as in the daemon.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/tests/system/line_test_support.h"
#include "bluetooth/stack/transport/zb_h4.h"
#include "bluetooth/stack/transport/zb_h5.h"
#include "bluetooth/stack/transport/zb_transport.h"
#include "bluetooth/stack/transport/zb_uart_driver.h"
#include "platform/base/paths.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace {

using namespace transport_test;
using tessel::testing::HelperProcess;
namespace paths = tessel::paths;

class TransportSystemTest : public LineTest {
protected:
    void startTransport(const std::string& value) { LineTest::startTransport(value, 50); }

    ZB_STATUS send(uint8_t type, uint16_t handleOrOpcode, const Bytes& payload) {
        Locked lock;
        gPayload = payload;
        return ZB_Transport_SendRequest(type, handleOrOpcode, uint16_t(payload.size()));
    }

    // The next received packet of `type` whose first byte is `code`; the
    // dispatcher runs meanwhile.
    std::optional<Bytes> await(uint8_t type, uint8_t code, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::optional<Bytes> found;
        tessel::testing::waitFor(
            [&] {
                Locked lock;
                ZB_Dispatch_Run(); // as the stack thread would: timers and completions
                for (size_t i = 0; i < gReceived.size(); ++i) {
                    if (gReceived[i].type == type && !gReceived[i].bytes.empty() && gReceived[i].bytes[0] == code) {
                        found = gReceived[i].bytes;
                        gReceived.erase(gReceived.begin() + long(i));
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }

    void resetAndReadAddress(const char* expectedAddress) {
        EXPECT_EQ(send(1, 0x0C03, {}), ZB_HCI_TX_COMPLETE);
        auto cc = await(4, 0x0E);
        ASSERT_TRUE(cc);
        EXPECT_EQ(*cc, (Bytes{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
        EXPECT_EQ(send(1, 0x1009, {}), ZB_HCI_TX_COMPLETE);
        cc = await(4, 0x0E);
        ASSERT_TRUE(cc);
        ASSERT_EQ(cc->size(), 12u);
        char text[32];
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", (*cc)[11], (*cc)[10], (*cc)[9], (*cc)[8],
                      (*cc)[7], (*cc)[6]);
        EXPECT_STREQ(text, expectedAddress);
    }
};

// A second host that drives its controller's virtual files directly.
class RawHost {
public:
    explicit RawHost(const std::string& id) {
        w_ = ::open(paths::resolve("dev/" + id + "-in").c_str(), O_WRONLY | O_CLOEXEC);
        r_ = ::open(paths::resolve("dev/" + id + "-out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~RawHost() {
        if (w_ >= 0) ::close(w_);
        if (r_ >= 0) ::close(r_);
    }
    bool ok() const { return w_ >= 0 && r_ >= 0; }
    void write(const Bytes& b) { ASSERT_EQ(::write(w_, b.data(), b.size()), ssize_t(b.size())); }
    // The next packet of `type` starting with `code`, skipping others.
    std::optional<Bytes> next(uint8_t type, uint8_t code) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            while (auto p = take()) {
                if (p->type == type && (*p).bytes[0] == code) return p->bytes;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{r_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            uint8_t buf[4096];
            ssize_t n = ::read(r_, buf, sizeof buf);
            if (n > 0) in_.insert(in_.end(), buf, buf + n);
        }
    }

private:
    std::optional<Packet> take() {
        if (in_.size() < 3) return std::nullopt;
        uint8_t type = in_[0];
        size_t header = type == 2 ? 4 : type == 4 ? 2 : 3;
        if (in_.size() < 1 + header) return std::nullopt;
        size_t length = type == 2 ? (in_[3] | in_[4] << 8) : type == 4 ? in_[2] : in_[3];
        if (in_.size() < 1 + header + length) return std::nullopt;
        Packet p{type, Bytes(in_.begin() + 1, in_.begin() + long(1 + header + length))};
        in_.erase(in_.begin(), in_.begin() + long(1 + header + length));
        return p;
    }
    int w_ = -1;
    int r_ = -1;
    Bytes in_;
};

TEST_F(TransportSystemTest, VirtualFilesResetAndCommands) {
    auto proc = controller({"--id", "ctl", "--address", "00:11:22:33:44:55", "--no-air"});
    startTransport("VIRT:VIRT:" + paths::resolve("dev/ctl").string());
    resetAndReadAddress("00:11:22:33:44:55");
    // An unknown command gets Unknown HCI Command.
    EXPECT_EQ(send(1, 0x0C7F, {}), ZB_HCI_TX_COMPLETE);
    auto cc = await(4, 0x0E);
    ASSERT_TRUE(cc);
    EXPECT_EQ(*cc, (Bytes{0x0E, 0x04, 0x01, 0x7F, 0x0C, 0x01}));
}

// A relative path names the files below the root, whatever the working
// directory.
TEST_F(TransportSystemTest, VirtualFilesByAPathBelowTheRoot) {
    auto proc = controller({"--id", "rel", "--address", "00:11:22:33:44:66", "--no-air"});
    startTransport("VIRT:VIRT:dev/rel");
    resetAndReadAddress("00:11:22:33:44:66");
}

TEST_F(TransportSystemTest, VirtualFilesAclBothWays) {
    auto pa = controller({"--id", "a", "--address", "00:00:00:00:00:0A"});
    auto pb = controller({"--id", "b", "--address", "00:00:00:00:00:0B"});
    startTransport("VIRT:VIRT:" + paths::resolve("dev/a").string());
    RawHost b("b");
    ASSERT_TRUE(b.ok());
    b.write({0x01, 0x03, 0x0C, 0x00});       // Reset
    b.write({0x01, 0x1A, 0x0C, 0x01, 0x03}); // Write Scan Enable: inquiry and page scan
    ASSERT_TRUE(b.next(4, 0x0E));
    ASSERT_TRUE(b.next(4, 0x0E));
    EXPECT_EQ(send(1, 0x0C03, {}), ZB_HCI_TX_COMPLETE);
    ASSERT_TRUE(await(4, 0x0E));

    // Create Connection to B; B accepts.
    EXPECT_EQ(send(1, 0x0405, {0x0B, 0, 0, 0, 0, 0, 0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01}), ZB_HCI_TX_COMPLETE);
    ASSERT_TRUE(b.next(4, 0x04)); // Connection Request
    b.write({0x01, 0x09, 0x04, 0x07, 0x0A, 0, 0, 0, 0, 0, 0x01});
    auto atB = b.next(4, 0x03);
    auto atA = await(4, 0x03);
    ASSERT_TRUE(atA && atB);
    ASSERT_EQ((*atA)[2], 0x00);
    uint16_t ha = uint16_t((*atA)[3] | (*atA)[4] << 8);
    uint16_t hb = uint16_t((*atB)[3] | (*atB)[4] << 8);

    // A to B through the transport.
    EXPECT_EQ(send(2, uint16_t(ha | 0x2000), {0x01, 0x02, 0x03, 0x04}), ZB_HCI_TX_COMPLETE);
    auto data = b.next(2, uint8_t(hb));
    ASSERT_TRUE(data);
    EXPECT_EQ(Bytes(data->begin() + 2, data->end()), (Bytes{0x04, 0x00, 0x01, 0x02, 0x03, 0x04}));
    ASSERT_TRUE(await(4, 0x13)); // Number Of Completed Packets

    // B to A, received by the transport's thread.
    b.write({0x02, uint8_t(hb), uint8_t((hb >> 8) | 0x20), 0x02, 0x00, 0xAA, 0xBB});
    data = await(2, uint8_t(ha));
    ASSERT_TRUE(data);
    EXPECT_EQ(Bytes(data->begin() + 2, data->end()), (Bytes{0x02, 0x00, 0xAA, 0xBB}));

    // A stream from B, more than one receive buffer of it, with packets
    // across the buffer's edges: every packet arrives whole and in order.
    constexpr uint8_t kPackets = 12;
    constexpr uint16_t kLength = 999;
    Bytes stream;
    for (uint8_t n = 0; n < kPackets; ++n) {
        const Bytes header{0x02, uint8_t(hb), uint8_t((hb >> 8) | 0x20), uint8_t(kLength), uint8_t(kLength >> 8)};
        stream.insert(stream.end(), header.begin(), header.end());
        stream.insert(stream.end(), kLength, n);
    }
    b.write(stream);
    for (uint8_t n = 0; n < kPackets; ++n) {
        data = await(2, uint8_t(ha));
        ASSERT_TRUE(data) << "packet " << int(n);
        ASSERT_EQ(data->size(), 4u + kLength) << "packet " << int(n);
        EXPECT_EQ(Bytes(data->begin() + 4, data->end()), Bytes(kLength, n)) << "packet " << int(n);
    }
}

TEST_F(TransportSystemTest, SerialDriverOverAPseudoTerminal) {
    struct Case {
        const char* framing;
        const char* transport;
    } cases[] = {{"h4", "H4:POSIX"}, {"h4bc", "H4BC:POSIX"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framing);
        auto proc = controller({"--id", "uart", "--pty", c.framing, "--pty-link", "dev/uart.bluetooth", "--no-air",
                                "--address", "00:00:00:00:00:01"});
        startTransport(c.transport);
        ZB_PosixDriverInfo info = ZB_PosixDriver_Info();
        EXPECT_TRUE(info.open);
        EXPECT_TRUE(info.channel);
        EXPECT_EQ(info.speed, 2400000u);
        resetAndReadAddress("00:00:00:00:00:01");
        // The ACL size-limit control packet is consumed by the controller.
        {
            Locked lock;
            EXPECT_EQ(ZB_Transport_SendRequest(7, 496, 0), ZB_HCI_TX_COMPLETE);
        }
        resetAndReadAddress("00:00:00:00:00:01");
        Locked lock;
        EXPECT_EQ(ZB_Transport_Terminate(), ZB_OK);
        EXPECT_FALSE(ZB_PosixDriver_Info().open);
    }
}

TEST_F(TransportSystemTest, H5OverAPseudoTerminal) {
    auto proc = controller({"--id", "h5", "--pty", "h5", "--pty-link", "dev/uart.bluetooth", "--no-air", "--address",
                            "00:00:00:00:00:05"});
    startTransport("H5:POSIX");
    EXPECT_EQ(ZB_PosixDriver_Info().mode, 1);
    // Reliable packets: accepted (0), completed when acknowledged.
    EXPECT_EQ(send(1, 0x0C03, {}), ZB_OK);
    auto cc = await(4, 0x0E);
    ASSERT_TRUE(cc);
    EXPECT_EQ(*cc, (Bytes{0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
    EXPECT_EQ(send(1, 0x1009, {}), ZB_OK);
    cc = await(4, 0x0E);
    ASSERT_TRUE(cc);
    ASSERT_EQ(cc->size(), 12u);
    EXPECT_EQ((*cc)[6], 0x05);
}

TEST_F(TransportSystemTest, AnotherControlWithSpeed) {
    auto proc = controller({"--id", "u2", "--pty", "h4", "--pty-link", "dev/uart2", "--no-air"});
    startTransport("H4:POSIX:uart2,921600");
    ZB_PosixDriverInfo info = ZB_PosixDriver_Info();
    EXPECT_FALSE(info.channel);
    EXPECT_EQ(info.speed, 921600u);
    EXPECT_EQ(send(1, 0x0C03, {}), ZB_HCI_TX_COMPLETE);
    ASSERT_TRUE(await(4, 0x0E));
}

TEST_F(TransportSystemTest, ControllerGoneThenClose) {
    auto proc = controller({"--id", "gone", "--no-air"});
    startTransport("VIRT:VIRT:" + paths::resolve("dev/gone").string());
    proc->kill();
    // The receive thread ends on its own; close must not wait for it forever.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Locked lock;
    EXPECT_EQ(ZB_Transport_Terminate(), ZB_OK);
}

} // namespace
