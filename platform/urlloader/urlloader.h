// The URL loader's network diagnostics: ICMP echo (ping) to an IPv4 address.
//
//   urlloader::PingOptions options;          // packet count, timeout, payload
//   options.dataLength = 300;
//   urlloader::PingResult result;
//   bool answered = urlloader::PlbNetDiagnosticPingWithOptions("192.168.1.1", options, &result);
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel::urlloader {

// The largest ICMP echo payload an IPv4 datagram can carry.
inline constexpr uint32_t kMaxPingDataLength = 65507 - 8;

struct PingOptions {
    PingOptions() = default;
    PingOptions(uint32_t count, double timeout, uint32_t length)
        : packetCount(count), timeoutSeconds(timeout), dataLength(length) {}

    uint32_t packetCount = 1;
    double timeoutSeconds = 1; // per echo
    uint32_t dataLength = 56;  // payload bytes after the ICMP header
    // The service class of the echoes (0 best effort ... 900 control, in
    // steps of 100) and the network service type as the IPv4 type of
    // service byte; unset: the socket's defaults.
    std::optional<int64_t> trafficClass;
    std::optional<int64_t> serviceType;
};

struct PingResult {
    uint32_t sent = 0;     // echo requests handed to the network
    uint32_t received = 0; // matching echo replies within their timeout
    std::vector<double> roundTripSeconds; // one per reply
};

// Sends `packetCount` echo requests to `target` (dotted IPv4 text), one after
// the other, each waiting at most its timeout for its own reply. True when
// every request was answered. False for a target that is not IPv4 text, a
// count of 0, a payload above kMaxPingDataLength, a timeout not above 0, or
// when the raw socket cannot be opened (the process needs CAP_NET_RAW).
// `result` may be null.
bool PlbNetDiagnosticPingWithOptions(const std::string& target, const PingOptions& options, PingResult* result);

// The socket priority a traffic class maps to (SO_PRIORITY 0 to 6).
int PlbSocketPriorityForTrafficClass(int64_t trafficClass);

// ---- Host resolution ----

// A host to resolve by name; its addresses once resolved.
struct PlbHost {
    std::string name;
    bool resolved = false;
    std::vector<sockaddr_storage> addresses;
};
using PlbHostRef = std::shared_ptr<PlbHost>;

enum PlbHostInfoType { kPlbHostAddresses = 0 };

// Null for an empty name or one with a NUL.
PlbHostRef PlbHostCreateWithName(const std::string& name);
// Resolves the host's addresses through the system resolver
// (getaddrinfo), synchronously when no client is given (the only form
// here). False, with the resolver's error code in `error` (EAI_*), when
// nothing resolved; the addresses are then empty.
bool PlbHostStartInfoResolution(const PlbHostRef& host, PlbHostInfoType info, int* error = nullptr);
// The resolved addresses; none before a successful resolution.
std::optional<std::vector<sockaddr_storage>> PlbHostGetAddressing(const PlbHostRef& host);

} // namespace tessel::urlloader
