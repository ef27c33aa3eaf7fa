#include "mail/app/services/exported/mf_message_snapshot_image_generator.h"

#include <filesystem>
#include <system_error>

namespace tessel::quillon {

MFMessageSnapshotImage::MFMessageSnapshotImage(std::string pngPath, tv::TVSize size, double scale)
    : tv::TVImage("MFMessageSnapshotImage", size), path_(std::move(pngPath)), scale_(scale) {}

MFMessageSnapshotImage::~MFMessageSnapshotImage() {
    // The picture owns its file.
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

bool MFMessageSnapshotImage::drawInGraphics(tv::TVGraphics& graphics, const tv::TVRect& rect, const tv::TVColor&) const {
    graphics.picture(path_, rect);
    return true;
}

} // namespace tessel::quillon
