// LE Start Encryption between two controllers. The central sends its Rand,
// EDIV, SKDm and IVm; the peripheral's host is asked for the LTK; with a
// key the peripheral answers SKDs and IVs with the MIC of its start PDU
// under the session key, and the central, which derived the session key
// from its own LTK, checks that MIC: a different key ends the link with
// MIC Failure, a negative reply ends the procedure with Key Missing.
#include "platform/btcontroller/le_encryption.h"

#include <openssl/evp.h>

#include <algorithm>

#include "platform/btcontroller/hci.h"
#include "platform/btcontroller/links.h"

namespace tessel::btc {

namespace ev = hci::event;
namespace st = hci::status;

namespace {

// The link layer's LL_START_ENC_RSP opcode and a control PDU's header
// octet as the MIC covers it (LLID 0b11, NESN, SN and MD masked out).
constexpr uint8_t kStartEncResponse = 0x06;
constexpr uint8_t kControlHeader = 0x03;

} // namespace

Key leSessionKey(const Key& ltk, const Skd& skdm, const Skd& skds) {
    std::array<uint8_t, 16> skd{}; // least significant first: SKDm, then SKDs
    std::copy(skdm.begin(), skdm.end(), skd.begin());
    std::copy(skds.begin(), skds.end(), skd.begin() + 8);
    return aes128(reversed(ltk), reversed(skd));
}

std::array<uint8_t, 4> leControlPduMic(const Key& sk, const InitVector& ivm, const InitVector& ivs,
                                       uint64_t counter, bool fromCentral, uint8_t opcode) {
    // Nonce: the 39-bit packet counter and the direction bit, least
    // significant first, then IVm and IVs.
    std::array<uint8_t, 13> nonce{};
    for (size_t i = 0; i < 5; ++i) nonce[i] = uint8_t(counter >> (8 * i));
    nonce[4] = uint8_t((nonce[4] & 0x7F) | (fromCentral ? 0x80 : 0x00));
    std::copy(ivm.begin(), ivm.end(), nonce.begin() + 5);
    std::copy(ivs.begin(), ivs.end(), nonce.begin() + 9);
    std::array<uint8_t, 4> mic{};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    uint8_t sealed = 0;
    const uint8_t header = kControlHeader;
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_IVLEN, int(nonce.size()), nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_TAG, int(mic.size()), nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, sk.data(), nonce.data()) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, nullptr, 1) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, &header, 1) == 1 &&
              EVP_EncryptUpdate(ctx, &sealed, &len, &opcode, 1) == 1 &&
              EVP_EncryptFinal_ex(ctx, &sealed + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_GET_TAG, int(mic.size()), mic.data()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // A cipher failure gives a MIC no peer computes alike: the start fails
    // as with a wrong key, never as a success.
    if (!ok) mic = randomBytes<4>();
    return mic;
}

// ---- the central ----------------------------------------------------------------------------

void Links::leStartEncryption(Link& l, const std::array<uint8_t, 8>& rand, uint16_t ediv,
                              std::span<const uint8_t> ltk) {
    l.leEncrypting = true;
    std::copy(ltk.begin(), ltk.end(), l.key.begin());
    const Skd skdm = randomBytes<8>();
    const InitVector ivm = randomBytes<4>();
    l.challenge = {};
    std::copy(skdm.begin(), skdm.end(), l.challenge.begin());
    std::copy(ivm.begin(), ivm.end(), l.challenge.begin() + 8);
    Writer a;
    a.u8(uint8_t(Transport::Le)).bytes(l.challenge).bytes(rand).u16(ediv);
    air_.send(AirType::AuthChallenge, l.peer, a);
}

// The peripheral's answer: SKDs (8), IVs (4) and the MIC (4) of its start
// PDU under the session key it derived from its host's LTK.
void Links::leAuthResponse(Link& l, uint8_t s, const Key& response) {
    if (!l.leEncrypting) return;
    l.leEncrypting = false;
    if (s != st::kSuccess) return encryptionChange(s, l);
    Skd skdm{}, skds{};
    InitVector ivm{}, ivs{};
    std::copy_n(l.challenge.begin(), 8, skdm.begin());
    std::copy_n(l.challenge.begin() + 8, 4, ivm.begin());
    std::copy_n(response.begin(), 8, skds.begin());
    std::copy_n(response.begin() + 8, 4, ivs.begin());
    const Key sk = leSessionKey(l.key, skdm, skds);
    const auto expected = leControlPduMic(sk, ivm, ivs, 0, false, kStartEncResponse);
    if (!std::equal(expected.begin(), expected.end(), response.begin() + 12)) return micFailure(l);
    l.leSessionKey = sk;
    sealWith(l, sk, true);
    bool refresh = l.encrypted;
    l.encrypted = true;
    Writer a;
    a.u8(uint8_t(Transport::Le)).u8(st::kSuccess).u8(1).u8(refresh ? 1 : 0);
    air_.send(AirType::EncryptionDone, l.peer, a);
    encryptedNow(l, refresh);
}

// ---- the peripheral ---------------------------------------------------------------------------

void Links::leKeyReply(Link& l, std::optional<Key> ltk) {
    l.responderWantsKey = false;
    Writer a;
    if (!ltk) {
        a.u8(uint8_t(Transport::Le)).u8(st::kPinOrKeyMissing).zeros(16);
        air_.send(AirType::AuthResponse, l.peer, a);
        return;
    }
    Skd skdm{};
    InitVector ivm{};
    std::copy_n(l.challenge.begin(), 8, skdm.begin());
    std::copy_n(l.challenge.begin() + 8, 4, ivm.begin());
    const Skd skds = randomBytes<8>();
    const InitVector ivs = randomBytes<4>();
    l.leSessionKey = leSessionKey(*ltk, skdm, skds);
    // What we send after the answer reaches the central after it, when the
    // central already opens under the new key.
    sealWith(l, l.leSessionKey, false);
    const auto mic = leControlPduMic(l.leSessionKey, ivm, ivs, 0, false, kStartEncResponse);
    a.u8(uint8_t(Transport::Le)).u8(st::kSuccess).bytes(skds).bytes(ivs).bytes(mic);
    air_.send(AirType::AuthResponse, l.peer, a);
}

} // namespace tessel::btc
