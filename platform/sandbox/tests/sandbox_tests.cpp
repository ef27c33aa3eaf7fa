#include "platform/sandbox/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/paths.h"

namespace tessel::sandbox {
namespace {

TEST(Sandbox, ATokenGrantsOnePathUntilReleased) {
    EXPECT_EQ(consumeExtension("", "/tmp/x"), 1);
    EXPECT_EQ(consumeExtension("token-a", ""), 1);
    ASSERT_EQ(consumeExtension("token-a", "/tmp/trace"), 0);
    EXPECT_EQ(consumeExtension("token-a", "/tmp/trace"), 0) << "the same grant again";
    EXPECT_EQ(consumeExtension("token-a", "/tmp/elsewhere"), 1) << "one token, one path";
    EXPECT_EQ(grantedPath("token-a"), "/tmp/trace");
    EXPECT_EQ(releaseExtension("token-a"), 0);
    EXPECT_EQ(releaseExtension("token-a"), 1);
    EXPECT_EQ(grantedPath("token-a"), "");
}

TEST(Sandbox, ANamedProfileMustExistAndAnInlineOneMustBeAProfile) {
    // The profile written below stays in the root after the case: each run
    // names one no earlier run wrote.
    static int run = 0;
    const std::string name = "loader-under-test-" + std::to_string(++run);
    std::string error;
    EXPECT_EQ(initWithNamedProfile(name, &error), -1);
    EXPECT_EQ(error, "profile not found");
    EXPECT_EQ(initWithNamedProfile("../escape", &error), -1);
    EXPECT_EQ(error, "invalid profile name");
    const auto dir = paths::resolve("System/Library/Sandbox/Profiles");
    std::filesystem::create_directories(dir);
    std::ofstream(dir / (name + ".sb")) << "(version 1)\n(deny default)\n";
    EXPECT_EQ(initWithNamedProfile(name, &error), 0);
    EXPECT_EQ(appliedProfile(), name);
    EXPECT_EQ(initWithProfileText("(deny default)", &error), -1);
    EXPECT_EQ(initWithProfileText("(version 1)\n(deny default)\n", &error), 0);
    EXPECT_EQ(appliedProfile(), "<inline>");
}

TEST(Sandbox, ARefusedProfileLeavesTheAppliedOneAndOnlyFilesAreProfiles) {
    std::string error;
    const auto dir = paths::resolve("System/Library/Sandbox/Profiles");
    std::filesystem::create_directories(dir / "a-directory.sb");
    EXPECT_EQ(initWithNamedProfile("a-directory", &error), -1);
    EXPECT_EQ(error, "profile not found");

    std::ofstream(dir / "kept-under-test.sb") << "(version 1)\n";
    ASSERT_EQ(initWithNamedProfile("kept-under-test", &error), 0);
    EXPECT_EQ(initWithNamedProfile("absent-under-test", &error), -1);
    EXPECT_EQ(initWithProfileText("(deny default)", &error), -1);
    EXPECT_EQ(appliedProfile(), "kept-under-test");
}

} // namespace
} // namespace tessel::sandbox
