// kelpd (under its own wardend) and the simulated remote playing a
// fast-connect accessory: a headset of the maker (Device ID vendor 76,
// an audio product) whose feature word offers profile fast connect. It is
// paired through an ordinary hands-free connection first, which also reads
// its SDP records (the database state fast connect compares); then its audio
// service is connected through fast connect (echo exchange, the channel
// opened without signalling, authentication, descriptors, Setup Complete),
// or the usual way when the accessory calls itself a source or stays silent.
// Signed in to the cloud account (the cloud pairing stand-in, driftpaird,
// holding the account's master keys), an accessory offering baseband fast
// connect is first looked for by a short LE scan from a private address of
// the account's cloud identity key, and paged once it is seen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/accessory/tests/system/cloud_daemon_identity.h"
#include "bluetooth/server/accessory/weave_pairing_manager.h"
#include "bluetooth/server/clients/testclient/commanded_program.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/services/tests/system/remote_system_support.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/security/weavePairing/BT_WeavePairing.h"
#include "platform/base/paths.h"
#include "platform/lockvault/lockvault.h"
#include "platform/peerrelay/hub.h"
#include "platform/peerrelay/peerrelay.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::kelpdLogTail;
using tessel::testing::waitFor;

constexpr const char* kAccessoryAddress = "00:1B:DC:0F:00:02";
constexpr uint8_t kAccessoryBytes[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02};
constexpr const char* kAccessoryName = "TesselBuds";
// Device ID source 1, vendor 76, an audio product; feature 21 (profile fast connect).
constexpr const char* kDeviceId = " 1 76 0x2002 1 0x200000";
// The same with feature 19 (baseband fast connect) as well.
constexpr const char* kBasebandDeviceId = " 1 76 0x2002 1 0x280000";
constexpr uint32_t kHandsfree = 0x1;
constexpr uint32_t kAudioSink = 0x10;
constexpr uint64_t kServiceCallback = 0x6200;
constexpr uint64_t kContext = 0x67;
constexpr uint32_t kConnectionResult = 11;
constexpr uint32_t kDisconnectionResult = 12;

class FastConnectSystemTest : public testing::RemoteSystemTest {
protected:
    std::string remoteCommand(const std::string& line) { return remote_->command(line); }

    // The accessory on its own controller; kelpd up with a session that
    // hears every service event and holds the accessory's handle.
    void startAccessoryAndClient(const char* deviceId = kDeviceId) {
        ASSERT_NO_FATAL_FAILURE(startRemoteDevice(kAccessoryAddress, kAccessoryName, std::string("3") + deviceId));
        for (const char* line : {"connectable", "discoverable 2"})
            ASSERT_EQ(l2cap_test::replyStatus(remoteCommand(line)), ZB_OK) << line;
        ASSERT_NE(remote_->events().take("connectable-done 0"), "");
        ASSERT_NO_FATAL_FAILURE(attachRegisteredSession("com.corvex.fastconnect.tests", kServiceCallback, kContext));
        ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(kAccessoryBytes));
    }

    // The results of the next service events with `code`, one for each of
    // `masks`, in whatever order they come: each service reports from its
    // own queue. A mask that heard nothing within `limit` is missing.
    std::map<uint32_t, uint32_t> nextResults(uint32_t code, const std::vector<uint32_t>& masks,
                                             std::chrono::seconds limit = 40s) {
        std::map<uint32_t, uint32_t> results;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (results.size() < masks.size() && std::chrono::steady_clock::now() < until) {
            SessionCallback cb;
            if (client_->receiveCallback(cb, 1000) != tessel::mach::kSuccess) continue;
            if (cb.id != 0xfa30eu || cb.size < 64 || cb.handle() != remoteHandle_ || cb.u32(56) != code) continue;
            for (uint32_t mask : masks)
                if ((cb.u32(48) & mask) != 0) results.emplace(mask, cb.u32(60));
        }
        return results;
    }
    // The result of the next service event with `code` for `mask`.
    std::optional<uint32_t> nextResult(uint32_t code, uint32_t mask, std::chrono::seconds limit = 40s) {
        const auto results = nextResults(code, {mask}, limit);
        if (results.empty()) return std::nullopt;
        return results.begin()->second;
    }

    // Paired (and its records read) through an ordinary hands-free
    // connection, which is then taken down again, its RFCOMM session too.
    void pairThroughHandsfree() {
        ASSERT_EQ(connect(kHandsfree), 0) << kelpdLogTail();
        ASSERT_EQ(nextResult(kConnectionResult, kHandsfree), std::optional<uint32_t>(0u)) << kelpdLogTail();
        // kelpd's address, as the accessory saw it pair.
        const std::string pairing = remote_->events().take("pairing-started ", 1s);
        ASSERT_NE(pairing, "");
        kelpdAddress_ = pairing.substr(pairing.find(' ') + 1);
        ASSERT_TRUE(waitFor([&] { return deviceValue(0xfa347) == std::optional<uint32_t>(0xFFFFFFFF); }, 10s))
            << "the pairing reached the device model";
        ASSERT_TRUE(waitFor([&] { return (deviceValue(0xfa352).value_or(0) & kAudioSink) != 0; }, 10s));
        ASSERT_EQ(deviceCall(0xfa350, kHandsfree), 0);
        ASSERT_EQ(nextResult(kDisconnectionResult, kHandsfree), std::optional<uint32_t>(0u)) << kelpdLogTail();
        // The result comes as the link closes; the session closes after it
        // (DISC and UA on DLCI 0, then its L2CAP channel), and a fast
        // connect's RFCOMM session cannot be made while it stands. The
        // accessory answers kelpd's L2CAP disconnect request before it lets
        // the session go, so kelpd has its answer ahead of anything later.
        ASSERT_TRUE(waitFor(
            [&] {
                return l2cap_test::replyStatus(remoteCommand("hf-session-cid " + kelpdAddress_)) ==
                       ZB_STATUS_NOT_FOUND;
            },
            20s))
            << kelpdLogTail();
        remote_->events().drop("connect-ind ");
    }

    // The audio service connects the usual way: its signalling channel is
    // asked for on PSM 25.
    void expectUsualAudioConnection(std::chrono::seconds limit) {
        EXPECT_EQ(nextResult(kConnectionResult, kAudioSink, limit), std::optional<uint32_t>(0u)) << kelpdLogTail();
        EXPECT_NE(remote_->events().take("connect-ind 0x19", 5s), "") << kelpdLogTail();
    }

    // The devices the local device lists as connecting (0xFA314), as the
    // session's handles.
    std::vector<uint64_t> connectingDevices() {
        SessionRequest getDefault(0xfa302);
        getDefault.u64(client_->session());
        SessionReply local;
        EXPECT_EQ(client_->call(getDefault, local), tessel::mach::kSuccess);
        if (local.returnCode() != 0) return {};
        SessionRequest r(0xfa314);
        r.u64(local.u64(36)).u32(16);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        EXPECT_EQ(reply.returnCode(), 0);
        if (reply.returnCode() != 0) return {};
        const std::vector<uint8_t> region = reply.region();
        std::vector<uint64_t> handles(std::min<size_t>(reply.u32(52), region.size() / 8));
        if (!handles.empty()) std::memcpy(handles.data(), region.data(), handles.size() * 8);
        return handles;
    }

    // kelpd's fast-connect lines (both kinds), for failure messages.
    std::string fastConnectLines() const {
        std::string lines;
        const std::string log = kelpdLogOfCase();
        for (size_t at = 0, end; at < log.size(); at = end + 1) {
            end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            const std::string line = log.substr(at, end - at);
            if (line.find("FastConnect") != std::string::npos || line.find("FastconnectACL") != std::string::npos ||
                line.find("PolicyMgr") != std::string::npos)
                lines += line + "\n";
        }
        return lines;
    }

    // The account's master keys at the cloud stand-in: as another device of
    // the account made them.
    static constexpr std::array<uint8_t, 16> kMasterKey = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                                           0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
    static constexpr std::array<uint8_t, 16> kMasterHint = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
                                                            0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f};

    // Before kelpd starts: the device unlocked since boot (the LE managers
    // track unpaired advertisers only then), with LE, keeping an HCI trace;
    // the cloud stand-in serving the signed-in account that holds the
    // master keys; and the device signed in to the account.
    void signInToTheCloud() {
        namespace prim = tessel::prim;
        cloudCase_ = true;
        ASSERT_TRUE(tessel::lockvault::setLockState(tessel::lockvault::kLockStateUnlocked));
        const std::filesystem::path description = tessel::paths::resolve("System/Library/DeviceDescription.plist");
        auto read = prim::readPlistFile(description);
        ASSERT_TRUE(read.ok());
        auto all = prim::cast<prim::Dictionary>(read.value());
        ASSERT_TRUE(all);
        all->getDict("Traits")->set("bluetooth-le", true);
        ASSERT_TRUE(prim::writePlistFile(description, *all, prim::PlistFormat::XML).ok());
        auto debug = tessel::prefs::Domain::open(kDebugSettingsDomain);
        ASSERT_TRUE(debug.ok());
        ASSERT_TRUE((*debug)->setValue("HCITraces", prim::dict({{"StackDebugEnabled", prim::num(1)}})).ok());
        ASSERT_TRUE((*debug)->synchronize().ok());

        ASSERT_NO_FATAL_FAILURE(trustCloudPairingDaemon(true));
        forgetTheCloud();
        cloud_.emplace("driftpaird", "driftpaird-" + std::to_string(::getpid()));
        ASSERT_TRUE(cloud_->valid());
        ASSERT_EQ(cloud_->lineStartingWith("ready"), "ready");
        ASSERT_TRUE(cloud_->command("plant master 02" + hex(kMasterKey.data(), 16) + hex(kMasterHint.data(), 16)));
        ASSERT_EQ(cloud_->lineStartingWith("planted "), "planted master");

        hubPath_ = tessel::testing::testRoot() / ("cloud-hub-" + std::to_string(::getpid()) + ".sock");
        hub_ = tessel::peerrelay::PeerRelayHub::create(hubPath_);
        ASSERT_TRUE(hub_);
        tessel::peerrelay::PeerRelayAccountConfig account;
        account.account.loginID = "family@cloud.example";
        account.hub = hubPath_;
        account.device.uniqueID = account.device.identifier = "device-phone";
        account.device.name = "Tessel Phone";
        account.device.modelIdentifier = "Phone1,1";
        account.device.productName = "TesselOS";
        account.device.supportsNimbraPairing = true;
        ASSERT_TRUE(tessel::peerrelay::writeAccountConfig(account));
    }
    // What an earlier sign-in left: the stand-in's account and zone, the
    // sign-in, the stored sign-in status.
    static void forgetTheCloud() {
        std::error_code ignored;
        std::filesystem::remove_all(tessel::testing::testRoot() / "Library/CloudPairing", ignored);
        (void)tessel::peerrelay::removeAccountConfig();
        if (auto domain = tessel::prefs::Domain::open(kWeaveSignInDomain); domain.ok()) {
            (void)(*domain)->removeValue(kWeaveSignInKey);
            (void)(*domain)->synchronize();
        }
    }
    void TearDown() override {
        RemoteSystemTest::TearDown();
        if (!cloudCase_) return;
        if (cloud_) EXPECT_EQ(cloud_->finish(), 0);
        cloud_.reset();
        hub_.reset();
        forgetTheCloud();
        // A device just booted again, as the other cases find it.
        EXPECT_TRUE(tessel::lockvault::simulateBoot());
        ASSERT_NO_FATAL_FAILURE(trustCloudPairingDaemon(false));
    }

    static std::string hex(const uint8_t* bytes, size_t length) {
        static const char* digits = "0123456789abcdef";
        std::string text;
        for (size_t i = 0; i < length; ++i) text += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
        return text;
    }
    // Whether `text` is a private address of the account's cloud identity
    // key (the master key's encryption of the hint): its random part, top
    // bits 01, followed by that part's hash.
    static bool resolvedByTheCloudKey(const std::string& text) {
        uint8_t irk[16], address[6], hash[3];
        return WP_AesEncryptBlock(kMasterKey.data(), kMasterHint.data(), irk) == ZB_OK &&
               l2cap_test::parseAddress(text, address) && (address[0] & 0xC0) == 0x40 &&
               ZB_SMP_AddressHash(irk, address, hash) == ZB_OK && std::memcmp(hash, address + 3, 3) == 0;
    }
    // kelpd's HCI trace so far, as the steps of the LE step and the page:
    // "address cloud" or "address own" (LE Set Random Address, by whether
    // the cloud key resolves it), "scan from random" or "scan from public"
    // (LE Set Scan Parameters), "scan on" and "scan off", "page ADDRESS"
    // (Create Connection) and "link down" (Disconnection Complete).
    std::vector<std::string> hciSteps() const {
        const std::filesystem::path trace = tessel::testing::testRoot() / "Library/Logs/Bluetooth/kelpd-hci-latest.tscb";
        const std::vector<std::string> frames = l2cap_test::tshark(
            trace, "-Y 'bthci_cmd.opcode in {0x2005, 0x200b, 0x200c, 0x0405} || bthci_evt.code == 0x05' -T fields "
                   "-e bthci_cmd.opcode -e bthci_cmd.bd_addr -e bthci_cmd.le_own_address_type -e bthci_cmd.le_scan_enable");
        std::vector<std::string> steps;
        for (const std::string& frame : frames) {
            std::vector<std::string> f;
            for (size_t at = 0;;) {
                const size_t tab = frame.find('\t', at);
                f.push_back(frame.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
                if (tab == std::string::npos) break;
                at = tab + 1;
            }
            f.resize(4);
            std::string address = f[1];
            std::transform(address.begin(), address.end(), address.begin(),
                           [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); });
            if (f[0].empty()) steps.push_back("link down");
            else if (f[0] == "0x2005") steps.push_back(resolvedByTheCloudKey(address) ? "address cloud" : "address own");
            else if (f[0] == "0x200b") steps.push_back(f[2] == "0x01" ? "scan from random" : "scan from public");
            else if (f[0] == "0x200c") steps.push_back(f[3] == "0x01" ? "scan on" : "scan off");
            else steps.push_back("page " + address);
        }
        return steps;
    }
    // Whether `wanted` stands in `steps` in its order (with others between).
    static bool inOrder(const std::vector<std::string>& steps, const std::vector<std::string>& wanted) {
        auto at = steps.begin();
        for (const std::string& step : wanted) {
            at = std::find(at, steps.end(), step);
            if (at == steps.end()) return false;
            ++at;
        }
        return true;
    }
    static std::string printed(const std::vector<std::string>& steps) { return ::testing::PrintToString(steps); }

    bool cloudCase_ = false;
    std::filesystem::path hubPath_;
    std::unique_ptr<tessel::peerrelay::PeerRelayHub> hub_;
    std::optional<leclient::CommandedProgram> cloud_;
    std::string kelpdAddress_;
};

TEST_F(FastConnectSystemTest, AudioConnectsThroughFastConnect) {
    ASSERT_NO_FATAL_FAILURE(startAccessoryAndClient());
    ASSERT_NO_FATAL_FAILURE(pairThroughHandsfree());
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("accessory sink")), ZB_OK);

    ASSERT_EQ(connect(kAudioSink), 0);
    // The 34-byte block behind its 16-bit length, answered with the accessory's own channel.
    EXPECT_EQ(remote_->events().take("fc-echo-req ", 20s), "fc-echo-req 36") << kelpdLogTail();
    EXPECT_EQ(remote_->events().take("fc-echo-rsp ").substr(0, 14), "fc-echo-rsp 2 ");
    // Descriptors after authentication, then the configure and Setup Complete.
    EXPECT_NE(remote_->events().take("fc-msg 3 ", 20s), "") << fastConnectLines();
    // The daemon's audio descriptor: its versions and its stream endpoints.
    const std::string audio = remote_->events().take("fc-a2dp-desc ");
    EXPECT_EQ(audio.substr(0, 21), "fc-a2dp-desc 102 103 ") << audio;
    EXPECT_EQ(audio.find(" 0", 20), std::string::npos) << "no endpoints: " << audio;
    EXPECT_EQ(remote_->events().take("fc-sent 4 "), "fc-sent 4 0");
    EXPECT_EQ(remote_->events().take("fc-msg 5 "), "fc-msg 5 18") << "version, A2DP with its two endpoints";
    EXPECT_EQ(remote_->events().take("fc-channels-open "), "fc-channels-open 16");
    EXPECT_EQ(remote_->events().take("fc-sent 6 "), "fc-sent 6 0");

    EXPECT_EQ(nextResult(kConnectionResult, kAudioSink), std::optional<uint32_t>(0u)) << kelpdLogTail();
    // The fast-connect channel goes once the set-up is over; no channel was
    // asked for through signalling.
    EXPECT_NE(remote_->events().take("fc-channel-closed ", 10s), "") << kelpdLogTail();
    EXPECT_EQ(remote_->events().count("connect-ind "), 0u);
    const std::string log = kelpdLogOfCase();
    // The sink is the A2DP client's, with its record and stream.
    for (const char* line : {"Authentication took", "Setup Complete with profiles 10", "Total connection took",
                             "parseA2DPEndpoints Creating A2DPAudioDevice", "Fast Connect A2DP Setup Complete result 0"})
        EXPECT_NE(log.find(line), std::string::npos) << line << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return (deviceValue(0xfa351).value_or(0) & kAudioSink) != 0; }, 10s))
        << "the audio service is connected";

    // The adopted signalling channel closes as an opened one would.
    ASSERT_EQ(deviceCall(0xfa350, kAudioSink), 0);
    EXPECT_EQ(nextResult(kDisconnectionResult, kAudioSink), std::optional<uint32_t>(0u)) << kelpdLogTail();
}

// An accessory that is also a hands-free unit gets both profiles from one
// exchange: the gateway's descriptor is read by the accessory's own reader,
// the unit's answer sets up the gateway's side, and both connect.
TEST_F(FastConnectSystemTest, HandsfreeAndAudioConnectThroughFastConnect) {
    ASSERT_NO_FATAL_FAILURE(startAccessoryAndClient());
    ASSERT_NO_FATAL_FAILURE(pairThroughHandsfree());
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("accessory sink 11")), ZB_OK);

    ASSERT_EQ(connect(kAudioSink), 0);
    EXPECT_EQ(remote_->events().take("fc-echo-req ", 20s), "fc-echo-req 36") << kelpdLogTail();
    EXPECT_NE(remote_->events().take("fc-msg 3 ", 20s), "") << fastConnectLines();
    // Version 104, the gateway's features and indicator maxima, its hold
    // options, the vendor value without a voice-trigger state (7), its
    // channel, and the RFCOMM link on server channel 8 with 255 credits.
    const std::string handsfree = remote_->events().take("fc-hfp-desc ");
    EXPECT_EQ(handsfree.substr(0, 16), "fc-hfp-desc 104 ") << handsfree;
    EXPECT_NE(handsfree.find(" 113551"), std::string::npos) << handsfree;
    EXPECT_NE(handsfree.find(" 7 1 8 255 "), std::string::npos) << handsfree;
    EXPECT_EQ(remote_->events().take("fc-sent 4 "), "fc-sent 4 0");
    EXPECT_EQ(remote_->events().take("fc-channels-open ", 20s), "fc-channels-open 17") << fastConnectLines();
    EXPECT_EQ(remote_->events().take("fc-sent 6 "), "fc-sent 6 0");

    const auto connected = nextResults(kConnectionResult, {kAudioSink, kHandsfree});
    EXPECT_EQ(connected, (std::map<uint32_t, uint32_t>{{kAudioSink, 0u}, {kHandsfree, 0u}})) << kelpdLogTail();
    // The unit's features from its descriptor reached the gateway; the
    // fast-connect manager's summary may come after the results. Looked
    // for from the fast connect on: the pairing's connection logged its own.
    auto sinceFastConnect = [this] {
        const std::string log = kelpdLogOfCase();
        const size_t from = log.find("Compose Profile Descriptor");
        return from == std::string::npos ? std::string() : log.substr(from);
    };
    for (const char* line : {"Setup Complete with profiles 11", "Remote BRSF has feature bits bf", "Fast Connect HFP Setup Complete result 0",
                             "Now tracking handle"})
        EXPECT_TRUE(waitFor([&] { return sinceFastConnect().find(line) != std::string::npos; }, 10s))
            << line << kelpdLogTail();
    // The profiles complete in the descriptor's order, audio then
    // hands-free, though their services report in either order.
    const std::string log = sinceFastConnect();
    EXPECT_LT(log.find("Fast Connect A2DP Setup Complete result 0"), log.find("Fast Connect HFP Setup Complete result 0"))
        << fastConnectLines();
    EXPECT_TRUE(waitFor([&] { return (deviceValue(0xfa351).value_or(0) & kHandsfree) != 0; }, 10s))
        << "the hands-free service is connected";
}

// A paired accessory offering baseband fast connect goes through it first:
// with the phone signed out of the cloud account there is no cloud identity
// key, so the LE step is skipped and the device handed back, and profile
// fast connect connects its audio.
TEST_F(FastConnectSystemTest, BasebandFastConnectSkipsItsLeStepAndHandsOver) {
    ASSERT_NO_FATAL_FAILURE(startAccessoryAndClient(kBasebandDeviceId));
    ASSERT_NO_FATAL_FAILURE(pairThroughHandsfree());
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("accessory sink")), ZB_OK);

    ASSERT_EQ(connect(kAudioSink), 0);
    EXPECT_EQ(remote_->events().take("fc-echo-req ", 20s), "fc-echo-req 36") << kelpdLogTail();
    EXPECT_NE(remote_->events().take("fc-sent 6 ", 20s), "") << fastConnectLines();
    EXPECT_EQ(nextResult(kConnectionResult, kAudioSink), std::optional<uint32_t>(0u)) << kelpdLogTail();
    const std::string log = kelpdLogOfCase();
    const size_t start = log.find("Start BBFC");
    EXPECT_NE(start, std::string::npos) << kelpdLogTail();
    EXPECT_NE(log.find("Fail to set Nimbra RPA, skip BBFC", start), std::string::npos) << kelpdLogTail();
    EXPECT_EQ(log.find("Failed to create session"), std::string::npos) << kelpdLogTail();
}

// Signed in to the cloud account, baseband fast connect runs its LE step
// before it pages the accessory that went out of range: the LE managers
// pause, the local LE address becomes a private address of the account's
// cloud identity key, the daemon's own session scans, the accessory's
// advertisement (from its classic address) ends the scan at once, and the
// device is handed back and paged; profile fast connect then connects its
// audio, and the address, the observer and the LE connection manager are
// restored.
TEST_F(FastConnectSystemTest, BasebandFastConnectFindsTheAdvertisingAccessoryBeforeThePage) {
    ASSERT_NO_FATAL_FAILURE(signInToTheCloud());
    ASSERT_NO_FATAL_FAILURE(startAccessoryAndClient(kBasebandDeviceId));
    ASSERT_TRUE(
        waitFor([&] { return kelpdLogOfCase().find("Cloud master keys are updated") != std::string::npos; }, 60s))
        << "signed in with the account's keys" << kelpdLogTail();
    // Unlocked since boot, kelpd opens its device settings a while after it
    // starts and reloads every device from them; a device paired before
    // that would lose the Device ID its pairing read (nothing could be
    // stored yet), and with it the features that lead to fast connect.
    ASSERT_TRUE(waitFor([&] { return settingsGateOpened(1); }, 20s)) << kelpdLogTail();
    ASSERT_NO_FATAL_FAILURE(pairThroughHandsfree());
    // kelpd asks the accessory's name once it is paired; the link must not
    // go while that request is out, or the name stays unknown.
    ASSERT_TRUE(waitFor([&] { return deviceText(0xfa341, remoteHandle_) == std::optional<std::string>(kAccessoryName); },
                        10s))
        << kelpdLogTail();
    // The accessory leaves: its link goes down, at kelpd too.
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("drop " + kelpdAddress_)), ZB_OK);
    ASSERT_TRUE(waitFor(
        [&] { return l2cap_test::replyValues(remoteCommand("links")) == std::vector<std::string>{"0", "0"}; }, 10s));
    ASSERT_TRUE(waitFor([&] { return inOrder(hciSteps(), {"link down"}); }, 10s)) << printed(hciSteps());
    // Back, it advertises from its public address, its classic one.
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("accessory sink")), ZB_OK);
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("le-advertise on")), ZB_OK);
    ASSERT_EQ(remote_->events().take("le-advertise-done ", 10s), "le-advertise-done 0");

    ASSERT_EQ(connect(kAudioSink), 0);
    EXPECT_EQ(remote_->events().take("fc-echo-req ", 20s), "fc-echo-req 36") << kelpdLogTail();
    EXPECT_NE(remote_->events().take("fc-sent 6 ", 20s), "") << fastConnectLines();
    EXPECT_EQ(nextResult(kConnectionResult, kAudioSink), std::optional<uint32_t>(0u)) << kelpdLogTail();

    // The step's lines in order up to the scan's end; from there the hand
    // over (with the echo on the new link) and the restoring of the LE
    // managers go on side by side.
    const std::string stopped = "LE stop scanning for session \"com.corvex.bluetooth.Server.FastconnectACL\"";
    const std::vector<std::vector<std::string>> chains = {
        {"Start BBFC", "leConnectionManagerPaused", "leScanPaused", "add EventListener In Paused",
         "Start LE scanning for session \"com.corvex.bluetooth.Server.FastconnectACL\"", "Found devie \"TesselBuds\" ",
         stopped},
        {stopped, "startConnectServices supportsProfileFastConnect:1", "Sent Fast Connect Echo Request"},
        {stopped, "Resume leScan", "leScanResumed", "leConnectionManagerResumed"}};
    EXPECT_TRUE(waitFor([&] { return kelpdLogOfCase().find("leConnectionManagerResumed") != std::string::npos; }, 10s))
        << fastConnectLines();
    const std::string log = kelpdLogOfCase();
    for (const auto& chain : chains) {
        size_t at = 0;
        for (const std::string& step : chain) {
            at = log.find(step, at);
            ASSERT_NE(at, std::string::npos) << "missing or out of order: " << step << "\n" << fastConnectLines();
        }
    }
    for (const char* skipped : {"Fail to set Nimbra RPA, skip BBFC", "Fail to set RPA, skip BBFC", "skipp BBFC",
                                "LE Scan timeout for session", "Previous connection request wasn't completed"})
        EXPECT_EQ(log.find(skipped), std::string::npos) << skipped << "\n" << fastConnectLines();

    // What the controller was told: the scan ran from the cloud key's
    // private address and ended before the accessory was paged; the
    // self-rotating address came back after it.
    const std::string page = "page " + std::string(kAccessoryAddress);
    EXPECT_TRUE(waitFor(
        [&] {
            const std::vector<std::string> steps = hciSteps();
            return inOrder(steps, {"link down", "address cloud", "scan from random", "scan on", "scan off", page}) &&
                   inOrder(steps, {"link down", "address cloud", "scan off", "address own"});
        },
        10s))
        << printed(hciSteps());
}

// An accessory that calls itself a source is refused (4507) and its audio
// connects the usual way.
TEST_F(FastConnectSystemTest, SourcePeerIsRefusedAndConnectsTheUsualWay) {
    ASSERT_NO_FATAL_FAILURE(startAccessoryAndClient());
    ASSERT_NO_FATAL_FAILURE(pairThroughHandsfree());
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("accessory source")), ZB_OK);

    ASSERT_EQ(connect(kAudioSink), 0);
    EXPECT_NE(remote_->events().take("fc-echo-rsp 2 ", 20s), "") << kelpdLogTail();
    expectUsualAudioConnection(40s);
    const std::string log = kelpdLogOfCase();
    EXPECT_NE(log.find("PFC Source Not Supported"), std::string::npos) << kelpdLogTail();
    EXPECT_NE(log.find("fastConnectEchoRspEvent failed with status 4507"), std::string::npos) << kelpdLogTail();
    EXPECT_EQ(remote_->events().count("fc-msg "), 0u);
}

// An accessory that never answers the echo: the request times out and the
// audio connects the usual way. While fast connect waits for the echo (no
// connection record yet) the device is listed as connecting.
TEST_F(FastConnectSystemTest, SilentPeerFallsBackToTheUsualRoad) {
    ASSERT_NO_FATAL_FAILURE(startAccessoryAndClient());
    ASSERT_NO_FATAL_FAILURE(pairThroughHandsfree());
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("accessory silent")), ZB_OK);
    EXPECT_EQ(connectingDevices(), std::vector<uint64_t>{});

    ASSERT_EQ(connect(kAudioSink), 0);
    EXPECT_EQ(remote_->events().take("fc-echo-req ", 20s), "fc-echo-req 36") << kelpdLogTail();
    EXPECT_EQ(connectingDevices(), std::vector<uint64_t>{remoteHandle_}) << kelpdLogTail();
    expectUsualAudioConnection(120s);
    EXPECT_EQ(remote_->events().count("fc-echo-rsp "), 0u);
}

// The link drops while the echo is outstanding (the stack drops that echo
// without an answer): the attempt ends as a failed echo and the audio
// connects the usual way; a later fast connect to the device runs whole
// instead of being refused as one already under way.
TEST_F(FastConnectSystemTest, LinkLostUnderTheEchoEndsTheAttemptAndTheNextRuns) {
    ASSERT_NO_FATAL_FAILURE(startAccessoryAndClient());
    ASSERT_NO_FATAL_FAILURE(pairThroughHandsfree());
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("accessory silent")), ZB_OK);

    ASSERT_EQ(connect(kAudioSink), 0);
    ASSERT_EQ(remote_->events().take("fc-echo-req ", 20s), "fc-echo-req 36") << kelpdLogTail();
    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("drop " + kelpdAddress_)), ZB_OK);
    expectUsualAudioConnection(60s);
    EXPECT_NE(kelpdLogOfCase().find("went down with the echo request outstanding"), std::string::npos) << kelpdLogTail();
    ASSERT_EQ(deviceCall(0xfa350, kAudioSink), 0);
    ASSERT_EQ(nextResult(kDisconnectionResult, kAudioSink), std::optional<uint32_t>(0u)) << kelpdLogTail();

    ASSERT_EQ(l2cap_test::replyStatus(remoteCommand("accessory sink")), ZB_OK);
    remote_->events().drop("fc-");
    ASSERT_EQ(connect(kAudioSink), 0);
    EXPECT_EQ(remote_->events().take("fc-echo-req ", 20s), "fc-echo-req 36") << kelpdLogTail();
    EXPECT_NE(remote_->events().take("fc-sent 6 ", 20s), "") << fastConnectLines();
    EXPECT_EQ(nextResult(kConnectionResult, kAudioSink), std::optional<uint32_t>(0u)) << kelpdLogTail();
    EXPECT_EQ(kelpdLogOfCase().find("ignoring duplicate request"), std::string::npos) << fastConnectLines();
}

} // namespace
} // namespace kelp
