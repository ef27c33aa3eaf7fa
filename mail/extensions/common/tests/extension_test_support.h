// What the notification content and preview extensions' system tests
// share: the policy that entitles programs to the mail services, and a
// suite of tests against one running Quillon (running_quillon.h).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "mail/extensions/common/tests/running_quillon.h"

namespace tessel::quillon::testing {

// Writes the root's policy: each program (a program of the build, or this
// one as "/proc/self/exe") holds "com.corvex.quillon.postdesk".
void entitleToMailServices(const std::vector<std::filesystem::path>& programs);

// Quillon is started before the suite's first test and stopped after its
// last; a test of it fails when it did not come up.
class WithRunningQuillon : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override { ASSERT_TRUE(quillon_ && quillon_->ready()) << "Quillon did not start"; }

    static inline RunningQuillon* quillon_ = nullptr;
};

} // namespace tessel::quillon::testing
