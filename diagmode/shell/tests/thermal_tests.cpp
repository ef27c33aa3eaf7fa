// GNTThermalManager: the shell's thermal levels, the blocked state and its
// notifications, and the kill window of the urgent level; the warning
// screen's image by level.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "diagmode/shell/gnt_app_manager.h"
#include "diagmode/shell/gnt_temperature_warning_view_controller.h"
#include "diagmode/shell/gnt_thermal_manager.h"
#include "platform/foredeck/foredeck_processes.h"
#include "platform/foredeck/foredeck_scenes.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/runloop/runloop.h"
#include "platform/thermalnotify/thermalnotify.h"
#include "platform/touchviews/tv_dump.h"
#include <fstream>

namespace gantry {
namespace {

using namespace std::chrono_literals;
using namespace tessel;

int64_t L(int behavior) { return thermalnotify::levelForBehavior(behavior); }

bool runMainUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    return runloop::RunLoop::main().runUntil(condition, timeout);
}

void drainMain() { runloop::RunLoop::main().runUntil([] { return false; }, 30ms); }

TEST(ThermalLevelTest, PlatformLevelAndColdStateGiveTheShellLevel) {
    struct Case {
        int64_t platform;
        uint64_t cold;
        int64_t level;
        bool blocked;
    };
    const Case cases[] = {
        {L(9) + 5, 0, 4, true},  {L(9), 0, 4, true},      {L(9) - 1, 0, 3, true}, {L(8), 0, 3, true},
        {L(8) - 1, 0, 2, false}, {L(4), 30, 2, false},    {L(4) - 1, 0, 1, false}, {L(2), 20, 1, false},
        {L(2) - 1, 0, 0, false}, {L(2) - 1, 20, -1, false}, {L(2) - 1, 30, -2, false}, {0, 25, 0, false},
        {0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "platform " << c.platform << " cold " << c.cold);
        const int64_t level = GNTThermalManager::shellLevelFor(c.platform, c.cold);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(GNTThermalManager::isBlockedLevel(level), c.blocked);
    }
    EXPECT_TRUE(GNTThermalManager::isUrgentPlatformLevel(L(8)));
    EXPECT_FALSE(GNTThermalManager::isUrgentPlatformLevel(L(8) - 1));
}

class ThermalManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(thermalnotify::setCurrentLevel(0));
        ASSERT_TRUE(thermalnotify::setColdPressureState(0));
        ASSERT_TRUE(thermalnotify::setSunlightState(0));
        drainMain();
        manager_ = std::make_shared<GNTThermalManager>();
        manager_->setKillDelay(300ms);
        manager_->setReevaluationDelay(100ms);
        auto& center = gnd::GndNotificationCenter::defaultCenter();
        center.addObserver(this, kGNTThermalConditionsDidChangeNotification, manager_.get(),
                           [this](const gnd::GndNotification&) { ++conditions_; });
        center.addObserver(this, kGNTThermalBlockedDidChangeNotification, manager_.get(),
                           [this](const gnd::GndNotification&) { ++blocked_; });
        manager_->startListeningForThermalEvents();
    }
    void TearDown() override {
        gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
        manager_.reset();
        thermalnotify::setCurrentLevel(0);
        thermalnotify::setColdPressureState(0);
        thermalnotify::setSunlightState(0);
        foredeck::FDProcessManager::sharedInstance().resetForTesting();
        drainMain();
    }
    // Sets the platform level and waits until the manager has evaluated it.
    void goTo(int64_t platform, int64_t expectedLevel) {
        ASSERT_TRUE(thermalnotify::setCurrentLevel(platform));
        ASSERT_TRUE(runMainUntil([&] { return manager_->level() == expectedLevel; })) << platform;
        drainMain();
    }

    std::shared_ptr<GNTThermalManager> manager_;
    int conditions_ = 0;
    int blocked_ = 0;
};

TEST_F(ThermalManagerTest, BlockedChangesAreAnnouncedOnce) {
    EXPECT_EQ(manager_->level(), 0);
    EXPECT_FALSE(manager_->isThermalBlocked());
    goTo(L(4), 2);
    EXPECT_EQ(conditions_, 1);
    EXPECT_EQ(blocked_, 0);
    goTo(L(8), 3);
    EXPECT_TRUE(manager_->isThermalBlocked());
    EXPECT_EQ(conditions_, 2) << "2 to 3 posts both notifications";
    EXPECT_EQ(blocked_, 1);
    goTo(L(9), 4);
    EXPECT_EQ(conditions_, 3) << "3 to 4 posts only the conditions notification";
    EXPECT_EQ(blocked_, 1);
    goTo(0, 0);
    EXPECT_FALSE(manager_->isThermalBlocked());
    EXPECT_EQ(blocked_, 2);
}

TEST_F(ThermalManagerTest, ColdLevelsAreNotBlocked) {
    ASSERT_TRUE(thermalnotify::setColdPressureState(kGNTColdPressureCold));
    ASSERT_TRUE(runMainUntil([&] { return manager_->level() == -1; }));
    EXPECT_FALSE(manager_->isThermalBlocked());
    ASSERT_TRUE(thermalnotify::setColdPressureState(kGNTColdPressureVeryCold));
    ASSERT_TRUE(runMainUntil([&] { return manager_->level() == -2; }));
    EXPECT_FALSE(manager_->isThermalBlocked());
    EXPECT_EQ(blocked_, 0);
}

TEST_F(ThermalManagerTest, SunlightIsReadOnlyAwayFromLevelZero) {
    ASSERT_TRUE(thermalnotify::setSunlightState(1));
    manager_->respondToCurrentThermalCondition();
    EXPECT_FALSE(manager_->isInSunlight()) << "at level 0 the flag keeps its value";
    goTo(L(2), 1);
    EXPECT_TRUE(manager_->isInSunlight());
    ASSERT_TRUE(thermalnotify::setSunlightState(0));
    goTo(0, 0);
    EXPECT_TRUE(manager_->isInSunlight()) << "still the last value read";
}

TEST_F(ThermalManagerTest, DropBelowUrgentWithinTheWindowPreventsTheKill) {
    goTo(L(8), 3);
    EXPECT_TRUE(manager_->isSampling());
    goTo(L(4), 2);
    EXPECT_FALSE(manager_->isSampling());
    // Past the kill delay: nothing was terminated and the window stays shut.
    runloop::RunLoop::main().runUntil([] { return false; }, 500ms);
    EXPECT_FALSE(manager_->isSampling());
    EXPECT_EQ(manager_->level(), 2);
}

TEST_F(ThermalManagerTest, StayingUrgentKillsTheDiagnosticsApplication) {
    GNTAppManager::sharedInstance(); // the process check and the termination path
    ASSERT_TRUE(foredeck::registerApplication({kGNTDiagnosticsBundleID, "/bin/sleep", {"30"}}));
    bool launched = false;
    auto tx = foredeck::FDApplicationSceneUpdateTransaction::create(kGNTDiagnosticsBundleID, nullptr);
    tx->setCompletionBlock([&](bool ok) { launched = ok; });
    tx->begin();
    ASSERT_TRUE(runMainUntil([&] { return launched; }));
    auto process = tx->process();
    ASSERT_TRUE(process && process->isRunning());

    goTo(L(8), 3);
    ASSERT_TRUE(manager_->isSampling());
    ASSERT_TRUE(runMainUntil([&] { return !process->isRunning(); }));
    EXPECT_FALSE(manager_->isSampling());
    ASSERT_TRUE(process->termination().has_value());
    EXPECT_EQ(process->termination()->reason, foredeck::kTerminationReasonThermal);
    EXPECT_TRUE(process->termination()->reportCrash);
    // The re-evaluation after the kill opens the window again at the urgent level.
    ASSERT_TRUE(runMainUntil([&] { return manager_->isSampling(); }));
}

TEST(TemperatureWarningTest, ImageFollowsTheSharedLevel) {
    auto shared = GNTThermalManager::sharedInstance();
    for (auto [cold, image] : {std::pair<uint64_t, const char*>{kGNTColdPressureCold, "TemperatureCold"},
                               std::pair<uint64_t, const char*>{0, "TemperatureHot"}}) {
        ASSERT_TRUE(thermalnotify::setCurrentLevel(0));
        ASSERT_TRUE(thermalnotify::setColdPressureState(cold));
        if (!shared->isListeningForThermalEvents()) shared->startListeningForThermalEvents();
        shared->respondToCurrentThermalCondition();
        auto controller = std::make_shared<GNTTemperatureWarningViewController>();
        controller->loadViewIfNeeded();
        ASSERT_TRUE(controller->footerImageView());
        EXPECT_EQ(controller->footerImageView()->image()->name(), image);
        controller->tableView()->reloadData();
        EXPECT_EQ(controller->tableView()->numberOfSections(), 1);
        EXPECT_EQ(controller->tableView()->numberOfRowsInSection(0), 0);
        EXPECT_EQ(controller->containerFooterView()->frame().size.height, GNTTemperatureWarningViewController::kFooterHeight);
        EXPECT_EQ(controller->footerLabel()->numberOfLines(), 2);
        EXPECT_FALSE(controller->footerLabel()->text().empty());
        auto v = controller->view();
        v->setFrame({0, 0, 390, 844});
        v->layoutSubviews();
        controller->tableView()->setFrame(v->bounds());
        controller->viewDidLayoutSubviews();
        if (const char* dir = std::getenv("GANTRY_DUMP_DIR")) {
            std::ofstream(std::string(dir) + "/" + image + ".png") << tessel::tv::TVViewTreePNG(*v, 1);
        }
    }
    thermalnotify::setColdPressureState(0);
}

} // namespace
} // namespace gantry
