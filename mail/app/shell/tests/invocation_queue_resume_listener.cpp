// A case that sends its application to the background suspends the engine's
// shared invocation queue (one job at a time) and may end without bringing
// it back. Every case of this program starts with the queue resumed, as a
// fresh process would.
#include <gtest/gtest.h>

#include "platform/mailengine/mf_invocation_queue.h"

namespace tessel::quillon {
namespace {

class InvocationQueueResumer : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        mail::MFInvocationQueue::sharedInvocationQueue()->applicationWillResume();
    }
};

[[maybe_unused]] const bool kInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new InvocationQueueResumer);
    return true;
}();

} // namespace
} // namespace tessel::quillon
