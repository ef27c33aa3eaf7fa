// WBDebugManager: reads and changes the debug logging of the components
// whose logs a Wi-Fi diagnosis needs. The configuration (query and change)
// covers Wi-Fi (a property of skeind), EAPOL (its client's preference flags
// and its logging subsystem) and Bluetooth (the Bluetooth daemons'
// preference domains); DHCP, DNS, Beamcast and Roster have per-area
// operations of their own. Every tool runs through the system-tool runner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/error.h"
#include "wifi/diagd/engine/wb_debug_manager.h"

namespace tessel::brisance {

// The names the areas are switched by.
inline constexpr const char* kWiFiLoggingFileEnabledKey = "LoggingFileEnabled";
inline constexpr const char* kWBEAPOLPreferencesFile = "com.corvex.eapolclient.plist";
inline constexpr const char* kWBEAPOLLogFlagsKey = "LogFlags";
inline constexpr const char* kWBEAPOLSubsystem = "com.corvex.eapol";
inline constexpr const char* kWBNearwaveDebugDomain = "com.corvex.nearwaved.debug";
inline constexpr const char* kWBKelpClientDebugDomain = "com.corvex.KelpClient.debug";
inline constexpr const char* kWBDNSDebugStateKey = "State:/Network/hailcastd/DebugState";
inline constexpr const char* kWBDNSDaemonName = "hailcastd";
inline constexpr const char* kWBKillallPath = "/usr/bin/killall";
inline constexpr const char* kWBIPConfigPath = "/usr/sbin/ipconfig";
inline constexpr const char* kWBBeamcastUtilPath = "/usr/local/bin/beamcastutil";
inline constexpr const char* kWBRosterUtilPath = "/usr/bin/rosterutil";
inline constexpr const char* kWBRosterLogPath = "/var/log/rosterd.log";
inline constexpr const char* kWBRosterDebugMessage = "Logging level limit changed to 'debug'";
inline constexpr const char* kWBRosterErrorMessage = "Logging level limit changed to 'error'";
// The logging preference file of a subsystem ("%@" is its name).
inline constexpr const char* kWBLoggingSubsystemPreferencesPath = "/Library/Preferences/Logging/Subsystems/%@.plist";

// No line of the log ended with one of the suffixes.
inline constexpr int64_t kWBLogNoMatch = INT64_MAX;

// The most recent line of a streamed log that ends with one of a list of
// suffixes. Chunks are added as they are read; only whole lines (ended by
// "\n") are looked at, so a line split across chunks is matched once its
// rest has arrived. Lines are compared as bytes: a character split across
// two chunks is whole again before its line is looked at.
class WBLogSuffixScanner {
public:
    explicit WBLogSuffixScanner(std::vector<std::string> suffixes) : suffixes_(std::move(suffixes)) {}
    void addChunk(std::string_view chunk);
    // The index of the suffix of the last matching line (the later suffix
    // when a line ends with several), or kWBLogNoMatch.
    int64_t result() const { return result_; }

    // Bytes read from the log at a time.
    static constexpr size_t kChunkSize = 1000;

private:
    std::vector<std::string> suffixes_;
    std::string buffer_;
    int64_t result_ = kWBLogNoMatch;
};

class WBDebugManager final : public WBDebugService {
public:
    using QueryReply = std::function<void(prim::Ref<prim::Error>, bool enabled)>;
    using ChangeReply = std::function<void(prim::Ref<prim::Error>)>;

    // Longest wait for one area's answer in a configuration query or change.
    static constexpr double kAreaTimeLimit = 120;

    static std::unique_ptr<WBDebugManager> create();
    ~WBDebugManager() override;
    WBDebugManager(const WBDebugManager&) = delete;
    WBDebugManager& operator=(const WBDebugManager&) = delete;

    // Wi-Fi, EAPOL and Bluetooth, one after another, each 1 (on) or -1 (off).
    void queryDebugConfigurationAndReply(
        std::function<void(prim::Ref<prim::Error>, WBDebugConfigurationRef)> reply) override;
    // Each area whose value is not 0, in that order: on for 1, off for
    // anything else; the first error stops the sequence.
    void setDebugConfiguration(WBDebugConfigurationRef configuration, WBErrorReply reply) override;

    void queryWiFiDebugLoggingAndReply(QueryReply reply);
    void setWiFiDebugLoggingEnabled(bool enabled, ChangeReply reply);
    void queryEAPOLDebugLoggingAndReply(QueryReply reply);
    void setEAPOLDebugLoggingEnabled(bool enabled, ChangeReply reply);
    void queryBluetoothDebugLoggingAndReply(QueryReply reply);
    void setBluetoothDebugLoggingEnabled(bool enabled, ChangeReply reply);
    void setDHCPDebugLoggingEnabled(bool enabled, ChangeReply reply);
    void queryDNSDebugLoggingAndReply(QueryReply reply);
    void setDNSDebugLoggingEnabled(bool enabled, ChangeReply reply);
    void queryBeamcastDebugLoggingAndReply(QueryReply reply);
    void setBeamcastDebugLoggingEnabled(bool enabled, ChangeReply reply);
    void queryRosterDebugLoggingAndReply(QueryReply reply);
    void setRosterDebugLoggingEnabled(bool enabled, ChangeReply reply);

    // The work behind them, on `queue` (Bluetooth on the caller's thread).
    static void __tessel_wifiLoggingEnabledWithQueue(const dispatch::QueuePtr& queue, QueryReply reply);
    static void __tessel__setWiFiLoggingEnabled(bool enabled, const dispatch::QueuePtr& queue, ChangeReply reply);
    static void __eapolLoggingEnabledWithQueue(const dispatch::QueuePtr& queue, QueryReply reply);
    static void __setEAPOLLoggingEnabled(bool enabled, const dispatch::QueuePtr& queue, ChangeReply reply);
    static void __tessel_bluetoothLoggingEnabledWithQueue(const dispatch::QueuePtr& queue, QueryReply reply);
    static void __tessel_setBluetoothLoggingEnabled(bool enabled, const dispatch::QueuePtr& queue,
                                                    ChangeReply reply);
    static void __setDHCPLoggingEnabled(bool enabled, const dispatch::QueuePtr& queue, ChangeReply reply);
    static void __dnsLoggingEnabledWithQueue(const dispatch::QueuePtr& queue, QueryReply reply);
    static void __setDNSLoggingEnabled(bool enabled, const dispatch::QueuePtr& queue, ChangeReply reply);
    static void __beamcastLoggingEnabledWithQueue(const dispatch::QueuePtr& queue, QueryReply reply);
    static void __setBeamcastLoggingEnabled(bool enabled, const dispatch::QueuePtr& queue, ChangeReply reply);
    static void __rosterLoggingEnabledWithQueue(const dispatch::QueuePtr& queue, QueryReply reply);
    static void __setRosterLoggingEnabled(bool enabled, const dispatch::QueuePtr& queue, ChangeReply reply);

    // Sets the level ("Enable" and "Persist") and the oversize-message
    // switch of a subsystem's logging preference file, keeping its other
    // keys; false when the file cannot be written.
    static bool setOSLogPreferenceLevelEnableOvserizeMessagesSubsystem(const std::string& level, bool oversize,
                                                                      const std::string& subsystem);
    static bool __setEAPOLDebugFlagsEnabledError(bool enabled, prim::Ref<prim::Error>* error);
    static bool __getEAPOLDebugFlagsEnabled();
    static void __toggleDNSLoggingWithQueue(const dispatch::QueuePtr& queue, ChangeReply reply);
    // Reads the log below TESSEL_ROOT on `queue` and replies there with the
    // index of the suffix the most recent matching line ends with, or
    // kWBLogNoMatch.
    static void __mostRecentLogWithSuffixLogPathQueueReply(std::vector<std::string> suffixes,
                                                           const std::string& logPath,
                                                           const dispatch::QueuePtr& queue,
                                                           std::function<void(int64_t)> reply);
    static void __enableBeamcastLoggingWithQueue(const dispatch::QueuePtr& queue, ChangeReply reply);
    static void __disableBeamcastLoggingWithQueue(const dispatch::QueuePtr& queue, ChangeReply reply);

    const dispatch::QueuePtr& queue() const { return queue_; }
    const dispatch::QueuePtr& taskQueue() const { return taskQueue_; }

private:
    WBDebugManager(dispatch::QueuePtr queue, dispatch::QueuePtr taskQueue);

    dispatch::QueuePtr queue_;
    dispatch::QueuePtr taskQueue_;
};

} // namespace tessel::brisance
