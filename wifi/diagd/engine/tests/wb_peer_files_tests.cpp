// Archives a peer sends: only files and directories whose names stay in
// the directory the archive unpacks in.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_peer_files.h"

namespace tessel::brisance {
namespace {

// The type is the tar type flag: '0' a file, '5' a directory, '1' a hard link, '2' a symbolic
// link, '3' a character device, 'x' a pax header, 'L' a GNU long name. The constructor's defaults
// let a table row leave out body and prefix.
struct Entry {
    Entry(std::string n, char t, std::string b = "", std::string p = "")
        : name(std::move(n)), type(t), body(std::move(b)), prefix(std::move(p)) {}
    std::string name;
    char type;
    std::string body;
    std::string prefix;
};

// A ustar archive of `entries`, ended by two zero blocks.
std::string tarOf(const std::vector<Entry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        // Fields not written below, such as owner, time and link target, stay zero.
        char h[512] = {};
        std::memcpy(h, e.name.data(), std::min<size_t>(e.name.size(), 100));
        std::snprintf(h + 100, 8, "%07o", 0644);
        // Sizes are octal text: a body of 1000 bytes is written as "00000001750".
        std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(e.body.size()));
        h[156] = e.type;
        // Six bytes, so the NUL that ends the magic is copied too.
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        // A ustar reader joins prefix and name with a slash: "../etc" and "passwd" become
        // "../etc/passwd".
        std::memcpy(h + 345, e.prefix.data(), std::min<size_t>(e.prefix.size(), 155));
        // The checksum is defined over the header with its own field read as spaces. So the spaces
        // go in before the sum, and the result is written after every other field is final.
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        std::snprintf(h + 148, 8, "%06o", sum);
        out.append(h, 512);
        out += e.body;
        // Pads the body to a full block: 5 bytes get 507 zeros, 1000 get 24. The outer modulo
        // keeps a body of 0 or 512 bytes from getting a whole extra block.
        out.append((512 - e.body.size() % 512) % 512, '\0');
    }
    out.append(1024, '\0');
    return out;
}

std::string pax(const std::string& key, const std::string& value) {
    std::string record = " " + key + "=" + value + "\n";
    // A pax record starts with its own length, which counts its own digits, so the search goes up
    // until both agree. For "linkpath" and "/etc" the rest is 15 bytes: 16 fails because 2 + 15 is
    // 17, and 17 fits, giving "17 linkpath=/etc".
    size_t length = record.size() + 1;
    while (std::to_string(length).size() + record.size() != length) ++length;
    return std::to_string(length) + record;
}

class WBPeerArchiveTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& bytes, bool gzip) {
        auto p = testing::testRoot() / ("archive-" + std::to_string(++n_) + (gzip ? ".tgz" : ".tar"));
        if (gzip) {
            gzFile f = gzopen(p.c_str(), "wb");
            gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
            // Closing flushes the compressed data, so it must happen before the path is handed to
            // a reader.
            gzclose(f);
        } else {
            std::ofstream(p, std::fstream::binary) << bytes;
        }
        return p;
    }
    // Static, because gtest builds a new fixture for each test and the file names must not repeat
    // between them.
    static inline int n_ = 0;
};

TEST_F(WBPeerArchiveTest, OnlyNamesInsideTheDirectoryPass) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool inside;
    };
    // In the refused pax and long-name rows the entry that follows has the harmless name "l", so
    // the refusal has to come from the extended header. "logs/../../etc/passwd" goes down one step
    // and up two, while "..hidden" merely begins with dots.
    const Case cases[] = {
        {"files and folders", {{"logs/", '5'}, {"logs/wifi.log", '0', "hello"}, {"event_history.txt", '0', "x"}}, true},
        {"an empty archive", {}, true},
        {"a name with dots that is no step up", {{"logs/..hidden", '0', "x"}}, true},
        {"a pax name inside", {{"././@PaxHeader", 'x', pax("path", "logs/long-name.log")}, {"logs/l", '0', "x"}}, true},
        {"absolute", {{"/etc/passwd", '0', "x"}}, false},
        {"a step up", {{"logs/../../etc/passwd", '0', "x"}}, false},
        {"a step up in the prefix", {{"passwd", '0', "x", "../etc"}}, false},
        {"only a step up", {{"..", '5'}}, false},
        {"a symbolic link", {{"logs/link", '2'}}, false},
        {"a hard link", {{"logs/link", '1'}}, false},
        {"a device", {{"logs/dev", '3'}}, false},
        {"a pax name outside", {{"././@PaxHeader", 'x', pax("path", "../outside")}, {"l", '0', "x"}}, false},
        {"a pax link", {{"././@PaxHeader", 'x', pax("linkpath", "/etc")}, {"l", '0', "x"}}, false},
        {"a GNU long name outside", {{"././@LongLink", 'L', std::string("../../outside") + '\0'}, {"l", '0', "x"}}, false},
    };
    for (const auto& c : cases) {
        for (bool gzip : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (gzip ? " (gzip)" : ""));
            EXPECT_EQ(WBArchiveUnpacksInside(write(tarOf(c.entries), gzip)), c.inside);
        }
    }
}

TEST_F(WBPeerArchiveTest, DamagedArchivesAreRefused) {
    // The archive is 2560 bytes: a 512-byte header, 1000 of body, 24 of padding and 1024 of end
    // blocks. The cuts below leave 700, 100 and 1536 bytes.
    const std::string good = tarOf({{"a.log", '0', std::string(1000, 'a')}});
    EXPECT_TRUE(WBArchiveUnpacksInside(write(good, true)));
    // Cut inside the body, inside a header, before the end blocks.
    for (size_t cut : {size_t(700), size_t(100), good.size() - 1024}) {
        SCOPED_TRACE(cut);
        // The cut is made before compression, so the gzip stream itself is complete and the damage
        // is visible in the tar data alone.
        EXPECT_FALSE(WBArchiveUnpacksInside(write(good.substr(0, cut), true)));
    }
    std::string badSize = good;
    // 9 is no octal digit, and the checksum is not computed again, so the header is wrong in two
    // ways.
    std::memcpy(badSize.data() + 124, "99999999999", 11);
    EXPECT_FALSE(WBArchiveUnpacksInside(write(badSize, true)));
    EXPECT_FALSE(WBArchiveUnpacksInside(testing::testRoot() / "no-such-archive.tgz"));
}

// A file handed to a peer moves into the scratch folder: the copy holds the
// source's bytes exactly (whatever the destination held before), and only a
// copy that was made takes the source away.
TEST(WBPeerFileMoveTest, TheCopyReplacesTheDestinationAndOnlyThenTheSourceGoes) {
    const auto dir = testing::testRoot() / "move";
    std::filesystem::create_directories(dir);
    // Gives an empty string for a file that cannot be opened.
    const auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ifstream::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> before; // what the destination held
    };
    // The last row writes 3 bytes over 4096: any part of the old content left behind would show up
    // in the comparison.
    const Case cases[] = {
        {"plain", "archive bytes", std::nullopt},
        {"empty", "", std::nullopt},
        {"shorter than the old copy", "new", std::string(4096, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = dir / (std::string(c.name) + ".src");
        const auto destination = dir / (std::string(c.name) + ".dst");
        std::ofstream(source, std::ofstream::binary) << c.body;
        if (c.before) std::ofstream(destination, std::ofstream::binary) << *c.before;
        prim::Ref<prim::Error> error;
        ASSERT_TRUE(WBCreateMappedFile(destination, source, &error)) << (error ? error->description() : "");
        // Success must leave the error untouched, so callers can test either one.
        EXPECT_FALSE(error);
        EXPECT_EQ(read(destination), c.body);
        EXPECT_FALSE(std::filesystem::exists(source));
    }

    // A file whose size its file system does not tell (procfs says 0) is
    // copied to its end all the same.
    {
        prim::Ref<prim::Error> error;
        const auto destination = dir / "status.dst";
        // A procfs file cannot be removed, yet the call must return true: once the copy is made, a
        // source that stays behind is no failure.
        ASSERT_TRUE(WBCreateMappedFile(destination, "/proc/self/status", &error));
        // rfind from position 0 matches at the very start alone, so this is a "begins with" test.
        EXPECT_EQ(read(destination).rfind("Name:", 0), 0u) << read(destination);
    }

    // Nowhere to write: the error says so and the source stays whole.
    const auto source = dir / "kept.src";
    std::ofstream(source, std::ofstream::binary) << "keep me";
    prim::Ref<prim::Error> error;
    // The parent folder is missing and the call does not create it, hence ENOENT.
    EXPECT_FALSE(WBCreateMappedFile(dir / "no-such-folder" / "dst", source, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_EQ(read(source), "keep me");
    // A missing source is an error too, and makes no destination.
    error = nullptr;
    // The error was cleared first, since the one left from the call before would satisfy the check
    // below.
    EXPECT_FALSE(WBCreateMappedFile(dir / "never.dst", dir / "never.src", &error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(std::filesystem::exists(dir / "never.dst"));
}

} // namespace
} // namespace tessel::brisance
