#include "platform/testing/test_case.h"

#include <gtest/gtest.h>

#include "platform/testing/testing.h"

namespace tessel::testing {

namespace {

unsigned g_case = 0;

class CaseCounter : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { ++g_case; }
};

} // namespace

std::filesystem::path caseDirectory(const std::string& name) {
    // Counted from the first case that asks (the one running now); the
    // listener counts every case started after it.
    if (g_case == 0) {
        ::testing::UnitTest::GetInstance()->listeners().Append(new CaseCounter);
        g_case = 1;
    }
    return testRoot() / (name + "." + std::to_string(g_case));
}

} // namespace tessel::testing
