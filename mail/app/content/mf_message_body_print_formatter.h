// How a message content view prints its body: the page's last picture at
// its own proportions (the web view draws off screen, so its rendering is
// that picture), or the plain text shown without a web engine. The header
// above the body prints through its own view's formatter.
#pragma once

#include <memory>
#include <string>

#include "platform/touchviews/tv_print.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

class MFMessageContentView;
class MFMessageBodyPictureView;

class MFMessageBodyPrintFormatter : public tv::TVViewPrintFormatter {
public:
    explicit MFMessageBodyPrintFormatter(std::weak_ptr<MFMessageContentView> contentView)
        : tv::TVViewPrintFormatter(nullptr), contentView_(std::move(contentView)) {}

protected:
    std::shared_ptr<tv::TVView> viewToPrint() const override;

private:
    std::weak_ptr<MFMessageContentView> contentView_;
    // The picture as printed, remade when the page's picture changes.
    mutable std::shared_ptr<MFMessageBodyPictureView> picture_;
};

} // namespace tessel::quillon
