// Attaching the manager to its run loop and detaching it, the manager's own
// timers and the notification callbacks wired there.
#pragma once

#include "platform/runloop/runloop.h"
#include "wifi/daemon/manager/wifi_manager_settings.h"

struct WiFiManager;
struct WiFiNetworkStoreController;
namespace tessel::prim {
class String;
}

// Stores the run loop and mode (also when the manager is not open); when
// open, attaches every source, timer and registration in order and stops at
// the first failure, leaving what is done in place.
void WiFiManagerScheduleWithRunLoop(WiFiManager* manager, tessel::runloop::RunLoop* runLoop,
                                    const tessel::runloop::Mode& mode);
// Acts only for the stored run loop and mode; afterwards both are cleared.
void WiFiManagerUnscheduleFromRunLoop(WiFiManager* manager, tessel::runloop::RunLoop* runLoop,
                                      const tessel::runloop::Mode& mode);

// Ready callback of the network-history store; `context` is the manager.
void __WiFiManagerNetworkStoreIsReady(WiFiNetworkStoreController* store, void* context);
// Notification callbacks of "com.corvex.quayside.userNotification" and
// "com.corvex.homedeck.lockstate".
void __WiFiManagerAppStateNotificationCallback(WiFiManager* manager);
void __WiFiManagerLockStateNotificationCallback(WiFiManager* manager);

// Timer callbacks.
void __WiFiManagerTrackForedeckDisplayState(tessel::runloop::Timer* timer, WiFiManager* manager);
void __WiFiManagerHeartBeatTimerCallback(tessel::runloop::Timer* timer, WiFiManager* manager);
void __WiFiManagerDisassociationTimerCallback(tessel::runloop::Timer* timer, WiFiManager* manager);
void __WiFiManagerDashlinkTimeout(tessel::runloop::Timer* timer, WiFiManager* manager);
void __WiFiManagerCompanionAssistedAJTimeout(tessel::runloop::Timer* timer, WiFiManager* manager);

// Parked (dormant) timers: armed by giving them a fire time, parked again by
// moving it ten years ahead. Null timers are ignored.
void WiFiManagerArmTimer(const tessel::runloop::TimerPtr& timer, double secondsFromNow);
void WiFiManagerParkTimer(const tessel::runloop::TimerPtr& timer);
bool WiFiManagerIsTimerParked(const tessel::runloop::TimerPtr& timer);

// Least bodies of operations owned by later work, called from here.
// Managed device settings (wifi_manager_managed.h): one load of the profiles.
void __WiFiManagerLoadDeviceSettings(WiFiManager* manager);
