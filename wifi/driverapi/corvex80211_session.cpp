// Driver-access sessions: open, close and bind, the interface lists, the
// request transport, the generic get and set entry points with their
// dispatch and error mapping, and the link summary and power functions.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/primlib/plist_check.h"
#include "platform/primlib/values.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_events.h"
#include "wifi/driverapi/corvex80211_requests.h"

namespace prim = tessel::prim;
namespace wifidriver = tessel::wifidriver;

static_assert(sizeof(Corvex80211Request) == sizeof(wifidriver::Request));

// --- Session basics -----------------------------------------------------------

bool _sessionIsBound(const CorvexSession* session) {
    return session && session->requestSocket >= 0 && session->interfaceName[0] != '\0';
}

bool _sessionHasCapability(const CorvexSession* session, uint32_t bit) {
    if (!session || bit >= 80) return false;
    return (session->capabilities[bit / 8] >> (bit % 8)) & 1;
}

void _prepareRequestForName(const char* name, Corvex80211Request* request, uint32_t number) {
    std::memset(request, 0, sizeof(*request));
    if (name) std::strncpy(request->interfaceName, name, sizeof(request->interfaceName));
    request->type = number;
}

void _prepareRequest(const CorvexSession* session, Corvex80211Request* request, uint32_t number) {
    _prepareRequestForName(session ? session->interfaceName : nullptr, request, number);
}

void _attachRequestData(Corvex80211Request* request, void* buffer, uint32_t length) {
    request->data = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer));
    request->length = buffer ? length : 0;
}

int32_t _sendRequest(const CorvexSession* session, uint32_t command, Corvex80211Request* request) {
    if (!session || !request) return EINVAL;
    if (session->transport) return session->transport(session->transportContext, command, request);
    if (session->requestSocket < 0) return EBADF;
    return wifidriver::interfaceControl(session->requestSocket, command, request);
}

void _setRequestTransport(CorvexSession* session, Corvex80211Transport transport, void* context) {
    if (!session) return;
    session->transport = transport;
    session->transportContext = context;
}

int32_t _mapRequestError(int32_t error) {
    switch (error) {
    case 102: // operation not supported
    case 6:   // no such device
        return kCorvex80211ErrUnsupported;
    case 22: // invalid argument
        return kCorvex80211ErrParameter;
    default:
        return error;
    }
}

// --- Addresses -----------------------------------------------------------------

// By hand rather than by snprintf: every access point of a scan has one,
// and the format parser cost more than the rest of its record's fields.
std::string _addressText(const uint8_t address[6], bool zeroPadded) {
    static constexpr char kHex[] = "0123456789abcdef";
    char text[17];
    size_t n = 0;
    for (int i = 0; i < 6; ++i) {
        if (i != 0) text[n++] = ':';
        const uint8_t b = address[i];
        if (zeroPadded || b >= 0x10) text[n++] = kHex[b >> 4];
        text[n++] = kHex[b & 0xF];
    }
    return std::string(text, n);
}

bool _parseAddress(std::string_view text, uint8_t address[6]) {
    // Read into an 18-byte buffer, as the C library's parser is given.
    if (text.size() > 17) return false;
    size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        unsigned value = 0;
        int digits = 0;
        while (pos < text.size() && digits < 3) {
            char c = text[pos];
            int v;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            else break;
            value = value * 16 + unsigned(v);
            ++digits;
            ++pos;
        }
        if (digits == 0 || digits > 2) return false;
        address[i] = uint8_t(value);
        if (i < 5) {
            if (pos >= text.size() || text[pos] != ':') return false;
            ++pos;
        }
    }
    return pos == text.size();
}

// --- Request classes -------------------------------------------------------------

namespace {

bool inList(uint32_t request, std::initializer_list<uint32_t> list) {
    for (uint32_t n : list)
        if (n == request) return true;
    return false;
}

constexpr std::initializer_list<uint32_t> kIntegerGets = {5,  8,  13, 15, 18, 21, 26, 28,  31,  33,  34,
                                                          35, 36, 41, 45, 50, 52, 55, 57,  58,  59,  60,
                                                          63, 64, 70, 102, 104, 256, 258, 259, 261};
constexpr std::initializer_list<uint32_t> kIntegerSets = {5,  8,  14, 18, 26, 28, 31,  33,  34,  35,  36, 41,
                                                          52, 55, 56, 57, 58, 59, 60,  63,  64,  67,  68, 70,
                                                          71, 72, 82, 91, 102, 104, 256, 258, 261, 264, 265};

enum class Container { None, Data, Dictionary, Array, String };

Container containerFor(uint32_t request) {
    if (inList(request, {1, 40})) return Container::Data;
    if (inList(request, {2, 4, 6, 14, 16, 17, 29, 47, 49, 53, 54, 61, 62, 103, 106, 115, 134, 155, 264, 7}))
        return Container::Dictionary;
    if (inList(request, {12, 19, 27, 32, 37, 38, 39, 42, 66, 83, 254})) return Container::Array;
    if (inList(request, {9, 43, 44, 51, 133})) return Container::String;
    return Container::None;
}

// Fixed record sizes of the raw gets that copy the driver's record out.
size_t rawRecordSize(uint32_t request) {
    switch (request) {
    case 162: return 168;
    case 164: return 180;
    case 203: return 204816;
    case 223: return 2400;
    case 248: return 8192;
    case 267: return 1028;
    default: return 0;
    }
}

constexpr uint32_t kRequestInvalid = 0xFFFFFFFFu; // -1

} // namespace

bool _isIntegerGet(uint32_t request) { return inList(request, kIntegerGets); }

bool _isIntegerRawGet(uint32_t request) {
    return _isIntegerGet(request) || inList(request, {67, 68, 71, 72, 82, 91, 265});
}

bool _isIntegerSet(uint32_t request) { return inList(request, kIntegerSets); }

// --- Open, close, bind -------------------------------------------------------------

int32_t Corvex80211Open(CorvexSessionRef* session) {
    if (!session) return kCorvex80211ErrParameter;
    *session = nullptr;
    auto* s = new (std::nothrow) CorvexSession;
    if (!s) return kCorvex80211ErrNoMemory;
    errno = 0;
    int handle = wifidriver::openRequestHandle();
    if (handle < 0) {
        int error = errno ? errno : EIO;
        delete s;
        return error;
    }
    s->requestSocket = handle;
    *session = s;
    return 0;
}

int32_t Corvex80211Close(CorvexSessionRef session) {
    if (!session) return kCorvex80211ErrParameter;
    if (session->eventSource || session->scanTimer || session->associationTimer)
        Corvex80211EventMonitoringStop(session);
    if (session->requestSocket >= 0) wifidriver::closeRequestHandle(session->requestSocket);
    session->requestSocket = -1;
    // The password and key of a pending WEP attempt do not outlive the session.
    std::memset(session->associationPassword, 0, sizeof(session->associationPassword));
    std::memset(session->associationPayload, 0, sizeof(session->associationPayload));
    delete session;
    return 0;
}

// Names of the 802.11 interfaces, physical and virtual, in list order.
static int32_t _copyAllInterfaceNames(CorvexSession* session, prim::Ref<prim::Array>* out) {
    if (!session || session->requestSocket < 0 || !out) return kCorvex80211ErrParameter;
    std::vector<wifidriver::InterfaceAddress> entries;
    int error = wifidriver::getInterfaceAddresses(&entries);
    if (error != 0) return error;
    auto names = prim::Array::make();
    std::string last;
    for (const auto& entry : entries) {
        const std::string& name = entry.name;
        if (name == last) continue;
        if (name == "lo0" || name == "gif0" || name == "faith0" || name == "stf0") continue;
        uint32_t media = 0;
        if (wifidriver::getMediaStatus(session->requestSocket, name, &media) != 0) continue;
        if ((media & wifidriver::kMediaTypeMask) != wifidriver::kMediaIEEE80211) continue;
        Corvex80211Request request;
        _prepareRequestForName(name.c_str(), &request, CORVEX80211_IOC_CARD_CAPABILITIES);
        uint8_t buffer[292] = {};
        _attachRequestData(&request, buffer, sizeof(buffer));
        if (_sendGet(session, &request) == 0) names->append(prim::str(name));
        last = name;
    }
    if (names->empty()) return kCorvex80211ErrUnsupported;
    *out = std::move(names);
    return 0;
}

int32_t Corvex80211GetAllIfListCopy(CorvexSessionRef session, prim::Array** interfaces) {
    if (!interfaces) return kCorvex80211ErrParameter;
    *interfaces = nullptr;
    prim::Ref<prim::Array> all;
    int32_t result = _copyAllInterfaceNames(session, &all);
    if (result != 0) return result;
    *interfaces = all.detach();
    return 0;
}

int32_t Corvex80211SendGetRequest(CorvexSessionRef session, const char* interfaceName, uint32_t request,
                                  uint32_t* value, void* data, uint32_t length, uint32_t* answered) {
    if (answered) *answered = 0;
    if (!session || session->requestSocket < 0) return kCorvex80211ErrParameter;
    const char* name = interfaceName ? interfaceName : session->interfaceName;
    if (strnlen(name, 16) > 15 || name[0] == '\0') return kCorvex80211ErrParameter;
    Corvex80211Request record;
    _prepareRequestForName(name, &record, request);
    if (value) record.value = *value;
    _attachRequestData(&record, data, length);
    int32_t error = _sendGet(session, &record);
    if (error != 0) return _mapRequestError(error);
    if (value) *value = record.value;
    if (answered) *answered = data ? std::min(record.length, length) : 0;
    return 0;
}

int32_t Corvex80211GetIfListCopy(CorvexSessionRef session, prim::Array** interfaces) {
    if (!interfaces) return kCorvex80211ErrParameter;
    *interfaces = nullptr;
    prim::Ref<prim::Array> all;
    int32_t result = _copyAllInterfaceNames(session, &all);
    if (result != 0) return result;
    auto physical = prim::Array::make();
    for (const auto& item : *all) {
        auto name = prim::cast<prim::String>(item);
        if (!name) continue;
        Corvex80211Request request;
        _prepareRequestForName(name->value().c_str(), &request, CORVEX80211_IOC_VIRTUAL_IF_PROBE);
        // Only virtual interfaces answer the probe.
        if (_sendGet(session, &request) == 0) continue;
        physical->append(name);
    }
    if (physical->empty()) return kCorvex80211ErrUnsupported;
    *interfaces = physical.detach();
    return 0;
}

int32_t Corvex80211BindToInterface(CorvexSessionRef session, const prim::String* interfaceName) {
    if (!session || !interfaceName || session->requestSocket < 0) return kCorvex80211ErrParameter;
    prim::Ref<prim::Array> names;
    if (_copyAllInterfaceNames(session, &names) == 0 && !names->contains(*interfaceName))
        return kCorvex80211ErrParameter;
    const std::string& name = interfaceName->value();
    if (name.empty() || name.size() > 15 || name.find('\0') != std::string::npos) return kCorvex80211ErrParameter;
    if (session->eventSource) Corvex80211EventMonitoringStop(session);
    std::memset(session->interfaceName, 0, sizeof(session->interfaceName));
    std::memcpy(session->interfaceName, name.data(), name.size());
    std::memset(session->capabilities, 0, sizeof(session->capabilities));
    Corvex80211Request request;
    _prepareRequest(session, &request, CORVEX80211_IOC_CARD_CAPABILITIES);
    _attachRequestData(&request, session->capabilities, sizeof(session->capabilities));
    return _sendGet(session, &request) == 0 ? 0 : -1;
}

int32_t Corvex80211GetInterfaceNameCopy(CorvexSessionRef session, prim::String** name) {
    if (!session || !name) return kCorvex80211ErrParameter;
    *name = nullptr;
    if (session->interfaceName[0] == '\0') return kCorvex80211ErrRefNotBound;
    *name = prim::str(std::string(session->interfaceName, strnlen(session->interfaceName, 16))).detach();
    return 0;
}

// --- Generic get ---------------------------------------------------------------------

static int32_t getInteger(CorvexSession* session, uint32_t number, int32_t* value) {
    Corvex80211Request request;
    _prepareRequest(session, &request, number);
    int32_t error = _sendGet(session, &request);
    if (error != 0) return _mapRequestError(error);
    *value = static_cast<int32_t>(request.value);
    return 0;
}

int32_t Corvex80211GetValueCopy(CorvexSessionRef session, uint32_t request, const prim::Dictionary* argument,
                                prim::Value** value) {
    if (!_sessionIsBound(session) || !value) return kCorvex80211ErrParameter;
    *value = nullptr;
    if (_isIntegerGet(request)) {
        int32_t integer = 0;
        int32_t result = getInteger(session, request, &integer);
        if (result != 0) return result;
        *value = prim::num(integer).detach();
        return 0;
    }
    if (request == CORVEX80211_IOC_PAIRLANE_STATIONS || request == CORVEX80211_IOC_PAIRLANE_STATISTICS ||
        request == CORVEX80211_IOC_DRIVER_TEXT)
        return _copyDecodedValue(session, request, value);
    if (request == CORVEX80211_IOC_PHY_SUB_MODE) {
        auto mode = argument ? argument->get("MODE") : nullptr;
        if (!mode) return kCorvex80211ErrParameter;
        auto container = prim::Dictionary::make();
        container->set("MODE", mode);
        int32_t result = Corvex80211Get(session, request, 0, container.get(), 8);
        if (result != 0) return result;
        *value = container.detach();
        return 0;
    }
    int32_t result;
    switch (containerFor(request)) {
    case Container::Data: {
        auto slot = prim::Data::make(nullptr, 0);
        result = Corvex80211Get(session, request, 0, &slot, 8);
        if (result == 0) *value = slot.detach();
        return result;
    }
    case Container::String: {
        auto slot = prim::str("");
        result = Corvex80211Get(session, request, 0, &slot, 8);
        if (result == 0) *value = slot.detach();
        return result;
    }
    case Container::Dictionary: {
        auto container = prim::Dictionary::make();
        result = Corvex80211Get(session, request, 0, container.get(), 8);
        if (result == 0) *value = container.detach();
        return result;
    }
    case Container::Array: {
        auto container = prim::Array::make();
        result = Corvex80211Get(session, request, 0, container.get(), 8);
        if (result == 0) *value = container.detach();
        return result;
    }
    case Container::None:
        break;
    }
    return request == kRequestInvalid ? kCorvex80211ErrUnknown : kCorvex80211ErrUnsupported;
}

int32_t Corvex80211Get(CorvexSessionRef session, uint32_t request, uint32_t /*index*/, void* container, size_t size) {
    if (!_sessionIsBound(session) || !container) return kCorvex80211ErrParameter;
    if (request == kRequestInvalid) return kCorvex80211ErrUnknown;
    if (_isIntegerRawGet(request)) {
        if (size != 4) return kCorvex80211ErrParameter;
        return getInteger(session, request, static_cast<int32_t*>(container));
    }
    if (inList(request, {117, 148, 205, 217, 249}) && size != 4) return kCorvex80211ErrParameter;
    if (size_t needed = rawRecordSize(request); needed != 0 && size != needed) return kCorvex80211ErrParameter;
    if (inList(request, {2, 4, 7, 27, 32, 42, 43, 44, 254}) && size == 0) return kCorvex80211ErrParameter;
    return _decodeGetAnswer(session, request, container, size);
}

// --- Generic set ------------------------------------------------------------------------

int32_t Corvex80211Set(CorvexSessionRef session, uint32_t request, int32_t value, const void* argument, size_t size) {
    if (!_sessionIsBound(session)) return kCorvex80211ErrParameter;
    Corvex80211Request record;
    _prepareRequest(session, &record, request);
    if (_isIntegerSet(request)) {
        if (!argument || size != 4) return kCorvex80211ErrParameter;
        int32_t integer;
        std::memcpy(&integer, argument, sizeof(integer));
        record.value = static_cast<uint32_t>(integer);
        int32_t error = _sendSet(session, &record);
        return error == 0 ? 0 : _mapRequestError(error);
    }
    if (request == CORVEX80211_IOC_CIPHER_KEY || request == CORVEX80211_IOC_RAW_168) {
        size_t needed = request == CORVEX80211_IOC_CIPHER_KEY ? 148 : 168;
        if (!argument || size != needed) return kCorvex80211ErrParameter;
        // The driver may write into the buffer; the caller's stays untouched.
        uint8_t copy[168];
        std::memcpy(copy, argument, needed);
        _attachRequestData(&record, copy, uint32_t(needed));
        int32_t error = _sendSet(session, &record);
        std::memset(copy, 0, sizeof(copy)); // key material
        return error == 0 ? 0 : _mapRequestError(error);
    }
    // 92 and 234 are sent by the daemon but known to no driver record.
    if (request == 92 || request == 234 || request == kRequestInvalid) return kCorvex80211ErrUnsupported;
    return _encodeSetRequest(session, request, value, argument, size);
}

// --- Link summary and power ----------------------------------------------------------------

int32_t Corvex80211CopyLinkSummary(CorvexSessionRef session, prim::Dictionary** summary) {
    if (!summary) return kCorvex80211ErrParameter;
    *summary = nullptr;
    auto result = prim::Dictionary::make();
    prim::Value* raw = nullptr;
    int32_t code = Corvex80211GetValueCopy(session, CORVEX80211_IOC_POWER, nullptr, &raw);
    if (code != 0) return code;
    auto power = prim::cast<prim::Array>(prim::Ref<prim::Value>::adopt(raw));
    if (!power) return kCorvex80211ErrUnknown;
    bool powered = false;
    for (size_t i = 0; i < power->size(); ++i) {
        auto number = power->get<prim::Number>(i);
        if (!number) continue;
        int64_t v = number->int64Value();
        if (v == 4) power->set(i, prim::num(int32_t(0)));
        if (v == 1) {
            powered = true;
            break;
        }
    }
    result->set("POWER", power);
    if (powered) {
        struct Key {
            uint32_t request;
            const char* key;
        };
        static constexpr Key kKeys[] = {{18, "INT_MIT"}, {5, "POWERSAVE"}, {13, "STATE"}, {14, "PHY_MODE"},
                                        {15, "OP_MODE"}, {8, "RATE"},      {57, "MCS"},   {16, "RSSI"},
                                        {17, "NOISE"},   {4, "CHANNEL"},   {2, "AUTH_TYPE"}, {6, "PROTMODE"}};
        for (const auto& k : kKeys) {
            prim::Value* v = nullptr;
            if (Corvex80211GetValueCopy(session, k.request, nullptr, &v) == 0 && v)
                result->set(k.key, prim::Ref<prim::Value>::adopt(v));
        }
        prim::Value* ssid = nullptr;
        if (Corvex80211GetValueCopy(session, CORVEX80211_IOC_SSID, nullptr, &ssid) == 0 && ssid) {
            auto data = prim::cast<prim::Data>(prim::Ref<prim::Value>::adopt(ssid));
            if (data) {
                result->set("SSID", data);
                std::string text(data->begin(), data->end());
                if (tessel::prim::detail::isValidUtf8(text))
                    result->set("SSID_STR", prim::str(text));
            }
        }
        prim::Value* bssid = nullptr;
        int32_t bssidResult = Corvex80211GetValueCopy(session, CORVEX80211_IOC_BSSID, nullptr, &bssid);
        if (bssidResult == kCorvex80211ErrNoMemory) return kCorvex80211ErrNoMemory;
        if (bssidResult == 0 && bssid) result->set("BSSID", prim::Ref<prim::Value>::adopt(bssid));
    }
    if (result->empty()) return 0;
    *summary = result.detach();
    return 0;
}

// The per-chain power values of request 19.
static int32_t copyPowerArray(CorvexSession* session, prim::Ref<prim::Array>* out) {
    prim::Value* raw = nullptr;
    int32_t code = Corvex80211GetValueCopy(session, CORVEX80211_IOC_POWER, nullptr, &raw);
    if (code != 0) return code;
    *out = prim::cast<prim::Array>(prim::Ref<prim::Value>::adopt(raw));
    return *out ? 0 : kCorvex80211ErrUnknown;
}

int32_t Corvex80211GetPower(CorvexSessionRef session, int32_t* power) {
    if (!power) return kCorvex80211ErrParameter;
    *power = 0;
    prim::Ref<prim::Array> chains;
    int32_t code = copyPowerArray(session, &chains);
    if (code != 0) return code;
    for (const auto& item : *chains) {
        auto number = prim::cast<prim::Number>(item);
        if (!number) continue;
        *power = static_cast<int32_t>(number->int64Value());
        if (*power == 1) break;
    }
    return 0;
}

int32_t Corvex80211IsPoweredOn(CorvexSessionRef session, bool* powered) {
    if (!powered) return kCorvex80211ErrParameter;
    int32_t power = 0;
    int32_t code = Corvex80211GetPower(session, &power);
    *powered = code == 0 && power == 1;
    return code;
}

int32_t Corvex80211SetPower(CorvexSessionRef session, int32_t power) {
    if (!_sessionIsBound(session)) return kCorvex80211ErrParameter;
    prim::Ref<prim::Array> chains;
    if (copyPowerArray(session, &chains) != 0 || !chains) return kCorvex80211ErrUnknown;
    auto values = prim::Array::make();
    for (size_t i = 0; i < chains->size(); ++i) values->append(prim::num(power));
    return Corvex80211Set(session, CORVEX80211_IOC_POWER, 0, values.get(), 8);
}

int32_t Corvex80211SetPowered(CorvexSessionRef session, int flag) {
    return Corvex80211SetPower(session, flag ? 1 : 0);
}
