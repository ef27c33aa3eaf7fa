// GNTThermalManager: follows the platform's thermal level and the cold and
// sunlight states, reduces them to the shell's own level (-2 to 4), tells the
// shell when the device is too hot to go on (levels 3 and 4: thermally
// blocked), and terminates the diagnostics application when the device stays
// at the urgent level for the kill delay. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/runloop/runloop.h"

namespace gantry {

// Posted (object: the manager) when the level or the sunlight flag changed.
inline constexpr const char* kGNTThermalConditionsDidChangeNotification = "GNTThermalConditionsDidChangeNotification";
// Posted (object: the manager) when the blocked state changed.
inline constexpr const char* kGNTThermalBlockedDidChangeNotification = "GNTThermalBlockedDidChangeNotification";

// The cold-pressure states the platform reports.
inline constexpr uint64_t kGNTColdPressureCold = 20;
inline constexpr uint64_t kGNTColdPressureVeryCold = 30;

class GNTThermalManager : public std::enable_shared_from_this<GNTThermalManager> {
public:
    static std::shared_ptr<GNTThermalManager> sharedInstance();

    // The shell level for the platform's level `platformLevel` and the
    // cold-pressure state, by the platform's level for behaviours 9, 8, 4
    // and 2.
    static int64_t shellLevelFor(int64_t platformLevel, uint64_t coldPressureState);
    // Levels 3 and 4 block the diagnostics.
    static bool isBlockedLevel(int64_t level) { return level == 3 || level == 4; }
    // Whether the platform level opens the kill window.
    static bool isUrgentPlatformLevel(int64_t platformLevel);

    // Registers for the thermal, cold-pressure and sunlight notifications and
    // evaluates the conditions once. Called once by the service start.
    void startListeningForThermalEvents();
    bool isListeningForThermalEvents() const { return thermalToken_ != -1; }

    bool isThermalBlocked() const;
    int64_t level() const { return level_; }
    bool isInSunlight() const { return inSunlight_; }
    // The kill window is open.
    bool isSampling() const { return sampling_; }

    // The delays of the kill and of the re-evaluation after a kill; tests
    // shorten them.
    void setKillDelay(std::chrono::milliseconds delay) { killDelay_ = delay; }
    void setReevaluationDelay(std::chrono::milliseconds delay) { reevaluationDelay_ = delay; }
    static constexpr std::chrono::seconds kKillDelay{10};
    static constexpr std::chrono::seconds kReevaluationDelay{30};

    GNTThermalManager();
    ~GNTThermalManager();
    GNTThermalManager(const GNTThermalManager&) = delete;
    GNTThermalManager& operator=(const GNTThermalManager&) = delete;

    // Evaluates the current conditions now (the notification handlers' work).
    void respondToCurrentThermalCondition();

private:
    void beginThermalJetsamCPUSampling(int64_t platformLevel);
    void killThermallyActiveApplication();
    void killThermallyActiveDiagnosticsApplication();
    void performAfter_(std::chrono::milliseconds delay, void (GNTThermalManager::*action)(),
                       tessel::runloop::TimerPtr* slot);
    void cancelDelayedRespond_();

    bool inSunlight_ = false;
    bool sampling_ = false;
    int coldTempToken_ = -1;
    int sunlightStateToken_ = -1;
    int64_t level_ = 0;

    int thermalToken_ = -1;
    tessel::runloop::TimerPtr respondTimer_;
    tessel::runloop::TimerPtr killTimer_;
    std::chrono::milliseconds killDelay_ = kKillDelay;
    std::chrono::milliseconds reevaluationDelay_ = kReevaluationDelay;
};

} // namespace gantry
