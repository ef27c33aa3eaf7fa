#include "wifi/diagd/tools/wb_log_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/base/paths.h"
#include "platform/testing/testing.h"
#include "platform/foundation/gnd_task.h"
#include "platform/systools/systools.h"
#include "wifi/diagd/tools/tests/wb_log_test_context.h"

namespace tessel::brisance {
namespace {

namespace fs = std::filesystem;

constexpr double kDay = 86400;
constexpr double kNoAge = std::numeric_limits<double>::max();
constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

fs::path host(const std::string& systemPath) { return gnd::GndTask::systemPath(systemPath); }

double realNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::set<std::string> linesOf(const std::string& text) {
    std::set<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.insert(text.substr(start, nl - start));
    return lines;
}

// Puts a shell script at a platform path below the test root.
void installScript(const std::string& platformPath, const std::string& body) {
    WBInstallToolScript(platformPath, body);
}

dispatch::QueuePtr taskQueue() {
    static auto q = dispatch::Queue::create("logfiles.tests", dispatch::QueueKind::Concurrent);
    return q;
}

// A fresh directory of fixtures below the root per case; the files' dates
// are set against a clock thirty days ahead of the real one, so that a
// file made now counts as thirty days old by its creation date and its
// age is what its modification date says.
class WBLogFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = std::string("/logfiles/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(host(base_));
        fs::create_directories(host(base_ + "/out"));
        // Other cases of this program put scripts at the tools' paths.
        fs::remove(host("/usr/bin/ditto"));
        withoutTar();
        files_.setClock([this] { return now_; });
    }
    void TearDown() override { fs::remove_all(host(base_)); }

    void withTar() { ASSERT_TRUE(systools::install(paths::root())); }
    void withoutTar() { fs::remove(host("/usr/bin/tar")); }

    // A file of `size` bytes modified `age` seconds before the test clock.
    std::string file(const std::string& relative, size_t size, double age = 0) {
        const std::string path = base_ + "/" + relative;
        fs::create_directories(host(path).parent_path());
        std::ofstream(host(path), std::ofstream::binary) << std::string(size, 'x');
        setAge(path, age);
        return path;
    }
    void setAge(const std::string& path, double age) {
        const double when = now_ - age;
        timespec t{time_t(when), long((when - double(time_t(when))) * 1e9)};
        const timespec times[2] = {t, t};
        ASSERT_EQ(::utimensat(AT_FDCWD, host(path).c_str(), times, 0), 0);
    }
    std::string dir(const std::string& relative) {
        fs::create_directories(host(base_ + "/" + relative));
        return base_ + "/" + relative;
    }
    std::set<std::string> outputNames() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(host(out()))) names.insert(e.path().filename().string());
        return names;
    }
    std::string out() const { return base_ + "/out"; }
    std::vector<std::string> names(const std::vector<std::string>& paths) const {
        std::vector<std::string> n;
        for (const auto& p : paths) n.push_back(p.substr(base_.size() + 1));
        return n;
    }

    std::string base_;
    double now_ = realNow() + 30 * kDay;
    WBLogFiles files_{taskQueue()};
};

// Listing --------------------------------------------------------------

TEST_F(WBLogFilesTest, ListsNewestFirstByNameExpressions) {
    const auto logs = dir("logs");
    file("logs/wifi-1.log", 1, 300);
    file("logs/wifi-2.log", 1, 100);
    file("logs/wifi-3.log.gz", 1, 200);
    file("logs/other.txt", 1, 50);
    struct Case {
        const char* include;
        const char* exclude;
        std::vector<std::string> expected;
    } cases[] = {
        {nullptr, nullptr, {"logs/other.txt", "logs/wifi-2.log", "logs/wifi-3.log.gz", "logs/wifi-1.log"}},
        {"wifi", nullptr, {"logs/wifi-2.log", "logs/wifi-3.log.gz", "logs/wifi-1.log"}},
        {"wifi", "\\.gz$", {"logs/wifi-2.log", "logs/wifi-1.log"}},
        {"^WIFI", nullptr, {}}, // case-sensitive
        {nullptr, "log", {"logs/other.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.include ? c.include : "-") + " / " + (c.exclude ? c.exclude : "-"));
        std::optional<std::regex> include, exclude;
        if (c.include) include.emplace(c.include);
        if (c.exclude) exclude.emplace(c.exclude);
        EXPECT_EQ(names(files_.mostRecentInDirectories({logs}, include, exclude, kNoAge)), c.expected);
    }
}

TEST_F(WBLogFilesTest, ListsByPrefixesAndSuffixes) {
    const auto logs = dir("logs");
    file("logs/wifi-a.log", 1, 30);
    file("logs/wifi-b.txt", 1, 20);
    file("logs/eap-c.log", 1, 10);
    using O = std::optional<std::string>;
    struct Case {
        O prefix, suffix, notPrefix, notSuffix;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, {}, {}, {}, {"logs/eap-c.log", "logs/wifi-b.txt", "logs/wifi-a.log"}},
        {"wifi", {}, {}, {}, {"logs/wifi-b.txt", "logs/wifi-a.log"}},
        {{}, ".log", {}, {}, {"logs/eap-c.log", "logs/wifi-a.log"}},
        {"wifi", ".log", {}, {}, {"logs/wifi-a.log"}},
        {{}, {}, "wifi", {}, {"logs/eap-c.log"}},
        {{}, {}, {}, ".log", {"logs/wifi-b.txt"}},
        {"Wifi", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(files_.mostRecentInDirectories({logs}, c.prefix, c.suffix, c.notPrefix, c.notSuffix, kNoAge)),
                  c.expected);
    }
}

TEST_F(WBLogFilesTest, AgeLimitTakesEitherDate) {
    const auto logs = dir("logs");
    file("logs/old.log", 1, 3 * kDay);
    // Created thirty days before the clock, modified within the last day.
    file("logs/touched.log", 1, kDay / 2);
    EXPECT_EQ(names(files_.mostRecentInDirectories({logs}, std::nullopt, std::nullopt, kDay)),
              std::vector<std::string>{"logs/touched.log"});
    EXPECT_EQ(names(files_.mostRecentInDirectories({logs}, std::nullopt, std::nullopt, 4 * kDay)),
              (std::vector<std::string>{"logs/touched.log", "logs/old.log"}));
    // By the real clock the files were made just now: young by creation.
    WBLogFiles realClock(taskQueue());
    EXPECT_EQ(realClock.mostRecentInDirectories({logs}, std::nullopt, std::nullopt, kDay).size(), 2u);
}

TEST_F(WBLogFilesTest, ANameIsTakenOnceAcrossDirectories) {
    const auto first = dir("first"), second = dir("second");
    file("first/a.log", 1, 100);
    file("second/a.log", 1, 10);
    file("second/b.log", 1, 50);
    EXPECT_EQ(names(files_.mostRecentInDirectories({first, second}, std::nullopt, std::nullopt, kDay)),
              (std::vector<std::string>{"second/b.log", "first/a.log"}));
    // A same-named entry that failed a test earlier does not hide it.
    setAge(first + "/a.log", 2 * kDay);
    EXPECT_EQ(names(files_.mostRecentInDirectories({first, second}, std::nullopt, std::nullopt, kDay)),
              (std::vector<std::string>{"second/a.log", "second/b.log"}));
}

TEST_F(WBLogFilesTest, MissingDirectoriesGiveNothing) {
    const auto logs = dir("logs");
    file("logs/a.log", 1);
    EXPECT_EQ(names(files_.mostRecentInDirectories({base_ + "/none", logs, base_ + "/logs/a.log"}, std::nullopt,
                                                   std::nullopt, kNoAge)),
              std::vector<std::string>{"logs/a.log"});
}

// Bulk copy ------------------------------------------------------------

TEST_F(WBLogFilesTest, CopiesNewestFirstWithinCountAndSize) {
    const auto logs = dir("logs");
    file("logs/c.log", 300, 30);
    file("logs/b.log", 200, 20);
    file("logs/a.log", 100, 10);
    struct Case {
        int64_t maxCount, maxSize;
        std::vector<std::string> expected;
        uint64_t remaining;
    } cases[] = {
        {kNoLimit, kNoLimit, {"a.log", "b.log", "c.log"}, uint64_t(kNoLimit) - 600},
        {2, kNoLimit, {"a.log", "b.log"}, uint64_t(kNoLimit) - 300},
        {0, kNoLimit, {}, uint64_t(kNoLimit)},
        {kNoLimit, 300, {"a.log", "b.log"}, 0},
        {kNoLimit, 299, {"a.log"}, 199},
        {-1, -1, {"a.log", "b.log", "c.log"}, uint64_t(-1) - 600}, // negative: no limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxCount) + " files, " + std::to_string(c.maxSize) + " bytes");
        fs::remove_all(host(out()));
        fs::create_directories(host(out()));
        uint64_t remaining = 0;
        EXPECT_EQ(files_.collectFilesInDirectories({logs}, std::nullopt, std::nullopt, kNoAge, c.maxCount, c.maxSize,
                                                   out(), false, &remaining),
                  c.expected);
        EXPECT_EQ(remaining, c.remaining);
        // What broke a budget leaves no trace.
        EXPECT_EQ(outputNames(), std::set<std::string>(c.expected.begin(), c.expected.end()));
    }
}

TEST_F(WBLogFilesTest, TheFirstFileOverTheSizeBudgetEndsTheWalk) {
    const auto logs = dir("logs");
    file("logs/three.log", 3'000'000, 10);
    file("logs/one.log", 1'000'000, 20);
    file("logs/half.log", 500'000, 30);
    EXPECT_EQ(files_.collectFilesInDirectories({logs}, std::nullopt, std::nullopt, kNoAge, kNoLimit, 3'500'000, out(),
                                               false),
              std::vector<std::string>{"three.log"});
    EXPECT_EQ(outputNames(), std::set<std::string>{"three.log"});
}

TEST_F(WBLogFilesTest, NeverOverwritesAndSkipsExistingDestinations) {
    const auto logs = dir("logs");
    file("logs/a.log", 100, 10);
    file("logs/b.log", 100, 20);
    file("logs/c.log", 100, 30);
    std::ofstream(host(out() + "/a.log")) << "mine";
    std::ofstream(host(out() + "/b.log.tgz")) << "mine";
    EXPECT_EQ(files_.collectFilesInDirectories({logs}, std::nullopt, std::nullopt, kNoAge, kNoLimit, kNoLimit, out(),
                                               false),
              (std::vector<std::string>{"b.log", "c.log"}));
    EXPECT_EQ(files_.collectFilesInDirectories({logs}, std::nullopt, std::nullopt, kNoAge, kNoLimit, kNoLimit, out(),
                                               true),
              (std::vector<std::string>{"a.log.tgz", "c.log.tgz"}));
    std::ifstream kept(host(out() + "/a.log"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
    std::ifstream keptArchive(host(out() + "/b.log.tgz"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keptArchive), {}), "mine");
}

TEST_F(WBLogFilesTest, AFolderIsCopiedWithItsContentsOrArchivedWhole) {
    const auto traces = dir("traces");
    file("traces/capture-1/trace.bin", 10, 10);
    file("traces/capture-1/sub/more.txt", 5, 10);
    setAge(traces + "/capture-1", 10);
    EXPECT_EQ(files_.collectFilesInDirectories({traces}, std::nullopt, std::nullopt, kNoAge, kNoLimit, kNoLimit, out(),
                                               false),
              std::vector<std::string>{"capture-1"});
    EXPECT_EQ(fs::file_size(host(out() + "/capture-1/trace.bin")), 10u);
    EXPECT_EQ(fs::file_size(host(out() + "/capture-1/sub/more.txt")), 5u);
    fs::remove_all(host(out() + "/capture-1"));

    for (bool tar : {true, false}) {
        SCOPED_TRACE(tar ? "tar" : "without tar");
        if (tar)
            withTar();
        else
            withoutTar();
        EXPECT_EQ(files_.collectFilesInDirectories({traces}, std::nullopt, std::nullopt, kNoAge, kNoLimit, kNoLimit,
                                                   out(), true),
                  std::vector<std::string>{"capture-1.tgz"});
        const std::string archive = host(out() + "/capture-1.tgz").string();
        const auto listing =
            linesOf(tar ? testing::commandOutput("tar -tzf '" + archive + "'") : testing::commandOutput("gzip -dc '" + archive + "' | cpio -it --quiet"));
        const std::set<std::string> expected =
            tar ? std::set<std::string>{"./", "./trace.bin", "./sub/", "./sub/more.txt"}
                : std::set<std::string>{"capture-1", "capture-1/trace.bin", "capture-1/sub", "capture-1/sub/more.txt"};
        EXPECT_EQ(listing, expected);
        fs::remove(archive);
    }
}

TEST_F(WBLogFilesTest, FoldersAreFilteredInAScratchCopy) {
    const auto traces = dir("traces");
    file("traces/capture/keep.txt", 4, 10);
    file("traces/capture/secret.txt", 4, 10);
    file("traces/plain.txt", 4, 20);
    setAge(traces + "/capture", 10);
    std::vector<std::string> filtered;
    const auto result = files_.collectFilesInDirectories(
        {traces}, std::nullopt, std::nullopt, kNoAge, kNoLimit, kNoLimit, out(), false, nullptr,
        [&](const std::string& folder) {
            filtered.push_back(folder);
            fs::remove(host(folder + "/secret.txt"));
        });
    EXPECT_EQ(result, (std::vector<std::string>{"capture", "plain.txt"}));
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_NE(filtered[0].find("/capture"), std::string::npos);
    EXPECT_FALSE(fs::exists(host(filtered[0]))) << "the scratch directory is removed";
    EXPECT_TRUE(fs::exists(host(out() + "/capture/keep.txt")));
    EXPECT_FALSE(fs::exists(host(out() + "/capture/secret.txt")));
    EXPECT_TRUE(fs::exists(host(traces + "/capture/secret.txt"))) << "the original is untouched";
}

TEST_F(WBLogFilesTest, WithoutAScratchDirectoryAFolderIsTakenUnfiltered) {
    const auto traces = dir("traces");
    file("traces/capture/a.txt", 4, 10);
    file("traces/b.txt", 4, 20);
    setAge(traces + "/capture", 10);
    WBLogFiles files(taskQueue(), [] { return std::nullopt; });
    int calls = 0;
    EXPECT_EQ(files.collectFilesInDirectories({traces}, std::nullopt, std::nullopt, kNoAge, kNoLimit, kNoLimit, out(),
                                              false, nullptr, [&](const std::string&) { ++calls; }),
              (std::vector<std::string>{"capture", "b.txt"}));
    EXPECT_EQ(calls, 0);
}

// Single file ----------------------------------------------------------

TEST_F(WBLogFilesTest, SingleFileWithinBudgets) {
    const auto ten = file("logs/ten.log", 10, 60);
    struct Case {
        int64_t maxSize;
        double maxAge;
        bool compress;
        std::optional<std::string> expected;
        uint64_t remaining;
    } cases[] = {
        {kNoLimit, kNoAge, false, "ten.log", uint64_t(kNoLimit) - 10},
        {10, kNoAge, false, "ten.log", 0},
        {5, kNoAge, false, std::nullopt, 77},
        {kNoLimit, 120, false, "ten.log", uint64_t(kNoLimit) - 10},
        // The copy keeps the file's dates, and both are older than this.
        {kNoLimit, 30, false, std::nullopt, 77},
        {-1, kNoAge, true, "ten.log.tgz", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxSize) + " bytes, " + std::to_string(c.maxAge) + " s");
        fs::remove_all(host(out()));
        fs::create_directories(host(out()));
        uint64_t remaining = 77;
        const auto result = files_.collectFileAtURL(ten, out(), c.maxAge, c.maxSize, c.compress, &remaining);
        EXPECT_EQ(result, c.expected);
        if (c.compress) {
            ASSERT_TRUE(result);
            EXPECT_EQ(remaining, uint64_t(-1) - fs::file_size(host(out() + "/" + *result)));
        } else {
            EXPECT_EQ(remaining, c.remaining);
        }
        EXPECT_EQ(outputNames().size(), c.expected ? 1u : 0u);
    }
}

TEST_F(WBLogFilesTest, SingleFileNeverOverwritesNorTakesWhatIsMissing) {
    const auto a = file("logs/a.log", 10);
    std::ofstream(host(out() + "/a.log")) << "mine";
    EXPECT_EQ(files_.collectFileAtURL(a, out(), kNoAge, kNoLimit, false), std::nullopt);
    EXPECT_EQ(fs::file_size(host(out() + "/a.log")), 4u);
    EXPECT_EQ(files_.collectFileAtURL(base_ + "/logs/none.log", out(), kNoAge, kNoLimit, false), std::nullopt);
    EXPECT_EQ(outputNames(), std::set<std::string>{"a.log"});
}

// The copy of a file gets a creation date of its own here (the file system
// gives every new file one), so its age is the file's: a log older than the
// limit by both dates stays out even though its copy was just made.
TEST_F(WBLogFilesTest, ASingleCopyIsAsOldAsTheFileItCopies) {
    const auto old = file("logs/old.log", 10, 40 * kDay);
    struct statx sx {};
    ASSERT_EQ(::statx(AT_FDCWD, host(old).c_str(), 0, STATX_BTIME, &sx), 0);
    if (!(sx.stx_mask & STATX_BTIME)) GTEST_SKIP() << "the file system keeps no creation dates";
    const double created = double(sx.stx_btime.tv_sec) + double(sx.stx_btime.tv_nsec) / 1e9;
    // The clock stands a day and a tenth of a second after the file was
    // made: the file is older than a day, a copy made 0.2 s later is not.
    files_.setClock([created] { return created + kDay + 0.1; });
    ASSERT_TRUE(testing::waitFor([&] { return realNow() > created + 0.2; }, std::chrono::seconds(5)));
    EXPECT_EQ(files_.collectFileAtURL(old, out(), kDay, kNoLimit, false), std::nullopt);
    EXPECT_TRUE(outputNames().empty());
    // Within two days it is taken.
    EXPECT_EQ(files_.collectFileAtURL(old, out(), 2 * kDay, kNoLimit, false), "old.log");
}

// Copies and archives --------------------------------------------------

TEST_F(WBLogFilesTest, CopyOfAFileOntoAFolderPlacesItInside) {
    const auto a = file("logs/a.log", 10);
    EXPECT_TRUE(files_.dittoSource(a, out(), 0));
    EXPECT_EQ(fs::file_size(host(out() + "/a.log")), 10u);
    // Onto a new path: the copy takes that name, its folders are made.
    EXPECT_TRUE(files_.dittoSource(a, out() + "/deeper/b.log", 0));
    EXPECT_EQ(fs::file_size(host(out() + "/deeper/b.log")), 10u);
}

TEST_F(WBLogFilesTest, ArchiveOfAFileByEachForm) {
    const auto a = file("logs/a.log", 10);
    withTar();
    ASSERT_TRUE(files_.tarballWithSource(a, out() + "/tool.tgz"));
    EXPECT_EQ(testing::commandOutput("tar -tzf '" + host(out() + "/tool.tgz").string() + "'"), "a.log\n");
    withoutTar();
    ASSERT_TRUE(files_.tarballWithSource(a, out() + "/nested/library.tgz"));
    const std::string archive = host(out() + "/nested/library.tgz").string();
    EXPECT_EQ(testing::commandOutput("gzip -dc '" + archive + "' | cpio -it --quiet"), "a.log\n");
    EXPECT_EQ(testing::commandOutput("gzip -dc '" + archive + "' | cpio -i --quiet --to-stdout a.log"), std::string(10, 'x'));
}

TEST_F(WBLogFilesTest, MissingSourcesFailWithoutAnErrorFromTheLibrary) {
    const std::string missing = base_ + "/none";
    WBError error;
    EXPECT_FALSE(files_.dittoSource(missing, out() + "/x", 0, &error));
    EXPECT_FALSE(files_.tarballWithSource(missing, out() + "/x.tgz", &error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(outputNames().empty());
    // The archive tool reports the missing source as POSIX error 2.
    withTar();
    EXPECT_FALSE(files_.tarballWithSource(missing, out() + "/x.tgz", &error));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kWBPosixErrorDomain, 2)) << error->description();
}

TEST_F(WBLogFilesTest, CopyToolFailureFillsTheError) {
    installScript("/usr/bin/ditto", "exit 3");
    const auto a = file("logs/a.log", 1);
    WBError error;
    EXPECT_FALSE(files_.dittoSource(a, out(), 0, &error));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is(kWBPosixErrorDomain, 3)) << error->description();
    EXPECT_TRUE(files_.dittoUsingPayloadArchive(a, out(), &error));
}

// An archive from another device unpacks only when every member stays in
// the folder; a refused one writes nothing anywhere.
TEST_F(WBLogFilesTest, ExtractionByTarRefusesMembersThatLeaveTheFolder) {
    withTar();
    const fs::path src = host(base_ + "/src"), outside = host(base_ + "/outside");
    fs::create_directories(src / "d");
    fs::create_directories(outside);
    std::ofstream(src / "d" / "f.txt") << "log";
    fs::create_symlink(outside, src / "link");
    const std::string tarIn = "tar -C '" + src.string() + "' ";
    struct Case {
        const char* name;
        std::string make; // shell lines writing the archive at $A
    };
    const Case cases[] = {
        {"dot-dot", tarIn + "-czPf \"$A\" --transform 's,^\\./d,./../outside,' ./d/f.txt"},
        {"absolute", tarIn + "-czPf \"$A\" --transform 's,^\\./d," + outside.string() + ",' ./d/f.txt"},
        {"link then member", tarIn + "-cPf \"$A.tar\" ./link && " + tarIn +
                                 "-rPf \"$A.tar\" --transform 's,^\\./d,./link,' ./d/f.txt && gzip -c \"$A.tar\" > \"$A\""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tool takes the system's paths; the checks look at the host's.
        const std::string archive = base_ + "/bad" + std::to_string(n) + ".tgz";
        const std::string folder = out() + "/bad" + std::to_string(n++);
        testing::commandOutput("A='" + host(archive).string() + "'; " + c.make);
        ASSERT_TRUE(fs::exists(host(archive)));
        fs::create_directories(host(folder));
        const WBError error = WBExtractArchive(archive, folder, taskQueue());
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->is(kWBPosixErrorDomain, 2)) << error->description();
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_TRUE(fs::is_empty(host(folder)));
    }
    const std::string good = base_ + "/good.tgz", folder = out() + "/good";
    fs::remove(src / "link");
    testing::commandOutput(tarIn + "-czf '" + host(good).string() + "' .");
    fs::create_directories(host(folder));
    EXPECT_FALSE(WBExtractArchive(good, folder, taskQueue()));
    std::ifstream unpacked(host(folder) / "d" / "f.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(unpacked), {}), "log");
    // The engine names the archive and the folder by their host paths.
    const fs::path hostFolder = host(out() + "/good-by-host-paths");
    fs::create_directories(hostFolder);
    EXPECT_FALSE(WBExtractArchive(host(good).string(), hostFolder.string(), taskQueue()));
    EXPECT_TRUE(fs::exists(hostFolder / "d" / "f.txt"));
}

// With-output wrappers -------------------------------------------------

std::string sep() { return WBToolOutputSeparator(); }

TEST(WBLogFilesOutput, TheSeparatorIs68EmDashes) {
    EXPECT_EQ(sep().size(), 68u * 3 + 1);
    for (size_t i = 0; i + 1 < sep().size(); i += 3) EXPECT_EQ(sep().substr(i, 3), "\xE2\x80\x94");
    EXPECT_EQ(sep().back(), '\n');
}

TEST(WBLogFilesOutput, SectionsByTool) {
    WBLogFiles files(taskQueue());
    const std::regex timing("BEGIN: \\d\\d:\\d\\d:\\d\\d\\.\\d{3}, END: \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\n");
    struct Case {
        const char* path;
        const char* name;
        void (WBLogFiles::*wrapper)(std::string&, const Args&) const;
        bool timed;
    } cases[] = {
        {"/usr/sbin/netstat", "netstat", &WBLogFiles::netstatWithOutput, true},
        {"/sbin/ifconfig", "ifconfig", &WBLogFiles::ifconfigWithOutput, true},
        {"/usr/sbin/ndp", "ndp", &WBLogFiles::ndpWithOutput, true},
        {"/usr/sbin/arp", "arp", &WBLogFiles::arpWithOutput, true},
        {"/usr/local/bin/security", "security", &WBLogFiles::securityWithOutput, false},
        {kWBWiFiTestToolPath, "wifitesttool", &WBLogFiles::wifiTestToolWithOutput, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installScript(c.path, "echo \"out $*\"");
        std::string buffer = "before\n";
        (files.*c.wrapper)(buffer, {"-n", "-a"});
        const std::string head = "before\n" + sep() + c.name + " -n -a \n" + sep();
        ASSERT_EQ(buffer.substr(0, head.size()), head);
        std::string rest = buffer.substr(head.size());
        if (c.timed) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(rest, m, timing, std::regex_constants::match_continuous)) << rest;
            rest = rest.substr(m.length());
            ASSERT_EQ(rest.substr(0, sep().size()), sep());
            rest = rest.substr(sep().size());
        }
        EXPECT_EQ(rest, "out -n -a\n\n");

        // No arguments: the tool's name and one blank; a second call adds
        // a section after the first.
        std::string two;
        (files.*c.wrapper)(two, {});
        (files.*c.wrapper)(two, {"x"});
        EXPECT_EQ(two.find(sep() + c.name + " \n" + sep()), 0u) << two;
        EXPECT_NE(two.find(sep() + c.name + " x \n" + sep()), std::string::npos) << two;
        EXPECT_EQ(two.substr(two.size() - 7), "out x\n\n");
    }
}

TEST(WBLogFilesOutput, AFailedRunAppendsNothing) {
    WBLogFiles files(taskQueue());
    installScript("/usr/sbin/netstat", "echo partial; exit 1");
    fs::remove(host("/usr/sbin/arp"));
    std::string buffer = "kept";
    files.netstatWithOutput(buffer, {"-s"});
    files.arpWithOutput(buffer, {"-a"});
    EXPECT_EQ(buffer, "kept");
}

TEST(WBLogFilesNames, ASlashBecomesAnUnderscore) {
    const std::pair<const char*, const char*> cases[] = {
        {"Home", "Home"}, {"a/b", "a_b"}, {"/", "_"}, {"//x/", "__x_"}, {"", ""}, {"..", ".."}};
    for (const auto& [given, expected] : cases) EXPECT_EQ(WBFileNameComponent(given), expected);
}

} // namespace
} // namespace tessel::brisance
