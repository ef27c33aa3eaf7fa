// GNTWiFiManager: the shell's single owner of Wi-Fi. It keeps a client of
// skeind, follows the device's power, current network and signal, runs the
// scan cycle that feeds the network picker (one broadcast scan, then the next
// 8 s after it completed; 0.3 s restarts after a failure), turns each scan
// into a filtered, de-duplicated, sorted list of network-info records, and
// joins networks: open ones through skeind, encrypted ones directly through
// the driver-access library on a worker of the global queue.
//
// Everything it has to say goes out as local notifications on the default
// notification centre (gnd::GndNotificationCenter) with a null object:
//
//   auto& nc = gnd::GndNotificationCenter::defaultCenter();
//   nc.addObserver(this, gantry::GNTWiFiNetworkScanCompletedNotification, nullptr, [this](auto&) {
//       auto records = gantry::GNTWiFiManager::sharedInstance().filteredWiFiScanResults();
//   });
//   gantry::GNTWiFiManager::sharedInstance().startWiFiNetworkScan();
//
// Every join attempt ends with exactly one result notification: the one its
// kind names (see the table below), carrying the failing code under
// GNTWiFiManagerErrorKey when it could not even start, so that a pane waiting
// with its controls disabled is always released.
//
// All operations run on the thread whose run loop the client was scheduled
// on (the main thread in the shell); the encrypted join's result is posted on
// its worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/primlib/values.h"

namespace gantry {

// ---- Notifications (name = identifier) ------------------------------------
// After every power-state read. No user info.
inline constexpr const char* GNTWiFiPowerStateDidChangeNotification = "GNTWiFiPowerStateDidChangeNotification";
// A broadcast scan's records are stored and sorted. No user info.
inline constexpr const char* GNTWiFiNetworkScanCompletedNotification = "GNTWiFiNetworkScanCompletedNotification";
// Bars or raw RSSI changed. No user info.
inline constexpr const char* GNTWiFiSignalStrengthChangedNotification = "GNTWiFiSignalStrengthChangedNotification";
// A listed network that needs no password is about to be joined.
inline constexpr const char* GNTWiFiManagerWillAssociateToOpenNetworkNotification =
    "GNTWiFiManagerWillAssociateToOpenNetworkNotification";
// A listed network needs a password: GNTNetworkInfoKey holds its record.
inline constexpr const char* GNTWiFiManagerWillAssociateToEncryptedNetworkNotification =
    "GNTWiFiManagerWillAssociateToEncryptedNetworkNotification";
// The open join of a listed network failed: WiFiManagerNetworkName holds the SSID.
inline constexpr const char* GNTWiFiManagerAssociateToOpenNetworkFailedNotification =
    "GNTWiFiManagerAssociateToOpenNetworkFailedNotification";
// The open join of a listed network ended (GNTWiFiManagerErrorKey); the
// join form posts it too.
inline constexpr const char* GNTWiFiNetworkAssociationCompletedNotification =
    "GNTWiFiNetworkAssociationCompletedNotification";
// A hidden open join ended, or its directed scan found nothing (-3931).
inline constexpr const char* GNTWiFiManagerDidAssociateToOpenNetworkNotification =
    "GNTWiFiManagerDidAssociateToOpenNetworkNotification";
// An encrypted join ended (GNTWiFiManagerErrorKey); posted on the worker.
inline constexpr const char* GNTWiFiManagerDidAssociateToEncryptedNetworkNotification =
    "GNTWiFiManagerDidAssociateToEncryptedNetworkNotification";

// ---- User-info keys ----------------------------------------------------------
inline constexpr const char* GNTNetworkInfoKey = "GNTNetworkInfoKey";
inline constexpr const char* GNTWiFiManagerErrorKey = "GNTWiFiManagerErrorKey";

// ---- Keys a network-info record adds to the network's own properties --------
inline constexpr const char* WiFiManagerNetworkRequiresPassword = "WiFiManagerNetworkRequiresPassword";
inline constexpr const char* WiFiManagerNetworkIsSecure = "WiFiManagerNetworkIsSecure";
inline constexpr const char* WiFiManagerNetworkName = "WiFiManagerNetworkName";
inline constexpr const char* WiFiManagerNetworkSecurityType = "WiFiManagerNetworkSecurityType";
inline constexpr const char* WiFiManagerNetworkIsTessel = "WiFiManagerNetworkIsTessel";
// The network record itself (what a join is made with).
inline constexpr const char* WiFiManagerNetworkReference = "WiFiManagerNetworkReference";
// "AA:BB:CC:DD:EE:FF", only when the network carries an address.
inline constexpr const char* WiFiManagerBluetoothAddress = "WiFiManagerBluetoothAddress";

// ---- Result codes under GNTWiFiManagerErrorKey ---------------------------------
enum : int32_t {
    GNTWiFiManagerSuccess = 0,
    GNTWiFiManagerErrorNoNetwork = -3931, // no network found (the join form's Cancel too)
    GNTWiFiManagerErrorWrongPassword = -3924,
    GNTWiFiManagerErrorBusy = 16, // the device or its resources are busy: the join form retries
};

// ---- Security types --------------------------------------------------------------
// 0 none, 1 WEP, 5 to 11 the WPA and WPA2 variants; 2 to 4 and above 11 are
// not handled and join as open networks.
enum : int32_t {
    GNTWiFiSecurityNone = 0,
    GNTWiFiSecurityWEP = 1,
    GNTWiFiSecurityWPA2WEPGroup = 5,
    GNTWiFiSecurityWPA = 6,
    GNTWiFiSecurityWPA2 = 7,
    GNTWiFiSecurityWPAMixed = 8,
    GNTWiFiSecurityWPAEnterprise = 9,
    GNTWiFiSecurityWPA2Enterprise = 10,
    GNTWiFiSecurityWPAMixedEnterprise = 11,
};

class GNTWiFiManager {
public:
    // The shell's one manager, made on the first call (thread-safe); its
    // client is scheduled on the run loop current at that moment.
    static GNTWiFiManager& sharedInstance();
    // The key under which a network-info record holds the scaled RSSI.
    static std::string networkScaledRSSIKey();

    // A manager of its own (tests); the shell uses sharedInstance().
    GNTWiFiManager();
    ~GNTWiFiManager();
    GNTWiFiManager(const GNTWiFiManager&) = delete;
    GNTWiFiManager& operator=(const GNTWiFiManager&) = delete;

    // ---- Scan cycle ----
    void startWiFiNetworkScan();
    void stopWiFiNetworkScan();

    // ---- Power, current network, signal ----
    void setPowered(bool on);
    bool isWiFiPoweredOn() const;
    // Re-reads the current network; true when currentNetworkSSID is set.
    bool isAssociatedToNetwork();
    // Null when not associated, or when the SSID is empty or one blank.
    std::optional<std::string> currentNetworkSSID() const;
    int32_t signalStrengthBars() const;
    int32_t signalStrengthRSSI() const;
    int32_t rssiThreshold() const;
    bool scanning() const;
    // True once the device's client is there (false without a radio).
    bool hasDevice() const;

    // ---- Scan results (the same objects the manager holds; read only) ----
    // Network-info records of the last broadcast scan, sorted by name.
    tessel::prim::Ref<tessel::prim::Array> filteredWiFiScanResults() const;
    tessel::prim::Ref<tessel::prim::Array> previousScanFilteredWiFiScanResults() const;
    // SSID -> network-info record.
    tessel::prim::Ref<tessel::prim::Dictionary> filteredNetworksDictionary() const;
    tessel::prim::Ref<tessel::prim::Dictionary> previousScanFilteredNetworksDictionary() const;

    // ---- Joins ----
    // True when the record at `index` (below the count of
    // filteredWiFiScanResults) names the current network.
    bool attemptingToAssociateToCurrentNetworkByIndex(int64_t index);
    // A record that needs a password only posts
    // GNTWiFiManagerWillAssociateToEncryptedNetworkNotification; others are
    // joined through skeind.
    void associateToNetworkByIndex(int64_t index);
    void associateToNetworkBySSID(const std::string& ssid);
    // Directed scan through skeind, then the join of what it found.
    void associateToHiddenUnencryptedNetworkWithName(const std::string& name);
    // Encrypted joins through the driver-access library (worker queue);
    // `password` null for none, `securityType` null reads as 0.
    void associateToEncryptedNetworkWithNamePasswordSecurityType(
        const std::optional<std::string>& name, const std::optional<std::string>& password,
        const tessel::prim::Ref<tessel::prim::Number>& securityType);
    void associateToHiddenEncryptedNetworkWithNamePasswordSecurityType(
        const std::optional<std::string>& name, const std::optional<std::string>& password,
        const tessel::prim::Ref<tessel::prim::Number>& securityType);
    bool postedDidAssociateToEncryptedNetworkNotification() const;

    // ---- Steps with no state (also what the tests tabulate) ----
    // The scan parameters: SCAN_PHY_MODE 14, SCAN_NUM_SCANS 1, SCAN_TYPE 1,
    // SCAN_RSSI_THRESHOLD (a threshold that is not negative, which no
    // network's RSSI could meet, goes out as 0: none); with an SSID also
    // SCAN_MERGE false and SSID_STR.
    static tessel::prim::Ref<tessel::prim::Dictionary> _scanDictForNetworkSSID(const std::string* ssid,
                                                                             int32_t rssiThreshold);
    // Adds what security type `type` carries to an association dictionary;
    // false (nothing added) for the types that are not handled.
    static bool _addWiFiEncryptionToAssociationDict(int32_t type, tessel::prim::Dictionary& association);
    // The association dictionary of an encrypted join: SSID, SSID_STR,
    // BSSID and FORCE_BSSID when a BSSID is given, AP_MODE (1 for ad hoc,
    // else 2), then the security entries.
    static tessel::prim::Ref<tessel::prim::Dictionary> associationDictionary(const std::string& ssid, int32_t type,
                                                                           int32_t apMode,
                                                                           const std::string* bssid);
    // ceil(3 x scaled) bounded to 1..3 while associated (1 for NaN), else 0.
    static int32_t barsForScaledRSSI(double scaled, bool associated);
    // An SSID the lists keep: longer than zero and not one blank.
    static bool isListableSSID(const std::string& ssid);
    // The localized, case-insensitive order of network names (Unicode case
    // folding; bytes that are not UTF-8 compare by value after all text).
    static int compareNetworkNames(const std::string& a, const std::string& b);
    // The name's code points as compareNetworkNames folds them, three bytes
    // each (high byte first), appended to `out`: names compare as these
    // bytes do, shorter first on a tie.
    static void appendFoldedNetworkName(std::string_view name, std::string& out);
    // The network-info record of one scanned network (a WiFiNetwork value
    // of the client framework): a copy of its properties plus the
    // WiFiManagerNetwork* keys; null when it is no network record or its
    // properties cannot be copied.
    static tessel::prim::Ref<tessel::prim::Dictionary> networkInfoRecord(
        const tessel::prim::Ref<tessel::prim::Value>& network);
    // A scan's WiFiNetwork records filtered (a listable SSID, AP_MODE 2 or
    // none) and de-duplicated by SSID (the strictly stronger RSSI wins; the
    // first seen on a tie): SSID -> network-info record, in the order the
    // SSIDs were first seen.
    static tessel::prim::Ref<tessel::prim::Dictionary> filteredNetworksFromScanResults(
        const tessel::prim::Array* results);
    // The lookup's records in a stable sort by SSID_STR (compareNetworkNames).
    static tessel::prim::Ref<tessel::prim::Array> sortedNetworkRecords(const tessel::prim::Dictionary& lookup);
    // The interface an encrypted join binds: the first name, or the second
    // when the first starts with "ap" and there is one.
    static std::optional<std::string> chooseInterface(const tessel::prim::Array& names);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace gantry
