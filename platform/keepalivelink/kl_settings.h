// KeepaliveLink stand-in: the fetch settings of persistent-connection
// clients and the system's last wake.
//
// Each client account (by service class and the account's identifier for
// KeepaliveLink) has a style (push, poll, manual) and, when it polls, an
// interval. Settings screens and tests set them; clients read them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/primlib/error.h"

namespace tessel::keepalivelink {

// Service classes.
inline constexpr int kKLServiceClassMail = 1;

// Styles.
inline constexpr int64_t kKLStylePush = 0;
inline constexpr int64_t kKLStylePoll = 1;
inline constexpr int64_t kKLStyleManual = 2;

// Defaults of an account that has no settings: push, polling every 15
// minutes where push is not offered.
inline constexpr int64_t kKLDefaultStyle = kKLStylePush;
inline constexpr int64_t kKLDefaultPollInterval = 900;
// The poll interval of an account that fetches manually.
inline constexpr int64_t kKLPollIntervalManual = -1;

int64_t KLSettingsGetStyle(int serviceClass, const std::string& accountID);
// Seconds between polls; kKLPollIntervalManual when the account's style is
// manual.
int64_t KLSettingsGetPollInterval(int serviceClass, const std::string& accountID);
// Styles outside push..manual and intervals below 1 s (but -1) are refused.
prim::Result<void> KLSettingsSetStyle(int serviceClass, const std::string& accountID, int64_t style);
prim::Result<void> KLSettingsSetPollInterval(int serviceClass, const std::string& accountID, int64_t seconds);

// The poll setting of a whole service class (what its scheduled fetches
// follow): seconds between them, kKLClassPollIntervalAutomatic (fetch when
// on Wi-Fi and external power) or kKLPollIntervalManual.
inline constexpr int64_t kKLClassPollIntervalAutomatic = 0;
int64_t KLSettingsGetClassPollInterval(int serviceClass);
// Intervals below 0 (but -1) are refused.
prim::Result<void> KLSettingsSetClassPollInterval(int serviceClass, int64_t seconds);

// The name the fetch clients know the class setting by.
inline int64_t PCSettingsGetClassPollInterval(int serviceClass) { return KLSettingsGetClassPollInterval(serviceClass); }

// Posted (platform/notify) after every change of these settings, so that
// clients read them again.
inline constexpr const char* PCPreferencesDidChangeNotification = "com.corvex.keepalivelink.preferences-changed";

class KLPersistentTimer {
public:
    // When the system last woke. On Linux the machine does not sleep: the
    // boot time, unless a wake was recorded (setLastSystemWakeDate), as a
    // test records one to play a wake.
    static std::chrono::system_clock::time_point lastSystemWakeDate();
    static prim::Result<void> setLastSystemWakeDate(std::chrono::system_clock::time_point when);
};

} // namespace tessel::keepalivelink
