/*
 * Sends ICMP echoes over a raw IPv4 socket and looks up host names through getaddrinfo. A ping
 * checks its request, opens one socket, then sends the echoes one at a time, blocking in
 * awaitReply until the matching reply or the timeout; the caller is held for roughly count times
 * timeout at worst. Host lookup keeps its state in the shared PlbHost: create it, resolve it, then
 * read the addresses, which are absent until a resolution succeeds.
 */
#include "platform/urlloader/urlloader.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstring>

#include "platform/base/fd.h"
#include "platform/log/log.h"

namespace tessel::urlloader {
namespace {

using Clock = std::chrono::steady_clock;

const log::Logger& logger() {
    static const log::Logger l("com.corvex.urlloader", "ping");
    return l;
}

// The Internet checksum: big-endian 16-bit words are added, the carries folded back in and the sum
// inverted. The result is in host order, so the caller applies htons. A header with type 8, id 1,
// sequence 1 and no data sums to 0x0800 + 1 + 1 = 0x0802 and gives 0xf7fd.
uint16_t checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
    // An odd last byte counts as the high half of a word padded with zero.
    if (length & 1) sum += uint32_t(data[length - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

// Identifiers distinguish concurrent pingers of this process; the raw socket
// sees every echo reply of the namespace.
uint16_t nextIdentifier() {
    static std::atomic<uint32_t> counter{0};
    // Successive calls give successive identifiers, wrapping at 16 bits: in process 1000 the first
    // is 31000, the next 31001.
    return uint16_t((uint32_t(::getpid()) * 31u + counter.fetch_add(1)) & 0xffff);
}

// Waits for the reply to (id, seq) from `from` until `deadline`.
bool awaitReply(int fd, in_addr from, uint16_t id, uint16_t seq, Clock::time_point deadline) {
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // Rounded up: the wait never ends before its deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd p{fd, POLLIN, 0};
        // The cap keeps the value within int; a longer wait is made of several polls, as the loop
        // comes back here until the deadline.
        const int r = ::poll(&p, 1, int(std::min<long long>(left, 60000)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) continue; // the deadline is checked again
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        // A raw IPv4 socket hands over the IP header as well.
        if (size_t(n) < sizeof(iphdr)) continue;
        iphdr ip;
        std::memcpy(&ip, buffer.data(), sizeof ip);
        const size_t headerLength = size_t(ip.ihl) * 4;
        // The header length comes from the packet, so it is checked against the bytes received
        // before anything is read at that offset. With ihl 5 the header takes 20 bytes, so at
        // least 28 must be there.
        if (headerLength < sizeof(iphdr) || size_t(n) < headerLength + sizeof(icmphdr)) continue;
        icmphdr icmp;
        std::memcpy(&icmp, buffer.data() + headerLength, sizeof icmp);
        // On the loopback our own requests arrive too, with the same id and sequence. Setting the
        // filter may have failed unnoticed, so the type is checked again here.
        if (icmp.type != ICMP_ECHOREPLY || peer.sin_addr.s_addr != from.s_addr) continue;
        // A late reply to an earlier echo carries another sequence number and is dropped, so it
        // does not count for this one.
        if (ntohs(icmp.un.echo.id) == id && ntohs(icmp.un.echo.sequence) == seq) return true;
    }
}

} // namespace

bool PlbNetDiagnosticPingWithOptions(const std::string& target, const PingOptions& options, PingResult* result) {
    PingResult local;
    PingResult& out = result ? *result : local;
    // Cleared before the checks, so a refused request does not leave the caller's old numbers in
    // place.
    out = PingResult{};
    in_addr address{};
    // The loopback's name is the one name known without a resolver.
    const std::string& numeric = target == "localhost" ? std::string("127.0.0.1") : target;
    // The negated comparison also catches NaN. Infinity passes it and needs isfinite, because the
    // timeout is converted to clock ticks below.
    if (::inet_pton(AF_INET, numeric.c_str(), &address) != 1 || options.packetCount == 0 ||
        options.dataLength > kMaxPingDataLength || !(options.timeoutSeconds > 0) ||
        !std::isfinite(options.timeoutSeconds)) {
        logger().error("ping: bad request (target %{public}s, count %u, length %u)", target.c_str(),
                       options.packetCount, options.dataLength);
        return false;
    }
    UniqueFd fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!fd) {
        logger().error("ping: raw socket: %{public}s", std::strerror(errno));
        return false;
    }
    // Only echo replies reach the socket, so a busy namespace does not fill it.
    icmp_filter filter{~(1u << ICMP_ECHOREPLY)};
    (void)::setsockopt(fd.get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    if (options.trafficClass) {
        const int priority = PlbSocketPriorityForTrafficClass(*options.trafficClass);
        (void)::setsockopt(fd.get(), SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority);
    }
    if (options.serviceType) {
        const int tos = int(*options.serviceType & 0xff);
        (void)::setsockopt(fd.get(), IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    }

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = address;
    // One identifier serves the whole run; the sequence number tells its echoes apart.
    const uint16_t id = nextIdentifier();
    std::vector<uint8_t> packet(sizeof(icmphdr) + options.dataLength);
    for (size_t i = sizeof(icmphdr); i < packet.size(); ++i) packet[i] = uint8_t(i);
    const auto timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeoutSeconds));
    for (uint32_t seq = 1; seq <= options.packetCount; ++seq) {
        icmphdr header{};
        header.type = ICMP_ECHO;
        header.un.echo.id = htons(id);
        header.un.echo.sequence = htons(uint16_t(seq));
        std::memcpy(packet.data(), &header, sizeof header);
        // The checksum is computed with its own field at zero, so the header is copied in once for
        // the sum and again to store it.
        const uint16_t sum = checksum(packet.data(), packet.size());
        header.checksum = htons(sum);
        std::memcpy(packet.data(), &header, sizeof header);
        // Taken before the send, so both the round trip and the timeout include it.
        const auto start = Clock::now();
        const ssize_t n =
            ::sendto(fd.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n != ssize_t(packet.size())) {
            // No route or no interface: this echo is lost, as one unanswered.
            logger().info("ping %{public}s: send: %{public}s", target.c_str(), std::strerror(errno));
            continue;
        }
        ++out.sent;
        if (awaitReply(fd.get(), address, id, uint16_t(seq), start + timeout)) {
            ++out.received;
            out.roundTripSeconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    // Compared with the count asked for, not with sent: 3 asked, 2 sent and both answered is still
    // false.
    return out.received == options.packetCount;
}

int PlbSocketPriorityForTrafficClass(int64_t trafficClass) {
    // Background classes low, voice and control high; Linux lets an
    // unprivileged socket use 0 to 6.
    if (trafficClass <= 0) return 0;
    // The minimum is taken in 64 bits, before the narrowing to int. 99 gives 0, 550 gives 5, and
    // 900 gives 9, which is capped to 6.
    return int(std::min<int64_t>(trafficClass / 100, 6));
}

PlbHostRef PlbHostCreateWithName(const std::string& name) {
    // getaddrinfo takes a C string, so a name with an embedded NUL would be looked up cut short.
    if (name.empty() || name.find('\0') != std::string::npos) return nullptr;
    auto host = std::make_shared<PlbHost>();
    host->name = name;
    return host;
}

bool PlbHostStartInfoResolution(const PlbHostRef& host, PlbHostInfoType info, int* error) {
    if (error) *error = 0;
    if (!host || info != kPlbHostAddresses) {
        if (error) *error = EAI_FAIL;
        return false;
    }
    // Emptied before the lookup, so a failure leaves no addresses from an earlier one.
    host->addresses.clear();
    host->resolved = false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM; // one entry per address, not per socket type
    addrinfo* list = nullptr;
    const int r = ::getaddrinfo(host->name.c_str(), nullptr, &hints, &list);
    if (r != 0) {
        if (error) *error = r;
        return false;
    }
    for (const addrinfo* a = list; a; a = a->ai_next) {
        // The length is checked because the copy below goes into a fixed-size sockaddr_storage.
        if (!a->ai_addr || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage s{};
        std::memcpy(&s, a->ai_addr, a->ai_addrlen);
        host->addresses.push_back(s);
    }
    ::freeaddrinfo(list);
    host->resolved = !host->addresses.empty();
    // The lookup succeeded but gave no usable entry; without this the caller would see false with
    // an error of 0.
    if (!host->resolved && error) *error = EAI_NONAME;
    return host->resolved;
}

std::optional<std::vector<sockaddr_storage>> PlbHostGetAddressing(const PlbHostRef& host) {
    if (!host || !host->resolved) return std::nullopt;
    // A copy, so a later resolution does not change what the caller holds.
    return host->addresses;
}

} // namespace tessel::urlloader
