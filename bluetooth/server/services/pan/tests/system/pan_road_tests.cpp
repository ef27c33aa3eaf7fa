// The PAN road: kelpd on the shared air beside the PAN peer (the remote
// device with the stack's PAN commands, on its own controller), each side's
// interface moved into a network namespace of the test. kelpd's gaming
// service connects the peer's PANU service over PSM 0x100F, the two PANU
// sides share a link, its interface is the device-to-device one ("btp2p1",
// the Bluetooth address made locally administered), and ping crosses from
// one namespace to the other. Then the peer connects: refused while no
// registered service publishes the "Local Network" record, let in once one
// does, and ping crosses again. kelpd's HCI trace decodes as BNEP with no
// malformed frame. Skipped (with the reason) where namespaces and TAP
// devices cannot be made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/server/services/tests/system/remote_system_support.h"
#include "bluetooth/stack/profiles/pan/tests/system/pan_network_namespace.h"
#include "platform/deviceports/ethernet.h"
#include "platform/primlib/plist.h"
#include "platform/tethershare/testing/tetherd_process.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::Callback;
using testing::kelpdLogTail;
using tessel::testing::waitFor;

constexpr const char* kPeerAddress = "00:1B:DC:0F:00:64";
constexpr uint8_t kPeerBytes[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x64};
constexpr uint32_t kGaming = 0x800;
constexpr uint64_t kServiceCallback = 0x6400;
constexpr uint64_t kContext = 0x64;
constexpr uint32_t kConnectionResult = 11;
constexpr uint32_t kDisconnectionResult = 12;

using pan_test::missingNetworking;
using pan_test::sh;

using Namespace = pan_test::NetworkNamespace;

class PanRoad : public testing::RemoteSystemTest {
protected:
    void SetUp() override {
        const std::string missing = missingNetworking();
        if (!missing.empty()) GTEST_SKIP() << missing;
        tag_ = std::to_string(::getpid() % 100000);
        // kelpd (through wardend) inherits the prefix: its interfaces are
        // this run's own.
        ::setenv("TESSEL_ETHERNET_PREFIX", ("k" + tag_).c_str(), 1);
        kelpdInterface_ = "k" + tag_ + "btp2p1";
        peerInterface_ = "pp" + tag_;
        subnet_ = "10.64." + std::to_string(::getpid() % 200 + 20);
        // kelpd keeps an HCI trace.
        auto debug = tessel::prim::dict({{"HCITraces", tessel::prim::dict({{"StackDebugEnabled", tessel::prim::num(1)}})}});
        std::filesystem::create_directories(tessel::testing::testRoot() / "Library/Preferences");
        ASSERT_TRUE(tessel::prim::writePlistFile(tessel::testing::testRoot() /
                                                     "Library/Preferences/com.corvex.KelpClient.debug.plist",
                                                 *debug, tessel::prim::PlistFormat::XML)
                        .ok());
        testing::RemoteSystemTest::SetUp();
        if (HasFatalFailure()) return;
        nsKelpd_ = std::make_unique<Namespace>("h64pan-kelpd-" + tag_);
        nsPeer_ = std::make_unique<Namespace>("h64pan-peer-" + tag_);
        ASSERT_TRUE(nsKelpd_->ok() && nsPeer_->ok()) << "ip netns add failed";
    }
    void TearDown() override {
        if (remote_) remote_->command("pan-reset");
        testing::RemoteSystemTest::TearDown();
        nsKelpd_.reset();
        nsPeer_.reset();
        ::unsetenv("TESSEL_ETHERNET_PREFIX");
    }

    // The peer on its own controller: PANU registered with its record, its
    // frames bridged to its own TAP, connectable.
    void startPeer() {
        ASSERT_NO_FATAL_FAILURE(startRemoteDevice(kPeerAddress, "PanPeer", "3"));
        ASSERT_EQ(remote_->events().take("remote-name-set "), "remote-name-set 0");
        ASSERT_EQ(remote_->events().take("remote-eir-set "), "remote-eir-set 0");
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-reset")), ZB_OK);
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-panu record")), ZB_OK);
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-tap " + peerInterface_)), ZB_OK);
        ASSERT_EQ(l2cap_test::replyStatus(remote_->command("connectable")), ZB_OK);
        ASSERT_EQ(remote_->events().take("connectable-done "), "connectable-done 0 1");
    }
    std::optional<Callback> nextServiceEvent(uint32_t code, uint32_t mask, std::chrono::seconds limit = 40s) {
        return nextCallback(
            [&](const Callback& c) {
                return c.id == 0xfa30eu && c.bytes.size() >= 64 && c.u32(56) == code && (c.u32(48) & mask) != 0;
            },
            limit);
    }
    uint64_t localDevice() {
        SessionRequest get(0xfa302);
        get.u64(client_->session());
        SessionReply got;
        EXPECT_EQ(client_->call(get, got), tessel::mach::kSuccess);
        return got.returnCode() == 0 ? got.u64(36) : 0;
    }
    // kelpd answers pages.
    void makeConnectable() {
        const uint64_t device = localDevice();
        SessionRequest r(0xfa30e);
        r.u64(device).u32(1);
        SessionReply reply;
        ASSERT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        ASSERT_EQ(reply.returnCode(), 0);
        ASSERT_TRUE(kelp::testing::waitUntilConnectable(*client_, device)) << kelpdLogTail();
    }
    // Registers (0xfa31d) or removes (0xfa31e) one device-to-device service.
    int32_t registerService(tessel::mach::MsgId id) {
        const uint8_t key[4] = {'g', 'a', 'm', 'e'}, value[6] = {'h', '6', '4', 'p', 'a', 'n'};
        SessionRequest r(id);
        r.ool(key, 4).ool(value, 6).u64(localDevice()).u32(4).u32(6);
        SessionReply reply;
        EXPECT_EQ(client_->call(r, reply), tessel::mach::kSuccess);
        return reply.returnCode();
    }
    bool kelpdInterfaceExists() const { return sh("ip link show " + kelpdInterface_) == 0; }
    std::string traceFrames(const std::string& filter) const {
        const std::filesystem::path trace =
            tessel::testing::testRoot() / "Library/Logs/Bluetooth/kelpd-hci-latest.tscb";
        return testing::tshark(trace, "-d btl2cap.psm==0x100f,btbnep -Y " + filter + " -T fields -e frame.number");
    }

    std::string tag_, kelpdInterface_, peerInterface_, subnet_;
    std::unique_ptr<Namespace> nsKelpd_, nsPeer_;
};

TEST_F(PanRoad, APingCrossesTheGamingServicesDeviceToDeviceLink) {
    ASSERT_NO_FATAL_FAILURE(attachRegisteredSession("com.corvex.pan.tests", kServiceCallback, kContext));
    ASSERT_NO_FATAL_FAILURE(startPeer());
    ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(kPeerBytes));

    ASSERT_EQ(connect(kGaming), 0) << kelpdLogTail();
    auto connected = nextServiceEvent(kConnectionResult, kGaming);
    ASSERT_TRUE(connected) << kelpdLogTail();
    ASSERT_EQ(connected->u32(60), 0u) << kelpdLogTail();
    // The peer names kelpd's address.
    const std::vector<std::string> ind = l2cap_test::splitWords(remote_->events().take("pan-connect-ind ", 10s));
    ASSERT_EQ(ind.size(), 5u) << kelpdLogTail();
    std::string expectedMac = ind[2];
    for (char& c : expectedMac) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Instance 1: the address made locally administered.
    const unsigned first = unsigned(std::stoul(expectedMac.substr(0, 2), nullptr, 16)) | 0x02;
    char head[3];
    std::snprintf(head, sizeof head, "%02x", first);
    expectedMac.replace(0, 2, head);
    ASSERT_EQ(remote_->events().take("pan-open ", 10s), "pan-open 0");
    ASSERT_EQ(l2cap_test::splitWords(remote_->events().take("pan-connected ", 10s)).back(), "0");

    // kelpd's device-to-device interface at that address.
    ASSERT_TRUE(waitFor([&] { return kelpdInterfaceExists(); }, 10s)) << kelpdLogTail();
    FILE* p = ::popen(("cat /sys/class/net/" + kelpdInterface_ + "/address").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char mac[32] = {};
    (void)!std::fgets(mac, sizeof mac, p);
    ::pclose(p);
    EXPECT_EQ(std::string(mac).substr(0, 17), expectedMac);
    ASSERT_TRUE(nsKelpd_->adopt(kelpdInterface_, "", subnet_ + ".1")) << "kelpd's interface";
    ASSERT_TRUE(nsPeer_->adopt(peerInterface_, kPeerAddress, subnet_ + ".2")) << "the peer's interface";

    EXPECT_EQ(nsKelpd_->exec("ping -c 3 -i 0.2 -W 10 " + subnet_ + ".2"), 0)
        << "ping from kelpd's namespace to the peer's\n" << kelpdLogTail();
    EXPECT_EQ(nsPeer_->exec("ping -c 2 -i 0.2 -W 10 " + subnet_ + ".1"), 0) << "and back";

    // The link goes; the interface goes with its last user.
    ASSERT_EQ(deviceCall(0xfa350, kGaming), 0);
    auto gone = nextServiceEvent(kDisconnectionResult, kGaming);
    ASSERT_TRUE(gone) << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return nsKelpd_->exec("ip link show " + kelpdInterface_) != 0; }, 10s))
        << "kelpd's interface is released";

    // Now the peer connects. With no service registered no record invites
    // it, and the link is refused.
    const std::string kelpdAddress = ind[2];
    ASSERT_NO_FATAL_FAILURE(makeConnectable());
    // The peer starts afresh: its reader ends with its links, and its TAP
    // with the reset; the next link makes a new one.
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-reset")), ZB_OK);
    ASSERT_TRUE(waitFor([&] { return nsPeer_->exec("ip link show " + peerInterface_) != 0; }, 10s));
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-panu record")), ZB_OK);
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-tap " + peerInterface_)), ZB_OK);
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-connect " + kelpdAddress + " 0x100f 2 2")), ZB_OK);
    const std::vector<std::string> refused = l2cap_test::splitWords(remote_->events().take("pan-connected ", 30s));
    ASSERT_EQ(refused.size(), 3u) << kelpdLogTail();
    EXPECT_NE(refused[2], "0") << "refused without a record";

    // A registered service publishes the record; the peer is let in and
    // the interface comes back.
    ASSERT_EQ(registerService(0xfa31d), 0) << kelpdLogTail();
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-connect " + kelpdAddress + " 0x100f 2 2")), ZB_OK);
    const std::vector<std::string> accepted = l2cap_test::splitWords(remote_->events().take("pan-connected ", 30s));
    ASSERT_EQ(accepted.size(), 3u) << kelpdLogTail();
    ASSERT_EQ(accepted[2], "0") << kelpdLogTail();
    auto incoming = nextServiceEvent(kConnectionResult, kGaming);
    ASSERT_TRUE(incoming) << kelpdLogTail();
    EXPECT_EQ(incoming->u32(60), 0u);
    ASSERT_TRUE(waitFor([&] { return kelpdInterfaceExists(); }, 10s)) << kelpdLogTail();
    ASSERT_TRUE(nsKelpd_->adopt(kelpdInterface_, "", subnet_ + ".1")) << "kelpd's new interface";
    ASSERT_TRUE(waitFor([&] { return sh("ip link show " + peerInterface_) == 0; }, 10s));
    ASSERT_TRUE(nsPeer_->adopt(peerInterface_, kPeerAddress, subnet_ + ".2")) << "the peer's new interface";
    EXPECT_EQ(nsPeer_->exec("ping -c 2 -i 0.2 -W 10 " + subnet_ + ".1"), 0)
        << "ping over the incoming link\n" << kelpdLogTail();
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-disconnect " + accepted[1])), ZB_OK);
    ASSERT_TRUE(nextServiceEvent(kDisconnectionResult, kGaming)) << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return nsKelpd_->exec("ip link show " + kelpdInterface_) != 0; }, 10s));
    EXPECT_EQ(registerService(0xfa31e), 0);

    if (sh("command -v tshark") != 0) GTEST_SKIP() << "tshark is not installed";
    ASSERT_TRUE(waitFor([&] { return traceFrames("btbnep") != ""; }, 10s)) << "BNEP in kelpd's trace";
    // tshark 4.0 takes the Read Clock completion for malformed (see the
    // audio tests); every other packet must decode.
    EXPECT_EQ(traceFrames("'_ws.malformed && !(bthci_evt.opcode == 0x1407)'"), "");
}

// The network services: the consumer connects the peer's access point as
// a PAN user (its interface "btpan0" at the local address itself), then the
// peer connects kelpd's access point, whose interface "btnap2" is shared
// through tetherd and counts the peer as one host. Ping crosses each.
TEST_F(PanRoad, TheNetworkServicesRunTheUserAndTheAccessPointRoles) {
    constexpr uint32_t kNetworkConsumer = 0x1000, kNetworkProvider = 0x100;
    tessel::tethershare::testing::TetherdProcess tetherd;
    ASSERT_TRUE(tetherd.start({"--max-hosts", "3"}));
    auto tetherdLine = [&](const std::string& prefix) { return tetherd.line(prefix); };
    ASSERT_NO_FATAL_FAILURE(attachRegisteredSession("com.corvex.pan.tests", kServiceCallback, kContext));
    ASSERT_NO_FATAL_FAILURE(startPeer());
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-reset")), ZB_OK);
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-nap 1")), ZB_OK);
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-tap " + peerInterface_)), ZB_OK);
    ASSERT_NO_FATAL_FAILURE(takeRemoteHandle(kPeerBytes));

    // The user role.
    ASSERT_EQ(connect(kNetworkConsumer), 0) << kelpdLogTail();
    auto connected = nextServiceEvent(kConnectionResult, kNetworkConsumer);
    ASSERT_TRUE(connected) << kelpdLogTail();
    ASSERT_EQ(connected->u32(60), 0u) << kelpdLogTail();
    const std::vector<std::string> ind = l2cap_test::splitWords(remote_->events().take("pan-connect-ind ", 10s));
    ASSERT_EQ(ind.size(), 5u) << kelpdLogTail();
    EXPECT_EQ(ind[3], "8") << "the peer answers as access point";
    const std::string user = "k" + tag_ + "btpan0";
    ASSERT_TRUE(waitFor([&] { return sh("ip link show " + user) == 0; }, 10s)) << kelpdLogTail();
    FILE* p = ::popen(("cat /sys/class/net/" + user + "/address").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char mac[32] = {};
    (void)!std::fgets(mac, sizeof mac, p);
    ::pclose(p);
    std::string kelpdMac = ind[2];
    for (char& c : kelpdMac) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string(mac).substr(0, 17), kelpdMac) << "instance 0: the local address itself";
    ASSERT_TRUE(nsKelpd_->adopt(user, "", subnet_ + ".1"));
    ASSERT_TRUE(nsPeer_->adopt(peerInterface_, kPeerAddress, subnet_ + ".2"));
    EXPECT_EQ(nsKelpd_->exec("ping -c 2 -i 0.2 -W 10 " + subnet_ + ".2"), 0) << "over the user's link\n"
                                                                              << kelpdLogTail();
    ASSERT_EQ(deviceCall(0xfa350, kNetworkConsumer), 0);
    ASSERT_TRUE(nextServiceEvent(kDisconnectionResult, kNetworkConsumer)) << kelpdLogTail();
    EXPECT_TRUE(waitFor([&] { return nsKelpd_->exec("ip link show " + user) != 0; }, 10s));

    // The access point: the peer, now a PAN user, connects kelpd.
    ASSERT_NO_FATAL_FAILURE(makeConnectable());
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-reset")), ZB_OK);
    ASSERT_TRUE(waitFor([&] { return nsPeer_->exec("ip link show " + peerInterface_) != 0; }, 10s));
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-panu")), ZB_OK);
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-tap " + peerInterface_)), ZB_OK);
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-connect " + ind[2] + " 0xf 2 8")), ZB_OK);
    const std::vector<std::string> accepted = l2cap_test::splitWords(remote_->events().take("pan-connected ", 30s));
    ASSERT_EQ(accepted.size(), 3u) << kelpdLogTail();
    ASSERT_EQ(accepted[2], "0") << kelpdLogTail();
    auto incoming = nextServiceEvent(kConnectionResult, kNetworkProvider);
    ASSERT_TRUE(incoming) << kelpdLogTail();
    EXPECT_EQ(incoming->u32(60), 0u);
    const std::string nap = "k" + tag_ + "btnap2";
    const std::string started = tetherdLine("started ");
    EXPECT_NE(started.find(" " + nap + " 201 302 500"), std::string::npos) << started;
    EXPECT_EQ(tetherdLine("hosts "), "hosts 1") << "the peer is one host";
    ASSERT_TRUE(waitFor([&] { return sh("ip link show " + nap) == 0; }, 10s)) << kelpdLogTail();
    ASSERT_TRUE(nsKelpd_->adopt(nap, "", subnet_ + ".1"));
    ASSERT_TRUE(waitFor([&] { return sh("ip link show " + peerInterface_) == 0; }, 10s));
    ASSERT_TRUE(nsPeer_->adopt(peerInterface_, kPeerAddress, subnet_ + ".2"));
    EXPECT_EQ(nsPeer_->exec("ping -c 2 -i 0.2 -W 10 " + subnet_ + ".1"), 0) << "over the access point's link\n"
                                                                            << kelpdLogTail();
    ASSERT_EQ(l2cap_test::replyStatus(remote_->command("pan-disconnect " + accepted[1])), ZB_OK);
    ASSERT_TRUE(nextServiceEvent(kDisconnectionResult, kNetworkProvider)) << kelpdLogTail();
    EXPECT_EQ(tetherdLine("hosts "), "hosts 0") << "the last link gave its host back";
    EXPECT_NE(tetherdLine("stopped "), "");
}

} // namespace
} // namespace kelp
