// Images for shared media, fully decoded at once: the pixels of an image
// whose bitmap would otherwise be decoded lazily, asked of its provider in
// one BGRx block and wrapped as a new image at the main screen's scale.
// Every obstacle gives the image back unchanged.
#pragma once

#include "platform/raster2d/r2d_image.h"

namespace tessel::quillon {

tv::TVImagePtr decodeImageUsingImmediateDecodingIfPossible(const tv::TVImagePtr& image);

} // namespace tessel::quillon
