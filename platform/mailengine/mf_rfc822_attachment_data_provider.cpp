#include "platform/mailengine/mf_rfc822_attachment_data_provider.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tessel::mail {

MFMailMessageRef MFRFC822AttachmentDataProvider::messageForAttachment() {
    if (!read_) {
        read_ = true;
        message_ = MFMailMessage::messageWithRFC822Data(data_);
    }
    return message_;
}

namespace {

// Manager (by address) and base URL → provider.
std::map<std::pair<const MFAttachmentManager*, std::string>, MFRFC822AttachmentDataProviderRef>& registry() {
    static std::map<std::pair<const MFAttachmentManager*, std::string>, MFRFC822AttachmentDataProviderRef> providers;
    return providers;
}

} // namespace

void MFAttachmentManagerAddProviderForBaseURL(const MFAttachmentManager& manager,
                                             const MFRFC822AttachmentDataProviderRef& provider,
                                             const std::string& baseURL) {
    if (!provider) return;
    registry()[{&manager, baseURL}] = provider;
}

void MFAttachmentManagerRemoveProvider(const MFAttachmentManager& manager, const MFRFC822AttachmentDataProvider* provider) {
    std::erase_if(registry(), [&](const auto& entry) {
        return entry.first.first == &manager && entry.second.get() == provider;
    });
}

MFRFC822AttachmentDataProviderRef MFAttachmentManagerProviderForBaseURL(const MFAttachmentManager& manager,
                                                                       const std::string& baseURL) {
    auto it = registry().find({&manager, baseURL});
    return it == registry().end() ? nullptr : it->second;
}

} // namespace tessel::mail
