// A content view's delegate for attachment tests: it presents from a
// controller of its own and hands out a handler that records which
// attachments it was asked to show (viewer, menu) and from where.
#pragma once

#include <memory>
#include <vector>

#include "mail/app/content/mf_message_content_view.h"

namespace tessel::quillon::attachment_testing {

// Records what a content view asks of its attachment handler, so a test can check it afterwards.
// Presenter is the delegate given to the view; it hands out its own RecordingHandler, whose show
// and menu calls append to public vectors. Nothing is presented, and the remaining calls return
// fixed answers or do nothing.
class RecordingHandler : public MFAttachmentHandlingDelegate {
public:
    bool isAllowedToSaveAttachments() const override { return true; }
    bool canSaveAllAttachmentsInContext(int64_t) override { return false; }
    std::string localizedTitleForSaveAllAttachmentsAction() override { return {}; }
    std::vector<std::string> allImageAndVideoAttachmentURLs() override { return {}; }
    void previewAllAttachmentsStartingWithAttachment(const mail::MFAttachmentRef&) override {}
    void showSelectedAttachmentFromRectView(const mail::MFAttachmentRef& a, tv::TVRect rect,
                                            const std::shared_ptr<tv::TVView>&) override {
        // Attachment and rectangle are appended together, so shown[i] belongs to rects[i]; menus
        // and menuRects pair the same way.
        shown.push_back(a);
        rects.push_back(rect);
    }
    void showMenuForSelectedAttachmentFromRectView(const mail::MFAttachmentRef& a, tv::TVRect rect,
                                                   const std::shared_ptr<tv::TVView>&) override {
        menus.push_back(a);
        menuRects.push_back(rect);
    }
    // Counts every request, whether or not a menu was recorded before it.
    void hideMenuForSelectedAttachment() override { ++menuHides; }
    std::vector<mail::MFAttachmentRef> shown, menus;
    int menuHides = 0;
    std::vector<tv::TVRect> rects, menuRects;
};

class Presenter : public MFMessageContentViewDelegate {
public:
    std::shared_ptr<tv::TVViewController> presentingViewControllerForMessageContentView(MFMessageContentView&) override {
        return root;
    }
    MFAttachmentHandlingDelegate* attachmentHandlingDelegateForMessageContentView(MFMessageContentView&) override {
        // Points into this object, so the Presenter must outlive any use of the handler.
        return &handler;
    }
    std::shared_ptr<tv::TVViewController> root = std::make_shared<tv::TVViewController>();
    RecordingHandler handler;
};

} // namespace tessel::quillon::attachment_testing
