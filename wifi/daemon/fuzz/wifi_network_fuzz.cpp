// Network records from outside: a scan result's "IE" and "SSID" bytes and
// property lists from preference files or clients. Whatever arrives must
// become a record or nothing, and every query over it must stay in bounds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;

// Feeds one input through the network record code twice: first as the raw elements and SSID of a
// scan-style record, then as a property list from which a second network is built. Input that is
// no property list, or yields no network, ends the run after the first half. The second network is
// queried, compared with the scan network, then changed, copied and merged, and the same parsed
// value is finally tried as a policy. Results are discarded, so a fault shows up as a crash or a
// sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes as the information elements and SSID of a scan result.
    auto record = prim::dict({{"IE", prim::Data::make(data, size)},
                              {"SSID", prim::Data::make(data, size < 32 ? size : 32)}});
    // An input of 40 bytes gives 40 bytes of elements but a 32-byte SSID, the longest 802.11
    // allows. Creation may yield null, hence the test below.
    auto scan = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, record.get()));
    if (scan) {
        (void)WiFiNetworkIsCorvexPersonalHotspot(scan.get());
        (void)WiFiNetworkIsWoWAllowed(scan.get());
        (void)WiFiNetworkGetSSID(scan.get());
        (void)scan->description();
        // No length goes with this buffer, so six bytes, one MAC address, is all the call may
        // write.
        uint8_t mac[6];
        (void)__WiFiNetworkGetBtMacFromIe(scan.get(), mac);
        uint8_t country[3];
        // Passed by address and preset to 3, so the call is told how much room the array has.
        size_t countrySize = sizeof country;
        (void)WiFiNetworkGetCountryCodeFromIe(scan.get(), country, &countrySize);
    }

    // The bytes as a stored or sent record.
    auto parsed = prim::readPlist(std::span<const uint8_t>(data, size));
    if (!parsed) return 0;
    // Borrowed from parsed, which must stay alive to the end because the policy below is built
    // from the same value.
    const prim::Value* value = parsed.value().get();
    auto network = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, value));
    // A property list can hold a number or a string at its root, so parsing alone does not promise
    // a network.
    if (!network) return 0;
    (void)network->description();
    if (scan) (void)network->isEqual(*scan);
    (void)network->hash();
    (void)WiFiNetworkGetSecurityFlags(network.get());
    (void)WiFiNetworkRequiresPassword(network.get());
    (void)WiFiNetworkIsDirected(network.get());
    (void)WiFiNetworkGetKind(network.get());
    (void)WiFiNetworkGetExpireDate(network.get());
    (void)WiFiNetworkCanExposeIMSI(network.get());
    (void)WiFiNetworkRequiresUsername(network.get());
    (void)WiFiNetworkGetAdvertisedNetworkType(network.get());
    (void)WiFiNetworkIsLikelyHotspot(network.get());
    (void)WiFiNetworkGetShareMode(network.get());
    (void)WiFiNetworkGetLOIType(network.get());
    // The radio facts and the optional elements a scan result may lack.
    (void)WiFiNetworkIsFullyLoaded(network.get());
    // Both outputs start out defined in case the call leaves them alone. The array is not adopted,
    // unlike the results of the Copy calls.
    prim::Array* rates = nullptr;
    int32_t maximumRate = 0;
    WiFiNetworkGetRates(network.get(), &rates, &maximumRate);
    (void)WiFiNetworkGetChannelWidthInMHz(network.get());
    (void)WiFiNetworkGetPhyMode(network.get());
    (void)WiFiNetworkIsHidden(network.get());
    (void)WiFiNetworkHasEmptySSID(network.get());
    (void)WiFiNetworkGetCaptiveState(network.get());
    (void)WiFiNetworkIsLegacyHotspot(network.get());
    (void)WiFiNetworkIsHotspotInCarOrChargeable(network.get());
    (void)WiFiNetworkGetHS2NetworkBadge(network.get());
    (void)WiFiNetworkGetANQPDomainName(network.get());
    // The temporary Ref takes over the returned reference and drops it at the end of the
    // statement; a bare call would leak on each run.
    prim::Ref<prim::Dictionary>::adopt(WiFiNetworkCopyHS20Properties(network.get()));
    (void)WiFiNetworkRequiresOneTimePassword(network.get());
    (void)WiFiNetworkAcceptsEAPTLS(network.get());
    (void)WiFiNetworkIsShareable(network.get());
    (void)WiFiNetworkGetShareableStatus(network.get());
    (void)WiFiNetworkGetUserRole(network.get());
    (void)WiFiNetworkGetTimeToExpire(network.get());
    (void)WiFiNetworkGetNetworkOfInterestType(network.get());
    (void)WiFiNetworkGetForcedHomeFix(network.get());
    (void)WiFiNetworkIsAutoJoinDisabledUntilFirstUserJoin(network.get());
    prim::Ref<prim::Data>::adopt(WiFiNetworkCopyBSSIDData(network.get()));
    if (scan) {
        (void)WiFiNetworkIsSameSSIDAndMode(network.get(), scan.get());
        (void)WiFiNetworkHasCompatibleSecurity(network.get(), scan.get());
        (void)WiFiNetworkCompareNetworkUsage(network.get(), scan.get());
        (void)WiFiNetworkCompareStrength(network.get(), scan.get());
    }
    std::string hs20;
    WiFiNetworkAppendHS20Description(network.get(), &hs20);
    // This comparison is skipped without a scan network, while the two after it then receive null
    // as their second network.
    if (scan) (void)WiFiNetworkCompareCandidates(network.get(), scan.get());
    (void)WiFiNetworkCompareLastAssociationDates(network.get(), scan.get());
    bool home = false;
    (void)WiFiNetworkCompareNetworksOfInterest(network.get(), scan.get(), &home);
    // The known BSS list as stored: whatever its entries hold.
    auto bssid = prim::Ref<prim::String>::retain(WiFiNetworkGetLastBSSID(network.get()));
    // The fallback gives the calls below an address even when the record stores none. The Ref
    // holds its own reference, so the string outlives changes to the network.
    if (!bssid) bssid = prim::str("00:11:22:33:44:55");
    for (int32_t reason : {3, 4, 5}) WiFiNetworkSetBssDisconnectReason(network.get(), bssid.get(), reason);
    (void)WiFiNetworkIsEdgeBss(network.get(), bssid.get());
    (void)WiFiNetworkIsMultiAP(network.get());
    (void)WiFiNetworkIsAPLeaky(network.get(), bssid.get());
    prim::Ref<prim::Dictionary>::adopt(WiFiNetworkCopyKnownBssByChannel(network.get()));
    (void)WiFiNetworkGetLastChannel(network.get());
    (void)WiFiNetworkGetChannelValue(network.get());
    // From here on the known BSS list is changed: usage is added, the list prepared, then the
    // address that got the disconnect reasons above is removed.
    if (scan) WiFiNetworkSetKnownBssUsageData(network.get(), scan.get());
    WiFiNetworkPrepareKnownBssList(network.get());
    WiFiNetworkRemoveBssFromKnownList(network.get(), prim::array({bssid}).get());
    prim::Ref<prim::Dictionary>::adopt(WiFiNetworkCopyFilteredRecord(network.get()));
    // Copied after those changes, then merged with its own source, so the two sides overlap as far
    // as the copy carries the properties over.
    auto copy = prim::Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, network.get()));
    WiFiNetworkMerge(copy.get(), network.get());
    auto policy = prim::Ref<WiFiPolicy>::adopt(WiFiPolicyCreate(nullptr, value));
    if (policy) {
        (void)WiFiPolicyGetType(policy.get());
        (void)policy->description();
        // The null value comes last, so type and description have already been read from the
        // policy as it was built.
        WiFiPolicySetProperty(policy.get(), "k", nullptr);
    }
    return 0;
}
