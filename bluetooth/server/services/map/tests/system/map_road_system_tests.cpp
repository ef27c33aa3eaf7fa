// The message road: kelpd (under its own wardend, on a simulated controller
// on the shared air) with the stand-in message service checked in beside
// it, and a simulated car kit (kelp_map_car_kit: our stack's OBEX message
// client and notification server on a controller of its own) in range. The
// car kit finds kelpd's message access server by SDP, connects, browses to
// the inbox, lists it, reads the message the service reported, marks it
// read and registers for notifications; the next message the service
// reports reaches it as a NewMessage event report. kelpd's HCI trace then
// decodes in tshark as OBEX with no malformed packet.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/services/tests/system/car_kit_road_support.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using tessel::testing::HelperProcess;
using tessel::testing::waitFor;
using testing::kelpdLog;
using testing::kelpdLogTail;


std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }

std::string asciiOfHex(const std::string& hex) {
    if (hex == "-") return {};
    const std::vector<uint8_t> b = l2cap_test::fromHex(hex);
    return std::string(b.begin(), b.end());
}

std::string hexOf(const std::string& text) {
    return l2cap_test::toHex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

class MAPRoadSystemTest : public testing::CarKitRoadTest {
protected:
    void SetUp() override {
        // kelpd keeps an HCI trace; the car kit's MAP setting is on in its
        // device settings (read when kelpd first makes the device).
        auto debug =
            tessel::prim::dict({{"HCITraces", tessel::prim::dict({{"StackDebugEnabled", tessel::prim::num(1)}})}});
        std::filesystem::create_directories(tessel::testing::testRoot() / "Library/Preferences");
        ASSERT_TRUE(tessel::prim::writePlistFile(tessel::testing::testRoot() /
                                                     "Library/Preferences/com.corvex.KelpClient.debug.plist",
                                                 *debug, tessel::prim::PlistFormat::XML)
                        .ok());
        // Each case's car kit has an address of its own, so cases that run
        // at the same time do not meet on the air.
        if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) ==
            "ACarKitWithItsMapSettingOffIsRefused") {
            carKitAddress_ = "00:1B:DC:0F:64:22";
            carKitBytes_[5] = 0x22;
            mapEnabled_ = false;
        }
        testing::CarKitRoadTest::SetUp();
        std::filesystem::create_directories(tessel::paths::resolve(kBluetoothContainer));
        auto domain = tessel::prefs::Domain::openInContainer("com.corvex.KelpClient.devices",
                                                             tessel::paths::resolve(kBluetoothContainer));
        ASSERT_TRUE(domain.ok());
        const uint8_t on = mapEnabled_ ? 1 : 0;
        ASSERT_TRUE(
            (*domain)
                ->setValue(carKitAddress_, tessel::prim::dict({{"EnableMAP", tessel::prim::Data::make(&on, 1)}}))
                .ok());
        ASSERT_TRUE((*domain)->synchronize().ok());
        sendNext_ = tessel::testing::testRoot() / "map-send-next";
        std::filesystem::remove(sendNext_);
    }
    void TearDown() override {
        if (service_) service_->kill();
        service_.reset();
        testing::CarKitRoadTest::TearDown();
    }

    // The message service: one message when kelpd's agent subscribes, the
    // next when the test says so.
    void startService() {
        service_.emplace("kelpserv-map-test", std::vector<std::string>{}, std::nullopt, HelperProcess::Output::Standard,
                         "wait\tStart\n"
                         "added\tsvc-1\t1700000000\tAnn Smith\tDinner\tSee you at 8 & bring <cake>\n"
                         "wait-file\t" +
                             sendNext_.string() +
                             "\n"
                             "added\tsvc-2\t1700000100\tBob\t~\tRunning late\n");
        ASSERT_EQ(service_->readLine(), "ready");
    }
    // The car kit on its own controller, its notification server
    // listening, and its RFCOMM link to kelpd's message access server
    // (the user accepting the pairing the car kit starts).
    void openCarKitLink() {
        ASSERT_NO_FATAL_FAILURE(startCarKit(carKitAddress_));
        const std::vector<std::string> mns = l2cap_test::replyValues(remote_->command("mns-listen"));
        ASSERT_EQ(mns.size(), 2u);
        ASSERT_EQ(mns[0], "0");
        mnsChannel_ = mns[1];

        // kelpd's message access record names its RFCOMM channel.
        ASSERT_NO_FATAL_FAILURE(findChannel("0x1132"));
        ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(carKitBytes_));
        link_ = openObexLinkAcceptingPairing(kelpdAddress_, channel_);
        ASSERT_FALSE(link_.empty()) << kelpdLogTail();
    }

    std::optional<HelperProcess> service_;
    std::filesystem::path sendNext_;
    std::string carKitAddress_ = "00:1B:DC:0F:64:21";
    uint8_t carKitBytes_[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x64, 0x21};
    bool mapEnabled_ = true;
    std::string mnsChannel_;
};

TEST_F(MAPRoadSystemTest, TheCarKitReadsTheInboxAndHearsOfTheNextMessage) {
    ASSERT_NO_FATAL_FAILURE(startKelpd("com.corvex.map.tests", 0x6400, 0x64));
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(openCarKitLink());
    std::vector<std::string> rsp = request("obex-connect " + link_ + " map");
    ASSERT_EQ(rsp.size(), 7u) << kelpdLogTail();
    ASSERT_EQ(rsp[3], "160") << kelpdLogTail();
    EXPECT_TRUE(service_->waitForLine("received Start")) << "the agent comes with the first session";

    // Browse: the root lists "telecom", then down to msg.
    rsp = request("obex-get " + link_ + " x-obex/folder-listing -");
    ASSERT_EQ(rsp.size(), 7u);
    EXPECT_EQ(rsp[5], "11020001");
    EXPECT_NE(asciiOfHex(rsp[6]).find("<folder name=\"telecom\"/>"), std::string::npos);
    EXPECT_EQ(request("obex-setpath " + link_ + " 2 telecom")[3], "160");
    EXPECT_EQ(request("obex-setpath " + link_ + " 2 msg")[3], "160");
    EXPECT_NE(request("obex-setpath " + link_ + " 2 nowhere")[3], "160") << "no such folder";
    rsp = request("obex-get " + link_ + " x-obex/folder-listing -");
    ASSERT_EQ(rsp.size(), 7u);
    EXPECT_EQ(rsp[5], "11020003");
    const std::string folders = asciiOfHex(rsp[6]);
    for (const char* f : {"inbox", "sent", "deleted"})
        EXPECT_NE(folders.find(std::string("<folder name=\"") + f + "\"/>"), std::string::npos) << folders;

    // The inbox: the service's message with the first handle.
    ASSERT_TRUE(service_->waitForLine("sent MessageAdded 1"));
    ASSERT_TRUE(waitFor(
        [&] {
            rsp = request("obex-get " + link_ + " x-bt/MAP-msg-listing inbox");
            return rsp.size() == 7 && rsp[5].size() > 8 && rsp[5].substr(rsp[5].size() - 8) == "12020001";
        },
        20s))
        << kelpdLogTail();
    EXPECT_EQ(rsp[3], "160");
    // NewMessage 1, the MSE time (15 bytes), ListingSize 1.
    ASSERT_EQ(rsp[5].size(), 2u * (3 + 17 + 4)) << rsp[5];
    EXPECT_EQ(rsp[5].substr(0, 10), "0d0101190f");
    EXPECT_EQ(rsp[5].substr(40), "12020001");
    const std::string listing = asciiOfHex(rsp[6]);
    EXPECT_NE(listing.find("<msg handle=\"1001\" subject=\"Dinner\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("sender_name=\"Ann Smith\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("read=\"no\""), std::string::npos) << listing;

    // Read it: Attachment 0, Charset UTF-8.
    rsp = request("obex-get " + link_ + " x-bt/message 1001 0A0100140101");
    ASSERT_EQ(rsp.size(), 7u);
    EXPECT_EQ(rsp[3], "160");
    EXPECT_EQ(rsp[5], "160101") << "FractionDeliver: last";
    const std::string message = asciiOfHex(rsp[6]);
    EXPECT_EQ(message.rfind("BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:SMS_GSM\r\n", 0), 0u) << message;
    EXPECT_NE(message.find("BEGIN:MSG\r\nDinner\r\nSee you at 8 & bring <cake>\r\nEND:MSG\r\n"), std::string::npos)
        << message;
    EXPECT_NE(message.find("LENGTH:" + std::to_string((6 + 2) + 27 + 22) + "\r\n"), std::string::npos) << message;

    // Mark it read (StatusIndicator 0, StatusValue 1); the listing says so.
    EXPECT_EQ(request("obex-put " + link_ + " x-bt/messageStatus 1001 170100180101 30")[3], "160");
    rsp = request("obex-get " + link_ + " x-bt/MAP-msg-listing inbox");
    ASSERT_EQ(rsp.size(), 7u);
    EXPECT_EQ(rsp[5].substr(0, 6), "0d0100") << "no unread message";
    EXPECT_NE(asciiOfHex(rsp[6]).find("read=\"yes\""), std::string::npos);
    // Pushing a message is refused (Service Unavailable).
    EXPECT_EQ(request("obex-put " + link_ + " x-bt/message inbox 140101 " + hexOf("BEGIN:BMSG\r\n"))[3], "211");

    // The first message came before the car kit registered, so kelpd's event
    // for it had no notification connection to go to. Its sender runs on the
    // service's queue and may run late: the registration waits until it has
    // been tried, or a late report of 1001 would be the first one heard.
    ASSERT_TRUE(waitFor(
        [&] { return kelpdLogOfCase().find("Failed to send message ZB_STATUS_NOT_CONNECTED") != std::string::npos; },
        30s))
        << kelpdLogTail();

    // Notifications: kelpd's notification client connects to the car kit's
    // server; the service's next message arrives there as an event report.
    rsp = request("obex-put " + link_ + " x-bt/MAP-NotificationRegistration - 0E0101 30");
    EXPECT_EQ(rsp[3], "160");
    ASSERT_FALSE(remote_->events().take("mns-connected", 30s).empty()) << kelpdLogTail();
    std::ofstream(sendNext_) << "go\n";
    ASSERT_TRUE(service_->waitForLine("sent MessageAdded 1"));
    const std::vector<std::string> put = words(remote_->events().take("mns-put ", 30s));
    ASSERT_EQ(put.size(), 4u) << kelpdLogTail();
    EXPECT_EQ(put[1], "x-bt/MAP-event-report");
    EXPECT_EQ(asciiOfHex(put[3]), "<MAP-event-report version=\"1.0\"><event type=\"NewMessage\" handle=\"1002\" "
                                  "folder=\"telecom/msg/inbox\" msg_type=\"SMS_GSM\" /></MAP-event-report>");
    rsp = request("obex-get " + link_ + " x-bt/message 1002 0A0100140101");
    ASSERT_EQ(rsp.size(), 7u);
    EXPECT_NE(asciiOfHex(rsp[6]).find("BEGIN:MSG\r\nRunning late\r\nEND:MSG\r\n"), std::string::npos);

    EXPECT_EQ(request("obex-disconnect " + link_)[3], "160");
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("obex-close " + link_)), ZB_OK);

    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    const std::filesystem::path trace = tessel::testing::testRoot() / "Library/Logs/Bluetooth/kelpd-hci-latest.tscb";
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(trace); }, 10s));
    // OBEX on both directions of the access channel and of the car kit's
    // notification channel.
    std::string decode;
    for (unsigned c : {unsigned(std::stoul(channel_)), unsigned(std::stoul(mnsChannel_))})
        decode += "-d btrfcomm.dlci==" + std::to_string(2 * c) +
                  ",obex -d btrfcomm.dlci==" + std::to_string(2 * c + 1) + ",obex ";
    // tshark 4.0 takes the Read Clock completion for malformed although its
    // 12 bytes are those of the command's return parameters.
    const std::string malformed =
        "-Y '_ws.malformed && !(bthci_evt.opcode == 0x1407)' -T fields -e frame.number -e _ws.col.Info";
    EXPECT_EQ(testing::tshark(trace, decode + malformed), "");
    const std::string opcodes = testing::tshark(trace, decode + "-Y obex -T fields -e obex.opcode");
    for (const char* op : {"0x00", "0x02", "0x03", "0x05"}) EXPECT_NE(opcodes.find(op), std::string::npos) << op;
    EXPECT_NE(testing::tshark(trace, decode + "-Y 'obex.type == \"x-bt/MAP-event-report\"' -T fields -e frame.number"),
              "")
        << "the event report";
}

// With its MAP setting off the car kit's OBEX connection is refused
// (Forbidden), and kelpd makes no session, so the message service hears
// nothing.
TEST_F(MAPRoadSystemTest, ACarKitWithItsMapSettingOffIsRefused) {
    ASSERT_NO_FATAL_FAILURE(startKelpd("com.corvex.map.tests", 0x6400, 0x64));
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(openCarKitLink());
    const std::vector<std::string> rsp = request("obex-connect " + link_ + " map");
    ASSERT_EQ(rsp.size(), 7u) << kelpdLogTail();
    EXPECT_EQ(rsp[3], "195") << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return kelpdLogOfCase().find("Denying connection attempt") != std::string::npos; }, 10s));
    (void)l2cap_test::replyStatus(remote_->command("obex-close " + link_));
    service_->kill();
    EXPECT_EQ(service_->readRest().find("received Start"), std::string::npos) << "no agent without a session";
}

} // namespace
} // namespace kelp
