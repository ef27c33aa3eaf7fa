// What ./run.sh mail records of the extensions and the user-event agent
// plug-in: each host stand-in starts its program against a running Quillon
// over the fixture mail, and what the host got is written as the demo
// writes it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "mail/app/shell/demo/demo_extensions.h"
#include "mail/extensions/common/tests/extension_test_support.h"
#include "platform/base/paths.h"
#include "platform/testing/testing.h"
#include "platform/webkit/testing/xvfb_display.h"
#include "platform/touchviews/tv_bitmap_image.h"

namespace tessel::quillon {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ifstream::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class DemoExtensionsTest : public testing::WithRunningQuillon {
protected:
    void SetUp() override {
        testing::WithRunningQuillon::SetUp();
        ASSERT_TRUE(demo::entitleExtensions(log_)) << log_.str();
        dir_ = paths::resolve("quillon-screens");
        fs::create_directories(dir_);
    }
    std::string recorded(const char* file) { return readFile(dir_ / file); }
    // The picture's width in pixels; 0 when it is no PNG.
    size_t pictureWidth(const char* file) {
        auto image = tv::TVBitmapFromPNGFile(dir_ / file, 2, 1u << 24);
        return image ? image->pixelWidth() : 0;
    }

    std::ostringstream log_;
    fs::path dir_;
};

TEST_F(DemoExtensionsTest, TheNotificationContentIsThePictureOfTheMessage) {
    ASSERT_TRUE(demo::recordNotificationContent(dir_, "x-corvex-mail://message/1", log_)) << log_.str();
    const std::string text = recorded("notification-content.txt");
    EXPECT_NE(text.find("loading: no"), std::string::npos) << text;
    EXPECT_EQ(text.find("This message could not be shown."), std::string::npos) << text;
    EXPECT_EQ(pictureWidth("notification-content.png"), 375u * 2);
}

// On a display, as under ./run.sh mail, Quillon draws the message with a
// web view; the snapshot's views go when the extension's connection does,
// on that connection's queue, and must be torn down on the main thread
// rather than there, which ended Quillon on an assertion.
TEST(DemoExtensionsOnADisplayTest, QuillonOutlivesTheNotificationContentsConnection) {
    using namespace std::chrono_literals;
    tessel::testing::XvfbDisplay display;
    ASSERT_TRUE(display.exportDisplay()) << "no Xvfb";
    testing::RunningQuillon quillon;
    ASSERT_TRUE(quillon.ready()) << quillon.why();
    std::ostringstream log;
    ASSERT_TRUE(demo::entitleExtensions(log)) << log.str();
    const fs::path dir = paths::resolve("quillon-screens");
    fs::create_directories(dir);
    ASSERT_TRUE(demo::recordNotificationContent(dir, "x-corvex-mail://message/1", log)) << log.str();
    const fs::path quillonLog = paths::logDir() / "Quillon.log";
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] { return readFile(quillonLog).find(": tearing down peer connection") != std::string::npos; }, 60s));
    // Still serving: the widget's list comes from it.
    ASSERT_TRUE(demo::recordWidget(dir, log)) << log.str();
    EXPECT_NE(readFile(dir / "widget.txt").find("VIPs shown: 1"), std::string::npos) << readFile(dir / "widget.txt");
    EXPECT_EQ(quillon.stop(), 0);
}

TEST_F(DemoExtensionsTest, TheWidgetShowsTheFixtureVIP) {
    ASSERT_TRUE(demo::recordWidget(dir_, log_)) << log_.str();
    const std::string text = recorded("widget.txt");
    EXPECT_NE(text.find("settled: yes"), std::string::npos) << text;
    EXPECT_NE(text.find("VIPs shown: 1"), std::string::npos) << text;
    EXPECT_NE(text.find("Dana Partner"), std::string::npos) << text;
    EXPECT_EQ(pictureWidth("widget.png"), 359u * 2);
}

TEST_F(DemoExtensionsTest, TheIndexPassIsAcknowledgedAndAnItemIsItsMessage) {
    ASSERT_TRUE(demo::recordIndexPass(dir_, "<lunch-1@example.com>", log_)) << log_.str();
    const std::string text = recorded("search-index.txt");
    EXPECT_NE(text.find("index pass of the library: acknowledged"), std::string::npos) << text;
    EXPECT_NE(text.find("bytes of com.corvex.mail.email, Subject: "), std::string::npos) << text;
    // A message the library does not hold is no answer.
    std::ostringstream log;
    EXPECT_FALSE(demo::recordIndexPass(dir_, "<none@example.com>", log));
    EXPECT_NE(log.str().find("no message <none@example.com>"), std::string::npos) << log.str();
}

TEST_F(DemoExtensionsTest, TheCachePurgeAsksQuillonForAnEstimateAndAPurge) {
    ASSERT_TRUE(demo::recordCachePurge(dir_, log_)) << log_.str();
    const std::string text = recorded("cache-purge.txt");
    EXPECT_NE(text.find("purgeable at high urgency: "), std::string::npos) << text;
    EXPECT_EQ(text.find(": -1 bytes"), std::string::npos) << text;
    EXPECT_NE(readFile(paths::logDir() / "Quilltrim.log").find("estimate can reclaim"), std::string::npos);
}

TEST_F(DemoExtensionsTest, TheStoragePagesShowTheMailDirectorysSize) {
    ASSERT_TRUE(demo::recordStorageUsage(dir_, log_)) << log_.str();
    const std::string text = recorded("storage-usage.txt");
    EXPECT_NE(text.find("(com.corvex.quillon): "), std::string::npos) << text;
    EXPECT_EQ(text.find("(com.corvex.quillon): 0 bytes"), std::string::npos) << "the fixture mail is there\n" << text;
    EXPECT_NE(text.find("not deletable"), std::string::npos) << text;
}

TEST_F(DemoExtensionsTest, TheComposeServiceShowsTheNewMessage) {
    ASSERT_TRUE(demo::recordComposeService(dir_, log_)) << log_.str();
    const std::string text = recorded("compose-service.txt");
    EXPECT_NE(text.find("setCompositionValues: replied"), std::string::npos) << text;
    EXPECT_NE(text.find("setContentVisible: replied"), std::string::npos) << text;
    // The sheet goes out from the fixture account, the default one.
    for (const char* shown : {"dana@partner.example", "Re: Lunch on Friday?", "tester@example.com"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << " in\n" << text;
    EXPECT_EQ(pictureWidth("compose-service.png"), 390u * 2);
}

TEST_F(DemoExtensionsTest, TheUserEventAgentsScheduledFetchReachesQuillon) {
    ASSERT_TRUE(demo::recordScheduledFetch(dir_, log_)) << log_.str();
    const std::string text = recorded("user-event-agent.txt");
    EXPECT_NE(text.find("activity: com.corvex.quillon.scheduledFetches"), std::string::npos) << text;
    EXPECT_NE(text.find("Quillon: #Autofetch MFMailUserEventAgent request fetch with type "), std::string::npos)
        << text;
}

} // namespace
} // namespace tessel::quillon
