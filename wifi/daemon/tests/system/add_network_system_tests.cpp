// Add-network requests end to end: skeind under its own wardend with the
// simulated driver's en0, the alert hub, and this test playing both the
// requesting application (through the client library) and the user
// (answering the consent alert on the hub).
#include <gtest/gtest.h>


#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/launchregistry/launchregistry.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/reardeck/reardeck.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/usernotification/usernotification.h"
#include "platform/wifidriver/test_driver.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/client/skein_client.h"

namespace fs = std::filesystem;
namespace prim = tessel::prim;
namespace un = tessel::usernotification;
using namespace std::chrono_literals;
using tessel::testing::readFile;
using tessel::testing::testRoot;
using tessel::testing::waitFor;

namespace {

constexpr const char* kLabel = "com.corvex.skeind";
constexpr const char* kApp = "com.example.maps";
// The tests search the log and the preferences file for this exact text, so keep it a phrase that
// nothing else would write there.
constexpr const char* kPassword = "correct horse battery";

// Reads the file again on each call, so a wait that calls it sees new lines. A search covers the
// whole text, including lines logged by earlier steps of the same test.
std::string skeindLog() { return readFile(tessel::paths::logDir() / "skeind.log"); }

// ASSERT_TRUE compiles only in a function returning void, so a failed write is reported as a fatal
// failure rather than a return value. When that happens during SetUp, gtest skips the test body.
void writePlist(const fs::path& path, const prim::Ref<prim::Dictionary>& d) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(prim::writePlistFile(path, *d, prim::PlistFormat::XML).ok());
}

// The WPA2 network of the driver's fixture, as an application knows it
// from a scan.
prim::Ref<prim::Dictionary> homeNet(bool withPassword = true) {
    auto rsn = prim::dict({{"IE_KEY_RSN_VERSION", 1},
                           {"IE_KEY_RSN_MCIPHER", 4},
                           {"IE_KEY_RSN_UCIPHERS", prim::array({4})},
                           {"IE_KEY_RSN_AUTHSELS", prim::array({2})}});
    // The name goes in twice, as text and as raw bytes. The length is written by hand: 7 for
    // HomeNet. Change it together with the name.
    auto d = prim::dict({{"SSID_STR", "HomeNet"},
                         {"SSID", prim::Data::make(std::string_view("HomeNet").data(), 7)},
                         {"AP_MODE", 2},
                         {"RSN_IE", rsn}});
    if (withPassword) d->set("WiFiNetworkPasswordString", kPassword);
    return d;
}

// SetUp writes the configuration files first, then starts the driver and fills the store, and
// opens the client last, so everything is in place before the client asks for the service. A test
// then sends requests, answers alerts through the hub, and reads the outcome from three sides:
// callbacks collected in callbacks_, the driver's own status, and skeind's log.
class AddNetworkSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(testRoot() / "Library/Preferences/Logging");
        // An ofstream does not create directories, hence the line above. The temporary stream is
        // destroyed at the end of this statement, which flushes and closes the file before
        // anything can look for it.
        std::ofstream(testRoot() / "Library/Preferences/Logging/EnablePrivateData").put('\n');
        auto job = prim::dict({{"Label", kLabel},
                               {"Program", "skeind"},
                               {"MachServices", prim::dict({{skein::kServiceName, true}})}});
        writePlist(testRoot() / "System/Library/LaunchDaemons/com.corvex.skeind.plist", job);
        auto entitled = prim::dict({{"Entitlements", prim::dict({{"com.corvex.wifi.manager-access", true}})}});
        auto policy = prim::Dictionary::make();
        // The entitlement is keyed by the path of the running test program, since the test itself
        // is the client. canonical() resolves the /proc link to the real path of the executable.
        policy->set(fs::canonical("/proc/self/exe").string(), entitled);
        writePlist(testRoot() / "System/Library/Security/entitlements.plist", policy);
        // The texts of the consent alert.
        writePlist(testRoot() / "System/Library/PrivateFrameworks/SkeinClient.framework/en.lproj/Localizable.strings",
                   prim::dict({{"WIFI_JOIN_NETWORK_TITLE", "\"%@\" Wants to Join Wi-Fi Network \"%@\""},
                               {"WIFI_USER_JOIN_NETWORK_TITLE", "Join Wi-Fi Network \"%@\"?"},
                               {"WIFI_JOIN_NETWORK_JOIN", "Join"},
                               {"WIFI_JOIN_NETWORK_CANCEL", "Cancel"}}));
        // A session-based network is left this long after its application
        // goes: long enough that a loaded machine brings the application
        // back within it, as the session-based case needs.
        writePlist(testRoot() / "Library/Preferences/SystemConfiguration/com.corvex.wifi.plist",
                   prim::dict({{"SessionBasedDisassociationDelay", 5}}));
        // The display names matter: the tests look for Maps and Notes in the alert's header to
        // tell whose request is shown. BadRequestsShowNoAlert relies on com.example.absent not
        // being installed here.
        ASSERT_TRUE(tessel::launchregistry::installApplication(kApp, std::string("Maps")));
        ASSERT_TRUE(tessel::launchregistry::installApplication("com.example.notes", std::string("Notes")));

        // en0 on its controller, the driver behind it, and the store's list
        // of interfaces that tells skeind to attach it.
        auto en0 = prim::dict({{"name", "en0"}, {"class", "IO80211Interface"},
                               {"properties", prim::dict({{"BSD Name", "en0"}})}});
        auto controller = prim::dict({{"name", "CorvexBCMWLANCore"},
                                      {"superclasses", prim::array({"IO80211Controller"})},
                                      {"children", prim::array({en0})}});
        auto wlan = prim::dict({{"name", "wlan"}, {"services", prim::array({controller})}});
        ASSERT_TRUE(tessel::deviceports::writeDescription(
                        *prim::dict({{"DeviceTree", prim::dict({{"children", prim::array({wlan})}})}}))
                        .ok());
        driver_ = tessel::wifidriver::startSimulatedDriver("basic.plist");
        ASSERT_TRUE(driver_);
        store_ = tessel::netstate::Session::create("add-network-tests");
        ASSERT_TRUE(store_);
        // Set after the driver has started, so that en0 already has its driver when the list names
        // it.
        ASSERT_TRUE(store_->setValue(tessel::netstate::networkInterfaceKey(tessel::netstate::kDomainState),
                                     prim::dict({{"Interfaces", prim::array({"en0"})}})));

        skein::OpenStatus opened;
        client_ = skein::Client::open(0, &opened, 30000);
        ASSERT_TRUE(client_) << "kr " << opened.kr << ", result " << opened.result << "\n"
                             << readFile(tessel::paths::logDir() / "wardend.log") << skeindLog().substr(0, 4000);
        // Callbacks are delivered through this thread's run loop, so a test has to run the loop,
        // as runUntilResults does, to receive its answers. The lambda holds a bare pointer to the
        // fixture, so the client must go before the fixture does.
        client_->scheduleCallbacks(tessel::runloop::RunLoop::current(),
                                   [this](const skein::Callback& cb) { callbacks_.push_back(cb); });
        // Holds the test back until skeind has mentioned en0, so that no request is sent before
        // the daemon knows of the interface.
        ASSERT_TRUE(waitFor([] { return skeindLog().find("en0") != std::string::npos; }, 20s)) << skeindLog();
    }

    void TearDown() override {
        // Must happen here: callbacks_ is declared after client_ and would be destroyed first,
        // while the client still held the lambda that appends to it. The driver and the store
        // session live on until the fixture is destroyed, after the launcher has stopped.
        client_.reset();
        tessel::testing::stopLauncher();
    }

    prim::Ref<prim::Dictionary> options(const char* bundleId, bool sessionBased = false) {
        auto o = prim::dict({{"BundleIdentifier", bundleId}, {"NetworkOriginator", 1}});
        // Without a session the key is left out altogether, not set to false.
        if (sessionBased) o->set("DisassociateOnSessionEnd", true);
        return o;
    }

    // The results (96970) received so far: (SSID, code).
    std::vector<std::pair<std::string, int32_t>> results() const {
        std::vector<std::pair<std::string, int32_t>> out;
        for (const auto& cb : callbacks_) {
            // Other callbacks stay in callbacks_ but are not counted. A result whose first object
            // is no dictionary still counts, with an empty SSID, so a refusal is not lost for want
            // of a network. Integers {0} with HomeNet's dictionary give ("HomeNet", 0).
            if (cb.id != 96970 || cb.integers.empty()) continue;
            auto n = cb.objects.empty() ? nullptr : prim::cast<prim::Dictionary>(cb.objects[0]);
            out.emplace_back(n ? n->getString("SSID_STR").value_or("") : "", cb.integers[0]);
        }
        return out;
    }
    // The count is the total since SetUp, not the number of new results: a test waiting for its
    // second answer passes 2. More results than asked for also satisfy it, so a test that needs an
    // exact number checks the size itself.
    bool runUntilResults(size_t count, std::chrono::seconds timeout = 30s) {
        return tessel::runloop::RunLoop::current().runUntil([&] { return results().size() >= count; }, timeout);
    }

    // The outcome of waitFor can be ignored because found is set only once the list is longer than
    // index. After 20 s without such an alert the caller gets an empty optional.
    std::optional<un::ShownAlert> waitForAlert(size_t index = 0) {
        std::optional<un::ShownAlert> found;
        waitFor(
            [&] {
                auto alerts = un::copyShownAlerts();
                if (alerts.size() <= index) return false;
                found = alerts[index];
                return true;
            },
            20s);
        return found;
    }

    // Asks skeind for its stored networks, which is a different question from being associated: a
    // session-based network is joined and yet not in this list. A null list counts as not known.
    bool known(const char* ssid) {
        auto list = client_->copyNetworks(false);
        if (!list) return false;
        for (const auto& item : *list)
            if (auto d = prim::cast<prim::Dictionary>(item))
                if (d->getString("SSID_STR") == ssid) return true;
        return false;
    }

    // Asks the driver directly, so association is checked independently of what skeind reports.
    // The tests look for the word "associated", which must therefore not appear in the status of
    // an interface that is not joined.
    std::string driverStatus() {
        std::string reply;
        tessel::wifidriver::control("status en0", &reply);
        return reply;
    }

    std::unique_ptr<tessel::testing::HelperProcess> driver_;
    tessel::netstate::SessionPtr store_;
    std::unique_ptr<skein::Client> client_;
    std::vector<skein::Callback> callbacks_;
};

TEST_F(AddNetworkSystemTest, AllowedTheNetworkIsAddedAndJoined) {
    // A return of 0 says only that the request was sent; refused requests return 0 as well. The
    // verdict arrives later as a result callback.
    ASSERT_EQ(client_->addNetworkAsync(*homeNet(), options(kApp).get()), 0);
    auto alert = waitForAlert();
    ASSERT_TRUE(alert) << skeindLog();
    EXPECT_EQ(alert->process, "skeind");
    // WIFI_JOIN_NETWORK_TITLE with Maps in the first place and the SSID in the second, the SSID
    // enclosed in the bytes 08 and 7F. A hex escape in C++ takes in all the hex digits that
    // follow, so \x08 ends properly before the H; a name starting with, say, C would need the
    // literal split.
    EXPECT_EQ(alert->contents->getString(un::kAlertHeaderKey),
              "\"Maps\" Wants to Join Wi-Fi Network \"\x08HomeNet\x7F\"");
    EXPECT_EQ(alert->contents->getString(un::kDefaultButtonTitleKey), "Join");
    EXPECT_EQ(alert->contents->getString(un::kAlternateButtonTitleKey), "Cancel");
    EXPECT_EQ(alert->contents->getBool(un::kTopMostKey), true);
    EXPECT_TRUE(results().empty()) << "nothing is answered before the user";

    ASSERT_EQ(un::respond(alert->identifier, un::kDefaultResponse), un::kOK);
    ASSERT_TRUE(runUntilResults(1)) << skeindLog();
    EXPECT_EQ(results()[0], std::make_pair(std::string("HomeNet"), 0));
    // Read once, without waiting: the test relies on the result being sent only after the join is
    // complete.
    EXPECT_NE(driverStatus().find("associated"), std::string::npos) << driverStatus();
    EXPECT_TRUE(known("HomeNet"));
    const std::string log = skeindLog();
    EXPECT_NE(log.find("User gave consent to add network."), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos) << "no password in the log";
    for (const auto& cb : callbacks_)
        for (const auto& o : cb.objects)
            if (auto d = prim::cast<prim::Dictionary>(o)) EXPECT_FALSE(d->contains("WiFiNetworkPasswordString"));
    // This is the file SetUp wrote the disassociation delay to, read again after the join to see
    // that the password was not stored in it.
    EXPECT_EQ(readFile(testRoot() / "Library/Preferences/SystemConfiguration/com.corvex.wifi.plist").find(kPassword),
              std::string::npos);
}

TEST_F(AddNetworkSystemTest, DeniedTheRefusalIsSentAndNothingIsAdded) {
    ASSERT_EQ(client_->addNetworkAsync(*homeNet(), options(kApp).get()), 0);
    auto alert = waitForAlert();
    ASSERT_TRUE(alert) << skeindLog();
    ASSERT_EQ(un::respond(alert->identifier, un::kAlternateResponse), un::kOK);
    ASSERT_TRUE(runUntilResults(1)) << skeindLog();
    // The Cancel button gives code 1. Dismissing the alert with kCancelResponse gives 2, as
    // RequestsAreServedInOrder shows.
    EXPECT_EQ(results()[0], std::make_pair(std::string("HomeNet"), 1));
    EXPECT_FALSE(known("HomeNet"));
    EXPECT_EQ(driverStatus().find("associated"), std::string::npos);
}

// Requests that cannot be served are answered at once and show no alert.
TEST_F(AddNetworkSystemTest, BadRequestsShowNoAlert) {
    struct Case {
        const char* what;
        prim::Ref<prim::Dictionary> options;
        int32_t code;
    } cases[] = {
        {"no options", nullptr, 4},
        {"no bundle identifier", prim::dict({{"NetworkOriginator", 1}}), 4},
        {"an application that is not installed", prim::dict({{"BundleIdentifier", "com.example.absent"},
                                                              {"NetworkOriginator", 1}}), 4},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_EQ(client_->addNetworkAsync(*homeNet(), cases[i].options.get()), 0);
        // Results add up over the cases, so case i waits for i + 1 of them and finds its own at
        // index i.
        ASSERT_TRUE(runUntilResults(i + 1)) << skeindLog();
        EXPECT_EQ(results()[i].second, cases[i].code);
    }
    // Options that are not a dictionary ask nothing at all.
    ASSERT_EQ(client_->call(69697, {homeNet(), prim::array({"x"})}, {}), 0);
    // This request, known to be answered, marks the end of the wait: once its answer is in, an
    // exact total of 3 + 1 = 4 shows that the array request before it got none.
    EXPECT_EQ(client_->addNetworkAsync(*homeNet(), nullptr), 0);
    ASSERT_TRUE(runUntilResults(std::size(cases) + 1));
    EXPECT_EQ(results().size(), std::size(cases) + 1);
    EXPECT_TRUE(un::copyShownAlerts().empty());
    EXPECT_FALSE(known("HomeNet"));
}

// One alert at a time, in the order asked; the same application twice is
// refused while its first request waits.
TEST_F(AddNetworkSystemTest, RequestsAreServedInOrder) {
    auto cafe = prim::dict({{"SSID_STR", "CoffeeShop"},
                            {"SSID", prim::Data::make(std::string_view("CoffeeShop").data(), 10)}});
    ASSERT_EQ(client_->addNetworkAsync(*homeNet(), options(kApp).get()), 0);
    ASSERT_EQ(client_->addNetworkAsync(*cafe, options("com.example.notes").get()), 0);
    // Maps still has its HomeNet request waiting, so this one is refused with 3 at once and its
    // result comes first. The results therefore arrive as third, first, second request, with codes
    // 3, 1, 2.
    ASSERT_EQ(client_->addNetworkAsync(*cafe, options(kApp).get()), 0);
    ASSERT_TRUE(runUntilResults(1)) << skeindLog();
    EXPECT_EQ(results()[0], std::make_pair(std::string("CoffeeShop"), 3));

    auto first = waitForAlert();
    ASSERT_TRUE(first);
    EXPECT_NE(first->contents->getString(un::kAlertHeaderKey).value_or("").find("Maps"), std::string::npos);
    EXPECT_EQ(un::copyShownAlerts().size(), 1u) << "the second waits";
    ASSERT_EQ(un::respond(first->identifier, un::kAlternateResponse), un::kOK);
    ASSERT_TRUE(runUntilResults(2));
    EXPECT_EQ(results()[1], std::make_pair(std::string("HomeNet"), 1));

    auto second = waitForAlert();
    ASSERT_TRUE(second) << skeindLog();
    // waitForAlert takes the first alert shown, so this makes sure it is not the one already
    // answered.
    EXPECT_NE(second->identifier, first->identifier);
    EXPECT_NE(second->contents->getString(un::kAlertHeaderKey).value_or("").find("Notes"), std::string::npos);
    ASSERT_EQ(un::respond(second->identifier, un::kCancelResponse), un::kOK);
    ASSERT_TRUE(runUntilResults(3));
    EXPECT_EQ(results()[2], std::make_pair(std::string("CoffeeShop"), 2));
}

TEST_F(AddNetworkSystemTest, ASessionBasedNetworkIsJoinedNotRememberedAndLeftAfterItsApplication) {
    // Not in the foreground: answered 8 without an alert.
    ASSERT_TRUE(tessel::reardeck::setApplicationState(kApp, tessel::reardeck::kApplicationStateBackgroundRunning));
    ASSERT_EQ(client_->addNetworkAsync(*homeNet(), options(kApp, true).get()), 0);
    ASSERT_TRUE(runUntilResults(1)) << skeindLog();
    EXPECT_EQ(results()[0].second, 8);
    EXPECT_TRUE(un::copyShownAlerts().empty());

    ASSERT_TRUE(tessel::reardeck::setApplicationState(kApp, tessel::reardeck::kApplicationStateForegroundRunning));
    // The same application may ask again because its first request has already been answered, with
    // 8.
    ASSERT_EQ(client_->addNetworkAsync(*homeNet(), options(kApp, true).get()), 0);
    auto alert = waitForAlert();
    ASSERT_TRUE(alert) << skeindLog();
    ASSERT_EQ(un::respond(alert->identifier, un::kDefaultResponse), un::kOK);
    ASSERT_TRUE(runUntilResults(2)) << skeindLog();
    EXPECT_EQ(results()[1], std::make_pair(std::string("HomeNet"), 0));
    EXPECT_NE(driverStatus().find("associated"), std::string::npos);
    EXPECT_FALSE(known("HomeNet")) << "joined, not remembered";
    // The state changes below have meaning only once skeind is watching the application, so wait
    // for that first.
    EXPECT_TRUE(waitFor([] { return skeindLog().find("start monitoring application state for com.example.maps") !=
                                    std::string::npos; },
                        10s));

    // Back and forth within the delay keeps the network; gone for longer leaves it.
    ASSERT_TRUE(tessel::reardeck::setApplicationState(kApp, tessel::reardeck::kApplicationStateBackgroundRunning));
    // The timer must be seen running before the application returns. Otherwise both changes could
    // pass before skeind acted on the first, and there would be nothing to cancel.
    ASSERT_TRUE(waitFor([] { return skeindLog().find("starting timer for disassociation") != std::string::npos; }, 10s))
        << skeindLog();
    ASSERT_TRUE(tessel::reardeck::setApplicationState(kApp, tessel::reardeck::kApplicationStateForegroundRunning));
    ASSERT_TRUE(waitFor([] { return skeindLog().find("application became active, cancelling disassociation") !=
                                    std::string::npos; },
                        10s));
    EXPECT_NE(driverStatus().find("associated"), std::string::npos);
    ASSERT_TRUE(tessel::reardeck::setApplicationState(kApp, tessel::reardeck::kApplicationStateTerminated));
    // The line about starting the timer is already in the log from the first round, so the wait
    // watches the driver instead. Its limit has to stay longer than the delay set in SetUp.
    EXPECT_TRUE(waitFor([&] { return driverStatus().find("associated") == std::string::npos; }, 20s))
        << skeindLog();
    const std::string log = skeindLog();
    // Compared letter for letter with the daemon's message, spelling included.
    EXPECT_NE(log.find("diassociating to HomeNet application is no longer active"), std::string::npos) << log;
    EXPECT_NE(log.find("removing password for HomeNet"), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos);
}

// A client's answer for a prompt that is not the current one is dropped.
TEST_F(AddNetworkSystemTest, AnAnswerToAnUnknownPromptIsDropped) {
    // No prompt has been shown in this test, so the number matches none; it is chosen to be
    // recognisable in the log. The call itself still returns 0, which is why the log has to show
    // that the answer was dropped.
    ASSERT_EQ(client_->dispatchNotificationResponse(4711, 1, prim::dict({{"SSID_STR", "HomeNet"}}).get()), 0);
    EXPECT_TRUE(waitFor(
        [] { return skeindLog().find("Homedeck has responded to older request(4711). Ignoring.") != std::string::npos; },
        10s));
    EXPECT_FALSE(known("HomeNet"));
}

} // namespace
