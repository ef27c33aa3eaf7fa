/*
 * Checks the system application object: shutdown requests are appended to a record on disk and end
 * the application, and events its handlers do not consume are kept for the framework. The record
 * outlives a single test, so tests that touch it remove the file themselves.
 */
#include "platform/foredeck/foredeck_system_app.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/runloop/runloop.h"

using namespace tessel;
using namespace std::chrono_literals;

namespace {

TEST(ForedeckSystemApp, ShutdownIsRecordedInOrderAndEndsTheApplication) {
    // Requests left by an earlier run would upset the exact count below.
    std::filesystem::remove(foredeck::shutdownRequestsPath());
    auto app = tv::TVApplication::create<foredeck::FDSystemApplication>();
    app->launchWithOptions(nullptr);
    foredeck::shutdownWithOptions({true});
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return app->isTerminated(); }, 5s));
    // The application has already terminated here, yet this request must still be recorded, after
    // the first.
    foredeck::shutdownWithOptions({false});
    runloop::RunLoop::main().runUntil([] { return false; }, 20ms);
    auto requests = foredeck::copyShutdownRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].reboot);
    EXPECT_FALSE(requests[1].reboot);
    EXPECT_EQ(requests[0].processIdentifier, ::getpid());
    EXPECT_GT(requests[0].date, 0);
    tv::TVApplication::setSharedApplication(nullptr);
}

TEST(ForedeckSystemApp, BaseHandlersHandEventsBackToTheFramework) {
    foredeck::FDSystemApplication app;
    auto e = foredeck::keyboardEvent(foredeck::kHIDPageConsumer, foredeck::kHIDUsageConsumerMenu, true);
    app.dispatchHIDEvent(e);
    EXPECT_TRUE(app.dispatchPhysicalButtonPress({std::make_shared<foredeck::FDHIDEvent>(e)}));
    // A press without events is accepted too; the three dispatches leave two events passed on.
    EXPECT_TRUE(app.dispatchPhysicalButtonPress({}));
    EXPECT_EQ(app.eventsPassedToFramework().size(), 2u);
    EXPECT_EQ(e.description(), "<FDHIDEvent type=3 page=0xc usage=0x40 down=1 longPress=0 phase=0x1>");
    auto up = foredeck::keyboardEvent(foredeck::kHIDPageConsumer, foredeck::kHIDUsageConsumerPower, false);
    // Masked because only the ended bit matters here; other phase bits may be set beside it.
    EXPECT_EQ(up.phase & foredeck::kHIDEventPhaseEnded, foredeck::kHIDEventPhaseEnded);
}

TEST(ForedeckSystemApp, DamagedRecordReadsAsNoRequests) {
    auto path = foredeck::shutdownRequestsPath();
    // The directory may not exist yet. The inner scope then closes the stream, so the text is on
    // disk before it is read.
    std::filesystem::create_directories(path.parent_path());
    { std::ofstream(path) << "garbage"; }
    EXPECT_TRUE(foredeck::copyShutdownRequests().empty());
    std::filesystem::remove(path);
}

} // namespace
