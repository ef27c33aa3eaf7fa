// MD5 over libcrypto's block function. The context keeps the stack's own
// layout (chaining words, byte count, partial block), so only one 64-byte
// block at a time goes through OpenSSL.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "bluetooth/stack/support/zb_digest.h"

#include <openssl/crypto.h>
#include <openssl/md5.h>

#include <cstring>

namespace {

void transform(ZB_MD5_CTX* ctx, const uint8_t block[64]) {
    MD5_CTX state{};
    state.A = ctx->a;
    state.B = ctx->b;
    state.C = ctx->c;
    state.D = ctx->d;
    MD5_Transform(&state, block);
    ctx->a = state.A;
    ctx->b = state.B;
    ctx->c = state.C;
    ctx->d = state.D;
    OPENSSL_cleanse(&state, sizeof(state));
}

void putLe32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

} // namespace

void ZB_MD5_Init(ZB_MD5_CTX* ctx) {
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->a = 0x67452301;
    ctx->b = 0xEFCDAB89;
    ctx->c = 0x98BADCFE;
    ctx->d = 0x10325476;
}

void ZB_MD5_Update(ZB_MD5_CTX* ctx, const uint8_t* data, uint32_t length) {
    if (!ctx || !data || length == 0) return;
    uint32_t used = ctx->lengthLow & 63;
    uint32_t low = ctx->lengthLow + length;
    if (low < ctx->lengthLow) ++ctx->lengthHigh;
    ctx->lengthLow = low;
    if (used) {
        uint32_t take = 64 - used < length ? 64 - used : length;
        std::memcpy(ctx->block + used, data, take);
        data += take;
        length -= take;
        if (used + take < 64) return;
        transform(ctx, ctx->block);
    }
    for (; length >= 64; data += 64, length -= 64) transform(ctx, data);
    if (length) std::memcpy(ctx->block, data, length);
}

void ZB_MD5_Final(uint8_t digest[16], ZB_MD5_CTX* ctx) {
    // The bit length, taken before padding changes the count.
    uint32_t bitsLow = ctx->lengthLow << 3;
    uint32_t bitsHigh = (ctx->lengthHigh << 3) | (ctx->lengthLow >> 29);
    uint32_t used = ctx->lengthLow & 63;
    ctx->block[used++] = 0x80;
    if (used > 56) {
        std::memset(ctx->block + used, 0, 64 - used);
        transform(ctx, ctx->block);
        used = 0;
    }
    std::memset(ctx->block + used, 0, 56 - used);
    putLe32(ctx->block + 56, bitsLow);
    putLe32(ctx->block + 60, bitsHigh);
    transform(ctx, ctx->block);
    putLe32(digest, ctx->a);
    putLe32(digest + 4, ctx->b);
    putLe32(digest + 8, ctx->c);
    putLe32(digest + 12, ctx->d);
    OPENSSL_cleanse(ctx, sizeof(*ctx));
}
