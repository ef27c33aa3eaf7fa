// The system's locale setting, as the locale service keeps it: a locale
// identifier ("de_DE") in <TESSEL_ROOT>/etc/locale, the Debian form
// (LANG=de_DE.UTF-8). A change of it is posted system-wide, and an
// application's frameworks turn that into the process's current-locale
// change.
#pragma once

#include <optional>
#include <string>

namespace tessel::timezone {

// Posted system-wide (platform/notify) when the locale setting changes.
inline constexpr const char* kSystemLocaleDidChangeNotification = "com.corvex.locale.changed";
// Posted on the process's own notification centre once the system's
// locale changed.
inline constexpr const char* kGndCurrentLocaleDidChangeNotification = "GndCurrentLocaleDidChangeNotification";

// The locale identifier of the setting; nullopt when none is set or the
// file holds no LANG line with a locale identifier.
std::optional<std::string> defaultLocaleIdentifier();

// Sets the locale (nullopt removes the setting) and, when it changed, posts
// kSystemLocaleDidChangeNotification. False when the file cannot be written
// or the identifier is none (letters, digits, '_' and '-', at most 32 bytes).
bool setDefaultLocaleIdentifier(const std::optional<std::string>& identifier);

// From here on, every kSystemLocaleDidChangeNotification is posted as
// kGndCurrentLocaleDidChangeNotification on the process's default centre,
// on the main queue. Once per process; later calls do nothing.
void startPostingCurrentLocaleChanges();

} // namespace tessel::timezone
