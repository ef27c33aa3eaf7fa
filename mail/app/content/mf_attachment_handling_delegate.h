// What the share activities of an attachment ask of the message view that
// shows it (the message view controller answers). Context values: 1 the
// shared attachment is an image, 2 a video, 0 no media context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mailengine/mf_message_content.h"
#include "platform/touchviews/tv_geometry.h"

namespace tessel::tv {
class TVView;
}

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
    // A tapped attachment's viewer, a long-pressed one's menu, from `rect`
    // of `view`; a handler without them shows nothing.
    virtual void showSelectedAttachmentFromRectView(const mail::MFAttachmentRef& attachment, tv::TVRect rect,
                                                    const std::shared_ptr<tv::TVView>& view) {
        (void)attachment; (void)rect; (void)view;
    }
    virtual void showMenuForSelectedAttachmentFromRectView(const mail::MFAttachmentRef& attachment, tv::TVRect rect,
                                                           const std::shared_ptr<tv::TVView>& view) {
        (void)attachment; (void)rect; (void)view;
    }
    virtual void hideMenuForSelectedAttachment() {}
};

} // namespace tessel::quillon
