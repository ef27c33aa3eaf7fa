// Screens drawn by the tests: written as PNG into the case's "screen"
// directory, and also into $TESSEL_KEEP_SCREENS when it is set.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/testing/test_case.h"

namespace tessel::quillon::testing_support {

inline void keepScreen(const std::string& name, const std::string& png) {
    std::ofstream(tessel::testing::caseDirectory("screen") / name, std::fstream::binary) << png;
    if (const char* keep = std::getenv("TESSEL_KEEP_SCREENS"))
        std::ofstream(std::string(keep) + "/" + name, std::fstream::binary) << png;
}

} // namespace tessel::quillon::testing_support
