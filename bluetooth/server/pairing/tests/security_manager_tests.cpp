// The security manager's handler answers, derived keys and the paired
// view, service levels and the encryption key size check.
#include "bluetooth/server/pairing/security_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "bluetooth/server/pairing/tests/stack_replies.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"
#include "platform/runloop/runloop.h"
#include "platform/usernotification/usernotification.h"

namespace kelp {
namespace {
using namespace pairing_test;

// HCI opcodes of IO Capability Request Reply and Remote OOB Data Request Negative Reply.
constexpr uint16_t kIoCapabilityReply = 0x042B, kOobNegativeReply = 0x0433;

// Gives each case the shared security manager and its handler table. Devices are taken through
// deviceAt, which notes their addresses in used, so TearDown can remove the keys even when an
// assertion ended the case early.
class SecurityManagerTest : public StackRepliesFixture {
protected:
    // The manager is a singleton, so the cross-transport flag and both sorts of key would carry
    // over into the next case. A derived and a classic key are separate entries and each needs its
    // own removal. The device lookup here can give null, hence the test.
    void TearDown() override {
        security->setCrossTransportForTesting(false);
        for (const BdAddr& a : used) {
            security->removeDerivedLinkKey(a.data());
            if (Device* d = DeviceManager::instance()->getDevice(a, false)) security->deleteLinkKey(d);
        }
        StackRepliesFixture::TearDown();
    }
    // Only the last address byte varies. Cases use different numbers, so one case's device state,
    // such as its security answer, does not meet another's.
    Device* deviceAt(uint8_t last) {
        const BdAddr a{0x00, 0x1B, 0xDC, 0x63, 0x00, last};
        used.push_back(a);
        return DeviceManager::instance()->getDevice(a, true);
    }
    SecurityManager* security = SecurityManager::instance();
    const ZB_SECMGR_ESE* entity = SecurityManager::instance()->getStackCallbacks();
    std::vector<BdAddr> used;
};

// The Weave pairing manager starts and stops with this manager, once per
// start and stop, and a second start or stop does not repeat it.
TEST_F(SecurityManagerTest, StartAndStopCarryTheWeavePairingManager) {
    int starts = 0, stops = 0;
    // The hooks capture the two counters by reference, so they must be replaced before the case
    // returns.
    security->setWeavePairingHooks([&] { ++starts; }, [&] { ++stops; });
    security->start();
    security->start();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 0);
    security->stop();
    security->stop();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);
    security->setWeavePairingHooks(nullptr, nullptr);
    // Without hooks a start and stop still work.
    security->start();
    security->stop();
    // Still 1: the start without hooks must not call the ones that were set earlier.
    EXPECT_EQ(starts, 1);
}

// Link key requests: the classic key first, then a derived one; an all-zero
// key and no key answer false and leave the reply untouched.
TEST_F(SecurityManagerTest, LinkKeyRequestsAnswerClassicThenDerivedKeys) {
    uint8_t classicKey[16], derivedKey[16], zero[16] = {};
    // The classic key runs from A0 to AF and the derived one from 10 to 1F, so the reply's bytes
    // tell which of them was used.
    for (int i = 0; i < 16; ++i) {
        classicKey[i] = uint8_t(0xA0 + i);
        derivedKey[i] = uint8_t(0x10 + i);
    }
    Device* classic = deviceAt(1);
    Device* derived = deviceAt(2);
    Device* both = deviceAt(3);
    Device* none = deviceAt(4);
    ASSERT_EQ(security->storeLinkKey(classic->getAddress().data(), LinkKeyRecord(classicKey, 5), false), 0);
    ASSERT_EQ(security->setDerivedLinkKey(derived->getAddress().data(), LinkKeyRecord(derivedKey, 8)), 0);
    // Type 4 here against 8 for the derived key: the row for this device checks that key and type
    // come from the same record.
    ASSERT_EQ(security->storeLinkKey(both->getAddress().data(), LinkKeyRecord(classicKey, 4), false), 0);
    ASSERT_EQ(security->setDerivedLinkKey(both->getAddress().data(), LinkKeyRecord(derivedKey, 8)), 0);
    struct Case {
        const char* what;
        Device* device;
        bool answered;
        const uint8_t* key;
        uint32_t type;
    };
    const Case cases[] = {
        {"classic", classic, true, classicKey, 5},
        {"derived only", derived, true, derivedKey, 8},
        {"classic before derived", both, true, classicKey, 4},
        {"none", none, false, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZB_LINK_KEY_RECORD reply;
        // Fills the reply with a pattern, so that a write on the failing path is noticed: an
        // untouched keyType reads as four EE bytes, 0xEEEEEEEE.
        std::memset(&reply, 0xEE, sizeof reply);
        EXPECT_EQ(entity->getLinkKey(c.device->getAddress().data(), &reply), c.answered);
        if (!c.answered) {
            EXPECT_EQ(reply.keyType, 0xEEEEEEEEu) << "untouched";
            continue;
        }
        EXPECT_EQ(std::memcmp(reply.linkKey, c.key, 16), 0);
        EXPECT_EQ(std::memcmp(reply.address, c.device->getAddress().data(), 6), 0);
        EXPECT_EQ(reply.keyType, c.type);
    }
    // Storing the all-zero key succeeds; it is the request that must treat it as absent and answer
    // false.
    ASSERT_EQ(security->setDerivedLinkKey(none->getAddress().data(), LinkKeyRecord(zero, 4)), 0);
    ZB_LINK_KEY_RECORD reply{};
    EXPECT_FALSE(entity->getLinkKey(none->getAddress().data(), &reply)) << "an all-zero key is no key";
}

// Storing a key again replaces it: one device in the list, one notice per
// successful store.
TEST_F(SecurityManagerTest, StoringAgainReplacesTheKey) {
    struct Count : SecurityEventListener {
        int stored = 0;
        void devicePaired(Device*, uint32_t) override { ++stored; }
        void deviceUnpaired(Device*) override {}
    } count;
    security->addListener(&count);
    Device* d = deviceAt(5);
    const uint8_t first[16] = {1}, second[16] = {2};
    ASSERT_EQ(security->storeLinkKey(d->getAddress().data(), LinkKeyRecord(first, 5), false), 0);
    ASSERT_EQ(security->storeLinkKey(d->getAddress().data(), LinkKeyRecord(second, 5), false), 0);
    // The notices arrive through the root queue. An empty block run with sync waits for the work
    // queued before it, so both have been counted before the listener is taken off and the count
    // is read.
    GetRootQueue()->sync([] {});
    security->removeListener(&count);
    EXPECT_EQ(count.stored, 2);
    std::vector<Device*> paired;
    security->getPairedDevices(paired);
    // The device appears once although its key was stored twice; the record read below must hold
    // the second key, whose first byte is 2.
    EXPECT_EQ(std::count(paired.begin(), paired.end(), d), 1);
    LinkKeyRecord record;
    ASSERT_EQ(security->getLinkKey(d->getAddress().data(), &record), 0);
    EXPECT_EQ(record.getKey()[0], 2);
}

// The cross-transport flag decides whether derived keys count and replace
// classic ones; answered link key requests do not depend on it.
TEST_F(SecurityManagerTest, DerivedKeysCountOnlyWithTheCrossTransportFlag) {
    const uint8_t key[16] = {7};
    Device* derivedOnly = deviceAt(6);
    ASSERT_EQ(security->setDerivedLinkKey(derivedOnly->getAddress().data(), LinkKeyRecord(key, 8)), 0);
    std::vector<Device*> paired;
    // With the flag off, the derived key alone neither makes the device paired nor puts it in the
    // list, yet the link key request further down is answered from it.
    EXPECT_FALSE(security->isDevicePaired(derivedOnly));
    security->getPairedDevices(paired);
    EXPECT_EQ(std::count(paired.begin(), paired.end(), derivedOnly), 0);
    ZB_LINK_KEY_RECORD reply{};
    EXPECT_TRUE(entity->getLinkKey(derivedOnly->getAddress().data(), &reply));

    // Nothing is stored again: the flag alone changes how the existing derived key is counted.
    security->setCrossTransportForTesting(true);
    EXPECT_TRUE(security->isDevicePaired(derivedOnly));
    EXPECT_TRUE(security->hasPairedDevices());
    security->getPairedDevices(paired);
    EXPECT_EQ(paired.back(), derivedOnly) << "derived devices come last";

    Device* classic = deviceAt(7);
    // The order matters: the classic key must be there first, so that the derived one stored after
    // it has something to replace.
    ASSERT_EQ(security->storeLinkKey(classic->getAddress().data(), LinkKeyRecord(key, 5), false), 0);
    ASSERT_EQ(security->setDerivedLinkKey(classic->getAddress().data(), LinkKeyRecord(key, 8)), 0);
    LinkKeyRecord stored;
    EXPECT_EQ(KeyStore::instance()->readLinkKey(nullptr, classic->getAddress().data(), &stored),
              KeyStore::kNoUsableKey)
        << "the derived key replaced the classic one";
    // The manager's getLinkKey reports classic keys only, so it finds none, while isDevicePaired
    // still says yes on account of the derived key.
    EXPECT_EQ(security->getLinkKey(classic->getAddress().data(), &stored), KeyStore::kNoUsableKey);
    EXPECT_TRUE(security->isDevicePaired(classic));
}

TEST_F(SecurityManagerTest, IoCapabilityIsFixedAndRemoteRequestsAreRefused) {
    // A refused change answers 2, and the value stays at 1.
    EXPECT_EQ(security->setIoCapability(3), 2) << "this platform does not let it change";
    EXPECT_EQ(security->ioCapability(), 1u);
    const uint8_t* a = device->getAddress().data();
    entity->ioCapabilityRequest(a);
    std::vector<Command> commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].opcode, kIoCapabilityReply);
    ASSERT_GE(commands[0].params.size(), 7u);
    // Bytes 0 to 5 are the device address, so byte 6 is the IO capability.
    EXPECT_EQ(commands[0].params[6], 1) << "display yes/no";
    const auto logText = [] { return tessel::testing::readFile(tessel::log::logFilePath()); };
    // Remembers how long the log is now, so that only lines written after this point are searched.
    const size_t mark = logText().size();
    entity->passkeyRequest(a);
    entity->remoteOobDataRequest(a);
    commands = sent();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].opcode, kPasskeyNegativeReply);
    EXPECT_EQ(commands[1].opcode, kOobNegativeReply);
    // The refusal's line names the device and nothing more.
    const std::string text = logText().substr(mark);
    const size_t at = text.find("Received a passkey request for device ");
    // An ASSERT, since the substr below would throw if it were given npos as its start.
    ASSERT_NE(at, std::string::npos) << text;
    // Cuts out the one line, because other lines logged in the meantime could hold the separator
    // looked for next.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(line.find(" - "), std::string::npos) << line;
}

// The completion's line names the device as the device model describes it.
TEST_F(SecurityManagerTest, PairingCompleteNamesTheDevice) {
    // Private values are shown while the line is written, so the description can be matched as
    // plain text. The earlier setting is put back before the check, whatever its result.
    const bool shown = tessel::log::showPrivateValues();
    tessel::log::setShowPrivateValues(true);
    const auto logText = [] { return tessel::testing::readFile(tessel::log::logFilePath()); };
    const size_t mark = logText().size();
    entity->pairingComplete(device->getAddress().data(), ZB_OK);
    const std::string text = logText().substr(mark);
    tessel::log::setShowPrivateValues(shown);
    EXPECT_NE(text.find("Pairing has completed with result 0 on device " + device->description()), std::string::npos)
        << text;
}

TEST_F(SecurityManagerTest, ServiceSecurityLevels) {
    Device* d = deviceAt(8);
    const uint8_t* a = d->getAddress().data();
    const ZB_SECMGR_SECURITY_DB* db = security->getSecurityDbCallbacks();
    ZB_SECMGR_SERVICE_UUID open{16, {0x00, 0x00, 0x00, 0x00, 0xDE, 0xCA, 0xCA, 0xFE, 0xDE, 0xCA, 0xCA, 0xFE, 0xDE,
                                     0xCA, 0xCA, 0xFE}};
    // The 16-bit UUID 0x1101 written out on the Bluetooth base UUID,
    // 00001101-0000-1000-8000-00805F9B34FB. It has to get the same level, 2, as the short form.
    ZB_SECMGR_SERVICE_UUID based{16, {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F,
                                      0x9B, 0x34, 0xFB}};
    struct Case {
        const char* what;
        ZB_SECMGR_SERVICE_UUID uuid;
        bool enforced;
        uint32_t level;
    };
    // The level depends on both the service and the device. 0x1101 gives 2 while the device
    // enforces security and 0 when it does not; the discovery and browse UUIDs and the open
    // service give 0 even when it does.
    const Case cases[] = {
        {"serial port, enforcing", ZB_SECMGR_ServiceUuid16(0x1101), true, 2},
        {"the discovery server", ZB_SECMGR_ServiceUuid16(0x1000), true, 0},
        {"browse group", ZB_SECMGR_ServiceUuid16(0x1001), true, 0},
        {"public browse root", ZB_SECMGR_ServiceUuid16(0x1002), true, 0},
        {"serial port on the base UUID", based, true, 2},
        {"our open service", open, true, 0},
        {"not enforcing", ZB_SECMGR_ServiceUuid16(0x1101), false, 0},
    };
    for (const Case& c : cases) {
        // The flag is set again for each row because the level is worked out from the device at
        // the time of the call.
        d->setSecurityEnforced(c.enforced);
        EXPECT_EQ(db->securityLevel(c.uuid, a), c.level) << c.what;
    }
    // The last row left the device not enforcing, so this switches it back on.
    d->setSecurityEnforced(true);
    EXPECT_EQ(db->securityMode(), 2u);
}

// Sizes from 7 bytes keep the link quietly; an allowed device stays; a
// disallowed one is taken down without asking.
TEST_F(SecurityManagerTest, TheEncryptionKeySizeIsChecked) {
    Device* d = deviceAt(9);
    struct Case {
        uint8_t size;
        uint32_t answer;
        const char* log;
    };
    // The answer is the user's stored choice: 0 not asked, 1 allowed, 2 disallowed. Size 7 passes
    // with no answer and 16 passes even for a disallowed device, so the choice matters only below
    // 7. The two rows with size 6 are settled from it.
    const Case cases[] = {
        {7, 0, nullptr},
        {16, 2, nullptr},
        {6, 1, "User has allowed to connect to the low security device"},
        {6, 2, "User has disallowed to connect to the low security device"},
    };
    for (const Case& c : cases) {
        d->setLowSecurityStatus(c.answer);
        security->checkEncryptionKeySize(d->getAddress(), c.size);
        if (c.log) EXPECT_TRUE(hci_event_test::logHas(c.log)) << int(c.size) << " " << c.answer;
        // Holds for each row: either the size is enough, or the stored answer decides, so there is
        // nothing left to ask.
        EXPECT_FALSE(security->hasPendingAlert());
    }
    EXPECT_FALSE(hci_event_test::logHas("Show security alert"));
    d->setLowSecurityStatus(0);
}

namespace un = tessel::usernotification;

// The hub can also list alerts of other processes, so the list is narrowed to this process before
// alerts are counted.
std::vector<un::ShownAlert> alertsOfThisProcess() {
    std::vector<un::ShownAlert> out;
    for (auto& alert : un::copyShownAlerts())
        if (alert.pid == ::getpid()) out.push_back(alert);
    return out;
}

// A device not asked yet is disconnected and the user asked, through the
// real alert hub; a second low-security device meanwhile gets no second
// alert; "Allow" is kept, and the next encryption with 6 bytes keeps the
// link.
TEST_F(SecurityManagerTest, ALowKeySizeAsksTheUserOnceAndAllowIsKept) {
    tessel::runloop::RunLoop::main(); // this thread's loop gets the answers
    Device* d = deviceAt(10);
    Device* other = deviceAt(11);
    // The alert text must open with the name the user gave the device, which is checked below.
    d->setUserName("Keyboard");
    d->setLowSecurityStatus(0);
    other->setLowSecurityStatus(0);
    // Size 6 with no stored answer is the one combination that raises the alert.
    security->checkEncryptionKeySize(d->getAddress(), 6);
    ASSERT_TRUE(security->hasPendingAlert());
    // Comes while the first alert is still open, so it must not add another.
    security->checkEncryptionKeySize(other->getAddress(), 6);
    std::vector<un::ShownAlert> shown = alertsOfThisProcess();
    ASSERT_EQ(shown.size(), 1u) << "one alert at a time";
    const tessel::prim::Dictionary& contents = *shown[0].contents;
    EXPECT_EQ(contents.getString(un::kAlertHeaderKey), "Unsecured Bluetooth Connection Request");
    // Refusal is the default button and permission the alternate one, so kAlternateResponse below
    // stands for Allow.
    EXPECT_EQ(contents.getString(un::kDefaultButtonTitleKey), "Don't Allow");
    EXPECT_EQ(contents.getString(un::kAlternateButtonTitleKey), "Allow");
    const std::string message = contents.getString(un::kAlertMessageKey).value_or("");
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(message.rfind("\"Keyboard\" is trying to connect using an unsecured Bluetooth connection.", 0), 0u)
        << message;
    EXPECT_NE(message.find(" or gain access to your data."), std::string::npos) << message;

    ASSERT_EQ(un::respond(shown[0].identifier, un::kAlternateResponse), un::kOK);
    // The response comes back through this thread's run loop, so the loop has to turn before the
    // manager sees it. The wait ends once the alert is settled, or fails after 20 seconds.
    ASSERT_TRUE(tessel::runloop::RunLoop::main().runUntil([&] { return !security->hasPendingAlert(); },
                                                          std::chrono::seconds(20)));
    EXPECT_EQ(d->getLowSecurityStatus(), 1u) << "Allow";
    // The answer belongs to the device named in the alert; the second one stays at 0 and does not
    // inherit it.
    EXPECT_EQ(other->getLowSecurityStatus(), 0u) << "never asked";
    // The same size of 6 bytes that raised the alert before is now settled by the stored answer,
    // without a new one.
    security->checkEncryptionKeySize(d->getAddress(), 6);
    EXPECT_FALSE(security->hasPendingAlert());
    EXPECT_TRUE(hci_event_test::logHas("User has allowed to connect to the low security device"));
    d->setLowSecurityStatus(0);
}

} // namespace
} // namespace kelp
