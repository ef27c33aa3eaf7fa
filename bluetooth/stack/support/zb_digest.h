// MD5 (RFC 1321) for OBEX authentication.
#pragma once

#include <cstdint>

struct ZB_MD5_CTX {
    uint32_t a, b, c, d;   // chaining words
    uint32_t lengthLow;    // message length in bytes
    uint32_t lengthHigh;   // overflows of lengthLow
    uint8_t block[64];     // partial block; its last 8 bytes take the bit length
};

void ZB_MD5_Init(ZB_MD5_CTX* ctx);
void ZB_MD5_Update(ZB_MD5_CTX* ctx, const uint8_t* data, uint32_t length);
// Writes the digest and clears the whole context.
void ZB_MD5_Final(uint8_t digest[16], ZB_MD5_CTX* ctx);
