/*
 * Forwards access checks and saves to the photo library and hands out a shared icon; saving does
 * not run the access check itself.
 */
#include "platform/composesheet/mf_camera_roll.h"

#include "platform/photolibrary/ph_photo_library.h"

namespace tessel::compose {

bool MFPhotoLibraryAccessAllowed() {
    const auto s = photos::PHPhotoLibraryAuthorizationStatus();
    // Any other status passes, so a user not yet asked counts as allowed.
    return s != photos::PHAuthorizationStatus::Denied && s != photos::PHAuthorizationStatus::Restricted;
}

bool MFCameraRollSaveAssetWithURL(const std::string& fileURL, std::string* error) {
    return photos::PHSaveAssetWithURL(fileURL, error);
}

tv::TVImagePtr MFMailMarkup::markupIcon() {
    // Loaded on the first call, then shared by all callers.
    static const tv::TVImagePtr icon = tv::TVImage::imageNamed("MFMarkupIcon", {30, 30});
    return icon;
}

} // namespace tessel::compose
