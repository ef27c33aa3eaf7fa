#include "mail/plugins/quillcommon/quillon_container.h"

#include "platform/base/paths.h"

namespace tessel::quillcommon {

prim::Result<prefs::DomainPtr> openQuillonContainerDomain() { return openDomainInQuillonContainer(MFQuillonPreferenceDomain); }

prim::Result<prefs::DomainPtr> openDomainInQuillonContainer(std::string_view domain) {
    return prefs::Domain::open(domain, MFQuillonUser);
}

std::filesystem::path quillonPreferencesDirectory() { return paths::userPrefsDir(MFQuillonUser); }

int64_t storedLayoutVersion(std::string_view key) {
    auto domain = openQuillonContainerDomain();
    return domain ? domain.value()->getInt(key).value_or(0) : 0;
}

prim::Result<void> recordLayoutVersion(std::string_view key, int64_t version) {
    auto domain = openQuillonContainerDomain();
    if (!domain) return domain.error();
    auto set = domain.value()->setValue(key, version);
    if (!set) return set;
    return domain.value()->synchronize();
}

} // namespace tessel::quillcommon
