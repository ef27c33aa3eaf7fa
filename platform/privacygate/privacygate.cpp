#include "platform/privacygate/privacygate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/base/fd.h"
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
    UniqueFd fd(::open(consentFilePath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) return false;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, size_t(n));
    }
    if (bytes.empty()) return false;
    auto value = prim::readPlist(std::string_view(bytes));
    if (!value) return false;
    auto all = prim::cast<prim::Dictionary>(*value);
    auto entry = all ? all->getDict(*bundle) : nullptr;
    return entry && entry->getBool(service).value_or(false);
}

} // namespace tessel::privacygate
