// The keys of skeind's preferences (the file "com.corvex.wifi.plist") and
// of the known-network properties that the framework's callers name. skeind
// reads and writes the same texts through this header, so a caller that
// passes a constant here reaches the setting the daemon acts on.
#pragma once

namespace skein {

// The stored preferences' format version (a 32-bit number; absent is 0).
inline constexpr const char* kWiFiPreferencesVersion = "version";
// Set when the network configuration store's orphaned network sets are to
// be cleaned up at the daemon's next start.
inline constexpr const char* kWiFiPreferencesIsOrphanedSCCleanUpRequired = "IsOrphanedNZSCleanUpRequired";
inline constexpr const char* kWiFiPreferenceEnhancedWoWEnabledKey = "EnhancedWoWEnabled";
// Logging settings: the two switches the settings panes write, the daemon's
// log file and its data-protection class.
inline constexpr const char* kWiFiLoggingSettingsEnabledKey = "WiFiSettingsLogging";
inline constexpr const char* kWiFiLoggingATJPickerEnabledKey = "WiFiATJPickerLogging";
inline constexpr const char* kWiFiLoggingEnabledKey = "LoggingEnabled";
inline constexpr const char* kWiFiLoggingDriverLoggingEnabledKey = "DriverLoggingEnabled";
inline constexpr const char* kWiFiLoggingFileEnabledKey = "LoggingFileEnabled";
inline constexpr const char* kWiFiLoggingFileClassCKey = "LoggingFileClassC";
inline constexpr const char* kWiFiLoggingFileKey = "LoggingFile";
// Display settings of the network pickers.
inline constexpr const char* kWiFiHDPickerDontAskShownKey = "HDWiFiDontAskShown";
inline constexpr const char* kWiFiShowUnprovisionedHS20Networks = "ShowUnprovisionedHS20Networks";
inline constexpr const char* kWiFiShowKnownNetworksUI = "ShowKnownNetworksUI";

// Known-network property: the captive portal check is skipped.
inline constexpr const char* kWiFiCaptiveBypassKey = "CaptiveBypass";

} // namespace skein
