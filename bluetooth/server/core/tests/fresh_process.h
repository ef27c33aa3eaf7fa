// Runs a check of what a process does once (read its tables, pick its
// controller, restart after a fault) in a process of its own: the test
// binary run again for the one case. The child's failed checks are printed
// there and make its exit status 1.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace kelp::testing {

inline void inFreshProcess(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace kelp::testing
