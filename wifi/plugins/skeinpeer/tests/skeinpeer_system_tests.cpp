// skeinpeer.so in the device-to-device host stand-in, against skeind (its
// own wardend) on the simulated driver with a Pairlane-capable en0: what
// reaches the driver's peer-link interface, and the service events the
// driver raises coming back to the host.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/d2dhost/d2dhost.h"
#include "platform/deviceports/deviceports.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/wifidriver/peer_services.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
using namespace std::chrono_literals;
using namespace skeind_test;

namespace {

constexpr const char* kFixture = "peer_services.plist";
// skeind's peer-link interface on the simulated driver.
constexpr const char* kPeerInterface = "p2p0";

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
prim::Ref<prim::Data> data(const Bytes& b) { return prim::Data::make(b); }
prim::Ref<prim::Data> data(const std::string& text) { return data(bytes(text)); }

std::string hex(const Bytes& b) { return tessel::wifidriver::hexText(b); }
std::string hex(const std::string& text) { return hex(bytes(text)); }

// What the driver's peer-link interface was asked, as its control command
// lists it.
std::string peerRequests() {
    std::string reply;
    if (tessel::wifidriver::control(std::string("peer-services ") + kPeerInterface, &reply) != 0) return {};
    return reply;
}

// skeind's lines about devices and peer services, for failure messages.
std::string peerLog() {
    std::string out, line;
    std::istringstream in(skeindLog());
    while (std::getline(in, line))
        for (const char* word : {"device", "Pairlane", "Service", "p2p", "attach", "en0"})
            if (line.find(word) != std::string::npos) {
                out += line + "\n";
                break;
            }
    return out.size() > 12000 ? out.substr(out.size() - 12000) : out;
}

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// Whether `needles` occur in `text` in this order.
bool inOrder(const std::string& text, const std::vector<std::string>& needles) {
    size_t at = 0;
    for (const auto& n : needles) {
        at = text.find(" " + n, at);
        if (at == std::string::npos) return false;
        at += n.size() + 1;
    }
    return true;
}

class SkeinpeerSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeSkeindRoot({}, {});
        // The controller is described from the start; the driver (and with
        // it the interface list that makes skeind attach en0) comes later.
        ASSERT_TRUE(tessel::deviceports::writeDescription(
                        *prim::dict({{"DeviceTree", prim::dict({{"children", prim::array({wifiControllerNode()})}})}}))
                        .ok());
        std::string why;
        host_ = tessel::d2dhost::PlugInHost::load(tessel::paths::binDir() / "skeinpeer.so", "skeinpeerInterface", &why);
        ASSERT_TRUE(host_) << why;
    }

    void TearDown() override {
        if (host_) (void)host_->stop();
        wifi_.reset();
        stopWarden();
    }

    // The first look-up starts skeind; a loaded machine needs the time.
    void waitForSkeind() {
        skein::OpenStatus opened;
        probe_ = skein::Client::open(0, &opened, 30000);
        ASSERT_TRUE(probe_) << "kr " << opened.kr << ", result " << opened.result << "\n" << skeindOutput();
    }

    void bringUpWiFi() {
        wifi_ = startSimulatedWiFi(kFixture);
        ASSERT_TRUE(wifi_);
    }

    static runloop::RunLoop& loop() { return runloop::RunLoop::current(); }
    // Runs the loop in short passes, so that conditions on other processes
    // are looked at often.
    static bool runUntil(const std::function<bool()>& condition, std::chrono::seconds wait = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            (void)loop().runUntil(condition, 100ms);
        }
        return true;
    }

    const tessel::d2dhost::PlugInInterface& plugIn() { return host_->plugIn(); }

    std::unique_ptr<tessel::d2dhost::PlugInHost> host_;
    std::unique_ptr<skein::Client> probe_;
    std::unique_ptr<SimulatedWiFi> wifi_;
};

TEST_F(SkeinpeerSystemTest, RequestsMadeBeforeWiFiIsUpAreReplayedInOrderWhenItComesUp) {
    ASSERT_NO_FATAL_FAILURE(waitForSkeind());
    ASSERT_EQ(host_->start(loop()), 0) << peerLog();

    // No device yet: starts are kept, stops take them out again.
    EXPECT_EQ(plugIn().startAdvertisingPair(data("adv-key").get(), data("adv-value").get()), 0);
    EXPECT_EQ(plugIn().startBrowsingForKey(data("browse-one").get()), 0);
    EXPECT_EQ(plugIn().stopAdvertisingPair(data("adv-key").get(), data("adv-value").get()), 0);
    // Two equal starts are kept twice; one stop takes out the first.
    EXPECT_EQ(plugIn().startBrowsingForKey(data("browse-twice").get()), 0);
    EXPECT_EQ(plugIn().startBrowsingForKey(data("browse-twice").get()), 0);
    EXPECT_EQ(plugIn().stopBrowsingForKey(data("browse-twice").get()), 0);
    const Bytes resolveKey = {5, 'A', 'l', 'i', 'c', 'e', 0xC0, 0x0C, 0x21};
    plugIn().startResolvingPair(data(resolveKey).get(), data("resolve-value").get());

    ASSERT_NO_FATAL_FAILURE(bringUpWiFi());
    // The replay: browse, the second browse, then the resolve with its
    // rewritten key; the advertise that was stopped never goes out.
    const Bytes rewritten = {11, 'A', 'l', 'i', 'c', 'e', '-', 's', 'k', 'e', 'i', 'n', 0xC0, 0x0C, 0x21};
    const std::vector<std::string> replayed = {"browse:" + hex("browse-one"), "browse:" + hex("browse-twice"),
                                               "browse:" + hex(rewritten)};
    ASSERT_TRUE(runUntil([&] { return inOrder(peerRequests(), replayed); })) << peerRequests() << "\n"
                                                                             << peerLog();
    const std::string afterReplay = peerRequests();
    EXPECT_EQ(afterReplay.find("advertise:" + hex("adv-key")), std::string::npos) << afterReplay;
    EXPECT_FALSE(inOrder(afterReplay, {"browse:" + hex("browse-twice"), "browse:" + hex("browse-twice")}))
        << afterReplay;

    // Wi-Fi is up: requests go straight to the daemon.
    EXPECT_EQ(plugIn().startAdvertisingPair(data("live-key").get(), data("live-value").get()), 0);
    EXPECT_EQ(plugIn().stopBrowsingForKey(data("browse-one").get()), 0);
    int instance = 0;
    EXPECT_EQ(plugIn().retain(&instance), 0);
    EXPECT_EQ(plugIn().release(&instance), 0);
    EXPECT_TRUE(runUntil([&] {
        return inOrder(peerRequests(), {"advertise:" + hex("live-key") + ":" + hex("live-value"),
                                        "stop-browse:" + hex("browse-one")});
    })) << peerRequests();

    EXPECT_EQ(plugIn().terminate(), 0);
    EXPECT_EQ(plugIn().terminate(), 3);
    host_.reset();
}

TEST_F(SkeinpeerSystemTest, WithWiFiUpServiceEventsReachTheHostCallback) {
    ASSERT_NO_FATAL_FAILURE(bringUpWiFi());
    ASSERT_NO_FATAL_FAILURE(waitForSkeind());
    ASSERT_TRUE(waitForDevice(*probe_));
    // skeind makes its peer-link interface when it opens the device.
    ASSERT_TRUE(runUntil([] { return peerRequests().rfind("ok", 0) == 0; })) << peerLog();
    const size_t stopsBefore = occurrences(peerRequests(), " stop-all");
    ASSERT_EQ(host_->start(loop()), 0);
    // A device is there at start: every earlier browse is stopped first.
    ASSERT_TRUE(runUntil([&] { return occurrences(peerRequests(), " stop-all") > stopsBefore; })) << peerRequests();
    // Resolving goes straight out, with the rewritten key.
    plugIn().startResolvingPair(data(Bytes{3, 'T', 'V', '1'}).get(), data("v").get());
    const Bytes rewritten = {9, 'T', 'V', '1', '-', 's', 'k', 'e', 'i', 'n'};
    EXPECT_TRUE(runUntil([&] { return peerRequests().find(" browse:" + hex(rewritten)) != std::string::npos; }))
        << peerRequests();

    std::string reply;
    ASSERT_EQ(tessel::wifidriver::control(std::string("peer-event ") + kPeerInterface + " " + hex("svc") + " " +
                                              hex("txt=1"),
                                          &reply),
              0);
    ASSERT_EQ(reply, "ok");
    ASSERT_TRUE(runUntil([&] { return host_->events().size() == 1; })) << peerLog();
    const auto& found = host_->events()[0];
    EXPECT_EQ(found.event, tessel::d2dhost::kServiceEventAdded);
    EXPECT_EQ(found.instance, 0u);
    EXPECT_EQ(found.transport, 2);
    EXPECT_EQ(found.key, bytes("svc"));
    EXPECT_EQ(found.value, bytes("txt=1"));

    ASSERT_EQ(tessel::wifidriver::control(std::string("peer-event ") + kPeerInterface + " " + hex("svc") + " " +
                                              hex("txt=1") + " removed",
                                          &reply),
              0);
    ASSERT_TRUE(runUntil([&] { return host_->events().size() == 2; }));
    EXPECT_EQ(host_->events()[1].event, tessel::d2dhost::kServiceEventRemoved);
}

} // namespace
