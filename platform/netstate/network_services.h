// Network services of the configuration in a preferences session, as an
// owner of an interface (a Bluetooth PAN link, for one) makes its interface
// usable: the default configuration of an interface in a set, the services
// and the interfaces beneath each, and the configuration method of a
// service's protocol.
//
//   "NetworkServices": { serviceID: { "UserDefinedName": name,
//                                     "Interface": { "DeviceName": bsd, "Type": ..., "Interface": {...} },
//                                     "IPv4": { "ConfigMethod": ... }, "IPv6": {...} } }
//
// A nested "Interface" is the interface beneath (a VLAN over Ethernet).
// Every call changes the session only; the caller locks, commits and
// applies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/netstate/preferences.h"

namespace tessel::netstate {

inline constexpr const char* kNetworkProtocolIPv4 = "IPv4";
inline constexpr const char* kNetworkProtocolIPv6 = "IPv6";
inline constexpr const char* kConfigMethodKey = "ConfigMethod";
inline constexpr const char* kIPv4ConfigMethodDHCP = "DHCP";
inline constexpr const char* kIPv4ConfigMethodLinkLocal = "LinkLocal";
inline constexpr const char* kIPv6ConfigMethodAutomatic = "Automatic";
inline constexpr const char* kIPv6ConfigMethodLinkLocal = "LinkLocal";

// Failures of these calls (0: none).
enum NetworkServiceError : int64_t {
    kNetworkServiceNoError = 0,
    kNetworkServiceNoSuchSet = 1001,
    kNetworkServiceNoSuchService = 1002,
    kNetworkServiceInvalidArgument = 1003,
    kNetworkServiceStoreFailed = 1004,
};

// Gives the interface `bsdName` a service in `setID` when no service has
// it yet (named `userDefinedName`, of type `type`). False with error 0 when
// the interface was configured already; false with an error on a failure.
bool establishDefaultInterfaceConfiguration(Preferences& prefs, std::string_view setID, std::string_view bsdName,
                                            std::string_view type, std::string_view userDefinedName,
                                            int64_t* error);

std::vector<std::string> networkServiceIDs(Preferences& prefs);
std::vector<std::string> networkSetIDs(Preferences& prefs);
// The BSD names of the service's interface and of each interface beneath.
std::vector<std::string> serviceInterfaceChain(Preferences& prefs, std::string_view serviceID);

// Takes the service's `protocol` entity (added when missing), sets
// `key` to `value` in it and stores it.
bool setProtocolConfigMethod(Preferences& prefs, std::string_view serviceID, std::string_view protocol,
                             std::string_view key, std::string_view value, int64_t* error);

bool setContainsService(Preferences& prefs, std::string_view setID, std::string_view serviceID);
bool addServiceToSet(Preferences& prefs, std::string_view setID, std::string_view serviceID, int64_t* error);

} // namespace tessel::netstate
