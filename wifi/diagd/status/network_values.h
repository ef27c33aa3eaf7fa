// The values the network monitors read from the dynamic store and the
// network preferences, and the rules they apply to them: configuration
// method codes, the custom-proxy test, matching an interface's service,
// its hardware address and a service's name.
//
// Network preferences layout read here (the default configuration file):
//   "CurrentSet":      "/Sets/<setID>"
//   "Sets":            { setID: { "Network": { "Service": { serviceID: {} },
//                                              "Global": { "IPv4": { "ServiceOrder": [serviceID] } } } } }
//   "NetworkServices": { serviceID: { "UserDefinedName": name, "__INACTIVE__": true (disabled),
//                                     "Interface": { "DeviceName", "Type", "HardwareAddress",
//                                                    "Interface": {the one beneath} } } }
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/netstate/netstate.h"
#include "platform/netstate/preferences.h"
#include "platform/primlib/values.h"

namespace brisance::status {

// The code of a configuration method that is none of the known ones, or
// of no setting.
inline constexpr int64_t kConfigMethodNone = INT64_MAX;

// "Automatic" 1, "LinkLocal" 2, "DHCP" 3, "Manual" 4, "BOOTP" 5, "INFORM" 6, "PPP" 7.
int64_t ipv4ConfigMethodCode(const std::optional<std::string>& method);
// "Automatic" 1, "LinkLocal" 2, "Manual" 3, "RouterAdvertisement" 4, "6to4" 5.
int64_t ipv6ConfigMethodCode(const std::optional<std::string>& method);

// False for no Proxies entity, an empty one, or the platform's default
// (two entries: the exceptions list of exactly "*.local" and "169.254/16",
// and FTP passive on); true for anything else.
bool isCustomProxySetting(const tessel::prim::Dictionary* proxies);

// The dictionary under `key`; null when the store has none or the read
// fails.
tessel::prim::Ref<tessel::prim::Dictionary> copyEntity(tessel::netstate::Session& store, std::string_view key);
// `entity[property]` as an array of strings; none when absent or not a list.
std::optional<std::vector<std::string>> stringList(const tessel::prim::Dictionary* entity, std::string_view property);
std::optional<std::vector<int64_t>> integerList(const tessel::prim::Dictionary* entity, std::string_view property);
std::optional<std::string> stringValue(const tessel::prim::Dictionary* entity, std::string_view property);

// The innermost interface of a service's (or interface's) "Interface"
// chain; null when there is none.
tessel::prim::Ref<tessel::prim::Dictionary> innermostInterface(const tessel::prim::Dictionary* interface);

// The enabled service of the current set, first in its service order, whose
// innermost interface has a type and the device name `interfaceName`; none
// when nothing matches. `log` gets each service ID considered.
std::optional<std::string> matchNetworkServiceID(tessel::netstate::Preferences& prefs, const std::string& interfaceName,
                                                 const std::function<void(const std::string&)>& log = {});
// The hardware address of the first interface known to the preferences
// whose innermost device name is `interfaceName`.
std::optional<std::string> hardwareAddressOf(tessel::netstate::Preferences& prefs, const std::string& interfaceName);
// The user-visible name of a service; none when it is not found.
std::optional<std::string> serviceUserDefinedName(tessel::netstate::Preferences& prefs, const std::string& serviceID);

} // namespace brisance::status
