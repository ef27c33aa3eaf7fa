// The accessory control profile's keys and easy pairing over the stack's
// accessory control client and the scripted L2CAP: the key copy and the
// received key entries, the Weave keys sent at a connection, the keys the
// accessory sends back, the easy pairing agent's steps with the accessory
// and the companion, the companion link and the easy unpair.
#include <gtest/gtest.h>

#include <cstring>

#include "bluetooth/server/accessory/glvm_keys.h"
#include "bluetooth/server/accessory/tests/accessory_key_test_support.h"
#include "bluetooth/server/accessory/tests/accessory_test_support.h"
#include "bluetooth/server/accessory/weave_pairing_manager.h"
#include "bluetooth/server/pairing/key_store.h"
#include "bluetooth/stack/support/tests/log_since_case.h"

namespace kelp::accessory_testing {
namespace {

using support_test::caseLog;
using support_test::logHas;

const BdAddr kCompanion = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x77};
// The bytes of the key and the hint all differ from one another, so a swapped pair, a reversed
// order or a shifted copy changes the derived result.
const AccessoryKey kMasterKey = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
const AccessoryKey kMasterHint = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
                                  0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F};

// Addresses are held with the leading byte first, while these accessory messages carry them the
// other way round: 00 1B DC 00 00 77 goes out as 77 00 00 DC 1B 00.
Bytes reversed(const BdAddr& a) { return Bytes(a.rbegin(), a.rend()); }
// An entry is a 16-bit type, a 16-bit length and then the bytes, low byte first in both numbers. A
// 16-byte key of type 1 starts 01 00 10 00 and takes 20 bytes in all.
Bytes keyEntry(uint16_t type, const Bytes& bytes) { return cat({u16(type), u16(uint16_t(bytes.size())), bytes}); }

// ---- The key copy and the entries, without a connection

TEST(GlvmKeyCopy, EntriesComeBackAsTheyWent) {
    const uint8_t irk[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t ratchet[4] = {4, 0, 0, 0};
    // The third key has no bytes and a null pointer. It must survive as an entry of its own, made
    // up of a header alone.
    const GLVM_KEY keys[3] = {{1, 16, irk}, {256, 4, ratchet}, {7, 0, nullptr}};
    const GlvmKeyBytes copy = GlvmCopyKeys(3, keys);
    // Each entry costs a 4-byte header on top of its key: 20 + 8 + 4 = 32 bytes.
    EXPECT_EQ(copy.size(), size_t(4 + 16 + 4 + 4 + 4));
    std::vector<GlvmReceivedKey> out;
    ASSERT_TRUE(GlvmReadKeys(copy.data(), copy.size(), 3, &out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].type, 1);
    EXPECT_EQ(keyHex(out[0].bytes), keyHex(irk, 16));
    EXPECT_EQ(GlvmRatchetValue(out[1]), 4u);
    EXPECT_TRUE(out[2].bytes.empty());
}

TEST(GlvmKeyCopy, ACopyThatDoesNotHoldItsEntriesIsRefusedWhole) {
    // The good copy is 20 + 8 = 28 bytes. Cut to 22 it has 2 of the second header's 4 bytes; cut
    // to 10 it has 6 of the first key's 16.
    const Bytes good = cat({keyEntry(1, Bytes(16, 7)), keyEntry(256, {1, 0, 0, 0})});
    struct Case {
        const char* name;
        Bytes copy;
        uint8_t count;
    } cases[] = {
        {"one entry more than there is", good, 3},
        {"a byte left after the entries", cat({good, {0}}), 2},
        {"a header cut short", Bytes(good.begin(), good.begin() + 22), 2},
        {"a key cut short", Bytes(good.begin(), good.begin() + 10), 1},
        {"a length past the end", keyEntry(1, Bytes(16, 7)), 1},
    };
    // Index 2 is the low byte of the length, so 16 becomes 255 while 16 key bytes are still all
    // there is.
    cases[4].copy[2] = 0xFF; // the length says 0x00FF... bytes
    for (const Case& c : cases) {
        std::vector<GlvmReceivedKey> out;
        EXPECT_FALSE(GlvmReadKeys(c.copy.data(), c.copy.size(), c.count, &out)) << c.name;
        // Entries that were read before the fault was found are not handed out either, so a caller
        // never works with half of a message.
        EXPECT_TRUE(out.empty()) << c.name;
    }
    std::vector<GlvmReceivedKey> out;
    EXPECT_FALSE(GlvmReadKeys(nullptr, 0, 1, &out));
    // No bytes and no entries agree with each other, so a null copy is accepted when the count is
    // 0. With a count of 1 it is refused.
    EXPECT_TRUE(GlvmReadKeys(nullptr, 0, 0, &out));
}

TEST(GlvmKeyCopy, EachEntryIsJudgedByItsTypeAndLength) {
    // Types 1 and 4 need exactly 16 bytes and type 256 exactly 4. One byte more or less is a wrong
    // length, not a shortened key, and the types the table lists as ignored are passed over even
    // when their length would fit a key.
    struct Case {
        uint16_t type;
        Bytes bytes;
        GlvmKeyVerdict verdict;
    } cases[] = {
        {1, Bytes(16, 0x5A), GlvmKeyVerdict::kIrk},
        {1, Bytes(16, 0), GlvmKeyVerdict::kInvalid},
        {1, Bytes(15, 0x5A), GlvmKeyVerdict::kWrongLength},
        {1, Bytes(17, 0x5A), GlvmKeyVerdict::kWrongLength},
        {4, Bytes(16, 0x5B), GlvmKeyVerdict::kEncryptionKey},
        {4, Bytes(16, 0), GlvmKeyVerdict::kInvalid},
        {4, Bytes(), GlvmKeyVerdict::kWrongLength},
        {256, {9, 0, 0, 0}, GlvmKeyVerdict::kRatchet},
        {256, {9, 0, 0}, GlvmKeyVerdict::kWrongLength},
        {2, Bytes(16, 1), GlvmKeyVerdict::kIgnored},
        {0x0008, Bytes(16, 1), GlvmKeyVerdict::kIgnored},
    };
    for (const Case& c : cases) {
        GlvmReceivedKey k;
        k.type = c.type;
        k.bytes.assign(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(GlvmClassifyKey(k), c.verdict) << c.type << " " << c.bytes.size();
    }
    GlvmReceivedKey r;
    r.type = 256;
    r.bytes = {0x04, 0x03, 0x02, 0x01};
    // The ratchet is read low byte first: 04 03 02 01 becomes 0x01020304.
    EXPECT_EQ(GlvmRatchetValue(r), 0x01020304u);
}

// ---- Over a connection

class KeysTest : public AccessoryServiceTest {
protected:
    // The pairing manager is shared by the whole process, so its records and cloud state are
    // cleared before a test as well as after it.
    void SetUp() override {
        AccessoryServiceTest::SetUp();
        WeavePairingManager::instance()->resetForTesting();
    }
    void TearDown() override {
        // The base tear-down comes first, so the connections are finished with before the
        // manager's records and the stored keys are removed.
        AccessoryServiceTest::TearDown();
        WeavePairingManager::instance()->resetForTesting();
        (void)KeyStore::instance()->deleteWeaveKeys(AccessorySpec().address.data());
    }
    // A test that wants keys sent must call this before it connects, because the profile's set-up
    // reads the cloud state then.
    void signIn() { WeavePairingManager::instance()->setCloudStateForTesting(kMasterKey, kMasterHint, true); }
    // A connected accessory, its set-up's messages and events taken.
    Device* connected(const AccessorySpec& spec = {}) {
        Device* d = makeDevice(spec);
        connect(d);
        (void)takeMessages();
        (void)neighbours.take();
        (void)hooks.takeEvents();
        return d;
    }
    // The accessory's messages of one opcode.
    std::vector<Bytes> sent(uint16_t opcode) {
        // Taking the messages empties the whole record, including those of other opcodes. A later
        // call for another opcode sees just what was sent after this one, so the order of these
        // calls in a test matters.
        std::vector<Bytes> out;
        for (auto& [op, body] : takeMessages())
            if (op == opcode) out.push_back(body);
        return out;
    }
    // Three kinds of event count as told to the companion. The record is emptied here too, so a
    // second call reports what has happened since the first.
    std::vector<std::string> companionEvents() {
        std::vector<std::string> out;
        for (const std::string& e : hooks.takeEvents())
            if (e.rfind("StoreClassic", 0) == 0 || e.rfind("NotifyPrimary", 0) == 0 || e.rfind("ConnectClassic", 0) == 0)
                out.push_back(e);
        return out;
    }

    TestNeighbours neighbours;
    // Declared after neighbours and therefore destroyed before it, so the object holding the
    // pointer is gone before its target. Both outlive TearDown(), which still runs with the
    // scripted neighbours.
    ScopedNeighbours scoped{&neighbours};
};

TEST_F(KeysTest, WithoutMasterKeysTheAccessoryGetsOnlyTheKeyStatus) {
    connect(makeDevice());
    const auto messages = takeMessages();
    // The key status ends the profile's set-up; the log manager's time
    // stamp and crash check follow.
    ASSERT_GE(messages.size(), 3u);
    // Counting from the end gives the key status, the time stamp and then the crash check. The
    // size check above also keeps the unsigned size() - 3 from wrapping on a short list.
    EXPECT_EQ(messages[messages.size() - 3],
              (std::pair<uint16_t, Bytes>{GLVM_MSG_KEY_STATUS, u16(kGlvmKeyStatusSent)}));
    EXPECT_EQ(messages[messages.size() - 2].first, GLVM_MSG_TIME_STAMP);
    for (auto& m : messages) EXPECT_NE(m.first, GLVM_MSG_KEY_UPDATE);
    // Without the cloud state no pairing record is made, so nothing is left over that a later
    // sign-in could take for an earlier exchange.
    EXPECT_EQ(WeavePairingManager::instance()->recordCountForTesting(), 0u);
}

TEST_F(KeysTest, TheSetUpSendsTheDerivedKeyAndHintThenTheStatus) {
    // The two extra keys need both conditions. Bit 19 without pairing gives two keys, and so does
    // pairing without bit 19.
    struct Case {
        const char* name;
        bool paired;
        uint32_t features;
        size_t keys;
    } cases[] = {
        {"paired without the cloud identity feature", true, 1u << 1, 2},
        {"not paired", false, 1u << 1 | 1u << 19, 2},
        {"paired with the feature", true, 1u << 1 | 1u << 19, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one address, so the record of the case before is dropped. Otherwise the
        // ratchet would not have to start at 1.
        WeavePairingManager::instance()->resetForTesting();
        signIn();
        // Pairing is looked at during the set-up, so the hook has to be set before connect().
        deviceHooks.paired = c.paired;
        AccessorySpec spec;
        spec.features = c.features;
        Device* d = makeDevice(spec);
        connect(d);
        const auto messages = takeMessages();
        // Recording just these two opcodes in order checks that the update comes once and ahead of
        // the status, whatever other messages lie between them.
        std::vector<uint16_t> tail;
        Bytes update;
        for (auto& [op, body] : messages)
            if (op == GLVM_MSG_KEY_UPDATE || op == GLVM_MSG_KEY_STATUS) {
                tail.push_back(op);
                if (op == GLVM_MSG_KEY_UPDATE) update = body;
            }
        ASSERT_EQ(tail, (std::vector<uint16_t>{GLVM_MSG_KEY_UPDATE, GLVM_MSG_KEY_STATUS}));
        AccessoryKey key{}, hint{};
        ASSERT_TRUE(WeaveDeriveAccessoryKeys(kMasterKey, kMasterHint, spec.address, &key, &hint));
        // The body opens with the number of keys. The derived key goes out as type 0x0008 and the
        // derived hint as type 0x0010, neither of them reversed.
        Bytes expected = cat({{uint8_t(c.keys)}, keyEntry(0x0008, Bytes(key.begin(), key.end())),
                              keyEntry(0x0010, Bytes(hint.begin(), hint.end()))});
        if (c.keys == 4) {
            AccessoryKey irk{};
            BdAddr address{};
            ASSERT_EQ(WeavePairingManager::instance()->getCloudIdentity(&irk, &address), 0);
            // The identity's resolving key is sent in reversed byte order, but its address is not,
            // unlike the addresses in the pairing messages.
            expected = cat({expected, keyEntry(0x1000, Bytes(irk.rbegin(), irk.rend())),
                            keyEntry(0x2000, Bytes(address.begin(), address.end()))});
        }
        EXPECT_EQ(keyHex(update), keyHex(expected));
        // A new record: ratchet 1.
        auto record = WeavePairingManager::instance()->recordForTesting(d);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->ratchet, 1u);
        disconnect(0x13);
    }
    deviceHooks.paired = true;
}

TEST_F(KeysTest, ReceivedKeysGoToTheLeManagersTheKeyStoreAndTheManager) {
    signIn();
    Device* d = connected();
    const AccessorySpec spec;
    const Bytes irk(16, 0x3C), enc(16, 0x4D);
    // Three keys in one message, each of which goes its own way: type 1 is the resolving key, type
    // 4 the encryption key and type 256 the ratchet, for which the LE managers get no event.
    receive(GLVM_MSG_KEY_UPDATE, cat({{3}, keyEntry(1, irk), keyEntry(4, enc), keyEntry(256, {1, 0, 0, 0})}));
    // The set-up made the record: the LE managers hear the two keys.
    EXPECT_EQ(neighbours.take(), (std::vector<std::string>{"irk " + keyHex(irk), "peer key " + keyHex(enc)}));
    uint8_t stored[16] = {};
    ASSERT_EQ(KeyStore::instance()->readWeaveKey(spec.address.data(), KeyStore::kWeaveIrk, stored), 0);
    EXPECT_EQ(keyHex(stored, 16), keyHex(irk));
    ASSERT_EQ(KeyStore::instance()->readWeaveKey(spec.address.data(), KeyStore::kWeaveEncKey, stored), 0);
    EXPECT_EQ(keyHex(stored, 16), keyHex(enc));
    // The same two keys must be found in the manager's record as in the key store, so both copies
    // are compared.
    auto record = WeavePairingManager::instance()->recordForTesting(d);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(keyHex(record->irk), keyHex(irk));
    EXPECT_EQ(keyHex(record->encKey), keyHex(enc));

    // The same keys again: only the manager hears them.
    receive(GLVM_MSG_KEY_UPDATE, cat({{2}, keyEntry(1, irk), keyEntry(4, enc)}));
    // Keys equal to those already recorded are not passed to the LE managers again.
    EXPECT_TRUE(neighbours.take().empty());
    // No line of the case shows a key.
    EXPECT_EQ(caseLog().find(keyHex(irk)), std::string::npos);
    // The log is searched for a dash-separated form as well as the plain hex one, because a dump
    // in another format would show the key just as well.
    EXPECT_EQ(caseLog().find("3C-3C"), std::string::npos);
}

TEST_F(KeysTest, InvalidAndMalformedKeysAreLoggedWithoutTheirBytes) {
    signIn();
    (void)connected();
    // Two levels of checking are covered. The first three bodies are well formed and fail on the
    // single key; the last two do not hold what their count or length promises, and the whole
    // message is dropped. The final one claims 16 key bytes and has 2.
    struct Case {
        const char* name;
        Bytes body;
        const char* log;
    } cases[] = {
        {"an all-zero resolving key", cat({{1}, keyEntry(1, Bytes(16, 0))}), " Received invalid IRK from"},
        {"an all-zero encryption key", cat({{1}, keyEntry(4, Bytes(16, 0))}), " Received invalid Enc key from"},
        {"a resolving key of 15 bytes", cat({{1}, keyEntry(1, Bytes(15, 0x6E))}), "Key of type 1 with length 15"},
        {"a message shorter than its keys", cat({{2}, keyEntry(1, Bytes(16, 0x6E))}), "dropped"},
        {"a key cut short", Bytes{1, 1, 0, 16, 0, 0x6E, 0x6E}, "dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receive(GLVM_MSG_KEY_UPDATE, c.body);
        EXPECT_TRUE(logHas(c.log));
        EXPECT_TRUE(neighbours.take().empty());
    }
    // The store holds the record's resolving key, none learnt yet.
    uint8_t stored[16] = {1};
    ASSERT_EQ(KeyStore::instance()->readWeaveKey(AccessorySpec().address.data(), KeyStore::kWeaveIrk, stored), 0);
    EXPECT_EQ(keyHex(stored, 16), std::string(32, '0'));
    // The filler byte 0x6E is looked for in lower case, with dashes and in upper case, since logs
    // may print bytes in different ways.
    EXPECT_EQ(caseLog().find("6e6e"), std::string::npos);
    EXPECT_EQ(caseLog().find("6E-6E"), std::string::npos);
    EXPECT_EQ(caseLog().find("6E6E"), std::string::npos);
}

TEST_F(KeysTest, AKeyUpdateWithoutAConnectionChangesNothing) {
    signIn();
    (void)makeDevice();
    // The count of 1 does not match the empty copy, so this event is malformed as well as
    // unconnected. The second one is well formed and changes just as little.
    GLVMClient::instance()->keyUpdateEvent(AccessorySpec().address, 1, GlvmCopyKeys(0, nullptr));
    const uint8_t irk[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    const GLVM_KEY key = {1, 16, irk};
    GLVMClient::instance()->keyUpdateEvent(AccessorySpec().address, 1, GlvmCopyKeys(1, &key));
    EXPECT_TRUE(neighbours.take().empty());
    EXPECT_EQ(WeavePairingManager::instance()->recordCountForTesting(), 0u);
}

// ---- Easy pairing

class EasyPairTest : public KeysTest {
protected:
    // The companion link up at `version`, then the accessory connects:
    // both are asked for their pair status.
    Device* connectWithCompanion(uint8_t version) {
        // The link has to be up before the accessory connects: the connection then starts the easy
        // pairing agent, which asks both sides. The returned device has a run in progress with two
        // answers pending.
        GLVMClient::instance()->setCompanionLink(kCompanion, true, version);
        Device* d = makeDevice();
        connect(d);
        const auto requests = sent(GLVM_MSG_PAIR_STATUS_REQUEST);
        EXPECT_EQ(requests, (std::vector<Bytes>{reversed(kCompanion)}));
        std::vector<std::string> asked;
        // Other events may be recorded during the connection, so the pair state requests are
        // picked out. There must be exactly one, and it names the accessory.
        for (const std::string& e : neighbours.take())
            if (e.rfind("pair state", 0) == 0) asked.push_back(e);
        EXPECT_EQ(asked, (std::vector<std::string>{"pair state request " + keyHex(AccessorySpec().address)}));
        (void)hooks.takeEvents();
        return d;
    }
    void accessoryPairStatus(uint8_t status) {
        // The accessory reports its status about the companion, so the message carries the
        // companion's address and not its own.
        receive(GLVM_MSG_PAIR_STATUS, cat({reversed(kCompanion), {status}}));
    }
    // The accessory says 1 for a stored key, where companionLinkKeyStoreResult() takes 0 for the
    // same outcome.
    void accessoryKeyStored(uint8_t result) {
        receive(GLVM_MSG_EASY_PAIR_RESPONSE, cat({reversed(kCompanion), {result}}));
    }
    // The agent belongs to the connection, and the lock is given back on return. The pointer may
    // be used as long as the connection and its agent exist, so it is fetched anew for each check.
    EasyPairAgent* agent(Device* d) {
        MutexGuard guard(GLVMClient::instance()->connectionsLock());
        GLVMConnection* c = GLVMClient::instance()->connectionOf(d);
        return c ? c->easyPairAgent.get() : nullptr;
    }
    Bytes hostList() {
        const BdAddr local = neighbours.local;
        // The list starts with the number of hosts, 2, followed by this host and then the
        // companion.
        return cat({{2}, reversed(local), reversed(kCompanion)});
    }
};

TEST_F(EasyPairTest, BothPairedEndsTheRunAtOnce) {
    Device* d = connectWithCompanion(4);
    GLVMClient::instance()->companionPairStatusResponse(AccessorySpec().address, kEasyPairPaired);
    accessoryPairStatus(1); // the accessory's non-zero answer: paired
    // Both sides already have a key for each other, so no new one is made.
    EXPECT_TRUE(sent(GLVM_MSG_LINK_KEY_REQUEST).empty());
    // Result 1: the companion gets the settings and the bud side, the
    // accessory the two hosts, and the companion is told to connect.
    EXPECT_EQ(companionEvents(),
              (std::vector<std::string>{"StoreClassicDeviceSettings 0 1 " + std::to_string(d->getDoubleTapAction()) +
                                            " TesselBuds",
                                        "NotifyPrimaryBudSide 3", "ConnectClassicDevice 0"}));
    ASSERT_NE(agent(d), nullptr);
    // The agent stays with the connection after the run; a count of 0 means that it is idle.
    EXPECT_EQ(agent(d)->pending(), 0);
}

TEST_F(EasyPairTest, NotPairedGivesBothTheSameFreshKeyAndTheHostsAfterBothStored) {
    struct Case {
        const char* name;
        uint8_t version;
        uint8_t accessoryResult; // 1 stored
        uint8_t companionResult; // 0 stored
        bool succeeds;
    } cases[] = {
        {"version 4, both stored", 4, 1, 0, true},
        {"version 5, both stored", 5, 1, 0, true},
        {"the accessory failed", 4, 0, 0, false},
        {"the companion failed", 5, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device* d = connectWithCompanion(c.version);
        // One side without a pairing is enough for a new key: the accessory answers that it is
        // paired, and the key is still replaced on both sides.
        GLVMClient::instance()->companionPairStatusResponse(AccessorySpec().address, kEasyPairNotPaired);
        accessoryPairStatus(1);
        // The accessory: a link key request about the companion with the
        // random key; the companion: the same key about the accessory.
        const std::string key = TestNeighbours::randomKeyHex();
        // The request holds the companion's address, the key length 16 and the key bytes A0 to AF,
        // which must be the same random key that the companion is given below.
        EXPECT_EQ(sent(GLVM_MSG_LINK_KEY_REQUEST), (std::vector<Bytes>{cat({reversed(kCompanion), {16}, [] {
                                                       Bytes k;
                                                       for (int i = 0; i < 16; ++i) k.push_back(uint8_t(0xA0 + i));
                                                       return k;
                                                   }()})}));
        const std::string address = keyHex(AccessorySpec().address);
        // From version 5 on the companion gets the extended request, which adds the services and a
        // trailing 0. Version 4 gets the shorter form.
        const std::string expected = c.version < 5
                                         ? "store link key " + address + " TesselBuds " + key
                                         : "store link key extended " + address + " TesselBuds " + key + " " +
                                               std::to_string(neighbours.services) + " 0";
        EXPECT_EQ(neighbours.take(), (std::vector<std::string>{expected}));
        // The counter is at 2 again, now for the two storing results and no longer for the pair
        // status answers.
        EXPECT_EQ(agent(d)->pending(), 2);

        accessoryKeyStored(c.accessoryResult);
        EXPECT_TRUE(sent(GLVM_MSG_EASY_PAIR_DEVICES).empty()); // one answer still expected
        // The outcome is decided at the second result. A failure of the accessory, reported first,
        // is remembered until then and is not undone by the companion's success.
        GLVMClient::instance()->companionLinkKeyStoreResult(AccessorySpec().address, c.companionResult);
        if (c.succeeds) {
            EXPECT_EQ(sent(GLVM_MSG_EASY_PAIR_DEVICES), (std::vector<Bytes>{hostList()}));
            EXPECT_EQ(companionEvents().back(), "ConnectClassicDevice 0");
        } else {
            EXPECT_TRUE(logHas("easy pair failed between devices"));
            EXPECT_TRUE(sent(GLVM_MSG_EASY_PAIR_DEVICES).empty());
            // After a failure the companion is not told to connect, and the accessory gets no host
            // list that would name hosts without a common key.
            EXPECT_TRUE(companionEvents().empty());
        }
        EXPECT_EQ(agent(d)->pending(), 0);
        // Ending the connection ends its agent too, so the next case starts a run of its own with
        // the other version.
        disconnect(0x13);
    }
}

TEST_F(EasyPairTest, AnswersOutsideARunOrFromStrangersChangeNothing) {
    Device* d = connectWithCompanion(4);
    // A pair status answer from a third address does not count.
    const BdAddr stranger = {1, 2, 3, 4, 5, 6};
    // The first address is the one that answers and the second the one it answers about. The
    // answer names the right companion, but its sender is neither side of the run, so both answers
    // stay pending.
    agent(d)->pairStatusResponse(stranger, kCompanion, kEasyPairPaired);
    EXPECT_EQ(agent(d)->pending(), 2);
    GLVMClient::instance()->companionPairStatusResponse(AccessorySpec().address, kEasyPairPaired);
    accessoryPairStatus(1);
    ASSERT_EQ(agent(d)->pending(), 0);
    (void)hooks.takeEvents();
    // Idle: late answers neither wrap the counter nor report anything.
    accessoryKeyStored(1);
    agent(d)->pairStatusResponse(kCompanion, AccessorySpec().address, kEasyPairPaired);
    EXPECT_EQ(agent(d)->pending(), 0);
    EXPECT_TRUE(companionEvents().empty());
    // And a new run can start.
    EXPECT_TRUE(agent(d)->start());
    // A second start is refused while a run is waiting and does not disturb it: the count stays at
    // 2.
    EXPECT_FALSE(agent(d)->start());
    EXPECT_EQ(agent(d)->pending(), 2);
}

TEST_F(EasyPairTest, ShortAnswersFromTheAccessoryAreDropped) {
    Device* d = connectWithCompanion(4);
    struct Case {
        // A full answer is seven bytes, six for the address and one for the status or result. The
        // bodies here have six or three, so the missing byte must not be read from beyond the end.
        const char* name;
        uint16_t opcode;
        Bytes body;
    } cases[] = {
        {"a pair status without its status", GLVM_MSG_PAIR_STATUS, reversed(kCompanion)},
        {"a pair status with half an address", GLVM_MSG_PAIR_STATUS, {0x77, 0x00, 0x00}},
        {"an easy pair response without its result", GLVM_MSG_EASY_PAIR_RESPONSE, reversed(kCompanion)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receive(c.opcode, c.body);
        // A dropped message does not use up the accessory's answer. If it did, the run could end
        // without a real one.
        EXPECT_EQ(agent(d)->pending(), 2);
        EXPECT_TRUE(logHas("dropped"));
    }
    // A whole answer still counts.
    accessoryPairStatus(1);
    EXPECT_EQ(agent(d)->pending(), 1);
}

TEST_F(EasyPairTest, WithoutRandomBytesNoKeyIsSent) {
    Device* d = connectWithCompanion(4);
    // The failure is switched on after the connection, so it hits just the key for this run.
    neighbours.randomFails = true;
    GLVMClient::instance()->companionPairStatusResponse(AccessorySpec().address, kEasyPairNotPaired);
    accessoryPairStatus(0);
    EXPECT_TRUE(sent(GLVM_MSG_LINK_KEY_REQUEST).empty());
    EXPECT_TRUE(neighbours.take().empty());
    EXPECT_TRUE(logHas("easy pair failed between devices"));
    // The run is closed and does not wait for storing results, which cannot come since neither
    // side was sent a key.
    EXPECT_EQ(agent(d)->pending(), 0);
}

TEST_F(EasyPairTest, CompanionAnswersAreIgnoredWhileTheLinkIsDown) {
    Device* d = connectWithCompanion(4);
    GLVMClient::instance()->setCompanionLink(kCompanion, false, 0);
    GLVMClient::instance()->companionPairStatusResponse(AccessorySpec().address, kEasyPairPaired);
    // setCompanionLink() with false leaves the agent and its run in place, and just the
    // companion's answer is ignored. companionLinkDisconnected() is what removes the agent.
    EXPECT_EQ(agent(d)->pending(), 2);
}

TEST_F(EasyPairTest, TheCompanionLinkStartsAgentsAndItsLossEndsThem) {
    // The accessory connects while no companion link is up, so its set-up creates no agent.
    Device* d = connected();
    EXPECT_EQ(agent(d), nullptr);
    // The peer identifier has 16 bytes, of which the address fills the first six.
    std::array<uint8_t, 16> peer{};
    std::copy(kCompanion.begin(), kCompanion.end(), peer.begin());
    GLVMClient::instance()->companionLinkConnected(peer);
    EXPECT_TRUE(GLVMClient::instance()->isCompanionLinkUp());
    // No companion link serves the version here.
    EXPECT_TRUE(logHas("CL get version failed with status 414"));
    // The accessory was connected before the link came up, so the agent is made by the link's own
    // event and asks the accessory right away.
    ASSERT_NE(agent(d), nullptr);
    EXPECT_EQ(sent(GLVM_MSG_PAIR_STATUS_REQUEST), (std::vector<Bytes>{reversed(kCompanion)}));

    // A loss reported by another peer changes nothing.
    std::array<uint8_t, 16> other = peer;
    // Changing the last address byte from 77 to 78 is enough to make it another peer.
    other[5] = 0x78;
    GLVMClient::instance()->companionLinkDisconnected(other);
    EXPECT_TRUE(logHas("Brindle link disconnect from \"Public 00:1B:DC:00:00:78\" does not match connected brindle"));
    EXPECT_TRUE(GLVMClient::instance()->isCompanionLinkUp());
    EXPECT_NE(agent(d), nullptr);
    // The foreign loss tells the accessory nothing, and this check also empties the messages
    // before the real loss below.
    EXPECT_TRUE(sent(GLVM_MSG_PAIR_STATUS).empty());

    GLVMClient::instance()->companionLinkDisconnected(peer);
    EXPECT_FALSE(GLVMClient::instance()->isCompanionLinkUp());
    EXPECT_EQ(agent(d), nullptr);
    // On the real loss the accessory is sent status 2 about the companion, after which a reconnect
    // request has nobody to go to and returns 7.
    EXPECT_EQ(sent(GLVM_MSG_PAIR_STATUS), (std::vector<Bytes>{cat({reversed(kCompanion), {2}})}));
    EXPECT_EQ(GLVMClient::instance()->notifyCompanionToReconnect(d), 7);
}

TEST_F(EasyPairTest, ReconnectAndSupportFollowTheCompanionLink) {
    Device* d = connected();
    // Support is recorded first, to show that it is not enough by itself: the answer changes only
    // when the link comes up.
    d->setServiceSupport(kServiceMaskGLVMService, kServiceSupportSupported, ZB_Time{1, 0});
    EXPECT_FALSE(GLVMClient::instance()->isSupportedOverCompanionLink(d));
    EXPECT_EQ(GLVMClient::instance()->notifyCompanionToReconnect(d), 7);
    GLVMClient::instance()->setCompanionLink(kCompanion, true, 5);
    EXPECT_TRUE(GLVMClient::instance()->isSupportedOverCompanionLink(d));
    EXPECT_EQ(GLVMClient::instance()->notifyCompanionToReconnect(d), 0);
    EXPECT_EQ(companionEvents(), (std::vector<std::string>{"ConnectClassicDevice 0"}));
}

// ---- Easy unpair

TEST_F(EasyPairTest, UnpairingAConnectedAccessoryWaitsForItsAnswer) {
    struct Case {
        const char* name;
        bool byCompanion;
        uint8_t version;
        const char* companionRequest; // empty: none
    } cases[] = {
        {"local, companion version 4", false, 4, "store link key "},
        {"local, companion version 5", false, 5, "store link key extended "},
        {"started by the companion", true, 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Connected without a companion link, so no agent runs. The link is set afterwards, and no
        // easy pairing messages mix with those of the unpair.
        Device* d = connected();
        GLVMClient::instance()->setCompanionLink(kCompanion, true, c.version);
        (void)takeMessages();
        (void)neighbours.take();
        // Set for each case before easyUnpair(), which leaves out the request to the companion
        // when the companion itself began the unpair.
        GLVMClient::instance()->setUnpairByCompanion(c.byCompanion);
        // 1 means that the unpair is waiting for the accessory; 0 means that there is nothing to
        // wait for.
        EXPECT_EQ(GLVMClient::instance()->easyUnpair(d), 1);
        // The accessory forgets this host and the companion, then is asked.
        const auto messages = takeMessages();
        // The order counts: both requests to forget go out before the status request, so the
        // accessory's answer shows that it has dealt with them. A link key request with length 0
        // has no key after it.
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0], (std::pair<uint16_t, Bytes>{GLVM_MSG_LINK_KEY_REQUEST, cat({reversed(neighbours.local), {0}})}));
        EXPECT_EQ(messages[1], (std::pair<uint16_t, Bytes>{GLVM_MSG_LINK_KEY_REQUEST, cat({reversed(kCompanion), {0}})}));
        EXPECT_EQ(messages[2], (std::pair<uint16_t, Bytes>{GLVM_MSG_PAIR_STATUS_REQUEST, reversed(neighbours.local)}));
        std::vector<std::string> events = neighbours.take();
        ASSERT_GE(events.size(), 2u);
        // The local keys are removed at once, without waiting for the accessory's answer.
        EXPECT_EQ(events[0], "remove peer key");
        EXPECT_EQ(events[1], "remove irk");
        const std::string zero(32, '0');
        if (*c.companionRequest) {
            ASSERT_EQ(events.size(), 3u);
            // Searching from position 0 makes this a prefix check. For version 4 the address has
            // to follow "store link key " directly, so the extended form would not match.
            EXPECT_EQ(events[2].rfind(std::string(c.companionRequest) + keyHex(d->getAddress()), 0), 0u) << events[2];
            EXPECT_NE(events[2].find(zero), std::string::npos);
        } else {
            EXPECT_EQ(events.size(), 2u);
        }
        // The accessory's answer completes the unpair, once.
        receive(GLVM_MSG_PAIR_STATUS, cat({reversed(neighbours.local), {0}}));
        EXPECT_EQ(neighbours.take(), (std::vector<std::string>{"finish unpair"}));
        receive(GLVM_MSG_PAIR_STATUS, cat({reversed(neighbours.local), {0}}));
        // The first answer ends the wait, so repeating it does not finish the unpair a second
        // time.
        EXPECT_TRUE(neighbours.take().empty());
        disconnect(0x13);
    }
}

TEST_F(EasyPairTest, WithoutTheLocalAddressTheUnpairDoesNotWait) {
    Device* d = connected();
    // The address is taken away after the set-up. The requests to the accessory name this host by
    // it, so without it there is nothing to ask about.
    neighbours.haveLocal = false;
    EXPECT_EQ(GLVMClient::instance()->easyUnpair(d), 0);
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_TRUE(logHas("the local address is not known"));
    MutexGuard guard(GLVMClient::instance()->connectionsLock());
    // With unpairPending left set, a later pair status from the accessory would be taken for the
    // answer to an unpair that never asked.
    EXPECT_FALSE(GLVMClient::instance()->connectionOf(d)->unpairPending);
}

TEST_F(EasyPairTest, UnpairingWithoutAConnectionTellsTheCompanionOnlyForASupportedDevice) {
    Device* d = makeDevice();
    GLVMClient::instance()->setCompanionLink(kCompanion, true, 4);
    // The recorded support decides whether the companion hears of the unpair when there is no
    // connection. For an unsupported device just the local keys go, although the link is up.
    d->setServiceSupport(kServiceMaskGLVMService, kServiceSupportUnsupported, ZB_Time{1, 0});
    EXPECT_EQ(GLVMClient::instance()->easyUnpair(d), 0);
    EXPECT_EQ(neighbours.take(), (std::vector<std::string>{"remove peer key", "remove irk"}));
    d->setServiceSupport(kServiceMaskGLVMService, kServiceSupportSupported, ZB_Time{2, 0});
    EXPECT_EQ(GLVMClient::instance()->easyUnpair(d), 0);
    const auto events = neighbours.take();
    // The same call now adds a third event after the two local removals, and still returns 0
    // because no accessory is there to answer.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], "store link key " + keyHex(d->getAddress()) + " TesselBuds " + std::string(32, '0'));
    EXPECT_TRUE(takeMessages().empty());
}

} // namespace
} // namespace kelp::accessory_testing
