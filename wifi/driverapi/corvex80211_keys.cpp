// Key material: the 802.11i passphrase hash (PBKDF2-HMAC-SHA1), WEP key
// texts, and the platform WAPI supplicant library.

// The hashed WEP key needs MD5 from a zeroed chaining state, which only the
// low-level digest interface can express.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "wifi/driverapi/corvex80211_keys.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>

#include "platform/base/paths.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_scan_assoc.h"

namespace {

constexpr size_t kSHA1Size = 20;

// One PBKDF2 block: T = U1 ^ U2 ^ ... ^ U4096, U1 = HMAC(P, S || INT(i)).
// The HMAC context keeps the keyed state, so each round costs only the two
// digest passes of HMAC itself.
void _pbkdf2Block(HMAC_CTX* hmac, const uint8_t* ssid, size_t ssidSize, uint32_t index, uint8_t out[kSHA1Size]) {
    uint8_t salt[36];
    if (ssidSize) std::memcpy(salt, ssid, ssidSize);
    salt[ssidSize + 0] = static_cast<uint8_t>(index >> 24);
    salt[ssidSize + 1] = static_cast<uint8_t>(index >> 16);
    salt[ssidSize + 2] = static_cast<uint8_t>(index >> 8);
    salt[ssidSize + 3] = static_cast<uint8_t>(index);

    uint8_t u[kSHA1Size];
    unsigned int length = 0;
    HMAC_Init_ex(hmac, nullptr, 0, nullptr, nullptr);
    HMAC_Update(hmac, salt, ssidSize + 4);
    HMAC_Final(hmac, u, &length);
    std::memcpy(out, u, kSHA1Size);
    for (int round = 1; round < 4096; ++round) {
        HMAC_Init_ex(hmac, nullptr, 0, nullptr, nullptr);
        HMAC_Update(hmac, u, kSHA1Size);
        HMAC_Final(hmac, u, &length);
        for (size_t k = 0; k < kSHA1Size; ++k) out[k] ^= u[k];
    }
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(salt, sizeof salt);
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool allHex(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!isHexDigit(text[i])) return false;
    return true;
}

// Which key lengths (5 or 13 bytes) a text has a form for.
bool hasKeyForm(const char* text, size_t k) {
    const size_t t = std::strlen(text);
    if (t == k) return true;
    if (t == k + 2) return text[0] == '"' && text[t - 1] == '"';
    if (t == 2 * k) return allHex(text, t);
    if (t == 2 * k + 1) return text[0] == '$' && allHex(text + 1, t - 1);
    if (t == 2 * k + 2) return text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && allHex(text + 2, t - 2);
    return false;
}

// Appended to a WEP passphrase before hashing. Any other value gives other
// keys, so it never changes once shipped.
constexpr uint8_t kWepHashConstant[16] = {0x54, 0x65, 0x73, 0x73, 0x65, 0x6C, 0x57, 0x45,
                                          0x50, 0x9D, 0x31, 0xC4, 0x7A, 0xE2, 0x15, 0x8B};

// MD5 of 16 bytes from a zeroed chaining state (padding and length as
// usual).
void md5FromZeroState(const uint8_t in[16], uint8_t out[16]) {
    MD5_CTX ctx;
    MD5_Init(&ctx);
    ctx.A = ctx.B = ctx.C = ctx.D = 0;
    MD5_Update(&ctx, in, 16);
    MD5_Final(out, &ctx);
    OPENSSL_cleanse(&ctx, sizeof ctx);
}

int32_t hashedWepKey(const char* text, size_t k, uint8_t* keyArea) {
    const size_t t = std::strlen(text);
    std::vector<uint8_t> joined;
    try {
        joined.resize(t + 17);
    } catch (const std::bad_alloc&) {
        return kCorvex80211ErrAuthParam;
    }
    std::memcpy(joined.data(), text, t);
    std::memcpy(joined.data() + t, kWepHashConstant, sizeof kWepHashConstant);
    joined[t + 16] = 0;

    uint8_t d1[16], d2[16], d3[16];
    MD5_CTX ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, joined.data(), t + 16);
    MD5_Final(d1, &ctx);
    OPENSSL_cleanse(&ctx, sizeof ctx);
    md5FromZeroState(d1, d2);
    md5FromZeroState(d2, d3);
    std::memcpy(keyArea, d3, k);
    OPENSSL_cleanse(d1, sizeof d1);
    OPENSSL_cleanse(d2, sizeof d2);
    OPENSSL_cleanse(d3, sizeof d3);
    OPENSSL_cleanse(joined.data(), joined.size());
    return 0;
}

int32_t decodeHex(const char* hex, size_t n, size_t k, uint8_t* keyArea) {
    size_t count = 0;
    if (!_parseHexBytes(hex, n, k, keyArea, &count) || count != k) return kCorvex80211ErrAuthParam;
    return 0;
}

} // namespace

void IEEE80211iPasswordHash(const uint8_t* password, size_t passwordSize, const uint8_t* ssid, size_t ssidSize,
                            uint8_t key[32]) {
    assert(passwordSize < 64 && "inPasswordSize < 64");
    assert(ssidSize <= 32);
    // Release builds: never read past the local buffers either.
    if (passwordSize >= 64) passwordSize = 63;
    if (ssidSize > 32) ssidSize = 32;
    if (!password) passwordSize = 0;
    if (!ssid) ssidSize = 0;
    uint8_t pass[64] = {};
    if (passwordSize) std::memcpy(pass, password, passwordSize);
    std::memset(key, 0, 32);
    HMAC_CTX* hmac = HMAC_CTX_new();
    if (!hmac) {
        OPENSSL_cleanse(pass, sizeof pass);
        return;
    }
    if (HMAC_Init_ex(hmac, pass, static_cast<int>(passwordSize), EVP_sha1(), nullptr) == 1) {
        uint8_t block[kSHA1Size];
        _pbkdf2Block(hmac, ssid, ssidSize, 1, block);
        std::memcpy(key, block, 20);
        _pbkdf2Block(hmac, ssid, ssidSize, 2, block);
        std::memcpy(key + 20, block, 12);
        OPENSSL_cleanse(block, sizeof block);
    }
    HMAC_CTX_free(hmac); // clears the keyed state
    OPENSSL_cleanse(pass, sizeof pass);
}

int32_t _parseWepKey(const char* text, int32_t type, uint8_t keyArea[64], const char* ssid, bool plainAllowed) {
    if (!text || !keyArea) return kCorvex80211ErrParameter;
    if (type == kCorvex80211WepKeyPassphrase) {
        if (!ssid) return kCorvex80211ErrParameter;
        std::memset(keyArea, 0, 64);
        const size_t ssidLength = std::min<size_t>(std::strlen(ssid), 32);
        return _derivePresharedKey(text, keyArea, nullptr, reinterpret_cast<const uint8_t*>(ssid), ssidLength);
    }
    if (type != kCorvex80211WepKey40 && type != kCorvex80211WepKey104) return kCorvex80211ErrUnsupported;
    std::memset(keyArea, 0, 64);
    const size_t k = type == kCorvex80211WepKey40 ? 5 : 13;
    const size_t t = std::strlen(text);
    if (t == 0) return kCorvex80211ErrAuthParam;
    if (t == k && plainAllowed) {
        std::memcpy(keyArea, text, k);
        return 0;
    }
    if (t == 2 * k && allHex(text, t)) return decodeHex(text, t, k, keyArea);
    if (t == k + 2 && text[0] == '"' && text[t - 1] == '"') {
        std::memcpy(keyArea, text + 1, k);
        return 0;
    }
    if (t == 2 * k + 1 && text[0] == '$' && allHex(text + 1, t - 1)) return decodeHex(text + 1, t - 1, k, keyArea);
    if (t == 2 * k + 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && allHex(text + 2, t - 2))
        return decodeHex(text + 2, t - 2, k, keyArea);
    if (plainAllowed) return kCorvex80211ErrAuthParam;
    return hashedWepKey(text, k, keyArea);
}

bool _isWep104KeyText(const char* text) { return text && hasKeyForm(text, 13); }

bool _isWep40KeyText(const char* text) { return text && hasKeyForm(text, 5); }

// --- WAPI -----------------------------------------------------------------------

namespace {

// The platform loader's image-suffix variable: a suffixed variant of the
// library is preferred when one is installed.
constexpr const char* kImageSuffixVariable = "TESSEL_IMAGE_SUFFIX";

std::mutex gWAPILock;
void* gWAPIHandle = nullptr;
using WAPIStartFunction = int (*)(const char*, const tessel::prim::Dictionary*);
using WAPIStopFunction = int (*)(const char*);
WAPIStartFunction gWAPIStart = nullptr;
WAPIStopFunction gWAPIStop = nullptr;

void* loadSymbolLocked(const char* name) {
    if (!gWAPIHandle) {
        std::string path;
        try {
            path = tessel::paths::resolve("usr/lib/libWAPI.dylib").string();
        } catch (...) {
            return nullptr;
        }
        std::string chosen = path;
        if (const char* suffix = std::getenv(kImageSuffixVariable); suffix && *suffix) {
            std::string suffixed = path + suffix;
            struct stat st;
            if (suffixed.size() < 1024 && ::stat(suffixed.c_str(), &st) == 0) chosen = suffixed;
        }
        if (chosen.size() >= 1024) return nullptr;
        gWAPIHandle = ::dlopen(chosen.c_str(), RTLD_LOCAL | RTLD_NOW);
        if (!gWAPIHandle) return nullptr;
    }
    return ::dlsym(gWAPIHandle, name);
}

} // namespace

void* _loadWAPISymbol(const char* name) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(gWAPILock);
    return loadSymbolLocked(name);
}

int32_t _callWAPIStart(const char* interfaceName, const tessel::prim::Dictionary* network) {
    WAPIStartFunction start;
    {
        std::lock_guard<std::mutex> lock(gWAPILock);
        if (!gWAPIStart) gWAPIStart = reinterpret_cast<WAPIStartFunction>(loadSymbolLocked("WAPIStart"));
        start = gWAPIStart;
    }
    if (!start) return -1;
    return start(interfaceName, network);
}

int32_t _callWAPIStop(const char* interfaceName) {
    WAPIStopFunction stop;
    {
        std::lock_guard<std::mutex> lock(gWAPILock);
        if (!gWAPIHandle) return 0;
        if (!gWAPIStop) gWAPIStop = reinterpret_cast<WAPIStopFunction>(loadSymbolLocked("WAPIStop"));
        stop = gWAPIStop;
    }
    if (!stop) return -1;
    return stop(interfaceName);
}
