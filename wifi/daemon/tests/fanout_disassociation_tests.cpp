// The disassociation timer: start, pause, resume and cancel, the fired
// state, and what keeps the link (external power, wake-on-wireless, LPAS).
#include "wifi/daemon/tests/fanout_support.h"

#include <chrono>
#include <cmath>

#include "wifi/daemon/manager/wifi_manager_disassociation.h"
#include "wifi/daemon/manager/wifi_manager_runloop.h"
#include "wifi/daemon/manager/wifi_manager_system_state.h"

using namespace tessel;
using namespace fanout_test;

namespace {

// The timer is on no run loop until the firing test adds it. The other tests set its state and
// dates by hand, call the timer functions or the callback directly, and read back the state, the
// dates and the recorded commands, so they need not wait.
class DisassociationTimerTest : public FanoutTest {
protected:
    void SetUp() override {
        FanoutTest::SetUp();
        WiFiManager* raw = m.get();
        // 24 * 3650 hours is about ten years. With both the first date and the repeat interval
        // that far off, the timer fires during a test only if the code under test gives it a
        // nearer date. The callback holds the manager as a raw pointer.
        m->disassociationTimer = runloop::Timer::create(runloop::Clock::now() + std::chrono::hours(24 * 3650),
                                                        std::chrono::hours(24 * 3650), [raw](runloop::Timer& t) {
                                                            __WiFiManagerDisassociationTimerCallback(&t, raw);
                                                        });
        m->unlockedSinceBoot = 1;
        m->enable.setting = 1;
        // A device manager answering the WoW query (kind 41) as `wowEnabled` says.
        WiFiManagerSetCommandObserverForTesting([this](const WiFiManagerCommand& c) {
            // The observer receives a const command, so the cast is what lets it answer. It ORs
            // the answer in, as answers from several device managers are combined, which spares
            // the tests a device manager with wake-on-wireless. The command must still be recorded
            // below, because count and kinds read that list.
            if (c.kind == 41 && wowEnabled) const_cast<WiFiManagerCommand&>(c).result |= 1;
            sent.push_back(record(c));
        });
    }
    void TearDown() override {
        // The timer's callback uses the raw manager pointer, so the timer is stopped before the
        // fixture is torn down.
        m->disassociationTimer->invalidate();
        FanoutTest::TearDown();
    }
    // Gives the time on the scale of disassociationFireDate. The timer itself runs on the run
    // loop's clock, so timerIn measures it there, and the two are not to be mixed.
    static double now() { return prim::Date::now()->secondsSinceReferenceDate(); }
    // Seconds until the timer fires.
    double timerIn() const {
        return std::chrono::duration<double>(m->disassociationTimer->nextFireTime() - runloop::Clock::now()).count();
    }
    // Read at each query, so a test can change the answer between two calls.
    bool wowEnabled = false;
};

} // namespace

// External power keeps the link in wake mode 1 but not in wake mode 2, where the timer starts all
// the same. When wake-on-wireless and LPAS are both on, the log names wake-on-wireless, so that is
// asked first.
TEST_F(DisassociationTimerTest, StartSkipsWhatKeepsTheLink) {
    struct Case {
        const char* name;
        uint8_t externalPower;
        int32_t wakeMode;
        bool wow;
        uint8_t lpas;
        int32_t state;
        const char* line;
    } cases[] = {
        {"nothing keeps it", 0, 1, false, 0, kWiFiDisassociationTimerRunning, "Starting Disassociation Timer"},
        {"external power", 1, 1, false, 0, kWiFiDisassociationTimerIdle, nullptr},
        {"external power, wake mode 2", 1, 2, false, 0, kWiFiDisassociationTimerRunning,
         "Starting Disassociation Timer"},
        {"WoW", 0, 1, true, 0, kWiFiDisassociationTimerIdle, "WoW Enabled, Skip starting Disassocation timer"},
        {"LPAS", 0, 1, false, 1, kWiFiDisassociationTimerIdle, "LPAS Enabled, Skip starting Disassocation timer"},
        {"WoW and LPAS", 0, 1, true, 1, kWiFiDisassociationTimerIdle,
         "WoW Enabled, Skip starting Disassocation timer"},
    };
    m->disassociationInterval = 1800;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiLoggingResetBuffer();
        m->disassociationTimerState = kWiFiDisassociationTimerIdle;
        // A row that ran leaves the timer 1800 s ahead. Parking it again lets the rows that expect
        // no start check that nobody gave it a date.
        WiFiManagerParkTimer(m->disassociationTimer);
        m->externalPowerConnected = c.externalPower;
        m->wakeMode = c.wakeMode;
        wowEnabled = c.wow;
        m->lpasActive = c.lpas;
        WiFiManagerStartDisassociationTimer(m.get());
        EXPECT_EQ(m->disassociationTimerState, c.state);
        if (c.line) EXPECT_TRUE(logContains(c.line));
        if (c.state == kWiFiDisassociationTimerRunning) {
            // The recorded date and the timer's own fire time are set separately, so both are
            // checked. The 2 s allow for time passing between the start and the check.
            EXPECT_NEAR(m->disassociationFireDate - now(), 1800, 2);
            EXPECT_NEAR(timerIn(), 1800, 2);
            EXPECT_TRUE(logContains("Disassociation timer scheduled to fire at"));
        } else {
            EXPECT_TRUE(WiFiManagerIsTimerParked(m->disassociationTimer));
        }
    }
    // A running timer keeps its date.
    m->disassociationFireDate = now() + 100;
    WiFiManagerStartDisassociationTimer(m.get());
    EXPECT_NEAR(m->disassociationFireDate - now(), 100, 2);
}

TEST_F(DisassociationTimerTest, PauseThenResumeKeepsTheTimeLeft) {
    m->disassociationInterval = 600;
    WiFiManagerStartDisassociationTimer(m.get());
    // Only the recorded date is moved; the timer itself is still due in about 600 s. Finding 40
    // after the pause shows that the time left is worked out from the recorded date.
    m->disassociationFireDate = now() + 40; // as if 560 s had passed
    WiFiManagerPauseDisassociationTimer(m.get());
    EXPECT_EQ(m->disassociationTimerState, kWiFiDisassociationTimerPaused);
    EXPECT_NEAR(m->disassociationRemaining, 40, 2);
    EXPECT_TRUE(WiFiManagerIsTimerParked(m->disassociationTimer));
    EXPECT_TRUE(logContains("Pausing disassociation timer with remaing interval of"));
    // A second pause changes nothing.
    WiFiManagerPauseDisassociationTimer(m.get());
    // By now the timer is parked, so working out the remaining time again could lose the 40 s. The
    // Paused state prevents that.
    EXPECT_NEAR(m->disassociationRemaining, 40, 2);

    WiFiManagerResumeDisassociationTimer(m.get());
    EXPECT_EQ(m->disassociationTimerState, kWiFiDisassociationTimerRunning);
    EXPECT_NEAR(timerIn(), 40, 2);
    EXPECT_NEAR(m->disassociationFireDate - now(), 40, 2);
    // The saved time is used up by the resume. Clearing it keeps an old remainder from being taken
    // for a later pause.
    EXPECT_EQ(m->disassociationRemaining, 0);
    EXPECT_TRUE(logContains("Resuming disassociation timer with remaing interval of"));
}

TEST_F(DisassociationTimerTest, ResumeOfAnIdleTimerStartsItUnlessOnExternalPower) {
    m->disassociationInterval = 300;
    m->externalPowerConnected = 1;
    WiFiManagerResumeDisassociationTimer(m.get());
    EXPECT_EQ(m->disassociationTimerState, kWiFiDisassociationTimerIdle);
    m->externalPowerConnected = 0;
    m->lpasActive = 1; // not asked here
    WiFiManagerResumeDisassociationTimer(m.get());
    EXPECT_EQ(m->disassociationTimerState, kWiFiDisassociationTimerRunning);
    EXPECT_NEAR(timerIn(), 300, 2);
    EXPECT_TRUE(logContains("Restart requested when Disassociation Timer is Idle. Starting timer"));
    // No wake-on-wireless query was sent, and LPAS did not hold the start back. Resuming an idle
    // timer thus skips the checks that WiFiManagerStartDisassociationTimer makes, apart from
    // external power.
    EXPECT_EQ(count(41), 0);
}

TEST_F(DisassociationTimerTest, CancelParksARunningTimerAndLeavesAnIdleOneAlone) {
    WiFiManagerCancelDisassociationTimer(m.get());
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(logContains("disassociation timer"));
    EXPECT_EQ(m->disassociationTimerState, kWiFiDisassociationTimerIdle);

    WiFiManagerStartDisassociationTimer(m.get());
    // Pausing first means the cancel starts from Paused, where it has the saved time to clear as
    // well as the state.
    WiFiManagerPauseDisassociationTimer(m.get());
    WiFiManagerCancelDisassociationTimer(m.get());
    EXPECT_EQ(m->disassociationTimerState, kWiFiDisassociationTimerIdle);
    EXPECT_EQ(m->disassociationRemaining, 0);
    EXPECT_TRUE(WiFiManagerIsTimerParked(m->disassociationTimer));
    EXPECT_TRUE(logContains("Canceling disassociation timer"));
}

// The timer really fires on the run loop; afterwards pause and resume switch
// automatic association on and off until a cancel ends the fired state.
TEST_F(DisassociationTimerTest, FiringDisassociatesUntilCancelled) {
    addDeviceManager("en0");
    // Association has to be on before the timer fires; otherwise active being 0 afterwards would
    // prove nothing.
    __WiFiManagerSetEnableState(m.get(), 1);
    ASSERT_EQ(m->enable.active, 1);
    m->runLoop->addTimer(m->disassociationTimer, m->runLoopMode);
    m->disassociationInterval = 0.05;
    // Enabling may have sent commands of its own, so the list is emptied to leave only those of
    // the start and the firing.
    sent.clear();
    WiFiManagerStartDisassociationTimer(m.get());
    ASSERT_TRUE(m->runLoop->runUntil([&] { return m->disassociationTimerState == kWiFiDisassociationTimerFired; },
                                     std::chrono::seconds(10)));
    // Taken off the run loop once it has fired, so the rest of the test works by direct calls
    // alone.
    m->runLoop->removeTimer(m->disassociationTimer, m->runLoopMode);
    EXPECT_TRUE(logContains("Disassociation timer fired.  Disassociating."));
    EXPECT_EQ(m->enable.active, 0);
    EXPECT_EQ(count(11), 1);
    EXPECT_EQ(count(10), 1);

    sent.clear();
    WiFiManagerPauseDisassociationTimer(m.get());
    EXPECT_EQ(m->disassociationTimerState, kWiFiDisassociationTimerFired);
    EXPECT_EQ(m->enable.active, 1);
    // Kind 2 alone switches automatic association back on. The state stays Fired, so a later
    // resume knows it has to disassociate again and not restart a countdown.
    EXPECT_EQ(kinds(), std::vector<int32_t>{2});
    EXPECT_TRUE(logContains("Disassociation timer already fired, so not pausing"));

    sent.clear();
    WiFiManagerResumeDisassociationTimer(m.get());
    EXPECT_EQ(m->disassociationTimerState, kWiFiDisassociationTimerFired);
    EXPECT_EQ(m->enable.active, 0);
    // The order matters: kind 11 turns automatic association off before kind 10 drops the link, so
    // the device does not simply join again.
    EXPECT_EQ(kinds(), (std::vector<int32_t>{11, 10}));

    sent.clear();
    WiFiManagerCancelDisassociationTimer(m.get());
    EXPECT_EQ(m->disassociationTimerState, kWiFiDisassociationTimerIdle);
    // Leaving the fired state must also undo what the firing did, or association would stay off
    // with no timer left to explain it.
    EXPECT_EQ(m->enable.active, 1);
    EXPECT_EQ(kinds(), std::vector<int32_t>{2});
    EXPECT_TRUE(logContains("Disassociation timer already fired, so no need to cancel"));
}

TEST_F(DisassociationTimerTest, FiringWhileTheLinkIsKeptOnlyGoesIdle) {
    struct Case {
        const char* name;
        bool wow;
        uint8_t lpas;
        const char* line;
    } cases[] = {
        {"WoW", true, 0, "WoW Enabled, Skip Disassocation"},
        {"LPAS", false, 1, "LPAS Enabled, Skip Disassocation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        // Each round ends in Idle, and the callback acts only on a running timer, so the state is
        // set again for each row.
        m->disassociationTimerState = kWiFiDisassociationTimerRunning;
        wowEnabled = c.wow;
        m->lpasActive = c.lpas;
        __WiFiManagerDisassociationTimerCallback(m->disassociationTimer.get(), m.get());
        EXPECT_EQ(m->disassociationTimerState, kWiFiDisassociationTimerIdle);
        EXPECT_TRUE(logContains(c.line));
        // What keeps the link is asked again at firing time, since it may have changed after the
        // start. No kind 10 means the link was not dropped.
        EXPECT_EQ(count(10), 0);
    }
    // Only a running timer fires.
    wowEnabled = false;
    m->lpasActive = 0;
    // Wake-on-wireless and LPAS are both off here, so the Paused state is the only thing that
    // stops the callback from disassociating.
    m->disassociationTimerState = kWiFiDisassociationTimerPaused;
    __WiFiManagerDisassociationTimerCallback(m->disassociationTimer.get(), m.get());
    EXPECT_EQ(m->disassociationTimerState, kWiFiDisassociationTimerPaused);
    EXPECT_EQ(count(10), 0);
}
