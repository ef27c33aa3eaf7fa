// Telephony (CellularLink) stand-in: the cellular data indicator with its
// registration data-status notification, the telephony server connection,
// and the per-application cellular data policy. State lives in a property
// list under TESSEL_ROOT; a change posts "com.corvex.telephony.dataStatus",
// which the notification centre turns into observer calls on their queues.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"

namespace tessel::telephony {

inline constexpr const char* kDataStatusNotification = "com.corvex.telephony.dataStatus";

// Data indicator values ("none" when no data bearer).
inline constexpr const char* kDataIndicatorNone = "none";
inline constexpr const char* kDataIndicator2G = "2G";
inline constexpr const char* kDataIndicator2_5G = "2.5G";
inline constexpr const char* kDataIndicator3G = "3G";
inline constexpr const char* kDataIndicator4G = "4G";
inline constexpr const char* kDataIndicator5G = "5G";
// True for no data, 2G and 2.5G.
bool isLowBandwidthIndicator(const std::string& indicator);

// Key of the data indicator in a data-status notification's user information.
inline constexpr const char* kDataIndicatorKey = "DataIndicator";

// Registration data-status observer: the indicator from the notification's
// user information (empty when it carried none).
using DataStatusHandler = std::function<void(const std::string& indicator)>;

class NotificationCenter {
public:
    // The process's default centre; null when the notification hub cannot be reached.
    static std::shared_ptr<NotificationCenter> getDefault();
    // Observes data-status changes; notifications that arrive while the
    // observer is suspended are dropped. Returns an observer id (0 on failure).
    virtual uint64_t addDataStatusObserver(dispatch::QueuePtr queue, DataStatusHandler handler) = 0;
    virtual void removeObserver(uint64_t id) = 0;
    virtual void setSuspended(uint64_t id, bool suspended) = 0;
    // The current data indicator; empty when none is recorded.
    virtual std::string copyDataIndicator() = 0;
    virtual ~NotificationCenter() = default;
};

// Cellular notifications, keys and values (all text).
inline constexpr const char* kCYCellularTransmitStateNotification = "com.corvex.telephony.cellularTransmitState";
inline constexpr const char* kCYReliableNetworkFallbackToCellularChangedNotification =
    "com.corvex.telephony.reliableNetworkFallbackChanged";
inline constexpr const char* kCYIMSConnectionChangedNotification = "com.corvex.telephony.imsConnectionChanged";
inline constexpr const char* kKeyCYCellularTransmitState = "kCYCellularTransmitState";
inline constexpr const char* kCYCellularTransmitStateConnected = "kCYCellularTransmitStateConnected";
inline constexpr const char* kCYCellularTransmitStateIdle = "kCYCellularTransmitStateIdle";
inline constexpr const char* kCYCellularTransmitStopped = "kCYCellularTransmitStopped";
inline constexpr const char* kKeyCYCellularTransmitTrigger = "kCYCellularTransmitTrigger";
inline constexpr const char* kCYCellularShortTransmitStart = "kCYCellularShortTransmitStart";
inline constexpr const char* kCYCellularShortTransmitEnd = "kCYCellularShortTransmitEnd";
inline constexpr const char* kCYCellularLongTransmitStart = "kCYCellularLongTransmitStart";
inline constexpr const char* kCYCellularLongTransmitEnd = "kCYCellularLongTransmitEnd";
inline constexpr const char* kCYReliableNetworkFallbackToCellularUserPreferenceKey =
    "kCYReliableNetworkFallbackToCellularUserPreference";
inline constexpr const char* kCYCellularUsagePolicyDataAllowed = "kCYCellularUsagePolicyDataAllowed";
inline constexpr const char* kCYIMSIsConnectionUp = "kCYIMSIsConnectionUp";
inline constexpr const char* kCYIMSConnectionType = "kCYIMSConnectionType";
inline constexpr const char* kCYIMSConnectionTypeWifi = "kCYIMSConnectionTypeWifi";

// The result of a server operation: both 0 is success.
struct CYError {
    int32_t domain = 0;
    int32_t code = 0;
    bool ok() const { return domain == 0 && code == 0; }
};
// Failure of an operation that could not reach the service.
inline constexpr int32_t kCYErrorDomainPOSIX = 1;

// A telephony server connection with a client identifier; `events` gets the
// server's events (none are sent by this stand-in).
class ServerConnection {
public:
    using EventHandler = std::function<void(const std::string& event)>;
    // A notification's information dictionary, or null when it carried none.
    using NotificationHandler = std::function<void(const prim::Dictionary* info)>;
    static std::shared_ptr<ServerConnection> create(const std::string& clientIdentifier, EventHandler events);
    virtual const std::string& clientIdentifier() const = 0;
    // Queue of the notification handlers (a private serial queue until set).
    virtual void setTargetQueue(dispatch::QueuePtr queue) = 0;
    // One handler per name; registering again replaces it.
    virtual CYError registerBlockForNotification(const std::string& name, NotificationHandler handler) = 0;
    virtual void unregisterForNotification(const std::string& name) = 0;
    // Each sets *out to a new dictionary on success (null when the service
    // holds none).
    virtual CYError copyCellularTransmitState(prim::Ref<prim::Dictionary>* out) = 0;
    virtual CYError copyReliableNetworkFallbackSettings(prim::Ref<prim::Dictionary>* out) = 0;
    virtual CYError copyCellularUsagePolicy(const std::string& bundleIdentifier, prim::Ref<prim::Dictionary>* out) = 0;
    // True with *allowed set when a policy is recorded for the application;
    // false when none is.
    virtual bool copyAppCellularDataPolicy(const std::string& bundleIdentifier, bool* allowed) = 0;
    // The mobile country code of the registered network. The error pair is
    // (0, 0) on success, *mcc then empty when no network is registered;
    // (1, 2) when mcc is null.
    virtual std::pair<int32_t, int32_t> copyMobileCountryCode(std::string* mcc) = 0;
    // The network selection mode (kCYNetworkSelectionModeManual or
    // kCYNetworkSelectionModeAutomatic).
    virtual CYError copyNetworkSelectionMode(std::string* mode) = 0;
    // The phone's capabilities; kCYSystemCapabilityConferenceCallType names
    // the conference kind.
    virtual CYError copySystemCapabilities(prim::Ref<prim::Dictionary>* out) = 0;
    // The equipment information: kCYMobileEquipmentInfoCurrentSubscriberId
    // (IMSI) and kCYMobileEquipmentInfoCurrentMobileId (IMEI), each text.
    virtual CYError copyMobileEquipmentInfo(prim::Ref<prim::Dictionary>* out) = 0;
    // Switches echo cancellation and noise reduction both.
    virtual CYError setEchoCancellationNoiseReduction(bool on) = 0;
    // The ISO 3166 code of a mobile country code ("310" -> "us").
    virtual CYError copyIsoCountryCodeForMcc(const std::string& mcc, std::string* iso) = 0;
    // The interface name of the internet data service's packet context;
    // (kCYErrorDomainPOSIX, ENOENT) while no such context is up.
    virtual CYError copyInternetDataInterfaceName(std::string* name) = 0;
    virtual ~ServerConnection() = default;
};

// Transmit state value that means the transmitter is on.
inline constexpr const char* kCYCellularTransmitStateStarted = kCYCellularTransmitStateConnected;

// Network selection notifications (registered on a server connection) and
// the call capabilities notification.
inline constexpr const char* kCYNetworkSelectedNotification = "com.corvex.telephony.networkSelected";
inline constexpr const char* kCYNetworkSelectionFailedNotification = "com.corvex.telephony.networkSelectionFailed";
inline constexpr const char* kCYNetworkReselectNotification = "com.corvex.telephony.networkReselect";
inline constexpr const char* kCYCallCapabilitiesChangedNotification = "com.corvex.telephony.callCapabilitiesChanged";
inline constexpr const char* kCYNetworkSelectionModeManual = "kCYNetworkSelectionModeManual";
inline constexpr const char* kCYNetworkSelectionModeAutomatic = "kCYNetworkSelectionModeAutomatic";
inline constexpr const char* kCYSystemCapabilityConferenceCallType = "kCYSystemCapabilityConferenceCallType";
inline constexpr const char* kCYConferenceCallTypeThreeParty = "kCYConferenceCallTypeThreeParty";
inline constexpr const char* kCYConferenceCallTypeMultiParty = "kCYConferenceCallTypeMultiParty";
inline constexpr const char* kCYMobileEquipmentInfoCurrentSubscriberId = "kCYMobileEquipmentInfoCurrentSubscriberId";
inline constexpr const char* kCYMobileEquipmentInfoCurrentMobileId = "kCYMobileEquipmentInfoCurrentMobileId";
// The modem's MEID, text, where the modem has one.
inline constexpr const char* kCYMobileEquipmentInfoMEID = "kCYMobileEquipmentInfoMEID";

// For tests and tools.
bool setDataIndicator(const std::string& indicator); // records and posts (user information carries it)
bool postDataStatusWithoutIndicator();               // a notification whose user information lacks it
bool setAppCellularDataPolicy(const std::string& bundleIdentifier, bool allowed);
// The registered network's MCC (three digits as text); nullopt: none
// registered. A state value that is not text reads as none.
bool setMobileCountryCode(const std::optional<std::string>& mcc);
// Records the transmit state (null: none) and posts its notification with
// it as the information (`withInfo` false: a post without information).
bool setCellularTransmitState(const prim::Dictionary* state, bool withInfo = true);
bool setReliableNetworkFallbackSettings(const prim::Dictionary* settings, bool withInfo = true);
bool postIMSConnection(const prim::Dictionary* info);
// The usage-policy dictionary of an application, taken as it is (null: none).
bool setCellularUsagePolicy(const std::string& bundleIdentifier, const prim::Dictionary* policy);
// The error the named operation answers from now on ("transmitState",
// "rnfSettings", "usagePolicy", or a notification name for its
// registration); (0, 0) clears it.
bool setOperationError(const std::string& operation, CYError error);

// Posts one of the notifications a server connection registers for, with
// no information.
bool postCellularNotification(const std::string& name);
bool setNetworkSelectionMode(const std::string& mode);
// The interface of the internet data context; nullopt: no context up.
bool setInternetDataInterfaceName(const std::optional<std::string>& name);
bool setConferenceCallType(const std::string& type);
// Null removes the equipment information.
bool setMobileEquipmentInfo(const prim::Dictionary* info);
// The last echo-cancellation switch (nullopt: never switched).
std::optional<bool> echoCancellationNoiseReduction();

// Decodes the bytes of a state file: the recorded indicator, the one of the
// last notification's user information, and the policy of `bundleIdentifier`
// (nullopt when none). False when the bytes are not a state file.
struct State {
    std::string dataIndicator;
    std::string notifiedIndicator;
    std::optional<bool> policy;
};
bool parseState(std::string_view bytes, const std::string& bundleIdentifier, State* state);

// <runDir>/telephony/state.plist.
std::filesystem::path statePath();

} // namespace tessel::telephony
