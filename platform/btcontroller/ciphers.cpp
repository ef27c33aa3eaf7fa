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

Key reversed(std::span<const uint8_t> b) {
    Key k{};
    for (size_t i = 0; i < 16 && i < b.size(); ++i) k[i] = b[b.size() - 1 - i];
    return k;
}

} // namespace tessel::btc
