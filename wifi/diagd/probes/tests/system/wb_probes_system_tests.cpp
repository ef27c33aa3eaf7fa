// The connectivity tests against a network of the test's own: this
// process's network namespace is the client (its interface "en0",
// 192.168.1.20, routed through 192.168.1.1), a router namespace routes on
// to a second private router (10.0.0.1), which routes to a far namespace
// holding the connectivity-check host (203.0.113.10, HTTPS by openssl's
// test server with a certificate made here and trusted by the test root)
// and the reference servers (203.0.113.1 to 4). The platform's ping,
// traceroute and curl are the systools adapters over the Debian tools.
// Taking the router's link down fails the probes for real.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_task.h"
#include "platform/testing/network_namespace.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/probes/tests/wb_probes_test_context.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;
using probes_test::TestContext;

const std::string kPrivateNetwork = testing::enterPrivateNetwork();

int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

const std::string kSuffix = std::to_string(::getpid());
const std::string kRouter = "wbr1-" + kSuffix;
const std::string kRouter2 = "wbr2-" + kSuffix;
const std::string kFar = "wbfar-" + kSuffix;
const char* kHost = "203.0.113.10";

bool canConnect(const char* address, int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address, &to.sin_addr);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::close(s);
    return ok;
}

// Namespaces a crashed run of this test left behind: their process is gone.
void removeStaleNamespaces() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/run/netns", ec)) {
        const std::string name = entry.path().filename().string();
        for (const char* prefix : {"wbr1-", "wbr2-", "wbfar-"}) {
            if (name.rfind(prefix, 0) != 0) continue;
            const std::string pid = name.substr(std::string(prefix).size());
            if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos &&
                !fs::exists("/proc/" + pid))
                sh("ip netns del " + name);
        }
    }
}

class ProbesNetwork : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!kPrivateNetwork.empty()) return skip("no network namespace of the test's own: " + kPrivateNetwork);
        for (const char* tool : {"ip", "ping", "traceroute", "curl", "openssl"})
            if (sh(std::string("command -v ") + tool) != 0) return skip(std::string(tool) + " is not installed");
        if (!fs::exists(paths::program("tessel_systool"))) return skip("the platform tools' adapter is not built");
        removeStaleNamespaces();
        if (sh("ip netns add " + kRouter) != 0) return skip("ip netns add is not permitted");
        up_ = build();
        if (!up_) skip_ = "the test network could not be made";
    }
    static void TearDownTestSuite() {
        if (server_ > 0) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, nullptr, 0);
            server_ = -1;
        }
        for (const auto& ns : {kRouter, kRouter2, kFar}) sh("ip netns del " + ns);
        sh("ip link del en0");
    }
    static void skip(std::string why) { skip_ = std::move(why); }

    static bool build() {
        const auto in = [](const std::string& ns, const std::string& command) {
            return sh("ip -n " + ns + " " + command) == 0;
        };
        const auto exec = [](const std::string& ns, const std::string& command) {
            return sh("ip netns exec " + ns + " " + command) == 0;
        };
        bool ok = sh("ip netns add " + kRouter2) == 0 && sh("ip netns add " + kFar) == 0;
        ok = ok && sh("ip link add en0 type veth peer name r1c netns " + kRouter) == 0 &&
             sh("ip addr add 192.168.1.20/24 dev en0") == 0 && sh("ip link set en0 up") == 0 &&
             sh("ip route add default via 192.168.1.1") == 0;
        ok = ok && in(kRouter, "addr add 192.168.1.1/24 dev r1c") && in(kRouter, "link set r1c up") &&
             in(kRouter, "link set lo up") && in(kRouter, "link add r1w type veth peer name r2l netns " + kRouter2) &&
             in(kRouter, "addr add 10.0.0.2/24 dev r1w") && in(kRouter, "link set r1w up") &&
             in(kRouter, "route add default via 10.0.0.1") && exec(kRouter, "sysctl -w net.ipv4.ip_forward=1");
        ok = ok && in(kRouter2, "addr add 10.0.0.1/24 dev r2l") && in(kRouter2, "link set r2l up") &&
             in(kRouter2, "link set lo up") && in(kRouter2, "route add 192.168.1.0/24 via 10.0.0.2") &&
             in(kRouter2, "link add r2w type veth peer name farl netns " + kFar) &&
             in(kRouter2, "addr add 198.51.100.1/24 dev r2w") && in(kRouter2, "link set r2w up") &&
             in(kRouter2, "route add default via 198.51.100.2") && exec(kRouter2, "sysctl -w net.ipv4.ip_forward=1");
        ok = ok && in(kFar, "addr add 198.51.100.2/24 dev farl") && in(kFar, "link set farl up") &&
             in(kFar, "link set lo up") && in(kFar, "route add default via 198.51.100.1");
        for (const char* a : {"203.0.113.10", "203.0.113.1", "203.0.113.2", "203.0.113.3", "203.0.113.4"})
            ok = ok && in(kFar, std::string("addr add ") + a + "/32 dev lo");
        return ok && startServer();
    }

    // openssl's test server answers every GET with a page of its own over
    // HTTPS; the certificate names the host's address and the root trusts it.
    static bool startServer() {
        const fs::path dir = paths::root() / "probes-https";
        fs::create_directories(dir);
        const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
        if (sh("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + std::string(kHost) +
               " -addext subjectAltName=IP:" + kHost + " -keyout " + key + " -out " + cert) != 0)
            return false;
        const fs::path trusted = paths::resolve(gnd::GndTrustedCertificatesPath);
        fs::create_directories(trusted.parent_path());
        fs::copy_file(cert, trusted, fs::copy_options::overwrite_existing);
        // The curl the adapter runs reads its trust from the environment it inherits.
        ::setenv("CURL_CA_BUNDLE", trusted.c_str(), 1);
        server_ = ::fork();
        if (server_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
            const std::string accept = std::string(kHost) + ":443";
            ::execlp("ip", "ip", "netns", "exec", kFar.c_str(), "openssl", "s_server", "-quiet", "-www", "-accept",
                     accept.c_str(), "-cert", cert.c_str(), "-key", key.c_str(), nullptr);
            ::_exit(127);
        }
        return server_ > 0 && testing::waitFor([] { return canConnect(kHost, 443); }, std::chrono::seconds(20));
    }

    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        ASSERT_TRUE(up_);
        for (const char* tool : {"/sbin/ping", "/usr/sbin/traceroute", "/usr/local/bin/curl"}) {
            const fs::path link = gnd::GndTask::systemPath(tool);
            fs::create_directories(link.parent_path());
            fs::remove(link);
            fs::create_symlink(paths::program("tessel_systool"), link);
        }
        setLink(true);
        WBConnectivitySettings settings;
        settings.connectivityCheckHost = kHost;
        settings.referenceServerAddresses = {"203.0.113.1", "203.0.113.2", "203.0.113.3", "203.0.113.4"};
        probes_ = std::make_shared<WBConnectivityProbes>(settings);
        facts_.hasInterface = facts_.joined = facts_.hasService = true;
        facts_.interfaceName = "en0";
        facts_.ipv4Router = "192.168.1.1";
        facts_.ipv4Addresses = std::vector<std::string>{"192.168.1.20"};
        facts_.dnsServerAddresses = {"192.168.1.1"};
        probes_->setFactsReader([this](WBDiagnosticsTestContext&) { return facts_; });
        context_ = std::make_unique<TestContext>(probes_);
    }
    void TearDown() override {
        if (up_) setLink(true);
    }

    // The router's side of the client's link.
    static void setLink(bool on) {
        ASSERT_EQ(sh("ip -n " + kRouter + " link set r1c " + (on ? "up" : "down")), 0);
        if (on) ASSERT_TRUE(testing::waitFor([] { return sh("ping -c 1 -W 1 192.168.1.1") == 0; },
                                             std::chrono::seconds(20)));
    }

    static inline std::string skip_;
    static inline bool up_ = false;
    static inline pid_t server_ = -1;
    WBWiFiNetworkFacts facts_;
    std::shared_ptr<WBConnectivityProbes> probes_;
    std::unique_ptr<TestContext> context_;
};

TEST_F(ProbesNetwork, TheRouterAndTheReferenceServersAnswerThePingTool) {
    auto lan = context_->run(1, prim::dict({{"PingCount", 2}, {"PingTimeout", 3.0}, {"PingWait", 1.0},
                                            {"PingInterval", 0.2}, {"PingTrafficClass", 800}}));
    ASSERT_TRUE(lan->didPass());
    auto ping = lan->info()->get<WBPingResult>("PingResult");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->packetLoss(), 0.0);
    EXPECT_GT(*ping->avg(), 0.0);
    EXPECT_LE(*ping->min(), *ping->max());
    EXPECT_NE(ping->output()->find("round-trip min/avg/max/stddev"), std::string::npos) << *ping->output();

    auto wan = context_->run(4, prim::dict({{"PingCount", 1}, {"PingTimeout", 3.0}, {"PingWait", 1.0},
                                            {"PingInterval", 0.2}, {"PingWANUseCorvexDNS", true},
                                            {"PingWANOneShot", true}}));
    EXPECT_TRUE(wan->didPass());
    auto list = wan->info()->getArray("PingResults");
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->get<WBPingResult>(0)->address(), "203.0.113.1");
    EXPECT_EQ(context_->events().size(), 2u);
}

TEST_F(ProbesNetwork, ChatBasicsAndUrlLoaderReachTheRouterAndBeyond) {
    EXPECT_TRUE(context_->run(2)->didPass());
    EXPECT_TRUE(context_->run(3, prim::dict({{"PingCount", 2}, {"PingTimeout", 2.0}}))->didPass());
    auto wan = context_->run(6, prim::dict({{"PingCount", 1}, {"PingTimeout", 2.0}, {"PingWANUseCorvexDNS", true},
                                            {"PingWANOneShot", true}}));
    EXPECT_TRUE(wan->didPass());
    auto chat = context_->run(5);
    EXPECT_TRUE(chat->didPass());
    EXPECT_EQ(chat->info()->getArray("PingResults")->size(), 2u) << "a reference server, then the DNS server";
}

TEST_F(ProbesNetwork, TracerouteSeesTwoPrivateHops) {
    auto r = context_->run(8);
    EXPECT_EQ(r->result(), 1) << "double NAT";
    EXPECT_FALSE(r->didPass());
    auto output = probes_->performTracerouteWithAddressMaxTTLWaittimeQueries(*context_, kHost, 2, 1, 1, "en0");
    ASSERT_TRUE(output);
    EXPECT_NE(output->find("192.168.1.1"), std::string::npos) << *output;
    EXPECT_NE(output->find("10.0.0.1"), std::string::npos) << *output;
}

TEST_F(ProbesNetwork, TheCheckHostIsFetchedOverHTTPSByCurlAndTheURLSession) {
    EXPECT_TRUE(context_->run(54)->didPass());
    EXPECT_TRUE(context_->run(10)->didPass());
    EXPECT_TRUE(context_->run(11)->didPass());
    EXPECT_FALSE(probes_->urlSession()->configuration().allowsCellularAccess);
    EXPECT_EQ(probes_->urlSession()->openConnectionCount(), 0u) << "reset after the load";
    EXPECT_TRUE(context_->run(7)->didPass());
}

TEST_F(ProbesNetwork, ALinkTakenDownFailsTheProbes) {
    setLink(false);
    for (int64_t id : {1, 2, 3, 4, 6, 54, 10}) {
        auto r = context_->run(id, id == 3 || id == 6 ? prim::dict({{"PingCount", 1}, {"PingTimeout", 0.5}})
                                   : id == 1 || id == 4
                                       ? prim::dict({{"PingCount", 1}, {"PingTimeout", 1.0}, {"PingWait", 0.5},
                                                     {"PingInterval", 0.2}})
                                       : nullptr);
        EXPECT_FALSE(r->didPass()) << id;
    }
    auto nat = context_->run(8);
    EXPECT_EQ(nat->result(), 0) << "no hop answered";
    EXPECT_TRUE(nat->didPass());
}

} // namespace
} // namespace tessel::brisance
