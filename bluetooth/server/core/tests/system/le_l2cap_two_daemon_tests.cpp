// LE credit-based channels between two kelpd daemons on one simulated air:
// A's client publishes PSM 0 and is given the first dynamic one (0xC0);
// B's client connects to A and opens a channel to that PSM; each client
// gets its socket and bytes cross both ways in order. A second open of the
// same channel is refused, and B's close reaches both clients; both HCI
// traces decode.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "bluetooth/server/core/tests/system/two_daemon_support.h"

namespace kelp {
namespace {

using testing::deviceUuidOf;

// The descriptor of an event's socket ("fd(N)"), or -1.
int socketOf(const std::string& line) {
    std::smatch m;
    static const std::regex kFd("kSHMsgArgSocket: fd\\(([0-9]+)\\)");
    return std::regex_search(line, m, kFd) ? std::stoi(m[1]) : -1;
}

class LeL2capTwoDaemonSystemTest : public testing::TwoDaemonSystemTest {};

TEST_F(LeL2capTwoDaemonSystemTest, APublishedPsmTakesAChannelFromThePeerAndBytesCrossBothWays) {
    a_.unlock();
    b_.unlock();
    auto publisher = checkedInClient(a_, "com.test.l2cap-publisher");
    auto opener = checkedInClient(b_, "com.test.l2cap-opener");
    const std::string device = discoverA(*publisher, *opener);
    ASSERT_NE(device, "");
    opener->command("send 48 {kSHMsgArgDeviceUUID: uuid(" + device + "), kSHMsgArgOptions: {}}");
    const std::string connected = opener->lineStartingWith("event 52");
    ASSERT_NE(connected.find("kSHMsgArgResult: 0"), std::string::npos) << connected << b_.log();

    publisher->command("send 26 {kSHMsgArgPSM: 0, kSHMsgArgRequiresEncryption: 0, kSHMsgArgOptions: {}}");
    const std::string published = publisher->lineStartingWith("event 39");
    ASSERT_NE(published.find("kSHMsgArgPSM: 192u"), std::string::npos) << published << a_.log();
    ASSERT_NE(published.find("kSHMsgArgResult: 0"), std::string::npos) << published;

    const std::string open = "send 77 {kSHMsgArgDeviceUUID: uuid(" + device + "), kSHMsgArgPSM: 192, "
                             "kSHMsgArgOptions: {}}";
    opener->command(open);
    const std::string openedB = opener->lineStartingWith("event 41");
    const std::string openedA = publisher->lineStartingWith("event 41");
    ASSERT_NE(openedB.find("kSHMsgArgResult: 0"), std::string::npos) << openedB << b_.log();
    ASSERT_NE(openedA.find("kSHMsgArgResult: 0"), std::string::npos) << openedA << a_.log();
    EXPECT_EQ(deviceUuidOf(openedB), device);
    EXPECT_NE(deviceUuidOf(openedA), "");
    const int socketA = socketOf(openedA), socketB = socketOf(openedB);
    ASSERT_GE(socketA, 0) << openedA;
    ASSERT_GE(socketB, 0) << openedB;

    // Three writes each way, read back whole and in order; the last is
    // larger than one LE packet.
    const std::string big(1500, 'x');
    const std::string there = "one-two-three" + big;
    for (const std::string& text : {std::string("one"), std::string("-two-three"), big})
        opener->command("fd-write " + std::to_string(socketB) + " " + text);
    publisher->command("fd-read " + std::to_string(socketA) + " " + std::to_string(there.size()));
    EXPECT_EQ(publisher->lineStartingWith("fd-read "), "fd-read " + std::to_string(socketA) + " " + there) << a_.log();
    const std::string back = "four-five";
    publisher->command("fd-write " + std::to_string(socketA) + " four");
    publisher->command("fd-write " + std::to_string(socketA) + " -five");
    opener->command("fd-read " + std::to_string(socketB) + " " + std::to_string(back.size()));
    EXPECT_EQ(opener->lineStartingWith("fd-read "), "fd-read " + std::to_string(socketB) + " " + back) << b_.log();

    // The same channel again: 1103.
    opener->command(open);
    EXPECT_NE(opener->lineStartingWith("event 41").find("kSHMsgArgResult: 1103"), std::string::npos) << b_.log();

    // B closes it: both hear.
    opener->command("send 78 {kSHMsgArgDeviceUUID: uuid(" + device + "), kSHMsgArgPSM: 192}");
    EXPECT_NE(opener->lineStartingWith("event 42"), "") << b_.log();
    EXPECT_NE(publisher->lineStartingWith("event 42"), "") << a_.log();

    // Both traces carry the request for PSM 0xC0, and tshark finds nothing
    // malformed in them.
    for (const auto* side : {&a_, &b_}) {
        SCOPED_TRACE(side->name);
        EXPECT_NE(testing::tshark(side->trace(), "-Y 'btl2cap.le_psm == 0xc0' -T fields "
                                                 "-e frame.number"),
                  "");
        EXPECT_EQ(testing::tshark(side->trace(), "-Y _ws.malformed -T fields -e frame.number"), "")
            << testing::tshark(side->trace(), "-Y _ws.malformed");
    }
}

} // namespace
} // namespace kelp
