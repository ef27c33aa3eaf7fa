// The network tests the candidate ranking and the scan-result handling ask,
// over the network record's own classification.
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/wifi_network.h"

bool WiFiNetworkIsPublicHotspot(const WiFiNetwork* network) { return WiFiNetworkIsLegacyHotspot(network); }

bool WiFiNetworkHasMatchingSecurity(const WiFiNetwork* a, const WiFiNetwork* b) {
    return WiFiNetworkHasCompatibleSecurity(a, b);
}

int WiFiNetworkGetBand(const WiFiNetwork* network) {
    return network ? WiFiNetworkGetBandOfChannel(WiFiNetworkGetIntProperty(network, "CHANNEL")) : 0;
}

int WiFiNetworkCompareForAutoJoin(const WiFiNetwork* a, const WiFiNetwork* b) { return WiFiNetworkCompareCandidates(a, b); }
