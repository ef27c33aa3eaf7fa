// The Wi-Fi environment tests of the diagnostics manager (ids 18 to 48,
// 51, 52, 57, 58): Bluetooth load and coexistence, the peer-to-peer link,
// channel congestion, what nearby networks advertise, the security, rates
// and signal of the current or a named network, the known networks, and
// whether Wi-Fi carries the primary route. They only read state; some
// refresh the shared scan results through the context.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/primlib/values.h"
#include "wifi/diagd/diagnostics/wb_channel_weights.h"
#include "wifi/diagd/diagnostics/wb_diagnostics_context.h"

namespace tessel::brisance {

// What the tests read of the Wi-Fi interface. This base answers the
// values of an interface that is not there (not associated, nothing
// known); the interface of a status manager overrides every read.
class WBEnvironmentWiFi {
public:
    virtual ~WBEnvironmentWiFi() = default;
    virtual prim::Ref<prim::Data> ssid() { return nullptr; }
    virtual std::optional<std::string> ssidString() { return std::nullopt; }
    virtual WBWiFiChannelRef channel() { return nullptr; }
    virtual WBChannelList supportedChannels() { return {}; }
    virtual int64_t security() { return 0; }
    virtual int64_t phyMode() { return 0; }
    virtual int64_t supportedPHYModes() { return 0; }
    virtual int64_t rssi() { return 0; }
    virtual int64_t noise() { return 0; }
    virtual int64_t dtimInterval() { return 0; }
    virtual std::optional<std::string> countryCode() { return std::nullopt; }
    // WBWiFiLinkQualityUpdate, oldest first.
    virtual prim::Ref<prim::Array> linkQualityUpdates() { return prim::Array::make(); }
    virtual WBWiFiScanResultRef currentNetwork() { return nullptr; }
    // The service identifier of the interface's network service.
    virtual std::optional<std::string> networkServiceID() { return std::nullopt; }
    // The known networks fetched once for a request (WBWiFiPreferredNetwork
    // or the Wi-Fi daemon's records); none for no UUID.
    virtual prim::Ref<prim::Array> cachedPreferredNetworksListWithUUID(const std::string&) { return nullptr; }
};

// The Wi-Fi interface a test run reads.
using WBEnvironmentWiFiProvider = std::function<std::shared_ptr<WBEnvironmentWiFi>(WBDiagnosticsTestContext&)>;

// The interface of the context's status manager; the empty interface when
// there is no manager or no Wi-Fi interface.
std::shared_ptr<WBEnvironmentWiFi> WBEnvironmentWiFiOfContext(WBDiagnosticsTestContext& context);

// Adds the environment tests to the manager's table; they read the
// interface of the context's status manager.
void WBAddEnvironmentTests(WBDiagnosticsTestOperations& ops);
// The same over the interface that `wifi` gives for each test.
void WBAddEnvironmentTests(WBDiagnosticsTestOperations& ops, WBEnvironmentWiFiProvider wifi);

// The scan result named `name` among `results`: the one with the highest
// RSSI, the earlier one on equal RSSI; none when no result has the name.
WBWiFiScanResultRef WBScanResultWithNetworkName(const prim::Ref<prim::Array>& results, const std::string& name);

} // namespace tessel::brisance
