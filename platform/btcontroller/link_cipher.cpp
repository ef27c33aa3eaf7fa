// AES-CCM through OpenSSL, and the two ways a link gets its key.
#include "platform/btcontroller/link_cipher.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/btcontroller/ssp_crypto.h"

namespace tessel::btc::link_cipher {

namespace {

constexpr size_t kNonceSize = 13;

// The 13 octets are the counter, least significant octet first, then the direction, then four
// zeros: counter 0x0102 in direction 1 gives 02 01, six zeros, 01, four zeros. A counter must not
// come twice under one key and direction, because CCM loses its secrecy when a nonce repeats.
std::array<uint8_t, kNonceSize> nonceOf(uint64_t counter, uint8_t direction) {
    std::array<uint8_t, kNonceSize> n{};
    for (int i = 0; i < 8; ++i) n[i] = uint8_t(counter >> (8 * i));
    n[8] = direction;
    return n;
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Sets up one CCM operation with its key, nonce and tag length; the tag is
// given when decrypting.
Ctx start(bool encrypt, const Key& key, uint64_t counter, uint8_t direction, const uint8_t* tag) {
    Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return ctx;
    const auto nonce = nonceOf(counter, direction);
    const int e = encrypt ? 1 : 0;
    // CCM takes the nonce and tag lengths before the key and nonce, so the cipher is chosen first
    // and the key follows in a second init. When encrypting, tag is null and only its length is
    // set. A failed step gives back an empty Ctx, which seal and open test for.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ccm(), nullptr, nullptr, nullptr, e) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, int(nonce.size()), nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, int(kMicSize), const_cast<uint8_t*>(tag)) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), e) != 1)
        ctx.reset();
    return ctx;
}

} // namespace

Key h3(const Key& linkKey, const BdAddr& master, const BdAddr& slave, std::span<const uint8_t> aco) {
    Bytes msg = {'b', 't', 'a', 'k'};
    // Both sides must hash the same octets, so the addresses go in by role, not as own and peer.
    const auto m = ssp::addressMsbFirst(master), s = ssp::addressMsbFirst(slave);
    msg.insert(msg.end(), m.begin(), m.end());
    msg.insert(msg.end(), s.begin(), s.end());
    msg.insert(msg.end(), aco.begin(), aco.end());
    const auto mac = ssp::hmacSha256(linkKey, msg);
    Key out;
    std::copy(mac.begin(), mac.begin() + 16, out.begin());
    return out;
}

Bytes seal(const Key& key, uint64_t counter, uint8_t direction, std::span<const uint8_t> data) {
    Ctx ctx = start(true, key, counter, direction, nullptr);
    Bytes out(data.size() + kMicSize);
    int n = 0;
    // The call with null buffers only declares the data length, which CCM needs before the data.
    // An empty packet passes out.data() as its input, since OpenSSL gives a null input a meaning
    // of its own.
    if (!ctx || EVP_CipherUpdate(ctx.get(), nullptr, &n, nullptr, int(data.size())) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, data.empty() ? out.data() : data.data(), int(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, int(kMicSize), out.data() + data.size()) != 1)
        return Bytes(data.size() + kMicSize, 0); // a MIC that no receiver accepts
    return out;
}

std::optional<Bytes> open(const Key& key, uint64_t counter, uint8_t direction, std::span<const uint8_t> sealed) {
    if (sealed.size() < kMicSize) return std::nullopt;
    // 10 sealed octets are 6 of data and the MIC from offset 6.
    const size_t length = sealed.size() - kMicSize;
    Ctx ctx = start(false, key, counter, direction, sealed.data() + length);
    Bytes out(length);
    int n = 0;
    if (!ctx || EVP_CipherUpdate(ctx.get(), nullptr, &n, nullptr, int(length)) != 1) return std::nullopt;
    // The update of the data checks the MIC too (an empty packet has one of its own).
    uint8_t none = 0;
    // An empty vector's data() may be null, so a packet without data gets the address of none as
    // its output.
    if (EVP_CipherUpdate(ctx.get(), length ? out.data() : &none, &n, sealed.data(), int(length)) != 1)
        return std::nullopt;
    return out;
}

} // namespace tessel::btc::link_cipher
