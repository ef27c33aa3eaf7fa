// The btcontroller program behind its front-ends: the virtual controller
// files, a pseudo-terminal with H4, two programs on one air, and the
// misbehaviour switches from the command line and the control socket.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"
#include "platform/btcontroller/controller.h"
#include "platform/btcontroller/framing.h"
#include "platform/btcontroller/hci.h"
#include "platform/btcontroller/tests/core_harness.h"
#include "platform/btcontroller/tests/virtual_host.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::btc::testing {
namespace {

using tessel::testing::HelperProcess;
namespace op = hci::opcode;
namespace ev = hci::event;

// Waits for the program's ready line before returning, so a test can open its files or its control
// socket at once. A missing line fails the test through EXPECT but still returns the process.
std::unique_ptr<HelperProcess> start(std::vector<std::string> args) {
    auto p = std::make_unique<HelperProcess>("btcontroller", std::move(args));
    EXPECT_TRUE(p->waitForLine("btcontroller ready"));
    return p;
}

// The bytes of an event that may not have come.
std::string hexOf(const std::optional<Bytes>& b) { return b ? toHex(*b) : "(none)"; }

// Sends one line over a new connection and reads the reply up to its newline or the end of the
// stream. Without a connection it returns "no socket", so a comparison with "ok" fails with
// readable text.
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
        // An opcode this controller does not implement, which must still be answered: the fourth
        // completion carries status 01, Unknown HCI Command.
        host->command(0x0C7F);
        EXPECT_EQ(hexOf(host->event(ev::kCommandComplete)), "01 03 0C 00");
        // After the count of commands the host may send (01), the opcode (0x1009, low byte first)
        // and the status, the address comes least significant byte first: 00:11:22:33:44:55 reads
        // 55 44 33 22 11 00.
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
    // Shows that the half command was dropped. Had 01 03 stayed in the parser, this Reset (01 03
    // 0C 00) would complete a header for opcode 0x0103 with three parameter bytes, only two of
    // which follow, and no answer would come.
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
        // Sets event mask bits 0 to 61, so none of the events awaited below is masked.
        h->command(op::kSetEventMask, hex("FF FF FF FF FF FF FF 3F"));
    }
    // 03 turns on both inquiry scan and page scan. Without the first Alpha's inquiry would not
    // find Beta, and without the second it could not connect to it.
    b->command(op::kWriteScanEnable, hex("03"));
    for (Host* h : {a.get(), b.get()})
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(h->event(ev::kCommandComplete));
    // Beta has a third completion, for the scan enable. Waiting for it ensures that Beta is
    // already scanning when the inquiry starts.
    ASSERT_TRUE(b->event(ev::kCommandComplete));

    // General inquiry access code 0x9E8B33, low byte first, then a length of 2 x 1.28 s = 2.56 s
    // and no limit on the number of responses.
    a->command(op::kInquiry, hex("33 8B 9E 02 00"));
    auto result = a->event(ev::kInquiryResult);
    ASSERT_TRUE(result);
    // Compares only the response count and the address; the fields after them are left out of the
    // check.
    EXPECT_EQ(toHex(std::span<const uint8_t>(*result).first(7)), "01 0B 00 00 00 00 00");
    ASSERT_TRUE(a->event(ev::kInquiryComplete));

    a->command(op::kCreateConnection, hex("0B 00 00 00 00 00 18 CC 01 00 00 00 01"));
    auto req = b->event(ev::kConnectionRequest);
    ASSERT_TRUE(req);
    // The caller's address, its class of device 0x5A020C with the low byte first, and link type 01
    // for ACL.
    EXPECT_EQ(toHex(*req), "0A 00 00 00 00 00 0C 02 5A 01");
    b->command(op::kAcceptConnectionRequest, hex("0A 00 00 00 00 00 01"));
    auto atB = b->event(ev::kConnectionComplete);
    auto atA = a->event(ev::kConnectionComplete);
    ASSERT_TRUE(atA && atB);
    EXPECT_EQ((*atA)[0], 0x00);
    EXPECT_EQ((*atB)[0], 0x00);
    // Each controller gives the link its own handle, so each side's is read from its own event:
    // bytes 1 and 2, low byte first, after the status.
    uint16_t ha = (*atA)[1] | ((*atA)[2] << 8), hb = (*atB)[1] | ((*atB)[2] << 8);

    a->acl(ha, hex("01 02 03 04"));
    auto nocp = a->event(ev::kNumberOfCompletedPackets);
    ASSERT_TRUE(nocp);
    EXPECT_EQ((*nocp)[0], 1);
    auto data = b->aclData();
    ASSERT_TRUE(data);
    // Skips the two bytes of handle and flags. What remains is the data length, 4 as 04 00, and
    // the payload unchanged.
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
    // Byte 3 is the reason, after the status and the two handle bytes; 0x08 is Connection Timeout,
    // not a disconnection the peer asked for.
    EXPECT_EQ((*gone)[3], 0x08);
}

// Controllers of two roots that name one air directory share its hub; a
// controller of either root that names none stays on its root's own air.
TEST(AirSystemTest, ControllersOfTwoRootsShareANamedAir) {
    namespace fs = std::filesystem;
    const fs::path rootA = tessel::testing::testRoot() / "root-a", rootB = tessel::testing::testRoot() / "root-b";
    const fs::path air = tessel::testing::testRoot() / "shared-air";
    fs::create_directories(rootA);
    fs::create_directories(rootB);
    // Like start(), but runs the program under the given root, so two programs here can have
    // different device and run directories.
    auto startIn = [](const fs::path& root, std::vector<std::string> args) {
        auto p = std::make_unique<HelperProcess>("btcontroller", std::move(args), root);
        EXPECT_TRUE(p->waitForLine("btcontroller ready"));
        return p;
    };
    auto pa = startIn(rootA, {"--id", "a", "--address", "00:00:00:00:00:0A", "--air-dir", air.string()});
    auto pb = startIn(rootB, {"--id", "b", "--address", "00:00:00:00:00:0B", "--air-dir", air.string()});
    auto pc = startIn(rootB, {"--id", "c", "--address", "00:00:00:00:00:0C"});
    EXPECT_TRUE(fs::exists(air / "btair.sock"));
    EXPECT_TRUE(tessel::testing::waitFor([&] { return fs::exists(rootB / "var/run/btair.sock"); }))
        << "the controller without a named air has its root's own hub";
    // Checked once the hub of the other root has appeared: naming an air directory must keep root
    // A from getting a hub of its own.
    EXPECT_FALSE(fs::exists(rootA / "var/run/btair.sock"));

    auto a = openVirtualAt((rootA / "dev/a").string());
    auto b = openVirtualAt((rootB / "dev/b").string());
    auto c = openVirtualAt((rootB / "dev/c").string());
    // C is made discoverable like the others. Otherwise its absence from the inquiry would prove
    // nothing about the separation of the airs.
    for (Host* h : {a.get(), b.get(), c.get()}) {
        h->command(op::kReset);
        h->command(op::kSetEventMask, hex("FF FF FF FF FF FF FF 3F"));
        h->command(op::kWriteScanEnable, hex("03"));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(h->event(ev::kCommandComplete));
    }
    // A hears B across the roots, and not C, which shares B's root but not its air.
    a->command(op::kInquiry, hex("33 8B 9E 02 00"));
    std::vector<std::string> heard;
    // Gathers results until Inquiry Complete, so a late answer from C would be caught as well. The
    // 10 s limit for each packet is well above the 2.56 s inquiry. Bytes 0 and 1 are the event
    // code and length, so the seven bytes from 2 on are the count and the address.
    while (auto e = a->next(std::chrono::seconds(10))) {
        if (e->type != hci::kEvent) continue;
        if (e->bytes[0] == ev::kInquiryComplete) break;
        if (e->bytes[0] == ev::kInquiryResult) heard.push_back(toHex(std::span<const uint8_t>(e->bytes).subspan(2, 7)));
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"01 0B 00 00 00 00 00"}));
}

TEST(PtyTest, H4OverAPseudoTerminal) {
    auto proc = start({"--id", "uart", "--pty", "h4", "--pty-link", "dev/uart.bluetooth", "--no-air"});
    // The file holds the terminal's path followed by one newline, which pop_back removes before
    // the path is compared and opened.
    std::string slave = tessel::testing::readFile(ptyPathFile("uart"));
    ASSERT_FALSE(slave.empty());
    slave.pop_back();
    EXPECT_EQ(std::filesystem::read_symlink(paths::resolve("dev/uart.bluetooth")).string(), slave);
    int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Raw mode is needed for binary HCI: the default line discipline may echo bytes, translate
    // carriage returns and hold input back until a newline.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    Host host(fd, fd);
    // Neither 00 nor FF is an H4 packet type a host sends, so the parser has to skip both and find
    // the Reset that follows.
    Bytes garbage = hex("00 FF");
    ASSERT_TRUE(net::writeAll(fd, garbage.data(), garbage.size()));
    host.command(op::kReset);
    EXPECT_EQ(hexOf(host.event(ev::kCommandComplete)), "01 03 0C 00");
    host.command(op::kReadBufferSize);
    // After the status: ACL packets of 0x03FD = 1021 bytes, SCO packets of 0x40 = 64 bytes, and
    // room for 8 packets of each kind.
    EXPECT_EQ(hexOf(host.event(ev::kCommandComplete)), "01 05 10 00 FD 03 40 08 00 08 00");
}

TEST(MisbehaviourTest, CommandLineAndControlSocket) {
    // Two faults from the start: no reply to Reset (0x0C03), and Hardware Error with code 0x42
    // when Read Buffer Size (0x1005) arrives.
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
    // Takes the very next packet, whatever it is, so a late, whole answer to the command sent
    // during the stall would fail the comparison below.
    auto p = host->next();
    ASSERT_TRUE(p);
    // The length byte matches the cut: 02, then the command count and only the low byte of opcode
    // 0x1009. A whole answer has ten parameter bytes.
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
    // Also shows that the Reset sent without power is not answered late, since its completion
    // would come first and carry opcode 0x0C03.
    EXPECT_EQ(hexOf(host->event(ev::kCommandComplete)), "01 1A 0C 00");
    host->command(op::kReadScanEnable);
    EXPECT_EQ(hexOf(host->event(ev::kCommandComplete)), "01 19 0C 00 03");

    EXPECT_EQ(control("pwr", "power off"), "ok");
    EXPECT_EQ(control("pwr", "drop 0x0c03"), "ok");
    // A hardware error cannot be raised without power, while the drop just before it is accepted:
    // faults are configuration, events need a running chip.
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

// The power lines follow the processes that drive them: reading a line's
// file (grep, cat) changes nothing; holding it open for writing asserts it.
TEST(PowerLinesTest, ReadingALineChangesNothingHoldingItForWritingDoes) {
    auto proc = start({"--id", "lines", "--no-air", "--power-lines"});
    auto host = openVirtual("lines");
    // Scan enable serves as the marker for a reset: it reads back 03 as long as the chip keeps its
    // state and 00 after it starts afresh.
    host->command(op::kWriteScanEnable, {0x03});
    EXPECT_EQ(hexOf(host->event(ev::kCommandComplete)), "01 1A 0C 00");
    const std::string released = " lines poweroff:released reset:released wake:released power on";

    for (const char* name : {"btreset", "btwake", "btpoweroff"}) {
        int fd = ::open((paths::root() / "dev" / name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << name;
        char c;
        // Reading a line's file gives end of file at once instead of blocking.
        EXPECT_EQ(::read(fd, &c, 1), 0);
        ::close(fd);
    }
    // The status answers after the controller took the watch's events.
    EXPECT_NE(control("lines", "status").find(released), std::string::npos) << control("lines", "status");
    host->command(op::kReadScanEnable);
    auto next = host->next();
    ASSERT_TRUE(next);
    EXPECT_EQ(toHex(next->bytes), "0E 05 01 19 0C 00 03") << "the chip was not reset";

    int reset = ::open((paths::root() / "dev" / "btreset").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(reset, 0);
    // Polled because the program notices the open file on its own time. While reset is held the
    // chip counts as powered off.
    EXPECT_TRUE(tessel::testing::waitFor(
        [] { return control("lines", "status").find(" reset:held wake:released power off") != std::string::npos; }))
        << control("lines", "status");
    ::close(reset);
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] { return control("lines", "status").find(released) != std::string::npos; }))
        << control("lines", "status");
    // The chip was reset under the host it served: it says so first.
    next = host->next();
    ASSERT_TRUE(next);
    // The whole packet: Hardware Error (0x10), one parameter byte, code 01.
    EXPECT_EQ(toHex(next->bytes), "10 01 01");

    // Cycled again before the host spoke to the fresh chip: the host had
    // set nothing up on it, so nothing is reported.
    ::close(::open((paths::root() / "dev" / "btpoweroff").c_str(), O_WRONLY | O_CLOEXEC));
    const auto log = [] { return tessel::testing::readFile(paths::logDir() / "btcontroller.lines.log"); };
    // Waits on the log because the status reads the same before and after so short a cycle, and
    // could not tell whether the program had seen it yet.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return log().find("line 0 released") != std::string::npos; }))
        << log();
    host->command(op::kReadScanEnable);
    next = host->next();
    ASSERT_TRUE(next);
    // Being the very next packet, this answer also proves that no Hardware Error was sent ahead of
    // it.
    EXPECT_EQ(toHex(next->bytes), "0E 05 01 19 0C 00 00") << "the reset starts the chip afresh";
}

} // namespace
} // namespace tessel::btc::testing
