// The cloud pairing messages: what is built, what a received message must
// pass, the key dictionaries and the key set a completion stores.
#include "bluetooth/server/pairing/cloud_pairing_messages.h"

#include <gtest/gtest.h>

#include <cstring>

#include "bluetooth/server/core/byte_buffer.h"
#include "bluetooth/stack/security/security.h"

namespace kelp::cloudpairing {
namespace {

namespace prim = tessel::prim;

LocalIdentity identity(const std::string& address) {
    LocalIdentity local;
    local.deviceName = "Kitchen Pad";
    local.publicAddress = address;
    return local;
}

KeyMaterial material() {
    KeyMaterial k;
    for (size_t i = 0; i < 16; ++i) {
        k.er[i] = uint8_t(i + 1);
        k.irk[i] = uint8_t(0x40 + i);
        k.dhk[i] = uint8_t(0x80 + i);
        k.nonce[i] = uint8_t(0xC0 + i);
    }
    EXPECT_EQ(LE_SMP_Crypto_GenerateKeyPair(k.publicKey.data(), k.privateKey.data()), ZB_OK);
    return k;
}

Ref<prim::Data> bytes(size_t n, uint8_t fill = 0x5A) { return prim::Data::make(std::vector<uint8_t>(n, fill)); }

// A valid version 1 message of `type` from a peer, with encryption and
// identity keys when they belong to it.
Ref<prim::Dictionary> peerMessage(const char* type) {
    auto m = openingMessage(type, identity("0A:0B:0C:0D:0E:0F"));
    m->set(kMessageType, type);
    auto keys = prim::Dictionary::make();
    keys->set(kLtk, bytes(16));
    keys->set(kLtkLength, 16);
    keys->set(kLtkType, 1);
    keys->set(kEdiv, bytes(2));
    keys->set(kRand, bytes(8));
    keys->set(kIrk, bytes(16, 0x11));
    m->set(kRequestedKeys, keys);
    return m;
}

TEST(CloudPairingMessages, BuiltMessagesCarryTheirKeys) {
    const LocalIdentity local = identity("00:11:22:33:44:55");
    struct Case {
        Ref<prim::Dictionary> message;
        std::vector<std::string> keys;
    } cases[] = {
        {openingMessage(kSecurityRequest, local),
         {kMessageType, kDeviceName, kPublicAddress, kEncryptionType, kRequestedKeyType, kRequestedKeyLength}},
        {openingMessage(kPairingRequest, local),
         {kMessageType, kDeviceName, kPublicAddress, kEncryptionType, kRequestedKeyType, kRequestedKeyLength}},
        {pairingResponse(local, *peerMessage(kPairingRequest), prim::Dictionary::make()),
         {kMessageType, kDeviceName, kPublicAddress, kEncryptionType, kRequestedKeyType, kRequestedKeyLength,
          kRequestedKeys}},
        {keyDistribution(local, *peerMessage(kPairingResponse), prim::Dictionary::make()),
         {kMessageType, kDeviceName, kPublicAddress, kEncryptionType, kRequestedKeyType, kRequestedKeyLength,
          kLocalKeys, kRequestedKeys}},
        {version2Message(kInitiatorPairingKeys, local, "12345", prim::Dictionary::make()),
         {kMessageType, kDeviceName, kPublicAddress, kTimeStamp, kEncryptionType, kRequestedKeyLength,
          kRequestedKeyType, kRequestedKeys}},
        {pairingFailure("No friendly name specified"), {kMessageType, kFailureReason}},
        {arkletFetch(), {kMessageType, kArkletFetch}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message->description());
        EXPECT_EQ(c.message->size(), c.keys.size());
        for (const auto& key : c.keys) EXPECT_TRUE(c.message->contains(key)) << key;
    }
    auto opening = openingMessage(kPairingRequest, local);
    EXPECT_EQ(opening->getString(kEncryptionType), std::optional<std::string>(kBasic));
    EXPECT_EQ(opening->getInt(kRequestedKeyLength), std::optional<int64_t>(16));
    EXPECT_EQ(textsOf(opening->getArray(kRequestedKeyType).get()),
              (std::vector<std::string>{kEncryptionKeys, kIdentityKeys}));
    auto v2 = version2Message(kResponderPairingKeys, local, "7", nullptr);
    EXPECT_EQ(v2->getString(kEncryptionType), std::optional<std::string>(kEcdh));
    EXPECT_EQ(textsOf(v2->getArray(kRequestedKeyType).get()), (std::vector<std::string>{kPublicKeys, kIdentityKeys}));
    // The cloud record is a version 2 message without its type.
    EXPECT_FALSE(version2Message(nullptr, local, "7", nullptr)->contains(kMessageType));
    // KeyDistribution hands the response's keys back unchanged.
    auto response = peerMessage(kPairingResponse);
    EXPECT_TRUE(keyDistribution(local, *response, nullptr)->getDict(kLocalKeys)->isEqual(*response->getDict(kRequestedKeys)));
    auto e = envelope(kVersion2, v2);
    EXPECT_EQ(e->getString(kMessageType), std::optional<std::string>(kCloudPairing));
    EXPECT_TRUE(e->getDict(kVersion2));
}

TEST(CloudPairingMessages, MalformedVersion1MessagesAreRefusedWithTheirReason) {
    const LocalIdentity local = identity("00:11:22:33:44:55");
    using Edit = std::function<void(prim::Dictionary&)>;
    auto keysOf = [](prim::Dictionary& m) { return m.getDict(kRequestedKeys); };
    struct Case {
        const char* name;
        const char* type;
        Edit edit;
        std::optional<std::string> reason;
    } cases[] = {
        {"valid request", kPairingRequest, [](prim::Dictionary&) {}, std::nullopt},
        {"valid response", kPairingResponse, [](prim::Dictionary&) {}, std::nullopt},
        {"empty name", kPairingRequest, [](prim::Dictionary& m) { m.set(kDeviceName, ""); }, "No friendly name specified"},
        {"no name", kPairingRequest, [](prim::Dictionary& m) { m.remove(kDeviceName); }, "No friendly name specified"},
        {"bad address", kPairingRequest, [](prim::Dictionary& m) { m.set(kPublicAddress, "11:22"); },
         "Invalid public address (11:22)"},
        {"long address", kPairingRequest, [](prim::Dictionary& m) { m.set(kPublicAddress, "00:11:22:33:44:55:66:77:88"); },
         "Invalid public address (00:11:22:33:44:55:66:77:88)"},
        {"address as data", kPairingRequest, [](prim::Dictionary& m) { m.set(kPublicAddress, bytes(6)); },
         "Invalid public address (<6 bytes>)"},
        {"encryption", kPairingRequest, [](prim::Dictionary& m) { m.set(kEncryptionType, "ECDH"); },
         "Invalid encryption type (ECDH)"},
        {"key types", kPairingRequest, [](prim::Dictionary& m) { m.set(kRequestedKeyType, textList({"Foo"})); },
         "Invalid requested keys ((Foo))"},
        {"length 7", kPairingRequest, [](prim::Dictionary& m) { m.set(kRequestedKeyLength, 7); },
         "Invalid requested key length (7)"},
        {"length missing", kPairingRequest, [](prim::Dictionary& m) { m.remove(kRequestedKeyLength); },
         "Invalid requested key length ((null))"},
        // Requests carry no keys to check.
        {"request without keys", kPairingRequest, [](prim::Dictionary& m) { m.remove(kRequestedKeys); }, std::nullopt},
        {"no RAND", kPairingResponse, [&](prim::Dictionary& m) { keysOf(m)->remove(kRand); },
         "RAND not specified or invalid ((null))"},
        {"15-byte LTK", kKeyDistribution, [&](prim::Dictionary& m) { keysOf(m)->set(kLtk, bytes(15)); },
         "LTK not specified or invalid (<15 bytes>)"},
        {"LTK type text", kPairingResponse, [&](prim::Dictionary& m) { keysOf(m)->set(kLtkType, "1"); },
         "LTK type not specified or invalid (1)"},
        {"LTK length missing", kPairingResponse, [&](prim::Dictionary& m) { keysOf(m)->remove(kLtkLength); },
         "LTK length not specified or invalid ((null))"},
        {"LTK length 8", kPairingResponse, [&](prim::Dictionary& m) { keysOf(m)->set(kLtkLength, 8); },
         "Invalid LTK key length (8)"},
        {"EDIV 3 bytes", kPairingResponse, [&](prim::Dictionary& m) { keysOf(m)->set(kEdiv, bytes(3)); },
         "EDIV not specified or invalid (<3 bytes>)"},
        {"IRK short", kPairingResponse, [&](prim::Dictionary& m) { keysOf(m)->set(kIrk, bytes(4)); },
         "IRK not specified or invalid (<4 bytes>)"},
        {"keys not a dictionary", kPairingResponse, [](prim::Dictionary& m) { m.set(kRequestedKeys, "keys"); },
         "LTK not specified or invalid ((null))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = peerMessage(c.type);
        c.edit(*m);
        EXPECT_EQ(validateMessage(*m, local), c.reason);
    }
}

TEST(CloudPairingMessages, AReasonNeverCarriesKeyBytes) {
    auto m = peerMessage(kPairingResponse);
    m->getDict(kRequestedKeys)->set(kLtk, prim::Data::make(std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    const auto reason = validateMessage(*m, identity("00:11:22:33:44:55"));
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->find("de"), std::string::npos);
    EXPECT_EQ(reason->find("DE"), std::string::npos);
    EXPECT_NE(reason->find("<4 bytes>"), std::string::npos);
}

TEST(CloudPairingMessages, KeyDictionariesHoldWhatTheirTypesAsk) {
    const KeyMaterial keys = material();
    struct Case {
        std::vector<std::string> types;
        std::vector<std::string> present;
    } cases[] = {
        {{kEncryptionKeys}, {kLtk, kLtkLength, kLtkType, kEdiv, kRand}},
        {{kIdentityKeys}, {kIrk}},
        {{kPublicKeys, kIdentityKeys}, {kCloudPublicKey, kCloudNonce, kIrk}},
        {{"Unknown"}, {}},
    };
    for (const auto& c : cases) {
        auto d = keyDictionary(c.types, 16, keys, nullptr);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->size(), c.present.size());
        for (const auto& key : c.present) EXPECT_TRUE(d->contains(key)) << key;
    }
    auto d = keyDictionary({kEncryptionKeys, kPublicKeys, kIdentityKeys}, 16, keys, nullptr);
    EXPECT_EQ(d->getData(kLtk)->size(), 16u);
    EXPECT_EQ(d->getData(kEdiv)->size(), 2u);
    EXPECT_EQ(d->getData(kRand)->size(), 8u);
    EXPECT_EQ(d->getInt(kLtkType), std::optional<int64_t>(1));
    EXPECT_EQ(d->getData(kCloudPublicKey)->size(), 64u);
    EXPECT_EQ(std::memcmp(d->getData(kIrk)->begin(), keys.irk.data(), 16), 0);
    // The LTK is the one this device regenerates from ER with the EDIV and Rand.
    const auto rand = d->getData(kRand)->vector();
    uint64_t randValue = 0;
    for (int i = 7; i >= 0; --i) randValue = (randValue << 8) | rand[i];
    uint16_t y = 0;
    ASSERT_EQ(LE_SMP_Crypto_dm(keys.dhk.data(), randValue, &y), ZB_OK);
    const auto ediv = d->getData(kEdiv)->vector();
    const uint16_t div = uint16_t((ediv[0] | (ediv[1] << 8)) ^ y);
    uint8_t ltk[16];
    ASSERT_EQ(LE_SMP_Crypto_d1(keys.er.data(), div, 0, ltk), ZB_OK);
    EXPECT_EQ(std::memcmp(ltk, d->getData(kLtk)->begin(), 16), 0);
}

std::vector<uint8_t> keyOf(const LeKeySet& set, int32_t id) {
    auto b = set.get(id);
    return b ? std::vector<uint8_t>(b->data(), b->data() + b->length()) : std::vector<uint8_t>();
}

TEST(CloudPairingMessages, Version2CompletionsDeriveOneLtkOnBothSides) {
    const KeyMaterial a = material(), b = material();
    const LocalIdentity ia = identity("00:11:22:33:44:55"), ib = identity("C0:AA:BB:CC:DD:EE");
    auto fromA = version2Message(kInitiatorPairingKeys, ia, "1", keyDictionary({kPublicKeys, kIdentityKeys}, 16, a, nullptr));
    auto fromB = version2Message(kResponderPairingKeys, ib, "2", keyDictionary({kPublicKeys, kIdentityKeys}, 16, b, nullptr));
    auto onA = completionKeys(*fromB, nullptr, ia, a, nullptr);
    auto onB = completionKeys(*fromA, nullptr, ib, b, nullptr);
    ASSERT_TRUE(onA);
    ASSERT_TRUE(onB);
    const auto ltk = keyOf(*onA->keys, kLeKeyRemoteLtk);
    ASSERT_EQ(ltk.size(), 16u);
    for (int32_t id : {kLeKeyRemoteLtk, kLeKeyLocalLtk}) {
        EXPECT_EQ(keyOf(*onA->keys, id), ltk) << id;
        EXPECT_EQ(keyOf(*onB->keys, id), ltk) << id;
    }
    EXPECT_EQ(keyOf(*onA->keys, kLeKeyLocalEdiv), std::vector<uint8_t>(2, 0));
    EXPECT_EQ(keyOf(*onA->keys, kLeKeyLocalRand), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(keyOf(*onA->keys, kLeKeyRemoteLtkType), std::vector<uint8_t>{3});
    EXPECT_EQ(keyOf(*onA->keys, kLeKeyLocalLtkLength), std::vector<uint8_t>{16});
    EXPECT_FALSE(onA->keys->has(kLeKeyRemoteEdiv));
    EXPECT_EQ(keyOf(*onA->keys, kLeKeyRemoteIrk), std::vector<uint8_t>(b.irk.begin(), b.irk.end()));
    EXPECT_EQ(keyOf(*onA->keys, kLeKeyRemoteAddress), (std::vector<uint8_t>{0, 0xC0, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));
    EXPECT_EQ(onA->peerAddress, *publicAddressOf("C0:AA:BB:CC:DD:EE"));
    EXPECT_EQ(onA->name, "Kitchen Pad");
}

TEST(CloudPairingMessages, Version1CompletionTakesThePeersAndTheOwnKeys) {
    const KeyMaterial k = material();
    const LocalIdentity local = identity("00:11:22:33:44:55");
    auto peer = peerMessage(kKeyDistribution);
    auto own = keyDictionary({kEncryptionKeys}, 16, k, nullptr);
    auto done = completionKeys(*peer, own.get(), local, k, nullptr);
    ASSERT_TRUE(done);
    EXPECT_EQ(keyOf(*done->keys, kLeKeyRemoteLtk), std::vector<uint8_t>(16, 0x5A));
    EXPECT_EQ(keyOf(*done->keys, kLeKeyRemoteLtkLength), std::vector<uint8_t>{16});
    EXPECT_EQ(keyOf(*done->keys, kLeKeyRemoteLtkType), std::vector<uint8_t>{1});
    EXPECT_EQ(keyOf(*done->keys, kLeKeyLocalEdiv), own->getData(kEdiv)->vector());
    EXPECT_EQ(keyOf(*done->keys, kLeKeyLocalRand), own->getData(kRand)->vector());
    // Regenerated from ER with the EDIV and Rand: not stored.
    EXPECT_FALSE(done->keys->has(kLeKeyLocalLtk));
    auto withoutLocal = completionKeys(*peer, nullptr, local, k, nullptr);
    ASSERT_TRUE(withoutLocal);
    EXPECT_EQ(keyOf(*withoutLocal->keys, kLeKeyLocalLtkType), std::vector<uint8_t>{1});
    EXPECT_FALSE(withoutLocal->keys->has(kLeKeyLocalEdiv));
}

TEST(CloudPairingMessages, AMissingOrShortKeyStoresNothing) {
    const KeyMaterial k = material();
    const LocalIdentity local = identity("00:11:22:33:44:55");
    using Edit = std::function<void(prim::Dictionary& keys)>;
    struct Case {
        const char* name;
        bool version2;
        Edit edit;
    } cases[] = {
        {"LTK 15", false, [](prim::Dictionary& d) { d.set(kLtk, bytes(15)); }},
        {"EDIV 1", false, [](prim::Dictionary& d) { d.set(kEdiv, bytes(1)); }},
        {"RAND missing", false, [](prim::Dictionary& d) { d.remove(kRand); }},
        {"IRK 15", false, [](prim::Dictionary& d) { d.set(kIrk, bytes(15)); }},
        {"public key 63", true, [](prim::Dictionary& d) { d.set(kCloudPublicKey, bytes(63)); }},
        {"nonce missing", true, [](prim::Dictionary& d) { d.remove(kCloudNonce); }},
        {"public key off the curve", true, [](prim::Dictionary& d) { d.set(kCloudPublicKey, bytes(64, 0x01)); }},
        {"IRK missing", true, [](prim::Dictionary& d) { d.remove(kIrk); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = c.version2 ? version2Message(kResponderPairingKeys, identity("0A:0B:0C:0D:0E:0F"), "1",
                                              keyDictionary({kPublicKeys, kIdentityKeys}, 16, k, nullptr))
                            : peerMessage(kKeyDistribution);
        c.edit(*m->getDict(kRequestedKeys));
        std::string failure;
        EXPECT_FALSE(completionKeys(*m, nullptr, local, k, &failure));
        EXPECT_FALSE(failure.empty());
    }
    // Nor does a peer whose address does not parse.
    auto m = peerMessage(kKeyDistribution);
    m->set(kPublicAddress, "nowhere");
    EXPECT_FALSE(completionKeys(*m, nullptr, local, k, nullptr));
}

} // namespace
} // namespace kelp::cloudpairing
