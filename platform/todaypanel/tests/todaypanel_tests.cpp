// The widget host's side without a widget: its request as the program reads
// it, and programs that cannot be started, fail, or never end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/paths.h"

#include "platform/todaypanel/tp_host.h"

namespace tessel::todaypanel {
namespace {

using namespace std::chrono_literals;

TEST(TodayPanelRequestTest, ARequestReadsBackAndADamagedOneDoesNot) {
    TPWidgetRequest request;
    request.screenWidth = 414;
    request.screenHeight = 736;
    request.idiom = tv::TVUserInterfaceIdiom::Pad;
    request.displayModes = {TPWidgetDisplayMode::Expanded, TPWidgetDisplayMode::Compact};
    request.pictureName = "grid";
    request.tapItem = 3;
    request.tapButton = true;
    request.settleLimit = 1234ms;
    auto back = TPRequestFromDictionary(TPRequestDictionary(request));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->screenWidth, 414);
    EXPECT_EQ(back->screenHeight, 736);
    EXPECT_EQ(back->idiom, tv::TVUserInterfaceIdiom::Pad);
    EXPECT_EQ(back->displayModes, request.displayModes);
    EXPECT_EQ(back->pictureName, "grid");
    EXPECT_EQ(back->tapItem, 3);
    EXPECT_TRUE(back->tapButton);
    EXPECT_EQ(back->settleLimit, 1234ms);
    // A negative settle limit is no limit of the request's: the default stays.
    auto negative = TPRequestDictionary(request);
    negative->set("settleLimit", prim::Number::fromInt(-5));
    ASSERT_TRUE(TPRequestFromDictionary(negative));
    EXPECT_EQ(TPRequestFromDictionary(negative)->settleLimit, TPWidgetRequest{}.settleLimit);

    struct Case {
        const char* name;
        const char* key;
        prim::Ref<prim::Value> value;
    } cases[] = {
        {"a picture outside the root", "pictureName", prim::String::make("../grid")},
        {"a picture in a directory", "pictureName", prim::String::make("a/grid")},
        {"no size", "screenWidth", nullptr},
        {"a scale out of range", "screenScale", prim::Number::fromInt(40)},
        {"an unknown idiom", "idiom", prim::Number::fromInt(7)},
        {"an unknown mode", "displayModes", prim::array({2})},
        {"a mode that is not whole", "displayModes", prim::array({0.5})},
        {"a scale below range", "screenScale", prim::Number::fromDouble(0.5)},
        {"no width", "width", prim::Number::fromInt(0)},
    };
    for (const auto& c : cases) {
        auto d = TPRequestDictionary(request);
        d->set(c.key, c.value);
        EXPECT_FALSE(TPRequestFromDictionary(d)) << c.name;
    }
    EXPECT_FALSE(TPRequestFromDictionary(nullptr));
}

TEST(TodayPanelHostTest, ProgramsThatDoNotAnswerAreErrors) {
    TPWidgetRequest request;
    request.timeLimit = 2s;
    const auto forever = paths::resolve("forever.sh");
    std::ofstream(forever) << "#!/bin/sh\nexec sleep 600\n";
    std::filesystem::permissions(forever, std::filesystem::perms::owner_all);
    struct Case {
        const char* name;
        const char* program;
        int64_t code;
    } cases[] = {
        {"absent", "/nonexistent/widget", kTPErrorLaunch},
        {"fails", "/bin/false", kTPErrorFailed},
        // Ends well but writes no record.
        {"writes nothing", "/bin/true", kTPErrorBadRecord},
        // Never ends: killed at the limit.
        {"never ends", forever.c_str(), kTPErrorTimedOut},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        auto record = TPHostRunWidget(c.program, request);
        ASSERT_FALSE(record) << c.name;
        EXPECT_EQ(record.error()->domain(), kTPErrorDomain) << c.name;
        EXPECT_EQ(record.error()->code(), c.code) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.name;
    }
}

// A program that leaves its record where the host said: the record comes
// back when it ends well, and neither file is left behind by any run.
TEST(TodayPanelHostTest, TheRecordOfAProgramThatEndsWellComesBackAndNoFileStays) {
    TPWidgetRequest request;
    request.timeLimit = 2s;
    const auto script = [](const char* name, const std::string& body) {
        const auto path = paths::resolve(name);
        std::ofstream(path) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    const std::string dictionary = "printf '<?xml version=\"1.0\" encoding=\"UTF-8\"?>\\n<plist version=\"1.0\">"
                                   "<dict><key>openedURLs</key><array><string>x-quillon://vip</string></array>"
                                   "</dict></plist>\\n' > \"$2\"\n";
    const auto good = script("good.sh", "test -f \"$1\" || exit 9\n" + dictionary);
    auto record = TPHostRunWidget(good, request);
    ASSERT_TRUE(record) << record.error()->description();
    auto urls = (*record)->getArray(kTPRecordOpenedURLs);
    ASSERT_TRUE(urls);
    ASSERT_EQ(urls->size(), 1u);
    EXPECT_EQ(prim::cast<prim::String>(urls->at(0))->value(), "x-quillon://vip");

    struct Case {
        const char* name;
        std::filesystem::path program;
        int64_t code;
    } cases[] = {
        {"a record that is not a dictionary",
         script("array.sh", "printf '<?xml version=\"1.0\"?>\\n<plist version=\"1.0\"><array/></plist>\\n' > \"$2\"\n"),
         kTPErrorBadRecord},
        {"a record, then a failure", script("fails.sh", dictionary + "exit 3\n"), kTPErrorFailed},
        {"a record, then no end", script("hangs.sh", dictionary + "exec sleep 600\n"), kTPErrorTimedOut},
    };
    for (const auto& c : cases) {
        auto failed = TPHostRunWidget(c.program, request);
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error()->code(), c.code) << c.name;
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(paths::resolve("TodayPanel")))
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

// The test widget through the host: each mode shown at the height it
// prefers up to the mode's most, drawn, tapped, then taken off screen.
TEST(TodayPanelWidgetTest, EachModeIsShownDrawnTappedAndTakenOffScreen) {
    TPWidgetRequest request;
    request.displayModes = {TPWidgetDisplayMode::Compact, TPWidgetDisplayMode::Expanded};
    request.pictureName = "testwidget";
    request.tapButton = true;
    request.settleLimit = 5s;
    request.timeLimit = 60s;
    auto record = TPHostRunWidget(TP_TEST_WIDGET, request);
    ASSERT_TRUE(record) << record.error()->description();
    EXPECT_EQ((*record)->getBool(kTPRecordSettled), true);
    auto modes = (*record)->getArray(kTPRecordModes);
    ASSERT_TRUE(modes);
    ASSERT_EQ(modes->size(), 2u);
    const struct {
        int64_t mode;
        const char* shown;
    } expected[] = {{0, "mode 0 at most 110"}, {1, "mode 1 at most 440"}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto mode = modes->get<prim::Dictionary>(i);
        ASSERT_TRUE(mode);
        EXPECT_EQ(mode->getInt(kTPRecordMode), expected[i].mode);
        EXPECT_EQ(mode->getInt(kTPRecordLargestMode), 1);
        EXPECT_EQ(mode->getDouble(kTPRecordPreferredHeight), 600);
        EXPECT_EQ(mode->getInt(kTPRecordItems), 0);
        const auto dump = mode->getString(kTPRecordDump).value_or("");
        EXPECT_NE(dump.find(expected[i].shown), std::string::npos) << dump;
        const std::string picture = "testwidget-" + std::to_string(expected[i].mode) + ".png";
        EXPECT_EQ(mode->getString(kTPRecordPicture), picture);
        // Drawn at scale 2 as wide as the panel and as high as the mode lets
        // the widget's 600 points be.
        std::ifstream png(paths::resolve(picture), std::ifstream::binary);
        unsigned char head[24] = {};
        ASSERT_TRUE(png.read(reinterpret_cast<char*>(head), sizeof head)) << picture;
        const auto word = [&](int at) { return uint32_t(head[at]) << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]; };
        EXPECT_EQ(word(16), 718u) << picture;
        EXPECT_EQ(word(20), expected[i].mode == 0 ? 220u : 880u) << picture;
    }
    auto urls = (*record)->getArray(kTPRecordOpenedURLs);
    ASSERT_TRUE(urls);
    std::vector<std::string> opened;
    for (size_t i = 0; i < urls->size(); ++i) opened.push_back(prim::cast<prim::String>(urls->at(i))->value());
    EXPECT_EQ(opened, (std::vector<std::string>{"x-test://tapped", "x-test://gone"}));
}

// A widget still waiting for its data is drawn as it is once the settle
// limit passes; no tap is made unless asked.
TEST(TodayPanelWidgetTest, AWidgetThatNeverSettlesIsDrawnAtTheLimit) {
    TPWidgetRequest request;
    request.settleLimit = 300ms;
    request.timeLimit = 60s;
    const auto started = std::chrono::steady_clock::now();
    auto record = TPHostRunWidget(std::string(TP_TEST_WIDGET) + "_busy", request);
    ASSERT_TRUE(record) << record.error()->description();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ((*record)->getBool(kTPRecordSettled), false);
    ASSERT_EQ((*record)->getArray(kTPRecordModes)->size(), 1u);
    EXPECT_FALSE((*record)->getArray(kTPRecordModes)->get<prim::Dictionary>(0)->contains(kTPRecordPicture));
    auto urls = (*record)->getArray(kTPRecordOpenedURLs);
    ASSERT_TRUE(urls);
    ASSERT_EQ(urls->size(), 1u);
    EXPECT_EQ(prim::cast<prim::String>(urls->at(0))->value(), "x-test://gone");
}

} // namespace
} // namespace tessel::todaypanel
