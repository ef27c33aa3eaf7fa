#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>

#include "platform/crashreporter/crashreporter.h"
#include "platform/testing/testing.h"

namespace tessel::crashreporter {
namespace {

TEST(CrashReporterTest, StackshotHoldsReasonCodeAndEveryThread) {
    std::atomic<bool> done{false};
    std::thread named([&] {
        pthread_setname_np(pthread_self(), "shot-worker");
        while (!done) std::this_thread::yield();
    });
    std::filesystem::path path;
    ASSERT_TRUE(testing::waitFor([&] {
        path = writeStackshot("BT Hopwire Timeout", 0xdeadbeef);
        return testing::readFile(path).find("shot-worker") != std::string::npos;
    }));
    done = true;
    named.join();
    const std::string text = testing::readFile(path);
    EXPECT_NE(text.find("Reason: BT Hopwire Timeout"), std::string::npos);
    EXPECT_NE(text.find("Code: 0xdeadbeef"), std::string::npos);
    EXPECT_EQ(path.parent_path(), reportDir());
}

} // namespace
} // namespace tessel::crashreporter
