#include "platform/btcontroller/ciphers.h"

#include <openssl/evp.h>

namespace tessel::btc {

Key aes128(const Key& keyMsbFirst, const Key& plainMsbFirst) {
    Key out{};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    if (ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, keyMsbFirst.data(), nullptr) == 1) {
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &len, plainMsbFirst.data(), 16);
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

uint32_t ah(const Key& irkMsbFirst, uint32_t prand) {
    Key r{};
    r[13] = uint8_t(prand >> 16);
    r[14] = uint8_t(prand >> 8);
    r[15] = uint8_t(prand);
    const Key e = aes128(irkMsbFirst, r);
    return uint32_t(e[13]) << 16 | uint32_t(e[14]) << 8 | e[15];
}

bool resolvesWith(std::span<const uint8_t, 16> irkLsbFirst, std::span<const uint8_t, 6> a) {
    // Resolvable: the two most significant bits are 01.
    if ((a[5] & 0xC0) != 0x40) return false;
    const uint32_t hash = uint32_t(a[2]) << 16 | uint32_t(a[1]) << 8 | a[0];
    const uint32_t prand = uint32_t(a[5]) << 16 | uint32_t(a[4]) << 8 | a[3];
    return ah(reversed(irkLsbFirst), prand) == hash;
}

Key reversed(std::span<const uint8_t> b) {
    Key k{};
    for (size_t i = 0; i < 16 && i < b.size(); ++i) k[i] = b[b.size() - 1 - i];
    return k;
}

} // namespace tessel::btc
