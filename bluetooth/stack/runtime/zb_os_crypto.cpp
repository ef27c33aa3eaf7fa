// Cryptographic primitives of the LE security toolbox over the cipher
// service (OpenSSL): random bytes, AES-128, AES-CMAC, P-256 key pairs and
// key agreement.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bluetooth/stack/runtime/zb_os.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr size_t kBlock = 16;
constexpr size_t kCoord = 32;

std::atomic<bool> debugKeys{false};

// LE Secure Connections debug key pair (Bluetooth Core Specification, Vol 3,
// Part H, 2.3.5.6.1), big-endian.
constexpr uint8_t kDebugPrivate[kCoord] = {
    0x3f, 0x49, 0xf6, 0xd4, 0xa3, 0xc5, 0x5f, 0x38, 0x74, 0xc9, 0xb3, 0xe3, 0xd2, 0x10, 0x3f, 0x50,
    0x4a, 0xff, 0x60, 0x7b, 0xeb, 0x40, 0xb7, 0x99, 0x58, 0x99, 0xb8, 0xa6, 0xcd, 0x3c, 0x1a, 0xbd};
constexpr uint8_t kDebugPublicX[kCoord] = {
    0x20, 0xb0, 0x03, 0xd2, 0xf2, 0x97, 0xbe, 0x2c, 0x5e, 0x2c, 0x83, 0xa7, 0xe9, 0xf9, 0xa5, 0xb9,
    0xef, 0xf4, 0x91, 0x11, 0xac, 0xf4, 0xfd, 0xdb, 0xcc, 0x03, 0x01, 0x48, 0x0e, 0x35, 0x9d, 0xe6};
constexpr uint8_t kDebugPublicY[kCoord] = {
    0xdc, 0x80, 0x9c, 0x49, 0x65, 0x2a, 0xeb, 0x6d, 0x63, 0x32, 0x9a, 0xbf, 0x5a, 0x52, 0x15, 0x5c,
    0x76, 0x63, 0x45, 0xc2, 0x8f, 0xed, 0x30, 0x24, 0x74, 0x1c, 0x8e, 0xd0, 0x15, 0x89, 0xd2, 0x8b};

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// AES-128 CBC with a zero IV and no padding; `out` has room for `length`.
// 0, or the step that failed: 1 creation, 2 update.
int aesCbc(const uint8_t* key, size_t keyLength, const uint8_t* in, size_t length, uint8_t* out,
           int* produced, int* osError) {
    *produced = 0;
    *osError = 0;
    if (!key || keyLength != kBlock) {
        *osError = -1;
        return 1;
    }
    // The cipher is fetched once and each thread keeps one context: address
    // resolution runs a block per stored key, and a fresh fetch and context
    // per block cost far more than the block itself.
    static EVP_CIPHER* const cbc = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    thread_local CipherCtx ctx(EVP_CIPHER_CTX_new());
    static const uint8_t zeroIv[kBlock] = {};
    if (!cbc || !ctx || EVP_EncryptInit_ex(ctx.get(), cbc, nullptr, key, zeroIv) != 1) {
        *osError = -1;
        return 1;
    }
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int n = 0, tail = 0;
    if (length % kBlock != 0 || length > size_t(INT32_MAX) ||
        EVP_EncryptUpdate(ctx.get(), out, &n, in, int(length)) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + n, &tail) != 1) {
        *osError = -2;
        *produced = n;
        return 2;
    }
    *produced = n + tail;
    return 0;
}

bool encryptBlock(const uint8_t key[kBlock], const uint8_t in[kBlock], uint8_t out[kBlock]) {
    int produced = 0, err = 0;
    return aesCbc(key, kBlock, in, kBlock, out, &produced, &err) == 0 && produced == int(kBlock);
}

// Doubling in GF(2^128) for the CMAC subkeys.
void shiftXor(const uint8_t in[kBlock], uint8_t out[kBlock]) {
    uint8_t carry = 0;
    for (int i = int(kBlock) - 1; i >= 0; --i) {
        uint8_t b = in[i];
        out[i] = uint8_t((b << 1) | carry);
        carry = uint8_t(b >> 7);
    }
    if (in[0] & 0x80) out[kBlock - 1] ^= 0x87;
}

Pkey p256FromData(const uint8_t* x, const uint8_t* y, const uint8_t* priv) {
    uint8_t point[1 + 2 * kCoord];
    point[0] = 0x04; // uncompressed
    std::memcpy(point + 1, x, kCoord);
    std::memcpy(point + 1 + kCoord, y, kCoord);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    if (!bld) return nullptr;
    Bn privBn(priv ? BN_bin2bn(priv, int(kCoord), nullptr) : nullptr);
    bool ok = OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) &&
              OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point) &&
              (!priv || (privBn && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, privBn.get())));
    OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(bld) : nullptr;
    OSSL_PARAM_BLD_free(bld);
    if (!params) return nullptr;
    EVP_PKEY* key = nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1)
        EVP_PKEY_fromdata(ctx.get(), &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    OSSL_PARAM_free(params);
    Pkey result(key);
    if (!result) return nullptr;
    // A public point off the curve must not be used for key agreement.
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, result.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    if (priv && EVP_PKEY_private_check(check.get()) != 1) return nullptr;
    return result;
}

} // namespace

int ZB_RandomBytes(uint8_t* buffer, size_t n) {
    if (n == 0) return 0;
    if (!buffer || n > size_t(INT32_MAX)) return -1;
    return RAND_bytes(buffer, int(n)) == 1 ? 0 : -1;
}

ZB_STATUS ZB_AES128_Encrypt(const uint8_t* key, size_t keyLength, const uint8_t* input,
                            size_t inputLength, uint8_t* output, size_t expectedOutLength) {
    if ((!input && inputLength) || (!output && expectedOutLength)) return ZB_STATUS_INVALID_PARAMETERS;
    // Encrypt into our own buffer: the caller's output only has room for
    // the length it expects. One block, the common case, stays on the stack.
    uint8_t small[2 * kBlock];
    std::unique_ptr<uint8_t[]> large;
    uint8_t* tmp = small;
    if (inputLength > kBlock) {
        large.reset(new (std::nothrow) uint8_t[inputLength + kBlock]);
        if (!large) return ZB_STATUS_OUT_OF_MEMORY;
        tmp = large.get();
    }
    int produced = 0, err = 0;
    switch (aesCbc(key, keyLength, input, inputLength, tmp, &produced, &err)) {
    case 1:
        ZB_Printf("Could not create cryptor : %d\n", err);
        return ZB_OS_INTF_AES128_CREATE_ERROR;
    case 2:
        ZB_Printf("Failed to encrypt : %d (need %d, got %u)\n", err, int(inputLength), uint32_t(produced));
        return ZB_OS_INTF_AES128_UPDATE_ERROR;
    default:
        break;
    }
    if (size_t(produced) != expectedOutLength) {
        ZB_Printf("Incorrect checksum size %ld, expecting %d\n", int32_t(produced), int(expectedOutLength));
        return ZB_OS_INTF_AES128_SIZE_ERROR;
    }
    if (produced) std::memcpy(output, tmp, size_t(produced));
    OPENSSL_cleanse(tmp, size_t(produced));
    return ZB_OK;
}

struct ZB_AES128_PreparedKey {
    CipherCtx ctx;
};

ZB_AES128_PreparedKey* ZB_AES128_PrepareKey(const uint8_t key[16]) {
    if (!key) return nullptr;
    static EVP_CIPHER* const ecb = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ecb || !ctx || EVP_EncryptInit_ex(ctx.get(), ecb, nullptr, key, nullptr) != 1) return nullptr;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return new (std::nothrow) ZB_AES128_PreparedKey{std::move(ctx)};
}

ZB_STATUS ZB_AES128_EncryptPreparedBlock(ZB_AES128_PreparedKey* key, const uint8_t input[16], uint8_t output[16]) {
    if (!key || !input || !output) return ZB_STATUS_INVALID_PARAMETERS;
    int n = 0;
    if (EVP_EncryptUpdate(key->ctx.get(), output, &n, input, int(kBlock)) != 1 || n != int(kBlock))
        return ZB_OS_INTF_AES128_UPDATE_ERROR;
    return ZB_OK;
}

// Freeing the context wipes its key schedule.
void ZB_AES128_FreePreparedKey(ZB_AES128_PreparedKey* key) { delete key; }

ZB_STATUS ZB_AES_CMAC(const uint8_t* key, size_t keyLength, const uint8_t* message, size_t length,
                      uint8_t* output, size_t outLength) {
    if ((!message && length) || !output || outLength > kBlock) return ZB_STATUS_INVALID_PARAMETERS;
    static const uint8_t zero[kBlock] = {};
    uint8_t l[kBlock], k1[kBlock], k2[kBlock];
    if (!key || keyLength != kBlock || !encryptBlock(key, zero, l)) return ZB_OS_INTF_MAC_SUBKEY_ERROR;
    shiftXor(l, k1);
    shiftXor(k1, k2);

    size_t blocks = (length + kBlock - 1) / kBlock;
    bool complete = blocks != 0 && length % kBlock == 0;
    if (blocks == 0) blocks = 1;
    auto* buf = static_cast<uint8_t*>(std::calloc(blocks, kBlock));
    if (!buf) {
        ZB_Printf("Could not allocate memory for the blocks");
        return ZB_OS_INTF_MAC_BLOCKS_ERROR;
    }
    if (length) std::memcpy(buf, message, length);
    uint8_t* last = buf + (blocks - 1) * kBlock;
    if (!complete) last[length - (blocks - 1) * kBlock] = 0x80;
    const uint8_t* subkey = complete ? k1 : k2;
    for (size_t i = 0; i < kBlock; ++i) last[i] ^= subkey[i];

    uint8_t x[kBlock] = {};
    ZB_STATUS status = ZB_OK;
    for (size_t b = 0; b < blocks && status == ZB_OK; ++b) {
        uint8_t y[kBlock];
        for (size_t i = 0; i < kBlock; ++i) y[i] = uint8_t(x[i] ^ buf[b * kBlock + i]);
        if (!encryptBlock(key, y, x)) status = ZB_OS_INTF_MAC_XOR_ERROR;
    }
    std::free(buf);
    if (status == ZB_OK) std::memcpy(output, x, outLength);
    return status;
}

ZB_STATUS ZB_P256_ComputeDHKey(const uint8_t* remotePublicKey, size_t remoteLength,
                               const uint8_t* localKeyPair, size_t localLength, uint8_t dhKey[32]) {
    if (!remotePublicKey || !localKeyPair || !dhKey || remoteLength != 2 * kCoord ||
        localLength != 3 * kCoord)
        return ZB_STATUS_INVALID_PARAMETERS;
    Pkey remote = p256FromData(remotePublicKey, remotePublicKey + kCoord, nullptr);
    if (!remote) {
        ZB_Printf("Failed to ccec_make_pub.\n");
        return ZB_OS_INTF_DHKEY_PUB_ERROR;
    }
    Pkey local = p256FromData(localKeyPair, localKeyPair + kCoord, localKeyPair + 2 * kCoord);
    if (!local) {
        ZB_Printf("Failed to ccec_make_priv.\n");
        return ZB_OS_INTF_DHKEY_PRIV_ERROR;
    }
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, local.get(), nullptr));
    size_t outSize = kCoord;
    uint8_t secret[kCoord];
    int rc = ctx ? EVP_PKEY_derive_init(ctx.get()) : 0;
    if (rc == 1) rc = EVP_PKEY_derive_set_peer(ctx.get(), remote.get());
    if (rc == 1) rc = EVP_PKEY_derive(ctx.get(), secret, &outSize);
    if (rc != 1 || outSize != kCoord) {
        ZB_Printf("Failed to ccec_compute_key (err=%d), outSize=%d.\n", rc, int(outSize));
        return ZB_OS_INTF_DHKEY_COMPUTE_KEY_ERROR;
    }
    std::memcpy(dhKey, secret, kCoord);
    return ZB_OK;
}

ZB_STATUS ZB_P256_GenerateKeyPair(uint8_t publicKey[64], uint8_t keyPair[96]) {
    if (!publicKey || !keyPair) return ZB_STATUS_INVALID_PARAMETERS;
    if (debugKeys.load()) {
        ZB_Printf("USING DEBUG KEYS\n");
        std::memcpy(publicKey, kDebugPublicX, kCoord);
        std::memcpy(publicKey + kCoord, kDebugPublicY, kCoord);
        std::memcpy(keyPair, publicKey, 2 * kCoord);
        std::memcpy(keyPair + 2 * kCoord, kDebugPrivate, kCoord);
        return ZB_OK;
    }
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) {
        ZB_Printf("Failed to ccec_generate_key.\n");
        return ZB_OS_INTF_READ_LOCAL_PUBLIC_ERROR;
    }
    // X9.63 export: 0x04, X, Y, then the private key.
    uint8_t point[1 + 2 * kCoord];
    size_t pointSize = 0;
    BIGNUM* priv = nullptr;
    EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
    bool ok = EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                              &pointSize) == 1 &&
              EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &priv) == 1;
    Bn privBn(priv);
    if (!ok || pointSize != sizeof point || point[0] != 0x04) {
        ZB_Printf("ccec_x963_export_size is %d.\n", int(pointSize + kCoord));
        return ZB_OS_INTF_READ_LOCAL_PUBLIC_ERROR;
    }
    uint8_t privBytes[kCoord];
    if (BN_bn2binpad(privBn.get(), privBytes, int(kCoord)) != int(kCoord)) {
        ZB_Printf("ccec_x963_export_size is %d.\n", int(pointSize + kCoord));
        return ZB_OS_INTF_READ_LOCAL_PUBLIC_ERROR;
    }
    std::memcpy(publicKey, point + 1, 2 * kCoord);
    std::memcpy(keyPair, point + 1, 2 * kCoord);
    std::memcpy(keyPair + 2 * kCoord, privBytes, kCoord);
    OPENSSL_cleanse(privBytes, sizeof privBytes);
    return ZB_OK;
}

void ZB_P256_SetDebugKeys(bool on) { debugKeys.store(on); }

ZB_STATUS ZB_AES128_DecryptBlock(const uint8_t* key, size_t keyLength, const uint8_t input[16],
                                 uint8_t output[16]) {
    if (!key || !input || !output) return ZB_STATUS_INVALID_PARAMETERS;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (keyLength != kBlock || !ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key, nullptr) != 1)
        return ZB_OS_INTF_AES128_CREATE_ERROR;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    uint8_t block[kBlock];
    int n = 0, tail = 0;
    if (EVP_DecryptUpdate(ctx.get(), block, &n, input, int(kBlock)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), block + n, &tail) != 1 || n + tail != int(kBlock)) {
        OPENSSL_cleanse(block, sizeof block);
        return ZB_OS_INTF_AES128_UPDATE_ERROR;
    }
    std::memcpy(output, block, kBlock);
    OPENSSL_cleanse(block, sizeof block);
    return ZB_OK;
}

namespace {

struct CipherFree {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};

constexpr size_t kSivKey = 2 * kBlock;

// The cipher service's one-shot AES-SIV: the key, the associated data in
// order, then the one message update. Decryption sets the expected IV first
// and fails the update when it does not verify.
ZB_STATUS aesSiv(bool encrypt, const uint8_t* key, size_t keyLength, const ZB_AES_SIV_DATA* associated,
                 size_t associatedCount, const uint8_t* in, size_t length, uint8_t* out, size_t outRoom) {
    const size_t message = encrypt ? length : length - kBlock;
    if (!key || keyLength != kSivKey || (!in && length) || !out || (associatedCount && !associated) ||
        (encrypt ? length == 0 : length <= kBlock) || length > size_t(INT32_MAX) - kBlock ||
        outRoom < (encrypt ? length + kBlock : message))
        return ZB_STATUS_INVALID_PARAMETERS;
    for (size_t i = 0; i < associatedCount; ++i)
        if ((!associated[i].data && associated[i].length) || associated[i].length > size_t(INT32_MAX))
            return ZB_STATUS_INVALID_PARAMETERS;
    std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "AES-128-SIV", nullptr));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx || EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1)
        return ZB_OS_INTF_AES128_CREATE_ERROR;
    const uint8_t* body = encrypt ? in : in + kBlock;
    uint8_t* result = encrypt ? out + kBlock : out;
    if (!encrypt &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, int(kBlock), const_cast<uint8_t*>(in)) != 1)
        return ZB_OS_INTF_AES128_CREATE_ERROR;
    int n = 0;
    for (size_t i = 0; i < associatedCount; ++i) {
        if (associated[i].length == 0) continue;
        if (EVP_CipherUpdate(ctx.get(), nullptr, &n, associated[i].data, int(associated[i].length)) != 1)
            return ZB_OS_INTF_AES128_UPDATE_ERROR;
    }
    if (EVP_CipherUpdate(ctx.get(), result, &n, body, int(message)) != 1 || size_t(n) != message) {
        OPENSSL_cleanse(result, message);
        return encrypt ? ZB_OS_INTF_AES128_UPDATE_ERROR : ZB_OS_INTF_AES_SIV_VERIFY_ERROR;
    }
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx.get(), result + message, &tail) != 1) {
        OPENSSL_cleanse(result, message);
        return encrypt ? ZB_OS_INTF_AES128_UPDATE_ERROR : ZB_OS_INTF_AES_SIV_VERIFY_ERROR;
    }
    if (encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, int(kBlock), out) != 1) {
        OPENSSL_cleanse(out, length + kBlock);
        return ZB_OS_INTF_AES128_UPDATE_ERROR;
    }
    return ZB_OK;
}

} // namespace

ZB_STATUS ZB_AES_SIV_Encrypt(const uint8_t* key, size_t keyLength, const ZB_AES_SIV_DATA* associated,
                             size_t associatedCount, const uint8_t* plaintext, size_t length, uint8_t* output,
                             size_t outputRoom) {
    return aesSiv(true, key, keyLength, associated, associatedCount, plaintext, length, output, outputRoom);
}

ZB_STATUS ZB_AES_SIV_Decrypt(const uint8_t* key, size_t keyLength, const ZB_AES_SIV_DATA* associated,
                             size_t associatedCount, const uint8_t* input, size_t length, uint8_t* output,
                             size_t outputRoom) {
    return aesSiv(false, key, keyLength, associated, associatedCount, input, length, output, outputRoom);
}
