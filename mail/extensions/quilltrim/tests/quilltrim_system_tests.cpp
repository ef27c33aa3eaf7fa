// Quilltrim as PurgeBroker runs it, one program per request: against a real
// Quillon over the fixture mail, with Quillon stopped, and without the
// entitlements either side asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "mail/extensions/common/tests/running_quillon.h"
#include "mail/extensions/quilltrim/mail_purge_broker_handler.h"
#include "platform/base/paths.h"
#include "platform/foundation/gnd_calendar.h"
#include "platform/mailengine/mf_mail_directory.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/plist.h"
#include "platform/purgebroker/purgebroker.h"
#include "platform/purgebroker/purgebroker_extension.h"
#include "platform/security/security.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using purgebroker::PurgeBrokerOperation;

fs::path quilltrim() { return paths::program("Quilltrim"); }

// The extension's entitlements in the root's policy; either may be left out.
void entitle(bool purgeService, bool mailServices) {
    // Everything is written below the root that paths::resolve maps to.
    const fs::path security = paths::resolve("System/Library/Security");
    fs::create_directories(security);
    auto entitlements = prim::Dictionary::make();
    if (purgeService) {
        auto values = prim::Array::make();
        for (const char* v : {"CLIENT_ENTITLEMENT", "PURGE_BROKER_PURGE_USER_MANAGED_ASSETS_ENTITLEMENT",
                              purgebroker::kPurgeBrokerServiceEntitlement})
            values->append(prim::String::make(v));
        entitlements->set(purgebroker::kPurgeBrokerEntitlement, values);
    }
    // A left-out entitlement has no key at all, instead of one set to false.
    if (mailServices) entitlements->set(postdesk::PDMailServicesEntitlement, prim::Boolean::get(true));
    auto policy = prim::Dictionary::make();
    // The policy is keyed by the program's canonical path; fs::canonical throws if the program
    // does not exist.
    policy->set(fs::canonical(quilltrim()).string(), prim::dict({{"Entitlements", entitlements}}));
    // A failed ASSERT leaves only this helper, which is why the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML).ok());
    security::reloadPolicy();
}

// A file that cannot be opened gives an empty string, so a log can be polled before it has been
// created.
std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The extension runs as a separate program, so its log file is the only view these tests have of
// what happened inside it.
std::string extensionLog() { return readFile(paths::resolve("var/log/Quilltrim.log")); }

// Each request starts a new extension process with its own handler and token, so a connection
// error in one request does not cancel the waits of the next.
prim::Result<prim::Ref<prim::Dictionary>> ask(PurgeBrokerOperation operation, int32_t urgency,
                                              const prim::Ref<prim::Dictionary>& request) {
    return purgebroker::PurgeBrokerHostRequest(quilltrim(), kMailPurgeBrokerServiceName, operation, urgency, request);
}

// The reply's amount, checked to be there with the volume.
int64_t amountOf(const prim::Result<prim::Ref<prim::Dictionary>>& reply, const std::string& volume) {
    // The error is read only when the expectation fails, because the streamed message is not
    // evaluated otherwise.
    EXPECT_TRUE(reply) << reply.error()->description();
    // -1 stands for no usable answer: it fails the tests' "equals 0" checks as well as their "at
    // least 0" ones.
    if (!reply) return -1;
    EXPECT_EQ((*reply)->getString(purgebroker::kPurgeBrokerVolume), volume);
    return (*reply)->getInt(purgebroker::kPurgeBrokerAmount).value_or(-1);
}

class QuilltrimSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts each test with an empty log, since the tests search it for messages and one of
        // them requires that no error is there. Removing a file that does not exist is not an
        // error.
        fs::remove(paths::resolve("var/log/Quilltrim.log"));
        mount_ = mail::mf_defaultVolumeMountPoint().string();
    }
    // The volume expected in a reply whenever the request names none.
    std::string mount_;
};

TEST_F(QuilltrimSystemTest, WithQuillonRunningEachRequestIsAnsweredFromItsStorage) {
    ASSERT_NO_FATAL_FAILURE(entitle(true, true));
    testing::RunningQuillon quillon;
    ASSERT_TRUE(quillon.ready()) << quillon.why();

    // Below high urgency the answer is 0 (the unit tests show no connection is tried).
    for (int32_t urgency : {0, 1, 2})
        EXPECT_EQ(amountOf(ask(PurgeBrokerOperation::Purgeable, urgency, nullptr), mount_), 0) << urgency;
    // From high urgency on, Quillon's estimate (the fixture's cached mail).
    const int64_t estimate = amountOf(ask(PurgeBrokerOperation::Purgeable, 3, nullptr), mount_);
    // The size is not pinned, as it depends on the fixture; the bound still rejects the -1 of a
    // failed request.
    EXPECT_GE(estimate, 0);
    EXPECT_NE(extensionLog().find("#PurgeBroker Purge [3:kPurgeBrokerUrgencyHigh] estimate can reclaim "),
              std::string::npos) << extensionLog();

    // A purge names its cut-off: 7 days at high urgency, 90 days for a
    // periodic one, and the earliest date when there is no limit.
    const auto request = prim::dict({{purgebroker::kPurgeBrokerVolume, "/private/var/mobile"},
                                     {purgebroker::kPurgeBrokerAmount, 1}});
    // The named volume has to come back in the reply, in place of the default mount point.
    EXPECT_GE(amountOf(ask(PurgeBrokerOperation::Purge, 3, request), "/private/var/mobile"), 0);
    EXPECT_GE(amountOf(ask(PurgeBrokerOperation::PeriodicPurge, 3, request), "/private/var/mobile"), 0);
    // Urgency 0 has no age limit, and the gate that answers low estimates with 0 does not apply to
    // purges, so this one reaches Quillon with the earliest date.
    EXPECT_GE(amountOf(ask(PurgeBrokerOperation::Purge, 0, prim::dict({{purgebroker::kPurgeBrokerAmount, 0}})), mount_),
              0);
    const double now = gnd::GndDateNow();
    const fs::path quillonLog = paths::resolve("var/log/Quillon.log");
    // Reads the file anew on each call, so that polling sees lines added since the last look.
    auto seen = [&](const std::string& what) { return readFile(quillonLog).find(what) != std::string::npos; };
    // The first ten characters of a description are its date, as in 2001-01-01, which leaves the
    // time of day out of the comparison.
    const std::string week = MFPurgeCutoffDateForAge(7, now)->description().substr(0, 10);
    const std::string quarter = MFPurgeCutoffDateForAge(90, now)->description().substr(0, 10);
    // Polled instead of checked once, because Quillon writes its log in another process and the
    // line may show up after the reply.
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] { return seen("older than " + week) && seen("older than " + quarter); }, 30s))
        << readFile(quillonLog);
    // The earliest date reaches Quillon as the earliest it can hold, long
    // before any mail: nothing wrapped round to a later date.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return seen("older than 16"); }, 30s)) << readFile(quillonLog);

    // Cancel and notify do nothing and answer.
    EXPECT_TRUE(ask(PurgeBrokerOperation::Cancel, 0, nullptr));
    EXPECT_TRUE(ask(PurgeBrokerOperation::Notify, 0, prim::dict({{"x", 1}})));
    // Covers both of the handler's error messages, the one for the connection and the one for a
    // wait.
    EXPECT_EQ(extensionLog().find("Error"), std::string::npos) << extensionLog();

    EXPECT_EQ(quillon.stop(), 0);
}

TEST_F(QuilltrimSystemTest, WithQuillonStoppedTheErrorsAreLoggedAndNothingHangs) {
    ASSERT_NO_FATAL_FAILURE(entitle(true, true));
    const auto started = std::chrono::steady_clock::now();
    // Urgency 4 is used because an estimate below 3 would answer 0 without trying to connect, and
    // would prove nothing here.
    EXPECT_EQ(amountOf(ask(PurgeBrokerOperation::Purgeable, 4, nullptr), mount_), 0);
    EXPECT_EQ(amountOf(ask(PurgeBrokerOperation::Purge, 3, prim::dict({{purgebroker::kPurgeBrokerAmount, 10}})), mount_),
              0);
    // Even at urgency 1 a periodic purge has to ask the application, so this goes through the
    // failing connection too.
    EXPECT_EQ(amountOf(ask(PurgeBrokerOperation::PeriodicPurge, 1, nullptr), mount_), 0);
    // The limit covers three requests together; a wait that the connection error did not end would
    // overrun it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    const std::string text = extensionLog();
    // An amount of 0 could also be a true answer, so the log has to show that the connection
    // failed and that both kinds of wait ended with an error.
    EXPECT_NE(text.find("#PurgeBroker Error estabilishing remote proxy"), std::string::npos) << text;
    EXPECT_NE(text.find("#PurgeBroker Error waiting for reclaimableSpacePromise"), std::string::npos) << text;
    EXPECT_NE(text.find("#PurgeBroker Error waiting for reclaimedSpacePromise"), std::string::npos) << text;
}

TEST_F(QuilltrimSystemTest, ThePurgeEntitlementIsNeededAndBadInputIsRefused) {
    ASSERT_NO_FATAL_FAILURE(entitle(false, true));
    // Urgency 0 would be answered without the application, so its being stopped cannot be the
    // cause of the refusal.
    auto refused = ask(PurgeBrokerOperation::Purgeable, 0, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()->code(), purgebroker::kPurgeBrokerErrorNotEntitled);

    // Entitled again, so that the failure below comes from the service name and not from the
    // policy.
    ASSERT_NO_FATAL_FAILURE(entitle(true, true));
    // Another service's name finds nothing registered in the extension.
    auto other = purgebroker::PurgeBrokerHostRequest(quilltrim(), "com.example.other", PurgeBrokerOperation::Purge, 3,
                                                     nullptr);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error()->code(), purgebroker::kPurgeBrokerErrorFailed);
}

TEST_F(QuilltrimSystemTest, WithoutTheMailServicesEntitlementQuillonRefusesTheExtension) {
    ASSERT_NO_FATAL_FAILURE(entitle(true, false));
    testing::RunningQuillon quillon;
    ASSERT_TRUE(quillon.ready()) << quillon.why();
    // The purge entitlement is present, so the extension runs and replies; it is its own
    // connection to Quillon that is turned away, which makes the amount 0.
    EXPECT_EQ(amountOf(ask(PurgeBrokerOperation::Purgeable, 3, nullptr), mount_), 0);
    // Tells the refusal apart from an estimate that happens to be 0.
    EXPECT_NE(extensionLog().find("#PurgeBroker Error estabilishing remote proxy"), std::string::npos) << extensionLog();
    EXPECT_EQ(quillon.stop(), 0);
}

} // namespace
} // namespace tessel::quillon
