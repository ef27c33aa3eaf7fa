#include "mail/app/content/mf_interface_direction.h"

#include <optional>

namespace tessel::quillon {

using namespace tessel::tv;

namespace {
std::optional<bool>& rtlCache() {
    static std::optional<bool> cache;
    return cache;
}
} // namespace

bool mf_prefersRightToLeftInterfaceLayout(const TVWindow& window) {
    auto& cache = rtlCache();
    if (!cache) cache = window.traitCollection().layoutDirection == TVUserInterfaceLayoutDirection::RightToLeft;
    return *cache;
}
void mf_resetPrefersRightToLeftInterfaceLayoutForTesting() { rtlCache().reset(); }

} // namespace tessel::quillon
