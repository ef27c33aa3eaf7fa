// A cloud pairing message as the identity service hands it over (a
// property list): its checks answer a reason or pass, never crash; what a
// completion makes of it is a key set of the lengths the LE security
// manager stores, or nothing; and the whole dispatch of a device runs it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bluetooth/server/pairing/cloud_pairing.h"
#include "bluetooth/server/core/byte_buffer.h"
#include "bluetooth/stack/security/security.h"
#include "platform/primlib/plist.h"

namespace {

using namespace kelp;
using namespace kelp::cloudpairing;
namespace prim = tessel::prim;

// Built once on the first call and kept for the life of the process, so the references handed out
// stay valid. The fixed fills keep these fields the same from run to run, while the public and
// private halves have to belong together and so come from the real generator. If that fails there
// is nothing to test with, and the process aborts.
const KeyMaterial& material() {
    static const KeyMaterial* keys = [] {
        auto* k = new KeyMaterial();
        k->er.fill(1);
        k->irk.fill(2);
        k->dhk.fill(3);
        k->nonce.fill(4);
        if (LE_SMP_Crypto_GenerateKeyPair(k->publicKey.data(), k->privateKey.data()) != ZB_OK) std::abort();
        return k;
    }();
    return *keys;
}

// One pairing object serves every input, so whatever state it keeps carries over from one input to
// the next.
CloudPairing& device() {
    static std::shared_ptr<CloudPairing> pairing = [] {
        CloudPairingEnvironment env;
        env.supportsLe = [] { return true; };
        env.readLocalAddress = [](uint8_t out[6]) {
            // Gives the bytes 0x10, 0x11 and so on to 0x15, the same address that the test entry
            // writes as text in its LocalIdentity.
            for (int i = 0; i < 6; ++i) out[i] = uint8_t(0x10 + i);
            return true;
        };
        env.queue = tessel::dispatch::Queue::create("com.corvex.fuzz.cloudpairing");
        // Hands out the same material that the direct completionKeys calls use, so both routes
        // work with one local identity.
        env.copyRootKeys = [](CloudRootKeys* out) {
            out->er = material().er;
            out->irk = material().irk;
            out->publicKey = material().publicKey;
            out->privateKey = material().privateKey;
            out->nonce = material().nonce;
            return true;
        };
        // Answers a fixed identifier and stores nothing, so a pairing that completes leaves no
        // item behind.
        env.storeCloudPairing = [](uint64_t, const std::string&, const RefPtr<LeKeySet>&, const std::string&) {
            return std::string("uuid");
        };
        return CloudPairing::init(env);
    }();
    return *pairing;
}

// Checks only the keys that are present; a missing key is no failure. A 15-byte kLeKeyRemoteLtk,
// for example, aborts, which is how the fuzzer learns of it.
void checkKeys(const LeKeySet& keys) {
    static const std::pair<int32_t, size_t> lengths[] = {
        {kLeKeyRemoteLtk, 16}, {kLeKeyRemoteLtkLength, 1}, {kLeKeyRemoteLtkType, 1}, {kLeKeyRemoteEdiv, 2},
        {kLeKeyRemoteRand, 8}, {kLeKeyLocalLtk, 16},       {kLeKeyLocalLtkLength, 1}, {kLeKeyLocalLtkType, 1},
        {kLeKeyLocalEdiv, 2},  {kLeKeyLocalRand, 8},       {kLeKeyRemoteIrk, 16},     {kLeKeyRemoteAddress, 7},
    };
    for (const auto& [id, length] : lengths)
        if (keys.has(id) && ByteBuffer::length(keys.get(id)) != length) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    auto read = prim::readPlist(std::span<const uint8_t>(bytes, size));
    if (!read) return 0;
    auto envelope = prim::cast<prim::Dictionary>(read.value());
    if (!envelope) return 0;
    LocalIdentity local;
    local.deviceName = "Fuzz";
    local.publicAddress = "10:11:12:13:14:15";
    for (const char* version : {kVersion1, kVersion2}) {
        auto inner = envelope->getDict(version);
        if (!inner) continue;
        (void)validateMessage(*inner, local);
        (void)validateKeys(*inner, {kEncryptionKeys, kIdentityKeys}, 16);
        auto localKeys = inner->getDict(kLocalKeys);
        for (const prim::Dictionary* own : {static_cast<const prim::Dictionary*>(nullptr), static_cast<const prim::Dictionary*>(localKeys.get())}) {
            // Fresh for each attempt, so a reason left by an earlier refusal can't hide one that
            // gives none.
            std::string failure;
            auto done = completionKeys(*inner, own, local, material(), &failure);
            if (done) checkKeys(*done->keys);
            else if (failure.empty()) std::abort(); // a refusal always says why
        }
    }
    // Runs even when neither version was found, since the dispatch has to cope with such envelopes
    // too.
    tessel::peerrelay::PeerRelayDevice peer;
    peer.identifier = peer.uniqueID = "fuzz-peer";
    auto cloudDevice = std::make_shared<CloudDevice>(peer);
    device().handleCloudPairingMessageFrom(*envelope, cloudDevice);
    return 0;
}
