// Pairing agent messages of the LE attribute service: agent registration
// with and without the programmatic-pairing right, pairing answers with
// passkeys and out-of-band data, pair and unpair, private mode, and the
// three pairing events.
#include <gtest/gtest.h>

#include <algorithm>

#include "bluetooth/server/clients/le_hopwire_session.h"
#include "bluetooth/server/clients/tests/hopwire_test_support.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using testing::runMainUntil;

bool logged(const std::string& text) {
    return tessel::testing::readFile(tessel::log::logFilePath()).find(text) != std::string::npos;
}

class LePairingAgentTest : public ::testing::Test {
protected:
    void TearDown() override {
        client.reset();
        EXPECT_TRUE(runMainUntil([] { return AppManager::instance()->sessionCount() == 0; }));
        AppManager::instance()->setPowerStateSource(nullptr);
    }
    void start(std::initializer_list<const char*> entitlements) {
        client = testing::checkedInClient(&session, "com.test.agent", entitlements);
        ASSERT_NE(session, nullptr);
    }
    // Registers as an agent asking for programmatic pairing; waits for it.
    void registerAgent() {
        auto a = hw::Dictionary::make();
        a->setInt64("kSHMsgArgProgrammaticPairing", 1);
        client->send(kSHMsgIdPairingAgentRegistered, a);
        settle();
    }
    // A message handled after every earlier one: its reply has come back.
    void settle() { ASSERT_TRUE(client->request(kSHMsgIdPairingAgentRetrievePairedDevices)); }
    static hw::Ref<hw::Dictionary> answer(const LePeerId& device, int64_t type, int64_t accept) {
        auto a = hw::Dictionary::make();
        a->set(kSHMsgArgDeviceUUID, hw::UUID::make(device));
        a->setInt64("kSHMsgArgPairingType", type);
        a->setInt64("kSHMsgArgPairingAccept", accept);
        return a;
    }
    static size_t responses() { return LeSecurityManager::instance()->pendingResponses().size(); }
    LeHopwireSession* session = nullptr;
    std::unique_ptr<testing::PairedClient> client;
};

TEST_F(LePairingAgentTest, WithoutTheRightAnAgentIsOrdinaryAndItsAnswersAreIgnored) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    EXPECT_FALSE(session->receiveSystemEvents());
    ASSERT_NO_FATAL_FAILURE(registerAgent());
    EXPECT_EQ(AppManager::instance()->pairingAgentMode(session->managerSession()), 1);
    EXPECT_TRUE(session->receiveSystemEvents()) << "an agent sees the full device dictionaries";

    const LePeerId device{0xA9, 0x01};
    const size_t before = responses();
    auto pass = answer(device, 2, 1);
    pass->setInt64("kSHMsgArgPairingPasskey", 123456);
    client->send(kSHMsgIdPairingAgentRespondToPairing, pass);
    auto pair = hw::Dictionary::make();
    pair->set(kSHMsgArgDeviceUUID, hw::UUID::make(device));
    client->send(kSHMsgIdPairingAgentPair, pair);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(responses(), before);
    EXPECT_TRUE(logged("Ignoring response as session \""));
    const auto ids = client->ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kSHMsgIdPairingAgentPairingCompleted), 0)
        << "pairing needs the right";

    client->send(kSHMsgIdPairingAgentUnregistered);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(AppManager::instance()->pairingAgentMode(session->managerSession()), 0);
}

TEST_F(LePairingAgentTest, ProgrammaticAgentAnswersReachTheSecurityManager) {
    ASSERT_NO_FATAL_FAILURE(start({"com.corvex.Kelpserv.programmaticPairing"}));
    ASSERT_NO_FATAL_FAILURE(registerAgent());
    ASSERT_EQ(AppManager::instance()->pairingAgentMode(session->managerSession()), 2);

    const LePeerId device{0xA9, 0x02};
    LeOobData oob;
    oob.random.fill(0x11);
    oob.confirm.fill(0x22);
    const std::vector<uint8_t> wire = oob.serialize();

    auto withPasskey = answer(device, 4, 1);
    withPasskey->setInt64("kSHMsgArgPairingPasskey", 999999);
    auto withData = answer(device, 5, 1);
    withData->setData("kSHMsgArgPairingData", wire);
    auto shortData = answer(device, 5, 1);
    shortData->setData("kSHMsgArgPairingData", std::vector<uint8_t>(wire.begin(), wire.end() - 1));
    auto emptyData = answer(device, 5, 1);
    emptyData->setData("kSHMsgArgPairingData", std::vector<uint8_t>());
    auto badType = answer(device, 1, 1);
    badType->setString("kSHMsgArgPairingAccept", "yes");

    struct Case {
        const char* what;
        hw::Ref<hw::Dictionary> message;
        bool reaches;
        uint32_t passkey;
        bool oob;
        bool oobZeroed;
    };
    const Case cases[] = {
        {"accepted passkey", withPasskey, true, 999999, false, false},
        {"rejected passkey needs none", answer(device, 1, 0), true, 0, false, false},
        {"accepted passkey without one", answer(device, 2, 1), false, 0, false, false},
        {"a type without a passkey", answer(device, 3, 1), true, 0, false, false},
        {"out-of-band data", withData, true, 0, true, false},
        {"33 bytes: zeroed values", shortData, true, 0, true, true},
        {"empty out-of-band data", emptyData, false, 0, false, false},
        {"a wrongly typed accept flag", badType, false, 0, false, false},
    };
    for (const Case& c : cases) {
        const size_t before = responses();
        client->send(kSHMsgIdPairingAgentRespondToPairing, c.message);
        ASSERT_NO_FATAL_FAILURE(settle());
        const auto all = LeSecurityManager::instance()->pendingResponses();
        ASSERT_EQ(all.size(), before + (c.reaches ? 1 : 0)) << c.what;
        if (!c.reaches) continue;
        const LePairingResponse& r = all.back();
        EXPECT_EQ(r.device, device) << c.what;
        EXPECT_EQ(r.passkey, c.passkey) << c.what;
        ASSERT_EQ(r.oob.has_value(), c.oob) << c.what;
        const std::array<uint8_t, 16> zero{};
        if (c.oob) EXPECT_EQ(r.oob->random, c.oobZeroed ? zero : oob.random) << c.what;
    }
    EXPECT_TRUE(logged("Cannot accept passkey pairing request without passkey"));
    EXPECT_TRUE(logged("Cannot accept out-of-band pairing request without data"));
    EXPECT_TRUE(logged("Ignoring serialized OOB data of invalid length 33"));

    // Pair: without root keys (none read here) the pairing ends at once,
    // failed, rather than leaving the client waiting. Then unpair.
    auto pair = hw::Dictionary::make();
    pair->set(kSHMsgArgDeviceUUID, hw::UUID::make(device));
    pair->setInt64("kSHMsgArgPairingOptionsDistributeIRK", 0);
    const size_t eventsBefore = client->ids().size();
    client->send(kSHMsgIdPairingAgentPair, pair);
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() > eventsBefore; }));
    {
        auto completed = client->received().at(eventsBefore);
        EXPECT_EQ(completed->getInt64(kSHMsgId), kSHMsgIdPairingAgentPairingCompleted);
        auto args = completed->getDictionary(kSHMsgArgs);
        ASSERT_TRUE(args);
        EXPECT_EQ(args->getInt64(kSHMsgArgResult), kPairingResultFailed);
        ASSERT_TRUE(args->getUUID(kSHMsgArgDeviceUUID));
        EXPECT_EQ(LePeerId(*args->getUUID(kSHMsgArgDeviceUUID)), device);
        EXPECT_FALSE(args->contains("kSHMsgArgPairingState"));
    }
    EXPECT_TRUE(logged("We dont have any root keys, so we can't pair."));
    client->send(kSHMsgIdPairingAgentUnpair, pair);
    ASSERT_NO_FATAL_FAILURE(settle());

    // Out-of-band pairing for every device, and this device's data in its
    // 34-byte form.
    auto all = hw::Dictionary::make();
    all->setInt64("kSHMsgArgUseOOBPairing", 1);
    client->send(kSHMsgIdPairingAgentSetOOBEnabled, all);
    auto reply = client->request(kSHMsgIdPairingAgentGetOOBData, pair);
    ASSERT_TRUE(reply);
    const auto generated = reply->getData("kSHMsgArgPairingData");
    ASSERT_EQ(generated.size(), LeOobData::kSerializedSize);
    EXPECT_EQ(generated[0], 'r');
    EXPECT_EQ(generated[17], 'c');
    EXPECT_TRUE(LeSecurityManager::instance()->isOobEnabled(LePeerId{0x55}));
    client->send(kSHMsgIdPairingAgentSetOOBEnabled, hw::Dictionary::make());
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(LeSecurityManager::instance()->isOobEnabled(LePeerId{0x55})) << "absent: 0";
}

TEST_F(LePairingAgentTest, PrivateModeRenewsAndTagsTheDevice) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    const uint8_t address[6] = {0x00, 0x1B, 0xA9, 0x03, 0x00, 0x01};
    const LePeerId device = LeDeviceManager::instance()->trackAddress(address, 0);
    LeDeviceManager::instance()->removeTag(device, "PrivateModeDevice"); // an earlier run's
    auto a = hw::Dictionary::make();
    a->set(kSHMsgArgDeviceUUID, hw::UUID::make(device));
    client->send(kSHMsgIdEnablePrivateMode, a); // no timeout: nothing
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(LeDeviceManager::instance()->hasTag(device, "PrivateModeDevice"));
    a->setInt64("kSHMsgArgPrivateModeTimeout", 0x10000 + 900); // 16 bits of seconds
    client->send(kSHMsgIdEnablePrivateMode, a);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(LeDeviceManager::instance()->hasTag(device, "PrivateModeDevice"));
    EXPECT_EQ(LeSecurityManager::instance()->privateModeTimeout(), 900);
}

TEST_F(LePairingAgentTest, PairingEvents) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    const uint8_t address[6] = {0x00, 0x1B, 0xA9, 0x04, 0x00, 0x01};
    const LePeerId device = LeDeviceManager::instance()->trackAddress(address, 0), original{0xA9, 0x05};
    LeDeviceManager::instance()->setOriginalUuid(device, original);
    LeHopwireSession::onManagerQueue([&] {
        session->pairingRequested(device, 2, 123456);
        session->pairingCompleted(device, 0);
        session->pairingCompleted(device, kPairingResultDeviceMerged);
        session->pairingCompleted(LePeerId{}, 7);
        session->unpaired(device);
    });
    ASSERT_TRUE(runMainUntil([&] { return client->ids().size() == 6; }));
    auto events = client->received();
    const int64_t ids[] = {kSHMsgIdPairingAgentPairingRequested, kSHMsgIdPairingAgentPairingCompleted,
                           kSHMsgIdPairingAgentPairingCompleted, kSHMsgIdPairingAgentPairingCompleted,
                           kSHMsgIdPairingAgentUnpaired};
    for (size_t i = 0; i < std::size(ids); ++i) EXPECT_EQ(events[i + 1]->getInt64(kSHMsgId), ids[i]) << i;
    auto requested = events[1]->getDictionary(kSHMsgArgs);
    EXPECT_EQ(requested->getUInt64("kSHMsgArgPairingType"), 2u);
    EXPECT_EQ(requested->getUInt64("kSHMsgArgPairingPasskey"), 123456u);
    auto done = events[2]->getDictionary(kSHMsgArgs);
    EXPECT_TRUE(done->contains("kSHMsgArgPairingState"));
    EXPECT_FALSE(done->contains("kSHMsgArgDeviceOriginalUUID"));
    auto merged = events[3]->getDictionary(kSHMsgArgs);
    ASSERT_NE(merged->getUUID("kSHMsgArgDeviceOriginalUUID"), nullptr);
    EXPECT_EQ(LePeerId(*merged->getUUID("kSHMsgArgDeviceOriginalUUID")), original);
    EXPECT_FALSE(merged->contains("kSHMsgArgPairingState"));
    auto unknown = events[4]->getDictionary(kSHMsgArgs);
    EXPECT_FALSE(unknown->contains(kSHMsgArgDeviceUUID));
    EXPECT_EQ(unknown->getInt64(kSHMsgArgResult), 7);
}

} // namespace
} // namespace kelp
