/*
 * Loads the tracing library with dlopen() and dlsym() and checks what its calls leave on disk:
 * capture folders, the files in them and a common log. library() resolves the entry points once
 * per process, so the path lookup in force at its first call decides which file the later cases
 * use. The first case alters that lookup through the environment and a placeholder file, and
 * undoes both before it ends. Folders and log lines outlive a case, so the others compare with
 * what was there, clear a folder first or search for a text.
 */
#include "platform/drivertracetap/drivertracetap.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/paths.h"

using namespace tessel;
namespace fs = std::filesystem;

namespace {

struct Library {
    DriverTraceTapCreateFn create = nullptr;
    DriverTraceTapCaptureWithComponentDirectoryFn capture = nullptr;
    DriverTraceTapStartFn start = nullptr;
};

const Library& library() {
    static const Library lib = [] {
        Library l;
        void* handle = ::dlopen(drivertracetap::libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        // After a failed load all three pointers stay null, and a case's ASSERT_NE on its entry
        // point ends it before any call through null. The handle is neither kept nor closed, so
        // the library stays loaded and the pointers stay valid.
        if (!handle) return l;
        l.create = reinterpret_cast<DriverTraceTapCreateFn>(::dlsym(handle, drivertracetap::kCreateSymbol));
        l.capture = reinterpret_cast<DriverTraceTapCaptureWithComponentDirectoryFn>(
            ::dlsym(handle, drivertracetap::kCaptureSymbol));
        l.start = reinterpret_cast<DriverTraceTapStartFn>(::dlsym(handle, drivertracetap::kStartSymbol));
        return l;
    }();
    return lib;
}

std::vector<fs::path> captures(const std::string& component) {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code a directory that does not exist yet gives an empty list instead of an
    // exception, as before the first capture.
    for (const auto& e : fs::directory_iterator(paths::resolve("Library/Logs/DriverTrace/" + component), ec))
        out.push_back(e.path());
    return out;
}

// Gives an empty string for a file that cannot be opened, so a missing file shows up as a failed
// comparison in the caller.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ifstream::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(DriverTraceTap, TheLibraryIsFoundByTheEnvironmentTheRootOrBesideThePrograms) {
    ::unsetenv("TESSEL_DRIVERTRACETAP_PATH");
    EXPECT_EQ(drivertracetap::libraryPath(), paths::binDir() / "DriverTraceTap.framework" / "DriverTraceTap");
    const auto system = paths::resolve("System/Library/PrivateFrameworks/DriverTraceTap.framework/DriverTraceTap");
    ASSERT_TRUE(paths::ensureDirectory(system.parent_path()));
    // An empty file is enough, since the lookup goes by existence and nothing is loaded here.
    std::ofstream(system) << "";
    EXPECT_EQ(drivertracetap::libraryPath(), system);
    ::setenv("TESSEL_DRIVERTRACETAP_PATH", "/elsewhere/DriverTraceTap", 1);
    // The variable wins over the file that still exists under the root, and its value comes back
    // although nothing is at that path.
    EXPECT_EQ(drivertracetap::libraryPath(), "/elsewhere/DriverTraceTap");
    ::unsetenv("TESSEL_DRIVERTRACETAP_PATH");
    // Left in place, the empty file would be found by the next lookup, and library() would keep
    // the failed load for the rest of the process.
    fs::remove(system);
}

TEST(DriverTraceTap, ACaptureIsAFolderNamedWithItsReasonAndALogLine) {
    ::unsetenv("TESSEL_DRIVERTRACETAP_PATH");
    const Library& lib = library();
    ASSERT_NE(lib.create, nullptr);
    ASSERT_NE(lib.capture, nullptr);
    DriverTraceTapRef* tap = lib.create(nullptr);
    ASSERT_NE(tap, nullptr);
    // Captures stay in the root as long as it does: only this case's count.
    const auto beforeList = captures("WiFi");
    const std::set<fs::path> before(beforeList.begin(), beforeList.end());
    ASSERT_EQ(lib.capture(tap, "WiFi", "WiFiDebug~PRE[1A2B3]"), 0);
    ASSERT_EQ(lib.capture(tap, "WiFi", "WiFiDebug~PRE[1A2B3]"), 0); // same millisecond or not: a folder each
    const auto after = captures("WiFi");
    ASSERT_EQ(after.size(), before.size() + 2);
    size_t named = 0;
    for (const auto& folder : after) {
        // Folders from earlier cases or runs may carry the same reason; without this they would
        // raise `named` above 2.
        if (before.count(folder)) continue;
        const std::string name = folder.filename().string();
        if (name.find("WiFiDebug~PRE[1A2B3]") == std::string::npos) continue;
        ++named;
        EXPECT_EQ(name.rfind("WiFi", 0), std::string::npos) << name; // never begins with "WiFi"
        EXPECT_NE(read(folder / "summary.txt").find("Reason: WiFiDebug~PRE[1A2B3]"), std::string::npos);
        EXPECT_EQ(read(folder / "WiFi.bin").substr(0, 4), "PTTD"); // the magic, little-endian
    }
    EXPECT_EQ(named, 2u);
    EXPECT_NE(read(paths::resolve(drivertracetap::kLogFile)).find("capture WiFi reason=WiFiDebug~PRE[1A2B3]"),
              std::string::npos);
    std::free(tap);
}

TEST(DriverTraceTap, AReasonNeverLeavesTheComponentDirectory) {
    const Library& lib = library();
    ASSERT_NE(lib.create, nullptr);
    DriverTraceTapRef* tap = lib.create(nullptr);
    ASSERT_EQ(lib.capture(tap, "WiFi", "../../escape/x"), 0);
    // Joined unchanged to Library/Logs/DriverTrace/WiFi, the two ".." would climb to Library/Logs
    // and end in this folder.
    EXPECT_FALSE(fs::exists(paths::resolve("Library/Logs/escape")));
    bool found = false;
    // Each slash has become an underscore and the dots stay, so "../../escape/x" reads
    // ".._.._escape_x" at the end of one folder name.
    for (const auto& folder : captures("WiFi")) found |= folder.filename().string().ends_with(".._.._escape_x");
    EXPECT_TRUE(found);
    // A null handle and an empty component are both refused with a non-zero result.
    EXPECT_NE(lib.capture(nullptr, "WiFi", "x"), 0);
    EXPECT_NE(lib.capture(tap, "", "x"), 0);
    std::free(tap);
}

TEST(DriverTraceTap, AStartRequestIsLogged) {
    const Library& lib = library();
    ASSERT_NE(lib.start, nullptr);
    DriverTraceTapRef* tap = lib.create(nullptr);
    ASSERT_EQ(lib.start(tap), 0);
    EXPECT_NE(read(paths::resolve(drivertracetap::kLogFile)).find("start logging pid=" + std::to_string(::getpid())),
              std::string::npos);
    EXPECT_NE(lib.start(nullptr), 0);
    std::free(tap);
}

// What a capture's files hold: a reason with line breaks and a long one
// become one file-name component of at most 128 bytes, the same in the
// summary and the log's one line; the dump's header is magic, version 1
// and the time, then component and reason, each ended by a NUL.
TEST(DriverTraceTap, ACapturesNamesAreOneComponentAndItsDumpIsWhole) {
    const Library& lib = library();
    ASSERT_NE(lib.create, nullptr);
    DriverTraceTapRef* tap = lib.create(nullptr);
    const std::string component = "Dump";
    // Emptying the component's directory lets the case expect exactly two folders without a list
    // from before.
    fs::remove_all(paths::resolve("Library/Logs/DriverTrace/" + component));
    const std::string longReason(300, 'r');
    // The line break and the 0x7f byte each turn into an underscore, which gives "two_lines_".
    ASSERT_EQ(lib.capture(tap, component.c_str(), "two\nlines\x7f"), 0);
    ASSERT_EQ(lib.capture(tap, component.c_str(), longReason.c_str()), 0) << "a long reason is cut, not refused";
    std::free(tap);

    const auto folders = captures(component);
    ASSERT_EQ(folders.size(), 2u);
    bool sawLines = false, sawLong = false;
    for (const auto& folder : folders) {
        const std::string name = folder.filename().string();
        const std::string summary = read(folder / "summary.txt");
        const std::string dump = read(folder / (component + ".bin"));
        // The fields are read at fixed offsets: magic at 0, version at 4, time at 8, texts from
        // 16. A shorter dump would make the copies read past its end and substr(16) throw.
        ASSERT_GE(dump.size(), 16u);
        uint32_t version = 0;
        int64_t ms = 0;
        std::memcpy(&version, dump.data() + 4, 4);
        std::memcpy(&ms, dump.data() + 8, 8);
        EXPECT_EQ(version, 1u);
        EXPECT_GT(ms, int64_t(1700000000000));
        const std::string texts = dump.substr(16);
        if (name.ends_with("_two_lines_")) {
            sawLines = true;
            EXPECT_NE(summary.find("Reason: two_lines_\n"), std::string::npos) << summary;
            // The NULs are added as counted strings, because a "\0" literal would be taken as an
            // empty C string and add nothing.
            EXPECT_EQ(texts, component + std::string(1, '\0') + "two_lines_" + std::string(1, '\0'));
        } else if (name.ends_with("_" + std::string(128, 'r'))) {
            // The underscore in front of the 128 letters proves the cut: with 129 of them left,
            // the character before the last 128 would be another 'r'.
            sawLong = true;
            EXPECT_NE(summary.find("Reason: " + std::string(128, 'r') + "\n"), std::string::npos);
        }
    }
    EXPECT_TRUE(sawLines);
    EXPECT_TRUE(sawLong);
    std::istringstream log(read(paths::resolve(drivertracetap::kLogFile)));
    std::string line;
    bool logged = false;
    while (std::getline(log, line)) logged |= line.find("capture Dump reason=two_lines_ -> ") != std::string::npos;
    EXPECT_TRUE(logged) << "the reason's line break split the log line";
}
