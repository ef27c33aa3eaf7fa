// Scans, associations, disassociation, hosted networks, the pre-shared key
// and the ranging peer record.
#include "wifi/driverapi/corvex80211_scan_assoc.h"

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/hopwire/hopwire.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/driverapi/corvex80211_answers.h"
#include "wifi/driverapi/corvex80211_events.h"
#include "wifi/driverapi/corvex80211_ie.h"
#include "wifi/driverapi/corvex80211_keys.h"
#include "wifi/driverapi/corvex80211_requests.h"
#include "wifi/driverapi/corvex80211_set_encodings.h"

using namespace tessel;
using namespace corvex80211;
using prim::Array;
using prim::Dictionary;
using prim::Ref;
using prim::Value;

namespace {

const log::Logger kLog("com.corvex.wifi.driverapi", "ScanAssoc");

constexpr uint32_t kKernelScanExhausted = 0xE0820446u;
constexpr auto kParked = std::chrono::seconds(315360000);
// The wait for the scan-done event is bounded so that a driver that never
// answers cannot hold the calling thread forever.
constexpr int kScanDoneWaitMs = 30000;

// Scan record offsets.
enum : size_t {
    kScanBSSType = 4,
    kScanBSSID = 8,
    kScanSSIDLength = 16,
    kScanSSID = 20,
    kScanType = 52,
    kScanPHYMode = 56,
    kScanDwell = 60,
    kScanRest = 64,
    kScanChannelCount = 68,
    kScanChannels = 72,
    kScanFlags = 1608,
    kScanRSSI = 1612,
    kScanSSIDCount = 1616,
    kScanSSIDs = 1620,
};

// Association record offsets.
enum : size_t {
    kAssocAPMode = 4,
    kAssocAuthAlg = 6,
    kAssocKeyMgmt = 8,
    kAssocSSIDLength = 12,
    kAssocSSID = 16,
    kAssocBSSID = 48,
    kAssocKey = 56,
    kAssocIELength = 204,
    kAssocIE = 206,
    kAssocFlags = 463,
};

// Key record offsets (relative to the record).
enum : size_t { kKeyVersion = 0, kKeyLength = 4, kKeyType = 8, kKeyFlags = 12, kKeyBytes = 16 };

// Host-network record offsets.
enum : size_t {
    kHostMode = 4,
    kHostAuthLower = 6,
    kHostAuthUpper = 8,
    kHostChannel = 12,
    kHostSSIDLength = 24,
    kHostSSID = 28,
    kHostKey = 60,
    kHostPHYMode = 208,
    kHostRSN = 212,
    kHostIEListLength = 472,
    kHostIEList = 480,
};

bool fitsSSID(const prim::String* s) { return s && s->value().size() <= 32; }

void disarm(const runloop::TimerPtr& timer) {
    if (timer) timer->setNextFireTime(runloop::Clock::now() + kParked);
}

bool monitors(const CorvexSession* s, uint32_t event) {
    return event >= 1 && event <= 97 && (s->monitoredEvents[(event - 1) / 8] >> ((event - 1) % 8)) & 1;
}

// Count of UTF-16 units of a UTF-8 text (the worst-case size rule of
// passwords counts three bytes per unit).
size_t utf16Units(std::string_view s) {
    size_t units = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

bool isHexText(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Association status table: the driver's result word to a result code.
int32_t associationStatus(uint32_t v) {
    if (v == 1) return 0;
    if (v >= 2 && v <= 8) return -3904 - int32_t(v);
    if (v == 9) return kCorvex80211ErrTimeout;
    if (v >= 10 && v <= 24) return -3903 - int32_t(v);
    return kCorvex80211ErrUnknown;
}

int32_t sendSetRecord(CorvexSession* s, uint32_t number, uint32_t value, void* data, uint32_t length) {
    Corvex80211Request request;
    _prepareRequest(s, &request, number);
    request.value = value;
    if (data) _attachRequestData(&request, data, length);
    return _sendSet(s, &request);
}

// --- Scan helpers -----------------------------------------------------------------

// Waits for the scan-done event of the session's interface on `fd`.
int32_t waitForScanDone(CorvexSession* s, int fd) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kScanDoneWaitMs);
    std::vector<uint8_t> buffer(kCorvex80211EventMaxRead);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return kCorvex80211ErrTimeout;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, int(left.count()));
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) return kCorvex80211ErrTimeout;
        ssize_t n = wifidriver::readEvent(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return errno;
        }
        if (n == 0) return EPIPE; // the driver is gone
        if (size_t(n) < 24) continue;
        size_t total = std::min<size_t>(get32(buffer.data(), 0), size_t(n));
        if (total < 24 || total - 24 < 16) continue;
        if (strncmp(reinterpret_cast<const char*>(buffer.data() + 24), s->interfaceName, 16) != 0) continue;
        if (get32(buffer.data(), 20) == CORVEX80211_M_SCAN_DONE) return 0;
    }
}

// Waits as a synchronous scan does: on the run loop when the session
// monitors scan-done and the driver allows it, else on the event socket.
int32_t waitForScan(CorvexSession* s, int fd) {
    if (monitors(s, CORVEX80211_M_SCAN_DONE) && _sessionHasCapability(s, kCorvex80211CapRunLoopWait)) {
        auto& loop = runloop::RunLoop::current();
        {
            std::lock_guard<std::mutex> lock(s->scanLock);
            s->scanWaitRunLoop = &loop;
        }
        loop.runInMode(runloop::kDefaultMode, std::chrono::seconds(10));
        std::lock_guard<std::mutex> lock(s->scanLock);
        s->scanWaitRunLoop = nullptr;
        return 0;
    }
    return waitForScanDone(s, fd);
}

// Reads scan records into `results` until the driver has no more.
// `added` is called after every read that grew the array. 0 when the
// records are exhausted, else the failure.
template <class OnAdded>
int32_t readScanResults(CorvexSession* s, Array* results, bool merge, bool directed, bool qbss, bool trim,
                        OnAdded added) {
    Corvex80211ScanIndex index;
    for (int i = 0; i < 9999; ++i) {
        Corvex80211ScanResultRecord record;
        std::memset(&record, 0, sizeof record);
        uint8_t elements[kCorvex80211ElementBufferSize] = {};
        record.version = 1;
        record.elementsLength = kCorvex80211ElementBufferSize;
        record.elements = reinterpret_cast<uintptr_t>(elements);
        Corvex80211Request request;
        _prepareRequest(s, &request, CORVEX80211_IOC_SCAN_RESULT);
        _attachRequestData(&request, &record, sizeof record);
        int32_t err = _sendGet(s, &request);
        if (err != 0) {
            if (err == 5 || uint32_t(err) == kKernelScanExhausted) return 0;
            return err;
        }
        // The driver's record points at our buffer; keep it so even if the
        // driver wrote another address back.
        record.elements = reinterpret_cast<uintptr_t>(elements);
        if (record.elementsLength > kCorvex80211ElementBufferSize) record.elementsLength = kCorvex80211ElementBufferSize;
        size_t before = results->size();
        // What an access point sends never fails its record (its malformed
        // elements are left out), so -3901 here is memory running out, which
        // ends the scan; anything else drops only this record.
        int32_t r = _addScanResult(s, &record, results, nullptr, merge, directed, qbss, trim, &index);
        if (r == kCorvex80211ErrNoMemory) return r;
        if (results->size() > before) added();
    }
    return kCorvex80211ErrUnknown;
}

int32_t fillScanSSIDEntry(uint8_t* entry, const Dictionary* network) {
    auto ssid = network->get<prim::String>("SSID_STR");
    if (!fitsSSID(ssid.get())) return kCorvex80211ErrParameter;
    put32(entry, 0, 1);
    put32(entry, 4, uint32_t(ssid->value().size()));
    std::memcpy(entry + 8, ssid->value().data(), ssid->value().size());
    uint16_t auth = 0;
    int32_t cipher = 0;
    _authFieldsFromNetwork(network, &auth, &cipher);
    put16(entry, 40, auth);
    put32(entry, 44, uint32_t(cipher));
    return 0;
}

// --- Association helpers ---------------------------------------------------------

int rsnRank(uint32_t type) {
    static const int ranks[7] = {0, 4, 1, 6, 3, 5, 2};
    return type >= 1 && type <= 6 ? ranks[type] : 0;
}

bool arrayHasNumber(const Array* a, uint32_t n) {
    if (!a) return false;
    for (const auto& v : *a) {
        uint32_t x;
        if (readNumberValue(v.get(), Width::W32, &x) == Read::Ok && x == n) return true;
    }
    return false;
}

// Group cipher suite type: -3900 outside the list, -3903 when the driver lacks it.
int32_t checkGroupCipher(const CorvexSession* s, const Dictionary* ie, std::string_view key, uint32_t* cipher) {
    if (readNumber(ie, key, Width::W32, cipher) != Read::Ok) return kCorvex80211ErrParameter;
    uint32_t cap;
    switch (*cipher) {
    case 1:
    case 5: cap = kCorvex80211CapWEP; break;
    case 2: cap = kCorvex80211CapTKIP; break;
    case 4: cap = kCorvex80211CapAES_CCM; break;
    default: return kCorvex80211ErrParameter;
    }
    return _sessionHasCapability(s, cap) ? 0 : kCorvex80211ErrUnsupported;
}

int32_t bestPairwise(const CorvexSession* s, const Array* ciphers, uint32_t* out) {
    if (arrayHasNumber(ciphers, 4) && _sessionHasCapability(s, kCorvex80211CapAES_CCM)) {
        *out = 4;
        return 0;
    }
    if (arrayHasNumber(ciphers, 2) && _sessionHasCapability(s, kCorvex80211CapTKIP)) {
        *out = 2;
        return 0;
    }
    return kCorvex80211ErrParameter;
}

void clearKey(uint8_t* record) {
    // The supplicant provides the keys of these; nothing of a derived key is sent.
    std::memset(record + kAssocKey + kKeyLength, 0, 8);
    std::memset(record + kAssocKey + kKeyBytes, 0, 64);
}

int32_t buildRSN(const CorvexSession* s, const Dictionary* network, uint8_t* record, uint16_t* keyMgmt, bool ftUsable) {
    auto ie = network->getDict("RSN_IE");
    if (!ie) return kCorvex80211ErrParameter;
    auto authsels = ie->getArray("IE_KEY_RSN_AUTHSELS");
    uint32_t override = 0;
    Read ov = readNumber(network, "AUTH_SEL_OVERRIDE", Width::W32, &override);
    if (ov == Read::Bad) return kCorvex80211ErrParameter;
    uint32_t choice = 0;
    if (ov == Read::Ok) {
        if (override != 1 && override != 2) return kCorvex80211ErrAuthParam;
        choice = override;
    } else {
        bool ft = isTrue(network, "FT_ENABLED");
        bool mfp = isTrue(network, "80211W_ENABLED");
        if (authsels) {
            for (const auto& v : *authsels) {
                uint32_t c;
                if (readNumberValue(v.get(), Width::W32, &c) != Read::Ok || c < 1 || c > 6) continue;
                if (rsnRank(c) <= rsnRank(choice)) {
                    kLog.error("%s: ignore auth (%d) as it is lower than auth %d", "_performAssociation", int(c),
                               int(choice));
                    continue;
                }
                if (c == 1 || c == 2)
                    choice = (*keyMgmt == 128 && ftUsable) ? 3 : c;
                else if ((c == 3 || c == 4) && ft)
                    choice = c;
                else if ((c == 5 || c == 6) && mfp)
                    choice = c;
            }
        }
        if (choice == 0) return kCorvex80211ErrParameter;
    }
    static const uint16_t kMgmt[7] = {0, 4, 8, 128, 16, 2048, 1024};
    *keyMgmt = kMgmt[choice];
    if (choice == 2 && ftUsable) *keyMgmt = 16;
    if (choice == 1 || choice == 3 || choice == 5) clearKey(record);

    uint32_t group;
    if (int32_t r = checkGroupCipher(s, ie.get(), "IE_KEY_RSN_MCIPHER", &group)) return r;
    uint32_t pairwise;
    if (int32_t r = bestPairwise(s, ie->getArray("IE_KEY_RSN_UCIPHERS").get(), &pairwise)) return r;
    uint32_t akm = override;
    if (ov != Read::Ok) {
        akm = 0;
        if (authsels)
            for (const auto& v : *authsels) {
                uint32_t c;
                if (readNumberValue(v.get(), Width::W32, &c) == Read::Ok && c >= 1 && c <= 6 &&
                    rsnRank(c) > rsnRank(akm))
                    akm = c;
            }
    }
    if (akm < 1 || akm > 6) return kCorvex80211ErrParameter;
    uint16_t caps = 0;
    if (isTrue(network, "80211W_ENABLED")) {
        auto c = ie->getDict("IE_KEY_RSN_CAPS");
        if (c && isTrue(c.get(), "MFP_REQUIRED")) caps |= 0x40;
        if (c && isTrue(c.get(), "MFP_CAPABLE")) caps |= 0x80;
    }
    uint8_t e[22] = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, uint8_t(group), 1, 0, 0x00, 0x0F, 0xAC, uint8_t(pairwise),
                     1,  0,  0x00, 0x0F, 0xAC, uint8_t(akm), uint8_t(caps), uint8_t(caps >> 8)};
    std::memcpy(record + kAssocIE, e, sizeof e);
    put16(record, kAssocIELength, 22);
    return 0;
}

int32_t buildWPA(const CorvexSession* s, const Dictionary* network, uint8_t* record, uint16_t* keyMgmt) {
    auto ie = network->getDict("WPA_IE");
    if (!ie) return kCorvex80211ErrParameter;
    auto authsels = ie->getArray("IE_KEY_WPA_AUTHSELS");
    uint32_t override = 0;
    Read ov = readNumber(network, "AUTH_SEL_OVERRIDE", Width::W32, &override);
    if (ov == Read::Bad) return kCorvex80211ErrParameter;
    uint32_t largest = 0;
    bool hasOne = false;
    if (authsels)
        for (const auto& v : *authsels) {
            uint32_t c;
            if (readNumberValue(v.get(), Width::W32, &c) != Read::Ok) continue;
            if (c > largest) largest = c;
            if (c == 1) hasOne = true;
        }
    uint32_t choice = ov == Read::Ok ? override : largest;
    if (ov != Read::Ok && choice == 0) return kCorvex80211ErrParameter;
    if (choice == 1) {
        *keyMgmt = 1;
        clearKey(record);
    } else if (choice == 2) {
        *keyMgmt = 2;
    } else {
        return kCorvex80211ErrAuthParam;
    }
    uint32_t group;
    if (int32_t r = checkGroupCipher(s, ie.get(), "IE_KEY_WPA_MCIPHER", &group)) return r;
    uint32_t unicast;
    if (int32_t r = bestPairwise(s, ie->getArray("IE_KEY_WPA_UCIPHERS").get(), &unicast)) return r;
    uint32_t akm = ov == Read::Ok ? override : (hasOne ? 1 : largest);
    if (akm != 1 && akm != 2) return kCorvex80211ErrParameter;
    uint8_t e[24] = {221, 22, 0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, uint8_t(group),
                     1,   0,  0x00, 0x50, 0xF2, uint8_t(unicast), 1, 0, 0x00, 0x50, 0xF2, uint8_t(akm)};
    std::memcpy(record + kAssocIE, e, sizeof e);
    put16(record, kAssocIELength, 24);
    return 0;
}

// Polls the association result: 20 ms apart, at most 400 times.
int32_t waitForAssociationResult(CorvexSession* s) {
    for (int i = 0; i < 400; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Corvex80211Request request;
        _prepareRequest(s, &request, CORVEX80211_IOC_ASSOCIATE_RESULT);
        if (int32_t err = _sendGet(s, &request)) return err;
        if (request.value != 0) return associationStatus(request.value);
    }
    return kCorvex80211ErrTimeout;
}

// The synchronous wait after an association request was sent.
int32_t waitForAssociation(CorvexSession* s) {
    if (monitors(s, CORVEX80211_M_ASSOC_DONE) && _sessionHasCapability(s, kCorvex80211CapRunLoopWait)) {
        auto& loop = runloop::RunLoop::current();
        {
            std::lock_guard<std::mutex> lock(s->associationLock);
            s->associationWaitRunLoop = &loop;
        }
        loop.runInMode(runloop::kDefaultMode, std::chrono::seconds(10));
        std::lock_guard<std::mutex> lock(s->associationLock);
        s->associationWaitRunLoop = nullptr;
        return 0;
    }
    return waitForAssociationResult(s);
}

int32_t translateResult(CorvexSession* s, int32_t result) {
    if ((uint32_t(result) >> 26) != 56) return result;
    uint8_t data[16] = {};
    put32(data, 0, 1);
    put32(data, 4, uint32_t(result));
    Corvex80211Request request;
    _prepareRequest(s, &request, CORVEX80211_IOC_ASSOC_RESULT_TRANSLATION);
    _attachRequestData(&request, data, sizeof data);
    if (_sendGet(s, &request) == 0) return int32_t(get32(data, 12));
    return result;
}

constexpr bool inWepRetrySet(int32_t r) {
    return r == kCorvex80211ErrChallengeFailure || r == kCorvex80211ErrAuthAlgorithmUnsupported ||
           r == kCorvex80211ErrTimeout;
}

int32_t wepAttempt(CorvexSession* s, uint8_t* record, const char* password, int32_t flags, bool async) {
    bool forty = flags & 1;
    int32_t type = forty ? kCorvex80211WepKey40 : kCorvex80211WepKey104;
    uint8_t* key = record + kAssocKey;
    uint8_t area[64];
    if (int32_t r = _parseWepKey(password, type, area, nullptr, !(flags & 2))) return r;
    std::memset(key, 0, kCorvex80211KeyRecordSize);
    put32(key, kKeyVersion, 1);
    put32(key, kKeyLength, forty ? 5 : 13);
    put32(key, kKeyType, uint32_t(type));
    put16(key, kKeyFlags, 15);
    std::memcpy(key + kKeyBytes, area, 64);
    std::memset(area, 0, sizeof area);
    put16(record, kAssocAuthAlg, (flags & 4) ? 1 : 2);
    if (sendSetRecord(s, CORVEX80211_IOC_ASSOCIATE, 0, record, kCorvex80211AssocRecordSize) != 0)
        return kCorvex80211ErrUnknown;
    if (async) return 0;
    return waitForAssociation(s);
}

int32_t wepFallback(CorvexSession* s, uint8_t* record, const char* password, int32_t* stageIO, int32_t* flagsOut,
                    bool async) {
    int32_t stage = stageIO ? *stageIO : 0;
    if (stage > 4) return kCorvex80211ErrAuthParam;
    auto attempt = [&](int32_t st, int32_t flags) {
        if (stageIO) *stageIO = st;
        if (flagsOut) *flagsOut = flags;
        return wepAttempt(s, record, password, flags, async);
    };
    bool has104 = _isWep104KeyText(password), has40 = _isWep40KeyText(password);
    int32_t kept = kCorvex80211ErrAuthParam;
    if (stage <= 3) {
        if (stage <= 1) {
            if (has104 || has40) {
                int32_t r = attempt(stage, has104 ? 0 : 1);
                if (!inWepRetrySet(r)) return r;
            }
            stage = 2;
        }
        int32_t previous = 0, last;
        if (stage == 2) {
            previous = attempt(2, 2);
            if (async || !inWepRetrySet(previous)) return previous;
            last = attempt(3, 3);
        } else {
            last = attempt(3, 3);
            if (async) return last;
            previous = last;
        }
        if (!inWepRetrySet(last)) return last;
        if (previous == last && (last == kCorvex80211ErrAuthAlgorithmUnsupported || last == kCorvex80211ErrTimeout))
            kept = last;
        else
            return last;
    }
    if (has104) return attempt(4, 4);
    if (has40) return attempt(4, 5);
    return kept;
}

std::string passwordText(const prim::String* password) { return password ? password->value() : std::string(); }

} // namespace

// --- Shared small steps --------------------------------------------------------------

const Value* _booleanFromNumber(const Value* object) {
    if (auto n = dynamic_cast<const prim::Number*>(object)) {
        bool v = n->isInteger() ? n->int64Value() != 0 || n->uint64Value() != 0 : n->doubleValue() != 0;
        return prim::Boolean::get(v).get();
    }
    return object;
}

bool _parseHexBytes(const char* text, size_t length, size_t maxBytes, uint8_t* out, size_t* count) {
    size_t stored = 0;
    bool ok = true;
    if (!text) {
        if (count) *count = 0;
        return true;
    }
    size_t i = 0;
    while (i < length && isspace(static_cast<unsigned char>(text[i]))) ++i;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (; i < length; i += 2) {
        int hi = nibble(text[i]);
        if (hi < 0 || i + 1 >= length) {
            ok = false;
            break;
        }
        int lo = nibble(text[i + 1]);
        if (lo < 0) {
            ok = false;
            break;
        }
        if (stored < maxBytes) {
            if (out) out[stored] = uint8_t(hi << 4 | lo);
            ++stored;
        }
    }
    if (count) *count = stored;
    return ok;
}

int32_t _derivePresharedKey(const char* text, uint8_t* out32, bool* hashed, const uint8_t* ssid, size_t ssidLength) {
    if (hashed) *hashed = false;
    if (!text || !out32 || !ssid) return kCorvex80211ErrAuthParam;
    size_t n = strlen(text);
    if (n >= 8 && n <= 63) {
        IEEE80211iPasswordHash(reinterpret_cast<const uint8_t*>(text), n, ssid, std::min<size_t>(ssidLength, 32),
                               out32);
        if (hashed) *hashed = true;
        return 0;
    }
    if (n == 64 && isHexText(std::string_view(text, n))) {
        size_t count = 0;
        if (_parseHexBytes(text, n, 32, out32, &count) && count == 32) return 0;
    }
    return kCorvex80211ErrAuthParam;
}

int32_t _buildRangingPeerList(const Array* peers, uint8_t* record) {
    if (!record) return kCorvex80211ErrParameter;
    std::memset(record, 0, kCorvex80211RangingPeerRecordSize);
    put32(record, 0, 1);
    if (!peers) return 0;
    uint32_t count = 0;
    for (const auto& element : *peers) {
        if (count >= kCorvex80211RangingMaxPeers) break;
        uint8_t* entry = record + 8 + 288 * count;
        const Value* address = element.get();
        if (auto d = prim::cast<Dictionary>(element)) {
            // A skipped dictionary leaves nothing behind for the next peer.
            std::memset(entry, 0, 288);
            if (auto pmk = d->getData("RANGING_PMK")) {
                size_t n = std::min<size_t>(pmk->size(), 64);
                std::memcpy(entry + 16, pmk->bytes().data(), n);
                put16(entry, 80, uint32_t(n));
            }
            uint32_t v;
            if (readNumber(d.get(), "RANGING_NUM_MEASUREMENTS", Width::W16, &v) == Read::Ok) put16(entry, 82, v);
            if (readNumber(d.get(), "RANGING_CORE_MASK", Width::W16, &v) == Read::Ok) put16(entry, 96, v);
            entry[284] = isTrue(d.get(), "RANGING_RETURN_PARTIAL") ? 1 : 0;
            auto mac = d->get("STATION_MAC");
            if (!mac) {
                std::memset(entry, 0, 288);
                continue;
            }
            address = mac.get();
        }
        uint8_t bytes[6];
        bool ok = false;
        if (auto s = dynamic_cast<const prim::String*>(address)) {
            ok = readAddressText(s, bytes, 19);
        } else if (auto data = dynamic_cast<const prim::Data*>(address)) {
            ok = data->size() >= 6;
            if (ok) std::memcpy(bytes, data->bytes().data(), 6);
        } else {
            continue;
        }
        if (!ok) {
            std::memset(entry, 0, 288);
            continue;
        }
        std::memcpy(entry + 4, bytes, 6);
        ++count;
    }
    put32(record, 4, count);
    return 0;
}

// --- Scans -------------------------------------------------------------------------

int32_t _buildScanParameters(const Dictionary* scan, uint8_t* record, bool* merge, int32_t* rssiThreshold,
                             uint32_t* numberOfScans, bool* qbss, bool* trim) {
    if (!record) return kCorvex80211ErrParameter;
    std::memset(record, 0, kCorvex80211ScanRecordSize);
    put32(record, 0, 1);
    if (!scan) {
        put32(record, kScanBSSType, 3);
        put32(record, kScanType, 1);
        put32(record, kScanPHYMode, 1);
        put32(record, kScanRSSI, uint32_t(INT32_MIN));
        if (merge) *merge = true;
        if (numberOfScans) *numberOfScans = 1;
        if (rssiThreshold) *rssiThreshold = INT32_MIN;
        return 0;
    }
    const int32_t P = kCorvex80211ErrParameter;
    bool single = scan->contains("SSID_STR") || scan->contains("BSSID");
    bool lists = scan->contains("SCAN_SSID_LIST") || scan->contains("SCAN_BSSID_LIST");
    if (single && lists) return P;

    if (auto v = scan->get("SCAN_SSID_LIST")) {
        auto list = prim::cast<Array>(v);
        if (!list) return P;
        size_t n = std::min<size_t>(list->size(), kCorvex80211ScanMaxSSIDs);
        for (size_t i = 0; i < n; ++i) {
            auto element = list->get<Dictionary>(i);
            if (!element) return P;
            if (fillScanSSIDEntry(record + kScanSSIDs + i * kCorvex80211ScanSSIDEntrySize, element.get())) return P;
        }
        put32(record, kScanSSIDCount, uint32_t(n));
    }
    if (auto v = scan->get("SSID_STR")) {
        auto ssid = prim::cast<prim::String>(v);
        if (!fitsSSID(ssid.get())) return P;
        put32(record, kScanSSIDLength, uint32_t(ssid->value().size()));
        std::memcpy(record + kScanSSID, ssid->value().data(), ssid->value().size());
    }
    if (auto v = scan->get("BSSID")) {
        if (!readAddressText(v.get(), record + kScanBSSID)) return P;
    }
    if (scan->contains("SCAN_MERGE") && merge) *merge = isTrue(scan, "SCAN_MERGE");
    uint32_t flags = 0;
    if (readNumber(scan, "SCAN_FLAGS", Width::W32, &flags) == Read::Bad) return P;
    if (isTrue(scan, "SCAN_LOW_PRIORITY")) flags |= 1u << 1;
    if (isTrue(scan, "SCAN_INC_OFFCHANNEL_BSS")) flags |= 1u << 3;
    put32(record, kScanFlags, flags);

    struct Field {
        const char* key;
        Width width;
        uint32_t fallback;
        size_t offset; // SIZE_MAX: to the caller only
    };
    const Field fields[] = {
        {"SCAN_RSSI_THRESHOLD", Width::W32, uint32_t(INT32_MIN), kScanRSSI},
        {"SCAN_NUM_SCANS", Width::W32, 1, SIZE_MAX},
        {"SCAN_TYPE", Width::W32, 1, kScanType},
        {"SCAN_BSS_TYPE", Width::W32, 3, kScanBSSType},
        {"SCAN_PHY_MODE", Width::W32, 1, kScanPHYMode},
        {"SCAN_DWELL_TIME", Width::W16, 0, kScanDwell},
        {"SCAN_REST_TIME", Width::W32, 0, kScanRest},
    };
    for (const auto& f : fields) {
        uint32_t v = f.fallback;
        if (readNumber(scan, f.key, f.width, &v) == Read::Bad) return P;
        if (f.offset == kScanDwell)
            put16(record, f.offset, v);
        else if (f.offset != SIZE_MAX)
            put32(record, f.offset, v);
        if (f.offset == kScanRSSI && rssiThreshold) *rssiThreshold = int32_t(v);
        if (f.offset == SIZE_MAX && numberOfScans) *numberOfScans = v;
    }
    if (auto v = scan->get("SCAN_CHANNELS")) {
        auto channels = prim::cast<Array>(v);
        if (!channels) return P;
        size_t n = std::min<size_t>(channels->size(), kCorvex80211ScanMaxChannels);
        for (size_t i = 0; i < n; ++i) {
            auto c = channels->get<Dictionary>(i);
            uint32_t ch, fl;
            if (!c || readNumber(c.get(), "CHANNEL", Width::W32, &ch) != Read::Ok ||
                readNumber(c.get(), "CHANNEL_FLAGS", Width::W32, &fl) != Read::Ok)
                return P;
            uint8_t* e = record + kScanChannels + 12 * i;
            put32(e, 0, 1);
            put32(e, 4, ch);
            put32(e, 8, fl);
        }
        put32(record, kScanChannelCount, uint32_t(n));
    }
    if (qbss && scan->contains("MONITOR_QBSS_LOAD")) *qbss = isTrue(scan, "MONITOR_QBSS_LOAD");
    if (trim && scan->contains("SCAN_TRIM_RESULTS")) *trim = isTrue(scan, "SCAN_TRIM_RESULTS");
    return 0;
}

int32_t Corvex80211Scan(CorvexSessionRef session, Array** results, const Dictionary* scan) {
    if (results) *results = nullptr;
    if (!_sessionIsBound(session) || !results) return kCorvex80211ErrParameter;
    auto array = Array::make();
    errno = 0;
    int fd = _openEventSocket();
    if (fd < 0) return errno ? errno : EIO;
    struct Closer {
        int fd;
        ~Closer() { wifidriver::closeEventSocket(fd); }
    } closer{fd};

    std::vector<uint8_t> record(kCorvex80211ScanRecordSize);
    bool merge = true, qbss = true, trim = false;
    int32_t rssi = INT32_MIN;
    uint32_t passes = 1;
    if (int32_t r = _buildScanParameters(scan, record.data(), &merge, &rssi, &passes, &qbss, &trim)) return r;
    bool directed = get32(record.data(), kScanSSIDLength) != 0;
    uint32_t scanType = get32(record.data(), kScanType);
    for (uint32_t pass = 0; pass < passes; ++pass) {
        if (int32_t err = sendSetRecord(session, CORVEX80211_IOC_SCAN_REQ, 0, record.data(), kCorvex80211ScanRecordSize))
            return err;
        {
            std::lock_guard<std::mutex> lock(session->scanLock);
            session->scanPending = 0;
            session->scanThread = std::this_thread::get_id();
            session->scanTimerCount = 0;
            session->scanParameters = nullptr;
            session->scanResults = nullptr;
            disarm(session->scanTimer);
        }
        if (scanType != 3) {
            if (int32_t err = waitForScan(session, fd)) return err;
        }
        if (int32_t err = readScanResults(session, array.get(), merge, directed, qbss, trim, [] {})) return err;
    }
    *results = array.detach();
    return 0;
}

int32_t Corvex80211ScanAsync(CorvexSessionRef session, const Dictionary* scan) {
    if (!_sessionIsBound(session)) return kCorvex80211ErrParameter;
    std::vector<uint8_t> record(kCorvex80211ScanRecordSize);
    bool merge = true, qbss = false, trim = false;
    int32_t rssi = INT32_MIN;
    uint32_t passes = 1;
    if (int32_t r = _buildScanParameters(scan, record.data(), &merge, &rssi, &passes, &qbss, &trim)) return r;
    if (int32_t err = sendSetRecord(session, CORVEX80211_IOC_SCAN_REQ, 0, record.data(), kCorvex80211ScanRecordSize))
        return err;
    std::lock_guard<std::mutex> lock(session->scanLock);
    if (!session->scanPending) {
        session->scanParameters = scan ? prim::cast<Dictionary>(scan->deepCopy()) : nullptr;
        session->scanResults = nullptr;
        session->scansLeft = passes;
        session->scanPending = 1;
        session->scanMerge = merge;
        session->scanQBSS = qbss;
        session->scanRSSIThreshold = rssi;
        session->scanTrim = trim;
        session->scanThread = std::this_thread::get_id();
        session->scanTimerCount = 0;
        disarm(session->scanTimer);
    }
    return 0;
}

int32_t Corvex80211ScanWithCallback(CorvexSessionRef session, const Dictionary* scan, Corvex80211ScanCallback callback,
                                    void* context) {
    if (!_sessionIsBound(session) || !scan || !callback || !scan->getArray("SCAN_CHANNELS") ||
        scan->contains("SCAN_SSID_LIST") || scan->contains("SCAN_BSSID_LIST"))
        return kCorvex80211ErrParameter;
    std::vector<uint8_t> record(kCorvex80211ScanRecordSize);
    bool merge = true, qbss = false, trim = false;
    int32_t rssi = INT32_MIN;
    uint32_t passes = 1;
    if (int32_t r = _buildScanParameters(scan, record.data(), &merge, &rssi, &passes, &qbss, &trim)) return r;
    uint32_t channelCount = get32(record.data(), kScanChannelCount);
    std::vector<uint8_t> channels(record.begin() + kScanChannels, record.begin() + kScanChannels + 12 * channelCount);
    bool directed = get32(record.data(), kScanSSIDLength) != 0;
    uint32_t scanType = get32(record.data(), kScanType);
    int fd = -1;
    if (scanType != 3) {
        errno = 0;
        fd = _openEventSocket();
        if (fd < 0) return errno ? errno : EIO;
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) wifidriver::closeEventSocket(fd);
        }
    } closer{fd};
    auto array = Array::make();
    std::memset(record.data() + kScanChannels, 0, 12 * kCorvex80211ScanMaxChannels);
    put32(record.data(), kScanChannelCount, 1);
    for (uint32_t c = 0; c < channelCount; ++c) {
        std::memcpy(record.data() + kScanChannels, channels.data() + 12 * c, 12);
        for (uint32_t pass = 0; pass < passes; ++pass) {
            if (int32_t err =
                    sendSetRecord(session, CORVEX80211_IOC_SCAN_REQ, 0, record.data(), kCorvex80211ScanRecordSize))
                return err;
            if (scanType != 3) {
                if (int32_t err = waitForScan(session, fd)) return err;
            }
            int32_t err = readScanResults(session, array.get(), merge, directed, qbss, trim,
                                          [&] { callback(0, session, array.get(), context); });
            if (err) return err;
        }
    }
    return 0;
}

// --- Associations ------------------------------------------------------------------

int32_t _performAssociation(CorvexSessionRef session, const Dictionary* network, const prim::String* password,
                            bool async) {
    if (!_sessionIsBound(session) || !network) return kCorvex80211ErrParameter;
    const int32_t P = kCorvex80211ErrParameter;
    uint8_t record[kCorvex80211AssocRecordSize] = {};
    char text[256] = {};
    struct Wipe {
        uint8_t* r;
        char* t;
        ~Wipe() {
            std::memset(r, 0, kCorvex80211AssocRecordSize);
            std::memset(t, 0, 256);
        }
    } wipe{record, text};
    put32(record, 0, 1);
    bool wepMade = false;
    int32_t wepStage = 0, wepFlags = 0;

    auto body = [&]() -> int32_t {
        auto ssid = network->getData("SSID");
        if (!ssid || ssid->size() < 1 || ssid->size() > 32) return P;
        put32(record, kAssocSSIDLength, uint32_t(ssid->size()));
        std::memcpy(record + kAssocSSID, ssid->bytes().data(), ssid->size());
        uint16_t flags = 0;
        if (isTrue(network, "FORCE_BSSID")) {
            auto bssid = network->get<prim::String>("BSSID");
            if (!bssid) return P;
            kLog.error("%s: ForceBSSID forcing bssid %s\n", "_performAssociation", bssid->value().c_str());
            if (!readAddressText(bssid.get(), record + kAssocBSSID)) return P;
            flags |= 1u << 5;
        }
        if (isTrue(network, "DASHLINK_NETWORK")) flags |= 1u << 8;
        uint32_t wapi = 0;
        Read wapiRead = readNumber(network, "WAPI", Width::W32, &wapi);
        if (wapiRead == Read::Bad) return P;
        bool isWapi = wapiRead == Read::Ok;
        bool wapiCert = isWapi && (wapi & 0xB) == 0xB;
        bool wapiKey = isWapi && (wapi & 7) == 7;
        std::string pw = passwordText(password);
        if (!wapiCert && password) {
            if (utf16Units(pw) * 3 > 255 || pw.size() > 255) return P;
            std::memcpy(text, pw.data(), pw.size());
        }
        uint32_t apMode = 2;
        if (readNumber(network, "AP_MODE", Width::W16, &apMode) == Read::Bad) return P;
        put16(record, kAssocAPMode, apMode);
        uint32_t assocFlags = 0;
        if (readNumber(network, "ASSOC_FLAGS", Width::W32, &assocFlags) == Read::Bad) return P;
        flags |= uint16_t(assocFlags & 0xFFFF);
        bool ftUsable = false;
        if (auto fe = network->getDict("FAST_ENTERPRISE_NETWORK"))
            ftUsable = isTrue(fe.get(), "FT_STATE") && isTrue(fe.get(), "FAST_ENTERPRISE_NETWORK_SUPPORTED_DEVICE");
        uint16_t keyMgmt = 0;
        if (flags & (1u << 3)) keyMgmt = ftUsable ? 128 : 64;
        if (isTrue(network, "SCAN_DIRECTED")) flags |= 1u << 2;
        put16(record, kAssocFlags, flags);

        if (isWapi) {
            auto copy = prim::cast<Dictionary>(network->deepCopy());
            if (!copy) return kCorvex80211ErrNoMemory;
            bool underPSK = false;
            if (password) {
                if (wapiCert && (!wapiKey || pw.size() > 255)) {
                    copy->set("CERT", pw);
                } else {
                    copy->set("PSK", pw);
                    copy->set("PSK_KEY_TYPE", 0);
                    underPSK = true;
                }
            }
            int32_t r = _callWAPIStart(session->interfaceName, copy.get());
            if (r != 0 && wapiKey && underPSK && isHexText(pw)) {
                copy->set("PSK_KEY_TYPE", 1);
                r = _callWAPIStart(session->interfaceName, copy.get());
            }
            if (r != 0) sendSetRecord(session, CORVEX80211_IOC_DISASSOCIATE, 0, nullptr, 0);
            return r;
        }

        bool hasWPA = network->contains("WPA_IE"), hasRSN = network->contains("RSN_IE");
        if (apMode == 1 && (hasWPA || hasRSN)) {
            auto rsn = network->getDict("RSN_IE");
            if (!rsn) return P;
            uint32_t v;
            auto caps = rsn->getDict("IE_KEY_RSN_CAPS");
            uint32_t ptk = 0, gtk = 0;
            if (readNumber(rsn.get(), "IE_KEY_RSN_VERSION", Width::W32, &v) != Read::Ok || v != 1 ||
                readNumber(rsn.get(), "IE_KEY_RSN_MCIPHER", Width::W32, &v) != Read::Ok || v != 4 ||
                !arrayHasNumber(rsn->getArray("IE_KEY_RSN_UCIPHERS").get(), 4) ||
                !arrayHasNumber(rsn->getArray("IE_KEY_RSN_AUTHSELS").get(), 2) || !caps ||
                isTrue(caps.get(), "PRE_AUTH") || isTrue(caps.get(), "NO_PAIRWISE") ||
                readNumber(caps.get(), "PTKSA_REPLAY_COUNTERS", Width::W32, &ptk) != Read::Ok || ptk != 4 ||
                readNumber(caps.get(), "GTKSA_REPLAY_COUNTERS", Width::W32, &gtk) != Read::Ok || gtk != 1)
                return P;
            auto channel = network->get("CHANNEL"), channelFlags = network->get("CHANNEL_FLAGS");
            if (!channel || !channelFlags || !password) return P;
            auto ap = Dictionary::make();
            ap->set("AP_MODE_AUTH_LOWER", 1);
            ap->set("AP_MODE_AUTH_UPPER", 8);
            ap->set("AP_MODE_CYPHER_TYPE", 6);
            ap->set("CHANNEL", channel);
            ap->set("CHANNEL_FLAGS", channelFlags);
            ap->set("AP_MODE_SSID_BYTES", ssid);
            ap->set("AP_MODE_KEY", pw);
            return _startHostedNetwork(session, ap.get(), CORVEX80211_IOC_IBSS_MODE);
        }

        bool wpa = false;
        bool wps = isTrue(network, "WPS_ASSOCIATE");
        bool hasPassword = password && !pw.empty();
        if ((!hasWPA && !hasRSN) || wps) {
            if (keyMgmt == 64 || keyMgmt == 128 || !isTrue(network, "WEP")) {
                if (hasPassword) return kCorvex80211ErrOpenParam;
                put16(record, kAssocAuthAlg, 1);
                if (wps) keyMgmt = 256;
                put16(record, kAssocKeyMgmt, keyMgmt);
                if (int32_t err =
                        sendSetRecord(session, CORVEX80211_IOC_ASSOCIATE, 0, record, kCorvex80211AssocRecordSize))
                    return err;
                if (!async)
                    if (int32_t r = waitForAssociation(session)) return r;
            } else {
                if (!hasPassword) return kCorvex80211ErrAuthParam;
                put16(record, kAssocKeyMgmt, keyMgmt);
                uint32_t given = 0;
                Read g = readNumber(network, "WEP_AUTH_Flags", Width::W32, &given);
                int32_t r = 0;
                bool fallback = g != Read::Ok;
                wepMade = true;
                if (!fallback) {
                    wepStage = 0;
                    wepFlags = int32_t(given);
                    r = wepAttempt(session, record, text, int32_t(given), async);
                    fallback = r == kCorvex80211ErrAuthParam || (!async && inWepRetrySet(r));
                }
                if (fallback) {
                    wepStage = 1;
                    r = wepFallback(session, record, text, &wepStage, &wepFlags, async);
                }
                if (r) return r;
            }
        } else {
            bool useRSN = hasRSN && _sessionHasCapability(session, kCorvex80211CapWPA2);
            bool useWPA = !useRSN && hasWPA && _sessionHasCapability(session, kCorvex80211CapWPA);
            if (!useRSN && !useWPA) return kCorvex80211ErrUnsupported;
            wpa = true;
            if (password) {
                uint8_t* key = record + kAssocKey;
                bool hashed = false;
                if (int32_t r = _derivePresharedKey(text, key + kKeyBytes, &hashed, ssid->bytes().data(), ssid->size()))
                    return r;
                put32(key, kKeyLength, 32);
                put32(key, kKeyType, 6);
                put16(record, kAssocAuthAlg, 1);
            }
            int32_t r = useRSN ? buildRSN(session, network, record, &keyMgmt, ftUsable)
                               : buildWPA(session, network, record, &keyMgmt);
            if (r) return r;
            put16(record, kAssocKeyMgmt, keyMgmt);
            if (int32_t err = sendSetRecord(session, CORVEX80211_IOC_ASSOCIATE, 0, record, kCorvex80211AssocRecordSize))
                return err;
            if (!async) {
                if (int32_t w = waitForAssociation(session)) {
                    // Leave the driver clean after a failed WPA/RSN join.
                    sendSetRecord(session, CORVEX80211_IOC_DISASSOCIATE, 0, nullptr, 0);
                    return w;
                }
            }
        }
        (void)wpa;

        std::lock_guard<std::mutex> lock(session->associationLock);
        session->associationThread = std::this_thread::get_id();
        session->associationParameters = nullptr;
        disarm(session->associationTimer);
        session->associationTimerCount = 0;
        std::memset(session->associationPassword, 0, sizeof session->associationPassword);
        session->wepRetryPending = 0;
        session->wepKeyForm = 0;
        session->wepAuthFlags = 0;
        session->firstWEPResult = 0;
        if (async) {
            session->associationParameters = prim::cast<Dictionary>(network->deepCopy());
            if (wepMade) {
                session->wepRetryPending = 1;
                session->wepKeyForm = wepStage;
                session->wepAuthFlags = wepFlags;
                std::memcpy(session->associationPassword, text, sizeof text);
                std::memcpy(session->associationPayload, record, sizeof record);
                _prepareRequest(session, &session->associationRequest, CORVEX80211_IOC_ASSOCIATE);
                _attachRequestData(&session->associationRequest, session->associationPayload,
                                   kCorvex80211AssocRecordSize);
            }
        }
        return 0;
    };
    return translateResult(session, body());
}

int32_t _startWEPAttemptAsync(CorvexSession* session, Corvex80211Request* request, const char* password,
                              int32_t keyForm, int32_t flags) {
    (void)flags; // the stage decides the flags of its attempt
    if (!_sessionIsBound(session) || !request || !password || !request->data)
        return kCorvex80211ErrParameter;
    uint8_t* record = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(request->data));
    int32_t stage = keyForm, used = 0;
    int32_t r = wepFallback(session, record, password, &stage, &used, true);
    if (r == 0) {
        // The completion stores these flags into the parameters on success.
        std::lock_guard<std::mutex> lock(session->associationLock);
        session->wepAuthFlags = used;
    }
    return r;
}

int32_t Corvex80211Associate(CorvexSessionRef session, const Dictionary* network, const prim::String* password) {
    return _performAssociation(session, network, password, false);
}

int32_t Corvex80211AssociateAsync(CorvexSessionRef session, const Dictionary* network, const prim::String* password) {
    return _performAssociation(session, network, password, true);
}

int32_t Corvex80211Disassociate(CorvexSessionRef session) {
    return Corvex80211Set(session, CORVEX80211_IOC_DISASSOCIATE, 0, nullptr, 0);
}

int32_t Corvex80211DisassociateExt(CorvexSessionRef session, const Dictionary* reason) {
    if (!reason) return Corvex80211Set(session, CORVEX80211_IOC_DISASSOCIATE, 0, nullptr, 0);
    uint32_t code;
    if (readNumber(reason, "DISASSOC_REASON", Width::W32, &code) == Read::Ok)
        kLog.error("%s: disassocReason:%u", "Corvex80211DisassociateExt", code);
    return Corvex80211Set(session, CORVEX80211_IOC_DISASSOCIATE, 0, reason, 8);
}

// --- Hosted networks -------------------------------------------------------------------

namespace {

int32_t mapHostedError(int32_t err) {
    if (err == 6) return kCorvex80211ErrUnsupported;
    if (err == EINVAL) return kCorvex80211ErrParameter;
    return err;
}

int32_t stopHostedNetwork(CorvexSession* s) { return sendSetRecord(s, CORVEX80211_IOC_HOST_AP_MODE, 2, nullptr, 0); }

// Text the host access-point daemon reads line by line: a line break or
// NUL in an SSID or key would add directives of the sender's choosing.
bool safeConfigText(std::string_view s) { return s.find_first_of(std::string_view("\n\r\0", 3)) == s.npos; }

int32_t writeHostapdConfig(const std::string& text) {
    std::filesystem::path path;
    try {
        path = paths::resolve("var/run/hostapd.conf");
    } catch (...) {
        return kCorvex80211ErrUnknown;
    }
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    auto tmp = path;
    tmp += ".tmp";
    {
        // The file holds the network's passphrase: readable by its owner only.
        std::ofstream out(tmp, std::fstream::binary | std::fstream::trunc);
        if (!out) return kCorvex80211ErrUnknown;
        std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     ec);
        out << text;
        if (!out.flush()) return kCorvex80211ErrUnknown;
    }
    std::filesystem::rename(tmp, path, ec);
    return ec ? kCorvex80211ErrUnknown : 0;
}

int32_t notifyHostapd() {
    auto connection = hopwire::Connection::createForService("com.corvex.wifi.hostapd", nullptr);
    if (!connection) return kCorvex80211ErrIPC;
    connection->setEventHandler([](const hopwire::Ref<hopwire::Object>&) {});
    connection->resume();
    auto raw = connection.get();
    connection->sendWithReply(hopwire::Dictionary::make(), nullptr,
                              [keep = connection, raw](const hopwire::Ref<hopwire::Object>&) mutable {
                                  raw->cancel();
                                  keep.reset();
                              });
    return 0;
}

} // namespace

int32_t _startHostedNetwork(CorvexSessionRef session, const Dictionary* apMode, uint32_t request) {
    if (!session || !apMode || (request != CORVEX80211_IOC_IBSS_MODE && request != CORVEX80211_IOC_HOST_AP_MODE))
        return kCorvex80211ErrParameter;
    const int32_t P = kCorvex80211ErrParameter;
    uint8_t record[kCorvex80211HostNetworkRecordSize] = {};
    struct Wipe {
        uint8_t* r;
        ~Wipe() { std::memset(r, 0, kCorvex80211HostNetworkRecordSize); }
    } wipe{record};
    put32(record, 0, 1);
    uint32_t lower, upper = 0, channel, channelFlags, cipher;
    if (readNumber(apMode, "AP_MODE_AUTH_LOWER", Width::W16, &lower) != Read::Ok) return P;
    if (readNumber(apMode, "AP_MODE_AUTH_UPPER", Width::W16, &upper) == Read::Bad) return P;
    if (readNumber(apMode, "CHANNEL", Width::W32, &channel) != Read::Ok) return P;
    channelFlags = channel < 15 ? 10 : 18;
    if (readNumber(apMode, "CHANNEL_FLAGS", Width::W32, &channelFlags) == Read::Bad) return P;
    if (readNumber(apMode, "AP_MODE_CYPHER_TYPE", Width::W32, &cipher) != Read::Ok) return P;
    put16(record, kHostAuthLower, lower);
    put16(record, kHostAuthUpper, upper);
    put32(record, kHostChannel, 1);
    put32(record, kHostChannel + 4, channel);
    put32(record, kHostChannel + 8, channelFlags);

    std::string ssid;
    if (auto bytes = apMode->getData("AP_MODE_SSID_BYTES")) {
        if (bytes->size() > 32) return P;
        ssid.assign(bytes->bytes().begin(), bytes->bytes().end());
    } else if (auto s = apMode->get<prim::String>("SSID")) {
        if (s->value().size() > 32) return P;
        ssid = s->value();
    } else {
        return P;
    }
    if (ssid.empty()) {
        int32_t err = stopHostedNetwork(session);
        return err ? mapHostedError(err) : P;
    }
    put32(record, kHostSSIDLength, uint32_t(ssid.size()));
    std::memcpy(record + kHostSSID, ssid.data(), ssid.size());
    std::string ssidText(ssid.c_str()); // NUL-terminated form for the key parsers

    std::string key;
    uint8_t* keyRecord = record + kHostKey;
    auto keyString = apMode->get<prim::String>("AP_MODE_KEY");
    if (keyString) key = keyString->value();
    if (cipher != 0) {
        if (!keyString || key.size() > 127) return P;
        int32_t r = 0;
        uint32_t length = 0;
        switch (cipher) {
        case 1:
        case 2:
            r = _parseWepKey(key.c_str(), int32_t(cipher), keyRecord + kKeyBytes, nullptr, false);
            length = cipher == 1 ? 5 : 13;
            put16(keyRecord, kKeyFlags, 15);
            break;
        case 3:
        case 5:
            r = _parseWepKey(key.c_str(), int32_t(cipher), keyRecord + kKeyBytes, ssidText.c_str(), false);
            length = 32;
            break;
        case 6:
            r = _derivePresharedKey(key.c_str(), keyRecord + kKeyBytes, nullptr,
                                    reinterpret_cast<const uint8_t*>(ssid.data()), ssid.size());
            length = 32;
            break;
        default: return kCorvex80211ErrUnsupported;
        }
        if (r) return r;
        put32(keyRecord, kKeyLength, length);
        put32(keyRecord, kKeyType, cipher);
    }
    if (request == CORVEX80211_IOC_IBSS_MODE) {
        put16(record, kHostMode, 1);
        if (upper & (1u << 3)) {
            if (int32_t r = _derivePresharedKey(keyString ? key.c_str() : nullptr, keyRecord + kKeyBytes, nullptr,
                                                reinterpret_cast<const uint8_t*>(ssid.data()), ssid.size()))
                return r;
            put32(keyRecord, kKeyLength, 32);
            put32(keyRecord, kKeyType, 6);
            static const uint8_t rsn[22] = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00,
                                            0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x08, 0x00};
            std::memcpy(record + kHostRSN, rsn, sizeof rsn);
        }
    } else {
        put16(record, kHostMode, 2);
    }
    static const uint8_t dashlink[10] = {0xDD, 0x08, 0x02, 0x5C, 0x13, 0x00, 0x00, 0x02, 0x00, 0x20};
    auto ieList = apMode->get("AP_MODE_IE_LIST");
    bool dash = isTrue(apMode, "AP_MODE_DASHLINK");
    if (ieList && dash) return P;
    Ref<prim::Data> ieData;
    if (ieList) {
        ieData = prim::cast<prim::Data>(ieList);
        if (!ieData || ieData->size() > 1024) return P;
        put32(record, kHostIEListLength, uint32_t(ieData->size()));
        put64(record, kHostIEList, reinterpret_cast<uintptr_t>(ieData->bytes().data()));
    } else if (dash) {
        put32(record, kHostIEListLength, sizeof dashlink);
        put64(record, kHostIEList, reinterpret_cast<uintptr_t>(dashlink));
    }
    uint32_t phy = 1;
    if (readNumber(apMode, "AP_MODE_PHY_MODE", Width::W32, &phy) == Read::Bad) return P;
    put32(record, kHostPHYMode, phy);

    if (int32_t err = sendSetRecord(session, request, 1, record, kCorvex80211HostNetworkRecordSize))
        return mapHostedError(err);

    auto fail = [&](int32_t r) {
        stopHostedNetwork(session);
        return r;
    };
    if (!(upper & ((1u << 1) | (1u << 3)))) return 0;
    uint8_t caps[10] = {};
    Corvex80211Request capsRequest;
    _prepareRequest(session, &capsRequest, CORVEX80211_IOC_CARD_CAPABILITIES);
    _attachRequestData(&capsRequest, caps, sizeof caps);
    if (int32_t err = _sendGet(session, &capsRequest)) return fail(err);
    if (key.empty() || utf16Units(key) > 255) return fail(P);
    if (!safeConfigText(ssid) || !safeConfigText(key)) return fail(P);
    bool wpa1 = upper & (1u << 1), wpa2 = upper & (1u << 3);
    char text[1024];
    int n = snprintf(text, sizeof text,
                     "interface=%s\nssid=%s\nhw_mode=%s\nchannel=%u\nmacaddr_acl=0\nauth_algs=1\nwme_enabled=%u\n"
                     "eapol_key_index_workaround=0\nown_ip_addr=127.0.0.1\nwpa=%u\nwpa_passphrase=%s\n"
                     "wpa_key_mgmt=WPA-PSK\nwpa_pairwise=%s\nwpa_group_rekey=3600\n",
                     "ap1", ssid.c_str(), channel < 15 ? "g" : "a", channel, (caps[17 / 8] >> (17 % 8)) & 1u,
                     (wpa1 ? 1u : 0u) + (wpa2 ? 2u : 0u), key.c_str(),
                     wpa1 && wpa2 ? "TKIP CCMP" : wpa2 ? "CCMP" : "TKIP");
    bool fits = n >= 0 && size_t(n) < sizeof text;
    std::string config = fits ? std::string(text, size_t(n)) : std::string();
    std::memset(text, 0, sizeof text);
    if (!fits) return fail(kCorvex80211ErrUnknown);
    int32_t w = writeHostapdConfig(config);
    std::fill(config.begin(), config.end(), '\0');
    if (w) return fail(w);
    if (int32_t r = notifyHostapd()) return fail(r);
    return 0;
}
