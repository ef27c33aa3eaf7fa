#include "platform/fullsweep/fullsweep.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/base/paths.h"

namespace tessel::fullsweep {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ifstream::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path host(const std::string& systemPath) { return paths::root() / fs::path(systemPath).relative_path(); }

TEST(Libfullsweep, ACaptureIsAFolderOfTheMetadataAndTheSystemState) {
    long error = -1;
    const auto path = Libfullsweep::fullsweepWithMetadataWithError(
        {{"disableUIFeedback", true}, {"shouldDisplayLegalDisclaimer", false}}, &error);
    ASSERT_TRUE(path) << "error " << error;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(path->rfind(std::string(kCaptureDirectory) + "/fullsweep_", 0), 0u) << *path;
    ASSERT_TRUE(fs::is_directory(host(*path)));
    EXPECT_EQ(read(host(*path) / "metadata.txt"), "disableUIFeedback = true\nshouldDisplayLegalDisclaimer = false\n");
    const std::string system = read(host(*path) / "system.txt");
    EXPECT_NE(system.find("Kernel: Linux"), std::string::npos) << system;
    EXPECT_NE(system.find("MemTotal:"), std::string::npos) << system;
    fs::remove_all(host(*path));
}

TEST(Libfullsweep, CapturesBackToBackGetFoldersOfTheirOwn) {
    std::set<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        auto path = Libfullsweep::fullsweepWithMetadataWithError({});
        ASSERT_TRUE(path);
        EXPECT_TRUE(seen.insert(*path).second) << *path;
    }
    for (const auto& p : seen) fs::remove_all(host(p));
}

} // namespace
} // namespace tessel::fullsweep
