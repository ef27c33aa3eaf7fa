/*
 * Parses an attached message on first request, and keeps a process-wide table that finds its
 * provider by attachment manager and base URL. The table shares ownership, so a provider lives at
 * least until it is removed or replaced.
 */
#include "platform/mailengine/mf_rfc822_attachment_data_provider.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace tessel::mail {

MFMailMessageRef MFRFC822AttachmentDataProvider::messageForAttachment() {
    // A flag of its own, since a null message is a valid outcome and must not cause another parse.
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

// Attachments are looked up on loading threads too.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

} // namespace

// With base URL "x-attach-RFC822" and part "2.1" this gives "x-attach-RFC822/2.1".
std::string MFAttachmentURLForProviderPart(const std::string& baseURL, std::string_view partNumber) {
    return baseURL + "/" + std::string(partNumber);
}

void MFAttachmentManagerAddProviderForBaseURL(const MFAttachmentManager& manager,
                                             const MFRFC822AttachmentDataProviderRef& provider,
                                             const std::string& baseURL) {
    if (!provider) return;
    std::lock_guard lock(registryMutex());
    // The key is the manager's bare address, so providers must be removed before the manager goes;
    // another manager created at that address would find them.
    registry()[{&manager, baseURL}] = provider;
}

void MFAttachmentManagerRemoveProvider(const MFAttachmentManager& manager, const MFRFC822AttachmentDataProvider* provider) {
    std::lock_guard lock(registryMutex());
    // Drops the provider under every base URL it has with this manager; other managers keep
    // theirs.
    std::erase_if(registry(), [&](const auto& entry) {
        return entry.first.first == &manager && entry.second.get() == provider;
    });
}

MFRFC822AttachmentDataProviderRef MFAttachmentManagerProviderForBaseURL(const MFAttachmentManager& manager,
                                                                       const std::string& baseURL) {
    std::lock_guard lock(registryMutex());
    auto it = registry().find({&manager, baseURL});
    return it == registry().end() ? nullptr : it->second;
}

} // namespace tessel::mail
