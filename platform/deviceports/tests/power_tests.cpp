// Power assertions and simulated sleep and wake, across processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "platform/deviceports/power.h"
#include "platform/deviceports/power_sources.h"
#include "platform/deviceports/tests/helper_process.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace tessel::deviceports {
namespace {

using namespace std::chrono_literals;
using testing::HelperProcess;

bool hasAssertion(pid_t pid, const std::string& name) {
    auto all = listAssertions();
    return std::any_of(all.begin(), all.end(), [&](const AssertionInfo& a) { return a.pid == pid && a.name == name; });
}

// The assertions and the sleep state live in the root, which every case of
// this process shares: each case starts with none of this process's
// assertions and with the system awake, whatever an earlier case left.
class PowerStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& a : listAssertions())
            if (a.pid == ::getpid()) ASSERT_EQ(releaseAssertion(a.id), kReturnSuccess);
        if (isSystemAsleep()) ASSERT_TRUE(simulateWake("test start"));
        ASSERT_FALSE(isSystemAsleep());
    }
};
class AssertionTest : public PowerStateTest {};
class SystemPowerTest : public PowerStateTest {};

TEST_F(AssertionTest, CreateListRelease) {
    AssertionID a = 0, b = 0;
    ASSERT_EQ(createAssertion(kAssertionPreventUserIdleSystemSleep, kAssertionLevelOn, "com.corvex.BTStack", &a),
              kReturnSuccess);
    ASSERT_EQ(createAssertion(kAssertionNoIdleSleep, kAssertionLevelOn, "com.corvex.Gantry.idle", &b), kReturnSuccess);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    auto all = listAssertions();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, a);
    EXPECT_EQ(all[0].type, kAssertionPreventUserIdleSystemSleep);
    EXPECT_EQ(all[0].name, "com.corvex.BTStack");
    EXPECT_EQ(all[0].level, kAssertionLevelOn);
    EXPECT_EQ(all[0].pid, ::getpid());
    EXPECT_GT(all[0].created, 0);
    EXPECT_EQ(releaseAssertion(a), kReturnSuccess);
    EXPECT_EQ(releaseAssertion(a), kReturnNotFound);
    ASSERT_EQ(listAssertions().size(), 1u);
    EXPECT_EQ(listAssertions()[0].id, b);
    // The state file other processes read says the same.
    auto state = prim::readPlistFile(assertionsStatePath());
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(prim::cast<prim::Dictionary>(state.value())->getArray("assertions")->size(), 1u);
}

TEST_F(AssertionTest, BadArguments) {
    AssertionID id = 0;
    EXPECT_EQ(createAssertion("", kAssertionLevelOn, "n", &id), kReturnBadArgument);
    EXPECT_EQ(createAssertion("t", kAssertionLevelOn, "", &id), kReturnBadArgument);
    EXPECT_EQ(createAssertion("t", 256, "n", &id), kReturnBadArgument);
    EXPECT_EQ(createAssertion("t", kAssertionLevelOn, "n", nullptr), kReturnBadArgument);
    EXPECT_TRUE(listAssertions().empty());
}

TEST_F(AssertionTest, VisibleFromAnotherProcessAndGoneWithIt) {
    AssertionID mine = 0;
    ASSERT_EQ(createAssertion(kAssertionNoIdleSleep, kAssertionLevelOn, "mine", &mine), kReturnSuccess);
    HelperProcess helper({"assert", kAssertionPreventUserIdleSystemSleep, "com.test.helper"});
    std::string idLine = helper.readLine();
    ASSERT_EQ(idLine.rfind("id=", 0), 0u) << idLine;
    AssertionID theirs = static_cast<AssertionID>(std::stoul(idLine.substr(3)));
    ASSERT_TRUE(helper.waitForLine("ready"));
    EXPECT_NE(theirs, mine);
    EXPECT_TRUE(hasAssertion(helper.pid(), "com.test.helper"));
    EXPECT_EQ(releaseAssertion(theirs), kReturnNotPermitted);
    pid_t pid = helper.pid();
    helper.kill();
    EXPECT_FALSE(hasAssertion(pid, "com.test.helper"));
    EXPECT_TRUE(hasAssertion(::getpid(), "mine"));
    EXPECT_EQ(releaseAssertion(theirs), kReturnNotFound);
}

// What a registration in this process heard.
class Listener {
public:
    explicit Listener(bool answer = true) {
        queue_ = dispatch::Queue::create("test.power");
        reg_ = registerForSystemPower(Target::queue(queue_), [this, answer](uint32_t type, uint32_t id) {
            {
                std::lock_guard<std::mutex> lock(m_);
                heard_.push_back(type);
            }
            if (answer && (type == kMessageCanSystemSleep || type == kMessageSystemWillSleep))
                reg_->allowPowerChange(id);
        });
    }
    bool ok() const { return reg_ != nullptr; }
    std::vector<uint32_t> heard() {
        std::lock_guard<std::mutex> lock(m_);
        return heard_;
    }
    PowerRegistration& registration() { return *reg_; }

private:
    dispatch::QueuePtr queue_;
    std::shared_ptr<PowerRegistration> reg_;
    std::mutex m_;
    std::vector<uint32_t> heard_;
};

std::vector<std::string> readMessages(HelperProcess& helper, size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back(helper.readLine());
    return out;
}

std::string hex(uint32_t type) {
    char b[32];
    std::snprintf(b, sizeof b, "message 0x%08x", type);
    return b;
}

TEST_F(SystemPowerTest, SleepAndWakeReachEveryProcessInOrder) {
    Listener local;
    ASSERT_TRUE(local.ok());
    HelperProcess helper({"power", "allow"});
    ASSERT_TRUE(helper.waitForLine("ready"));
    EXPECT_FALSE(isSystemAsleep());

    SleepResult r = simulateSleep(SleepKind::Forced);
    EXPECT_TRUE(r.slept);
    EXPECT_TRUE(r.vetoedBy.empty());
    EXPECT_TRUE(r.notAnswered.empty());
    EXPECT_TRUE(isSystemAsleep());
    // simulateSleep waited for both answers, so both have heard it.
    EXPECT_EQ(local.heard(), std::vector<uint32_t>{kMessageSystemWillSleep});
    EXPECT_EQ(readMessages(helper, 1), std::vector<std::string>{hex(kMessageSystemWillSleep)});

    EXPECT_TRUE(simulateWake("bluetooth"));
    EXPECT_FALSE(isSystemAsleep());
    EXPECT_EQ(systemWakeReason(), "bluetooth");
    EXPECT_EQ(local.heard(), (std::vector<uint32_t>{kMessageSystemWillSleep, kMessageSystemWillPowerOn,
                                                    kMessageSystemHasPoweredOn}));
    EXPECT_EQ(readMessages(helper, 2),
              (std::vector<std::string>{hex(kMessageSystemWillPowerOn), hex(kMessageSystemHasPoweredOn)}));
    EXPECT_FALSE(simulateWake()); // already awake
}

TEST_F(SystemPowerTest, IdleSleepCancelledByAnotherProcess) {
    Listener local;
    ASSERT_TRUE(local.ok());
    HelperProcess helper({"power", "cancel"});
    ASSERT_TRUE(helper.waitForLine("ready"));
    SleepResult r = simulateSleep(SleepKind::Idle);
    EXPECT_FALSE(r.slept);
    EXPECT_EQ(r.vetoedBy, std::vector<pid_t>{helper.pid()});
    EXPECT_FALSE(isSystemAsleep());
    EXPECT_EQ(local.heard(), (std::vector<uint32_t>{kMessageCanSystemSleep, kMessageSystemWillNotSleep}));
    EXPECT_EQ(readMessages(helper, 2),
              (std::vector<std::string>{hex(kMessageCanSystemSleep), hex(kMessageSystemWillNotSleep)}));
    // Forced sleep does not ask.
    EXPECT_TRUE(simulateSleep(SleepKind::Forced).slept);
    EXPECT_EQ(readMessages(helper, 1), std::vector<std::string>{hex(kMessageSystemWillSleep)});
}

TEST_F(SystemPowerTest, IdleSleepAllowedByAllGoesAhead) {
    Listener local;
    ASSERT_TRUE(local.ok());
    SleepResult r = simulateSleep(SleepKind::Idle);
    EXPECT_TRUE(r.slept);
    EXPECT_EQ(local.heard(), (std::vector<uint32_t>{kMessageCanSystemSleep, kMessageSystemWillSleep}));
}

TEST_F(SystemPowerTest, AssertionKeepsIdleSleepAway) {
    Listener local;
    ASSERT_TRUE(local.ok());
    AssertionID id = 0;
    ASSERT_EQ(createAssertion(kAssertionNoIdleSleep, kAssertionLevelOn, "com.corvex.Gantry.idle", &id), kReturnSuccess);
    SleepResult r = simulateSleep(SleepKind::Idle);
    EXPECT_FALSE(r.slept);
    EXPECT_TRUE(r.vetoedByAssertion);
    EXPECT_TRUE(local.heard().empty());
    // Other types do not prevent it.
    AssertionID other = 0;
    ASSERT_EQ(createAssertion(kAssertionEnableIdleSleep, kAssertionLevelOn, "com.corvex.Gantry.enableidlesleep", &other),
              kReturnSuccess);
    ASSERT_EQ(releaseAssertion(id), kReturnSuccess);
    EXPECT_TRUE(simulateSleep(SleepKind::Idle).slept);
}

TEST_F(SystemPowerTest, SilentAndDeregisteredRegistrations) {
    Listener silent(false);
    ASSERT_TRUE(silent.ok());
    {
        Listener gone;
        ASSERT_TRUE(gone.ok());
        gone.registration().deregister();
        // A process that registered and ended is not waited for either.
        HelperProcess helper({"power", "allow"});
        ASSERT_TRUE(helper.waitForLine("ready"));
        helper.kill();
        SleepResult r = simulateSleep(SleepKind::Forced, 300ms);
        EXPECT_TRUE(r.slept);
        EXPECT_EQ(r.notAnswered, std::vector<pid_t>{::getpid()});
        EXPECT_TRUE(gone.heard().empty());
    }
    // Nobody waited for the silent one's handler: it may still be on its way.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return !silent.heard().empty(); }, 30s));
    EXPECT_EQ(silent.heard(), std::vector<uint32_t>{kMessageSystemWillSleep});
    // An answer to an old message counts for nothing.
    silent.registration().allowPowerChange(1);
}

// The records live in the root's system state as long as the root does: a
// case reads what it added after what was there.
TEST(WakeRecordsTest, ScheduledWakesAndClaimsAreRecorded) {
    const size_t wakesBefore = copyScheduledWakes()->size();
    const size_t claimsBefore = copyWakeClaims()->size();
    EXPECT_EQ(scheduleSystemWake(1000.5, *prim::dict({{"scheduledby", "BT_Wakeup"}, {"leeway", 5}})), kReturnSuccess);
    EXPECT_EQ(claimSystemWakeEvent("bluetooth", "ACL Data"), kReturnSuccess);
    EXPECT_EQ(claimSystemWakeEvent("", "x"), kReturnBadArgument);
    auto wakes = copyScheduledWakes();
    ASSERT_EQ(wakes->size(), wakesBefore + 1);
    auto w = wakes->get<prim::Dictionary>(wakesBefore);
    EXPECT_EQ(w->getDouble("time"), 1000.5);
    EXPECT_EQ(w->getDict("request")->getString("scheduledby"), "BT_Wakeup");
    auto claims = copyWakeClaims();
    ASSERT_EQ(claims->size(), claimsBefore + 1);
    EXPECT_EQ(claims->get<prim::Dictionary>(claimsBefore)->getString("detail"), "ACL Data");
}

TEST(WakeRecordsTest, PowerCapabilitiesText) {
    struct Row {
        uint32_t caps;
        const char* text; // null: no text
    };
    const Row rows[] = {
        {0x1, "CPU"},
        {0xF, "CPU Graphics Audio Network"},
        {0x9, "CPU Network"},
        {0x31, "CPU 0x30"},
        {0x80, "0x80"},
        {0x101, "CPU"}, // only the low byte is read
        {0, nullptr},
        {0x100, nullptr},
    };
    for (const auto& r : rows) {
        char buffer[256] = "untouched";
        const bool got = describeSystemPowerCapabilities(r.caps, buffer, sizeof buffer);
        EXPECT_EQ(got, r.text != nullptr) << r.caps;
        EXPECT_STREQ(buffer, r.text ? r.text : "untouched") << r.caps;
    }
    char small[4];
    ASSERT_TRUE(describeSystemPowerCapabilities(0x3, small, sizeof small));
    EXPECT_STREQ(small, "CPU");
    EXPECT_FALSE(describeSystemPowerCapabilities(0x3, small, 0));
}

TEST(WakeRecordsTest, DescribedPowerFacts) {
    EXPECT_EQ(systemPowerCapabilities(), 0u);
    ASSERT_TRUE(writeDescription(*prim::dict(
                    {{"Power", prim::dict({{"Capabilities", 0x1f},
                                           {"Sources", prim::array({prim::dict({{"Type", "InternalBattery"}})})}})}}))
                    .ok());
    EXPECT_EQ(systemPowerCapabilities(), 0x1fu);
    ASSERT_EQ(copyPowerSources()->size(), 1u);
}

// ---- Published power sources ------------------------------------------------

TEST(PowerSourceTest, CreateDetailsReleaseInOrder) {
    int token = 0;
    ASSERT_EQ(notify::registerCheck(kPowerSourcesChangedNotification, &token), notify::kOK);
    bool changed = false;
    ASSERT_EQ(notify::check(token, &changed), notify::kOK); // the first check is always true

    PowerSourceID left = 0, right = 0;
    ASSERT_EQ(createPowerSource(&left), kReturnSuccess);
    ASSERT_EQ(createPowerSource(&right), kReturnSuccess);
    EXPECT_NE(left, 0u);
    EXPECT_NE(left, right);
    auto all = copyPublishedPowerSources();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, left);
    EXPECT_EQ(all[0].pid, ::getpid());
    EXPECT_TRUE(all[0].details->empty()) << "no details before the first hand-over";

    // Each hand-over replaces the whole dictionary; the caller's copy stays its own.
    auto details = prim::dict({{"Part Identifier", "Left"}, {"Current Capacity", 40}, {"Name", "Buds"}});
    ASSERT_EQ(setPowerSourceDetails(left, *details), kReturnSuccess);
    details->set("Current Capacity", 99);
    details->remove("Name");
    EXPECT_EQ(copyPublishedPowerSources()[0].details->getInt("Current Capacity"), 40);
    ASSERT_EQ(setPowerSourceDetails(left, *details), kReturnSuccess);
    all = copyPublishedPowerSources();
    EXPECT_EQ(all[0].details->getInt("Current Capacity"), 99);
    EXPECT_FALSE(all[0].details->contains("Name"));
    EXPECT_TRUE(all[1].details->empty());
    EXPECT_TRUE(::tessel::testing::waitFor([&] { return notify::check(token, &changed) == notify::kOK && changed; }));

    EXPECT_EQ(releasePowerSource(left), kReturnSuccess);
    EXPECT_EQ(releasePowerSource(left), kReturnNotFound);
    EXPECT_EQ(setPowerSourceDetails(left, *details), kReturnNotFound);
    all = copyPublishedPowerSources();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id, right);
    EXPECT_EQ(createPowerSource(nullptr), kReturnBadArgument);
    EXPECT_EQ(releasePowerSource(right), kReturnSuccess);
    EXPECT_TRUE(copyPublishedPowerSources().empty());
    notify::cancel(token);
}

TEST(PowerSourceTest, AnotherProcessSourceIsReadOnlyHereAndGoesWithIt) {
    HelperProcess helper({"powersource", "Case"});
    std::string idLine = helper.readLine();
    ASSERT_EQ(idLine.rfind("id=", 0), 0u) << idLine;
    const PowerSourceID theirs = static_cast<PowerSourceID>(std::stoul(idLine.substr(3)));
    ASSERT_TRUE(helper.waitForLine("ready"));
    PowerSourceID mine = 0;
    ASSERT_EQ(createPowerSource(&mine), kReturnSuccess);
    EXPECT_NE(mine, theirs);

    auto all = copyPublishedPowerSources();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, theirs);
    EXPECT_EQ(all[0].pid, helper.pid());
    EXPECT_EQ(all[0].details->getString("Part Identifier"), "Case");
    EXPECT_EQ(setPowerSourceDetails(theirs, *prim::dict({{"Part Identifier", "Left"}})), kReturnNotPermitted);
    EXPECT_EQ(releasePowerSource(theirs), kReturnNotPermitted);
    EXPECT_EQ(copyPublishedPowerSources()[0].details->getString("Part Identifier"), "Case");

    helper.kill();
    all = copyPublishedPowerSources();
    ASSERT_EQ(all.size(), 1u) << "a publisher's sources end with it";
    EXPECT_EQ(all[0].id, mine);
    EXPECT_EQ(releasePowerSource(theirs), kReturnNotFound);
    EXPECT_EQ(releasePowerSource(mine), kReturnSuccess);
}

} // namespace
} // namespace tessel::deviceports
