// MFMailMarkup: marking up an attachment to send it back. There is no
// drawing editor on this system: the mark-up screen shows the attachment
// and its Done gives the file back as it is (Cancel gives nothing back).
// What the reader finishes with goes to the delegate: a file as its URL,
// returned data as data with its name and type; a file that cannot be read
// is the delegate's error. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mailengine/mf_message_content.h"
#include "platform/primlib/error.h"
#include "platform/touchviews/tv_activity.h"
#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::compose {

inline constexpr const char* MFMailMarkupErrorDomain = "MFMailMarkupErrorDomain";
inline constexpr int64_t MFMailMarkupErrorUnreadableAttachment = 1;

class MFMailMarkup;

// The screen the reader marks the attachment up on.
class MFMarkupViewController : public tv::TVViewController {
public:
    MFMarkupViewController(std::weak_ptr<MFMailMarkup> markup, std::string fileURL)
        : markup_(std::move(markup)), fileURL_(std::move(fileURL)) {}
    std::string className() const override { return "MFMarkupViewController"; }
    const std::string& fileURL() const { return fileURL_; }
    // The reader's choices.
    void done();
    void cancel();

private:
    std::weak_ptr<MFMailMarkup> markup_;
    std::string fileURL_;
};

class MFMailMarkupDelegate {
public:
    virtual ~MFMailMarkupDelegate() = default;
    virtual void presentMarkupViewController(const std::shared_ptr<tv::TVViewController>& controller) = 0;
    virtual void dismissMarkupViewController() = 0;
    virtual void handleMarkupErrorAttachment(const prim::Ref<prim::Error>& error, const mail::MFAttachmentRef& attachment) = 0;
    virtual void handleMarkupURLAttachmentCompletion(const std::string& fileURL, const mail::MFAttachmentRef& attachment,
                                                     std::function<void()> completion) = 0;
    virtual void handleMarkupDataFileNameMimeTypeAttachment(const std::vector<uint8_t>& data, const std::string& fileName,
                                                            const std::string& mimeType,
                                                            const mail::MFAttachmentRef& attachment) = 0;
    virtual mail::MFAttachmentRef markupReplacementAttachment() { return nullptr; }
    virtual std::optional<std::string> attachmentIcon(const mail::MFAttachmentRef& attachment) = 0;
    virtual tv::TVRect markupAttachmentBoundsForAttachment(const mail::MFAttachmentRef& attachment) = 0;
    virtual tv::TVRect markupAttachmentMaskForAttachment(const mail::MFAttachmentRef& attachment) = 0;
};

class MFMailMarkup : public std::enable_shared_from_this<MFMailMarkup> {
public:
    static std::shared_ptr<MFMailMarkup> markupWithDelegate(const std::shared_ptr<MFMailMarkupDelegate>& delegate);
    // Its icon for the share sheet.
    static tv::TVImagePtr markupIcon();
    std::shared_ptr<MFMailMarkupDelegate> delegate() const { return delegate_.lock(); }

    // Opens the mark-up screen for the attachment, zooming from `rect`
    // within `maskRect` (window coordinates). An attachment without a
    // readable file is the delegate's error.
    void markupAttachmentFromRectMaskRect(const mail::MFAttachmentRef& attachment, tv::TVRect rect, tv::TVRect maskRect);
    // What a share sheet's mark-up activity gave back: file URLs and data.
    void handleReturnedMarkupItemsForAttachment(const tv::TVActivityItems& items, const mail::MFAttachmentRef& attachment);

    const mail::MFAttachmentRef& attachment() const { return attachment_; }
    const tv::TVRect& originRect() const { return rect_; }
    const tv::TVRect& maskRect() const { return mask_; }
    const std::shared_ptr<MFMarkupViewController>& markupViewController() const { return controller_; }

private:
    friend class MFMarkupViewController;
    void finish_(bool done);
    std::weak_ptr<MFMailMarkupDelegate> delegate_;
    mail::MFAttachmentRef attachment_;
    tv::TVRect rect_, mask_;
    std::shared_ptr<MFMarkupViewController> controller_;
    // Kept alive from the screen's presentation to its end.
    std::shared_ptr<MFMailMarkup> self_;
};
using MFMailMarkupRef = std::shared_ptr<MFMailMarkup>;

} // namespace tessel::compose
