#include "platform/banglemail/banglemail.h"

#include "platform/prefs/prefs.h"

namespace tessel::banglemail {

std::string BGMKMessage::generateNotificationIdWithFolderIdRemoteId(const std::string& folderId,
                                                                    const std::string& remoteId) {
    return folderId + ":" + remoteId;
}

namespace {
constexpr const char* kRegistryDomain = "com.corvex.banglemail.registry";
constexpr const char* kSystemVersionKey = "pairedDeviceSystemVersion";
} // namespace

uint64_t pairedDeviceSystemVersion() {
    auto domain = prefs::Domain::open(kRegistryDomain);
    if (!domain) return 0;
    auto v = (*domain)->getInt(kSystemVersionKey);
    return v && *v > 0 ? static_cast<uint64_t>(*v) : 0;
}

bool setPairedDeviceSystemVersion(uint64_t version) {
    auto domain = prefs::Domain::open(kRegistryDomain);
    if (!domain) return false;
    if (!(*domain)->setValue(kSystemVersionKey, prim::Number::fromUInt(version))) return false;
    return static_cast<bool>((*domain)->synchronize());
}

std::string BGMKAccountIdForLocalId(const std::string& localId) { return localId; }

} // namespace tessel::banglemail
