#include "bluetooth/stack/support/zb_strutil.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "bluetooth/stack/support/zb_log.h"
#include "platform/deviceports/deviceports.h"

// ---- 16-bit strings ---------------------------------------------------------------------------

uint32_t ZB_StrLenW(const uint16_t* text16) {
    if (!text16) {
        ZB_SoftAssert();
        return 0;
    }
    uint32_t n = 0;
    while (text16[n]) ++n;
    return n;
}

static int compareUnits(const uint16_t* a, const uint16_t* b, uint32_t n) {
    if (!a || !b) {
        ZB_SoftAssert();
        return a == b ? 0 : (a ? 1 : -1);
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) break;
    }
    return 0;
}

int ZB_StrCmpW(const uint16_t* a, const uint16_t* b) { return compareUnits(a, b, UINT32_MAX); }
int ZB_StrNCmpW(const uint16_t* a, const uint16_t* b, uint32_t n) { return compareUnits(a, b, n); }

// ---- Byte strings -------------------------------------------------------------------------------

static unsigned char upperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

static int compareFolded(const char* a, const char* b, uint32_t n) {
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char ca = upperAscii(static_cast<unsigned char>(a[i]));
        unsigned char cb = upperAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) break;
    }
    return 0;
}

int ZB_StrCaseCmp(const char* a, const char* b) { return compareFolded(a, b, UINT32_MAX); }
int ZB_StrNCaseCmp(const char* a, const char* b, uint32_t n) { return compareFolded(a, b, n); }

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static const char* skipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

const char* ZB_ParseNumber(const char* text, int32_t* value) {
    if (!text) return text;
    const char* p = skipBlanks(text);
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    // Unsigned arithmetic: an overlong number wraps instead of overflowing.
    uint32_t result = 0;
    const char* digits;
    if (p[0] == '0' && p[1] == 'x' && hexValue(p[2]) >= 0) {
        p += 2;
        digits = p;
        for (; hexValue(*p) >= 0; ++p) result = result * 16 + static_cast<uint32_t>(hexValue(*p));
    } else {
        digits = p;
        for (; *p >= '0' && *p <= '9'; ++p) result = result * 10 + static_cast<uint32_t>(*p - '0');
    }
    if (p == digits) return text;
    if (negative) result = 0u - result;
    if (value) *value = static_cast<int32_t>(result);
    return p;
}

int32_t ZB_ParseInt(const char* text) {
    int32_t value = 0;
    ZB_ParseNumber(text, &value);
    return value;
}

const char* ZB_ParseBdAddr(const char* text, uint8_t address[6]) {
    if (!text) return text;
    const char* p = skipBlanks(text);
    uint8_t parsed[6];
    for (int i = 0; i < 6; ++i) {
        int hi = hexValue(p[0]);
        if (hi < 0) return text;
        int lo = hexValue(p[1]);
        if (lo < 0) return text;
        parsed[i] = static_cast<uint8_t>(hi << 4 | lo);
        p += 2;
        if (*p == ':') ++p;
    }
    if (address) std::memcpy(address, parsed, sizeof(parsed));
    return p;
}

bool ZB_IsBdAddrText(const char* text, uint8_t address[6]) { return text && ZB_ParseBdAddr(text, address) != text; }

// ---- UTF-16 to UTF-8 ---------------------------------------------------------------------------

ZB_ConversionResult ZB_ConvertUtf16ToUtf8(const uint16_t** source, const uint16_t* sourceEnd, uint8_t** target,
                                          uint8_t* targetEnd, bool strict) {
    const uint16_t* s = *source;
    uint8_t* t = *target;
    ZB_ConversionResult result = ZB_CONVERSION_OK;
    while (s < sourceEnd) {
        const uint16_t* start = s;
        uint32_t ch = *s++;
        if (ch >= 0xD800 && ch <= 0xDBFF) {
            if (s == sourceEnd) {
                s = start;
                result = ZB_CONVERSION_SOURCE_EXHAUSTED;
                break;
            }
            uint32_t low = *s;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                ch = ((ch - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
                ++s;
            } else if (strict) {
                s = start;
                result = ZB_CONVERSION_SOURCE_ILLEGAL;
                break;
            }
        } else if (strict && ch >= 0xDC00 && ch <= 0xDFFF) {
            s = start;
            result = ZB_CONVERSION_SOURCE_ILLEGAL;
            break;
        }
        int bytes;
        if (ch < 0x80) bytes = 1;
        else if (ch < 0x800) bytes = 2;
        else if (ch < 0x10000) bytes = 3;
        else if (ch <= 0x10FFFF) bytes = 4;
        else {
            ch = 0xFFFD;
            bytes = 3;
        }
        if (targetEnd - t < bytes) {
            s = start;
            result = ZB_CONVERSION_TARGET_EXHAUSTED;
            break;
        }
        static constexpr uint8_t kFirstMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
        for (int k = bytes - 1; k > 0; --k) {
            t[k] = static_cast<uint8_t>((ch & 0x3F) | 0x80);
            ch >>= 6;
        }
        t[0] = static_cast<uint8_t>(ch | kFirstMark[bytes]);
        t += bytes;
    }
    *source = s;
    *target = t;
    return result;
}

ZB_STATUS ZB_Utf16ToUtf8(const uint16_t* text16, int32_t units, char* out, int32_t outSize) {
    if (!text16 || !out || outSize <= 0 || units < 0) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    const uint16_t* source = text16;
    uint8_t* begin = reinterpret_cast<uint8_t*>(out);
    uint8_t* target = begin;
    uint8_t* end = begin + outSize;
    ZB_ConversionResult result = ZB_ConvertUtf16ToUtf8(&source, text16 + units, &target, end, true);
    // Keep the output a terminated text whatever happened.
    if (target < end) *target = 0;
    switch (result) {
    case ZB_CONVERSION_OK:
        if (target == end && end[-1] != 0) return ZB_UNICODE_DESTINATION_EXHAUSTED;
        return ZB_OK;
    case ZB_CONVERSION_SOURCE_EXHAUSTED: return ZB_UNICODE_SOURCE_EXHAUSTED;
    case ZB_CONVERSION_TARGET_EXHAUSTED: return ZB_UNICODE_DESTINATION_EXHAUSTED;
    case ZB_CONVERSION_SOURCE_ILLEGAL: break;
    }
    return ZB_UNICODE_INVALID_SOURCE;
}

// ---- Server-layer text helpers -----------------------------------------------------------------

static const tessel::log::Logger& serverCoreLog() {
    static const tessel::log::Logger log("com.corvex.bluetooth", "Server.Core");
    return log;
}

std::string SanitizeUtf8String(std::string_view text) {
    iconv_t cd = iconv_open("UTF-8//IGNORE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
    std::string out;
    std::string input(text);
    char* in = input.data();
    size_t inLeft = input.size();
    char chunk[256];
    while (inLeft > 0) {
        char* o = chunk;
        size_t oLeft = sizeof(chunk);
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(chunk, static_cast<size_t>(o - chunk));
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (errno == EILSEQ && inLeft > 0) {
            // glibc may stop at the bad byte even with //IGNORE: skip it.
            ++in;
            --inLeft;
            continue;
        }
        break; // EINVAL: an incomplete sequence at the end is dropped
    }
    iconv_close(cd);
    if (out.size() != text.size())
        serverCoreLog().error("Sanitized invalid UTF-8 string \"%s\" to \"%s\"", std::string(text), out);
    return out;
}

std::string XmlEscapeString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// CityHash64, version 1.0.2 (the widely deployed one): strings up to 64
// bytes take one of three short paths; longer ones run 64-byte rounds over
// a 56-byte state.
namespace {
namespace city {

constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
constexpr uint64_t k1 = 0xb492b66fbe98f273ULL;
constexpr uint64_t k2 = 0x9ae16a3b2f90404fULL;
constexpr uint64_t k3 = 0xc949d7c7509e6557ULL;
constexpr uint64_t kMul = 0x9ddfea08eb382d69ULL;

uint64_t load64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint64_t load32(const uint8_t* p) { return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24; }
uint64_t rotr(uint64_t v, int n) { return n == 0 ? v : (v >> n) | (v << (64 - n)); }
uint64_t shiftMix(uint64_t v) { return v ^ (v >> 47); }

// 128 bits (low u, high v) down to 64.
uint64_t mix16(uint64_t u, uint64_t v) {
    uint64_t a = (u ^ v) * kMul;
    a ^= a >> 47;
    uint64_t b = (v ^ a) * kMul;
    b ^= b >> 47;
    return b * kMul;
}

uint64_t upTo16(const uint8_t* s, size_t n) {
    if (n > 8) {
        const uint64_t a = load64(s);
        const uint64_t b = load64(s + n - 8);
        // n is 9 to 16 here: the rotation is never by 0 or 64.
        return mix16(a, rotr(b + n, int(n))) ^ b;
    }
    if (n >= 4) return mix16(n + (load32(s) << 3), load32(s + n - 4));
    if (n > 0) {
        const uint32_t y = uint32_t(s[0]) + (uint32_t(s[n >> 1]) << 8);
        const uint32_t z = uint32_t(n) + (uint32_t(s[n - 1]) << 2);
        return shiftMix(y * k2 ^ z * k3) * k2;
    }
    return k2;
}

uint64_t upTo32(const uint8_t* s, size_t n) {
    const uint64_t a = load64(s) * k1;
    const uint64_t b = load64(s + 8);
    const uint64_t c = load64(s + n - 8) * k2;
    const uint64_t d = load64(s + n - 16) * k0;
    return mix16(rotr(a - b, 43) + rotr(c, 30) + d, a + rotr(b ^ k3, 20) - c + n);
}

uint64_t upTo64(const uint8_t* s, size_t n) {
    uint64_t z = load64(s + 24);
    uint64_t a = load64(s) + (n + load64(s + n - 16)) * k0;
    uint64_t b = rotr(a + z, 52);
    uint64_t c = rotr(a, 37);
    a += load64(s + 8);
    c += rotr(a, 7);
    a += load64(s + 16);
    const uint64_t vf = a + z;
    const uint64_t vs = b + rotr(a, 31) + c;
    a = load64(s + 16) + load64(s + n - 32);
    z = load64(s + n - 8);
    b = rotr(a + z, 52);
    c = rotr(a, 37);
    a += load64(s + n - 24);
    c += rotr(a, 7);
    a += load64(s + n - 16);
    const uint64_t wf = a + z;
    const uint64_t ws = b + rotr(a, 31) + c;
    const uint64_t r = shiftMix((vf + ws) * k2 + (wf + vs) * k0);
    return shiftMix(r * k0 + vs) * k2;
}

struct Pair {
    uint64_t first, second;
};

Pair weak32(const uint8_t* s, uint64_t a, uint64_t b) {
    const uint64_t w = load64(s), x = load64(s + 8), y = load64(s + 16), z = load64(s + 24);
    a += w;
    b = rotr(b + a + z, 21);
    const uint64_t c = a;
    a += x;
    a += y;
    b += rotr(a, 44);
    return {a + z, b + c};
}

uint64_t hash64(const uint8_t* s, size_t n) {
    if (n <= 16) return upTo16(s, n);
    if (n <= 32) return upTo32(s, n);
    if (n <= 64) return upTo64(s, n);
    // The end is hashed first; the rounds then take whole 64-byte blocks
    // from the start.
    uint64_t x = load64(s);
    uint64_t y = load64(s + n - 16) ^ k1;
    uint64_t z = load64(s + n - 56) ^ k0;
    Pair v = weak32(s + n - 64, n, y);
    Pair w = weak32(s + n - 32, n * k1, k0);
    z += shiftMix(v.second) * k1;
    x = rotr(z + x, 39) * k1;
    y = rotr(y, 33) * k1;
    size_t left = (n - 1) & ~size_t(63);
    do {
        x = rotr(x + y + v.first + load64(s + 16), 37) * k1;
        y = rotr(y + v.second + load64(s + 48), 42) * k1;
        x ^= w.second;
        y ^= v.first;
        z = rotr(z ^ w.first, 33);
        v = weak32(s, v.second * k1, x + w.first);
        w = weak32(s + 32, z + w.second, y);
        std::swap(z, x);
        s += 64;
        left -= 64;
    } while (left != 0);
    return mix16(mix16(v.first, w.first) + shiftMix(y) * k1 + z, mix16(v.second, w.second) + x);
}

} // namespace city
} // namespace

uint64_t HashString(std::string_view text) {
    const uint64_t hash = city::hash64(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    serverCoreLog().debug("Hashing \"%s\" as %llu", std::string(text), static_cast<unsigned long long>(hash));
    return hash;
}

// ---- Small services --------------------------------------------------------------------------------

const char* ZB_GetStackVersion(void) { return "5.0"; }

ZB_STATUS ZB_TS_GetExtraCapabilities(const void** list, uint32_t* count) {
    if (list) *list = nullptr;
    if (count) *count = 0;
    return ZB_STATUS_NOT_IMPLEMENTED;
}

namespace {

struct ModuleInterest {
    tessel::dispatch::QueuePtr queue;
    ZB_ModuleInterestHandler handler;
    std::shared_ptr<tessel::deviceports::NotificationPort> port;
};

} // namespace

int ZB_RegisterModuleInterest(tessel::dispatch::QueuePtr queue, ZB_ModuleInterestHandler handler) {
    namespace dp = tessel::deviceports;
    if (!queue || !handler) {
        ZB_Printf("Invalid parameter\n");
        return 0;
    }
    auto interest = std::make_unique<ModuleInterest>();
    interest->queue = queue;
    interest->handler = handler;
    dp::Entry service = dp::matchingService(dp::Matching::byName("CorvexBluetoothModule"));
    if (!service.valid()) {
        ZB_Printf("Cannot find CorvexBluetoothModule service\n");
        return 0;
    }
    interest->port = dp::NotificationPort::create(dp::Target::queue(queue));
    if (!interest->port) {
        ZB_Printf("Cannot create notification port\n");
        return 0;
    }
    ZB_ModuleInterestHandler call = handler;
    dp::NotificationId id = 0;
    dp::Return r = interest->port->addInterestNotification(
        service,
        [call](const dp::Entry&, uint32_t messageType, const std::vector<uint64_t>&, const std::vector<uint8_t>& data) {
            // The argument must hold both values read from it.
            if (messageType != ZB_MODULE_INTEREST_MESSAGE || data.size() < 16) return;
            uint32_t value;
            uint64_t value64;
            std::memcpy(&value, data.data(), sizeof(value));
            std::memcpy(&value64, data.data() + 8, sizeof(value64));
            call(value, value64, data.data());
        },
        &id);
    if (r != dp::kReturnSuccess) {
        ZB_Printf("Could not add interest notification on service: %#x\n", unsigned(r));
        interest->port->destroy();
        return 0;
    }
    // Held for the life of the process.
    interest.release();
    return 1;
}

static ZB_SharedRegion gSharedRegion = {nullptr, nullptr, 0, -1};

ZB_SharedRegion* ZB_SharedRegion_Get(void) { return &gSharedRegion; }

void ZB_SharedRegion_Release(void) {
    ZB_SharedRegion& r = gSharedRegion;
    std::free(r.stagingBuffer);
    r.stagingBuffer = nullptr;
    if (r.mapping && r.mapping != MAP_FAILED) munmap(r.mapping, r.mappingLength);
    r.mapping = nullptr;
    r.mappingLength = 0;
    if (r.descriptor >= 0) {
        shm_unlink(ZB_SHARED_REGION_NAME);
        close(r.descriptor);
        r.descriptor = -1;
    }
}
