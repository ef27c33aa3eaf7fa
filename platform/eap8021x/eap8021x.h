// The platform 802.1X supplicant, as its clients see it: start and stop a
// session for an interface, hand it user input, read its control state and
// status. The supplicant announces every change by touching the
// interface's control key in the dynamic store.
//
// Stand-in: the supplicant's state for an interface is the value of that
// key ({"ControlState": 0..3, "Status": {...}}); the client calls change it
// the way a supplicant would, and a test plays the exchange itself through
// tessel::eap8021x (authenticated, failed, user input wanted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/primlib/values.h"

enum EAPOLControlState : int32_t {
    kEAPOLControlStateIdle = 0,
    kEAPOLControlStateStarting = 1,
    kEAPOLControlStateRunning = 2,
    kEAPOLControlStateStopping = 3,
};

// Results: 0, or a platform error number (22 bad interface or argument,
// 16 a session is already running, 5 the dynamic store cannot be reached).
int32_t EAPOLControlStart(const char* interfaceName, const tessel::prim::Dictionary* configuration);
int32_t EAPOLControlStop(const char* interfaceName);
int32_t EAPOLControlProvideUserInput(const char* interfaceName, const tessel::prim::Dictionary* properties);
// Idle with no status for an interface the supplicant never ran on.
int32_t EAPOLControlCopyStateAndStatus(const char* interfaceName, int32_t* controlState,
                                       tessel::prim::Dictionary** status);
// "State:/Network/Interface/<name>/EAPOL"; empty for a bad name.
std::string EAPOLControlKeyCreate(const char* interfaceName);
// The interface of such a key; empty for any other key.
std::string EAPOLControlKeyCopyInterface(std::string_view key);

// ---- Sharing an enterprise network with a device being set up ----------------
// The shareable form of a client configuration: the keys a new device needs
// for the password-based methods (TTLS 21, PEAP 25, EAP-FAST 43). Null when
// "AcceptEAPTypes" is missing, empty or names any other method (a
// certificate identity or a SIM cannot leave the device). A Create.
tessel::prim::Dictionary* EAPClientConfigurationCopyShareable(const tessel::prim::Dictionary* configuration);
// The TLS trust-exception bindings kept for (domain, identifier), e.g.
// ("WirelessSSID", the SSID); a Copy, null when none. Kept for the process.
tessel::prim::Array* EAPTLSCopyTrustExceptionBindings(std::string_view domain, std::string_view identifier);
// Stores them (null or empty removes them); false for an empty domain or
// identifier.
bool EAPTLSSetTrustExceptionBindings(std::string_view domain, std::string_view identifier,
                                     const tessel::prim::Array* bindings);

// ---- Loaded by name at run time ---------------------------------------------
// "EAPClientConfigurationCopyAndImport" lives in the module
// <bin>/EAP8021X.framework/EAP8021X (or the same path under the system root)
// and is looked up with dlsym; it is not in this library. A program and the
// module may carry their own copies of the value library, so values cross as
// property lists:
//   int EAPClientConfigurationCopyAndImport(const uint8_t* shareable, size_t size,
//                                           uint8_t** profile, size_t* profileSize);
// `shareable` is the property list of a shareable configuration
// (EAPClientConfigurationCopyShareable's form); on 0, `profile` is a malloc'd
// binary property list of the enterprise profile it stands for,
// {"EAPClientConfiguration": ...}, which the caller frees. 22 for anything
// that is not such a configuration.
using EAPClientConfigurationCopyAndImportFn = int (*)(const uint8_t*, size_t, uint8_t**, size_t*);
inline constexpr const char* kEAPClientConfigurationCopyAndImportSymbol = "EAPClientConfigurationCopyAndImport";
inline constexpr const char* kEAP8021XFrameworkPath = "System/Library/PrivateFrameworks/EAP8021X.framework/EAP8021X";

namespace tessel::eap8021x {

// The supplicant's log of an interface, one line per state change:
// "/Library/Logs/CrashReporter/com.corvex.networking.eapol.log.<ifname>".
inline constexpr std::string_view kLogFilePrefix = "com.corvex.networking.eapol.log";

// Status keys.
inline constexpr std::string_view kClientStatus = "ClientStatus";
inline constexpr std::string_view kSupplicantState = "SupplicantState";
inline constexpr std::string_view kRequiredProperties = "RequiredProperties";
inline constexpr std::string_view kAdditionalProperties = "AdditionalProperties";
inline constexpr std::string_view kConfigurationGeneration = "ConfigurationGeneration";

// Supplicant states reported in "SupplicantState".
enum SupplicantState : int32_t {
    kDisconnected = 0,
    kConnecting = 1,
    kAcquired = 2,
    kAuthenticating = 3,
    kAuthenticated = 4,
    kHeld = 5,
    kLogoff = 6,
    kInactive = 7,
    kNoAuthenticator = 8,
};
inline constexpr int32_t kClientStatusOK = 0;
inline constexpr int32_t kClientStatusUserInputRequired = 3;

// ---- The exchange, played by a test (any process of the same root) ----------
// Writes the whole state, as a supplicant would after a change.
bool setState(std::string_view interfaceName, int32_t controlState, const prim::Dictionary* status);
// Running, authenticated.
bool completeExchange(std::string_view interfaceName);
// Running, failed with that client status.
bool failExchange(std::string_view interfaceName, int32_t clientStatus);
// Running, asks for these properties under a new generation; `additional`
// (may be null) goes to "AdditionalProperties".
bool requestUserInput(std::string_view interfaceName, const prim::Array* properties,
                      const prim::Dictionary* additional = nullptr);
// The stored entry: "ControlState", "Status", "StartCount", and, after a
// ProvideUserInput, "ProvidedProperties" (names only: values may be
// secrets and never reach the store). Null when there is none.
prim::Ref<prim::Dictionary> copyEntry(std::string_view interfaceName);

} // namespace tessel::eap8021x
