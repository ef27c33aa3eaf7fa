/*
 * Builds metric records from a device and its network's properties and hands each one to
 * __WiFiMetricsManagerSubmit with an event number and a byte string. The larger records start
 * zero-filled, so a property that is absent or of the wrong type leaves zero or null rather than
 * stopping the submission. Texts inside a record are raw owned references that must be released
 * before the memory is freed. Link changes carry state between calls: a link-up stores its time
 * and leaves its record with the shared metrics object, and the next link-down reads both for the
 * duration and the access point's description.
 */
#include "wifi/daemon/metrics/wifi_metrics_link.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "wifi/daemon/context/wifi_locale_manager.h"
#include "wifi/daemon/metrics/wifi_metrics_bytes.h"
#include "wifi/daemon/metrics/wifi_metrics_manager.h"
#include "wifi/daemon/metrics/wifi_qrm_manager.h"
#include "wifi/daemon/metrics/wifi_qrm_payloads.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_device_lq.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_values.h"

namespace prim = tessel::prim;
using prim::Ref;

// The link-change path casts its record's history block to WiFiLqmHistoryRecord and lets the
// device write through it. A difference in size would make those writes run over the neighbouring
// fields or leave part of the block empty.
static_assert(sizeof(WiFiLqmHistoryRecord) == sizeof(WiFiQRMLqmHistoryBlock),
              "the device fills the metric's history block slot for slot");

namespace {

// One value for the whole daemon: set at every link-up with a network.
std::atomic<double> gAssociationStart{0};

// Seconds, with fractions; callers subtract two readings and scale the difference themselves.
double nowAbsolute() { return prim::Date::now()->secondsSinceReferenceDate(); }

// An address that is null or shorter than three bytes leaves `oui` as it was, which is zero in a
// freshly allocated record.
void copyOUI(const prim::Data* address, uint8_t (&oui)[3]) {
    if (!address || address->size() < 3) return;
    std::memcpy(oui, address->begin(), 3);
}

// The copied BSSID arrives with a reference of its own; adopting it gives that reference back on
// return.
void ouiOfNetwork(const WiFiNetwork* network, uint8_t (&oui)[3]) {
    auto bssid = Ref<prim::Data>::adopt(WiFiNetworkCopyBSSIDData(network));
    copyOUI(bssid.get(), oui);
}

// A hardware address as text ("a:b:c:d:e:f", hex parts of one or two
// digits); false when it is not one.
bool parseAddress(std::string_view text, uint8_t (&out)[6]) {
    // `part` counts the finished parts and `digits` those of the current one. "0:1b:2:3:4:5" gives
    // 00 1b 02 03 04 05. On failure `out` may already hold some leading parts, so it is to be read
    // only after true.
    size_t part = 0, digits = 0;
    unsigned value = 0;
    for (char c : text) {
        if (c == ':') {
            // Rejects an empty part, as in "a::b", and a sixth colon. The second test also keeps
            // the write below within out[0] to out[4]; the last part has no colon after it and is
            // stored after the loop.
            if (digits == 0 || part >= 5) return false;
            out[part++] = static_cast<uint8_t>(value);
            value = 0;
            digits = 0;
            continue;
        }
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        // At most two digits a part keeps `value` at 255 or less, so the narrowing to a byte loses
        // nothing.
        if (d < 0 || ++digits > 2) return false;
        value = value * 16 + static_cast<unsigned>(d);
    }
    if (digits == 0 || part != 5) return false;
    out[5] = static_cast<uint8_t>(value);
    return true;
}

// Null both when the key is missing and when the value has another type, so callers need a single
// test. The reference taken here keeps the value alive while the caller uses it, even if the
// network drops the property.
template <class T>
Ref<T> property(const WiFiNetwork* network, const char* key) {
    return Ref<T>::retain(dynamic_cast<T*>(WiFiNetworkGetProperty(network, key)));
}

// Detaching hands the string's reference to the raw pointer. Whoever stores it has to release it,
// which releaseTexts does for link changes and the local release step does for the beacon record.
prim::String* ownedText(std::string text) { return prim::String::make(std::move(text)).detach(); }

// Null for anything but a number. The mask cuts the value to the width of its field before
// printing: -1 under 0xFFFF becomes "65535", and 0x1234 under 0xFF becomes "52".
prim::String* decimalOf(const prim::Value* value, uint64_t mask) {
    auto* n = dynamic_cast<const prim::Number*>(value);
    if (!n) return nullptr;
    return ownedText(std::to_string(static_cast<uint64_t>(n->int64Value()) & mask));
}

// The first known network equal to `network`, or null.
WiFiNetwork* knownEntry(WiFiNetwork* network) {
    // The entry found is returned without a reference of its own, so it is good only while the
    // cache still holds it.
    auto* metrics = WiFiMetricsManagerGetShared();
    auto* list = metrics && metrics->manager ? WiFiManagerCalls().knownNetworksCache(metrics->manager) : nullptr;
    if (!list) return nullptr;
    for (const auto& item : *list)
        if (auto* known = dynamic_cast<WiFiNetwork*>(item.get()); known && WiFiNetworkIsEqual(known, network))
            return known;
    return nullptr;
}

// The WPS texts of a probe response element; `invalid` names the line a
// value of the wrong type logs (or null for the link change's lines).
struct WpsLines {
    const char* configMethods;
    const char* modelName;
    const char* modelNumber;
    const char* manufacturer;
    const char* deviceNameElement;
    const char* deviceNameData;
    const char* category;
    const char* subCategory;
    const char* responseType;
};
// Filled by position: the strings must stay in the order of the fields of WpsLines, or a bad value
// logs the line of another field. Each has exactly one %s, which takes the caller's function name.
constexpr WpsLines kLinkChangeWpsLines = {
    "%s: bad type for wpsConfigMethods. Not a PlbNumber or NULL\n",
    "%s: bad type for wpsModelName. Not a PlbString or NULL\n",
    "%s: bad type for wpsModelNumber. Not a PlbString or NULL\n",
    "%s: bad type for wpsManufacturerElement. Not a PlbString or NULL\n",
    "%s: bad type for wpsDeviceNameElement. Not a PlbString or NULL\n",
    "%s: wpsDeviceNameData value is NULL or bad type for wpsDeviceNameData. Not a PlbDataType \n",
    "%s: bad type for wpsPrimaryDeviceTypeCategory. Not a PlbNumberType or NULL\n",
    "%s: bad type for wpsPrimaryDeviceTypeSubCategory. Not a PlbNumberType or NULL\n",
    "%s: bad type for wpsResponseType. Not a PlbNumberType or NULL\n"};
// The same nine positions as above, worded for the beacon record.
constexpr WpsLines kOtaWpsLines = {"%s: OtaSystemInfo wpsConfigMethods invalid\n",
                                   "%s: OtaSystemInfo wpsModelName invalid\n",
                                   "%s: OtaSystemInfo wpsModelNumber invalid\n",
                                   "%s: OtaSystemInfo wpsManufacturerElement invalid\n",
                                   "%s: OtaSystemInfo wpsDeviceNameElement invalid\n",
                                   "%s: OtaSystemInfo wpsDeviceNameData invalid\n",
                                   "%s: OtaSystemInfo wpsPrimaryDeviceTypeCategory invalid\n",
                                   "%s: OtaSystemInfo wpsPrimaryDeviceTypeSubCategory invalid\n",
                                   "%s: OtaSystemInfo wpsResponseType invalid\n"};

// Without an element every text stays null and nothing is logged. With one, each missing or
// mistyped value logs its own line and stays null while the others are still filled. The pointers
// in `out` are overwritten without a release, so they must be null on entry.
void fillWps(const char* fn, const prim::Dictionary* wps, const WpsLines& lines, WiFiQRMWpsTexts& out) {
    if (!wps) return;
    auto number = [&](const prim::Value* v, uint64_t mask, const char* line) {
        prim::String* text = decimalOf(v, mask);
        if (!text) WiFiLoggingPrint(kWiFiLogNotice, line, fn);
        return text;
    };
    auto text = [&](const char* key, const char* line) -> prim::String* {
        auto* s = dynamic_cast<prim::String*>(wps->get(key).get());
        if (!s) {
            WiFiLoggingPrint(kWiFiLogNotice, line, fn);
            return nullptr;
        }
        return ownedText(s->value());
    };
    out.wpsConfigMethods = number(wps->get("IE_KEY_WPS_CFG_METHODS").get(), 0xFFFF, lines.configMethods);
    out.wpsModelName = text("IE_KEY_WPS_MODEL_NAME", lines.modelName);
    out.wpsModelNumber = text("IE_KEY_WPS_MODEL_NUM", lines.modelNumber);
    out.wpsManufacturerElement = text("IE_KEY_WPS_MANUFACTURER", lines.manufacturer);
    out.wpsDeviceNameElement = text("IE_KEY_WPS_DEV_NAME", lines.deviceNameElement);
    // The name's bytes need not end in a zero. strnlen stops at the first zero or at the end of
    // the data, so the text takes neither padding nor bytes beyond the buffer.
    if (auto* d = dynamic_cast<prim::Data*>(wps->get("IE_KEY_WPS_DEV_NAME_DATA").get()))
        out.wpsDeviceNameData =
            ownedText(std::string(reinterpret_cast<const char*>(d->begin()), strnlen(reinterpret_cast<const char*>(d->begin()), d->size())));
    else
        WiFiLoggingPrint(kWiFiLogNotice, lines.deviceNameData, fn);
    // When the device type dictionary is absent both numbers are looked up as null, so each still
    // logs its line.
    auto type = wps->get<prim::Dictionary>("IE_KEY_WPS_PRIMARY_DEV_TYPE");
    out.wpsPrimaryDeviceTypeCategory =
        number(type ? type->get("WPS_DEV_TYPE_CAT").get() : nullptr, 0xFFFF, lines.category);
    out.wpsPrimaryDeviceTypeSubCategory =
        number(type ? type->get("WPS_DEV_TYPE_SUB_CAT").get() : nullptr, 0xFFFF, lines.subCategory);
    out.wpsResponseType = number(wps->get("IE_KEY_WPS_RESP_TYPE").get(), 0xFF, lines.responseType);
}

// The maker's element's product id replaces the model number.
void replaceModelNumber(const char* fn, const prim::Dictionary* vendor, const char* line, WiFiQRMWpsTexts& out) {
    // Must run after fillWps, which would otherwise overwrite the pointer set here. Without a
    // maker's element the WPS model number stays. With one, the old text is dropped even if the
    // product id is missing, and the field ends up null.
    if (!vendor) return;
    if (out.wpsModelNumber) out.wpsModelNumber->release();
    out.wpsModelNumber = decimalOf(vendor->get("CORVEX_IE_PRODUCT_ID").get(), 0xFF);
    if (!out.wpsModelNumber && line) WiFiLoggingPrint(kWiFiLogNotice, line, fn);
}

// Releases the owned texts and nulls each pointer, so a second call on the same record does
// nothing. A text field added to the record has to be added to this list too, or its string leaks.
void releaseTexts(WiFiQRMLinkChangeRecord* r) {
    for (prim::String** t : {&r->locale, &r->countryCode, &r->wps.wpsResponseType, &r->wps.wpsManufacturerElement,
                             &r->wps.wpsModelName, &r->wps.wpsModelNumber, &r->wps.wpsPrimaryDeviceTypeCategory,
                             &r->wps.wpsPrimaryDeviceTypeSubCategory, &r->wps.wpsDeviceNameElement,
                             &r->wps.wpsDeviceNameData, &r->wps.wpsConfigMethods})
        if (*t) {
            (*t)->release();
            *t = nullptr;
        }
}

// For records that came from calloc. The texts go first, because free knows nothing of the
// references inside; null is accepted, so an empty kept record needs no test by the caller.
void freeLinkChange(WiFiQRMLinkChangeRecord* r) {
    if (!r) return;
    releaseTexts(r);
    std::free(r);
}

// Zero when the dictionary or the number is missing, so the record cannot tell an absent value
// from a real zero. The cast keeps only the low bits of a wider value: 0x12345 read as uint16_t
// gives 0x2345.
template <class T>
T numberField(const prim::Dictionary* d, const char* key) {
    auto n = d ? d->get<prim::Number>(key) : Ref<prim::Number>();
    return n ? static_cast<T>(n->int64Value()) : T{0};
}

// Copies at most N bytes. Shorter data fills only the front of the array and leaves the rest as it
// was, zero in a new record; longer data is cut.
template <size_t N>
void copyBytes(const prim::Dictionary* d, const char* key, uint8_t (&out)[N]) {
    auto data = d ? d->get<prim::Data>(key) : Ref<prim::Data>();
    if (data) std::memcpy(out, data->begin(), std::min(N, data->size()));
}

// Bit s - 1 for the selectors 1 to 6.
uint32_t akmBit(const prim::Value* v) {
    auto* n = dynamic_cast<const prim::Number*>(v);
    if (!n) return 0;
    const int64_t s = n->int64Value();
    // Selector 1 gives 0x1, 2 gives 0x2 and 6 gives 0x20. Checking the range before the shift
    // keeps a zero, negative or huge selector from becoming an invalid shift count.
    return (s >= 1 && s <= 6) ? 1u << (s - 1) : 0u;
}

// Networks that are neither WPA nor EAP, and those with neither element, leave all these fields
// zero.
void fillSecurity(WiFiNetwork* network, WiFiQRMLinkChangeRecord* r) {
    if (!WiFiNetworkIsWPA(network) && !WiFiNetworkIsEAP(network)) return;
    // The RSN element wins when a network has both; the WPA element is read only in its absence.
    // The later key choices all hang on whether `rsn` is set, so ciphers and selectors come from
    // one element and are not mixed.
    auto rsn = property<prim::Dictionary>(network, "RSN_IE");
    auto wpa = rsn ? Ref<prim::Dictionary>() : property<prim::Dictionary>(network, "WPA_IE");
    const prim::Dictionary* ie = rsn ? rsn.get() : wpa.get();
    if (!ie) return;
    r->wpaProtocol = rsn ? 2 : 1;
    r->mcastCipher = static_cast<uint16_t>(
        WiFiMetricsGetCipherFlags(ie->get(rsn ? "IE_KEY_RSN_MCIPHER" : "IE_KEY_WPA_MCIPHER").get()));
    // Each list folds into one mask, so order and duplicates do not matter. Pairwise ciphers 2 and
    // 4 give 4 | 8 = 0xC, and key management selectors 1 and 2 give 0x1 | 0x2 = 0x3.
    if (auto u = ie->get<prim::Array>(rsn ? "IE_KEY_RSN_UCIPHERS" : "IE_KEY_WPA_UCIPHERS"))
        for (const auto& v : *u) r->ucastCipher |= static_cast<uint16_t>(WiFiMetricsGetCipherFlags(v.get()));
    if (auto a = ie->get<prim::Array>(rsn ? "IE_KEY_RSN_AUTHSELS" : "IE_KEY_WPA_AUTHSELS"))
        for (const auto& v : *a) r->akmSuites |= akmBit(v.get());
    // Capabilities are read from the RSN element only; for a WPA element the field stays zero.
    if (!rsn) return;
    if (auto caps = ie->get<prim::Dictionary>("IE_KEY_RSN_CAPS")) {
        auto isTrue = [&](const char* key) {
            auto v = caps->get(key);
            return v && WiFiGetIntegerFromNumberOrBoolean(v.get()) != 0;
        };
        if (isTrue("PRE_AUTH")) r->capabilities = 0x1;
        if (isTrue("NO_PAIRWISE")) r->capabilities |= 0x2;
    }
}

// Two bits, 0x2 and 0x4, come from the known entry and stay clear when there is none; the other
// properties are read from the network itself. Bit 0x10 is not produced here: the link-change
// submission sets it beforehand, so the result has to be ORed in.
uint16_t networkFlags(WiFiNetwork* network, WiFiNetwork* known, bool wps, bool vendor) {
    uint16_t flags = 0;
    if (WiFiNetworkHasNoMapSuffix(network)) flags |= 0x1;
    if (known && WiFiNetworkIsMultiAP(known)) flags |= 0x2;
    if (known && WiFiNetworkIsCaptive(known)) flags |= 0x4;
    if (WiFiNetworkGetProperty(network, "80211D_IE")) flags |= 0x8;
    // Both bits are raised together, so neither appears here without the other.
    if (WiFiNetworkIsHotspot20(network)) flags |= 0x20 | 0x400;
    if (WiFiNetworkHasCommonSSID(network)) flags |= 0x40;
    auto* metrics = WiFiMetricsManagerGetShared();
    if (metrics && metrics->manager && WiFiManagerCalls().localeManager(metrics->manager) &&
        WiFiLocaleManagerIsLocaleValid(WiFiManagerCalls().localeManager(metrics->manager)))
        flags |= 0x80;
    if (WiFiNetworkSupportsDashlink(network)) flags |= 0x100;
    if (WiFiNetworkIsCarrierBundleBased(network)) flags |= 0x800;
    if (wps) flags |= 0x1000;
    if (vendor) flags |= 0x2000;
    return flags;
}

// Steps of a link-up: the access point's description.
void describeAccessPoint(const char* fn, WiFiNetwork* network, WiFiQRMLinkChangeRecord* r) {
    auto* metrics = WiFiMetricsManagerGetShared();
    auto bssid = property<prim::String>(network, "BSSID");
    auto wps = property<prim::Dictionary>(network, "WPS_PROB_RESP_IE");
    auto vendor = property<prim::Dictionary>(network, "CORVEX_IE");
    // Without the shared metrics or a BSSID the description stays empty, yet the caller goes on
    // and submits the record with its history and reason.
    if (!metrics || !bssid) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null metrics\n", fn);
        return;
    }
    WiFiNetwork* known = knownEntry(network);
    if (wps) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s QFA WPS PROBE RESPONSE IE found in link change metric\n", fn);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s QFA WPS PROBE RESPONSE IE not found in link change network record. Looking in cache...\n",
                         fn);
        // The cached element is used only if the known entry has the same BSSID, compared without
        // regard to letter case. An equal network may have been recorded from a different access
        // point, whose model texts would then be reported for this one.
        auto knownBssid = known ? property<prim::String>(known, "BSSID") : Ref<prim::String>();
        if (knownBssid && strcasecmp(knownBssid->value().c_str(), bssid->value().c_str()) == 0)
            wps = property<prim::Dictionary>(known, "WPS_PROB_RESP_IE");
        WiFiLoggingPrint(kWiFiLogNotice,
                         wps ? "%s QFA WPS PROBE RESPONSE IE found in Known networks cache\n"
                             : "%s QFA WPS PROBE RESPONSE IE not found in Known networks cache\n",
                         fn);
    }
    ouiOfNetwork(network, r->oui);
    r->channel = static_cast<uint32_t>(WiFiGetIntegerFromNumberOrBoolean(WiFiNetworkGetChannel(network)));
    r->channelWidth = WiFiNetworkGetChannelWidthInMHz(network);
    r->phyMode = static_cast<uint32_t>(WiFiNetworkGetPhyMode(network));
    // ORed so that bit 0x10, set by the caller, survives. `wps` may have come from the cache by
    // now, so bit 0x1000 covers a cached element as well as the network's own.
    r->flags |= networkFlags(network, known, wps != nullptr, vendor != nullptr);
    r->securityType = static_cast<uint8_t>(WiFiNetworkGetSecurityFlags(network));
    fillSecurity(network, r);
    if (auto ht = property<prim::Dictionary>(network, "HT_CAPS_IE")) {
        r->htInfo = numberField<uint16_t>(ht.get(), "CAPS");
        r->htAmpduParams = numberField<uint8_t>(ht.get(), "AMPDU_PARAMS");
        r->htTxBf = numberField<uint32_t>(ht.get(), "TXBF_CAPS");
        r->htExtended = numberField<uint16_t>(ht.get(), "EXT_CAPS");
        r->htASel = numberField<uint8_t>(ht.get(), "ASEL_CAPS");
        copyBytes(ht.get(), "MCS_SET", r->htSupportedMcsSet);
    }
    fillWps(fn, wps.get(), kLinkChangeWpsLines, r->wps);
    // The null line keeps a missing product id silent here, unlike in the beacon record.
    replaceModelNumber(fn, vendor.get(), nullptr, r->wps);
    if (auto* localeManager = metrics->manager ? WiFiManagerCalls().localeManager(metrics->manager) : nullptr)
        if (auto* locale = WiFiLocaleManagerGetLocale(localeManager))
            r->locale = ownedText(locale->value());
    if (auto d = property<prim::Dictionary>(network, "80211D_IE")) {
        if (auto code = d->get<prim::String>("IE_KEY_80211D_COUNTRY_CODE"))
            r->countryCode = ownedText(code->value());
        else
            WiFiLoggingPrint(kWiFiLogNotice, "%s: bad type for countryCode. Not a PlbString or NULL\n", fn);
    }
    if (auto vht = property<prim::Dictionary>(network, "VHT_CAPS_IE")) {
        r->vhtInfo = numberField<uint32_t>(vht.get(), "VHT_CAPS");
        copyBytes(vht.get(), "VHT_SUPPORTED_MCS_SET", r->vhtSupportedMcsSet);
    }
    WiFiLoggingPrint(kWiFiLogNotice,
                     "%s: link change metrics: OUI:%02x:%02x:%02x Channel:%d(%dMHz) Flags:0x%x PhyMode:0x%x "
                     "Security:0x%x WPA:[Prot:0x%x McastCipher:0x%x UcastCipher:0x%x AKM:0x%x Caps:0x%x] "
                     "HT:[Info:0x%x AMPDU:0x%x TXBF:0x%x Ext:0x%x ASEL:0x%x] VHT:[Info:0x%x]\n",
                     fn, r->oui[0], r->oui[1], r->oui[2], r->channel, r->channelWidth, r->flags, r->phyMode,
                     r->securityType, r->wpaProtocol, r->mcastCipher, r->ucastCipher, r->akmSuites, r->capabilities,
                     r->htInfo, r->htAmpduParams, r->htTxBf, r->htExtended, r->htASel, r->vhtInfo);
}

// The link-change record as the tests read it: the fields after the
// history block.
std::string linkChangeNote(const WiFiQRMLinkChangeRecord& r) {
    WiFiMetricsNoteBytes p;
    // The order and widths of these writes are what a reader of the bytes depends on, so a field
    // inserted in the middle shifts all that follow.
    p.u8(r.isLinkUp).u8(r.isInVol).u32(r.reason).u32(r.subreason).u32(r.channel).u32(r.channelWidth).u32(r.phyMode);
    // Sync state and flags share one word, the state above bit 16: state 2 with flags 0x90 is
    // written as 0x00020090.
    p.u32(uint32_t(r.pairlaneSyncState) << 16 | r.flags).raw(r.oui, 3).u8(r.securityType).f64(r.associationDuration);
    return std::move(p.bytes);
}

} // namespace

// Setting 0 stands for no link-up so far, which makes the next link-down report a duration of 0.
void WiFiMetricsSetAssociationStartTimeForTesting(double time) { gAssociationStart.store(time); }

// The record ends in a text of variable length, so it is allocated to fit and freed once
// submitted. Device and network are required; a missing signal, BSSID or deauthentication report
// merely leaves its fields zero.
void WiFiMetricsManagerSubmitAssociationFailure(WiFiDevice* device, int32_t error, WiFiNetwork* network) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Invalid device!\n", __func__);
        return;
    }
    if (!network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: no Network object!\n", __func__);
        return;
    }
    const int32_t channel = static_cast<int32_t>(WiFiGetIntegerFromNumberOrBoolean(WiFiNetworkGetChannel(network)));
    auto rssi = property<prim::Number>(network, "RSSI");
    auto bssid = property<prim::String>(network, "BSSID");
    std::string wep;
    if (WiFiNetworkIsWEP(network)) {
        if (auto f = property<prim::Number>(network, "WEP_AUTH_Flags")) {
            const uint64_t flags = static_cast<uint64_t>(f->int64Value());
            // Bit 0x1 chooses the key size, 0x4 the authentication and 0x2 the hashing. Flags of
            // 0x5 give "WEP network: 40 Bit Open Unhashed (0x5)".
            wep = std::string("WEP network: ") + ((flags & 0x1) ? "40 Bit" : "104 Bit") + " " +
                  ((flags & 0x4) ? "Open" : "Shared") + " " + ((flags & 0x2) ? "Hashed" : "Unhashed");
            char tail[32];
            std::snprintf(tail, sizeof tail, " (0x%lx)", static_cast<unsigned long>(flags));
            wep += tail;
        } else {
            wep = "WEP network";
        }
        // A WEP text that cannot be converted ends the submission, whereas a failure on the
        // complete security text further down only empties it.
        if (!WiFiMetricsCopyEightBitText(wep, &wep)) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: unable to retrieve WEP security string!\n", __func__);
            return;
        }
    }
    std::string security = std::string(WiFiNetworkIsDirected(network) ? "Hidden " : "") +
                           (WiFiNetworkIsEAP(network) ? "EAP " : "") + (WiFiNetworkIsWPA(network) ? "WPA " : "") + wep +
                           (WiFiNetworkIsWAPIPSK(network) ? "WAPI PSK " : "") +
                           (WiFiNetworkIsWAPICERT(network) ? "WAPI CERT " : "");
    std::string text;
    if (!WiFiMetricsCopyEightBitText(security, &text)) text.clear();
    // Counted from the offset of the text rather than from sizeof, plus one byte for the closing
    // zero. "WPA " therefore takes five bytes after the fixed fields.
    const size_t size = offsetof(WiFiQRMAssociationFailureRecord, security) + text.size() + 1;
    auto* r = static_cast<WiFiQRMAssociationFailureRecord*>(std::calloc(1, size));
    if (!r) return;
    r->error = error;
    // The dictionary is a copy owned here; the adopting Ref releases it on every way out.
    auto deauth = Ref<prim::Dictionary>::adopt(WiFiDeviceCopyDeauthInfo(device, WiFiDeviceGetInterfaceName(device)));
    if (deauth) {
        r->deauthReason = numberField<int32_t>(deauth.get(), "DEAUTH_REASON");
        uint8_t address[6] = {};
        // The address is parsed whole before its first three bytes are taken, so malformed text
        // leaves the field zero instead of half filled.
        if (auto ea = deauth->get<prim::String>("DEAUTH_EA"); ea && parseAddress(ea->view(), address))
            std::memcpy(r->deauthSourceOui, address, 3);
    }
    r->channel = channel;
    r->signal = rssi ? static_cast<int32_t>(rssi->int64Value()) : 0;
    uint8_t address[6] = {};
    if (bssid && parseAddress(bssid->view(), address)) std::memcpy(r->bssidOui, address, 3);
    std::memcpy(r->security, text.c_str(), text.size() + 1);
    WiFiMetricsNoteBytes note;
    note.i32(r->error).i32(r->deauthReason).raw(r->deauthSourceOui, 3).i32(r->channel).i32(r->signal)
        .raw(r->bssidOui, 3).text(text);
    __WiFiMetricsManagerSubmit(__func__, 0x90003, r, std::move(note.bytes));
    std::free(r);
}

// Submits nothing when the device has no current network. With `measured` zero the lease and
// security type are still reported, and the latency keeps its starting value 0xFFFFFFFF as the
// mark for "not measured".
void WiFiMetricsManagerSubmitIPv4DHCPLatency(WiFiDevice* device, int32_t measured, uint32_t leaseMinutes) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", __func__);
        return;
    }
    auto network =
        Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, WiFiDeviceGetInterfaceName(device)));
    if (!network) return;
    WiFiQRMDHCPLatencyRecord r{0xFFFFFFFFu, static_cast<uint32_t>(WiFiNetworkGetSecurityFlags(network.get())),
                               leaseMinutes};
    if (measured) {
        // Address acquisition starts when the link comes up.
        const double start = WiFiDeviceGetLinkUpTime(device);
        const double now = nowAbsolute();
        // A start of 0 means no link-up is waiting to be measured. A start that is not before now
        // would give a zero or negative latency, so it is dropped as well.
        if (start == 0 || start >= now) return;
        // Clearing the time makes the measurement count once per link-up: a later measured call
        // finds 0 and returns until the device records a new one.
        WiFiDeviceSetLinkUpTime(device, 0);
        const double ms = (now - start) * 1000.0;
        // 1.25 seconds becomes 1250. Converting a double too large for 32 bits is undefined, so
        // such values are pinned to 0xFFFFFFFE, one below the mark for "not measured".
        r.latencyMilliSecs = ms >= 4294967295.0 ? 0xFFFFFFFEu : static_cast<uint32_t>(ms);
    }
    WiFiMetricsNoteBytes note;
    note.u32(r.latencyMilliSecs).u32(r.securityType).u32(r.leaseMins);
    __WiFiMetricsManagerSubmit(__func__, 0x90007, &r, std::move(note.bytes));
}

// Runs the device's history steps in turn and stops at the first that fails. The record may then
// be partly filled, so callers must discard it on false, as both callers here do.
bool __WiFiMetricsManagerPrepareLqmHistoryArray(WiFiDevice* device, WiFiLqmHistoryRecord* record) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: device is NULL\n", __func__);
        return false;
    }
    if (!record) return false;
    // Zeroed, so a slot the device does not write counts as 0 in the packing below.
    int32_t cca[kWiFiQRMLqmHistoryLength] = {};
    int32_t rssi[kWiFiQRMLqmHistoryLength] = {};
    if (!WiFiDevicePrepareLqmHistoryArray(device, cca, 0)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: cca history preparation failed\n", __func__);
        return false;
    }
    if (!WiFiDevicePrepareLqmHistoryArray(device, rssi, 1)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: rssi history preparation failed\n", __func__);
        return false;
    }
    // One slot carries both histories, cca from bit 24 up: cca 0x1E with rssi 0xC4 gives
    // 0x1E0000C4. The work is done unsigned because shifting a cca of 128 or more into the sign
    // bit of an int32_t could overflow. The slots are assigned, not ORed, so this has to come
    // before the steps that add to the record.
    for (size_t i = 0; i < kWiFiQRMLqmHistoryLength; ++i)
        record->slots[i] =
            static_cast<int32_t>(static_cast<uint32_t>(rssi[i]) | (static_cast<uint32_t>(cca[i]) << 24));
    if (!WiFiDevicePrepareTxRxHistoryArray(device, record)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: tx rx history preparation failed\n", __func__);
        return false;
    }
    if (!WiFiDevicePrepareEncodedPerCoreRssiHistoryArray(device, record)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Encoding PerCore Rssi failed\n", __func__);
        return false;
    }
    if (!WiFiDevicePrepareGatewayARPHistory(device, record)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: GateWay ARP history preparation failed\n", __func__);
        return false;
    }
    return true;
}

// A null device is caught by the preparation, which logs it and returns false; the block is then
// freed without a submission.
void __WiFiMetricsManagerSubmitLqmHistory(WiFiDevice* device) {
    auto* block = static_cast<WiFiLqmHistoryRecord*>(std::calloc(1, sizeof(WiFiLqmHistoryRecord)));
    if (!block) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null lqmHistoryMetric\n", __func__);
        return;
    }
    // The byte string is a copy of the slots, made before the block is freed.
    if (__WiFiMetricsManagerPrepareLqmHistoryArray(device, block))
        __WiFiMetricsManagerSubmit(__func__, 0x9000A, block,
                                   std::string(reinterpret_cast<const char*>(block->slots), sizeof block->slots));
    std::free(block);
}

// Whether a network is passed, not `linkUp`, selects the path: with one the access point is
// described and the record kept, without one the description is taken from the kept record. Every
// early return after the allocation has to free the record, since only the link-up path hands it
// on.
void WiFiMetricsManagerSubmitWiFiLinkChangeData(WiFiDevice* device, bool linkUp, bool involuntary, int32_t reason,
                                                uint32_t subreason, WiFiNetwork* network) {
    static const char* const kFn = __func__;
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", kFn);
        return;
    }
    auto* r = static_cast<WiFiQRMLinkChangeRecord*>(std::calloc(1, sizeof(WiFiQRMLinkChangeRecord)));
    if (!r) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null wifiLinkChangeDataMetric\n", kFn);
        return;
    }
    r->isLinkUp = linkUp ? 1 : 0;
    r->isInVol = involuntary ? 1 : 0;
    r->reason = static_cast<uint32_t>(reason);
    r->subreason = subreason;
    // History comes first because a failure here drops the whole event; nothing shared has been
    // touched yet, so the association time and the kept record stay as they were.
    if (!__WiFiMetricsManagerPrepareLqmHistoryArray(device, reinterpret_cast<WiFiLqmHistoryRecord*>(&r->history))) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: lqm history preparation failed\n", kFn);
        freeLinkChange(r);
        return;
    }
    uint32_t syncState = 0;
    if (auto* pairlane = WiFiDeviceGetPairlaneInterfaceName(device);
        pairlane && WiFiDeviceGetPairlaneSyncState(device, pairlane, &syncState)) {
        // Assigned while the flags are still zero. The access point's bits are ORed in afterwards,
        // so this must stay ahead of the description.
        r->flags = 0x10;
        r->pairlaneSyncState = static_cast<uint8_t>(syncState);
    }
    auto* metrics = WiFiMetricsManagerGetShared();
    if (network) {
        // Stored before the rest of the link-up work, so the next link-down measures from this
        // moment.
        gAssociationStart.store(nowAbsolute());
        r->associationDuration = 0;
        describeAccessPoint(kFn, network, r);
        if (metrics) {
            // An earlier link-up that never saw its link-down still owns a record here. It is
            // freed and the pointer cleared before the new one is submitted, so the metrics object
            // holds at most one.
            freeLinkChange(metrics->keptLinkUpRecord);
            metrics->keptLinkUpRecord = nullptr;
        }
        std::string note = linkChangeNote(*r);
        __WiFiMetricsManagerSubmit(kFn, 0x90009, r, std::move(note));
        if (metrics)
            metrics->keptLinkUpRecord = r;
        else
            freeLinkChange(r);
        return;
    }
    if (linkUp) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogNotice, "%s: QFALOG Link down event but there is a valid network", kFn);
        freeLinkChange(r);
        return;
    }
    const double start = gAssociationStart.load();
    // Zero when no link-up has been seen since the daemon started; otherwise seconds since the
    // last one, so a link lost after a minute and a half reports about 90.
    r->associationDuration = start != 0 ? nowAbsolute() - start : 0;
    // The network is gone by now, so its description comes from the link-up. Only plain values are
    // copied: taking the text pointers as well would release the same strings twice when both
    // records are freed.
    if (metrics && metrics->keptLinkUpRecord) {
        const WiFiQRMLinkChangeRecord* up = metrics->keptLinkUpRecord;
        r->channel = up->channel;
        r->channelWidth = up->channelWidth;
        r->phyMode = up->phyMode;
        r->flags = up->flags;
        std::memcpy(r->oui, up->oui, sizeof r->oui);
        r->securityType = up->securityType;
        freeLinkChange(metrics->keptLinkUpRecord);
        // The kept record serves one link-down. A second one without a link-up in between goes out
        // with channel, OUI and security type zero.
        metrics->keptLinkUpRecord = nullptr;
    }
    std::string note = linkChangeNote(*r);
    __WiFiMetricsManagerSubmit(kFn, 0x90009, r, std::move(note));
    freeLinkChange(r);
}

// Returns 1 once the record is submitted and 0 otherwise. The caller's bytes are changed in place,
// and they stay changed when a later step returns 0.
int WiFiMetricsManagerSubmitWiFiOtaSystemInfo(WiFiManager* manager, WiFiNetwork* network, int32_t combined,
                                              const prim::Data* beaconData) {
    static const char* const kFn = __func__;
    // The record's frame: a u32 length, then the frame; its first element
    // starts 36 bytes in, after the 24-byte header and the fixed fields.
    constexpr size_t kHeader = 24, kFirstElement = 36, kLengthField = 4;
    if (!manager || !network || !beaconData) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: OtaSystemInfo null manager/network/beaconData\n", kFn);
        return 0;
    }
    // The frame's declared length is trusted only as far as the bytes go;
    // the fields scrubbed here must lie inside the record.
    const size_t available = beaconData->size() < kLengthField ? 0 : beaconData->size() - kLengthField;
    uint32_t declared = 0;
    // Copied rather than read through a pointer, since the data need not be aligned for a
    // uint32_t.
    if (beaconData->size() >= kLengthField) std::memcpy(&declared, beaconData->begin(), kLengthField);
    // The first element's id and length bytes must both exist, so the least accepted is 4 + 36 + 2
    // = 42 bytes in all.
    if (available < kFirstElement + 2) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: OtaSystemInfo beacon data too short (%zu bytes)\n", kFn,
                         beaconData->size());
        return 0;
    }
    auto* record = static_cast<WiFiQRMOtaSystemInfoRecord*>(std::calloc(1, sizeof(WiFiQRMOtaSystemInfoRecord)));
    if (!record) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: OtaSystemInfo null wifiOtaSystemInfoDataMetric, no mem.\n", kFn);
        return 0;
    }
    // The caller's record is scrubbed where it lies.
    auto* frame = const_cast<uint8_t*>(beaconData->begin()) + kLengthField;
    // Clears the frame's header except bytes 16 to 18, the first three of its third address. The
    // part of the address that tells one unit from another is wiped along with the rest.
    for (size_t i = 0; i < kHeader; ++i)
        if (i < 16 || i > 18) frame[i] = 0;
    uint8_t* ssid = frame + kFirstElement;
    // The element's own length byte may claim more than is there. With 50 bytes available and a
    // length of 32, only 50 - 36 - 2 = 12 are cleared.
    const size_t ssidLength = std::min<size_t>(ssid[1], available - kFirstElement - 2);
    // Element id 0 is the SSID in 802.11 frames. Its characters are overwritten while its length
    // byte stays, so the elements after it can still be found.
    if (ssid[0] == 0)
        std::memset(ssid + 2, 0, ssidLength);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s OtaSystemInfo byte SSID not found. Element ID at position 4 is %d\n", kFn,
                         static_cast<int>(ssid[1]));
    if (auto bssid = property<prim::String>(network, "BSSID"))
        record->bssid = ownedText(bssid->value());
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: OtaSystemInfo bssidInfo invalid\n", kFn);
    // Every exit after the allocation has to call this exactly once. The pointers are not nulled,
    // as the record goes with them, and `beacon` is left out because it only borrows the caller's
    // bytes.
    auto release = [&] {
        for (prim::String** t : {&record->bssid, &record->ssid, &record->wps.wpsResponseType,
                                 &record->wps.wpsManufacturerElement, &record->wps.wpsModelName,
                                 &record->wps.wpsModelNumber, &record->wps.wpsPrimaryDeviceTypeCategory,
                                 &record->wps.wpsPrimaryDeviceTypeSubCategory, &record->wps.wpsDeviceNameElement,
                                 &record->wps.wpsDeviceNameData, &record->wps.wpsConfigMethods})
            if (*t) (*t)->release();
        std::free(record);
    };
    if (combined) {
        if (ssidLength > 0) ssid[2] = 13;
        auto wps = property<prim::Dictionary>(network, "WPS_PROB_RESP_IE");
        if (!wps) {
            WiFiLoggingPrintWithSystemLog(kWiFiLogNotice, "%s: OtaSystemInfo probe response not present, exiting", kFn);
            release();
            return 0;
        }
        fillWps(kFn, wps.get(), kOtaWpsLines, record->wps);
        record->ssid = ownedText(std::to_string(ssidLength > 0 ? ssid[2] : 0));
        replaceModelNumber(kFn, property<prim::Dictionary>(network, "CORVEX_IE").get(),
                           "%s: OtaSystemInfo  wpsModelNumber Corvex IE invalid\n", record->wps);
    }
    // The message carries the frame as far as the bytes go.
    record->beacon = reinterpret_cast<const WiFiQRMBeaconBlock*>(beaconData->begin());
    // The length in front of the frame is lowered to what is really there and written back, so a
    // reader who follows it stays inside the data. A declared 500 with 300 available becomes 300;
    // a declared length that already fits is left alone.
    const auto clipped = static_cast<uint32_t>(std::min<size_t>(declared, available));
    if (clipped != declared) std::memcpy(const_cast<uint8_t*>(beaconData->begin()), &clipped, kLengthField);
    __WiFiMetricsManagerSubmit(kFn, 0x9005A, record,
                               std::string(reinterpret_cast<const char*>(beaconData->begin()), beaconData->size()));
    release();
    return 1;
}

// Gives each known cipher selector a bit of its own so that fillSecurity can OR a whole list
// together. Null, a value that is not a number and a number without an exact integer value all
// give 0, which adds nothing to the mask.
uint32_t WiFiMetricsGetCipherFlags(const prim::Value* number) {
    if (!number || number->typeID() != prim::Number::staticTypeID()) return 0;
    const auto v = static_cast<const prim::Number*>(number)->exactInt64();
    if (!v) return 0;
    // The bits do not follow the selectors' order, so a shift cannot replace the table: 3 gives 16
    // while 4 gives 8 and 5 gives 2. Unlisted selectors give 0 and leave no trace in the record.
    switch (*v) {
    case 1: return 1;
    case 2: return 4;
    case 3: return 16;
    case 4: return 8;
    case 5: return 2;
    default: return 0;
    }
}
