// The URL loader's network diagnostics: ICMP echo (ping) to an IPv4 address.
//
//   urlloader::PingOptions options;          // packet count, timeout, payload
//   options.dataLength = 300;
//   urlloader::PingResult result;
//   bool answered = urlloader::PlbNetDiagnosticPingWithOptions("192.168.1.1", options, &result);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessel::urlloader {

// The largest ICMP echo payload an IPv4 datagram can carry.
inline constexpr uint32_t kMaxPingDataLength = 65507 - 8;

struct PingOptions {
    uint32_t packetCount = 1;
    double timeoutSeconds = 1; // per echo
    uint32_t dataLength = 56;  // payload bytes after the ICMP header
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

} // namespace tessel::urlloader
