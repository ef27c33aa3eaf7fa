// The mail UI library's photo-library helpers: whether the application may
// use the photo library, and saving an attachment's file to it.
#pragma once

#include <string>

#include "platform/composesheet/mf_mail_markup.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::compose {

// False when the user denied access or it is restricted.
bool MFPhotoLibraryAccessAllowed();
// Saves the file at the URL; false with `error` set when it cannot.
bool MFCameraRollSaveAssetWithURL(const std::string& fileURL, std::string* error);

} // namespace tessel::compose
