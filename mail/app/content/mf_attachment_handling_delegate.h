// What the share activities of an attachment ask of the message view that
// shows it (the message view controller answers). Context values: 1 the
// shared attachment is an image, 2 a video, 0 no media context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mailengine/mf_message_content.h"

namespace tessel::quillon {

inline constexpr int64_t MFAttachmentContextNone = 0;
inline constexpr int64_t MFAttachmentContextImage = 1;
inline constexpr int64_t MFAttachmentContextVideo = 2;

class MFAttachmentHandlingDelegate {
public:
    virtual ~MFAttachmentHandlingDelegate() = default;
    virtual bool isAllowedToSaveAttachments() const = 0;
    // Whether the message has an image or video to save besides the one
    // being shared (the context discounts one of its kind).
    virtual bool canSaveAllAttachmentsInContext(int64_t context) = 0;
    virtual std::string localizedTitleForSaveAllAttachmentsAction() = 0;
    // File URLs of the message's images and camera-roll videos whose data
    // is on the device, in attachment order.
    virtual std::vector<std::string> allImageAndVideoAttachmentURLs() = 0;
    virtual void previewAllAttachmentsStartingWithAttachment(const mail::MFAttachmentRef& attachment) = 0;
};

} // namespace tessel::quillon
