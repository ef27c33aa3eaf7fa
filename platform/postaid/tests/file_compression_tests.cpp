// The directory compressor: what it writes reads back the same, damage and
// lies in a header fail alone, cancels and links.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/paths.h"
#include "platform/postaid/pd_file_compression.h"

namespace tessel::postaid {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ofstream::binary | std::ofstream::trunc) << text;
}

TEST(FileCompressionTest, DataRoundTripsAndDamageIsRefused) {
    const std::string texts[] = {"", "a", std::string(100000, 'z'), "From: a\r\n\r\nbody\r\n"};
    for (const auto& t : texts) {
        auto packed = PDFileCompression::compressData(bytes(t));
        ASSERT_TRUE(PDFileCompression::isCompressedData(packed));
        auto back = PDFileCompression::decompressData(packed, nullptr);
        ASSERT_TRUE(back) << t.size();
        EXPECT_EQ(*back, bytes(t));
    }
    auto packed = PDFileCompression::compressData(bytes(std::string(5000, 'q') + "tail"));
    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
    };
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
    fs::remove_all(paths::resolve("compress"));
    write(dir / "a.eml", "first message");
    write(dir / "sub" / "b.eml", std::string(3000, 'b'));
    write(outside / "c.eml", "not ours");
    fs::create_symlink(outside / "c.eml", dir / "link.eml");
    prim::Ref<prim::Error> error;
    ASSERT_TRUE(PDFileCompression::compressDirectory(dir, false, nullptr, &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(fs::exists(dir / "a.eml"));
    EXPECT_EQ(*PDFileCompression::readFile(dir / "a.eml.pdz", nullptr), bytes("first message"));
    EXPECT_EQ(PDFileCompression::readFile(dir / "sub" / "b.eml.pdz", nullptr)->size(), 3000u);
    EXPECT_LT(fs::file_size(dir / "sub" / "b.eml.pdz"), 3000u);
    // The link and what it points to are left as they were.
    EXPECT_TRUE(fs::is_symlink(dir / "link.eml"));
    EXPECT_EQ(*PDFileCompression::readFile(outside / "c.eml", nullptr), bytes("not ours"));
    // Again: nothing left to do.
    ASSERT_TRUE(PDFileCompression::compressDirectory(dir, false, nullptr, &error));
    EXPECT_FALSE(fs::exists(dir / "a.eml.pdz.pdz"));
    // In place the name stays.
    write(dir / "d.eml", "in place");
    ASSERT_TRUE(PDFileCompression::compressFile(dir / "d.eml", true, &error));
    EXPECT_TRUE(PDFileCompression::isCompressedData(*PDFileCompression::readFile(dir / "d.eml", nullptr)) == false);
    EXPECT_EQ(*PDFileCompression::readFile(dir / "d.eml", nullptr), bytes("in place"));
}

TEST(FileCompressionTest, ACancelStopsBetweenFilesAndAnswersCodeOne) {
    const fs::path dir = paths::resolve("cancel");
    fs::remove_all(dir);
    for (int i = 0; i < 5; ++i) write(dir / (std::to_string(i) + ".eml"), "message " + std::to_string(i));
    int asked = 0;
    prim::Ref<prim::Error> error;
    EXPECT_TRUE(PDFileCompression::compressFilesInDirectory(
        dir, {"0.eml", "1.eml", "2.eml", "3.eml", "4.eml"}, false, [&] { return ++asked > 2; }, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kPDFileCompressionErrorCancelled);
    EXPECT_TRUE(fs::exists(dir / "1.eml.pdz"));
    EXPECT_TRUE(fs::exists(dir / "2.eml"));
    error = nullptr;
    EXPECT_FALSE(PDFileCompression::compressFilesInDirectory(dir, {"../x"}, false, nullptr, &error));
    EXPECT_FALSE(PDFileCompression::compressDirectory(dir / "missing", false, nullptr, &error));
}

} // namespace
} // namespace tessel::postaid
