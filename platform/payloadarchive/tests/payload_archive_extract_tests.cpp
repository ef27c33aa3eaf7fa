// Unpacking cpio archives that come from elsewhere: what the copier packs
// comes back whole, and an archive that would write outside its folder, or
// holds a link, or is cut short, is refused with nothing outside written.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/payloadarchive/payload_archive.h"
#include "platform/testing/testing.h"

namespace tessel::payloadarchive {
namespace {

namespace fs = std::filesystem;

// Finds on disk what a test names to the copier: "/px/out" is root/"px/out", the same mapping the
// copier applies to absolute paths.
fs::path host(const std::string& p) { return paths::root() / fs::path(p).relative_path(); }

// Each key is set to true; an option with a text value, such as "compressCPIO", has to be set on
// the result.
prim::Ref<prim::Dictionary> options(std::initializer_list<const char*> keys) {
    auto o = prim::Dictionary::make();
    for (const char* k : keys) o->set(k, true);
    return o;
}

// One "newc" entry, padded as the format wants.
std::string entry(const std::string& name, uint32_t mode, const std::string& data) {
    // The header is built here and not by the copier's writer, so the reader is also tested
    // against bytes it did not help to make. Nothing is checked, which lets a test ask for names
    // and modes that must be refused.
    char header[111];
    std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", 1u, mode, 0u, 0u,
                  1u, 0u, uint32_t(data.size()), 0u, 0u, 0u, 0u, uint32_t(name.size() + 1), 0u);
    std::string out(header, 110);
    out += name;
    out.push_back('\0');
    // At this point the length covers header, name and NUL, which are padded as one. The data
    // below is padded by its own length.
    out.append((4 - out.size() % 4) % 4, '\0');
    out += data;
    out.append((4 - data.size() % 4) % 4, '\0');
    return out;
}
std::string trailer() { return entry("TRAILER!!!", 0, ""); }

// A failed ASSERT here ends only this helper; the calling test goes on with whatever file is
// there.
void writeGzip(const fs::path& path, const std::string& bytes) {
    gzFile out = ::gzopen(path.c_str(), "wb");
    ASSERT_TRUE(out);
    ASSERT_EQ(::gzwrite(out, bytes.data(), unsigned(bytes.size())), int(bytes.size()));
    ASSERT_EQ(::gzclose(out), Z_OK);
}

class PayloadArchiveExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears what an interrupted run may have left, so old output cannot satisfy a check.
        fs::remove_all(host("/px"));
        fs::create_directories(host("/px/src/sub"));
        copier_ = PayloadArchiveCopierNew();
        // The handler holds a pointer to the fixture, so the copier must not outlive it; TearDown
        // frees it in time.
        PayloadArchiveCopierSetFatalErrorHandler(copier_,
                                                 [this](PayloadArchiveCopier*, const char* text) { fatal_.push_back(text); });
    }
    void TearDown() override {
        PayloadArchiveCopierFree(copier_);
        fs::remove_all(host("/px"));
    }
    PayloadArchiveCopier* copier_ = nullptr;
    std::vector<std::string> fatal_;
};

TEST_F(PayloadArchiveExtractTest, WhatTheCopierPacksComesBackWhole) {
    std::ofstream(host("/px/src/a.txt")) << "alpha\n";
    // The explicit length keeps the NUL in the middle, and three bytes also make the writer pad
    // the data by one.
    std::ofstream(host("/px/src/sub/b.bin"), std::ofstream::binary) << std::string("b\0b", 3);
    std::ofstream(host("/px/src/empty"));
    auto pack = options({"createCPIO", "keepParent"});
    pack->set("compressCPIO", "gzip");
    ASSERT_EQ(PayloadArchiveCopierCopyWithOptions(copier_, "/px/src", "/px/logs.tgz", pack), 0);
    // Extraction is not told about gzip; the reader finds that out from the stream.
    ASSERT_EQ(PayloadArchiveCopierCopyWithOptions(copier_, "/px/logs.tgz", "/px/out", options({"extractCPIO"})), 0);
    EXPECT_EQ(testing::readFile(host("/px/out/src/a.txt")), "alpha\n");
    EXPECT_EQ(testing::readFile(host("/px/out/src/sub/b.bin")), std::string("b\0b", 3));
    EXPECT_TRUE(fs::is_regular_file(host("/px/out/src/empty")));
    EXPECT_TRUE(fatal_.empty());
}

// An archive from elsewhere: the form with checksums reads as the plain one,
// a file keeps its permission bits, and a folder of its own comes out empty.
TEST_F(PayloadArchiveExtractTest, ArchivesFromElsewhereComeOutWithTheirModes) {
    std::string withChecksums = entry("run.sh", 0100750, "#!/bin/sh\n");
    // The two magics have the same length, so the fields behind them keep their places.
    withChecksums.replace(0, 6, "070702");
    writeGzip(host("/px/in.tgz"), entry("dir", 040755, "") + withChecksums + entry("dir/n.txt", 0100600, "n") + trailer());
    ASSERT_EQ(PayloadArchiveCopierCopyWithOptions(copier_, "/px/in.tgz", "/px/out", options({"extractCPIO"})), 0);
    EXPECT_TRUE(fatal_.empty());
    EXPECT_EQ(testing::readFile(host("/px/out/run.sh")), "#!/bin/sh\n");
    // The mode 0100750 is the regular-file type 0100000 with permissions 0750: everything for the
    // owner, read and execute for the group.
    EXPECT_EQ(fs::status(host("/px/out/run.sh")).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(fs::status(host("/px/out/dir/n.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A file from elsewhere never comes out set-user, set-group or sticky,
// whatever mode the archive gives it.
TEST_F(PayloadArchiveExtractTest, SpecialModeBitsOfAFileFromElsewhereAreDropped) {
    // Each mode adds one special bit to a regular file: 04000 for set-user, 02000 for set-group
    // and 01000 for sticky.
    writeGzip(host("/px/in.tgz"),
              entry("suid", 0104755, "x") + entry("sgid", 0102755, "x") + entry("sticky", 0101777, "x") + trailer());
    ASSERT_EQ(PayloadArchiveCopierCopyWithOptions(copier_, "/px/in.tgz", "/px/out", options({"extractCPIO"})), 0);
    EXPECT_TRUE(fatal_.empty());
    for (const char* name : {"suid", "sgid", "sticky"}) {
        const auto perms = fs::status(host(std::string("/px/out/") + name)).permissions();
        EXPECT_EQ(perms & (fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit), fs::perms::none) << name;
        // The ordinary bits must survive, otherwise a file whose mode was simply cleared would
        // pass too.
        EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << name;
    }
}

TEST_F(PayloadArchiveExtractTest, ArchivesThatWouldEscapeOrAreDamagedAreRefused) {
    // Put in front of all but one of the bad archives, so the refusal has to come in the middle of
    // an extraction, after a file was already written.
    const std::string good = entry("ok.txt", 0100644, "fine");
    // Some cases depend on exact lengths. "cut.txt" takes 110 + 8 = 118 bytes, padded to 120, so
    // cutting there keeps header and name but none of the eight data bytes. The NUL of "name" is
    // at 110 + 4, where an "x" replaces it. The text that is no archive has 60 bytes and already
    // fails as too short for a header. An empty name still has size 1 for its NUL, so it passes
    // the size check and is refused as an empty path.
    struct Case {
        const char* what;
        std::string bytes;
        const char* outside; // a path the archive names outside its folder
    } cases[] = {
        {"an absolute name", good + entry("/px/escaped.txt", 0100644, "x") + trailer(), "/px/escaped.txt"},
        {"a name with ..", good + entry("../escaped.txt", 0100644, "x") + trailer(), "/px/escaped.txt"},
        {"a link", good + entry("link", 0120777, "/etc/passwd") + trailer(), nullptr},
        {"a file cut short", good + entry("cut.txt", 0100644, "abcdefgh").substr(0, 120), nullptr},
        {"not a cpio archive", "this is not an archive at all, not even close to one of them", nullptr},
        {"a name without its end", good + entry("name", 0100644, "x").replace(110 + 4, 1, "x") + trailer(), nullptr},
        {"an empty name", good + entry("", 0100644, "x") + trailer(), nullptr},
        {"a name over 4096 bytes", good + entry(std::string(4097, 'n'), 0100644, "x") + trailer(), nullptr},
        {"a folder with contents", good + entry("dir", 040755, entry("hidden.txt", 0100644, "x")) + trailer(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without an output folder, so nothing from an earlier one can affect the
        // checks.
        fs::remove_all(host("/px/out"));
        fatal_.clear();
        writeGzip(host("/px/bad.tgz"), c.bytes);
        EXPECT_EQ(PayloadArchiveCopierCopyWithOptions(copier_, "/px/bad.tgz", "/px/out", options({"extractCPIO"})), EINVAL);
        // One failed extraction makes exactly one handler call, however deep in the archive it
        // stopped.
        EXPECT_EQ(fatal_.size(), 1u);
        if (c.outside) EXPECT_FALSE(fs::exists(host(c.outside)));
        EXPECT_FALSE(fs::is_symlink(host("/px/out/link")));
    }
}

} // namespace
} // namespace tessel::payloadarchive
