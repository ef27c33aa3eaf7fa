#include "wifi/daemon/wifi_utilities.h"

#include <sys/time.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <span>

#include "platform/primlib/plist.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;

namespace {

std::atomic<int64_t> gTransactions{0};

std::string errorText(const prim::Ref<prim::Error>& error) {
    return error && !error->message().empty() ? error->message() : std::string("NZSError Unavailable");
}

} // namespace

// ---- Preference sessions ---------------------------------------------------------

void WiFiProcessTransactionBegin() { gTransactions.fetch_add(1); }

void WiFiProcessTransactionEnd() {
    // Never below zero, so that an unbalanced caller cannot hide a later leak.
    int64_t n = gTransactions.load();
    while (n > 0 && !gTransactions.compare_exchange_weak(n, n - 1)) {
    }
}

int64_t WiFiProcessTransactionCount() { return gTransactions.load(); }

bool WiFiPreferencesLock(tessel::netstate::Preferences* prefs) {
    bool locked = false;
    if (prefs) {
        auto r = prefs->lock(true);
        if (!r) {
            prefs->synchronize();
            r = prefs->lock(true);
        }
        if (r) {
            locked = true;
        } else {
            WiFiLoggingPrint(kWiFiLogError, "NZSPreferencesLock() %s", errorText(r.error()));
        }
    } else {
        WiFiLoggingPrint(kWiFiLogError, "NZSPreferencesLock() %s", "NZSError Unavailable");
    }
    WiFiProcessTransactionBegin();
    return locked;
}

bool WiFiPreferencesUnlock(tessel::netstate::Preferences* prefs, bool commit) {
    bool unlocked = false;
    if (prefs) {
        if (commit) {
            auto c = prefs->commitChanges();
            if (!c) {
                WiFiLoggingPrint(kWiFiLogError, "NZSPreferencesCommitChanges() %s", errorText(c.error()));
            } else {
                auto a = prefs->applyChanges();
                if (!a) WiFiLoggingPrint(kWiFiLogError, "NZSPreferencesApplyChanges() %s", errorText(a.error()));
            }
        }
        auto u = prefs->unlock();
        if (u)
            unlocked = true;
        else
            WiFiLoggingPrint(kWiFiLogError, "NZSPreferencesUnlock() %s", errorText(u.error()));
    } else {
        WiFiLoggingPrint(kWiFiLogError, "NZSPreferencesUnlock() %s", "NZSError Unavailable");
    }
    WiFiProcessTransactionEnd();
    return unlocked;
}

// ---- Property lists in messages ------------------------------------------------------

prim::Value* _WiFiCopyUnserialized(const void* bytes, size_t length) {
    if (!bytes || length == 0) {
        WiFiLoggingPrint(kWiFiLogError, "%s: Invalid buffer/buffersize.", __func__);
        return nullptr;
    }
    auto r = prim::readPlist(std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), length));
    if (!r) {
        WiFiLoggingPrint(kWiFiLogError, "%s: PlbPropertyListCreateWithData returned with error %@", __func__,
                         r.error());
        return nullptr;
    }
    return r.value().detach();
}

prim::Data* _PlbPropertyListCreateBinaryData(const void*, const prim::Value* plist) {
    if (!plist) return nullptr;
    auto r = prim::writePlist(*plist, prim::PlistFormat::Binary);
    if (!r) {
        WiFiLoggingPrint(kWiFiLogError, "%s: PlbPropertyListCreateWithData returned with error %@", __func__,
                         r.error());
        return nullptr;
    }
    return prim::Data::make(std::move(r.value())).detach();
}

void WiFiCopyToOutOfLineMemory(const prim::Value* plist, uint64_t* address, uint32_t* length) {
    if (!address || !length) return;
    auto data = prim::Ref<prim::Data>::adopt(_PlbPropertyListCreateBinaryData(nullptr, plist));
    if (!data) return;
    *address = 0;
    *length = 0;
    const auto bytes = data->bytes();
    if (bytes.empty() || bytes.size() > UINT32_MAX) return;
    uint64_t region = 0;
    if (tessel::mach::vmAllocate(&region, bytes.size()) != tessel::mach::kSuccess || region == 0) return;
    std::memcpy(reinterpret_cast<void*>(region), bytes.data(), bytes.size());
    *address = region;
    *length = static_cast<uint32_t>(bytes.size());
}

void WiFiDeallocateOutOfLineMemory(uint64_t address, uint32_t length) {
    if (address == 0 || length == 0) return;
    (void)tessel::mach::vmDeallocate(address, length);
}

// ---- Network records --------------------------------------------------------------------

float WiFiGetScaledRSSI(int32_t rssi) {
    const float e = static_cast<float>(rssi) + 77.5f;
    return e / (2.0f * std::fabs(std::sqrt(e * e + 450.0f))) + 0.5f;
}

prim::Array* WiFiNetworkCreateArrayFromRecordsWithScaling(const prim::Array* records, int32_t a, int32_t b) {
    auto out = prim::Array::make();
    if (!records) return out.detach();
    for (const auto& item : *records) {
        if (!item || item->typeID() == prim::Null::staticTypeID()) continue;
        auto network = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, item.get()));
        if (!network) continue;
        if (a != b) {
            const auto rssi = network->properties ? network->properties->getInt("RSSI") : std::nullopt;
            const double s = WiFiGetScaledRSSI(static_cast<int32_t>(rssi.value_or(0)));
            WiFiNetworkSetDoubleProperty(network.get(), "ScaledRSSI", s);
            WiFiNetworkSetDoubleProperty(network.get(), "ScaledRate", 1.0);
            WiFiNetworkSetDoubleProperty(network.get(), "Strength", s);
        }
        out->append(network);
    }
    return out.detach();
}

prim::Array* WiFiCopyRecordsFromNetworks(const prim::Array* networks, int32_t kind) {
    auto out = prim::Array::make();
    if (!networks || (kind != 0 && kind != 1)) return out.detach();
    for (const auto& item : *networks) {
        WiFiNetwork* network = WiFiNetworkFromValue(item.get());
        if (!network) continue;
        prim::Ref<prim::Dictionary> record = prim::Ref<prim::Dictionary>::adopt(
            kind == 0 ? WiFiNetworkCopyRecord(network) : WiFiNetworkCopyFilteredRecord(network));
        if (record) out->append(record);
    }
    return out.detach();
}

prim::Array* WiFiCopyRecordArray(const prim::Array* networks) { return WiFiCopyRecordsFromNetworks(networks, 0); }

prim::Array* WiFiCopyEnabledNetworks(const prim::Array* networks) {
    if (!networks) return nullptr;
    auto out = prim::Array::make();
    for (const auto& item : *networks) {
        WiFiNetwork* network = WiFiNetworkFromValue(item.get());
        if (network && WiFiNetworkIsEnabled(network)) out->append(item);
    }
    if (out->empty()) return nullptr;
    return out.detach();
}

// ---- Numbers and values -------------------------------------------------------------------

double WiFiGetDoubleFromNumber(const prim::Value* value) {
    if (!value || value->typeID() != prim::Number::staticTypeID()) return 0;
    return static_cast<const prim::Number*>(value)->doubleValue();
}

int64_t WiFiGetIntegerFromNumberOrBoolean(const prim::Value* value) {
    if (!value) return 0;
    if (value->typeID() == prim::Number::staticTypeID()) return static_cast<const prim::Number*>(value)->int64Value();
    if (value->typeID() == prim::Boolean::staticTypeID()) return static_cast<const prim::Boolean*>(value)->value() ? 1 : 0;
    return 0;
}

void WiFiDictionarySetInteger(prim::Dictionary* dict, std::string_view key, int64_t value) {
    if (dict) dict->set(key, prim::num(value));
}

void WiFiDictionarySetDouble(prim::Dictionary* dict, std::string_view key, double value) {
    if (dict) dict->set(key, prim::num(value));
}

float WiFiGetNormalizedValue(double value, double lower, double upper) {
    float v = static_cast<float>((value - lower) / (upper - lower));
    if (!(v > 0.0f)) return 0.0f; // NaN too
    return v > 1.0f ? 1.0f : v;
}

bool WiFiIsOfType(prim::TypeID type, const prim::Object* object) { return object && object->typeID() == type; }

prim::Array* WiFiCopyDictionaryValues(const prim::Dictionary* dict) {
    auto out = prim::Array::make();
    if (dict)
        for (const auto& e : *dict) out->append(e.value);
    return out.detach();
}

prim::Array* WiFiCopySetValues(const prim::Set* set) {
    auto out = prim::Array::make();
    if (set)
        for (const auto& v : *set) out->append(v);
    return out.detach();
}

prim::Set* WiFiCreateSetFromArray(const prim::Array* array) {
    auto out = prim::Set::make();
    if (array)
        for (const auto& v : *array) out->add(v);
    return out.detach();
}

tessel::mach::KernReturn WiFiCreateMachPort(tessel::mach::PortName* name) {
    return tessel::mach::portAllocateWithSend(name);
}

const char* WiFiGetPowerStateName(int64_t powerState) {
    switch (powerState) {
    case 0: return "OFF";
    case 1: return "ON";
    case 2: return "TX ONLY";
    case 3: return "RX ONLY";
    case 4: return "RESTRICTED";
    default: return "UNKNOWN";
    }
}

double WiFiGetCurrentTimeMicroseconds() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) * 1000000.0 + static_cast<double>(tv.tv_usec);
}

uint32_t getColocatedStateFromDictionary(const prim::Dictionary* dict) {
    static const char* const kKeys[] = {"isMoving", "isOmniPresent", "isSecured", "isTCPGood", "isLongTermNetwork"};
    uint32_t bits = 0;
    if (!dict) return 0;
    for (uint32_t i = 0; i < 5; ++i) {
        const int32_t v = static_cast<int32_t>(dict->contains(kKeys[i])
                                                   ? WiFiGetIntegerFromNumberOrBoolean(dict->get(kKeys[i]).get())
                                                   : -1);
        if (v != -1 && v != 0) bits |= 1u << i;
    }
    return bits;
}

uint32_t WiFiMetricsGetCipherFlags(const prim::Value* number) {
    if (!number || number->typeID() != prim::Number::staticTypeID()) return 0;
    const auto v = static_cast<const prim::Number*>(number)->exactInt64();
    if (!v) return 0;
    switch (*v) {
    case 1: return 1;
    case 2: return 4;
    case 3: return 16;
    case 4: return 8;
    case 5: return 2;
    default: return 0;
    }
}
