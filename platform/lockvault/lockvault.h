// MobileLockvault stand-in: the device lock state and whether the user has
// unlocked since boot. State is one file under TESSEL_ROOT shared by every
// process; a change sets the state value of "com.corvex.homedeck.lockstate"
// (non-zero while locked) and posts it, then posts
// "com.corvex.mobile.lockvaultd.lock_status"; the first unlock since boot
// also posts "com.corvex.mobile.lockvaultd.first_unlock".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tessel::lockvault {

inline constexpr const char* kLockStateNotification = "com.corvex.homedeck.lockstate";
inline constexpr const char* kLockStatusNotification = "com.corvex.mobile.lockvaultd.lock_status";
// Posted once, at the first unlock since boot.
inline constexpr const char* kFirstUnlockNotification = "com.corvex.mobile.lockvaultd.first_unlock";

enum LockState : int32_t {
    kLockStateUnlocked = 0,
    kLockStateLocked = 1,
};

// The current lock state; a device that never set one is locked (boot).
LockState getLockState();
// True once the device was unlocked after the boot this root records.
bool isUnlockedSinceBoot();

// For tests and tools: sets the lock state (an unlock also records the first
// unlock since boot, and posts its notification after the others) and posts
// the notifications. False when the state file
// cannot be written.
bool setLockState(LockState state);
// Forgets the first unlock (a new boot) and locks.
bool simulateBoot();

// Decodes the bytes of a state file; anything unreadable is a device just
// booted (locked, never unlocked). False when the bytes were not a state file.
bool parseState(std::string_view bytes, bool* locked, bool* unlockedSinceBoot);

// <runDir>/lockvault/state.plist: {"locked": bool, "unlockedSinceBoot": bool}.
std::filesystem::path statePath();

} // namespace tessel::lockvault
