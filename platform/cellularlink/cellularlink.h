// CellularLink stand-in: the telephony server connection and the modem's
// mobile-equipment information (MEID, IMEI) that a diagnostics screen shows.
//
//   auto connection = cellularlink::CTServerConnection::create();
//   auto info = cellularlink::copyMobileEquipmentInfo(*connection);   // null: no modem answer
//   auto meid = info ? info->getString(cellularlink::kCTMobileEquipmentInfoMEID) : nullopt;
//
// There is no modem here: the answers are the dictionary of the file
// <TESSEL_ROOT>/System/Library/CellularLink/MobileEquipmentInfo.plist, read
// on every query, so a test describes any modem (or none).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/primlib/values.h"

namespace tessel::cellularlink {

// Keys of the mobile-equipment dictionary.
inline constexpr const char* kCTMobileEquipmentInfoMEID = "kCTMobileEquipmentInfoMEID";
inline constexpr const char* kCTMobileEquipmentInfoIMEI = "kCTMobileEquipmentInfoIMEI";

// A connection to the telephony server; release it by dropping the pointer.
class CTServerConnection {
public:
    static std::shared_ptr<CTServerConnection> create();
    CTServerConnection(const CTServerConnection&) = delete;
    CTServerConnection& operator=(const CTServerConnection&) = delete;

private:
    CTServerConnection() = default;
};

// The modem's equipment information: string values only (others are left
// out); null when there is no modem description or it is not a dictionary.
prim::Ref<prim::Dictionary> copyMobileEquipmentInfo(const CTServerConnection& connection);

// One string value of it; nullopt when absent or empty.
std::optional<std::string> copyMobileEquipmentValue(const CTServerConnection& connection, const char* key);

// Where the modem is described, and a way for tests and tools to write it.
std::filesystem::path mobileEquipmentInfoPath();
bool setMobileEquipmentInfoForTesting(const prim::Dictionary& info);

} // namespace tessel::cellularlink
