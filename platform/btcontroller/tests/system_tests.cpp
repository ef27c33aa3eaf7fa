// The btcontroller program behind its front-ends: the virtual controller
// files, a pseudo-terminal with H4, two programs on one air, and the
// misbehaviour switches from the command line and the control socket.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"
#include "platform/btcontroller/controller.h"
#include "platform/btcontroller/framing.h"
#include "platform/btcontroller/hci.h"
#include "platform/btcontroller/tests/core_harness.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::btc::testing {
namespace {

using tessel::testing::HelperProcess;
namespace op = hci::opcode;
namespace ev = hci::event;

std::unique_ptr<HelperProcess> start(std::vector<std::string> args) {
    auto p = std::make_unique<HelperProcess>("btcontroller", std::move(args));
    EXPECT_TRUE(p->waitForLine("btcontroller ready"));
    return p;
}

// A host at the other end of a byte line, speaking H4.
class Host {
public:
    Host(int writeFd, int readFd) : w_(writeFd), r_(readFd) {}
    ~Host() {
        if (w_ >= 0) ::close(w_);
        if (r_ >= 0 && r_ != w_) ::close(r_);
    }
    void command(uint16_t opcode, const Bytes& params = {}) {
        Bytes p{hci::kCommand, uint8_t(opcode & 0xFF), uint8_t(opcode >> 8), uint8_t(params.size())};
        p.insert(p.end(), params.begin(), params.end());
        ASSERT_TRUE(net::writeAll(w_, p.data(), p.size()));
    }
    void acl(uint16_t handle, const Bytes& data) {
        Bytes p{hci::kAcl, uint8_t(handle & 0xFF), uint8_t((handle >> 8) | 0x20), uint8_t(data.size()), 0};
        p.insert(p.end(), data.begin(), data.end());
        ASSERT_TRUE(net::writeAll(w_, p.data(), p.size()));
    }
    // The next packet from the controller; empty after `timeout`.
    std::optional<HostPacket> next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got_.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{r_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            uint8_t buf[4096];
            ssize_t n = ::read(r_, buf, sizeof buf);
            if (n <= 0) continue;
            // Controller-to-host packets: events (4) use a one-byte length like SCO.
            deframe(std::span<const uint8_t>(buf, size_t(n)));
        }
        HostPacket p = got_.front();
        got_.erase(got_.begin());
        return p;
    }
    // The next event with this code, skipping others (Command Status and so on).
    std::optional<Bytes> event(uint8_t code, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto p = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
            if (p->type == hci::kEvent && p->bytes[0] == code) return Bytes(p->bytes.begin() + 2, p->bytes.end());
            if (p->type == hci::kAcl) acl_.push_back(p->bytes);
        }
        return std::nullopt;
    }
    std::optional<Bytes> aclData(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        if (!acl_.empty()) {
            Bytes b = acl_.front();
            acl_.erase(acl_.begin());
            return b;
        }
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto p = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())))
            if (p->type == hci::kAcl) return p->bytes;
        return std::nullopt;
    }

    void raw(const Bytes& b) { ASSERT_TRUE(net::writeAll(w_, b.data(), b.size())); }

private:
    // Events (indicator 4) and ACL (2) from the controller, H4 framed.
    void deframe(std::span<const uint8_t> bytes) {
        for (uint8_t b : bytes) {
            if (pending_ == 0) {
                type_ = b;
                header_.clear();
                pending_ = b == hci::kAcl ? 4 : 2;
                continue;
            }
            header_.push_back(b);
            if (--pending_ > 0) continue;
            if (!bodyKnown_) {
                size_t len = type_ == hci::kAcl ? (header_[2] | (header_[3] << 8)) : header_[1];
                bodyKnown_ = true;
                pending_ = len;
                if (len > 0) continue;
            }
            got_.push_back({type_, header_});
            bodyKnown_ = false;
            pending_ = 0;
        }
    }
    int w_, r_;
    std::vector<HostPacket> got_;
    std::vector<Bytes> acl_;
    uint8_t type_ = 0;
    size_t pending_ = 0;
    bool bodyKnown_ = false;
    Bytes header_;
};

// The bytes of an event that may not have come.
std::string hexOf(const std::optional<Bytes>& b) { return b ? toHex(*b) : "(none)"; }

std::unique_ptr<Host> openVirtual(const std::string& id) {
    std::string base = paths::resolve("dev/" + id).string();
    int w = ::open((base + "-in").c_str(), O_WRONLY | O_CLOEXEC);
    int r = ::open((base + "-out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(w, 0);
    EXPECT_GE(r, 0);
    return std::make_unique<Host>(w, r);
}

std::string control(const std::string& id, const std::string& line) {
    UniqueFd fd = net::connectUnix(controlSocketPath(id));
    if (!fd) return "no socket";
    std::string l = line + "\n";
    net::writeAll(fd.get(), l.data(), l.size());
    std::string reply;
    char c;
    while (::read(fd.get(), &c, 1) == 1 && c != '\n') reply.push_back(c);
    return reply;
}

TEST(VirtualFilesTest, InitialisationCommandsAndAHostRestart) {
    auto proc = start({"--id", "ctl", "--address", "00:11:22:33:44:55", "--no-air"});
    struct stat s {};
    ASSERT_EQ(::stat(paths::resolve("dev/ctl-in").c_str(), &s), 0);
    EXPECT_TRUE(S_ISFIFO(s.st_mode));
    {
        auto host = openVirtual("ctl");
        host->command(op::kReset);
        host->command(op::kReadBdAddr);
        host->command(op::kReadLocalVersionInformation);
        host->command(0x0C7F);
        EXPECT_EQ(hexOf(host->event(ev::kCommandComplete)), "01 03 0C 00");
        EXPECT_EQ(hexOf(host->event(ev::kCommandComplete)), "01 09 10 00 55 44 33 22 11 00");
        EXPECT_EQ(hexOf(host->event(ev::kCommandComplete)), "01 01 10 00 09 01 00 09 FF FF 01 00");
        EXPECT_EQ(hexOf(host->event(ev::kCommandComplete)), "01 7F 0C 01");
        // Half a command, then the host goes away.
        host->raw(hex("01 03"));
    }
    // A new host that opened the files before the controller saw the old
    // one go would share its line; a restarted host comes later than that.
    ASSERT_TRUE(proc->waitForLine("host detached"));
    auto host = openVirtual("ctl");
    host->command(op::kReset);
    EXPECT_EQ(hexOf(host->event(ev::kCommandComplete)), "01 03 0C 00");
    EXPECT_FALSE(host->next(std::chrono::milliseconds(200))) << "nothing left over from the first host";
}

TEST(AirSystemTest, TwoProgramsDiscoverConnectAndExchangeData) {
    auto pa = start({"--id", "a", "--address", "00:00:00:00:00:0A"});
    auto pb = start({"--id", "b", "--address", "00:00:00:00:00:0B", "--name", "Beta"});
    auto a = openVirtual("a");
    auto b = openVirtual("b");
    for (Host* h : {a.get(), b.get()}) {
        h->command(op::kReset);
        h->command(op::kSetEventMask, hex("FF FF FF FF FF FF FF 3F"));
    }
    b->command(op::kWriteScanEnable, hex("03"));
    for (Host* h : {a.get(), b.get()})
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(h->event(ev::kCommandComplete));
    ASSERT_TRUE(b->event(ev::kCommandComplete));

    a->command(op::kInquiry, hex("33 8B 9E 02 00"));
    auto result = a->event(ev::kInquiryResult);
    ASSERT_TRUE(result);
    EXPECT_EQ(toHex(std::span<const uint8_t>(*result).first(7)), "01 0B 00 00 00 00 00");
    ASSERT_TRUE(a->event(ev::kInquiryComplete));

    a->command(op::kCreateConnection, hex("0B 00 00 00 00 00 18 CC 01 00 00 00 01"));
    auto req = b->event(ev::kConnectionRequest);
    ASSERT_TRUE(req);
    EXPECT_EQ(toHex(*req), "0A 00 00 00 00 00 0C 02 5A 01");
    b->command(op::kAcceptConnectionRequest, hex("0A 00 00 00 00 00 01"));
    auto atB = b->event(ev::kConnectionComplete);
    auto atA = a->event(ev::kConnectionComplete);
    ASSERT_TRUE(atA && atB);
    EXPECT_EQ((*atA)[0], 0x00);
    EXPECT_EQ((*atB)[0], 0x00);
    uint16_t ha = (*atA)[1] | ((*atA)[2] << 8), hb = (*atB)[1] | ((*atB)[2] << 8);

    a->acl(ha, hex("01 02 03 04"));
    auto nocp = a->event(ev::kNumberOfCompletedPackets);
    ASSERT_TRUE(nocp);
    EXPECT_EQ((*nocp)[0], 1);
    auto data = b->aclData();
    ASSERT_TRUE(data);
    EXPECT_EQ(toHex(std::span<const uint8_t>(*data).subspan(2)), "04 00 01 02 03 04");
    b->acl(hb, hex("AA BB"));
    ASSERT_TRUE(b->event(ev::kNumberOfCompletedPackets));
    data = a->aclData();
    ASSERT_TRUE(data);
    EXPECT_EQ(toHex(std::span<const uint8_t>(*data).subspan(2)), "02 00 AA BB");

    // The peer's program ends: the link times out at this side.
    pb->kill();
    auto gone = a->event(ev::kDisconnectionComplete);
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)[3], 0x08);
}

TEST(PtyTest, H4OverAPseudoTerminal) {
    auto proc = start({"--id", "uart", "--pty", "h4", "--pty-link", "dev/uart.bluetooth", "--no-air"});
    std::string slave = tessel::testing::readFile(ptyPathFile("uart"));
    ASSERT_FALSE(slave.empty());
    slave.pop_back();
    EXPECT_EQ(std::filesystem::read_symlink(paths::resolve("dev/uart.bluetooth")).string(), slave);
    int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    Host host(fd, fd);
    Bytes garbage = hex("00 FF");
    ASSERT_TRUE(net::writeAll(fd, garbage.data(), garbage.size()));
    host.command(op::kReset);
    EXPECT_EQ(hexOf(host.event(ev::kCommandComplete)), "01 03 0C 00");
    host.command(op::kReadBufferSize);
    EXPECT_EQ(hexOf(host.event(ev::kCommandComplete)), "01 05 10 00 FD 03 40 08 00 08 00");
}

TEST(MisbehaviourTest, CommandLineAndControlSocket) {
    auto proc = start({"--id", "bad", "--no-air", "--drop", "0x0c03", "--hw-error-on", "0x1005:0x42"});
    auto host = openVirtual("bad");
    host->command(op::kReset);
    EXPECT_FALSE(host->event(ev::kCommandComplete, std::chrono::milliseconds(300))) << "reply dropped";
    host->command(op::kReadBufferSize);
    EXPECT_EQ(hexOf(host->event(ev::kHardwareError)), "42");

    EXPECT_EQ(control("bad", "undrop 0x0c03"), "ok");
    host->command(op::kReset);
    EXPECT_EQ(hexOf(host->event(ev::kCommandComplete)), "01 03 0C 00");

    EXPECT_EQ(control("bad", "stall on"), "ok");
    host->command(op::kReadBdAddr);
    EXPECT_FALSE(host->next(std::chrono::milliseconds(300))) << "a stalled controller answers nothing";
    EXPECT_EQ(control("bad", "stall off"), "ok");

    EXPECT_EQ(control("bad", "malformed-on 0x1009 short"), "ok");
    host->command(op::kReadBdAddr);
    auto p = host->next();
    ASSERT_TRUE(p);
    EXPECT_EQ(toHex(p->bytes), "0E 02 01 09");

    // The program's own client for the control socket.
    HelperProcess client("btcontroller", {"--control", "bad", "hwerror", "0x10"});
    EXPECT_EQ(client.readLine(), "ok");
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(hexOf(host->event(ev::kHardwareError)), "10");
    EXPECT_EQ(control("bad", "nonsense").rfind("error", 0), 0u);
}

// The bring-up service powers the controller through the control socket: off,
// it answers nothing; on again, it starts from its reset state, while the
// faults set in between stay.
TEST(PowerTest, OffAnswersNothingAndOnStartsAfresh) {
    auto proc = start({"--id", "pwr", "--no-air", "--powered-off"});
    auto host = openVirtual("pwr");
    host->command(op::kReset);
    EXPECT_FALSE(host->next(std::chrono::milliseconds(300))) << "a controller without power answers";
    EXPECT_EQ(control("pwr", "status"), "address 00:C0:5E:00:00:01 stall off power off");

    EXPECT_EQ(control("pwr", "power on"), "ok");
    host->command(op::kWriteScanEnable, {0x03});
    EXPECT_EQ(hexOf(host->event(ev::kCommandComplete)), "01 1A 0C 00");
    host->command(op::kReadScanEnable);
    EXPECT_EQ(hexOf(host->event(ev::kCommandComplete)), "01 19 0C 00 03");

    EXPECT_EQ(control("pwr", "power off"), "ok");
    EXPECT_EQ(control("pwr", "drop 0x0c03"), "ok");
    EXPECT_EQ(control("pwr", "hwerror").rfind("error", 0), 0u);
    host->command(op::kReadScanEnable);
    EXPECT_FALSE(host->next(std::chrono::milliseconds(300)));

    EXPECT_EQ(control("pwr", "power on"), "ok");
    host->command(op::kReadScanEnable);
    EXPECT_EQ(hexOf(host->event(ev::kCommandComplete)), "01 19 0C 00 00") << "settings survived the power cycle";
    host->command(op::kReset);
    EXPECT_FALSE(host->event(ev::kCommandComplete, std::chrono::milliseconds(300))) << "the fault set while off is lost";
    EXPECT_EQ(control("pwr", "power sideways").rfind("error", 0), 0u);
}

} // namespace
} // namespace tessel::btc::testing
