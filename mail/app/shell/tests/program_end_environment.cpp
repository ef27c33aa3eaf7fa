// Before the program's statics go: whatever case ran last, the shared
// favourites manager's work on an accounts change may still be running on
// a global queue (every fixture's application posts the change), and it
// hands jobs to the shared job queue, which are let end after it.
#include <gtest/gtest.h>

#include "mail/app/shell/tests/app_fixture.h"

namespace tessel::quillon {
namespace {

class ProgramEnd : public ::testing::Environment {
public:
    void TearDown() override {
        EXPECT_TRUE(favoritesEventWorkEnds());
        EXPECT_TRUE(backgroundJobsEnd());
    }
};

[[maybe_unused]] ::testing::Environment* const kProgramEnd = ::testing::AddGlobalTestEnvironment(new ProgramEnd);

} // namespace
} // namespace tessel::quillon
