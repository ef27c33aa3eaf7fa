// Attachment placeholders: where their files go, what a serialized one
// names, and which files a removal may take away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "platform/mailengine/mf_attachment_placeholder.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace tessel::mail {
namespace {
namespace fs = std::filesystem;

prim::Ref<prim::Dictionary> read(const std::optional<std::vector<uint8_t>>& bytes) {
    if (!bytes) return nullptr;
    auto value = prim::readPlist(std::span<const uint8_t>(*bytes));
    return value.ok() ? prim::cast<prim::Dictionary>(value.value()) : nullptr;
}

fs::path placeholderPath(const prim::Dictionary& d) { return fs::path(d.getString("path").value_or("")); }

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ofstream::binary) << text;
}

bool insideDirectory(const fs::path& path) {
    const fs::path dir = fs::weakly_canonical(MFAttachmentPlaceholder::placeholderDirectory());
    return fs::weakly_canonical(path).parent_path().parent_path() == dir;
}

// Whatever name a client gives, its file is one component of a directory
// of its own inside the placeholder directory; the name it gave is kept.
TEST(AttachmentPlaceholder, ANamedFileIsOneComponentInsideTheDirectory) {
    struct Case {
        std::string name, fileName;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../escape.txt", ".._.._escape.txt"},
        {"/etc/passwd", "_etc_passwd"},
        {"..", "attachment"},
        {".", "attachment"},
        {"", "attachment"},
        {std::string(300, 'n'), std::string(200, 'n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        auto d = read(MFAttachmentPlaceholder::serializedPlaceholderForFileName(c.name, 1234, "application/pdf", "cid-1"));
        ASSERT_TRUE(d);
        const fs::path path = placeholderPath(*d);
        EXPECT_EQ(path.filename(), c.fileName);
        EXPECT_TRUE(insideDirectory(path)) << path;
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(fs::file_size(path), 0u);
        EXPECT_EQ(d->getString("name"), c.name);
        EXPECT_EQ(d->getInt("size"), 1234);
        EXPECT_EQ(d->getString("mimeType"), "application/pdf");
        EXPECT_EQ(d->getString("contentID"), "cid-1");
    }
}

TEST(AttachmentPlaceholder, DataAndFilesAreCopiedInAndOnlyLocalFilesAreTaken) {
    auto d = read(MFAttachmentPlaceholder::serializedPlaceholderForData({'a', 'b', 'c'}, "notes.txt", "text/plain", ""));
    ASSERT_TRUE(d);
    EXPECT_EQ(testing::readFile(placeholderPath(*d)), "abc");
    EXPECT_EQ(d->getInt("size"), 3);

    const fs::path source = testing::testRoot() / "placeholder-source" / "photo.jpg";
    write(source, "picture bytes");
    for (const std::string& url : std::vector<std::string>{"file://" + source.string(), source.string()}) {
        auto copied = read(MFAttachmentPlaceholder::serializedPlaceholderForURL(url, "image/jpeg", "cid-2"));
        ASSERT_TRUE(copied) << url;
        EXPECT_NE(placeholderPath(*copied), source);
        EXPECT_TRUE(insideDirectory(placeholderPath(*copied)));
        EXPECT_EQ(testing::readFile(placeholderPath(*copied)), "picture bytes");
        EXPECT_EQ(copied->getString("name"), "photo.jpg");
        EXPECT_EQ(copied->getInt("size"), 13);
    }
    for (const std::string& url : std::vector<std::string>{"http://example.com/photo.jpg", "photo.jpg", "file://relative/photo.jpg",
                                  // Relative forms, though they name the file from here.
                                  fs::relative(source).string(), "file://" + fs::relative(source).string(),
                                  "file://" + (source.parent_path() / "missing.jpg").string(),
                                  "file://" + source.parent_path().string()})
        EXPECT_FALSE(MFAttachmentPlaceholder::serializedPlaceholderForURL(url, "image/jpeg", "")) << url;
}

// A removal comes from a client's URL: only a placeholder's own file goes,
// never the directory or anything reached through "..", a link or a
// directory whose name merely starts the same.
TEST(AttachmentPlaceholder, ARemovalTakesOnlyAFileInsideTheDirectory) {
    const fs::path dir = fs::weakly_canonical(MFAttachmentPlaceholder::placeholderDirectory());
    const fs::path outside = dir.parent_path() / "placeholder-outside.txt";
    write(outside, "keep");
    const fs::path sibling = dir.parent_path() / (dir.filename().string() + "Other") / "keep.txt";
    write(sibling, "keep");
    const fs::path link = dir / "link-out";
    std::error_code ec;
    fs::create_symlink(outside, link, ec);
    ASSERT_FALSE(ec) << ec.message();

    for (const std::string& url : std::vector<std::string>{"file://" + outside.string(),
                                  "file://" + dir.string() + "/../placeholder-outside.txt",
                                  "file://" + sibling.string(), "file://" + link.string(), "file://" + dir.string(),
                                  "file://" + dir.string() + "/", (dir / "..").string(), std::string("keep.txt")}) {
        EXPECT_FALSE(MFAttachmentPlaceholder::removePlaceholderForFileURL(url)) << url;
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(sibling));
    EXPECT_TRUE(fs::is_directory(dir));

    auto d = read(MFAttachmentPlaceholder::serializedPlaceholderForFileName("gone.txt", 1, "text/plain", ""));
    ASSERT_TRUE(d);
    const fs::path path = placeholderPath(*d);
    EXPECT_TRUE(MFAttachmentPlaceholder::removePlaceholderForFileURL("file://" + path.string()));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(MFAttachmentPlaceholder::removePlaceholderForFileURL("file://" + path.string())) << "already gone";
    fs::remove(link, ec);
}

} // namespace
} // namespace tessel::mail
