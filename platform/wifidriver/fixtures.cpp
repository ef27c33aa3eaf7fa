/*
 * Hands back the path that the TESSEL_WIFIDRIVER_FIXTURES macro supplies at compile time.
 */
#include "platform/wifidriver/fixtures.h"

namespace tessel::wifidriver {

std::filesystem::path fixtureDirectory() { return TESSEL_WIFIDRIVER_FIXTURES; }

} // namespace tessel::wifidriver
