// The directory compressor: what it writes reads back the same, damage and
// lies in a header fail alone, cancels and links.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/base/paths.h"
#include "platform/postaid/pd_file_compression.h"

namespace tessel::postaid {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before the next call looks at it.
    std::ofstream(p, std::ofstream::binary | std::ofstream::trunc) << text;
}

TEST(FileCompressionTest, DataRoundTripsAndDamageIsRefused) {
    // The edge cases of size: nothing at all, one byte, a long run that shrinks greatly, and text
    // with CR LF that must come back byte for byte.
    const std::string texts[] = {"", "a", std::string(100000, 'z'), "From: a\r\n\r\nbody\r\n"};
    for (const auto& t : texts) {
        auto packed = PDFileCompression::compressData(bytes(t));
        ASSERT_TRUE(PDFileCompression::isCompressedData(packed));
        // The error pointer may be null when the caller wants just the result.
        auto back = PDFileCompression::decompressData(packed, nullptr);
        ASSERT_TRUE(back) << t.size();
        EXPECT_EQ(*back, bytes(t));
    }
    // 5004 bytes, so the size field at offsets 4 to 11 begins 0x8c 0x13 (0x138c). The CRC-32
    // follows at 12 to 15 and the zlib stream starts at 16; the damages below aim at these
    // offsets.
    auto packed = PDFileCompression::compressData(bytes(std::string(5000, 'q') + "tail"));
    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
    };
    // Byte 20 lies inside the zlib stream and the last byte belongs to the stream's own Adler-32.
    // Setting bytes 4 and 5 to 1 and 0 claims a size of 1, and 0x7f in byte 11, the highest of the
    // size, claims far more than kPDMaximumOriginalSize.
    const Damage damages[] = {
        {"cut short", [](auto& d) { d.resize(d.size() - 3); }},
        {"flipped byte", [](auto& d) { d[20] ^= 0x40; }},
        {"flipped check byte", [](auto& d) { d[d.size() - 1] ^= 0x01; }},
        {"wrong checksum", [](auto& d) { d[12] ^= 1; }},
        {"size too small", [](auto& d) { d[4] = 1; d[5] = 0; }},
        {"impossible size", [](auto& d) { d[11] = 0x7f; }},
        {"trailing bytes", [](auto& d) { d.push_back(0); }},
        {"no magic", [](auto& d) { d[0] = 'X'; }},
    };
    for (const auto& damage : damages) {
        // Each damage gets a fresh copy, so a refusal is owed to that damage alone.
        auto copy = packed;
        damage.apply(copy);
        prim::Ref<prim::Error> error;
        EXPECT_FALSE(PDFileCompression::decompressData(copy, &error)) << damage.what;
        ASSERT_TRUE(error) << damage.what;
        EXPECT_EQ(error->code(), kPDFileCompressionErrorBadData) << damage.what;
    }
}

TEST(FileCompressionTest, CompressesADirectoryStayingInsideIt) {
    const fs::path dir = paths::resolve("compress/dir"), outside = paths::resolve("compress/outside");
    // Clears what an earlier run left; an old "a.eml.pdz" could otherwise satisfy the checks
    // below.
    fs::remove_all(paths::resolve("compress"));
    write(dir / "a.eml", "first message");
    write(dir / "sub" / "b.eml", std::string(3000, 'b'));
    write(outside / "c.eml", "not ours");
    // The link sits inside the directory and points outside it, so following it would change a
    // file that is not the directory's.
    fs::create_symlink(outside / "c.eml", dir / "link.eml");
    prim::Ref<prim::Error> error;
    ASSERT_TRUE(PDFileCompression::compressDirectory(dir, false, nullptr, &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(fs::exists(dir / "a.eml"));
    EXPECT_EQ(*PDFileCompression::readFile(dir / "a.eml.pdz", nullptr), bytes("first message"));
    EXPECT_EQ(PDFileCompression::readFile(dir / "sub" / "b.eml.pdz", nullptr)->size(), 3000u);
    // The size on disk includes the 16-byte header, which 3000 equal bytes easily make up for.
    EXPECT_LT(fs::file_size(dir / "sub" / "b.eml.pdz"), 3000u);
    // The link and what it points to are left as they were.
    EXPECT_TRUE(fs::is_symlink(dir / "link.eml"));
    EXPECT_EQ(*PDFileCompression::readFile(outside / "c.eml", nullptr), bytes("not ours"));
    // Again: nothing left to do.
    ASSERT_TRUE(PDFileCompression::compressDirectory(dir, false, nullptr, &error));
    // The second walk meets names that already end in the suffix; compressing them again would
    // have added another one.
    EXPECT_FALSE(fs::exists(dir / "a.eml.pdz.pdz"));
    // In place the name stays.
    write(dir / "d.eml", "in place");
    ASSERT_TRUE(PDFileCompression::compressFile(dir / "d.eml", true, &error));
    // readFile() decompresses first, so what it answers is the original text and no longer begins
    // with the header.
    EXPECT_TRUE(PDFileCompression::isCompressedData(*PDFileCompression::readFile(dir / "d.eml", nullptr)) == false);
    EXPECT_EQ(*PDFileCompression::readFile(dir / "d.eml", nullptr), bytes("in place"));
}

// Reads the raw bytes on disk, where readFile() would decompress them and hide whether a file was
// changed. A file that cannot be opened reads as "".
std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ifstream::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileCompressionTest, ShortDataThatStartsLikeAHeaderIsNoCompressedData) {
    // The boundary is the header's length: 4 magic bytes and 11 more make 15, one short of the 16
    // needed. The magic is a literal of its own because a hex escape takes in every hex digit
    // after it, so "\x01" followed directly by "0123" would be another character.
    EXPECT_FALSE(PDFileCompression::isCompressedData(bytes(std::string("PDZ\x01", 4) + "0123456789a"))) << "15 bytes";
    // The digits stand where size and checksum belong and no stream follows, yet the answer is
    // true: isCompressedData() judges the beginning of the data, and whether it is whole is for
    // decompressData() to find out.
    EXPECT_TRUE(PDFileCompression::isCompressedData(bytes(std::string("PDZ\x01", 4) + "0123456789ab"))) << "16 bytes";
    const fs::path file = paths::resolve("short/header.eml");
    write(file, std::string("PDZ\x01", 4) + "abc");
    EXPECT_EQ(*PDFileCompression::readFile(file, nullptr), bytes(std::string("PDZ\x01", 4) + "abc")) << "read as it is";
}

// Links are neither compressed nor followed, whether named or met.
TEST(FileCompressionTest, ALinkIsNeverCompressedNorFollowed) {
    const fs::path root = paths::resolve("links");
    fs::remove_all(root);
    write(root / "outside" / "c.eml", "not ours");
    fs::create_directories(root / "dir");
    fs::create_symlink(root / "outside" / "c.eml", root / "dir" / "link.eml");
    fs::create_symlink(root / "outside", root / "dir-link");
    prim::Ref<prim::Error> error;
    // Naming a link directly is an error, whereas a directory walk that meets one passes over it
    // and succeeds.
    EXPECT_FALSE(PDFileCompression::compressFile(root / "dir" / "link.eml", false, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kPDFileCompressionErrorFile);
    EXPECT_FALSE(PDFileCompression::readFile(root / "dir" / "link.eml", nullptr)) << "read through no link";
    // Cleared so that the error checked below can come from no call but the next.
    error = nullptr;
    // Here the directory argument itself is the link; walking it would compress the files of
    // "outside".
    EXPECT_FALSE(PDFileCompression::compressDirectory(root / "dir-link", false, nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kPDFileCompressionErrorFile);
    EXPECT_EQ(contents(root / "outside" / "c.eml"), "not ours");
    EXPECT_FALSE(fs::exists(root / "outside" / "c.eml.pdz"));
    EXPECT_TRUE(fs::is_symlink(root / "dir" / "link.eml"));
}

TEST(FileCompressionTest, WhatIsCompressedAlreadyIsLeftAsItIs) {
    const fs::path dir = paths::resolve("already");
    fs::remove_all(dir);
    // A name with the compressed suffix is taken for compressed, whatever it holds.
    write(dir / "named.eml.pdz", "plain text");
    // Compressed bytes under another name are not compressed again.
    const auto packed = PDFileCompression::compressData(bytes("inside"));
    // In place a compressed file keeps an ordinary name, so the name cannot show that it is
    // compressed; the content has to.
    write(dir / "packed.eml", std::string(packed.begin(), packed.end()));
    prim::Ref<prim::Error> error;
    EXPECT_TRUE(PDFileCompression::compressFile(dir / "named.eml.pdz", false, &error));
    EXPECT_TRUE(PDFileCompression::compressFile(dir / "packed.eml", true, &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(contents(dir / "named.eml.pdz"), "plain text");
    EXPECT_FALSE(fs::exists(dir / "named.eml.pdz.pdz"));
    // Compared raw, since a second compression would change these bytes. The read after it gives
    // "inside" from a single decompression.
    EXPECT_EQ(bytes(contents(dir / "packed.eml")), packed);
    EXPECT_EQ(*PDFileCompression::readFile(dir / "packed.eml", nullptr), bytes("inside"));
}

TEST(FileCompressionTest, TheCompressedFileKeepsTheModeAndALeftoverTemporaryIsReplaced) {
    const fs::path dir = paths::resolve("modes");
    fs::remove_all(dir);
    write(dir / "a.eml", "private message");
    // 0640 is neither the 0644 a new file gets under a umask of 022 nor an owner-only 0600, so
    // finding it on the result shows that the original's mode was carried over.
    ASSERT_EQ(::chmod((dir / "a.eml").c_str(), 0640), 0);
    // What a compression killed before its rename left behind.
    write(dir / ("a.eml.pdz-" + std::to_string(::getpid()) + ".tmp"), "half written");
    prim::Ref<prim::Error> error;
    ASSERT_TRUE(PDFileCompression::compressFile(dir / "a.eml", false, &error)) << (error ? error->description() : "");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.eml.pdz").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(*PDFileCompression::readFile(dir / "a.eml.pdz", nullptr), bytes("private message"));
    // The leftover carried this process's id, the name the compression would use itself; it must
    // neither block the work nor remain.
    EXPECT_FALSE(fs::exists(dir / ("a.eml.pdz-" + std::to_string(::getpid()) + ".tmp")));
}

TEST(FileCompressionTest, ACancelStopsBetweenFilesAndAnswersCodeOne) {
    const fs::path dir = paths::resolve("cancel");
    fs::remove_all(dir);
    for (int i = 0; i < 5; ++i) write(dir / (std::to_string(i) + ".eml"), "message " + std::to_string(i));
    int asked = 0;
    prim::Ref<prim::Error> error;
    // The block answers false for "0.eml" and "1.eml" and true at the third question, before
    // "2.eml" is touched. The result is still true, so a caller learns of the cancel from the
    // error and not from the return value.
    EXPECT_TRUE(PDFileCompression::compressFilesInDirectory(
        dir, {"0.eml", "1.eml", "2.eml", "3.eml", "4.eml"}, false, [&] { return ++asked > 2; }, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kPDFileCompressionErrorCancelled);
    EXPECT_TRUE(fs::exists(dir / "1.eml.pdz"));
    EXPECT_TRUE(fs::exists(dir / "2.eml"));
    error = nullptr;
    // A name containing '/' is refused, as it could lead out of the directory.
    EXPECT_FALSE(PDFileCompression::compressFilesInDirectory(dir, {"../x"}, false, nullptr, &error));
    EXPECT_FALSE(PDFileCompression::compressDirectory(dir / "missing", false, nullptr, &error));

    // A named file gone meanwhile is passed over.
    error = nullptr;
    // "2.eml" was left by the cancel above, so this also shows that a later call can carry on with
    // the rest.
    EXPECT_TRUE(PDFileCompression::compressFilesInDirectory(dir, {"gone.eml", "2.eml"}, false, nullptr, &error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(fs::exists(dir / "2.eml.pdz"));

    // The whole directory's walk is asked before each file too: a cancel at
    // the first file leaves every file as it was.
    const fs::path walked = paths::resolve("cancel-walk");
    fs::remove_all(walked);
    write(walked / "x.eml", "x");
    write(walked / "sub" / "y.eml", "y");
    asked = 0;
    error = nullptr;
    // True at the first question, since asked is 1 by then.
    EXPECT_TRUE(PDFileCompression::compressDirectory(walked, false, [&] { return ++asked > 0; }, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kPDFileCompressionErrorCancelled);
    // One question for two files: the walk ends at the cancel instead of asking again for each
    // remaining file. Both files are checked below because the order of a directory walk is not
    // specified.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(contents(walked / "x.eml"), "x");
    EXPECT_EQ(contents(walked / "sub" / "y.eml"), "y");
}

} // namespace
} // namespace tessel::postaid
