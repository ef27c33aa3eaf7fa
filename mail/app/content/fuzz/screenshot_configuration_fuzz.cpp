// Archived snapshot configurations as the extensions send them: a decoded
// one is within what a snapshot can have, and archives again to itself.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "mail/app/services/exported/mf_message_screenshot_configuration.h"

using namespace tessel::quillon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto decoded = MFMessageScreenshotConfiguration::unarchivedConfiguration(std::span<const uint8_t>(data, size));
    if (!decoded.ok()) return 0;
    const auto& c = **decoded;
    const auto s = c.size();
    if (!std::isfinite(s.width) || !std::isfinite(s.height) || s.width < 0 || s.height < 0 ||
        s.width > kMFMessageScreenshotMaximumSide || s.height > kMFMessageScreenshotMaximumSide)
        std::abort();
    auto again = c.archivedData();
    if (!again.ok()) std::abort();
    auto twice = MFMessageScreenshotConfiguration::unarchivedConfiguration(*again);
    if (!twice.ok() || !(**twice == c)) std::abort();
    return 0;
}
