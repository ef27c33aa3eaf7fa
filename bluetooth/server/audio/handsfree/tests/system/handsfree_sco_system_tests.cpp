// Call audio between kelpd's hands-free gateway and the simulated unit
// (kelp_remote_device on its own controller), with the stand-in audio
// plug-in soundhostd as the media server: an incoming call comes from the
// call centre and is answered on the phone; the plug-in asks the unit's
// audio device for a call route over HCI (8 kHz, or 16 kHz where the
// controller has wide band speech); the gateway selects CVSD or mSBC with
// +BCS (the unit negotiates codecs) and opens the audio link, which the
// unit accepts. Then the plug-in's tone goes out through the
// output ring and the send thread to the unit, and the unit's tone comes
// back as SCO data into the input ring.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "bluetooth/server/services/tests/system/remote_system_support.h"
#include "platform/dialtools/dialtools.h"
#include "platform/primlib/plist.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using tessel::testing::HelperProcess;
using tessel::testing::waitFor;
using testing::countOf;
using testing::kelpdLogTail;

constexpr const char* kUnitAddress = "00:1B:DC:0F:00:32";
constexpr uint8_t kUnitBytes[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x32};
constexpr const char* kUnitName = "TesselHeadset";
constexpr unsigned kUnitChannel = 5;
constexpr uint32_t kHandsfree = 0x1;
constexpr uint32_t kConnectionResult = 11;
constexpr const char* kUid = "00:1B:DC:0F:00:32-tsco";
constexpr unsigned kUnitTonePackets = 120; // of 24 samples
constexpr unsigned kPluginToneBytes = 16384;

constexpr const char* kDebugPreferences = "Library/Preferences/com.corvex.KelpClient.debug.plist";
constexpr const char* kTrace = "Library/Logs/Bluetooth/kelpd-hci-latest.tscb";

// What tshark prints for `filter` over kelpd's HCI trace.
std::string traceFrames(const std::string& filter, bool details = false) {
    return testing::tshark(tessel::testing::testRoot() / kTrace,
                           "-Y " + filter + (details ? "" : " -T fields -e frame.number"));
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

class HandsfreeScoSystemTest : public testing::RemoteSystemTest {
protected:
    void SetUp() override {
        // kelpd keeps an HCI trace, voice packets included.
        auto debug = tessel::prim::dict({{"HCITraces", tessel::prim::dict({{"StackDebugEnabled", tessel::prim::num(1)},
                                                                           {"RawAudioTrace", tessel::prim::num(1)}})}});
        std::filesystem::create_directories(tessel::testing::testRoot() / "Library/Preferences");
        ASSERT_TRUE(tessel::prim::writePlistFile(tessel::testing::testRoot() / kDebugPreferences, *debug,
                                                 tessel::prim::PlistFormat::XML)
                        .ok());
        RemoteSystemTest::SetUp();
        ASSERT_TRUE(tessel::dialtools::reset());
    }
    void TearDown() override {
        plugin_.reset();
        tessel::dialtools::reset();
        RemoteSystemTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove(tessel::testing::testRoot() / kDebugPreferences, ignored);
    }

    // The unit connected by the gateway, its SLC done; the unit accepts
    // audio links and answers +BCS.
    void connectUnit(const std::string& productType) {
        if (!productType.empty()) ASSERT_NO_FATAL_FAILURE(writeDescription(false, productType));
        ASSERT_NO_FATAL_FAILURE(startRemoteDevice(kUnitAddress, kUnitName, std::to_string(kUnitChannel)));
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("unit-sco accept")), ZB_OK);
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("hf-auto-bcs on")), ZB_OK);
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("connectable")), ZB_OK);
        ASSERT_EQ(remote_->events().take("connectable-done "), "connectable-done 0 1");
        ASSERT_NO_FATAL_FAILURE(attachRegisteredSession("com.corvex.handsfree.sco.tests", 0x6301, 0x64));
        ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(kUnitBytes));
        int32_t result = 0;
        waitFor([&] { return (result = deviceCall(0xfa34f, kHandsfree)) != 202; }, 60s);
        ASSERT_EQ(result, 0) << kelpdLogTail();
        const std::string done = remote_->events().take("hf-slc-done ", 30s);
        ASSERT_FALSE(done.empty()) << kelpdLogTail();
        slc_ = done.substr(std::string("hf-slc-done ").size());
        auto connected = nextCallback(
            [](const testing::Callback& c) {
                return c.id == 0xfa30eu && c.bytes.size() >= 64 && c.u32(56) == kConnectionResult &&
                       (c.u32(48) & kHandsfree) != 0;
            },
            30s);
        ASSERT_TRUE(connected) << kelpdLogTail();
        ASSERT_EQ(connected->u32(60), 0u) << kelpdLogTail();
    }

    // The plug-in's next line that starts with `prefix`; empty when none came.
    std::string pluginLine(const std::string& prefix) {
        for (std::string line = plugin_->readLine(); !line.empty(); line = plugin_->readLine())
            if (line.rfind(prefix, 0) == 0) return line;
        return "";
    }

    std::optional<HelperProcess> plugin_;
    std::string slc_; // the unit's handle of its link

    // The call's audio at `rate` on a phone of `productType` (its controller
    // chipset), with the codec that `codec` names.
    void runCall(const std::string& productType, int rate, int codec, const std::string& codecName);
};

void HandsfreeScoSystemTest::runCall(const std::string& productType, int rate, int codec, const std::string& codecName) {
    ASSERT_NO_FATAL_FAILURE(connectUnit(productType));
    const std::string uid = kUid;
    // The media server checks in, sees the unit's audio device and, once a
    // call is up, asks for its route and starts I/O on its rings.
    plugin_.emplace("soundhostd", std::vector<std::string>{}, std::nullopt, HelperProcess::Output::Standard,
                    "connect\nhello soundhostd\nwait end " + uid + "\nwait property " + uid +
                        " kBTAudioMsgPropertyScoIsEnabled=true\nroute " + uid + " shci rcal " + std::to_string(rate) + "\nwait ready " + uid +
                        "\nstart-rings " + uid + "\nring-tone " + uid + " " + std::to_string(kPluginToneBytes) +
                        "\nring-listen " + uid + " 20000 " + std::to_string(kUnitTonePackets * 48) + "\nwait closed " + uid + "\nquit\n");
    ASSERT_TRUE(plugin_->waitForLine("end " + uid)) << kelpdLogTail();

    // The unit's speaker and microphone gains are taken and answered.
    for (const char* gain : {"AT+VGS=9", "AT+VGM=11"}) {
        remote_->events().drop("hf-line " + slc_ + " ");
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("hf-send " + slc_ + " " + gain)), ZB_OK);
        EXPECT_EQ(remote_->events().take("hf-line " + slc_ + " ", 10s), "hf-line " + slc_ + " OK") << gain;
    }

    // An incoming call. While it rings the unit asks for audio (AT+BCC):
    // the gateway says OK and tells the plug-in, whose call route selects
    // the codec (+BCS); the unit confirms it and the gateway opens the link.
    // The call is answered on the phone.
    const std::string call = tessel::dialtools::addIncomingCall(std::string("5550100"), std::string("Ada"));
    ASSERT_FALSE(call.empty());
    ASSERT_TRUE(waitFor([this] { return countOf(kelpdLogOfCase(), "Sending 'call status changed' notification") >= 1; }, 20s))
        << kelpdLogTail();
    remote_->events().drop("hf-line " + slc_ + " ");
    // The ringing call's indicators, RING and +CLIP come in between.
    const auto nextReply = [this](std::chrono::seconds limit) {
        const auto unsolicited = [](const std::string& text) {
            for (const char* prefix : {"+CIEV:", "RING", "+CLIP:", "+CCWA:"})
                if (text.rfind(prefix, 0) == 0) return true;
            return false;
        };
        const std::string prefix = "hf-line " + slc_ + " ";
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::string();
            const std::string line = remote_->events().take(prefix, left);
            if (line.empty() || !unsolicited(line.substr(prefix.size()))) return line;
        }
    };
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("hf-send " + slc_ + " AT+BCC")), ZB_OK);
    EXPECT_EQ(nextReply(10s), "hf-line " + slc_ + " OK") << kelpdLogTail();
    EXPECT_EQ(nextReply(20s), "hf-line " + slc_ + " +BCS:" + std::to_string(codec)) << kelpdLogTail();
    ASSERT_TRUE(tessel::dialtools::answerCall(call));

    // The route's codec selection and the audio link.
    const std::string connected = remote_->events().take("unit-sco-connected ", 30s);
    ASSERT_FALSE(connected.empty()) << kelpdLogTail();
    ASSERT_EQ(words(connected).size(), 4u) << connected;
    EXPECT_EQ(words(connected)[1], "0") << connected;
    EXPECT_EQ(words(connected)[3], "2") << "eSCO, from the gateway's parameter sets: " << connected;
    EXPECT_GE(countOf(kelpdLogOfCase(), "Setting SCO audio codec to " + codecName + " at sample rate of " +
                                            std::to_string(rate)),
              1u)
        << kelpdLogTail();
    EXPECT_TRUE(waitFor([this] { return countOf(kelpdLogOfCase(), "Received voice audio connected event for device") == 1; }, 10s))
        << kelpdLogTail();

    // The plug-in's tone reaches the unit while the unit's reaches the plug-in.
    const std::string toned = pluginLine("ring-toned " + uid + " ");
    ASSERT_FALSE(toned.empty()) << kelpdLogTail();
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("unit-sco-tone " + std::to_string(kUnitTonePackets))),
              ZB_OK);
    const std::string sent = remote_->events().take("unit-sco-toned ", 30s);
    ASSERT_FALSE(sent.empty());
    const std::string heard = pluginLine("heard " + uid + " ");
    ASSERT_FALSE(heard.empty()) << kelpdLogTail();
    const std::vector<std::string> h = words(heard);
    ASSERT_EQ(h.size(), 4u);
    // Most of the unit's 2880 samples arrive as the tone (a lost packet
    // costs a sample at its edge, the ring's own resets a few more).
    EXPECT_GE(std::stoul(h[3]), 1000u) << heard << " of " << sent;
    const std::vector<std::string> unit = l2cap_test::replyValues(remote_->command("unit-sco-heard"));
    ASSERT_EQ(unit.size(), 4u);
    // The gateway's audio at the unit: the plug-in's tone, not silence.
    EXPECT_GE(std::stoul(unit[1]), 20u) << "packets";
    EXPECT_GE(std::stoul(unit[3]), 1000u) << "tone samples of " << unit[2] << " bytes\n" << kelpdLogTail();

    ASSERT_TRUE(tessel::dialtools::endCall(call));
    ASSERT_EQ(deviceCall(0xfa350, kHandsfree), 0);
    EXPECT_TRUE(plugin_->waitForLine("closed " + uid)) << kelpdLogTail();

    // kelpd's HCI trace decodes: the AT dialogue as HFP, the voice as HCI
    // SCO packets, nothing malformed.
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    ASSERT_TRUE(std::filesystem::exists(tessel::testing::testRoot() / kTrace));
    // tshark 4.0 takes the Read Clock completion for malformed although its
    // 12 bytes are those of the command's return parameters.
    const std::string malformed = "'_ws.malformed && !(bthci_evt.opcode == 0x1407)'";
    EXPECT_EQ(traceFrames(malformed), "") << traceFrames(malformed, true);
    EXPECT_NE(traceFrames("'bthfp && frame contains \"AT+BCC\"'"), "") << "the unit's AT+BCC as HFP";
    EXPECT_NE(traceFrames("bthci_sco"), "") << "SCO data";
    EXPECT_NE(traceFrames("'bthci_evt.code == 0x2c'"), "") << "Synchronous Connection Complete";
}

// A controller without wide band speech (the simulated chip's own id):
// CVSD at 8 kHz.
TEST_F(HandsfreeScoSystemTest, AnsweredCallCarriesCvsdBothWaysOverScoData) {
    runCall("", 8000, 1, "CVSD");
}

// A phone whose controller has wide band speech: the unit's AT+BAC lists
// mSBC, so a 16 kHz route selects it. The simulated air carries the bytes
// as they are.
TEST_F(HandsfreeScoSystemTest, AnsweredCallCarriesMsbcBothWaysOverScoData) {
    runCall("Phone13,1", 16000, 2, "mSBC");
}

} // namespace
} // namespace kelp
