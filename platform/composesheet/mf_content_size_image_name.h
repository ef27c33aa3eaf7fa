// Image names that follow the user's text size: the accessibility (large)
// text sizes take the "Large" drawing of an icon, the others its plain one.
#pragma once

#include <string>

namespace tessel::compose {

// `prefix` for the ordinary text sizes, `prefix` + "Large" for the
// accessibility ones. Main thread (reads the current text size).
std::string MFModernUIContentSizeAwareImageNameWithPrefix(const std::string& prefix);

} // namespace tessel::compose
