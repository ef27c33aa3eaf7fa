// The icons named images are drawn from: one table from the names the
// application and the framework use to the symbolic icons of the Adwaita
// icon theme (Debian's adwaita-icon-theme, single-colour SVGs that take
// the tint of the view showing them).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tessel::tv {

// The directory of the theme's scalable icons.
inline constexpr const char* kTVIconDirectory = "/usr/share/icons/Adwaita/scalable/";

// The icon file of an image name, or empty when the table has none. Names
// are matched without case and without a ".png" ending; a name ending in
// "Mini" or "-small" is its full-size image drawn small.
std::string TVIconFileForImageName(const std::string& name);

// Every entry: name, icon file under kTVIconDirectory.
const std::vector<std::pair<std::string, std::string>>& TVIconTable();

} // namespace tessel::tv
