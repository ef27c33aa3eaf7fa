// The daemon's table of user-visible texts, from the "Localizable" strings
// of the client framework bundle in the user's preferred language. Loaded
// when the manager is scheduled, reloaded on "com.corvex.language.changed"
// and released when it is unscheduled. Lookups are safe from any thread.
#pragma once

#include <string>

#include "platform/primlib/values.h"

inline constexpr const char* kWiFiClientFrameworkBundle = "/System/Library/PrivateFrameworks/SkeinClient.framework";

void WiFiLocalizationTableInit();
void WiFiLocalizationTableLoad();
void WiFiLocalizationTableRelease();
bool WiFiLocalizationTableIsLoaded();
// The text for `key`, or the key itself when there is no table or entry.
// Not owned by the caller (valid while the table is).
tessel::prim::Ref<tessel::prim::String> WiFiGetLocalizedString(const tessel::prim::Ref<tessel::prim::String>& key);
std::string WiFiGetLocalizedString(const std::string& key);

// The names the manager side uses for the same table.
inline void WiFiLocalizedStringsLoad() { WiFiLocalizationTableInit(); }
inline void WiFiLocalizedStringsRelease() { WiFiLocalizationTableRelease(); }
inline bool WiFiLocalizedStringsIsLoaded() { return WiFiLocalizationTableIsLoaded(); }
tessel::prim::Ref<tessel::prim::String> WiFiLocalizedStringsCopyString(const std::string& key);
