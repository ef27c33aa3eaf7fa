// The wallpaper the user's home screen shows, drawn behind an application's
// clear windows when it asks for the home screen's wallpaper.
//
// The picture is the PNG file the home screen's preferences name
// (kHDSWallpaperImagePathKey in kHDSPreferencesDomain, a path under
// TESSEL_ROOT); without one, or when it cannot be read, a gradient drawn
// here. Main thread only.
#pragma once

#include <cairo.h>

#include <filesystem>
#include <optional>

namespace tessel::homedeck {

inline constexpr const char* kHDSPreferencesDomain = "com.corvex.homedeck";
inline constexpr const char* kHDSWallpaperImagePathKey = "WallpaperImagePath";

// The image file the setting names, resolved; none when nothing is set.
std::optional<std::filesystem::path> HDSWallpaperImagePath();

// Paints the wallpaper over `width` x `height` from the top left of `cr`:
// the set image scaled to fill (centred, the overflow cut), else the
// default gradient.
void HDSPaintWallpaper(cairo_t* cr, double width, double height);

// Makes the wallpaper what window pictures draw behind clear windows.
void HDSInstallWallpaperBehindClearWindows();

} // namespace tessel::homedeck
