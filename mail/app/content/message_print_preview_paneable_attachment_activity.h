// Prints a previewable attachment: hands its page renderer to the print
// controller and finishes at once (printing goes on there).
#pragma once

#include "platform/touchviews/tv_activity.h"

namespace tessel::quillon {

class MessagePrintPreviewPaneableAttachmentActivity : public tv::TVActivity {
public:
    explicit MessagePrintPreviewPaneableAttachmentActivity(tv::TVPrintPageRendererPtr renderer)
        : renderer_(std::move(renderer)) {}
    std::string activityType() const override { return tv::TVActivityTypePrint; }
    std::string activityTitle() const override;
    tv::TVImagePtr activityImage() const override { return tv::TVImage::imageNamed("TVActivityPrint.png"); }
    bool canPerformWithActivityItems(const tv::TVActivityItems&) const override { return true; }
    void performActivity() override;
    const tv::TVPrintPageRendererPtr& pageRenderer() const { return renderer_; }

private:
    tv::TVPrintPageRendererPtr renderer_;
};

} // namespace tessel::quillon
