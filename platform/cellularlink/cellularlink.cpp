#include "platform/cellularlink/cellularlink.h"

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"

namespace tessel::cellularlink {

std::shared_ptr<CTServerConnection> CTServerConnection::create() {
    return std::shared_ptr<CTServerConnection>(new CTServerConnection());
}

std::filesystem::path mobileEquipmentInfoPath() {
    return paths::resolve("System/Library/CellularLink/MobileEquipmentInfo.plist");
}

prim::Ref<prim::Dictionary> copyMobileEquipmentInfo(const CTServerConnection&) {
    auto read = prim::readPlistFile(mobileEquipmentInfoPath());
    if (!read) return nullptr;
    auto dict = prim::cast<prim::Dictionary>(*read);
    if (!dict) return nullptr;
    auto out = prim::dict();
    for (const auto& entry : *dict) {
        if (prim::cast<prim::String>(entry.key) && prim::cast<prim::String>(entry.value)) out->set(entry.key, entry.value);
    }
    return out;
}

std::optional<std::string> copyMobileEquipmentValue(const CTServerConnection& connection, const char* key) {
    auto info = copyMobileEquipmentInfo(connection);
    if (!info) return std::nullopt;
    auto value = info->getString(key);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

bool setMobileEquipmentInfoForTesting(const prim::Dictionary& info) {
    auto path = mobileEquipmentInfoPath();
    if (!paths::ensureDirectory(path.parent_path())) return false;
    return static_cast<bool>(prim::writePlistFile(path, info, prim::PlistFormat::XML));
}

} // namespace tessel::cellularlink
