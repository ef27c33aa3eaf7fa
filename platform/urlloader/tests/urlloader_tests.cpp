// ICMP echo in a network namespace of the test's own: 127.0.0.1 answers,
// 192.0.2.1 (a documentation address with no route) never does, and an
// address that stops answering times each echo out.
#include <gtest/gtest.h>

#include <netinet/ip_icmp.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/base/fd.h"

#include "platform/testing/network_namespace.h"
#include "platform/urlloader/urlloader.h"

namespace tessel::urlloader {
namespace {

// Initialised before main, so the process has tried to enter its namespace before a test opens a
// socket. An empty string means success; other text is what SetUp reports.
const std::string kPrivateNetwork = testing::enterPrivateNetwork();

class Ping : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kPrivateNetwork, "") << "the test needs root for its own network namespace";
        ASSERT_TRUE(testing::setEchoAnswered(true));
    }
    // A failed assertion can end a test while answers are switched off, so they are put back here
    // for the next one.
    void TearDown() override { testing::setEchoAnswered(true); }
};

TEST_F(Ping, LoopbackAnswersEveryEchoOfEachSize) {
    // Size 0 sends the 8-byte ICMP header alone. The options are the count, the timeout in seconds
    // and the data length, in that order.
    for (uint32_t size : {0u, 32u, 1300u, 1464u, 9000u}) {
        PingResult result;
        EXPECT_TRUE(PlbNetDiagnosticPingWithOptions("127.0.0.1", {3, 1, size}, &result)) << size;
        EXPECT_EQ(result.sent, 3u) << size;
        EXPECT_EQ(result.received, 3u) << size;
        ASSERT_EQ(result.roundTripSeconds.size(), 3u) << size;
        for (double rtt : result.roundTripSeconds) EXPECT_TRUE(rtt >= 0 && rtt < 1) << size;
    }
    EXPECT_TRUE(PlbNetDiagnosticPingWithOptions("127.0.0.1", {}, nullptr)) << "no result record wanted";
}

TEST_F(Ping, AnAddressWithoutRouteIsNeverAnswered) {
    PingResult result;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PlbNetDiagnosticPingWithOptions("192.0.2.1", {2, 1, 32}, &result));
    EXPECT_EQ(result.received, 0u);
    EXPECT_TRUE(result.roundTripSeconds.empty());
    // Two echoes of at most 1 s each make 2 s, with one more as slack. A send refused for want of
    // a route skips the wait, so sent may stay 0 and is not checked.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "each echo waits at most 1 s";
}

TEST_F(Ping, AnAddressThatStopsAnsweringTimesEachEchoOut) {
    // Shows the address answering first, so the later silence comes from the switch and not from a
    // broken setup.
    ASSERT_TRUE(PlbNetDiagnosticPingWithOptions("127.0.0.1", {1, 1, 32}, nullptr));
    ASSERT_TRUE(testing::setEchoAnswered(false));
    PingResult result;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PlbNetDiagnosticPingWithOptions("127.0.0.1", {2, 0.2, 32}, &result));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.sent, 2u);
    EXPECT_EQ(result.received, 0u);
    // Echoes go out one after another, each waiting 0.2 s from its own start: 2 x 0.2 s = 400 ms.
    // A timed-out echo still counts as sent.
    EXPECT_GE(elapsed, std::chrono::milliseconds(400)) << "both echoes waited their timeout";
    ASSERT_TRUE(testing::setEchoAnswered(true));
    EXPECT_TRUE(PlbNetDiagnosticPingWithOptions("127.0.0.1", {1, 1, 32}, nullptr)) << "answers again";
}

TEST_F(Ping, BadRequestsSendNothing) {
    // Each row breaks one precondition: a target that is neither exactly localhost nor a dotted
    // IPv4 address, a zero count, a timeout that is not positive and finite, or a length one past
    // the limit. NaN fails every comparison while infinity passes the test for positive, so each
    // has its own row.
    const struct {
        const char* target;
        PingOptions options;
    } cases[] = {
        {"", {}},
        {"localhost.", {}},
        {"LOCALHOST", {}},
        {"::1", {}},
        {"127.0.0.1; reboot", {}},
        {"127.0.0.256", {}},
        {"127.0.0.1", {0, 1, 32}},
        {"127.0.0.1", {1, 0, 32}},
        {"127.0.0.1", {1, -1, 32}},
        {"127.0.0.1", {1, std::numeric_limits<double>::quiet_NaN(), 32}},
        {"127.0.0.1", {1, std::numeric_limits<double>::infinity(), 32}},
        {"127.0.0.1", {1, 1, kMaxPingDataLength + 1}},
    };
    for (const auto& c : cases) {
        PingResult result;
        // A stale value shows that the record is cleared even when the request is refused.
        result.sent = 7;
        EXPECT_FALSE(PlbNetDiagnosticPingWithOptions(c.target, c.options, &result)) << c.target;
        EXPECT_EQ(result.sent, 0u) << c.target;
    }
    // The limit itself is accepted, which with the last row pins the boundary.
    PingResult largest;
    EXPECT_TRUE(PlbNetDiagnosticPingWithOptions("127.0.0.1", {1, 1, kMaxPingDataLength}, &largest));
}

TEST_F(Ping, TheLoopbackNameIsTheLoopback) {
    PingResult result;
    EXPECT_TRUE(PlbNetDiagnosticPingWithOptions("localhost", {2, 1, 32}, &result));
    EXPECT_EQ(result.sent, 2u);
    EXPECT_EQ(result.received, 2u);
}

TEST_F(Ping, TrafficClassAndServiceTypeStillReachTheTarget) {
    PingOptions options{2, 1, 32};
    // 800 / 100 = 8 is capped to socket priority 6. The ping ignores a refused socket option, so
    // this test shows that the echoes still arrive, not that the options took effect.
    options.trafficClass = 800;
    options.serviceType = 0xb8;
    PingResult result;
    EXPECT_TRUE(PlbNetDiagnosticPingWithOptions("127.0.0.1", options, &result));
    EXPECT_EQ(result.received, 2u);
}

// The service type is the echoes' type-of-service byte, as a watcher of the
// namespace's ICMP sees them.
TEST_F(Ping, TheServiceTypeIsTheEchoesTypeOfService) {
    // Opened before the ping so that the kernel queues copies of the packets for it, and
    // non-blocking so that the recv loop below ends once the queue is empty.
    UniqueFd watch(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP));
    ASSERT_TRUE(watch);
    constexpr uint32_t kPayload = 77; // the size tells this test's echoes from any other
    PingOptions options{1, 1, kPayload};
    options.serviceType = 0xb8;
    ASSERT_TRUE(PlbNetDiagnosticPingWithOptions("127.0.0.1", options, nullptr));
    std::vector<int> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{watch.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        uint8_t packet[2048];
        for (ssize_t n; (n = ::recv(watch.get(), packet, sizeof packet, 0)) > 0;) {
            iphdr ip;
            std::memcpy(&ip, packet, sizeof ip);
            // ihl counts 4-byte words, so a header without options gives 5 * 4 + 8 + 77 = 105
            // bytes. A reply has the size of its request, so it can match as well.
            if (size_t(n) == size_t(ip.ihl) * 4 + sizeof(icmphdr) + kPayload) seen.push_back(ip.tos);
        }
    }
    ASSERT_FALSE(seen.empty()) << "no echo of the test seen within 5 s";
    for (int tos : seen) EXPECT_EQ(tos, 0xb8);
}

TEST(PingTrafficClass, MapsToTheSocketPriorities) {
    // 550 shows the division dropping its remainder, 800 and 900 the cap at 6, and -5 the floor at
    // 0.
    const std::pair<int64_t, int> cases[] = {{-5, 0}, {0, 0}, {100, 1}, {200, 2}, {550, 5}, {800, 6}, {900, 6}};
    for (const auto& [trafficClass, priority] : cases)
        EXPECT_EQ(PlbSocketPriorityForTrafficClass(trafficClass), priority) << trafficClass;
}

TEST(HostResolution, ResolvesLiteralsAndLocalNamesAndRefusesTheRest) {
    EXPECT_FALSE(PlbHostCreateWithName(""));
    // The explicit length keeps the NUL and the b; from the literal alone the string would be just
    // a.
    EXPECT_FALSE(PlbHostCreateWithName(std::string("a\0b", 3)));

    auto literal = PlbHostCreateWithName("192.0.2.7");
    ASSERT_TRUE(literal);
    EXPECT_FALSE(PlbHostGetAddressing(literal)) << "nothing before the resolution";
    ASSERT_TRUE(PlbHostStartInfoResolution(literal, kPlbHostAddresses));
    auto addresses = PlbHostGetAddressing(literal);
    ASSERT_TRUE(addresses);
    // The lookup asks for stream sockets; without that, getaddrinfo repeats an address for each
    // socket type.
    ASSERT_EQ(addresses->size(), 1u);
    EXPECT_EQ((*addresses)[0].ss_family, AF_INET);

    auto local = PlbHostCreateWithName("localhost");
    ASSERT_TRUE(PlbHostStartInfoResolution(local, kPlbHostAddresses));
    EXPECT_FALSE(PlbHostGetAddressing(local)->empty());

    // A reserved name never resolves (and this namespace has no resolver).
    auto missing = PlbHostCreateWithName("no-such-host.invalid");
    int error = 0;
    EXPECT_FALSE(PlbHostStartInfoResolution(missing, kPlbHostAddresses, &error));
    // The exact code depends on how the resolver fails, so any non-zero value will do.
    EXPECT_NE(error, 0);
    EXPECT_FALSE(PlbHostGetAddressing(missing));
    EXPECT_FALSE(PlbHostStartInfoResolution(nullptr, kPlbHostAddresses, &error));
    EXPECT_EQ(error, EAI_FAIL);
}

// A resolution again starts afresh: the addresses are the new ones only, and
// none once the name no longer resolves.
TEST(HostResolution, AResolutionAgainReplacesTheLast) {
    auto host = PlbHostCreateWithName("192.0.2.7");
    ASSERT_TRUE(host);
    ASSERT_TRUE(PlbHostStartInfoResolution(host, kPlbHostAddresses));
    ASSERT_TRUE(PlbHostStartInfoResolution(host, kPlbHostAddresses));
    ASSERT_TRUE(PlbHostGetAddressing(host));
    // Appending to the first result would give 2.
    EXPECT_EQ(PlbHostGetAddressing(host)->size(), 1u);
    // The name is read at each resolution, so changing the field makes the same host fail.
    host->name = "no-such-host.invalid";
    EXPECT_FALSE(PlbHostStartInfoResolution(host, kPlbHostAddresses));
    EXPECT_FALSE(PlbHostGetAddressing(host));
    // PlbHostGetAddressing goes by the resolved flag, so the list itself is checked too.
    EXPECT_TRUE(host->addresses.empty());
}

} // namespace
} // namespace tessel::urlloader
