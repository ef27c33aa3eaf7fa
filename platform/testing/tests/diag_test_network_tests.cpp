// The test network of the Wi-Fi diagnostics: it comes up, routes, names,
// serves and breaks as its probes expect, and leaves nothing behind.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "platform/base/process.h"
#include "platform/systools/systools.h"
#include "platform/testing/diag_dns.h"
#include "platform/testing/diag_test_network.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;
using Node = DiagTestNetwork::Node;
using Link = DiagTestNetwork::Link;

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The hop addresses of "traceroute -n" output, in order ("*" for none).
std::vector<std::string> hops(const std::string& output) {
    std::vector<std::string> out;
    for (const auto& line : lines(output)) {
        std::stringstream words(line);
        std::string number, address;
        if (!(words >> number >> address) || number.find_first_not_of("0123456789") != std::string::npos) continue;
        out.push_back(address);
    }
    return out;
}

// The probe's DNS reader over replies made here: what it takes and what it
// refuses, including every truncation of a good reply.
TEST(DiagDnsTest, AnswersOfReplies) {
    const std::string question = diag_dns::query(0x1234, "connectivity-check.corvex.com");
    ASSERT_EQ(question.size(), 12u + 31u + 4u);
    EXPECT_EQ(diag_dns::query(1, "a..b"), "");
    EXPECT_EQ(diag_dns::query(1, std::string(64, 'a') + ".com"), "");
    auto reply = [&](uint8_t rcode, std::vector<std::string> records) {
        std::string r = question;
        r[2] = char(0x81); // an answer, recursion desired
        r[3] = char(0x80 | rcode);
        r[7] = char(records.size());
        for (const auto& rec : records) r += rec;
        return r;
    };
    // A name pointer to the question, type, class IN, TTL, data.
    auto record = [](uint16_t type, std::string data) {
        std::string r = {char(0xc0), 0x0c, char(type >> 8), char(type & 0xff), 0, 1, 0, 0, 0, 60, 0,
                         char(data.size())};
        return r + data;
    };
    const std::string a1 = record(1, std::string("\xcb\x00\x71\x0a", 4));
    const std::string a2 = record(1, std::string("\x08\x08\x08\x08", 4));
    const std::string cname = record(5, std::string("\x03www\xc0\x0c", 6));
    auto of = [](const std::string& r, uint16_t id = 0x1234) {
        return diag_dns::answers(reinterpret_cast<const uint8_t*>(r.data()), r.size(), id);
    };
    struct Case {
        const char* what;
        std::string reply;
        uint16_t id;
        std::vector<std::string> addresses;
    };
    const std::vector<Case> cases = {
        {"one address", reply(0, {a1}), 0x1234, {"203.0.113.10"}},
        {"two, in order", reply(0, {a1, a2}), 0x1234, {"203.0.113.10", "8.8.8.8"}},
        {"a CNAME is passed over", reply(0, {cname, a2}), 0x1234, {"8.8.8.8"}},
        {"another query's id", reply(0, {a1}), 0x4321, {}},
        {"no such name", reply(3, {}), 0x1234, {}},
        {"a question, not an answer", question, 0x1234, {}},
        {"a record longer than the reply", reply(0, {record(1, "\x01\x02\x03\x04").substr(0, 15)}), 0x1234, {}},
        {"more answers counted than there are", reply(0, {a1}).replace(7, 1, 1, char(9)), 0x1234, {"203.0.113.10"}},
    };
    for (const auto& c : cases) EXPECT_EQ(of(c.reply, c.id), c.addresses) << c.what;
    const std::string whole = reply(0, {a1, a2});
    for (size_t n = 0; n < whole.size(); ++n) EXPECT_LE(of(whole.substr(0, n)).size(), 1u) << n;
}

class DiagTestNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = DiagTestNetwork::unavailableReason(); !why.empty()) GTEST_SKIP() << why;
    }
    void bringUp(const DiagTestNetwork::Options& options = {}) {
        std::string error;
        net_ = DiagTestNetwork::create(options, &error);
        ASSERT_TRUE(net_) << error;
    }
    DiagTestNetwork::Run inClient(std::vector<std::string> argv) { return net_->runIn(Node::Client, std::move(argv)); }
    ::testing::AssertionResult pings(const std::string& address) {
        const auto r = inClient({"ping", "-n", "-c", "1", "-W", "2", address});
        if (r.status == 0) return ::testing::AssertionSuccess() << r.output;
        return ::testing::AssertionFailure() << r.output << inClient({"ip", "neigh"}).output
                                             << inClient({"ip", "-o", "link"}).output;
    }
    // The root's tools (the platform paths, as the daemon runs them).
    std::string tool(const std::string& path) { return (testRoot() / fs::path(path).relative_path()).string(); }

    std::unique_ptr<DiagTestNetwork> net_;
};

TEST_F(DiagTestNetworkTest, ClientHasTheWiFiInterfaceAndReachesTheRouter) {
    bringUp();
    const auto link = inClient({"ip", "-4", "-o", "addr", "show", "dev", "en0"});
    ASSERT_EQ(link.status, 0) << link.output;
    EXPECT_TRUE(contains(link.output, "inet 192.168.1.20/24")) << link.output;
    const auto route = inClient({"ip", "route", "show", "default"});
    EXPECT_TRUE(contains(route.output, "default via 192.168.1.1 dev en0")) << route.output;

    const auto ping = inClient({"ping", "-n", "-c", "2", "-W", "2", "192.168.1.1"});
    EXPECT_EQ(ping.status, 0) << ping.output;
    EXPECT_TRUE(contains(ping.output, "2 received")) << ping.output;
    // And on through both routers to every far address.
    for (const auto& a : net_->options().farAddresses) EXPECT_TRUE(pings(a)) << a;
    EXPECT_TRUE(pings(net_->options().webAddress));
    // The machine's own network is not reachable from here.
    EXPECT_FALSE(contains(inClient({"ip", "-o", "link"}).output, "eth0"));
}

TEST_F(DiagTestNetworkTest, TracerouteSeesTwoPrivateHopsBeforeTheFarHost) {
    bringUp();
    const auto direct = inClient({"traceroute", "-n", "-m", "5", "-w", "2", "-q", "1", net_->options().webAddress});
    ASSERT_EQ(direct.status, 0) << direct.output;
    EXPECT_EQ(hops(direct.output), (std::vector<std::string>{"192.168.1.1", "10.0.0.1", "203.0.113.10"}))
        << direct.output;

    // The diagnostics' own call through the root's adapter, by name, two
    // hops at most: both private.
    ASSERT_TRUE(systools::install(testRoot()));
    const auto probe = inClient({tool("/usr/sbin/traceroute"), "-n", "-m", "2", "-i", "en0", "-w", "1", "-q", "1",
                                 net_->webHostName()});
    ASSERT_EQ(probe.status, 0) << probe.output;
    EXPECT_EQ(hops(probe.output), (std::vector<std::string>{"192.168.1.1", "10.0.0.1"})) << probe.output;
}

TEST_F(DiagTestNetworkTest, NamesResolveThroughDnsmasq) {
    DiagTestNetwork::Options options;
    options.extraHosts = {{"speed.corvex.test", "203.0.113.10"}, {"far.corvex.test", "198.51.100.2"}};
    bringUp(options);
    struct Case {
        std::string name;
        std::vector<std::string> addresses;
    };
    const std::vector<Case> cases = {
        {"connectivity-check.corvex.com", {"203.0.113.10"}},
        {"www.corvex.com", {"203.0.113.10"}},
        {"speed.corvex.test", {"203.0.113.10"}},
        {"far.corvex.test", {"198.51.100.2"}},
        {"unknown.example.org", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net_->resolve(c.name), c.addresses) << c.name;
        // The client's own resolver asks the same server.
        const auto r = inClient({"getent", "ahostsv4", c.name});
        if (c.addresses.empty()) {
            EXPECT_NE(r.status, 0) << c.name << ": " << r.output;
        } else {
            EXPECT_EQ(r.status, 0) << c.name << ": " << r.output;
            EXPECT_TRUE(contains(r.output, c.addresses.front())) << r.output;
        }
    }
    EXPECT_TRUE(contains(readFile(net_->directory() / "dnsmasq.log"), "query[A] connectivity-check.corvex.com"));
}

TEST_F(DiagTestNetworkTest, CurlFetchesThePageOverHttpsWithTheRootsTrust) {
    bringUp();
    ASSERT_TRUE(systools::install(testRoot()));
    const std::vector<std::string> curl = {tool("/usr/local/bin/curl"), "-sS", "--interface", "en0", net_->webURL()};

    // Without the network's authority the certificate is refused (curl's
    // status 60), with it the page comes.
    auto refused = inClient(curl);
    EXPECT_EQ(refused.status, 60) << refused.output;
    ASSERT_TRUE(net_->installTrust(testRoot()));
    EXPECT_TRUE(fs::exists(systools::trustStore(testRoot())));
    auto fetched = inClient(curl);
    EXPECT_EQ(fetched.status, 0) << fetched.output;
    EXPECT_EQ(fetched.output, DiagTestNetwork::pageText());
    // Every web host name and plain HTTP as well.
    for (const auto& host : net_->options().webHostNames) {
        auto r = inClient({tool("/usr/local/bin/curl"), "-sS", "https://" + host + "/"});
        EXPECT_EQ(r.output, DiagTestNetwork::pageText()) << host;
    }
    EXPECT_EQ(inClient({tool("/usr/local/bin/curl"), "-sS", net_->webURL(false)}).output, DiagTestNetwork::pageText());
}

TEST_F(DiagTestNetworkTest, ALinkTakenDownFailsProbesAcrossIt) {
    bringUp();
    struct Case {
        Link link;
        std::string reachable;   // still answers with the link down
        std::string unreachable; // beyond the link
    };
    const std::vector<Case> cases = {
        {Link::ClientRouter, "", "192.168.1.1"},
        {Link::RouterUpstream, "192.168.1.1", "10.0.0.1"},
        {Link::UpstreamFar, "10.0.0.1", "8.8.8.8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unreachable);
        ASSERT_TRUE(net_->setLinkUp(c.link, false));
        EXPECT_FALSE(pings(c.unreachable));
        if (!c.reachable.empty()) EXPECT_TRUE(pings(c.reachable));
        if (c.link == Link::ClientRouter) {
            EXPECT_TRUE(net_->resolve(net_->webHostName(), std::chrono::milliseconds(500)).empty());
            EXPECT_FALSE(net_->connects(net_->options().webAddress, 443, std::chrono::milliseconds(500)));
        }
        ASSERT_TRUE(net_->setLinkUp(c.link, true));
        EXPECT_TRUE(pings(c.unreachable));
    }
}

TEST_F(DiagTestNetworkTest, ServesTheSpeedTestFiles) {
    DiagTestNetwork::Options options;
    options.speedTestFiles = true;
    const std::string row =
        "<server url=\"http://connectivity-check.corvex.com/speedtest/upload.php\" lat=\"1.5\" lon=\"2.5\" "
        "cc=\"NZ\" />\n";
    options.files = {{"speedtest-servers-static.php", row}};
    bringUp(options);
    // Served as it stands, never run.
    EXPECT_EQ(inClient({"curl", "-sS", net_->webURL(false) + "speedtest-servers-static.php"}).output, row);
    const std::string base = "http://" + net_->webHostName() + "/speedtest/";
    for (int side : {350, 1000, 3000}) {
        const std::string file = "random" + std::to_string(side) + "x" + std::to_string(side) + ".jpg";
        auto r = inClient({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", base + file});
        EXPECT_EQ(r.output, "200 " + std::to_string(DiagTestNetwork::speedTestPictureBytes(side))) << file;
    }
    const auto missing = inClient({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", base + "random1x1.jpg"});
    EXPECT_EQ(missing.output, "404");

    // Uploads of a known length and streamed ones (chunked, as a body
    // stream goes) are taken whole.
    const fs::path payload = net_->directory() / "payload";
    std::ofstream(payload, std::ofstream::binary) << std::string(1048576, 'x');
    const std::string small = (net_->directory() / "small").string();
    std::ofstream(small, std::ofstream::binary) << std::string(20, 'y');
    EXPECT_EQ(inClient({"curl", "-sS", "--data-binary", "@" + small, net_->speedTestUploadURL()}).output, "size=20\n");
    // And over HTTPS, trusting the network's authority.
    EXPECT_EQ(inClient({"curl", "-sS", "--cacert", net_->trustFile().string(), "--data-binary", "@" + small,
                        "https://" + net_->webHostName() + "/speedtest/upload.php"})
                  .output,
              "size=20\n");
    EXPECT_EQ(inClient({"curl", "-sS", "--data-binary", "@" + payload.string(), net_->speedTestUploadURL()}).output,
              "size=1048576\n");
    EXPECT_EQ(inClient({"curl", "-sS", "-H", "Transfer-Encoding: chunked", "--data-binary", "@" + payload.string(),
                        net_->speedTestUploadURL()})
                  .output,
              "size=1048576\n");
}

// Options that would put text where it is not meant to go, or addresses
// the routes cannot carry, make no network.
TEST(DiagTestNetworkOptionsTest, RefusesOptionsItCannotCarry) {
    struct Case {
        const char* what;
        std::function<void(DiagTestNetwork::Options&)> change;
    };
    const std::vector<Case> cases = {
        {"client outside the router's /24", [](auto& o) { o.clientAddress = "10.1.2.3"; }},
        {"client on the router's address", [](auto& o) { o.clientAddress = "192.168.1.1"; }},
        {"client on the broadcast address", [](auto& o) { o.clientAddress = "192.168.1.255"; }},
        {"not an address", [](auto& o) { o.webAddress = "203.0.113"; }},
        {"a far address that is not one", [](auto& o) { o.farAddresses.push_back("8.8.8.8/8"); }},
        {"a name with a comma", [](auto& o) { o.webHostNames = {"a.com,1.2.3.4"}; }},
        {"a name with a space", [](auto& o) { o.extraHosts = {{"a b", "1.2.3.4"}}; }},
        {"no name", [](auto& o) { o.webHostNames.clear(); }},
        {"an interface name too long", [](auto& o) { o.interfaceName = "averylonginterface"; }},
        {"a directory with a quote", [](auto& o) { o.directory = "/tmp/a\"b"; }},
        {"a file above the site", [](auto& o) { o.files = {{"../outside.txt", "x"}}; }},
        {"a file by absolute path", [](auto& o) { o.files = {{"/etc/outside.txt", "x"}}; }},
        {"a file that climbs out", [](auto& o) { o.files = {{"a/../../outside.txt", "x"}}; }},
        {"a file without a name", [](auto& o) { o.files = {{"", "x"}}; }},
    };
    for (const auto& c : cases) {
        DiagTestNetwork::Options options;
        c.change(options);
        std::string error;
        EXPECT_FALSE(DiagTestNetwork::create(options, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// A step that fails once the namespaces exist (an address given twice)
// takes back what was made.
TEST_F(DiagTestNetworkTest, AFailedSetUpRemovesWhatItMade) {
    DiagTestNetwork::Options options;
    options.farAddresses.push_back(options.webAddress);
    std::string error;
    EXPECT_FALSE(DiagTestNetwork::create(options, &error));
    EXPECT_TRUE(contains(error, "addr add 203.0.113.10/32")) << error;
    const std::string ours = "dtn" + std::to_string(::getpid()) + "-";
    const auto left = DiagTestNetwork::existingNamespaces();
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [&](const std::string& n) { return n.rfind(ours, 0) == 0; }));
}

// A thread moved into the client runs there, with the client's resolver,
// and so does what it starts; the rest of the process and the machine see
// nothing of it, and the thread comes back.
TEST_F(DiagTestNetworkTest, ClientScopeMovesOneThreadIn) {
    bringUp();
    auto netOf = [] { return fs::read_symlink("/proc/thread-self/ns/net").string(); };
    const std::string before = netOf();
    const std::string resolv = readFile("/etc/resolv.conf");
    // A thread that runs already when this one moves.
    std::promise<void> look;
    std::string elsewhere, elsewhereResolv;
    std::thread other([&, asked = look.get_future()]() mutable {
        asked.wait();
        elsewhere = netOf();
        elsewhereResolv = readFile("/etc/resolv.conf");
    });
    bool asked = false;
    auto ask = [&] {
        if (!std::exchange(asked, true)) look.set_value();
        if (other.joinable()) other.join();
    };
    // Also when an assertion leaves early.
    struct Finally {
        std::function<void()> run;
        ~Finally() { run(); }
    } finally{ask};
    {
        auto scope = net_->enterClient();
        ASSERT_TRUE(scope) << scope.error();
        EXPECT_NE(netOf(), before);
        EXPECT_TRUE(contains(readFile("/etc/resolv.conf"), "nameserver 192.168.1.1"));
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        ASSERT_EQ(::getaddrinfo("connectivity-check.corvex.com", nullptr, &hints, &found), 0);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
        ::freeaddrinfo(found);
        EXPECT_STREQ(text, "203.0.113.10");
        // A child of the thread: in the client, without "ip netns exec".
        EXPECT_EQ(std::system("ping -n -c 1 -W 2 192.168.1.1 >/dev/null 2>&1"), 0);
        EXPECT_TRUE(contains(readFile("/sys/class/net/en0/operstate"), "up"));
        // The process's other threads stay outside.
        ask();
        EXPECT_EQ(elsewhere, before);
        EXPECT_EQ(elsewhereResolv, resolv);
    }
    EXPECT_EQ(netOf(), before);
    EXPECT_EQ(readFile("/etc/resolv.conf"), resolv);
}

// A thread that started threads while in the client (a daemon's client
// does: its queues) still comes back to its own mounts and network, and
// can enter again: its threads share its filesystem context.
TEST_F(DiagTestNetworkTest, ClientScopeComesBackAfterStartingThreads) {
    bringUp();
    auto nsOf = [](const char* kind) { return fs::read_symlink(std::string("/proc/thread-self/ns/") + kind).string(); };
    const std::string net = nsOf("net"), mnt = nsOf("mnt");
    const std::string resolv = readFile("/etc/resolv.conf");
    std::promise<void> done;
    std::thread started;
    for (int round = 0; round < 2; ++round) {
        auto scope = net_->enterClient();
        ASSERT_TRUE(scope) << "round " << round << ": " << scope.error();
        EXPECT_NE(nsOf("net"), net);
        EXPECT_NE(nsOf("mnt"), mnt);
        EXPECT_TRUE(contains(readFile("/etc/resolv.conf"), "nameserver 192.168.1.1"));
        // Alive past the scope's end.
        if (round == 0) started = std::thread([ended = done.get_future()]() mutable { ended.wait(); });
    }
    EXPECT_EQ(nsOf("net"), net);
    EXPECT_EQ(nsOf("mnt"), mnt);
    EXPECT_EQ(readFile("/etc/resolv.conf"), resolv);
    done.set_value();
    started.join();
}

TEST_F(DiagTestNetworkTest, TeardownLeavesNoNamespaceVethOrProcess) {
    bringUp();
    const auto names = net_->namespaces();
    const pid_t servers[] = {net_->dnsServerPid(), net_->webServerPid()};
    for (pid_t p : servers) ASSERT_GT(p, 0);
    EXPECT_EQ(net_->teardown(), "");
    const auto left = DiagTestNetwork::existingNamespaces();
    for (const auto& n : names) {
        EXPECT_EQ(std::find(left.begin(), left.end(), n), left.end()) << n;
        EXPECT_FALSE(fs::exists("/run/netns/" + n)) << n;
        EXPECT_FALSE(fs::exists("/etc/netns/" + n)) << n;
    }
    for (pid_t p : servers) EXPECT_NE(::kill(p, 0), 0) << p;
    // The veth pairs lived only in the namespaces: none reached this one,
    // and none is left in any.
    std::ifstream dev("/proc/net/dev");
    std::string text((std::istreambuf_iterator<char>(dev)), std::istreambuf_iterator<char>());
    for (const char* name : {"en0:", "lan0:", "wan0:"}) EXPECT_FALSE(contains(text, name)) << name;
    EXPECT_EQ(net_->teardown(), "") << "a second teardown finds nothing to do";
}

// A test killed before its teardown takes its servers along, and the next
// network removes its namespaces and resolver file.
TEST_F(DiagTestNetworkTest, AKilledTestLeavesNothingRunning) {
    const std::string said = lineOfKilledCopy(
        [] {
            auto net = DiagTestNetwork::create();
            if (!net) return std::string("0 0 none");
            const std::string line = std::to_string(net->dnsServerPid()) + " " + std::to_string(net->webServerPid()) +
                                     " " + net->name(Node::Client);
            (void)net.release(); // left running: the copy is killed with it
            return line;
        },
        std::chrono::seconds(90));
    std::stringstream in(said);
    pid_t dns = 0, web = 0;
    std::string client;
    in >> dns >> web >> client;
    ASSERT_GT(dns, 0) << said;
    ASSERT_GT(web, 0) << said;
    // Gone, or at most a zombie waiting for whoever reaps orphans.
    EXPECT_TRUE(
        waitFor([&] { return !process::isRunning(dns) && !process::isRunning(web); }, std::chrono::seconds(10)));
    bringUp();
    const auto all = DiagTestNetwork::existingNamespaces();
    EXPECT_EQ(std::find(all.begin(), all.end(), client), all.end()) << client;
    EXPECT_FALSE(fs::exists("/etc/netns/" + client));
}

TEST_F(DiagTestNetworkTest, NetworksAreNamedApartAndAKilledTestsAreRemoved) {
    // What a test killed before its teardown left: a namespace named for a
    // process that is gone.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string stale = "dtn" + std::to_string(gone) + "-0-c";
    ASSERT_EQ(std::system(("ip netns add " + stale).c_str()), 0);

    bringUp();
    std::string error;
    auto second = DiagTestNetwork::create({}, &error);
    ASSERT_TRUE(second) << error;
    const auto all = DiagTestNetwork::existingNamespaces();
    EXPECT_EQ(std::find(all.begin(), all.end(), stale), all.end()) << "the stale namespace is removed";
    for (const auto& n : second->namespaces()) EXPECT_NE(std::find(all.begin(), all.end(), n), all.end()) << n;
    for (size_t i = 0; i < 4; ++i) EXPECT_NE(net_->namespaces()[i], second->namespaces()[i]);
    // Both serve at once, each its own.
    EXPECT_EQ(net_->resolve("connectivity-check.corvex.com"), std::vector<std::string>{"203.0.113.10"});
    EXPECT_EQ(second->resolve("connectivity-check.corvex.com"), std::vector<std::string>{"203.0.113.10"});
    ASSERT_TRUE(second->setLinkUp(Link::ClientRouter, false));
    EXPECT_TRUE(pings("192.168.1.1")) << "the first network keeps its link";
    EXPECT_EQ(second->teardown(), "");
}

// Not a check: real tool output from this network for the probes' fuzz
// seeds (see the README), written where TESSEL_DIAG_SEEDS_DIR says.
TEST_F(DiagTestNetworkTest, DISABLED_WriteProbeSeeds) {
    const char* dir = ::getenv("TESSEL_DIAG_SEEDS_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "TESSEL_DIAG_SEEDS_DIR is not set";
    bringUp();
    ASSERT_TRUE(systools::install(testRoot()));
    const fs::path out(dir);
    // The network's own DNS probe reads dnsmasq's replies (its fuzz seeds).
    fs::create_directories(out / "dns_reply");
    const std::pair<const char*, uint16_t> questions[] = {
        {"connectivity-check.corvex.com", 0x1234}, {"www.corvex.com", 0x0001}, {"unknown.example.org", 0xbeef}};
    for (const auto& [question, id] : questions) {
        const std::string reply = net_->dnsReply(question, id);
        EXPECT_FALSE(reply.empty()) << question;
        std::ofstream(out / "dns_reply" / (std::string(question) + ".bin"), std::ofstream::binary) << reply;
    }
    fs::create_directories(out / "ping_output");
    fs::create_directories(out / "traceroute_output");
    // What the probes read is the tool's standard output. 10.9.9.9 goes
    // round to the far host, which does not forward: no answer, no hop.
    auto save = [&](const std::string& kind, const std::string& file, const std::string& command) {
        auto r = inClient({"sh", "-c", command});
        std::ofstream(out / kind / file, std::ofstream::binary) << r.output;
        EXPECT_FALSE(r.output.empty()) << command;
    };
    const std::string ping = tool("/sbin/ping"), traceroute = tool("/usr/sbin/traceroute");
    save("ping_output", "linux_router.txt", "ping -n -c 3 -i 0.2 -W 2 192.168.1.1 2>/dev/null");
    save("ping_output", "linux_reference_size120.txt", "ping -n -c 2 -i 0.2 -s 120 8.8.8.8 2>/dev/null");
    save("ping_output", "linux_unanswered.txt", "ping -n -c 2 -i 0.2 -w 2 10.9.9.9 2>/dev/null");
    save("ping_output", "platform_router.txt",
         ping + " -c 3 -b en0 -i 0.2 -t 2.00 -W 1000 -s 56 192.168.1.1 2>/dev/null");
    save("ping_output", "platform_vo_reference.txt",
         ping + " -c 4 -b en0 -k VO -i 0.2 -t 3.00 -W 500 -s 64 1.1.1.1 2>/dev/null");
    save("ping_output", "platform_unanswered.txt",
         ping + " -c 2 -b en0 -i 0.2 -t 2.00 -W 500 -s 56 10.9.9.9 2>/dev/null");
    save("traceroute_output", "platform_double_nat.txt",
         traceroute + " -n -m 2 -i en0 -w 1 -q 1 connectivity-check.corvex.com 2>/dev/null");
    save("traceroute_output", "platform_three_queries.txt",
         traceroute + " -n -m 4 -i en0 -w 1 -q 3 8.8.8.8 2>/dev/null");
    save("traceroute_output", "linux_names.txt", "traceroute -m 4 -w 1 -q 1 connectivity-check.corvex.com 2>/dev/null");
    save("traceroute_output", "linux_two_queries.txt", "traceroute -n -m 3 -w 1 -q 2 9.9.9.9 2>/dev/null");
    save("traceroute_output", "linux_unanswered_hops.txt", "traceroute -n -m 6 -w 1 -q 1 10.9.9.9 2>/dev/null");

    // With the router's link down: nothing answers.
    ASSERT_TRUE(net_->setLinkUp(Link::ClientRouter, false));
    save("ping_output", "linux_link_down.txt", "ping -n -c 2 -i 0.2 -w 2 192.168.1.1 2>/dev/null");
    save("ping_output", "platform_link_down.txt",
         ping + " -c 2 -b en0 -i 0.2 -t 2.00 -W 500 -s 56 192.168.1.1 2>/dev/null");
    save("traceroute_output", "platform_link_down.txt",
         traceroute + " -n -m 2 -i en0 -w 1 -q 1 203.0.113.10 2>/dev/null");
}

} // namespace
} // namespace tessel::testing
