/*
 * Answers the layout direction from one process-wide value, filled from the trait collection of
 * the first window asked.
 */
#include "mail/app/content/mf_interface_direction.h"

#include <optional>

#include "platform/touchviews/tv_application.h"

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
    // An empty optional means nobody has asked yet, so a cached false counts as an answer too.
    if (!cache) cache = window.traitCollection().layoutDirection == TVUserInterfaceLayoutDirection::RightToLeft;
    return *cache;
}
void mf_resetPrefersRightToLeftInterfaceLayoutForTesting() { rtlCache().reset(); }

bool MFListPrefersRightToLeft() {
    auto app = TVApplication::sharedApplication();
    auto window = app ? app->keyWindow() : nullptr;
    // Without a key window the cache isn't touched, so this false is not remembered.
    return window && mf_prefersRightToLeftInterfaceLayout(*window);
}

} // namespace tessel::quillon
