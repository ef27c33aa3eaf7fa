// Where the fixture files of the simulated driver live (for tests).
#pragma once

#include <filesystem>

namespace tessel::wifidriver {

// platform/wifidriver/fixtures of the source tree.
std::filesystem::path fixtureDirectory();

} // namespace tessel::wifidriver
