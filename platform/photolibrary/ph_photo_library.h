// The photo library stand-in: whether the application may add to it, and
// adding an image or video file as a new asset. Assets are copies kept
// under TESSEL_ROOT, Media/DCIM/100TESSEL, as IMG_<n>.<ext>. An image must
// be one gdk-pixbuf can read (its header is checked); a video an MPEG-4 or
// QuickTime file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessel::photos {

enum class PHAuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

PHAuthorizationStatus PHPhotoLibraryAuthorizationStatus();
// For tests and the settings: the user's answer (process-wide).
void PHPhotoLibrarySetAuthorizationStatus(PHAuthorizationStatus status);

enum class PHAssetKind { None, Image, Video };
// What the file is, from its bytes.
PHAssetKind PHAssetKindOfFile(const std::filesystem::path& path);

// Adds a copy of the file; false with `error` set when access is denied or
// restricted, or the file is neither image nor video.
bool PHSaveAssetWithURL(const std::string& fileURL, std::string* error = nullptr);
std::filesystem::path PHPhotoLibraryDirectory();
// The assets' files, oldest first.
std::vector<std::filesystem::path> PHPhotoLibraryAssets();

} // namespace tessel::photos
