// The connectivity probes of the diagnostics tests: pings through the
// system ping tool, the ChatBasics ping test and the UrlLoader diagnostic
// ping; the ping tool's output parser; traceroute with the double-NAT rule;
// a curl fetch; a URL-session load; a DNS resolution; and the network
// service order of the network preferences.
//
// A probe runs its blocking work on the test context's task queue (or in
// UrlLoader or ChatBasics) and waits for it; each ping probe that yields a
// result hands event 34 to the context's ping callback. Probes raise no
// errors of their own and log nothing.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/gnd_url_session.h"
#include "platform/urlloader/urlloader.h"
#include "wifi/diagd/diagnostics/wb_diagnostics_context.h"
#include "wifi/diagd/engine/wb_model.h"

namespace tessel::brisance {

// The targets of the connectivity tests that are ours to choose.
struct WBConnectivitySettings {
    // The host whose small page over HTTPS ("https://<host>") the retrieval,
    // curl, DNS and double-NAT tests use.
    std::string connectivityCheckHost = "connectivity-check.corvex.com";
    // The WAN ping targets when a test asks for them ("PingWANUseCorvexDNS"),
    // in order; the status area's reference servers.
    std::vector<std::string> referenceServerAddresses;

    // The daemon's values: the reference servers of the status area.
    static WBConnectivitySettings defaults();
};

// What the connectivity tests read of the Wi-Fi interface and of the
// network service that carries it.
struct WBWiFiNetworkFacts {
    bool hasInterface = false;
    bool joined = false; // the interface has an SSID
    std::string interfaceName;
    bool hasService = false;
    std::optional<std::string> ipv4Router;
    std::optional<std::string> ipv6Router;
    std::optional<std::vector<std::string>> ipv4Addresses;
    std::optional<std::vector<std::string>> ipv6Addresses;
    std::vector<std::string> dnsServerAddresses;
    int64_t ipv4ConfigMethod = 0;
    int64_t ipv6ConfigMethod = 0;
    bool isUsingCustomDNSSettings = false;
    bool isUsingCustomProxySetting = false;
};

// The facts as the status manager's Wi-Fi interface and its network
// service answer them now.
WBWiFiNetworkFacts WBReadWiFiNetworkFacts(WBDiagnosticsTestContext& context);

// Round-trip statistics over the answered pings' times (milliseconds): the
// largest and smallest (a running 0 counts as unset), the mean and the
// population deviation; NaN mean and deviation without a reply.
struct WBRoundTripStatistics {
    double min = 0, avg = 0, max = 0, stddev = 0;
};
WBRoundTripStatistics WBRoundTripStatisticsOf(const std::vector<double>& milliseconds);

class WBConnectivityProbes : public std::enable_shared_from_this<WBConnectivityProbes> {
public:
    using FactsReader = std::function<WBWiFiNetworkFacts(WBDiagnosticsTestContext&)>;
    using PlbPing = std::function<bool(const std::string& target, const urlloader::PingOptions& options,
                                       urlloader::PingResult* result)>;

    explicit WBConnectivityProbes(WBConnectivitySettings settings = WBConnectivitySettings::defaults());
    ~WBConnectivityProbes();

    const WBConnectivitySettings& settings() const { return settings_; }
    // "https://<connectivity-check host>".
    std::string connectivityCheckURL() const;

    // Where the tests read the interface and service (default:
    // WBReadWiFiNetworkFacts) and how UrlLoader pings (default: its
    // diagnostic ping); tests that script them set them before any test runs.
    void setFactsReader(FactsReader reader) { factsReader_ = std::move(reader); }
    WBWiFiNetworkFacts facts(WBDiagnosticsTestContext& context) const;
    void setPlbPing(PlbPing ping) { plbPing_ = std::move(ping); }

    // ---- Ping probes (each: a result, and event 34, or none) ----
    WBPingResultRef performPingWithAddressCountTimeoutWaitIntervalTrafficClassInterfaceNameDataLength(
        WBDiagnosticsTestContext& context, const std::string& address, int64_t count, double timeout, double wait,
        double interval, std::optional<int64_t> trafficClass, const std::string& interfaceName, uint64_t dataLength);
    WBPingResultRef performPingUsingChatBasicsWithAddressTimeout(WBDiagnosticsTestContext& context,
                                                                 const std::string& address, int64_t timeout,
                                                                 const std::string& interfaceName);
    WBPingResultRef performPlbPingWithAddressCountTimeoutTrafficClassNetworkServiceTypeDataLength(
        WBDiagnosticsTestContext& context, const std::optional<std::string>& address, int64_t count, double timeout,
        std::optional<int64_t> trafficClass, std::optional<int64_t> networkServiceType, uint64_t dataLength,
        const std::string& interfaceName);

    // ---- Other probes ----
    std::optional<std::string> performTracerouteWithAddressMaxTTLWaittimeQueries(WBDiagnosticsTestContext& context,
                                                                                 const std::string& address,
                                                                                 int64_t maxTTL, int64_t waittime,
                                                                                 int64_t queries,
                                                                                 const std::string& interfaceName);
    bool performCurlWithAddress(WBDiagnosticsTestContext& context, const std::string& url,
                                const std::string& interfaceName);
    bool performLoadViaGndURLSessionWithAddressAndForceWiFiInterface(const std::string& url, bool forceWiFi);
    // The kept session, none before the first load (tests).
    gnd::GndURLSessionRef urlSession() const;
    // Invalidates and cancels the kept session (when the manager goes away).
    void invalidateURLSession();

    // ---- Class operations ----
    static std::optional<std::vector<sockaddr_storage>> performDNSResolution(const std::string& hostName);
    // Fills packetLoss and min/avg/max/stddev from the tool's output; nothing
    // for missing data or result, or bytes that are not UTF-8.
    static void parsePingOutputResult(const std::optional<std::string_view>& output, WBPingResult* result);
    static bool detectLocalIPv4Address(std::string_view address);
    static bool isDoubleNATWithTracerouteOutput(std::string_view output);
    // The order of the current network set in the network preferences file
    // (empty: the default configuration, as the daemon uses it).
    static std::optional<std::vector<std::string>> networkServiceOrder(const std::string& preferencesFile = {});
    static bool setNetworkServiceOrder(const std::vector<std::string>& order, const std::string& preferencesFile = {});

private:
    void emitPingEvent(WBDiagnosticsTestContext& context, const WBPingResultRef& result);

    WBConnectivitySettings settings_;
    FactsReader factsReader_;
    PlbPing plbPing_;
    mutable std::mutex sessionLock_; // test 53 loads from several threads
    gnd::GndURLSessionRef urlSession_;
    bool urlSessionForcesWiFi_ = false;
};

} // namespace tessel::brisance
