// Quillwake in the user-event agent host, through the device's state changes,
// against a real Quillon over the test Dovecot: installed before the first
// unlock it waits; after it, the activities follow the lock, power and
// push-connection settings; with the network up, Quillon's fetches go out and
// a message just added to the server reaches its library; an account-count change
// opens Quillon when it is not running.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "mail/extensions/common/pd_mail_services.h"
#include "mail/extensions/common/tests/extension_test_support.h"
#include "mail/extensions/common/tests/running_quillon.h"
#include "mail/plugins/quillwake/mf_mail_user_event_agent.h"
#include "platform/activityscheduler/activityscheduler.h"
#include "platform/base/paths.h"
#include "platform/deviceports/power.h"
#include "platform/foredeck/foredeck_processes.h"
#include "platform/keepalivelink/kl_settings.h"
#include "platform/letteraid/letteraid.h"
#include "platform/lockvault/lockvault.h"
#include "platform/netstate/netstate.h"
#include "platform/notify/notify.h"
#include "platform/postdesk/postdesk.h"
#include "platform/postdesk/postdesk_protocols.h"
#include "platform/prefs/prefs.h"
#include "platform/primlib/plist.h"
#include "platform/sharedtools/wifi_manager.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/usereventagent/control.h"
#include "platform/warden/warden.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;
namespace qw = quillwake;
namespace kl = keepalivelink;
using namespace std::chrono_literals;

void setNotifyState(const char* name, uint64_t value) {
    ASSERT_EQ(notify::setNameStateAndPost(name, value), notify::kOK);
}

std::vector<std::string> activities() {
    auto answer = usereventagent::sendControlRequest("activities");
    std::vector<std::string> names;
    if (!answer) return names;
    std::istringstream lines(*answer);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

bool registered(const char* identifier) {
    for (const auto& name : activities())
        if (name == identifier) return true;
    return false;
}

prim::Ref<prim::Dictionary> criteria(const char* identifier) {
    auto answer = usereventagent::sendControlRequest(std::string("criteria ") + identifier);
    if (!answer || *answer == "none") return nullptr;
    auto parsed = prim::readPlist(*answer);
    return parsed ? prim::cast<prim::Dictionary>(*parsed) : nullptr;
}

std::optional<int64_t> interval(const char* identifier) {
    auto c = criteria(identifier);
    return c ? c->getInt(activityscheduler::kCriteriaInterval) : std::nullopt;
}

bool run(const char* identifier) { return usereventagent::sendControlRequest(std::string("run ") + identifier) == "ok"; }

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ifstream::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// How many fetches of a type Quillon's log shows it was asked for.
size_t fetchRequestsOfType(uint64_t type) {
    const std::string log = readFile(paths::logDir() / "Quillon.log");
    const std::string line = "#Autofetch MFMailUserEventAgent request fetch with type " + std::to_string(type) + "\n";
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
}

// Whether a search of Quillon's library finds a message with the subject.
bool libraryHasSubject(const std::string& subject) {
    struct Collector : postdesk::PDSearchDelegate {
        std::mutex mu;
        size_t results = 0;
        bool finished = false;
        void searchDidFindResults(postdesk::PDSearch&, const std::vector<prim::Ref<prim::Dictionary>>& r) override {
            std::lock_guard lock(mu);
            results += r.size();
        }
        void searchDidFinishWithError(postdesk::PDSearch&, prim::Ref<prim::Error>) override {
            std::lock_guard lock(mu);
            finished = true;
        }
    };
    auto collector = std::make_shared<Collector>();
    auto search = postdesk::PDSearch::findMessageData(
        {postdesk::_PDResultsKeyRFC822Data},
        postdesk::PDCriterion(postdesk::PDCriterionTypeSubject, postdesk::PDCriterionQualifierContains,
                              prim::String::make(subject)),
        0, collector);
    tessel::testing::waitFor(
        [&] {
            std::lock_guard lock(collector->mu);
            return collector->finished;
        },
        30s);
    std::lock_guard lock(collector->mu);
    return collector->results > 0;
}

std::string message(const std::string& subject) {
    return "From: Ann <ann@example.org>\r\nTo: Tester <tester@example.com>\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + std::to_string(::getpid()) + "." + subject.substr(subject.size() - 4) +
           "@example.org>\r\nDate: Fri, 01 Jan 2027 05:00:00 +0000\r\n\r\nWoken up.\r\n";
}

class QuillwakeSystem : public ::testing::Test {
protected:
    void SetUp() override {
        testing::entitleToMailServices({paths::binDir() / "usereventagent", "/proc/self/exe"});
        // The scheduler framework where the plug-in loads it.
        const auto framework = paths::resolve(std::string_view(qw::kTandemActivitySchedulerPath).substr(1));
        fs::create_directories(framework.parent_path());
        std::error_code ignored;
        fs::create_symlink(paths::binDir() / "TandemActivityScheduler", framework, ignored);
        ASSERT_TRUE(lockvault::simulateBoot());
        for (const char* name : {qw::kPluggedInNotification, tessel::deviceports::kBatterySaverNotification}) setNotifyState(name, 0);
        ASSERT_TRUE(sharedtools::STWiFiManager::setAssociated(false));
        // The device's network is up, so Quillon's scheduled fetches go out
        // rather than wait for reachability.
        network_ = netstate::Session::create("quillon.quillwake.tests");
        ASSERT_TRUE(network_);
        ASSERT_TRUE(network_->setValue(netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4"),
                                       prim::dict({{"PrimaryInterface", "en0"}})));
    }

    void startHost() {
        host_.emplace("usereventagent", std::vector<std::string>{(paths::binDir() / "quillwake.so").string()},
                      std::nullopt, tessel::testing::HelperProcess::Output::WithErrors);
        ASSERT_TRUE(host_->waitForLine("ready")) << host_->readRest();
    }

    void TearDown() override {
        if (host_) host_->kill();
        host_.reset();
        if (network_) (void)network_->removeValue(netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4"));
    }

    std::optional<tessel::testing::HelperProcess> host_;
    netstate::SessionPtr network_;
};

TEST_F(QuillwakeSystem, FromFirstUnlockThroughStateChangesToAFetchedMessage) {
    startHost();
    ASSERT_NO_FATAL_FAILURE();
    // Waiting for the first unlock: nothing registered, even on power.
    setNotifyState(qw::kPluggedInNotification, 1);
    EXPECT_TRUE(activities().empty());

    // The running application unlocks the device first.
    testing::RunningQuillon quillon;
    ASSERT_TRUE(quillon.ready()) << quillon.why();
    // On power since before: the direct run of the power handler schedules
    // the fetch after unlock.
    ASSERT_TRUE(tessel::testing::waitFor([] { return registered(qw::kFetchAfterUnlockActivity); }, 30s));
    EXPECT_FALSE(registered(qw::kLullwakeFetchesActivity)) << "not locked";

    // Locked on power: dark-wake fetches every 300 s, then the setting's interval.
    {
        auto domain = quillcommon::openQuillonContainerDomain();
        ASSERT_TRUE(domain);
        ASSERT_TRUE((*domain)->setValue(qw::kLullwakeFetchesIntervalKey, 5400));
        ASSERT_TRUE((*domain)->synchronize());
    }
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateLocked));
    ASSERT_TRUE(tessel::testing::waitFor([] { return interval(qw::kLullwakeFetchesActivity) == 300; }, 30s));
    EXPECT_FALSE(registered(qw::kFetchAfterUnlockActivity)) << "the lock cancels it";
    ASSERT_TRUE(run(qw::kLullwakeFetchesActivity));
    EXPECT_EQ(interval(qw::kLullwakeFetchesActivity), 5400);
    EXPECT_TRUE(tessel::testing::waitFor([] { return fetchRequestsOfType(qw::kFetchTypeLullwake) >= 1; }, 60s));

    // A push-settings change: Quillon's push state is reset and, with a
    // fetchable account, the scheduled activity follows the class interval.
    ASSERT_TRUE(kl::KLSettingsSetClassPollInterval(kl::kKLServiceClassMail, 1800).ok());
    ASSERT_TRUE(tessel::testing::waitFor([] { return interval(qw::kScheduledFetchesActivity) == 1800; }, 60s));

    // A message just added to the server reaches the library, by push or by
    // the scheduled fetch (528 off Wi-Fi, 656 on power with Wi-Fi), which
    // Quillon may put off as too close to the last.
    const std::string subject = "Woken " + std::to_string(::getpid()) + " 0001";
    ASSERT_FALSE(libraryHasSubject(subject));
    quillon.server().addMessage("INBOX", message(subject));
    ASSERT_TRUE(run(qw::kScheduledFetchesActivity));
    EXPECT_TRUE(tessel::testing::waitFor([] { return fetchRequestsOfType(qw::kFetchTypeScheduled) >= 1; }, 60s));
    // A fetch too close to the last may be put off by Quillon: the activity
    // runs again as the scheduler would, until the message is there.
    bool found = false;
    for (int attempt = 0; attempt < 6 && !found; ++attempt) {
        if (attempt > 0) ASSERT_TRUE(run(qw::kScheduledFetchesActivity));
        found = tessel::testing::waitFor([&] { return libraryHasSubject(subject); }, 30s);
    }
    EXPECT_TRUE(found);
    EXPECT_NE(readFile(paths::logDir() / "Quillon.log").find("#Autofetch Network stack is "), std::string::npos)
        << "Quillon's fetches went out rather than wait for reachability";
    ASSERT_TRUE(sharedtools::STWiFiManager::setAssociated(true));
    ASSERT_TRUE(run(qw::kScheduledFetchesActivity));
    EXPECT_TRUE(tessel::testing::waitFor([] { return fetchRequestsOfType(qw::kFetchTypeScheduledOnPowerAndWiFi) >= 1; },
                                         60s));

    // Unplugged: no dark-wake fetches any more.
    setNotifyState(qw::kPluggedInNotification, 0);
    ASSERT_TRUE(tessel::testing::waitFor([] { return !registered(qw::kLullwakeFetchesActivity); }, 30s));

    // A manual class interval registers no scheduled activity.
    ASSERT_TRUE(kl::KLSettingsSetClassPollInterval(kl::kKLServiceClassMail, kl::kKLPollIntervalManual).ok());
    EXPECT_TRUE(tessel::testing::waitFor([] { return !registered(qw::kScheduledFetchesActivity); }, 60s));

    host_->kill();
    host_.reset();
    EXPECT_EQ(quillon.stop(), 0);
}

TEST_F(QuillwakeSystem, AnAccountCountChangeOpensQuillonSuspended) {
    std::ostringstream log;
    auto server = demo::setUpFixtureMail(log);
    ASSERT_TRUE(server) << log.str();
    ASSERT_TRUE(lockvault::setLockState(lockvault::kLockStateUnlocked));
    const fs::path ready = paths::resolve("quillon-opened");
    ASSERT_TRUE(foredeck::registerApplication(
        {qw::kMFQuillonBundleIdentifier, paths::binDir() / "Quillon", {"--push-ready", ready.string()}}));
    startHost();
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_FALSE(fs::exists(ready));
    ASSERT_EQ(warden::isRunning(postdesk::PDMailServicesMachServiceName), warden::kUnknownService);

    setNotifyState(letteraid::kMFNumberOfActiveAccountsChangedNotification, 0);
    EXPECT_TRUE(tessel::testing::waitFor([&] { return fs::exists(ready); }, 120s))
        << readFile(paths::logDir() / "usereventagent.log");
    // Quillon ends as asked; the host's end would end it too.
    fs::remove(ready);
    EXPECT_TRUE(tessel::testing::waitFor(
        [] { return warden::isRunning(postdesk::PDMailServicesMachServiceName) != warden::kSuccess; }, 60s));
}

} // namespace
} // namespace tessel::quillon
