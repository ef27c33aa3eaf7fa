// The cloud pairing messages two devices of one account exchange over the
// identity messaging service: their keys, the envelope, the checks a
// received message must pass, the key dictionaries this device hands out
// and the LE key set a completed exchange stores. Pure functions over
// property-list values, so the tables test them without a peer.
//
// Nothing here logs key material: rejection reasons name a data value by
// its length only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/server/le/le_security_manager.h"
#include "platform/primlib/values.h"

namespace kelp::cloudpairing {

using tessel::prim::Ref;

// Envelope and inner message keys.
inline constexpr const char* kMessageType = "MessageType";
inline constexpr const char* kCloudPairing = "CloudPairing";
inline constexpr const char* kVersion1 = "Version 1";
inline constexpr const char* kVersion2 = "Version 2";
inline constexpr const char* kDeviceName = "DeviceName";
inline constexpr const char* kPublicAddress = "PublicAddress";
inline constexpr const char* kEncryptionType = "EncryptionType";
inline constexpr const char* kRequestedKeyType = "RequestedKeyType";
inline constexpr const char* kRequestedKeyLength = "RequestedKeyLength";
inline constexpr const char* kRequestedKeys = "RequestedKeys";
inline constexpr const char* kLocalKeys = "LocalKeys";
inline constexpr const char* kFailureReason = "FailureReason";
inline constexpr const char* kTimeStamp = "TimeStamp";
inline constexpr const char* kArkletFetch = "ArkletFetch";

// Message types.
inline constexpr const char* kSecurityRequest = "SecurityRequest";
inline constexpr const char* kPairingRequest = "PairingRequest";
inline constexpr const char* kPairingResponse = "PairingResponse";
inline constexpr const char* kKeyDistribution = "KeyDistribution";
inline constexpr const char* kPairingFailure = "PairingFailure";
inline constexpr const char* kUnpairCommand = "UnpairCommand";
inline constexpr const char* kRepairRequest = "RepairRequest";
inline constexpr const char* kInitiatorPairingKeys = "InitiatorPairingKeys";
inline constexpr const char* kResponderPairingKeys = "ResponderPairingKeys";

// Encryption types and key types.
inline constexpr const char* kBasic = "Basic";
inline constexpr const char* kEcdh = "ECDH";
inline constexpr const char* kEncryptionKeys = "EncryptionKeys";
inline constexpr const char* kIdentityKeys = "IdentityKeys";
inline constexpr const char* kPublicKeys = "PublicKeys";

// Key dictionary entries.
inline constexpr const char* kLtk = "LTK";
inline constexpr const char* kLtkLength = "LTKLength";
inline constexpr const char* kLtkType = "LTKType";
inline constexpr const char* kEdiv = "EDIV";
inline constexpr const char* kRand = "RAND";
inline constexpr const char* kIrk = "IRK";
inline constexpr const char* kCloudPublicKey = "CloudPublicKey";
inline constexpr const char* kCloudNonce = "CloudNonce";

inline constexpr uint64_t kKeyLength = 16;

// This device as the messages describe it.
struct LocalIdentity {
    std::string deviceName;
    std::string publicAddress; // "%02X:%02X:%02X:%02X:%02X:%02X"
    std::vector<std::string> requestedKeyTypes{kEncryptionKeys, kIdentityKeys};
    uint64_t keyLength = kKeyLength;
};

// Zeroes key bytes in a way the compiler keeps.
void wipeKeyBytes(void* bytes, size_t length);

// The root keys the key dictionaries and the completion use. Wiped when
// it goes.
struct KeyMaterial {
    std::array<uint8_t, 16> er{}, irk{}, dhk{}, nonce{};
    std::array<uint8_t, 96> privateKey{};
    std::array<uint8_t, 64> publicKey{};
    KeyMaterial() = default;
    KeyMaterial(const KeyMaterial&) = default;
    KeyMaterial& operator=(const KeyMaterial&) = default;
    ~KeyMaterial();
};

// A list of texts, and the texts of a received list (non-texts left out).
Ref<tessel::prim::Array> textList(const std::vector<std::string>& texts);
std::vector<std::string> textsOf(const tessel::prim::Array* list);
bool contains(const std::vector<std::string>& texts, const std::string& text);

// {"MessageType": "CloudPairing", version: inner}.
Ref<tessel::prim::Dictionary> envelope(const char* version, const Ref<tessel::prim::Dictionary>& inner);
// SecurityRequest or PairingRequest: the six keys of a version 1 opening.
Ref<tessel::prim::Dictionary> openingMessage(const char* type, const LocalIdentity& local);
// InitiatorPairingKeys or ResponderPairingKeys: the eight keys of version 2
// (`keys` the dictionary for PublicKeys and IdentityKeys). Without the
// type it is the record uploaded to the cloud database.
Ref<tessel::prim::Dictionary> version2Message(const char* type, const LocalIdentity& local, const std::string& timeStamp,
                                              const Ref<tessel::prim::Dictionary>& keys);
// PairingResponse to `request`, KeyDistribution to `response`.
Ref<tessel::prim::Dictionary> pairingResponse(const LocalIdentity& local, const tessel::prim::Dictionary& request,
                                              const Ref<tessel::prim::Dictionary>& keys);
Ref<tessel::prim::Dictionary> keyDistribution(const LocalIdentity& local, const tessel::prim::Dictionary& response,
                                              const Ref<tessel::prim::Dictionary>& keys);
Ref<tessel::prim::Dictionary> pairingFailure(const std::string& reason);
Ref<tessel::prim::Dictionary> arkletFetch();

// How a received value shows in a reason: a text or number as it is, data
// only by its length (it may be key material), "(null)" when missing.
std::string describeValue(const Ref<tessel::prim::Value>& value);

// The checks of a version 1 message: the failure reason, none when it passes.
std::optional<std::string> validateMessage(const tessel::prim::Dictionary& message, const LocalIdentity& local);
// The checks of the message's RequestedKeys for `types`.
std::optional<std::string> validateKeys(const tessel::prim::Dictionary& message, const std::vector<std::string>& types,
                                        uint64_t keyLength);

// The typed LE address of "Public " and a public address text; none when it
// does not parse.
std::optional<uint64_t> publicAddressOf(const std::string& text);

// A key dictionary for `types`: none when a derivation fails (`failure`
// gets its log text).
Ref<tessel::prim::Dictionary> keyDictionary(const std::vector<std::string>& types, uint64_t length,
                                            const KeyMaterial& keys, std::string* failure);

// What a completed exchange stores.
struct Completion {
    RefPtr<LeKeySet> keys;
    uint64_t peerAddress = 0; // typed; 0 when the peer's text does not parse
    std::string name;
};
// The key set for the peer's inner message `peer` and this device's key
// dictionary `local` (or none); none, with `failure` set, when a key is
// missing or short or a derivation fails: nothing is stored then.
std::optional<Completion> completionKeys(const tessel::prim::Dictionary& peer, const tessel::prim::Dictionary* local,
                                         const LocalIdentity& identity, const KeyMaterial& keys, std::string* failure);

} // namespace kelp::cloudpairing
