// A run of deviceports_test_helper with its standard output on a pipe;
// killed when the object goes away.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/testing/helper_process.h"

namespace tessel::deviceports::testing {

class HelperProcess : public ::tessel::testing::HelperProcess {
public:
    explicit HelperProcess(std::vector<std::string> args)
        : ::tessel::testing::HelperProcess("deviceports_test_helper", std::move(args)) {}
};

} // namespace tessel::deviceports::testing
