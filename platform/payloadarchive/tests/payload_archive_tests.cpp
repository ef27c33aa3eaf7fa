/*
 * Checks packing and plain copying from the outside: archives are unpacked or listed by the
 * system's cpio and gzip through a shell, so the writer is judged by a reader other than the
 * library's own. Each test starts from a freshly built folder below the root and collects the
 * handler's messages in fatal_. The copier is given system paths, while the tests pass the same
 * paths through host() when they touch the disk themselves.
 */
#include "platform/payloadarchive/payload_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/base/paths.h"
#include "platform/testing/testing.h"

namespace tessel::payloadarchive {
namespace {

namespace fs = std::filesystem;

prim::Ref<prim::Dictionary> archiveOptions(bool gzip, bool keepParent) {
    auto options = prim::Dictionary::make();
    options->set("copyResources", true);
    options->set("copyExtendedAttributes", true);
    options->set("createCPIO", true);
    // Without gzip the key stays absent, which the copier treats as a plain archive.
    if (gzip) options->set("compressCPIO", "gzip");
    options->set("keepParent", keepParent);
    return options;
}

// A folder below the root: "/pa/src" with a file, an empty file, a
// nested folder and a link.
class PayloadArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(host("/pa"));
        fs::create_directories(host("/pa/src/sub"));
        fs::create_directories(host("/pa/out"));
        std::ofstream(host("/pa/src/a.txt")) << "alpha\n";
        std::ofstream(host("/pa/src/empty"));
        std::ofstream(host("/pa/src/sub/b.bin"), std::ofstream::binary) << std::string("b\0b", 3);
        // The target is relative text and need not be resolved: the tests compare it as written
        // after packing or copying.
        fs::create_symlink("a.txt", host("/pa/src/link"));
        copier_ = PayloadArchiveCopierNew();
        PayloadArchiveCopierSetFatalErrorHandler(copier_, [this](PayloadArchiveCopier*, const char* text) {
            fatal_.push_back(text);
        });
    }
    void TearDown() override {
        PayloadArchiveCopierFree(copier_);
        fs::remove_all(host("/pa"));
    }
    static fs::path host(const std::string& p) { return paths::root() / fs::path(p).relative_path(); }
    // Unpacks `archive` (gzip when asked) with Debian's cpio into `into`.
    static void unpack(const fs::path& archive, bool gzip, const fs::path& into) {
        // The shell's cd needs this folder to exist; cpio's -d makes only the folders below it.
        fs::create_directories(into);
        const std::string reader = gzip ? "gzip -dc '" + archive.string() + "'" : "cat '" + archive.string() + "'";
        testing::commandOutput(reader + " | (cd '" + into.string() + "' && cpio -id --quiet)");
    }

    PayloadArchiveCopier* copier_ = nullptr;
    std::vector<std::string> fatal_;
};

TEST_F(PayloadArchiveTest, ArchivesRoundTripThroughCpio) {
    struct Case {
        bool gzip, keepParent;
        const char* top; // where the folder's contents land
    } cases[] = {{true, true, "src"}, {true, false, "."}, {false, true, "src"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.gzip ? "gzip" : "plain") + (c.keepParent ? ", parent" : ""));
        // Removed for each case, so files unpacked by the one before cannot make this one pass.
        fs::remove_all(host("/pa/out"));
        ASSERT_EQ(PayloadArchiveCopierCopyWithOptions(copier_, "/pa/src", "/pa/out.cpio",
                                                      archiveOptions(c.gzip, c.keepParent)),
                  0);
        // The first two bytes tell the forms apart: 1f 8b starts a gzip stream, and "07" is the
        // start of the cpio magic "070701".
        EXPECT_EQ(testing::readFile(host("/pa/out.cpio")).substr(0, 2), c.gzip ? std::string("\x1f\x8b") : std::string("07"));
        unpack(host("/pa/out.cpio"), c.gzip, host("/pa/out"));
        const fs::path top = host("/pa/out") / c.top;
        EXPECT_EQ(testing::readFile(top / "a.txt"), "alpha\n");
        EXPECT_EQ(testing::readFile(top / "empty"), "");
        EXPECT_EQ(testing::readFile(top / "sub/b.bin"), std::string("b\0b", 3));
        EXPECT_EQ(fs::read_symlink(top / "link"), "a.txt");
        fs::remove(host("/pa/out.cpio"));
    }
    EXPECT_TRUE(fatal_.empty());
}

TEST_F(PayloadArchiveTest, AFileIsStoredUnderItsOwnName) {
    ASSERT_EQ(PayloadArchiveCopierCopyWithOptions(copier_, "/pa/src/a.txt", "/pa/a.cpgz", archiveOptions(true, false)),
              0);
    // The listing must be this one line: with keepParent false a file still gets its own name, and
    // no "." entry appears as it would for a folder.
    EXPECT_EQ(testing::commandOutput("gzip -dc '" + host("/pa/a.cpgz").string() + "' | cpio -it --quiet"), "a.txt\n");
}

TEST_F(PayloadArchiveTest, CopiesKeepContentsAndModificationTimes) {
    // Two days back, so a copy that merely got the current time cannot match.
    const auto old = fs::last_write_time(host("/pa/src/a.txt")) - std::chrono::hours(48);
    fs::last_write_time(host("/pa/src/a.txt"), old);
    auto plain = prim::Dictionary::make();
    plain->set("copyResources", true);
    // A folder to a new path, a file onto an existing folder, a file to a name.
    ASSERT_EQ(PayloadArchiveCopierCopyWithOptions(copier_, "/pa/src", "/pa/copy", plain), 0);
    // The destination is an existing folder, so the copy lands at "/pa/out/a.txt"; the next call
    // names a new path and is taken literally.
    ASSERT_EQ(PayloadArchiveCopierCopyWithOptions(copier_, "/pa/src/a.txt", "/pa/out", plain), 0);
    ASSERT_EQ(PayloadArchiveCopierCopyWithOptions(copier_, "/pa/src/a.txt", "/pa/out/renamed", plain), 0);
    EXPECT_EQ(testing::readFile(host("/pa/copy/sub/b.bin")), std::string("b\0b", 3));
    EXPECT_EQ(fs::read_symlink(host("/pa/copy/link")), "a.txt");
    EXPECT_EQ(testing::readFile(host("/pa/out/a.txt")), "alpha\n");
    EXPECT_EQ(testing::readFile(host("/pa/out/renamed")), "alpha\n");
    // The times are compared exactly, so the copy must keep the fractions of a second as well.
    EXPECT_EQ(fs::last_write_time(host("/pa/out/a.txt")), old);
    EXPECT_EQ(fs::last_write_time(host("/pa/copy/a.txt")), old);
}

TEST_F(PayloadArchiveTest, FailuresAreToldToTheHandler) {
    auto plain = prim::Dictionary::make();
    EXPECT_NE(PayloadArchiveCopierCopyWithOptions(copier_, "/pa/none", "/pa/out/x", plain), 0);
    // The archive's parent folder does not exist and packing does not create it, so opening the
    // output fails.
    EXPECT_NE(PayloadArchiveCopierCopyWithOptions(copier_, "/pa/src", "/pa/no/such/dir/x.cpgz",
                                                  archiveOptions(true, true)),
              0);
    // Each failure above reached the handler once. The two calls below are refused for their
    // arguments and return without telling it; the last has no copier at all.
    EXPECT_EQ(fatal_.size(), 2u);
    EXPECT_NE(PayloadArchiveCopierCopyWithOptions(copier_, "", "/pa/out/x", plain), 0);
    EXPECT_NE(PayloadArchiveCopierCopyWithOptions(nullptr, "/pa/src", "/pa/out/x", plain), 0);
}

} // namespace
} // namespace tessel::payloadarchive
