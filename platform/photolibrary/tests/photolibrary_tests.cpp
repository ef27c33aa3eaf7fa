// The photo library stand-in: who may add to it, what counts as an image or
// a video, and how the copies are named and listed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/photolibrary/ph_photo_library.h"

namespace tessel::photos {
namespace {

namespace fs = std::filesystem;

// A one-pixel binary portable pixmap, which gdk-pixbuf reads.
const std::string kPixmap = std::string("P6\n1 1\n255\n") + std::string("\x10\x20\x30", 3);
// The start of an ISO media file: a box size, then "ftyp".
const std::string kVideo = std::string("\0\0\0\x18", 4) + "ftypisom" + std::string(12, '\0');

// Sources live in a directory apart from the library's, so what a test writes as input is never
// counted as an asset. The status is set to Authorized for each test, since it is shared by the
// process.
class PhotoLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing first, and not only in TearDown, removes what an interrupted run may have left;
        // leftover assets would shift the numbers the tests expect.
        fs::remove_all(sources);
        fs::create_directories(sources);
        fs::remove_all(PHPhotoLibraryDirectory());
        PHPhotoLibrarySetAuthorizationStatus(PHAuthorizationStatus::Authorized);
    }
    void TearDown() override {
        fs::remove_all(sources);
        fs::remove_all(PHPhotoLibraryDirectory());
        // NotDetermined is the value the library starts with, so later tests in the process find
        // the initial state.
        PHPhotoLibrarySetAuthorizationStatus(PHAuthorizationStatus::NotDetermined);
    }
    fs::path file(const std::string& name, const std::string& bytes) {
        const fs::path p = sources / name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before its path is returned.
        std::ofstream(p, std::ofstream::binary) << bytes;
        return p;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ifstream::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& p : PHPhotoLibraryAssets()) out.push_back(p.filename().string());
        return out;
    }
    // Initialised when the fixture is constructed, which comes before SetUp uses it.
    const fs::path sources = paths::resolve("photolibrary-tests");
};

TEST_F(PhotoLibrary, TheKindOfAFileComesFromItsBytes) {
    // Each case isolates one rule: a pixmap named .txt is still an image, 11 bytes are one too few
    // for the video check, a pixmap of 0 by 0 has no size to accept, and a PNG signature without a
    // header behind it is not enough.
    struct Case {
        const char* name;
        std::string bytes;
        PHAssetKind kind;
    } cases[] = {
        {"a.ppm", kPixmap, PHAssetKind::Image},
        {"named-as-text.txt", kPixmap, PHAssetKind::Image},
        {"a.mp4", kVideo, PHAssetKind::Video},
        {"short.mp4", kVideo.substr(0, 11), PHAssetKind::None},
        {"no-pixels.ppm", "P6\n0 0\n255\n", PHAssetKind::None},
        {"a.png", "\x89PNG but not really", PHAssetKind::None},
        {"empty.jpg", "", PHAssetKind::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PHAssetKindOfFile(file(c.name, c.bytes)), c.kind);
    }
    // Nothing writes this file, so the result comes from the failed open and not from any bytes.
    EXPECT_EQ(PHAssetKindOfFile(sources / "missing.ppm"), PHAssetKind::None);
}

TEST_F(PhotoLibrary, OnlyARefusingAnswerKeepsTheApplicationOut) {
    const fs::path image = file("a.ppm", kPixmap);
    struct Case {
        PHAuthorizationStatus status;
        bool saves;
    } cases[] = {{PHAuthorizationStatus::NotDetermined, true},
                 {PHAuthorizationStatus::Restricted, false},
                 {PHAuthorizationStatus::Denied, false},
                 {PHAuthorizationStatus::Authorized, true}};
    // Runs along with the library's size: after the four cases it is 1, 1, 1 and 2. A refused save
    // must therefore leave no file behind.
    size_t saved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status));
        PHPhotoLibrarySetAuthorizationStatus(c.status);
        EXPECT_EQ(PHPhotoLibraryAuthorizationStatus(), c.status);
        // Declared inside the loop so that every case starts empty; a save that succeeds must
        // leave it that way.
        std::string error;
        EXPECT_EQ(PHSaveAssetWithURL("file://" + image.string(), &error), c.saves);
        EXPECT_EQ(error.empty(), c.saves);
        if (c.saves) ++saved;
        EXPECT_EQ(PHPhotoLibraryAssets().size(), saved);
    }
}

TEST_F(PhotoLibrary, AssetsAreNumberedCopiesListedOldestFirst) {
    const fs::path image = file("holiday.ppm", kPixmap);
    const fs::path video = file("clip.mov", kVideo);
    // Even k saves the image by URL, odd k the video by plain path, so both forms of the argument
    // are used. The asset's number is k + 1, and ten saves reach IMG_10, where order by number and
    // order by name part.
    for (int k = 0; k < 10; ++k) ASSERT_TRUE(PHSaveAssetWithURL(k % 2 ? video.string() : "file://" + image.string()));
    // ".abcdefg" is 8 bytes with its dot, the longest extension kept; ".abcdefgh" on the next line
    // is one byte more.
    ASSERT_TRUE(PHSaveAssetWithURL(file("eight.abcdefg", kPixmap).string()));
    ASSERT_TRUE(PHSaveAssetWithURL(file("nine.abcdefgh", kPixmap).string()));
    EXPECT_EQ(names(), (std::vector<std::string>{"IMG_1.ppm", "IMG_2.mov", "IMG_3.ppm", "IMG_4.mov", "IMG_5.ppm",
                                                 "IMG_6.mov", "IMG_7.ppm", "IMG_8.mov", "IMG_9.ppm", "IMG_10.mov",
                                                 "IMG_11.abcdefg", "IMG_12"}))
        << "an extension longer than 8 bytes, its dot included, is left off";
    EXPECT_EQ(read(PHPhotoLibraryAssets()[0]), kPixmap);
    // Index 9 is IMG_10.mov, saved at k = 9 from the video. Listing by name would put a different
    // asset there.
    EXPECT_EQ(read(PHPhotoLibraryAssets()[9]), kVideo);
    EXPECT_TRUE(fs::exists(image)) << "the source stays";
    // What else the directory holds is no asset.
    std::ofstream(PHPhotoLibraryDirectory() / "notes.txt") << "x";
    // Ten saves from the loop and the two with long extensions; notes.txt lacks the IMG_ prefix
    // and is skipped.
    EXPECT_EQ(PHPhotoLibraryAssets().size(), 12u);
}

// An asset removed from the library leaves a gap; a new one never takes the
// place, or the file, of one that is still there.
TEST_F(PhotoLibrary, ANewAssetNeverReplacesAnOldOne) {
    const fs::path first = file("first.ppm", kPixmap);
    // The bytes differ from the first file's while the extension is the same, so reading an asset
    // back tells which source it came from.
    const fs::path second = file("second.ppm", kVideo); // named like the first
    ASSERT_TRUE(PHSaveAssetWithURL(first.string()));
    ASSERT_TRUE(PHSaveAssetWithURL(second.string()));
    ASSERT_TRUE(fs::remove(PHPhotoLibraryDirectory() / "IMG_1.ppm"));
    // Numbers 1 and 2 were given and 1 was removed. The highest in use is still 2, so this copy
    // becomes IMG_3; counting the files instead would give 2 and meet the second asset.
    ASSERT_TRUE(PHSaveAssetWithURL(first.string()));
    EXPECT_EQ(names(), (std::vector<std::string>{"IMG_2.ppm", "IMG_3.ppm"}));
    EXPECT_EQ(read(PHPhotoLibraryDirectory() / "IMG_2.ppm"), kVideo);
    // A file in the way of the next number (another process's save) is kept too.
    std::ofstream(PHPhotoLibraryDirectory() / "IMG_4.ppm") << "someone else's";
    // The planted file carries the IMG_ prefix, so the scan counts it: the highest number is 4 and
    // this copy becomes IMG_5.
    ASSERT_TRUE(PHSaveAssetWithURL(first.string()));
    EXPECT_EQ(read(PHPhotoLibraryDirectory() / "IMG_4.ppm"), "someone else's");
    EXPECT_EQ(names().back(), "IMG_5.ppm");
}

TEST_F(PhotoLibrary, WhatIsNoFileIsRefused) {
    std::string error;
    EXPECT_FALSE(PHSaveAssetWithURL("file://" + (sources / "missing.ppm").string(), &error));
    EXPECT_EQ(error, "no such file");
    // A directory exists but is not a regular file, so it stops at the same check, with the same
    // message, as a missing path.
    EXPECT_FALSE(PHSaveAssetWithURL(sources.string(), &error)) << "a directory";
    EXPECT_EQ(error, "no such file");
    EXPECT_FALSE(PHSaveAssetWithURL(file("notes.txt", "hello").string(), &error));
    EXPECT_EQ(error, "neither an image nor a video");
    // None of the three refusals got as far as copying.
    EXPECT_TRUE(PHPhotoLibraryAssets().empty());
}

} // namespace
} // namespace tessel::photos
