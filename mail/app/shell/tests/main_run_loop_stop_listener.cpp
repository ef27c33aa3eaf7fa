// An application that terminates stops the main run loop. When a case ends
// its application while nothing runs that loop, the stop stays pending (as a
// stop of an idle run loop does) and would end the next case's first wait at
// once. Every case of this program runs on the main thread and starts with a
// turn of the main run loop that has nothing to wait for, which takes it.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/runloop/runloop.h"

namespace tessel::quillon {
namespace {

class PendingStopTaker : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        runloop::RunLoop::setMainThread();
        runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(0));
    }
};

[[maybe_unused]] const bool kInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new PendingStopTaker);
    return true;
}();

} // namespace
} // namespace tessel::quillon
