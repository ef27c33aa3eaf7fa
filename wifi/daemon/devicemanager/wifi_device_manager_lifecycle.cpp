// What the device manager keeps up while it is scheduled: its timers, the
// internet-sharing state key, the call state and the now-playing state.
// Answers from other queues come back as blocks on the manager's run loop.
#include <cstring>
#include <memory>
#include <string>

#include "platform/netstate/netstate.h"
#include "platform/nowplaying/nowplaying.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/devicemanager/wifi_device_manager_services.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"

using namespace tessel;
using prim::Ref;

namespace {

// One key for every device manager of the process, replaced by each
// creation.
Ref<prim::String>& thqKey() {
    // Built on first use and empty until __WiFiDeviceManagerReadTHQKey stores a key, so callers
    // must expect null.
    static Ref<prim::String> key;
    return key;
}

// Parking re-arms the timer to a date that never comes instead of destroying it, so the same timer
// can be armed again later. The callbacks below park before doing any work; parking afterwards
// would wipe out an arm made by that work.
void park(const runloop::TimerPtr& timer) {
    WiFiDeviceArmTimer(timer, kWiFiDeviceTimerNever);
}

} // namespace

// The block shares ownership of the handle, not of the manager. The manager pointer is tested on
// the run loop at the moment the block runs, so an answer that arrives when the pointer is null is
// dropped.
void __WiFiDeviceManagerPostBack(const std::shared_ptr<WiFiDeviceManagerHandle>& handle,
                                 std::function<void(WiFiDeviceManager*)> work) {
    // Loaded once, so the test and the use see the same loop. Without a loop the work is silently
    // discarded.
    auto* loop = handle->runLoop.load();
    if (!loop) return;
    loop->perform(
        [handle, work = std::move(work)] {
            if (handle->deviceManager) work(handle->deviceManager);
        },
        handle->mode);
    loop->wakeUp();
}

// Unlike the post-back above, this runs the work at once, inside the caller, when there is no run
// loop. Callers must be correct both ways, and the work has to hold its own references to whatever
// it uses.
void __WiFiDeviceManagerPerformLater(WiFiDeviceManager* dm, std::function<void()> work) {
    if (!dm->runLoop) {
        work();
        return;
    }
    dm->runLoop->perform(std::move(work), dm->runLoopMode);
    dm->runLoop->wakeUp();
}

// The pointer is borrowed from the shared slot. The next read of the key replaces that reference,
// so a caller that keeps the string longer must retain it.
prim::String* __WiFiDeviceManagerGetTHQDynamicStoreKey() { return thqKey().get(); }

void __WiFiDeviceManagerAutoJoinRetryTimerCallback(WiFiDeviceManager* dm) {
    park(dm->autoJoinRetryTimer);
    // The state may have moved on while the timer was running; only a manager still waiting for
    // the retry starts one.
    if (dm->autoJoinState != kWiFiAutoJoinStateWaitingForRetry) {
        WiFiLoggingPrint(kWiFiLogNotice, "Attempting auto association retry but auto join state already is %s.\n",
                         WiFiDeviceManagerGetAutoJoinStateName(dm->autoJoinState));
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Retrying auto association\n");
    dm->autoJoinState = 0;
    __WiFiDeviceManagerAutoAssociate(dm, 0);
}

void __WiFiDeviceManagerAutoJoinDeferralTimerCallback(WiFiDeviceManager* dm) {
    park(dm->autoJoinDeferralTimer);
    WiFiLoggingPrint(kWiFiLogNotice, "Auto-join deferral expired. Triggering auto-join.\n");
    // The reasons and the date are cleared before the trigger, so the new attempt starts with no
    // deferral on record.
    dm->autoJoinDeferralReasons = 0;
    dm->autoJoinDeferralDate = 0;
    dm->autoJoinTrigger = 12;
    WiFiDeviceManagerTriggerAutoJoin(dm, 2);
}

void __WiFiDeviceManagerTHQTimerCallback(WiFiDeviceManager* dm) {
    park(dm->thqTimer);
    __WiFiDeviceManagerTHQIdleTimerCallback(dm);
}

void __WiFiDeviceManagerFastLinkSetupPhaseTimerCallback(WiFiDeviceManager* dm) {
    park(dm->fastLinkSetupPhaseTimer);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: timeout - resetting critical phase state\n", __func__);
    dm->inCriticalPhase = false;
}

void __WiFiDeviceManagerReadTHQKey(WiFiDeviceManager* dm) {
    TetherHubClient* client = nullptr;
    // Zero means attached; any other value is treated as an errno code. From here on each way out
    // has to detach the client.
    if (int32_t error = _THQAttach(&client)) {
        WiFiLoggingPrint(kWiFiLogError, "Failed to attach to THQ Session with error %s\n", std::strerror(error));
        return;
    }
    char key[256] = {};
    if (_THQGetDynamicStoreKey(client, key) != 0) {
        WiFiLoggingPrint(kWiFiLogError, "Failed to get the THQ key\n");
        (void)_THQDetach(client);
        return;
    }
    // If the conversion fails, the shared key becomes null, and __WiFiDeviceManagerWatchTHQKey
    // then logs that and sets no watch. The earlier failure exits leave the old key and
    // thqServiceOn untouched.
    thqKey() = prim::str(key);
    if (!thqKey()) WiFiLoggingPrint(kWiFiLogError, "Error transfering thqKey to PlbString\n");
    dm->thqServiceOn = __WiFiDeviceManagerGetTHQServiceState(dm);
    (void)_THQDetach(client);
}

void __WiFiDeviceManagerWatchTHQKey(WiFiDeviceManager* dm) {
    if (!dm->dynamicStore) return;
    // The key is dereferenced below, so __WiFiDeviceManagerReadTHQKey must have stored one first.
    if (!thqKey()) {
        WiFiLoggingPrint(kWiFiLogError, "__thqDynamicStoreKey is NULL\n");
        return;
    }
    (void)dm->dynamicStore->setNotificationKeys({thqKey()->value()}, {});
}


void __WiFiDeviceManagerNowPlayingStateDidChange(WiFiDeviceManager* dm, const char* name) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: %s\n", __func__, name ? name : "(null)");
    auto handle = dm->handle;
    // The answer takes two hops: it arrives on the serial queue, then is posted to the run loop,
    // where manager state is changed. Any state other than Playing counts as not playing.
    nowplaying::getPlaybackState(dm->serialQueue, [handle](nowplaying::PlaybackState state) {
        __WiFiDeviceManagerPostBack(handle, [state](WiFiDeviceManager* m) {
            __WiFiDeviceManagerApplyPlaybackState(m, state == nowplaying::PlaybackState::Playing);
        });
    });
}

void __WiFiDeviceManagerAddMediaPlaybackStateObserver(WiFiDeviceManager* dm) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s, isDashlink %d, user forced %d\n", __func__,
                     dm->currentNetworkIsDashlink ? 1 : 0, dm->userForced ? 1 : 0);
    // A non-zero token means an observer is already registered. A second registration would
    // overwrite the token, and the first observer could no longer be removed.
    if (dm->currentNetworkIsDashlink || dm->userForced || dm->nowPlayingObserver) return;
    auto handle = dm->handle;
    dm->nowPlayingObserver = nowplaying::addPlayingStateObserver(dm->serialQueue, [handle] {
        __WiFiDeviceManagerPostBack(handle, [](WiFiDeviceManager* m) {
            __WiFiDeviceManagerNowPlayingStateDidChange(m, nowplaying::kPlayingStateDidChangeNotification);
        });
    });
    // The observer only hears of changes, so the present state is asked for once. Asking after
    // registering leaves no gap in which a change could be missed.
    __WiFiDeviceManagerNowPlayingStateDidChange(dm, "Reading Initial State");
}

void __WiFiDeviceManagerRemoveMediaPlaybackStateObserver(WiFiDeviceManager* dm) {
    if (!dm->nowPlayingObserver) return;
    nowplaying::removeObserver(dm->nowPlayingObserver);
    dm->nowPlayingObserver = 0;
    dm->mediaPlaying = false;
}

void __WiFiDeviceManagerCallStateChanged(const std::shared_ptr<WiFiDeviceManagerHandle>& handle, int32_t state) {
    if (!handle || !handle->deviceManager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceManager\n", __func__);
        return;
    }
    __WiFiDeviceManagerPostBack(handle, [state](WiFiDeviceManager* dm) {
        // The name is spelled out because __func__ inside a lambda names the lambda's call
        // operator. States other than 1 and 2 are logged and change nothing.
        WiFiLoggingPrint(kWiFiLogNotice, "%s: call state changed to %d\n", "__WiFiDeviceManagerCallStateChanged", state);
        if (state == 1) {
            // Cleared before the transition attempt, so that the attempt already sees the call as
            // over.
            dm->callInProgress = false;
            __WiFiDeviceManagerAttemptNetworkTransition(dm, 5);
        } else if (state == 2) {
            dm->callInProgress = true;
        }
    });
}

