/*
 * Makes real captures through Libfullsweep and checks the folders they leave below the root, and
 * calls the library's function directly for arguments the wrapper cannot produce. host() maps an
 * answered system path to the place on disk, and the tests that capture remove their folders at
 * the end. The test of the lookup order puts a file at the installed path for a moment, so it must
 * not run alongside other users of the same root.
 */
#include "platform/fullsweep/fullsweep.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <regex>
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
    // Starts at -1 so that the 0 expected below must have been written by the call.
    long error = -1;
    const auto path = Libfullsweep::fullsweepWithMetadataWithError(
        {{"disableUIFeedback", true}, {"shouldDisplayLegalDisclaimer", false}}, &error);
    ASSERT_TRUE(path) << "error " << error;
    EXPECT_EQ(error, 0);
    // rfind() with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(path->rfind(std::string(kCaptureDirectory) + "/fullsweep_", 0), 0u) << *path;
    ASSERT_TRUE(fs::is_directory(host(*path)));
    // The options appear in the order given, one per line, with both boolean values spelled out.
    EXPECT_EQ(read(host(*path) / "metadata.txt"), "disableUIFeedback = true\nshouldDisplayLegalDisclaimer = false\n");
    const std::string system = read(host(*path) / "system.txt");
    EXPECT_NE(system.find("Kernel: Linux"), std::string::npos) << system;
    EXPECT_NE(system.find("MemTotal:"), std::string::npos) << system;
    fs::remove_all(host(*path));
}

TEST(Libfullsweep, CapturesBackToBackGetFoldersOfTheirOwn) {
    std::set<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        // Calls this close can fall into one millisecond, where the library adds "-1", "-2" to the
        // name. Equal paths would mean that two captures share a folder.
        auto path = Libfullsweep::fullsweepWithMetadataWithError({});
        ASSERT_TRUE(path);
        EXPECT_TRUE(seen.insert(*path).second) << *path;
    }
    for (const auto& p : seen) fs::remove_all(host(p));
}

std::string today() {
    const time_t now = ::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

TEST(Libfullsweep, AFolderIsNamedByTheLocalTimeToTheMillisecond) {
    // The date is taken on both sides of the capture, so a run across midnight passes with either
    // day.
    const std::string before = today();
    const auto path = Libfullsweep::fullsweepWithMetadataWithError({});
    const std::string after = today();
    ASSERT_TRUE(path);
    std::smatch m;
    const std::string name = fs::path(*path).filename().string();
    // The pattern allows no "-1" suffix, so it holds as long as no folder of the same millisecond
    // is there already.
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(fullsweep_(\d{4}-\d{2}-\d{2})_\d{2}-\d{2}-\d{2}\.\d{3})")))
        << name;
    EXPECT_TRUE(m[1] == before || m[1] == after) << name << " is not of " << before;
    fs::remove_all(host(*path));
}

TEST(Libfullsweep, TheInstalledLibraryGoesBeforeTheOneBesideThePrograms) {
    const auto installed = paths::resolve("usr/lib/libfullsweep.dylib");
    // Clears what an interrupted run may have left, as the first check needs the path to be free.
    fs::remove(installed);
    EXPECT_EQ(libraryPath(), paths::binDir() / "libfullsweep.dylib");
    fs::create_directories(installed.parent_path());
    // An empty file will do, because libraryPath() tests for existence and does not open the
    // library.
    std::ofstream(installed) << "";
    EXPECT_EQ(libraryPath(), installed);
    // Left in place, this file would be chosen by the next first call, and dlopen() cannot load
    // it.
    fs::remove(installed);
}

// Goes past the wrapper, which builds both arrays itself and so never passes a null name or a null
// array.
TEST(Libfullsweep, TheLibraryRefusesOptionsWithoutNameOrValue) {
    void* handle = ::dlopen((paths::binDir() / "libfullsweep.dylib").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(handle) << ::dlerror();
    auto fn = reinterpret_cast<LibfullsweepWithMetadataFn>(::dlsym(handle, kFullsweepSymbol));
    ASSERT_TRUE(fn);
    const char* keys[] = {"a", nullptr};
    const int values[] = {1, 0};
    struct Case {
        const char* name;
        const char* const* keys;
        const int* values;
        size_t count;
    };
    // In the second case the first key is good and the null one comes at index 1, so checking just
    // the start of the array would not be enough.
    for (const auto& c : {Case{"no keys", nullptr, values, 1}, Case{"a key without its name", keys, values, 2},
                          Case{"no values", keys, nullptr, 1}}) {
        long error = 0;
        char* path = fn(c.keys, c.values, c.count, &error);
        EXPECT_EQ(path, nullptr) << c.name;
        EXPECT_EQ(error, EINVAL) << c.name;
        ::free(path);
    }
    ::dlclose(handle);
}

} // namespace
} // namespace tessel::fullsweep
