// An attached message (a message/rfc822 part) as a message of its own, for
// showing it by itself; while it is shown it is registered with an
// attachment manager under a base URL, so that the attachments of the
// embedded message can be asked of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_message_content.h"

namespace tessel::mail {

// The base URL of attached messages' own attachments.
inline constexpr const char* kMFRFC822AttachmentBaseURL = "x-attach-RFC822";

class MFRFC822AttachmentDataProvider {
public:
    // The attachment's bytes and its part number in the message holding it.
    MFRFC822AttachmentDataProvider(std::vector<uint8_t> data, std::string partNumber)
        : data_(std::move(data)), partNumber_(std::move(partNumber)) {}

    const std::vector<uint8_t>& data() const { return data_; }
    const std::string& partNumber() const { return partNumber_; }
    // The attached message, read once; null when there are no bytes. Bytes
    // that are no proper message still make one (without sender, subject
    // or date, as the reader finds them).
    MFMailMessageRef messageForAttachment();

private:
    std::vector<uint8_t> data_;
    std::string partNumber_;
    MFMailMessageRef message_;
    bool read_ = false;
};
using MFRFC822AttachmentDataProviderRef = std::shared_ptr<MFRFC822AttachmentDataProvider>;

// The URL of part `partNumber` of the attached message of the provider
// registered under `baseURL`: "<base URL>/<part number>", which the
// attachment manager answers from that provider while it is registered.
std::string MFAttachmentURLForProviderPart(const std::string& baseURL, std::string_view partNumber);

// The providers registered with each attachment manager, by base URL; one
// provider per base URL and manager (a new one replaces the old). Registered
// on the main thread; looked up from any thread.
void MFAttachmentManagerAddProviderForBaseURL(const MFAttachmentManager& manager,
                                             const MFRFC822AttachmentDataProviderRef& provider,
                                             const std::string& baseURL);
void MFAttachmentManagerRemoveProvider(const MFAttachmentManager& manager, const MFRFC822AttachmentDataProvider* provider);
MFRFC822AttachmentDataProviderRef MFAttachmentManagerProviderForBaseURL(const MFAttachmentManager& manager,
                                                                       const std::string& baseURL);

} // namespace tessel::mail
