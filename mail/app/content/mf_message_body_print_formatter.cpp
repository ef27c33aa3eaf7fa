/*
 * Picks the view a message body prints as: the body picture when its file gives a size, else the
 * visible plain text, else nothing. viewPrintFormatter gives the formatter only a weak reference
 * to the content view, so viewToPrint has to lock it on each call.
 */
#include "mail/app/content/mf_message_body_print_formatter.h"

#include <cairo.h>

#include "mail/app/content/mf_message_content_view.h"

namespace tessel::quillon {
namespace {

// The picture's size in points (snapshots are one pixel per point).
tv::TVSize pictureSize(const std::string& path) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    tv::TVSize size;
    // For an unreadable file cairo returns an error surface, never null, so the status decides and
    // the destroy below is valid either way.
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS)
        size = {double(cairo_image_surface_get_width(image)), double(cairo_image_surface_get_height(image))};
    cairo_surface_destroy(image);
    return size;
}

} // namespace

std::shared_ptr<tv::TVView> MFMessageBodyPrintFormatter::viewToPrint() const {
    auto content = contentView_.lock();
    if (!content) return nullptr;
    const std::string& path = content->bodyPictureView()->picturePath();
    if (!path.empty()) {
        // The picture view is kept while the path is unchanged; a failed read clears it, so the
        // next call tries the file again.
        if (!picture_ || picture_->picturePath() != path) {
            const tv::TVSize size = pictureSize(path);
            if (size.width > 0 && size.height > 0) {
                picture_ = std::make_shared<MFMessageBodyPictureView>(tv::TVRect{{0, 0}, size});
                picture_->setPicturePath(path);
            } else {
                picture_.reset();
            }
        }
        if (picture_) return picture_;
    }
    const auto& label = content->plainTextBodyLabel();
    return label && !label->isHidden() && !label->text().empty() ? label : nullptr;
}

tv::TVPrintFormatterPtr MFMessageContentView::viewPrintFormatter() {
    return std::make_shared<MFMessageBodyPrintFormatter>(
        std::static_pointer_cast<MFMessageContentView>(sharedView()));
}

} // namespace tessel::quillon
