// The network configuration kept in a preferences session: sets (each with
// its interfaces and the services it uses), the services themselves, and the
// current set.
//
//   "Sets":            { setID: { "UserDefinedName": name,
//                                 "Network": { "Interface": { bsd: {...} },
//                                              "Service": { serviceID: {} } } } }
//   "NetworkServices": { serviceID: { "UserDefinedName": name, "Interface": {...}, ... } }
//   "CurrentSet":      "/Sets/<setID>"
#pragma once

#include <string>
#include <string_view>

#include "platform/netstate/preferences.h"
#include "platform/primlib/values.h"

namespace tessel::netstate {

// The current set's identifier; empty when "CurrentSet" is missing or does
// not name a set ("/Sets/<setID>").
std::string currentNetworkSetID(Preferences& prefs);
// The value "CurrentSet" takes to name `setID`.
std::string networkSetPath(std::string_view setID);
// The services a set uses ("Network" → "Service"); null when it has none.
prim::Ref<prim::Dictionary> networkSetServices(const prim::Dictionary* set);
// `parent[key]`, made (empty) when missing, for building a configuration.
prim::Ref<prim::Dictionary> childDictionary(prim::Dictionary& parent, std::string_view key);

} // namespace tessel::netstate
