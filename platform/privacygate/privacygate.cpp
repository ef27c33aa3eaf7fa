#include "platform/privacygate/privacygate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/security/security.h"

namespace tessel::privacygate {

std::filesystem::path consentFilePath() { return paths::resolve("var/db/PrivacyGate/consent.plist"); }

bool checkConsent(const std::string& service, const AuditToken& token) {
    const auto bundle = security::bundleIdentifier(token);
    if (!bundle || bundle->empty()) return false;
    // The file root owns, read through the one descriptor whose owner was
    // checked: a link in its place, or a file changed for another between
    // the check and the read, gives no consent.
    const int fd = ::open(consentFilePath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    std::string bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
    }
    ::close(fd);
    if (bytes.empty()) return false;
    auto value = prim::readPlist(std::string_view(bytes));
    if (!value) return false;
    auto all = prim::cast<prim::Dictionary>(*value);
    auto entry = all ? all->getDict(*bundle) : nullptr;
    return entry && entry->getBool(service).value_or(false);
}

} // namespace tessel::privacygate
