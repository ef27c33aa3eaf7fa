/*
 * Keeps the large-text switch in one process-wide atomic, off until set; relaxed order is enough
 * because it publishes no other data.
 */
#include "platform/composesheet/mf_accessibility.h"

#include <atomic>

namespace tessel::compose {

namespace {
std::atomic<bool> gLargeText{false};
} // namespace

bool MFAccessibilityLargeTextEnabled() { return gLargeText.load(std::memory_order_relaxed); }

void MFSetAccessibilityLargeTextEnabled(bool enabled) { gLargeText.store(enabled, std::memory_order_relaxed); }

} // namespace tessel::compose
