// Runs a check of what a process does once (read its tables, pick its
// controller) in a process of its own: the test binary run again for the
// one case. The body's result, the count of its failed checks, is the
// process's exit status; each failure is written to standard error.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace kelp::testing {

inline void inFreshProcess(const std::function<int()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(body()), ::testing::ExitedWithCode(0), "");
}

struct Checks {
    int failures = 0;
    void that(bool ok, const std::string& what) {
        if (ok) return;
        std::fprintf(stderr, "failed: %s\n", what.c_str());
        ++failures;
    }
    void same(const char* got, const char* want, const std::string& what) {
        that(got != nullptr && std::strcmp(got, want) == 0,
             what + ": got \"" + (got ? got : "(null)") + "\", want \"" + want + "\"");
    }
};

} // namespace kelp::testing
