// PrivacyGate: the user's consent, per application, to a protected service.
#pragma once

#include <filesystem>
#include <string>

#include "platform/base/audit_token.h"

namespace tessel::privacygate {

// The Bluetooth peripheral service.
inline constexpr const char* kServiceBluetoothPeripheral = "kTCCServiceBluetoothPeripheral";

// <TESSEL_ROOT>/var/db/PrivacyGate/consent.plist:
//   { <bundle identifier>: { <service>: true | false } }
// Only a file owned by root counts: anything else could be written by the
// applications it judges.
std::filesystem::path consentFilePath();

// The consent of the process behind `token` (its bundle identifier as the
// security service knows it) for `service`. No entry means no consent.
bool checkConsent(const std::string& service, const AuditToken& token);

} // namespace tessel::privacygate
