/*
 * Builds the property-list messages of cloud pairing, checks received ones and turns a finished
 * exchange into an LE key set. In version 1 each side sends an encryption key and an identity key:
 * keyDictionary derives them, pairingResponse and keyDistribution carry them, and validateMessage
 * checks what comes in. In version 2 both sides swap public keys and nonces, and completionKeys
 * computes the same long-term key on each. completionKeys handles either kind and returns a set
 * only when each key it needs is present. The functions keep no state between calls; identity and
 * root keys come in as arguments.
 */
#include "bluetooth/server/pairing/cloud_pairing_messages.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "bluetooth/server/core/byte_buffer.h"
#include "bluetooth/server/le/le_device.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/security/security.h"

namespace kelp::cloudpairing {

namespace prim = tessel::prim;

namespace {

// The key identifier of the LE Secure Connections key derivation ("btle").
constexpr uint32_t kF5KeyId = 0x62746C65;

// A missing RequestedKeys entry reads as an empty dictionary, so callers look up each key without
// a null check and report it as missing.
Ref<prim::Dictionary> requestedKeysOf(const prim::Dictionary& message) {
    auto keys = message.getDict(kRequestedKeys);
    return keys ? keys : prim::Dictionary::make();
}

// Data of exactly `length` bytes under `key`, else null.
Ref<prim::Data> dataOf(const prim::Dictionary& d, const char* key, size_t length) {
    auto data = d.getData(key);
    return data && data->size() == length ? data : nullptr;
}

std::optional<uint64_t> numberOf(const prim::Dictionary& d, const char* key) {
    auto number = d.get<prim::Number>(key);
    if (!number) return std::nullopt;
    return number->exactUInt64();
}

// The 7-byte address record: the type, then the address bytes as written.
std::array<uint8_t, 7> addressRecord(uint64_t typed) {
    std::array<uint8_t, 7> record{};
    LeAddressToStackBytes(typed, record.data());
    return record;
}

} // namespace

void wipeKeyBytes(void* bytes, size_t length) {
    // Stores through a volatile pointer count as visible effects in C++, so they stay even when
    // the buffer is never read again.
    volatile uint8_t* b = static_cast<volatile uint8_t*>(bytes);
    while (length--) *b++ = 0;
}

// Each copy of the struct wipes its own arrays. The public key is left alone, as it is sent to the
// peer anyway.
KeyMaterial::~KeyMaterial() {
    wipeKeyBytes(er.data(), er.size());
    wipeKeyBytes(irk.data(), irk.size());
    wipeKeyBytes(dhk.data(), dhk.size());
    wipeKeyBytes(nonce.data(), nonce.size());
    wipeKeyBytes(privateKey.data(), privateKey.size());
}

Ref<prim::Array> textList(const std::vector<std::string>& texts) {
    auto list = prim::Array::make();
    for (const auto& t : texts) list->append(t);
    return list;
}

std::vector<std::string> textsOf(const prim::Array* list) {
    std::vector<std::string> out;
    if (!list) return out;
    for (const auto& item : list->items())
        if (auto s = prim::cast<prim::String>(item)) out.push_back(s->value());
    return out;
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

Ref<prim::Dictionary> envelope(const char* version, const Ref<prim::Dictionary>& inner) {
    auto e = prim::Dictionary::make();
    e->set(kMessageType, kCloudPairing);
    e->set(version, inner);
    return e;
}

Ref<prim::Dictionary> openingMessage(const char* type, const LocalIdentity& local) {
    auto m = prim::Dictionary::make();
    m->set(kMessageType, type);
    m->set(kDeviceName, local.deviceName);
    m->set(kPublicAddress, local.publicAddress);
    m->set(kEncryptionType, kBasic);
    m->set(kRequestedKeyType, textList(local.requestedKeyTypes));
    m->set(kRequestedKeyLength, local.keyLength);
    return m;
}

Ref<prim::Dictionary> version2Message(const char* type, const LocalIdentity& local, const std::string& timeStamp,
                                      const Ref<prim::Dictionary>& keys) {
    auto m = prim::Dictionary::make();
    if (type) m->set(kMessageType, type);
    m->set(kDeviceName, local.deviceName);
    m->set(kPublicAddress, local.publicAddress);
    m->set(kTimeStamp, timeStamp);
    m->set(kEncryptionType, kEcdh);
    m->set(kRequestedKeyLength, local.keyLength);
    // Version 2 asks for these two types whatever local.requestedKeyTypes says; that list serves
    // version 1.
    m->set(kRequestedKeyType, textList({kPublicKeys, kIdentityKeys}));
    m->set(kRequestedKeys, keys ? keys : prim::Dictionary::make());
    return m;
}

namespace {

// The keys PairingResponse and KeyDistribution share: this device's name,
// address and types, the other side's encryption type and length.
Ref<prim::Dictionary> answerTo(const char* type, const LocalIdentity& local, const prim::Dictionary& other) {
    auto m = prim::Dictionary::make();
    m->set(kMessageType, type);
    m->set(kDeviceName, local.deviceName);
    m->set(kPublicAddress, local.publicAddress);
    if (auto v = other.get(kEncryptionType)) m->set(kEncryptionType, v);
    m->set(kRequestedKeyType, textList(local.requestedKeyTypes));
    if (auto v = other.get(kRequestedKeyLength)) m->set(kRequestedKeyLength, v);
    return m;
}

} // namespace

Ref<prim::Dictionary> pairingResponse(const LocalIdentity& local, const prim::Dictionary& request,
                                      const Ref<prim::Dictionary>& keys) {
    auto m = answerTo(kPairingResponse, local, request);
    m->set(kRequestedKeys, keys ? keys : prim::Dictionary::make());
    return m;
}

Ref<prim::Dictionary> keyDistribution(const LocalIdentity& local, const prim::Dictionary& response,
                                      const Ref<prim::Dictionary>& keys) {
    auto m = answerTo(kKeyDistribution, local, response);
    // The responder's keys go back to it under LocalKeys, while this device's own keys travel
    // under RequestedKeys.
    m->set(kLocalKeys, requestedKeysOf(response));
    m->set(kRequestedKeys, keys ? keys : prim::Dictionary::make());
    return m;
}

Ref<prim::Dictionary> pairingFailure(const std::string& reason) {
    auto m = prim::Dictionary::make();
    m->set(kMessageType, kPairingFailure);
    m->set(kFailureReason, reason);
    return m;
}

Ref<prim::Dictionary> arkletFetch() {
    auto m = prim::Dictionary::make();
    m->set(kMessageType, kArkletFetch);
    m->set(kArkletFetch, "Fetch");
    return m;
}

std::string describeValue(const Ref<prim::Value>& value) {
    if (!value) return "(null)";
    if (auto s = prim::cast<prim::String>(value)) return s->value();
    if (auto d = prim::cast<prim::Data>(value)) return "<" + std::to_string(d->size()) + " bytes>";
    if (auto a = prim::cast<prim::Array>(value)) {
        std::string out = "(";
        // Nested values go through the same rules, so 16 key bytes inside a list still show only
        // their count.
        for (size_t i = 0; i < a->size(); ++i) out += (i ? ", " : "") + describeValue(a->at(i));
        return out + ")";
    }
    if (auto d = prim::cast<prim::Dictionary>(value)) return "<dictionary of " + std::to_string(d->size()) + ">";
    if (auto n = prim::cast<prim::Number>(value)) return n->description();
    if (auto b = prim::cast<prim::Boolean>(value)) return b->value() ? "true" : "false";
    return "<value>";
}

std::optional<uint64_t> publicAddressOf(const std::string& text) {
    const std::string typed = "Public " + text;
    uint64_t address = 0;
    // The prefix has 7 characters and a full address text 17, six two-digit pairs with five
    // colons, which makes 24. Longer text is refused before it is parsed.
    if (typed.size() > 24 || !ParseLeAddressText(typed, &address)) return std::nullopt;
    return address;
}

// Returns the first check that fails, so the order decides which reason the caller sees.
std::optional<std::string> validateMessage(const prim::Dictionary& m, const LocalIdentity& local) {
    const auto name = m.getString(kDeviceName);
    if (!name || name->empty()) return std::string("No friendly name specified");
    const auto address = m.getString(kPublicAddress);
    if (!address || !publicAddressOf(*address))
        return "Invalid public address (" + describeValue(m.get(kPublicAddress)) + ")";
    // Only version 1 messages pass: those built by version2Message say ECDH.
    if (m.getString(kEncryptionType) != std::optional<std::string>(kBasic))
        return "Invalid encryption type (" + describeValue(m.get(kEncryptionType)) + ")";
    const auto types = textsOf(m.getArray(kRequestedKeyType).get());
    if (!contains(types, kEncryptionKeys) && !contains(types, kIdentityKeys))
        return "Invalid requested keys (" + describeValue(m.get(kRequestedKeyType)) + ")";
    auto length = m.get<prim::Number>(kRequestedKeyLength);
    if (!length || length->int64Value() != int64_t(local.keyLength))
        return "Invalid requested key length (" + describeValue(m.get(kRequestedKeyLength)) + ")";
    const auto type = m.getString(kMessageType).value_or("");
    // Openings carry no keys, so the key check is for the two types that do. It goes by what this
    // device asked for, not by the types the peer lists.
    if (type == kPairingResponse || type == kKeyDistribution)
        return validateKeys(m, local.requestedKeyTypes, local.keyLength);
    return std::nullopt;
}

std::optional<std::string> validateKeys(const prim::Dictionary& m, const std::vector<std::string>& types,
                                        uint64_t keyLength) {
    auto keys = requestedKeysOf(m);
    auto invalid = [&](const char* label, const char* key) {
        return std::string(label) + " not specified or invalid (" + describeValue(keys->get(key)) + ")";
    };
    if (contains(types, kEncryptionKeys)) {
        // Lengths must match exactly: a 15-byte or 17-byte LTK fails like a missing one, and the
        // reason then shows the byte count.
        if (!dataOf(*keys, kLtk, 16)) return invalid("LTK", kLtk);
        if (!keys->get<prim::Number>(kLtkType)) return invalid("LTK type", kLtkType);
        auto length = keys->get<prim::Number>(kLtkLength);
        if (!length) return invalid("LTK length", kLtkLength);
        if (length->int64Value() != int64_t(keyLength))
            return "Invalid LTK key length (" + describeValue(keys->get(kLtkLength)) + ")";
        if (!dataOf(*keys, kEdiv, 2)) return invalid("EDIV", kEdiv);
        if (!dataOf(*keys, kRand, 8)) return invalid("RAND", kRand);
    }
    if (contains(types, kIdentityKeys) && !dataOf(*keys, kIrk, 16)) return invalid("IRK", kIrk);
    return std::nullopt;
}

// DIV and Rand are drawn at random, Y is computed from the DHK and Rand, EDIV is Y XOR DIV, and
// the LTK comes from the ER and DIV. A holder of the same root keys can thus rebuild the LTK from
// EDIV and Rand alone. Null means a failure; types that name none of the three known kinds give an
// empty dictionary.
Ref<prim::Dictionary> keyDictionary(const std::vector<std::string>& types, uint64_t length, const KeyMaterial& keys,
                                    std::string* failure) {
    auto d = prim::Dictionary::make();
    if (contains(types, kEncryptionKeys)) {
        uint8_t div[2], rand[8];
        if (ZB_RandomBytes(div, sizeof div) != 0 || ZB_RandomBytes(rand, sizeof rand) != 0) {
            if (failure) *failure = "Failed to generate DIV with result random bytes unavailable";
            return nullptr;
        }
        uint64_t randValue = 0;
        // Byte 0 is the lowest: the loop runs from byte 7 down, so the bytes 01 00 00 00 00 00 00
        // 00 give the value 1. DIV is read in the same order, 34 12 giving 0x1234.
        for (int i = 7; i >= 0; --i) randValue = (randValue << 8) | rand[i];
        const uint16_t divValue = uint16_t(div[0] | (div[1] << 8));
        uint16_t y = 0;
        ZB_STATUS status = LE_SMP_Crypto_dm(keys.dhk.data(), randValue, &y);
        if (status != ZB_OK) {
            if (failure) *failure = "Failed to generate DIV with result " + std::to_string(unsigned(status));
            return nullptr;
        }
        // XOR undoes itself, so Y XOR EDIV gives DIV back. With Y 0x00FF and DIV 0x1234, EDIV is
        // 0x12CB and is sent as CB 12.
        const uint16_t ediv = uint16_t(y ^ divValue);
        uint8_t ltk[16];
        status = LE_SMP_Crypto_d1(keys.er.data(), divValue, 0, ltk);
        if (status != ZB_OK) {
            wipeKeyBytes(ltk, sizeof ltk);
            if (failure) *failure = "Failed to generate LTK with result " + std::to_string(unsigned(status));
            return nullptr;
        }
        // A shorter key keeps its first bytes and has the rest zeroed: length 7 clears bytes 7 to
        // 15, while 16 or more clears none. The data value stays 16 bytes long, as validateKeys
        // demands.
        for (size_t i = std::min<uint64_t>(length, 16); i < 16; ++i) ltk[i] = 0;
        const uint8_t edivBytes[2] = {uint8_t(ediv), uint8_t(ediv >> 8)};
        d->set(kLtk, prim::Data::make(ltk, sizeof ltk));
        d->set(kLtkLength, length);
        d->set(kLtkType, 1);
        d->set(kEdiv, prim::Data::make(edivBytes, sizeof edivBytes));
        d->set(kRand, prim::Data::make(rand, sizeof rand));
        wipeKeyBytes(ltk, sizeof ltk);
    }
    if (contains(types, kPublicKeys)) {
        // These were made beforehand and are only passed on. completionKeys must get the same
        // KeyMaterial, or its private key and nonce will not match what the peer received.
        d->set(kCloudPublicKey, prim::Data::make(keys.publicKey.data(), keys.publicKey.size()));
        d->set(kCloudNonce, prim::Data::make(keys.nonce.data(), keys.nonce.size()));
    }
    if (contains(types, kIdentityKeys)) d->set(kIrk, prim::Data::make(keys.irk.data(), keys.irk.size()));
    return d;
}

// The blocks below follow the types the peer lists, which validateMessage does not use for its key
// check, so each block tests the presence and length of its keys again. They run in a fixed order
// and write to one set, so where two set the same entry the later one wins.
std::optional<Completion> completionKeys(const prim::Dictionary& peer, const prim::Dictionary* local,
                                         const LocalIdentity& identity, const KeyMaterial& keys, std::string* failure) {
    auto fail = [&](const char* text) -> std::optional<Completion> {
        if (failure) *failure = text;
        return std::nullopt;
    };
    Completion out;
    out.name = peer.getString(kDeviceName).value_or("");
    const auto types = textsOf(peer.getArray(kRequestedKeyType).get());
    auto k = requestedKeysOf(peer);
    const std::string peerText = peer.getString(kPublicAddress).value_or("");
    const auto address = publicAddressOf(peerText);
    // Without the peer's address the keys would belong to no device.
    if (!address || *address == 0) return fail("Invalid peer public address");
    out.peerAddress = *address;
    auto set = MakeRef<LeKeySet>();
    auto setByte = [&](int32_t id, uint64_t value) {
        // Lengths and types take one byte in the key set, so only values below 256 survive whole.
        const uint8_t b = uint8_t(value);
        set->set(id, &b, 1);
    };
    auto setData = [&](int32_t id, const Ref<prim::Data>& data) { set->set(id, data->begin(), data->size()); };
    if (contains(types, kEncryptionKeys)) {
        auto ltk = dataOf(*k, kLtk, 16);
        auto ediv = dataOf(*k, kEdiv, 2);
        auto rand = dataOf(*k, kRand, 8);
        auto length = numberOf(*k, kLtkLength);
        auto type = numberOf(*k, kLtkType);
        if (!ltk || !ediv || !rand || !length || !type) return fail("Peer encryption keys missing or short");
        setData(kLeKeyRemoteLtk, ltk);
        setByte(kLeKeyRemoteLtkLength, *length);
        setByte(kLeKeyRemoteLtkType, *type);
        setData(kLeKeyRemoteEdiv, ediv);
        setData(kLeKeyRemoteRand, rand);
        // The LTK this device handed out is not stored: the peer names it later by EDIV and Rand,
        // and from those it can be derived again.
        if (local) {
            auto localLength = numberOf(*local, kLtkLength);
            auto localType = numberOf(*local, kLtkType);
            auto localEdiv = dataOf(*local, kEdiv, 2);
            auto localRand = dataOf(*local, kRand, 8);
            if (!localLength || !localType || !localEdiv || !localRand) return fail("Local encryption keys missing or short");
            setByte(kLeKeyLocalLtkLength, *localLength);
            setByte(kLeKeyLocalLtkType, *localType);
            setData(kLeKeyLocalEdiv, localEdiv);
            setData(kLeKeyLocalRand, localRand);
        } else {
            setByte(kLeKeyLocalLtkLength, identity.keyLength);
            setByte(kLeKeyLocalLtkType, 1);
        }
    }
    const auto record = addressRecord(*address);
    if (contains(types, kPublicKeys)) {
        auto peerPublic = dataOf(*k, kCloudPublicKey, 64);
        auto peerNonce = dataOf(*k, kCloudNonce, 16);
        if (!peerPublic || !peerNonce) return fail("Peer public keys missing or short");
        const auto own = publicAddressOf(identity.publicAddress);
        if (!own) return fail("Invalid local public address");
        uint8_t w[32], mac[32];
        // This device's private key with the peer's public key gives the same secret as the
        // reverse pairing on the other side.
        if (LE_SMP_Crypto_DHKey(peerPublic->begin(), 64, keys.privateKey.data(), keys.privateKey.size(), w) != ZB_OK) {
            wipeKeyBytes(w, sizeof w);
            return fail("dhKey failed");
        }
        // Both sides put the greater address first, so both derive one key.
        const bool peerFirst = strcasecmp(peerText.c_str(), identity.publicAddress.c_str()) > 0;
        const auto ownRecord = addressRecord(*own);
        // Nonces and addresses swap together. If the peer's address text starts with C and this
        // device's with 5, peerFirst is true here and false on the peer, yet both pass the peer's
        // nonce and address as n1 and a1.
        const uint8_t* n1 = peerFirst ? peerNonce->begin() : keys.nonce.data();
        const uint8_t* n2 = peerFirst ? keys.nonce.data() : peerNonce->begin();
        const uint8_t* a1 = peerFirst ? record.data() : ownRecord.data();
        const uint8_t* a2 = peerFirst ? ownRecord.data() : record.data();
        const ZB_STATUS status = LE_SMP_Crypto_f5(w, n1, n2, kF5KeyId, a1, a2, mac, sizeof w);
        // The secret is cleared before the status is looked at, so neither path leaves it behind.
        wipeKeyBytes(w, sizeof w);
        if (status != ZB_OK) {
            wipeKeyBytes(mac, sizeof mac);
            return fail("LE_SMP_Crypto_f5 failed");
        }
        // LE Secure Connections keys have no diversifier or random number of their own; the
        // Bluetooth standard sets both to zero.
        const uint8_t zero[8] = {};
        set->set(kLeKeyLocalEdiv, zero, 2);
        set->set(kLeKeyLocalRand, zero, 8);
        // f5 gives 32 bytes: a MAC key in the first 16 and the LTK in the last 16. Only the LTK is
        // stored, and it is the same for both directions.
        set->set(kLeKeyRemoteLtk, mac + 16, 16);
        set->set(kLeKeyLocalLtk, mac + 16, 16);
        setByte(kLeKeyRemoteLtkLength, identity.keyLength);
        setByte(kLeKeyLocalLtkLength, identity.keyLength);
        setByte(kLeKeyRemoteLtkType, 3);
        setByte(kLeKeyLocalLtkType, 3);
        wipeKeyBytes(mac, sizeof mac);
    }
    if (contains(types, kIdentityKeys)) {
        auto irk = dataOf(*k, kIrk, 16);
        if (!irk) return fail("Peer identity key missing or short");
        // The IRK resolves the peer's changing private addresses to this fixed one, so the two are
        // stored together.
        set->set(kLeKeyRemoteAddress, record.data(), record.size());
        setData(kLeKeyRemoteIrk, irk);
    }
    // The set is handed over only here, so an early return never gives the caller half a set.
    out.keys = set;
    return out;
}

} // namespace kelp::cloudpairing
