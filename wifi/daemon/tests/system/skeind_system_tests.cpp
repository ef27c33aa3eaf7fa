// skeind under its own wardend, started on demand by the first look-up of
// "com.corvex.wifi.manager", driven through the client library.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/mach/tests/malformed_records.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/helper_process.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace fs = std::filesystem;
namespace prim = tessel::prim;
namespace malformed = tessel::mach::malformed;
using namespace std::chrono_literals;
using tessel::testing::readFile;
using tessel::testing::testRoot;
using tessel::testing::waitFor;

namespace {

constexpr const char* kLabel = "com.corvex.skeind";

std::string wardenLog() { return readFile(tessel::paths::logDir() / "wardend.log"); }
std::string skeindLog() { return readFile(tessel::paths::logDir() / "skeind.log"); }
std::string skeindOutput() { return readFile(tessel::paths::logDir() / (std::string(kLabel) + ".out")); }

using skeind_test::skeindPid;

class SkeindSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Names and networks in the daemon's log are private values otherwise.
        fs::create_directories(testRoot() / "Library/Preferences/Logging");
        std::ofstream(testRoot() / "Library/Preferences/Logging/EnablePrivateData").put('\n');
        fs::path daemons = testRoot() / "System/Library/LaunchDaemons";
        fs::create_directories(daemons);
        auto job = prim::dict({{"Label", kLabel},
                               {"Program", "skeind"},
                               {"MachServices", prim::dict({{skein::kServiceName, true}})}});
        ASSERT_TRUE(prim::writePlistFile(daemons / "com.corvex.skeind.plist", *job, prim::PlistFormat::XML).ok());

        fs::path security = testRoot() / "System/Library/Security";
        fs::create_directories(security);
        auto entitled = prim::dict({{"Entitlements", prim::dict({{"com.corvex.wifi.manager-access", true}})}});
        auto policy = prim::Dictionary::make();
        policy->set(fs::canonical("/proc/self/exe").string(), entitled);
        policy->set((tessel::paths::binDir() / "skeind_client_helper").string(), entitled);
        policy->set((tessel::paths::binDir() / "skeintool").string(), entitled);
        policy->set((tessel::paths::binDir() / "skeind_plain_helper").string(),
                    prim::dict({{"Entitlements", prim::Dictionary::make()}}));
        ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());

        ASSERT_EQ(tessel::notify::registerCheck("com.corvex.wifi.manager.available", &available_), tessel::notify::kOK);
        ASSERT_EQ(tessel::notify::registerCheck("com.corvex.wifibrisance.trigger", &trigger_), tessel::notify::kOK);
    }

    void TearDown() override {
        tessel::testing::stopLauncher();
    }

    // Opens a session; wardend starts skeind on the way.
    std::unique_ptr<skein::Client> open(skein::OpenStatus* status = nullptr) {
        auto client = skein::Client::open(0, status, 30000);
        EXPECT_TRUE(client) << skeindOutput() << skeindLog().substr(0, 4000);
        return client;
    }

    bool posted(int token) {
        bool changed = false;
        tessel::notify::check(token, &changed);
        return changed;
    }

    int available_ = 0;
    int trigger_ = 0;
};

TEST_F(SkeindSystemTest, PublishesTheServiceAndManagesKnownNetworks) {
    auto client = open();
    ASSERT_TRUE(client);
    EXPECT_TRUE(waitFor([&] { return posted(available_); }, 5s));
    EXPECT_TRUE(waitFor([&] { return posted(trigger_); }, 5s));
    std::string log = skeindLog();
    EXPECT_NE(log.find("Making WiFi Manager available for all to see"), std::string::npos);
    EXPECT_NE(log.find("WiFiManager starting"), std::string::npos);
    EXPECT_EQ(client->askToJoinState(), 1); // the preference's default
    EXPECT_EQ(client->setUserAutoJoinState(false), 0);

    auto home = prim::dict({{"SSID_STR", "Home"}});
    auto cafe = prim::dict({{"SSID_STR", "Cafe"}});
    ASSERT_EQ(client->addNetwork(*home), 0);
    ASSERT_EQ(client->addNetwork(*cafe), 0);
    auto ssids = [&] {
        std::vector<std::string> out;
        if (auto list = client->copyNetworks(false))
            for (const auto& item : *list)
                if (auto d = prim::cast<prim::Dictionary>(item))
                    if (auto s = d->getString("SSID_STR")) out.push_back(*s);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(ssids(), (std::vector<std::string>{"Cafe", "Home"})) << skeindLog();
    ASSERT_EQ(client->removeNetwork(*home, 1), 0);
    EXPECT_EQ(ssids(), std::vector<std::string>{"Cafe"});
    client->close();
}

// Here skeind has no Wi-Fi interface at all.
TEST_F(SkeindSystemTest, TheExampleClientSaysWhenThereIsNoInterface) {
    ASSERT_TRUE(open());
    auto devices = tessel::testing::HelperProcess::run("skeintool", {"devices"}, 60s);
    EXPECT_EQ(devices.status, 0) << devices.output;
    EXPECT_NE(devices.output.find("skeind has no Wi-Fi interface"), std::string::npos) << devices.output;
    auto scan = tessel::testing::HelperProcess::run("skeintool", {"scan"}, 60s);
    EXPECT_EQ(scan.status, 1) << scan.output;
    EXPECT_NE(scan.output.find("scan refused (-3900: bad request"), std::string::npos) << scan.output;
}

TEST_F(SkeindSystemTest, AClientWithoutTheEntitlementIsRefused) {
    auto client = open(); // starts the daemon
    ASSERT_TRUE(client);
    tessel::testing::HelperProcess plain("skeind_plain_helper", {"open"});
    EXPECT_EQ(plain.readLine(), "open 0 1 0");
    EXPECT_TRUE(waitFor([] { return skeindLog().find("has no entitlement") != std::string::npos; }, 5s));
    tessel::testing::HelperProcess entitled("skeind_client_helper", {"open"});
    EXPECT_EQ(entitled.readLine(), "open 0 0 1");
}

// Every routine, called by a process without "com.corvex.wifi.manager-access"
// and with real arguments (an interface name, the known network "Home").
// Its open is refused (result 1, no connection port), so the one port it can
// reach is the service's, where no client record exists: each routine
// answers success with the result its Part gives without a client, returns
// nothing and changes nothing.
//   Routines such a client may call to any effect: none.
TEST_F(SkeindSystemTest, EveryRoutineGivesAClientWithoutTheEntitlementNothing) {
    auto client = open();
    ASSERT_TRUE(client);
    ASSERT_EQ(client->addNetwork(*prim::dict({{"SSID_STR", "Home"}})), 0);
    // An earlier case run in the same process may have left networks known.
    auto knownBefore = client->copyNetworks(false);
    ASSERT_TRUE(knownBefore);
    // The integer results without a client record, where they are not 0:
    // the routines' defaults, and 74 where a missing client is reported.
    const std::map<int32_t, int32_t> noClient = {
        {69723, 1},     {69778, 100},   {69737, -3900}, {69763, -3900}, {69765, -3900}, {69766, -3900},
        {69768, -3900}, {69769, -3900}, {69739, 74},    {69740, 74},    {69741, 74},    {69742, 74},
        {69770, 74},    {69753, 74},    {69754, 74},    {69755, 74},    {69756, 74},    {69757, 74},
        {69758, 74}};
    const size_t logBefore = skeindLog().size();

    tessel::testing::HelperProcess plain("skeind_plain_helper", {"walk"});
    EXPECT_EQ(plain.readLine(), "open 0 1 0");
    std::set<int32_t> answered;
    for (std::string line = plain.readLine(); !line.empty() && line != "done"; line = plain.readLine()) {
        std::istringstream in(line);
        int32_t id = 0, kr = -1;
        size_t objects = 0;
        std::string word;
        in >> id >> kr >> word >> objects >> word;
        SCOPED_TRACE(line);
        const skein::RoutineInfo* info = skein::routineInfo(id);
        ASSERT_TRUE(info);
        answered.insert(id);
        EXPECT_EQ(kr, 0) << "handler-level refusals never fail the call";
        EXPECT_EQ(objects, 0u) << "nothing is returned";
        std::vector<int32_t> ints;
        for (int32_t v; in >> v;) ints.push_back(v);
        std::vector<int32_t> want;
        if (std::string_view(info->results).find('i') != std::string_view::npos)
            want.push_back(noClient.count(id) ? noClient.at(id) : 0);
        EXPECT_EQ(ints, want);
    }
    EXPECT_EQ(answered.size(), skein::kRoutineCount - 1) << "every routine but open answered";

    // Nothing changed: the known networks are as they were, and no routine but open logged
    // a refusal, as none had a client to refuse.
    auto known = client->copyNetworks(false);
    ASSERT_TRUE(known);
    ASSERT_EQ(known->size(), knownBefore->size());
    const std::string walked = skeindLog().substr(logBefore);
    size_t refusals = 0;
    for (size_t at = walked.find("kern_return_t _wifi_"); at != std::string::npos;
         at = walked.find("kern_return_t _wifi_", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 1u) << walked;
    EXPECT_NE(walked.find("kern_return_t _wifi_manager_open("), std::string::npos) << walked;
    client->close();
}

// Run by hand: an argument skeind does not know gets its usage line and
// status 2; started while its service is checked in, it says so and ends
// with status 1 instead of managing the interfaces a second time.
TEST_F(SkeindSystemTest, ByHandAnUnknownOptionOrASecondDaemonIsRefused) {
    auto client = open();
    ASSERT_TRUE(client);
    const pid_t daemon = skeindPid();
    using tessel::testing::HelperProcess;
    for (const char* option : {"--help", "-x"}) {
        auto byHand = HelperProcess::run("skeind", {option}, 20s);
        EXPECT_EQ(byHand.status, 2) << option;
        EXPECT_EQ(byHand.output.rfind("usage: ", 0), 0u) << byHand.output;
    }
    auto second = HelperProcess::run("skeind", {}, 20s);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("com.corvex.wifi.manager is already checked in"), std::string::npos)
        << second.output;
    EXPECT_EQ(skeindPid(), daemon);
    EXPECT_EQ(client->setEventMask(0), tessel::mach::kSuccess);
}

TEST_F(SkeindSystemTest, AClientThatDiesIsCleanedUp) {
    auto client = open();
    ASSERT_TRUE(client);
    tessel::testing::HelperProcess dying("skeind_client_helper", {"die"});
    EXPECT_EQ(dying.readLine(), "open 0 0 1");
    dying.wait();
    EXPECT_TRUE(waitFor(
        [] { return skeindLog().find("Removing client for \"skeind_client_helper\"") != std::string::npos; }, 10s))
        << skeindLog().substr(0, 4000);
    // The daemon goes on serving the others.
    EXPECT_EQ(client->setEventMask(0), 0);
}

TEST_F(SkeindSystemTest, KnownNetworkChangesReachInterestedClients) {
    auto client = open();
    ASSERT_TRUE(client);
    std::vector<skein::Callback> received;
    client->scheduleCallbacks(tessel::runloop::RunLoop::current(),
                              [&](const skein::Callback& cb) { received.push_back(cb); });
    ASSERT_EQ(client->setEventMask(1u << 27), 0);
    // A second session hears of it on a queue; a third, without the mask bit, not at all.
    auto onQueue = open();
    auto uninterested = open();
    ASSERT_TRUE(onQueue && uninterested);
    std::atomic<int> queued{0}, unwanted{0};
    onQueue->setCallbackQueue(tessel::dispatch::Queue::create("skeind.tests.callbacks"),
                              [&](const skein::Callback& cb) { queued += cb.id == 96972; });
    uninterested->setCallbackQueue(tessel::dispatch::Queue::create("skeind.tests.unwanted"),
                                   [&](const skein::Callback&) { ++unwanted; });
    ASSERT_EQ(onQueue->setEventMask(1u << 27), 0);
    ASSERT_EQ(client->addNetwork(*prim::dict({{"SSID_STR", "Office"}})), 0);
    EXPECT_TRUE(waitFor([&] { return queued.load() > 0; }, 10s));
    ASSERT_TRUE(tessel::runloop::RunLoop::current().runUntil(
        [&] {
            for (const auto& cb : received)
                if (cb.id == 96972) return true;
            return false;
        },
        10s))
        << skeindLog().substr(0, 4000);
    EXPECT_EQ(unwanted.load(), 0);
    client->close();
}

// Malformed messages straight into the service socket, a few hundred of
// every kind: the same daemon process, without a sanitizer report, answers
// the valid request that ends every connection and opens a session after
// them all; signal 15 still ends it with status 0.
TEST_F(SkeindSystemTest, MalformedMessagesOfEveryKindLeaveTheDaemonServing) {
    auto client = open();
    ASSERT_TRUE(client);
    // The valid request: the manager's power, asked on the service port.
    malformed::Target target{skein::kFirstRoutineId, skein::kLastRoutineId, 69707, {}};
    target.pingBody.resize(sizeof(tessel::mach::NDRRecord));
    std::memcpy(target.pingBody.data(), &tessel::mach::kNDRRecord, sizeof(tessel::mach::NDRRecord));
    const pid_t pid = skeindPid();
    for (malformed::Kind kind : malformed::kKinds)
        EXPECT_EQ(malformed::send(skein::kServiceName, kind, 17, 300, target), "")
            << malformed::kindName(kind) << "\n" << skeindOutput();

    EXPECT_EQ(client->setEventMask(0), tessel::mach::kSuccess);
    EXPECT_TRUE(open()) << "a new session";
    EXPECT_EQ(skeindPid(), pid) << wardenLog();
    const std::string out = skeindOutput();
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;

    client.reset();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const std::string exited = std::string(kLabel) + " (pid " + std::to_string(pid) + ") exited with status 0";
    EXPECT_TRUE(waitFor([&] { return wardenLog().find(exited) != std::string::npos; }, 20s)) << wardenLog();
}

// An add skeind has answered is on disk though skeind is killed (SIGKILL)
// at once, with no chance to write anything more: the next skeind, started
// by the next session, knows the networks, and makes the file whole again.
TEST_F(SkeindSystemTest, AnsweredAddsSurviveAKillRightAfterTheAnswer) {
    const fs::path prefs = testRoot() / "Library/Preferences/SystemConfiguration/com.corvex.wifi.plist";
    const fs::path journal = prefs.string() + ".journal";
    auto client = open();
    ASSERT_TRUE(client);
    for (const char* ssid : {"Kept1", "Kept2"}) ASSERT_EQ(client->addNetwork(*prim::dict({{"SSID_STR", ssid}})), 0);
    const pid_t pid = skeindPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const std::string ended = std::string(kLabel) + " (pid " + std::to_string(pid) + ") ended by signal 9";
    ASSERT_TRUE(waitFor([&] { return wardenLog().find(ended) != std::string::npos; }, 15s)) << wardenLog();
    client.reset();
    EXPECT_TRUE(fs::exists(journal)) << "the adds were journaled, not written whole";

    client = open();
    ASSERT_TRUE(client);
    EXPECT_NE(skeindPid(), pid);
    std::set<std::string> known;
    if (auto list = client->copyNetworks(false))
        for (const auto& item : *list)
            if (auto d = prim::cast<prim::Dictionary>(item))
                if (auto ssid = d->getString("SSID_STR")) known.insert(*ssid);
    EXPECT_TRUE(known.count("Kept1") && known.count("Kept2")) << skeindLog().substr(0, 4000);
    // Folded at the start: the file alone holds them, as every reader reads it.
    EXPECT_FALSE(fs::exists(journal));
    const std::string file = readFile(prefs);
    EXPECT_NE(file.find("Kept1"), std::string::npos);
    EXPECT_NE(file.find("Kept2"), std::string::npos);
    client->close();
}

// Each termination signal: the forced flush, then an orderly stop, status 0.
class SkeindSignalTest : public SkeindSystemTest, public ::testing::WithParamInterface<int> {};

TEST_P(SkeindSignalTest, ShutsDownInOrder) {
    const int signo = GetParam();
    auto client = open();
    ASSERT_TRUE(client);
    ASSERT_EQ(client->addNetwork(*prim::dict({{"SSID_STR", "Home"}})), 0);
    pid_t pid = skeindPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, signo), 0);
    std::string exited = std::string(kLabel) + " (pid " + std::to_string(pid) + ") exited with status 0";
    EXPECT_TRUE(waitFor([&] { return wardenLog().find(exited) != std::string::npos; }, 15s)) << wardenLog();
    std::string log = skeindLog();
    size_t received = log.find("Received Signal " + std::to_string(signo));
    size_t signalling = log.find("Signalling Manager Thread Shutdown");
    size_t stopping = log.find("WiFiManager stopping");
    ASSERT_NE(received, std::string::npos) << log;
    ASSERT_NE(signalling, std::string::npos);
    ASSERT_NE(stopping, std::string::npos);
    EXPECT_LT(received, signalling);
    EXPECT_LT(signalling, stopping);
    // The known-network list is on disk once the daemon has ended.
    std::string prefs = readFile(testRoot() / "Library/Preferences/SystemConfiguration/com.corvex.wifi.plist");
    EXPECT_NE(prefs.find("Home"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, SkeindSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGQUIT));

} // namespace
