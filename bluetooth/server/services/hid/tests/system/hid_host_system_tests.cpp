// kelpd's HID host against a keyboard: the simulated keyboard
// (kelp_remote_keyboard, our stack on its own controller) whose HIDP side
// this test scripts on its raw channels. A session connects the HID
// service; the host opens the control and interrupt channels, asks the boot
// keyboard for report protocol and, once it agreed, publishes it as a user
// HID device, which the test reads and asks through kelpd's user HID
// socket as the system's HID layer would: input reports arrive, get and set
// requests go over the air and come back with the keyboard's answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include "bluetooth/server/services/tests/system/remote_system_support.h"
#include "platform/deviceports/user_hid_inspector.h"
#include "platform/primlib/plist.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::kelpdLogTail;
using tessel::testing::waitFor;

constexpr const char* kKeyboardName = "TesselKeys";
constexpr uint32_t kHid = 0x20;
constexpr uint64_t kServiceCallback = 0x6400;
constexpr uint64_t kContext = 0x64;
constexpr uint32_t kConnectionResult = 11;
constexpr uint32_t kDisconnectionResult = 12;
constexpr const char* kHidReturnError = "3758097084"; // 0xE00002BC

std::string hex(const std::string& text) {
    std::string out;
    char b[3];
    for (unsigned char c : text) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::vector<std::string> words(const std::string& line) { return l2cap_test::splitWords(line); }

class HidHostSystemTest : public testing::RemoteSystemTest {
protected:
    void SetUp() override {
        // Each case's keyboard has an address of its own, so cases that run
        // at the same time do not meet on the air.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        keyboardBytes_[5] = name == "TheKeyboardIsPublishedAndCarriesReportsBothWays" ? 0x64 : 0x65;
        char text[18];
        std::snprintf(text, sizeof text, "00:1B:DC:0F:00:%02X", keyboardBytes_[5]);
        keyboardAddress_ = text;
        // kelpd keeps an HCI trace, input reports whole (they are cut to
        // their header unless HID tracing is on).
        auto debug = tessel::prim::dict({{"HCITraces", tessel::prim::dict({{"StackDebugEnabled", tessel::prim::num(1)},
                                                                          {"HIDTrace", tessel::prim::num(1)}})}});
        std::filesystem::create_directories(tessel::testing::testRoot() / "Library/Preferences");
        ASSERT_TRUE(tessel::prim::writePlistFile(tessel::testing::testRoot() /
                                                     "Library/Preferences/com.corvex.KelpClient.debug.plist",
                                                 *debug, tessel::prim::PlistFormat::XML)
                        .ok());
        testing::RemoteSystemTest::SetUp();
    }

    // The keyboard (its Device ID after the name in `setupTail`)
    // connectable and discoverable, a session registered with its pairing
    // agent, and the keyboard found by the session's scan. The host
    // publishes the name it knows when the connection comes up; a keyboard
    // only named by address gets its name from the request its pairing
    // starts, whose answer races the HID channels, so the scan (the
    // keyboard's complete name in its EIR) names it first, as a user's
    // scan does.
    void startKeyboard(const std::string& setupTail = "") {
        ASSERT_NO_FATAL_FAILURE(startRemoteDevice(keyboardAddress_.c_str(), kKeyboardName, setupTail, {},
                                                  "kelp_remote_keyboard", "hid-keyboard-setup"));
        ASSERT_EQ(remote_->events().take("remote-name-set "), "remote-name-set 0");
        ASSERT_EQ(remote_->events().take("remote-eir-set "), "remote-eir-set 0");
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("connectable")), ZB_OK);
        ASSERT_EQ(remote_->events().take("connectable-done "), "connectable-done 0 1");
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("discoverable 2")), ZB_OK);
        ASSERT_EQ(remote_->events().take("discoverable-done "), "discoverable-done 0");
        ASSERT_NO_FATAL_FAILURE(attachRegisteredSession("com.corvex.hid.tests", kServiceCallback, kContext));
        ASSERT_NO_FATAL_FAILURE(discoverRemote());
        ASSERT_EQ(deviceText(0xfa341, remoteHandle_), std::optional<std::string>(kKeyboardName)) << kelpdLogTail();
    }

    // Connects the HID service: the host opens both channels, asks the boot
    // keyboard for report protocol, and publishes it once it agreed. The
    // device's id in kelpd's user HID devices.
    void connectKeyboard() {
        ASSERT_EQ(connect(kHid), 0) << kelpdLogTail();
        // The host opens the control channel, then the interrupt channel.
        const std::vector<std::string> c = words(remote_->events().take("connect-ind 0x11 ", 60s));
        ASSERT_EQ(c.size(), 3u) << kelpdLogTail();
        const std::vector<std::string> i = words(remote_->events().take("connect-ind 0x13 ", 30s));
        ASSERT_EQ(i.size(), 3u) << kelpdLogTail();
        control_ = c[2];
        interrupt_ = i[2];
        EXPECT_EQ(keyboardGets(control_), "71");
        ASSERT_NO_FATAL_FAILURE(keyboardSends(control_, "00"));
        EXPECT_EQ(nextResult(kConnectionResult, 60s), std::optional<uint32_t>(0)) << kelpdLogTail();

        const std::vector<pid_t> starts = testing::kelpdStarts();
        ASSERT_FALSE(starts.empty());
        kelpd_ = starts.back();
        ASSERT_TRUE(waitFor(
            [&] {
                const std::vector<std::string> w = words(ask("list"));
                if (w.size() != 2 || w[0] != "devices") return false;
                id_ = w[1];
                return true;
            },
            30s))
            << ask("list") << "\n"
            << kelpdLogTail();
    }

    // The result of the next service event with `code` for the HID service.
    std::optional<uint32_t> nextResult(uint32_t code, std::chrono::seconds limit) {
        auto cb = nextCallback(
            [&](const testing::Callback& c) {
                return c.id == 0xfa30eu && c.bytes.size() >= 64 && c.u32(56) == code && (c.u32(48) & kHid) != 0;
            },
            limit);
        if (!cb) return std::nullopt;
        return cb->u32(60);
    }

    // One write of the keyboard, waited for.
    void keyboardSends(const std::string& cid, const std::string& bytes) {
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("send " + cid + " " + bytes)), ZB_OK) << bytes;
        ASSERT_FALSE(remote_->events().take("write-done " + cid + " ", 30s).empty()) << bytes;
    }
    // What the keyboard received on a channel next.
    std::string keyboardGets(const std::string& cid) {
        const std::vector<std::string> w = words(remote_->events().take("data " + cid + " ", 30s));
        return w.size() == 3 ? w[2] : "";
    }

    // A request to kelpd's user HID devices, as the HID layer makes it.
    std::string ask(const std::string& request) {
        return tessel::deviceports::inspectUserHid(kelpd_, request, 60000).value_or("(no answer)");
    }

    pid_t kelpd_ = 0;
    std::string control_, interrupt_, id_;
    std::string keyboardAddress_;
    uint8_t keyboardBytes_[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x64};
};

TEST_F(HidHostSystemTest, TheKeyboardIsPublishedAndCarriesReportsBothWays) {
    ASSERT_NO_FATAL_FAILURE(startKeyboard());
    ASSERT_NO_FATAL_FAILURE(connectKeyboard());
    const std::string id = id_, control = control_, interrupt = interrupt_;
    EXPECT_EQ(ask("property " + id + " Transport"), "property string " + hex("Bluetooth"));
    EXPECT_EQ(ask("property " + id + " SerialNumber"), "property string " + hex(keyboardAddress_));
    EXPECT_EQ(ask("property " + id + " Product"), "property string " + hex(kKeyboardName));
    EXPECT_EQ(ask("property " + id + " VendorID"), "property number 1133");
    EXPECT_EQ(ask("property " + id + " ProductID"), "property number 45882");
    EXPECT_EQ(ask("property " + id + " ReportDescriptor").rfind("property data 05010906a101", 0), 0u);

    // An input report reaches the HID layer without its HIDP header.
    ASSERT_NO_FATAL_FAILURE(keyboardSends(interrupt, "a1010000040000000000"));
    EXPECT_TRUE(waitFor([&] { return ask("reports " + id) == "reports 010000040000000000"; }, 30s))
        << ask("reports " + id);

    // A feature report asked by the HID layer goes out as GET_REPORT and
    // the keyboard's DATA answer comes back.
    auto got = std::async(std::launch::async, [&] { return ask("get " + id + " 2 1 16"); });
    EXPECT_EQ(keyboardGets(control), "4301");
    ASSERT_NO_FATAL_FAILURE(keyboardSends(control, "a301aa55"));
    EXPECT_EQ(got.get(), "get 0 01aa55");

    // A feature set goes out as SET_REPORT and its handshake answers it; an
    // output report goes out on the interrupt channel.
    auto set = std::async(std::launch::async, [&] { return ask("set " + id + " 2 1 0203"); });
    EXPECT_EQ(keyboardGets(control), "530203");
    ASSERT_NO_FATAL_FAILURE(keyboardSends(control, "00"));
    EXPECT_EQ(set.get(), "set 0");
    EXPECT_EQ(ask("set " + id + " 1 1 0104"), "set 0");
    EXPECT_EQ(keyboardGets(interrupt), "a20104");
    // An input report cannot be set.
    EXPECT_EQ(ask("set " + id + " 0 1 01"), std::string("set ") + kHidReturnError);

    // Disconnecting the paired keyboard withdraws its device.
    ASSERT_EQ(deviceCall(0xfa350, kHid), 0);
    EXPECT_EQ(nextResult(kDisconnectionResult, 60s), std::optional<uint32_t>(0)) << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return ask("list") == "devices"; }, 30s)) << ask("list");

    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    const std::filesystem::path trace = tessel::testing::testRoot() / "Library/Logs/Bluetooth/kelpd-hci-latest.tscb";
    ASSERT_TRUE(std::filesystem::exists(trace));
    // tshark 4.0 takes the Read Clock completion for malformed although its
    // bytes are those of the command's return parameters.
    const std::string malformed = "-Y '_ws.malformed && !(bthci_evt.opcode == 0x1407)'";
    EXPECT_EQ(testing::tshark(trace, malformed + " -T fields -e frame.number"), "") << testing::tshark(trace, malformed + " -V");
    EXPECT_NE(testing::tshark(trace, "-Y bthid -T fields -e frame.number"), "") << "HID on both channels";
}

// The maker's keyboard idle for the stack's 30 s is suspended, and its next
// report first wakes it; deleting its pairing unplugs the virtual cable
// with the maker's unplug report, whose handshake ends the host's wait.
TEST_F(HidHostSystemTest, TheMakersIdleKeyboardIsSuspendedAndUnpairingUnplugsItsCable) {
    ASSERT_NO_FATAL_FAILURE(startKeyboard("1 76 0x0310"));
    ASSERT_NO_FATAL_FAILURE(connectKeyboard());
    EXPECT_EQ(ask("property " + id_ + " VendorID"), "property number 76");

    // HID_CONTROL SUSPEND after the idle period.
    const std::vector<std::string> suspend = words(remote_->events().take("data " + control_ + " ", 90s));
    ASSERT_EQ(suspend.size(), 3u) << kelpdLogTail();
    EXPECT_EQ(suspend[2], "13");
    ASSERT_NO_FATAL_FAILURE(keyboardSends(interrupt_, "a1010000050000000000"));
    EXPECT_EQ(keyboardGets(control_), "14") << "EXIT_SUSPEND";
    EXPECT_TRUE(waitFor([&] { return ask("reports " + id_) == "reports 010000050000000000"; }, 30s))
        << ask("reports " + id_);

    // Routine 102 deletes the pairing; kelpd answers once the host's wait
    // for the unplug report's handshake has ended.
    auto removed = std::async(std::launch::async, [&] {
        SessionRequest remove(0xfa366);
        remove.u64(pairingAgent_).u64(remoteHandle_);
        SessionReply reply;
        const bool sent = client_->call(remove, reply) == tessel::mach::kSuccess;
        return sent ? reply.returnCode() : -1;
    });
    EXPECT_EQ(keyboardGets(control_), "5341") << "SET_REPORT feature, the maker's unplug report\n" << kelpdLogTail();
    ASSERT_NO_FATAL_FAILURE(keyboardSends(control_, "00"));
    EXPECT_EQ(removed.get(), 0);
    EXPECT_TRUE(waitFor([&] { return testing::countOf(kelpdLogOfCase(), "HID recanted Successfully") == 1; }, 30s))
        << kelpdLogTail();
}

} // namespace
} // namespace kelp
