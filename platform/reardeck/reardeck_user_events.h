// ReardeckServices stand-in: user events, the idle timer, the backlight,
// screen blanking and the HID UI lock, as the display back-end shell keeps
// them for the system application.
//
// The user-event notifications are system-wide (platform/notify). The idle
// timer runs in the process that sets it (the system application): after
// `seconds` without a user event it posts kUserEventsIdledNotification; the
// next user event posts kUserEventsUnidledNotification. Every user event
// posts kUserEventOccurredNotification and kUserEventPresentNotification.
// The backlight factor, blanking and HID UI lock are notify state values, so
// a tool or a test in another process reads what the shell last set.
#pragma once

#include <cstdint>

namespace tessel::reardeck {

inline constexpr const char* kUserEventsIdledNotification = "com.corvex.reardeck.userEvents.idled";
inline constexpr const char* kUserEventsUnidledNotification = "com.corvex.reardeck.userEvents.unidled";
inline constexpr const char* kUserEventPresentNotification = "com.corvex.reardeck.userEvents.present";
inline constexpr const char* kUserEventPresenceExpiredNotification = "com.corvex.reardeck.userEvents.presenceExpired";
inline constexpr const char* kUserEventOccurredNotification = "com.corvex.reardeck.userEvents.occurred";
// Posted (and its state set to 1) once the display back-end shell has done
// its set-up and the idle timer may be set.
inline constexpr const char* kSafeToSetIdleTimerNotification = "com.corvex.reardeck.idleTimer.safeToSet";

// State names of what the shell last set.
inline constexpr const char* kBacklightFactorState = "com.corvex.reardeck.backlight.factor";
inline constexpr const char* kScreenBlankedState = "com.corvex.reardeck.screen.blanked";
inline constexpr const char* kHIDUILockedState = "com.corvex.reardeck.hid.uiLocked";

// Idle-timer modes: 0 off; 2 counts `seconds` from now; 3 counts them from
// the last user event (so a timer set late may run out at once).
enum IdleTimerMode : int32_t {
    kIdleTimerModeOff = 0,
    kIdleTimerModeFromNow = 2,
    kIdleTimerModeFromLastUserEvent = 3,
};

// Whether the display back-end shell has said the idle timer may be set.
bool isSafeToResetIdleTimer();
// The display back-end shell's side: says so, and posts the notification.
bool announceSafeToResetIdleTimer();

// Sets the idle timer. A negative `seconds` or mode 0 stops it. False (no
// change) for another mode.
bool resetUserEventTimer(int32_t mode, double seconds);

struct IdleTimerSetting {
    int32_t mode = kIdleTimerModeOff;
    double seconds = -1;
    bool running = false;   // counting towards idle
    bool idle = false;      // ran out, no user event since
    uint64_t resets = 0;    // resetUserEventTimer calls so far
};
IdleTimerSetting idleTimerSetting();

// A touch, key or button of the user: restarts a running idle timer from
// now and posts the user-event notifications.
void userEventOccurred();

// The backlight: factor 0 (off) to 1 (full), reached over `fadeSeconds`.
// Stored at once (nothing fades here); `third` is the caller's and kept.
void setBacklightFactor(float factor, double fadeSeconds, bool third);
// 1 until set.
float backlightFactor();
double lastBacklightFadeSeconds();

void setScreenBlanked(bool blanked);
bool isScreenBlanked();

// The HID UI lock; the second argument is the caller's and not used.
void setHIDUILockedState(bool locked, int32_t options);
bool isHIDUILocked();

// Forgets this process's idle timer and what it set (tests, between cases).
void resetUserEventsForTesting();

} // namespace tessel::reardeck
