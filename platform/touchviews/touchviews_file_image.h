// Images read from files: a PNG file drawn as its pixels, scaled to where it
// is shown.
#pragma once

#include <memory>
#include <string>

#include "platform/touchviews/tv_view.h"

namespace tessel::tv {

class TVFileImage : public TVImage {
public:
    TVFileImage(std::string path, TVSize size);
    const std::string& path() const { return path_; }
    bool drawInGraphics(TVGraphics& graphics, const TVRect& rect, const TVColor& tint) const override;

private:
    std::string path_;
};

// The image of a PNG file (its size in points at the main screen's scale),
// or null when the file cannot be read or is not a PNG image. Other formats
// are not read here.
std::shared_ptr<TVImage> TVImageWithContentsOfFile(const std::string& path);

} // namespace tessel::tv
