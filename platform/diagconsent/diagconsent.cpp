#include "platform/diagconsent/diagconsent.h"

#include <sys/stat.h>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::diagconsent {

namespace prim = tessel::prim;

std::filesystem::path consentPath() { return paths::resolve("var/db/DiagnosticConsent/consent.plist"); }

bool DiagnosticLogSubmissionEnabled() {
    const auto path = consentPath();
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || st.st_uid != 0) return false;
    auto read = prim::readPlistFile(path);
    if (!read.ok()) return false;
    auto dict = prim::cast<prim::Dictionary>(*read);
    if (!dict) return false;
    return dict->getBool("DiagnosticLogSubmissionEnabled").value_or(false);
}

bool setDiagnosticLogSubmissionEnabled(bool enabled) {
    const auto path = consentPath();
    if (!paths::ensureDirectory(path.parent_path())) return false;
    auto dict = prim::dict({{"DiagnosticLogSubmissionEnabled", enabled}});
    return prim::writePlistFile(path, *dict, prim::PlistFormat::XML).ok();
}

} // namespace tessel::diagconsent
