// Two kelpd daemons under their own roots, signed into one PeerRelay
// account at a hub this test runs: they pair their LE radios through the
// cloud pairing exchange and keep each other's LE keys as a pairing; when
// one signs out of the account both undo it.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "bluetooth/server/core/tests/system/kelpd_system_support.h"
#include "bluetooth/server/core/tests/system/two_daemon_support.h"
#include "platform/base/paths.h"
#include "platform/credstore/credstore.h"
#include "platform/deviceports/deviceports.h"
#include "platform/hopwire/hopwire.h"
#include "platform/peerrelay/hub.h"
#include "platform/peerrelay/peerrelay.h"
#include "platform/primlib/plist.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;
using tessel::testing::waitFor;
namespace prim = tessel::prim;
namespace fs = std::filesystem;

class CloudPairingSystemTest : public testing::TwoDaemonSystemTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TwoDaemonSystemTest::SetUp());
        hubPath_ = tessel::testing::testRoot() / ("cloud-hub-" + std::to_string(::getpid()) + ".sock");
        hub_ = tessel::peerrelay::PeerRelayHub::create(hubPath_);
        ASSERT_TRUE(hub_);
        for (Side* side : {&a_, &b_}) {
            Side::Enter in(*side);
            // A device with LE and a name of its own, signed into the account.
            const fs::path description = tessel::paths::resolve("System/Library/DeviceDescription.plist");
            auto read = prim::readPlistFile(description);
            ASSERT_TRUE(read.ok());
            auto all = prim::cast<prim::Dictionary>(read.value());
            ASSERT_TRUE(all);
            auto traits = all->getDict("Traits");
            traits->set("bluetooth-le", true);
            traits->set("UserAssignedDeviceName", "Tessel " + side->name);
            traits->set("DeviceClass", "Pad");
            ASSERT_TRUE(prim::writePlistFile(description, *all, prim::PlistFormat::XML).ok());
            tessel::peerrelay::PeerRelayAccountConfig account;
            account.account.loginID = "family@cloud.example";
            account.hub = hubPath_;
            account.device.uniqueID = account.device.identifier = "device-" + side->name;
            account.device.name = "Tessel " + side->name;
            account.device.modelIdentifier = "Pad1,1";
            account.device.productName = "TesselOS";
            account.device.supportsNimbraPairing = true;
            ASSERT_TRUE(tessel::peerrelay::writeAccountConfig(account));
        }
    }
    void TearDown() override {
        daemons_.clear();
        clients_.clear();
        TwoDaemonSystemTest::TearDown();
        hub_.reset();
    }

    // The side's cloud pairing daemon, on the account's zone; the side's
    // entitlement policy names it, so that its connections carry its identity.
    void startCloudDaemon(const Side& side) {
        {
            Side::Enter in(side);
            const fs::path policyPath = side.root / "System/Library/Security/entitlements.plist";
            auto read = prim::readPlistFile(policyPath);
            ASSERT_TRUE(read.ok());
            auto policy = prim::cast<prim::Dictionary>(read.value());
            ASSERT_TRUE(policy);
            policy->set(fs::canonical(tessel::paths::program("driftpaird")).string(),
                        prim::dict({{"SigningIdentifier", "com.corvex.driftpaird"},
                                    {"BundleIdentifier", "com.corvex.driftpaird"},
                                    {"Entitlements", prim::Dictionary::make()}}));
            ASSERT_TRUE(prim::writePlistFile(policyPath, *policy, prim::PlistFormat::XML).ok());
        }
        const fs::path zone = tessel::testing::testRoot() / ("cloud-zone-" + std::to_string(::getpid())) / "Zone.plist";
        daemons_.push_back(std::make_unique<tessel::testing::HelperProcess>(
            "driftpaird", std::vector<std::string>{"--root", side.root.string(), "--zone", zone.string()}));
        ASSERT_TRUE(daemons_.back()->waitForLine("ready")) << side.name;
    }

    // The side's "BluetoothLE" items: the LE key sets it keeps.
    static size_t leKeySets(const Side& side) {
        Side::Enter in(side);
        tessel::credstore::Query query;
        query.service = "BluetoothLE";
        return tessel::credstore::copyAllItems(query).size();
    }
    // None of the side's stored LE keys (16 bytes or more) is in its log,
    // however its bytes were separated there.
    static void expectKeysNotLogged(const Side& side) {
        SCOPED_TRACE(side.name);
        std::string digits;
        for (char c : side.log())
            if (std::isxdigit(static_cast<unsigned char>(c))) digits += char(std::tolower(static_cast<unsigned char>(c)));
        Side::Enter in(side);
        tessel::credstore::Query query;
        query.service = "BluetoothLE";
        size_t keys = 0;
        for (const auto& item : tessel::credstore::copyAllItems(query)) {
            query.account = item.account;
            const auto withSecret = tessel::credstore::copyItem(query, true);
            ASSERT_TRUE(withSecret && withSecret->secret);
            auto value = prim::readPlist(*withSecret->secret);
            ASSERT_TRUE(value.ok());
            auto set = prim::cast<prim::Dictionary>(value.value());
            ASSERT_TRUE(set);
            // The key set's groups nest the keys one dictionary deeper.
            std::function<void(const prim::Dictionary&)> visit = [&](const prim::Dictionary& d) {
                for (const auto& entry : d) {
                    if (auto inner = prim::cast<prim::Dictionary>(entry.value)) visit(*inner);
                    auto data = prim::cast<prim::Data>(entry.value);
                    if (!data || data->size() < 16) continue;
                    static const char* hex = "0123456789abcdef";
                    std::string text;
                    for (uint8_t b : data->bytes()) text += {hex[b >> 4], hex[b & 15]};
                    ++keys;
                    EXPECT_EQ(digits.find(text), std::string::npos) << "a key in the log";
                }
            };
            visit(*set);
        }
        EXPECT_GT(keys, 0u) << "the peer's LTK and IRK";
    }
    static bool logHas(const Side& side, const std::string& text) {
        return side.log().find(text) != std::string::npos;
    }

    fs::path hubPath_;
    std::unique_ptr<tessel::peerrelay::PeerRelayHub> hub_;
    std::vector<std::unique_ptr<leclient::CommandedProgram>> clients_;
    std::vector<std::unique_ptr<tessel::testing::HelperProcess>> daemons_;
};

TEST_F(CloudPairingSystemTest, TwoDevicesOfOneAccountPairAndUnpairWhenOneSignsOut) {
    a_.unlock();
    b_.unlock();
    clients_.push_back(checkedInClient(a_, "com.test.cloud-a"));
    clients_.push_back(checkedInClient(b_, "com.test.cloud-b"));
    // "device-b" > "device-a": B initiates, A responds.
    for (const Side* side : {&a_, &b_})
        ASSERT_TRUE(waitFor([&] { return logHas(*side, "Completed cloud pairing to PeerRelay device"); }, 60s))
            << side->name << "\n" << side->log();
    ASSERT_TRUE(waitFor([&] { return leKeySets(a_) == 1 && leKeySets(b_) == 1; }, 30s)) << a_.log() << b_.log();
    EXPECT_TRUE(logHas(b_, "Sending 'pairing request' message to PeerRelay device"));
    expectKeysNotLogged(a_);
    expectKeysNotLogged(b_);
    EXPECT_TRUE(logHas(a_, "Received 'InitiatorPairingKeys' message from PeerRelay device"));

    // B signs out: A hears B has left the account, B that it has none.
    {
        Side::Enter in(b_);
        ASSERT_TRUE(tessel::peerrelay::removeAccountConfig());
    }
    ASSERT_TRUE(waitFor([&] { return leKeySets(a_) == 0 && leKeySets(b_) == 0; }, 30s)) << a_.log() << b_.log();
    EXPECT_TRUE(logHas(a_, "as it is no longer signed into our Nimbra account"));
    EXPECT_TRUE(logHas(b_, "Local device is not associated with any Nimbra accounts"));
}

TEST_F(CloudPairingSystemTest, AnotherProcessOnTheCloudPairingListenerIsRefused) {
    a_.unlock();
    clients_.push_back(checkedInClient(a_, "com.test.cloud-a"));
    ASSERT_TRUE(waitFor([&] { return logHas(a_, "Now listening for PeerRelay messages as"); }, 30s)) << a_.log();
    ASSERT_FALSE(logHas(a_, "Failed Registering com.corvex.bluetooth.arklet.hopwire service")) << a_.log();
    // This test process is not the cloud pairing daemon: what it says to the
    // listener is never handled (it would start an upload of the keys).
    Side::Enter in(a_);
    namespace hw = tessel::hopwire;
    auto connection = hw::Connection::createForService("com.corvex.bluetooth.arklet.hopwire", nullptr);
    ASSERT_TRUE(connection);
    connection->setEventHandler([](const hw::Ref<hw::Object>&) {});
    connection->resume();
    auto args = hw::Dictionary::make();
    args->setBool("kEncryptionSupport", true);
    auto message = hw::Dictionary::make();
    message->setString("kMsgId", "EncryptionSupport");
    message->set("kMsgArgs", args);
    ASSERT_TRUE(connection->send(message));
    ASSERT_TRUE(waitFor([&] { return logHas(a_, "Refusing a cloud pairing connection from process"); }, 30s)) << a_.log();
    EXPECT_FALSE(logHas(a_, "Uploading the public key record")) << a_.log();
    connection->cancel();
}

// The relay never delivers: the two devices complete the pairing from each
// other's public key record in the account's cloud zone.
TEST_F(CloudPairingSystemTest, ThePublicKeyRecordsOfTheCloudCompleteThePairing) {
    hub_->setDeliveryMode(tessel::peerrelay::DeliveryMode::Drop);
    a_.unlock();
    b_.unlock();
    // Policies first: a daemon's identity is looked up when it connects.
    clients_.push_back(checkedInClient(a_, "com.test.cloud-a"));
    ASSERT_NO_FATAL_FAILURE(startCloudDaemon(a_));
    clients_.push_back(checkedInClient(b_, "com.test.cloud-b"));
    ASSERT_NO_FATAL_FAILURE(startCloudDaemon(b_));
    for (const Side* side : {&a_, &b_}) {
        ASSERT_TRUE(waitFor([&] { return logHas(*side, "Completed cloud pairing to PeerRelay device"); }, 90s))
            << side->name << "\n" << side->log();
        EXPECT_TRUE(logHas(*side, "Received 'handleArkletKeys' message from PeerRelay device"));
        EXPECT_FALSE(logHas(*side, "Refusing a cloud pairing connection"));
    }
    ASSERT_TRUE(waitFor([&] { return leKeySets(a_) == 1 && leKeySets(b_) == 1; }, 30s)) << a_.log() << b_.log();
    expectKeysNotLogged(a_);
    expectKeysNotLogged(b_);
}

} // namespace
} // namespace kelp
