// kelpd and a braille display (the simulated remote device with a serial
// port record on RFCOMM channel 5) on the shared air. A session connects
// the display's Braille service: kelpd reads the channel from the record,
// opens the link and a pseudo-terminal for it; bytes cross both ways
// between the terminal and the display, a long write arriving whole and in
// order; disconnecting closes the link.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "bluetooth/server/services/tests/system/remote_system_support.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::kelpdLogTail;
using tessel::testing::waitFor;

constexpr const char* kRemoteAddress = "00:1B:DC:0F:00:01";
constexpr uint8_t kRemoteBytes[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01};
constexpr const char* kRemoteName = "TesselBraille";
constexpr uint32_t kBraille = 0x2000;
constexpr uint64_t kServiceCallback = 0x6100;
constexpr uint64_t kContext = 0x66;
constexpr uint32_t kConnectionResult = 11;
constexpr uint32_t kDisconnectionResult = 12;

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }

std::string hex(const std::string& bytes) {
    return l2cap_test::toHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
std::string unhex(const std::string& text) {
    const std::vector<uint8_t> bytes = l2cap_test::fromHex(text);
    return std::string(bytes.begin(), bytes.end());
}

class BrailleSystemTest : public testing::RemoteSystemTest {
protected:
    void TearDown() override {
        if (tty_ >= 0) ::close(tty_);
        testing::RemoteSystemTest::TearDown();
    }

    void startDisplay() {
        ASSERT_NO_FATAL_FAILURE(startRemoteDevice(kRemoteAddress, kRemoteName, "3"));
        ASSERT_EQ(remote_->events().take("remote-name-set "), "remote-name-set 0");
        ASSERT_EQ(remote_->events().take("remote-eir-set "), "remote-eir-set 0");
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("sdp-add-spp 5 Braille Display")), ZB_OK);
        ASSERT_EQ(remote_->command("rfcomm-listen 5"), "> rfcomm-listen 0 5");
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("connectable")), ZB_OK);
        ASSERT_EQ(remote_->events().take("connectable-done "), "connectable-done 0 1");
    }

    bool serviceEvent(uint32_t code, uint32_t* result) {
        auto cb = nextCallback(
            [&](const testing::Callback& c) {
                return c.id == 0xfa30eu && c.bytes.size() >= 64 && c.u32(56) == code && (c.u32(48) & kBraille) != 0;
            },
            40s);
        if (!cb) return false;
        *result = cb->u32(60);
        return true;
    }

    // The display's pseudo-terminal, as kelpd logs it once the link is up.
    std::string terminalPath() {
        static const std::regex line("Braille display .* on (/dev/[^ \\n]+)");
        std::smatch m;
        std::string path;
        waitFor(
            [&] {
                const std::string log = kelpdLogOfCase();
                if (!std::regex_search(log, m, line)) return false;
                path = m[1];
                return true;
            },
            10s);
        return path;
    }

    // What the terminal gives within the wait, up to `length` bytes.
    std::string readTerminal(size_t length) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (got.size() < length && std::chrono::steady_clock::now() < until) {
            pollfd p{tty_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(tty_, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, size_t(n));
        }
        return got;
    }

    int tty_ = -1;
};

TEST_F(BrailleSystemTest, DisplayConnectsOnItsChannelAndBytesCrossBothWays) {
    ASSERT_NO_FATAL_FAILURE(startDisplay());
    ASSERT_NO_FATAL_FAILURE(attachRegisteredSession("com.corvex.braille.tests", kServiceCallback, kContext));
    ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(kRemoteBytes));

    ASSERT_EQ(connect(kBraille), 0) << kelpdLogTail();
    uint32_t result = 1;
    ASSERT_TRUE(serviceEvent(kConnectionResult, &result)) << kelpdLogTail();
    ASSERT_EQ(result, 0u) << kelpdLogTail();
    // On the channel the record names.
    const std::vector<std::string> indication = words(remote_->events().take("rfcomm-connect-ind "));
    ASSERT_EQ(indication.size(), 3u);
    EXPECT_EQ(indication[2], "5");
    const std::string handle = indication[1];

    const std::string path = terminalPath();
    ASSERT_FALSE(path.empty()) << kelpdLogTail();
    tty_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(tty_, 0) << path;
    termios raw{};
    ASSERT_EQ(::tcgetattr(tty_, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(tty_, TCSANOW, &raw), 0);

    // From the display into the terminal.
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("rfcomm-send " + handle + " " + hex("cells"))), ZB_OK);
    EXPECT_EQ(readTerminal(5), "cells");

    // From the screen reader to the display: a write longer than one read
    // of the terminal (15105 octets) arrives whole and in order.
    std::string text;
    for (size_t i = 0; i < 20000; ++i) text += char('a' + i % 26);
    size_t written = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            const ssize_t n = ::write(tty_, text.data() + written, text.size() - written);
            if (n > 0) written += size_t(n);
            return written == text.size();
        },
        15s));
    std::string received;
    while (received.size() < text.size()) {
        const std::vector<std::string> data = words(remote_->events().take("rfcomm-data " + handle + " ", 15s));
        if (data.size() != 3) break;
        received += unhex(data[2]);
    }
    EXPECT_EQ(received.size(), text.size());
    EXPECT_TRUE(received == text) << "the display's bytes differ from what was written";

    ASSERT_EQ(deviceCall(0xfa350, kBraille), 0);
    ASSERT_TRUE(serviceEvent(kDisconnectionResult, &result)) << kelpdLogTail();
    EXPECT_EQ(result, 0u);
    EXPECT_NE(remote_->events().take("rfcomm-closed "), "");
}

} // namespace
} // namespace kelp
