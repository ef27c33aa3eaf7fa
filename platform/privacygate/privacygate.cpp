#include "platform/privacygate/privacygate.h"

#include <sys/stat.h>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"

namespace tessel::privacygate {

std::filesystem::path consentFilePath() { return paths::resolve("var/db/PrivacyGate/consent.plist"); }

bool checkConsent(const std::string& service, const AuditToken& token) {
    const auto bundle = security::bundleIdentifier(token);
    if (!bundle || bundle->empty()) return false;
    const auto path = consentFilePath();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_uid != 0) return false;
    auto value = prim::readPlistFile(path);
    if (!value) return false;
    auto all = prim::cast<prim::Dictionary>(*value);
    auto entry = all ? all->getDict(*bundle) : nullptr;
    return entry && entry->getBool(service).value_or(false);
}

} // namespace tessel::privacygate
