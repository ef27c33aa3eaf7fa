// The widget host's side without a widget: its request as the program reads
// it, and programs that cannot be started, fail, or never end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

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
    auto back = TPRequestFromDictionary(TPRequestDictionary(request));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->screenWidth, 414);
    EXPECT_EQ(back->screenHeight, 736);
    EXPECT_EQ(back->idiom, tv::TVUserInterfaceIdiom::Pad);
    EXPECT_EQ(back->displayModes, request.displayModes);
    EXPECT_EQ(back->pictureName, "grid");
    EXPECT_EQ(back->tapItem, 3);
    EXPECT_FALSE(back->tapButton);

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

} // namespace
} // namespace tessel::todaypanel
