// The protocols of the shell's service "com.corvex.Gantry.services", as the
// shell exports them and its clients call them:
//
//   GNTSRemoteAlertServerProtocol
//     createAlert:timeout:completion:   alert (GNTSUIAlert), time-out (unsigned seconds)
//                                       -> completion(bool): YES once the alert is on screen
//     receiveResponseFromAlertWithIdentifier:timeout:completion:
//                                       identifier (string), time-out (seconds, double)
//                                       -> completion(unsigned): the chosen action's index,
//                                          kGNTSNoAlertResponse when none was chosen
//   GNTSSystemServicesProtocol
//     exitGantry                        one way
//   GNTSServerProtocol                  both of the above
//
// The alert position admits the plain property-list classes until the
// service narrows it to GNTSUIAlert alone.
#pragma once

#include <cstdint>
#include <limits>

#include "platform/hopwire/interface.h"
#include "platform/primlib/values.h"

namespace gantry {

inline constexpr const char* kGNTSCreateAlertSelector = "createAlert:timeout:completion:";
inline constexpr const char* kGNTSReceiveResponseSelector = "receiveResponseFromAlertWithIdentifier:timeout:completion:";
inline constexpr const char* kGNTSExitGantrySelector = "exitGantry";

// The answer of a wait that got no choice: an unknown identifier, or the
// time-out passed.
inline constexpr uint64_t kGNTSNoAlertResponse = std::numeric_limits<uint64_t>::max();

// An alert's answer on the wire. Archives hold signed 64-bit integers, so
// the unsigned answer travels as its bit pattern (kGNTSNoAlertResponse as
// -1); a reply that is not a number reads as kGNTSNoAlertResponse.
tessel::prim::Ref<tessel::prim::Number> GNTSAlertResponseValue(uint64_t response);
uint64_t GNTSAlertResponseFromValue(const tessel::prim::Ref<tessel::prim::Value>& value);

tessel::hopwire::Interface GNTSRemoteAlertServerProtocolInterface();
tessel::hopwire::Interface GNTSSystemServicesProtocolInterface();
tessel::hopwire::Interface GNTSServerProtocolInterface();

// What a client of the service uses as its remote interface: the full
// protocol with the alert class allowed, so that it can call whatever its
// entitlement gives it (the service refuses the rest).
tessel::hopwire::InterfacePtr GNTSClientRemoteInterface();

} // namespace gantry
