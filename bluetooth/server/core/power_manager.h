// The local Bluetooth power state: boots the controller at daemon start,
// powers it on and off through the controller platform, starts and stops
// the stack, follows airplane and low-power mode and remembers the user's
// choice per mode. All power work runs on the root work queue, one request
// at a time; the asynchronous entry points return before it is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "bluetooth/server/core/listener_list.h"
#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/stack/support/support.h"

namespace kelp {

// Power states.
inline constexpr int32_t kPowerStateOff = 0;
inline constexpr int32_t kPowerStateOn = 1;
inline constexpr int32_t kPowerStateTransitioning = 2; // also the initial state
inline constexpr int32_t kPowerStateUnsupported = 3;   // the controller could not be booted
inline constexpr int32_t kPowerStateShutDown = 4;      // the daemon is terminating

// Results of powerOn / powerOff besides 0.
inline constexpr int32_t kPowerResultUnsupported = 2;
inline constexpr int32_t kPowerResultNotAllowed = 200;

// The one event a power manager sends, with the new state as its value.
inline constexpr uint32_t kPowerEventPowerStateChanged = 1;

// Module power values of the local-device power query.
inline constexpr uint32_t kModulePowerOff = 0;
inline constexpr uint32_t kModulePowerOn = 0xFFFFFFFF;
inline constexpr uint32_t kModulePowerTransitioning = 0xCAFEBABE;
inline constexpr uint32_t kModulePowerUnknown = 0xDEADBEEF;
inline constexpr uint32_t kModulePowerTerminated = 0xBD15DEAD;

// The module power value of the client interface for a power state.
uint32_t ModulePowerForState(int32_t state);

class PowerEventListener {
public:
    virtual ~PowerEventListener() = default;
    virtual void powerEvent(uint32_t event, int32_t value) = 0;
};

// What the power manager drives. The default calls the controller platform,
// the stack manager, the system settings, ProfilePolicy and the daemon
// server; tests put their own in place.
class PowerManagerBackend {
public:
    virtual ~PowerManagerBackend() = default;
    // Script statuses of the controller platform: 0 ran, 2 no hardware match.
    virtual int32_t bootController();
    virtual int32_t powerOnController();
    virtual int32_t powerOffController();
    virtual int32_t resetController();
    virtual ZB_STATUS startStack();
    virtual ZB_STATUS stopStack();
    virtual void setBlacklistMode(bool on);
    virtual void recordBootFailure();
    virtual int getPowerModes(bool& airplaneMode, bool& lowPowerMode);
    virtual bool defaultPoweredState();
    virtual void setDefaultPoweredState(bool on);
    virtual bool defaultAirplaneModePowerState();
    virtual void setDefaultAirplaneModePowerState(bool on);
    // ProfilePolicy: whether Bluetooth changes are allowed.
    virtual bool isBluetoothModificationAllowed();
    virtual void setDaemonPowerState(bool on);
    virtual void addPowerModeListener(PowerModeListener* listener);
    virtual void removePowerModeListener(PowerModeListener* listener);
    // State dump's abort and restart paths; the defaults never return.
    virtual void dumpAndAbort();
    virtual void dumpAndRestart();
};

// ProfilePolicy stand-in: preference domain "com.corvex.ProfilePolicy", key
// "allowBluetoothModification" (boolean, true when absent).
inline constexpr const char* kProfilePolicyDomain = "com.corvex.ProfilePolicy";
inline constexpr const char* kProfilePolicyAllowBluetoothKey = "allowBluetoothModification";
bool ProfilePolicyIsBluetoothModificationAllowed();

class PowerManager : public PowerModeListener {
public:
    // Created on first use; never destroyed.
    static PowerManager* instance();

    // Joins the power-mode list and submits the asynchronous initialisation.
    virtual void start();
    // Leaves the power-mode list.
    virtual void stop();
    ~PowerManager() override;

    // Runs on the caller's thread (the root queue).
    void powerModesChanged(bool airplaneMode, bool lowPowerMode) override;

    // 0 submitted; 2 unsupported controller; 200 refused by device
    // management (unless forced).
    int32_t powerOn(bool force = false);
    int32_t powerOff(bool force = false);
    void shutdown();
    void reset();

    int32_t getPowerState() const;
    bool getAirplaneMode() const;
    bool getLowPowerMode() const;

    void addListener(PowerEventListener* listener) { listeners_.add(listener); }
    void removeListener(PowerEventListener* listener) { listeners_.remove(listener); }

    void dumpState();

    // For tests: a power manager over its own backend (not the singleton).
    explicit PowerManager(std::shared_ptr<PowerManagerBackend> backend);

private:
    PowerManager();

    bool bootController();
    void asyncInit();
    void asyncPowerOn();
    void asyncPowerOff();
    void asyncShutdown();
    void asyncReset();
    void sendPowerStateChanged(int32_t value);
    void submit(void (PowerManager::*body)());
    int32_t checkRequest(bool force);
    void storeChoice(bool on);

    std::shared_ptr<PowerManagerBackend> backend_;
    ListenerList<PowerEventListener> listeners_;
    std::atomic<int32_t> state_{kPowerStateTransitioning};
    std::atomic<bool> airplaneMode_{false};
    std::atomic<bool> lowPowerMode_{false};
};

} // namespace kelp
