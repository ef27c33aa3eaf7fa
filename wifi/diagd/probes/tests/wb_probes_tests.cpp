// The probes' rules and parsers as tables: the ping output parser (the
// platform tool's form, short and malformed lines), the local-address and
// double-NAT rules, the UrlLoader round-trip statistics, the DNS resolution
// and the network service order over the network preferences.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/netstate/preferences.h"
#include "platform/testing/network_namespace.h"
#include "wifi/diagd/probes/wb_probes.h"

namespace tessel::brisance {
namespace {

// The resolver finds nothing but local names here.
const std::string kPrivateNetwork = testing::enterPrivateNetwork();

// The parser's five figures, where nullopt means that the parser did not set the field. The
// constructor's defaults let a row name just the leading figures: {0.0} expects a loss and nothing
// else, {} expects nothing.
struct ParsedPing {
    using V = std::optional<double>;
    ParsedPing(V l = {}, V mn = {}, V a = {}, V mx = {}, V sd = {}) : loss(l), min(mn), avg(a), max(mx), stddev(sd) {}
    V loss, min, avg, max, stddev;
};

// Uses a fresh result for every text, so a figure that is present must come from this output. The
// getters are listed in the order of the constructor's parameters.
ParsedPing parse(std::string_view output) {
    auto r = WBPingResult::make();
    WBConnectivityProbes::parsePingOutputResult(output, r.get());
    return {r->packetLoss(), r->min(), r->avg(), r->max(), r->stddev()};
}

// The loss is the seventh blank-separated word of its line: in "3 packets transmitted, 3 packets
// received, 0.0% packet loss" six words come before "0.0%". The round-trip line carries four
// values split by slashes, in the order min, avg, max, stddev; with three of them none is taken.
// Lines are read one after another into the same result, which is why the last matching line
// decides.
TEST(PingOutputParser, ReadsTheSummaryAndRoundTripLines) {
    struct Case {
        const char* name;
        std::string output;
        ParsedPing want;
    };
    const Case cases[] = {
        {"the summary line", "3 packets transmitted, 3 packets received, 0.0% packet loss\n", {0.0}},
        {"the round-trip line", "round-trip min/avg/max/stddev = 1.203/2.511/4.002/1.147 ms\n",
         {std::nullopt, 1.203, 2.511, 4.002, 1.147}},
        {"a whole run of the platform tool",
         "PING 192.168.1.1 (192.168.1.1): 56 data bytes\n"
         "64 bytes from 192.168.1.1: icmp_seq=0 ttl=64 time=0.412 ms\n"
         "64 bytes from 192.168.1.1: icmp_seq=1 ttl=64 time=0.388 ms\n\n"
         "--- 192.168.1.1 ping statistics ---\n"
         "4 packets transmitted, 2 packets received, 50.0% packet loss\n"
         "round-trip min/avg/max/stddev = 0.388/0.400/0.412/0.012 ms\n",
         {50.0, 0.388, 0.400, 0.412, 0.012}},
        {"a full loss", "1 packets transmitted, 0 packets received, 100.0% packet loss\n", {100.0}},
        {"a short summary line is skipped", "1 packets transmitted, loss\n", {}},
        {"a short round-trip line is skipped", "round-trip min/avg\n", {}},
        {"too few round-trip values are skipped", "round-trip min/avg/max = 1/2/3 ms\n", {}},
        // Runs of blanks give empty words, which count: the percentage is
        // then no longer the seventh word.
        {"doubled blanks shift the words (the seventh is then \"received,\")", "3 packets  transmitted, 3 packets received, 0.0% packet loss",
         {0.0}},
        {"a later line wins", "1 packets transmitted, 1 packets received, 0.0% packet loss\n"
                              "2 packets transmitted, 1 packets received, 50.0% packet loss",
         {50.0}},
        {"a field that is not a number reads 0", "a b c d e f x% loss", {0.0}},
        {"no line end at all", "round-trip min/avg/max/stddev = 9/8/7/6 ms", {std::nullopt, 9, 8, 7, 6}},
        {"Linux's own summary is not the platform's", "1 packets transmitted, 1 received, 0% packet loss, time 0ms",
         {}},
        {"nothing", "", {}},
    };
    // The optionals are compared exactly, without a tolerance: nullopt equals nullopt alone, and a
    // parsed number has to be the same double as the literal in the table.
    for (const auto& c : cases) {
        const auto got = parse(c.output);
        EXPECT_EQ(got.loss, c.want.loss) << c.name;
        EXPECT_EQ(got.min, c.want.min) << c.name;
        EXPECT_EQ(got.avg, c.want.avg) << c.name;
        EXPECT_EQ(got.max, c.want.max) << c.name;
        EXPECT_EQ(got.stddev, c.want.stddev) << c.name;
    }
}

// Covers missing text, text that is not UTF-8 and a missing result object. One result is used for
// the three texts, so the single check on its loss covers them together.
TEST(PingOutputParser, LeavesTheResultAloneWithoutTextOrResult) {
    auto r = WBPingResult::make();
    WBConnectivityProbes::parsePingOutputResult(std::nullopt, r.get());
    WBConnectivityProbes::parsePingOutputResult(std::string_view("\xff\xfe 0.0% packet loss"), r.get());
    // A complete summary line followed by two bytes that are not valid UTF-8: no figure is taken
    // from the readable part either. It is a named string because the string_view needs the buffer
    // to outlive the call.
    const std::string notUTF8 = "1 packets transmitted, 1 packets received, 0.0% packet loss \xc0\xaf";
    WBConnectivityProbes::parsePingOutputResult(std::string_view(notUTF8), r.get());
    EXPECT_FALSE(r->packetLoss());
    WBConnectivityProbes::parsePingOutputResult(std::string_view("x"), nullptr); // no crash
}

// The rule works on the dotted parts and does not validate an address. The first part is read as a
// number up to the first character that is no digit, so "010" and "10x" count as 10 while "x10"
// does not. A second part must exist but may be empty for 10: "10." passes and "10" fails. For 192
// the second part must be 168, and nothing after it is needed.
TEST(LocalAddressRule, PrivateRangesAsTheRuleNamesThem) {
    const std::pair<const char*, bool> cases[] = {
        {"10.0.0.1", true},     {"192.168.1.1", true}, {"172.16.0.1", true},  {"172.20.1.1", false},
        {"172.31.0.1", false},  {"172.17.0.1", false}, {"192.169.0.1", false}, {"11.0.0.1", false},
        {"8.8.8.8", false},     {"10", false},         {"", false},           {"10.", true},
        {"192.168", true},      {"010.1.1.1", true},   {"10x.1.1.1", true},   {"x10.1.1.1", false},
        {"fe80::1", false},     {"198.51.100.1", false},
    };
    for (const auto& [address, local] : cases)
        EXPECT_EQ(WBConnectivityProbes::detectLocalIPv4Address(address), local) << address;
}

// Private hops are counted by line, and two are needed. A hop that prints "*" adds nothing, and
// neither does a public address such as 198.51.100.1. Where parentheses are used the address is
// taken from between them, and a line with them the wrong way round does not count.
TEST(DoubleNATRule, MoreThanOneLocalHop) {
    const std::pair<const char*, bool> cases[] = {
        {"traceroute to host (203.0.113.10), 2 hops max, 60 byte packets\n"
         " 1  _gateway (192.168.1.1)  0.402 ms\n",
         false},
        {"traceroute to host (203.0.113.10), 2 hops max, 60 byte packets\n"
         " 1  _gateway (192.168.1.1)  0.402 ms\n"
         " 2  10.0.0.1 (10.0.0.1)  0.911 ms\n",
         true},
        // The numeric form the wrapper asks for prints no parentheses.
        {"traceroute to 203.0.113.10 (203.0.113.10), 2 hops max, 60 byte packets\n"
         " 1  192.168.1.1  0.102 ms\n"
         " 2  10.0.0.1  0.160 ms\n",
         true},
        {"traceroute to 203.0.113.10 (203.0.113.10), 2 hops max, 60 byte packets\n"
         " 1  192.168.1.1  0.102 ms\n"
         " 2  *\n",
         false},
        {" 1  192.168.1.1  0.102 ms\n 2  198.51.100.1  0.160 ms\n", false},
        {"traceroute to 10.9.9.9 (10.9.9.9), 2 hops max\n 1  192.168.1.1  0.1 ms\n", true},
        {" 1  host (172.20.0.1)  1 ms\n 2  host (172.16.0.1)  1 ms\n", false},
        {" 1  a ) b ( 192.168.1.1\n 2 ) 10.0.0.1 (\n", false},
        {"(192.168.1.1)\n(10.0.0.1)\n", true},
        {"", false},
    };
    for (const auto& [output, doubleNAT] : cases)
        EXPECT_EQ(WBConnectivityProbes::isDoubleNATWithTracerouteOutput(output), doubleNAT) << output;
}

// The variance divides by the number of samples. For the first list the sum is 40 over 8 values,
// so the average is 5; the squared distances add up to 32, 32 / 8 is 4, and the root is 2.
// Dividing by 7 would give about 2.14.
TEST(RoundTripStatistics, PopulationFiguresWithUnsetZeros) {
    auto s = WBRoundTripStatisticsOf({2, 4, 4, 4, 5, 5, 7, 9});
    EXPECT_EQ(s.min, 2);
    EXPECT_EQ(s.max, 9);
    EXPECT_EQ(s.avg, 5);
    EXPECT_EQ(s.stddev, 2);
    // A running 0 counts as unset, so a zero reply never stays the minimum.
    s = WBRoundTripStatisticsOf({0, 3, 1});
    EXPECT_EQ(s.min, 1);
    EXPECT_EQ(s.max, 3);
    // Without samples the average is 0 / 0, so it and the deviation are NaN while min and max keep
    // their starting 0. Whoever shows these figures has to check for that.
    s = WBRoundTripStatisticsOf({});
    EXPECT_EQ(s.min, 0);
    EXPECT_EQ(s.max, 0);
    // NaN is unequal to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(s.avg));
    EXPECT_TRUE(std::isnan(s.stddev));
}

TEST(DNSResolution, LocalNamesAndLiteralsResolveOthersGiveNone) {
    // Stops the test if the private network could not be entered; the unknown name below might
    // otherwise be sent to the host's own resolver.
    ASSERT_EQ(kPrivateNetwork, "") << "the test needs root for its own network namespace";
    auto local = WBConnectivityProbes::performDNSResolution("localhost");
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->empty());
    // An address literal needs no lookup, and it comes back as a single IPv4 entry at the front.
    auto literal = WBConnectivityProbes::performDNSResolution("203.0.113.10");
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal->front().ss_family, AF_INET);
    // The .invalid domain is reserved and has no hosts. A failed lookup gives nullopt and not an
    // empty list, and so does an empty name.
    EXPECT_FALSE(WBConnectivityProbes::performDNSResolution("no-such-host.invalid"));
    EXPECT_FALSE(WBConnectivityProbes::performDNSResolution(""));
}

// Works on a preferences file of its own. The fixture edits it through prefs_, while the probe's
// functions are given just the file's name, so the two sides meet in what has been committed.
class NetworkServiceOrder : public ::testing::Test {
protected:
    void SetUp() override { prefs_ = netstate::Preferences::create("probes-tests", kFile); }
    // The file outlasts a test, so its keys are removed and the removal committed; otherwise the
    // next test would start with this one's sets.
    void TearDown() override {
        for (const auto& key : prefs_->copyKeyList()) (void)prefs_->removeValue(key);
        (void)prefs_->commitChanges();
    }
    // Builds Sets / S / Network / Global / IPv4 / ServiceOrder and makes S the current set. A null
    // order leaves out the ServiceOrder key but keeps the IPv4 entry around it. The assertions
    // leave this helper alone, not the calling test.
    void writeSet(prim::Ref<prim::Value> order) {
        auto ipv4 = prim::Dictionary::make();
        if (order) ipv4->set("ServiceOrder", order);
        auto set = prim::dict({{"Network", prim::dict({{"Global", prim::dict({{"IPv4", ipv4}})}})}});
        ASSERT_TRUE(prefs_->setValue("Sets", prim::dict({{"S", set}})).ok());
        // The current set is named by a path into the same tree, which a reader has to follow to
        // find the order.
        ASSERT_TRUE(prefs_->setValue("CurrentSet", "/Sets/S").ok());
        ASSERT_TRUE(prefs_->commitChanges().ok());
    }
    static constexpr const char* kFile = "probes-order.plist";
    netstate::PreferencesPtr prefs_;
};

// Writing replaces the whole list: the new order swaps the two services and adds VPN, which was
// not there before.
TEST_F(NetworkServiceOrder, ReadsAndWritesTheCurrentSetsOrder) {
    writeSet(prim::array({"WIFI", "ETH"}));
    EXPECT_EQ(WBConnectivityProbes::networkServiceOrder(kFile), (std::vector<std::string>{"WIFI", "ETH"}));
    ASSERT_TRUE(WBConnectivityProbes::setNetworkServiceOrder({"ETH", "WIFI", "VPN"}, kFile));
    EXPECT_EQ(WBConnectivityProbes::networkServiceOrder(kFile), (std::vector<std::string>{"ETH", "WIFI", "VPN"}));
    // The probe changed the file through its own session, so this one has to pick up the new
    // contents before it looks at them.
    prefs_->synchronize();
    auto sets = prim::cast<prim::Dictionary>(prefs_->getValue("Sets"));
    ASSERT_TRUE(sets);
    EXPECT_TRUE(sets->getDict("S")) << "the set keeps its place";
}

// An empty list and a missing key read alike, as no order. Writing needs a current set that
// exists: it can add a missing order to one, but it does not create the set.
TEST_F(NetworkServiceOrder, AnEmptyOrMissingOrderIsNoneAndNoSetCannotBeWritten) {
    writeSet(prim::Array::make());
    EXPECT_FALSE(WBConnectivityProbes::networkServiceOrder(kFile)) << "empty";
    writeSet(nullptr);
    EXPECT_FALSE(WBConnectivityProbes::networkServiceOrder(kFile)) << "missing";
    ASSERT_TRUE(WBConnectivityProbes::setNetworkServiceOrder({"WIFI"}, kFile)) << "the entity is made";
    EXPECT_EQ(WBConnectivityProbes::networkServiceOrder(kFile), (std::vector<std::string>{"WIFI"}));

    // Points the current set at an entry that is not in the tree, so both reading and writing have
    // nothing to act on.
    ASSERT_TRUE(prefs_->setValue("CurrentSet", "/Sets/Gone").ok());
    ASSERT_TRUE(prefs_->commitChanges().ok());
    EXPECT_FALSE(WBConnectivityProbes::networkServiceOrder(kFile));
    EXPECT_FALSE(WBConnectivityProbes::setNetworkServiceOrder({"WIFI"}, kFile));
    EXPECT_FALSE(WBConnectivityProbes::networkServiceOrder("no-such-file.plist"));
    // A file name that climbs out of its folder is refused, even with a valid order.
    EXPECT_FALSE(WBConnectivityProbes::setNetworkServiceOrder({"WIFI"}, "../escape.plist"));
}

} // namespace
} // namespace tessel::brisance
