// The loader's units in-process: the NVRAM normaliser, the regulatory
// table search, the file copies and the command line.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/base/paths.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/legacy_driver.h"
#include "wifi/fwloader/FirmwareLoader/skeinboot_normalize.h"
#include "wifi/fwloader/skeinboot.h"
#include "wifi/fwloader/skeinboot_files.h"

namespace fs = std::filesystem;
namespace prim = tessel::prim;
using namespace skeinboot;

namespace {

// The normaliser over a text; nullopt when it refuses.
std::optional<std::string> normalized(const std::string& text) {
    // The normaliser works in place, so the text is copied into a buffer of its own; the call is
    // given the text's length, not the buffer's. Two spare bytes can be needed: "a=1\nb=2" has 7
    // bytes and becomes "a=1\0b=2\0\0" with 9.
    std::vector<uint8_t> buffer(text.begin(), text.end());
    // A nonzero fill makes a terminator that is counted in the length but was not written show up
    // as 0xee in the comparison; zeros would hide it.
    buffer.resize(text.size() + 2, 0xee); // the terminators' room, not yet written
    size_t length = 0;
    if (!normalizeNVRAM(buffer.data(), text.size(), &length)) return std::nullopt;
    EXPECT_LE(length, text.size() + 2);
    return std::string(reinterpret_cast<const char*>(buffer.data()), length);
}

using namespace std::string_literals;

struct NormalizeCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(NormalizeNVRAM, EntriesBecomeNULTerminatedTextEndingInTwoNULs) {
    // In "key=a \t b" the first blank is kept, the TAB is dropped but ends the blank run, and so
    // the second blank is kept too. In "key=a    b" nothing breaks the run and one blank stays. A
    // removed key is matched as a prefix of the entry, so "nocrcx=1" goes as well, while "noc" is
    // shorter than "nocrc" and stays.
    const NormalizeCase cases[] = {
        {"two lines", "a=1\nb=2\n", "a=1\0b=2\0\0"s},
        {"no final line end", "a=1\nb=2", "a=1\0b=2\0\0"s},
        {"CR LF line ends", "a=1\r\nb=2\r\n", "a=1\0b=2\0\0"s},
        {"NUL ends an entry", "a=1\0b=2\0"s, "a=1\0b=2\0\0"s},
        {"leading blanks and control characters", "  \t\x01 a=1\n", "a=1\0\0"s},
        {"run of blanks shrinks to one", "key=a    b\n", "key=a b\0\0"s},
        {"TAB inside an entry is dropped", "key=a\tb\n", "key=ab\0\0"s},
        {"TAB clears the blank run", "key=a \t b\n", "key=a  b\0\0"s},
        {"blank before the line end becomes the terminator", "key=1   \nx=2\n", "key=1\0x=2\0\0"s},
        {"comment line gives nothing", "# a comment\nboardtype=0x1234\n", "boardtype=0x1234\0\0"s},
        {"control characters 1-8, 11, 12 inside are kept", "k=\x01\x08\x0b\x0c\n", "k=\x01\x08\x0b\x0c\0\0"s},
        {"removed keys", "macaddr=00:11\nnocrc=1\nil0macaddr=1\nnvramver=2\nmoduleid=3\nboardtype=0x1234\n",
         "boardtype=0x1234\0\0"s},
        {"a removed key as a prefix", "nocrcx=1\nkeep=1\n", "keep=1\0\0"s},
        {"a key longer than the entry does not match", "noc\nmacaddr\n", "noc\0\0"s},
        {"a comment after text ends the entry", "ccode=US # country\nrev=2\n", "ccode=US\0rev=2\0\0"s},
        {"a comment right after text", "ccode=US#x\nrev=2\n", "ccode=US\0rev=2\0\0"s},
        {"a removed key before a comment", "macaddr=1 # mine\nrev=2\n", "rev=2\0\0"s},
        {"a removed key without its line end", "rev=2\nmoduleid=3", "rev=2\0\0"s},
        {"a blank at the end of the text", "rev=2 ", "rev=2\0\0"s},
    };
    for (const auto& c : cases) {
        auto out = normalized(c.input);
        ASSERT_TRUE(out) << c.name;
        EXPECT_EQ(*out, c.expected) << c.name;
    }
}

TEST(NormalizeNVRAM, TheEdgeCaseOfTwoLinesIsNineBytes) {
    auto out = normalized("a=1\nb=2\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 9u);
}

TEST(NormalizeNVRAM, RefusesWhatTheDriverCannotTake) {
    // Input and output each have a lower limit. "a\n" fails for having fewer than 3 bytes;
    // "\n\n\na\n" has 5, but yields just "a" and its NUL, and 2 bytes are too little output. The
    // byte 0xe9 stands after a good first line and still refuses the whole text.
    const NormalizeCase cases[] = {
        {"empty", "", ""},
        {"two bytes", "a\n", ""},
        {"a byte above 0x7F", "boardtype=0x1234\nname=caf\xe9\n", ""},
        {"only a comment", "# nothing here\n", ""},
        {"only removed keys", "macaddr=1\nnocrc=1\n", ""},
        {"two bytes written", "\n\n\na\n", ""},
    };
    for (const auto& c : cases) EXPECT_FALSE(normalized(c.input)) << c.name;
    size_t length = 0;
    EXPECT_FALSE(normalizeNVRAM(nullptr, 10, &length));
}

// The rules stated one byte at a time, as plainly as they read: the
// normaliser, whatever way it goes over the bytes, must give the same.
std::optional<std::string> normalizedByteByByte(const std::string& text) {
    // Three states: between entries blanks and control characters are skipped, in an entry
    // characters are collected, in a comment a line end is awaited. An entry is tested for a
    // removed key once it is complete. A rule changed in the normaliser has to change here too, or
    // the comparison over mixed texts fails.
    if (text.size() < 3) return std::nullopt;
    // Bytes above 0x7F are refused before the main loop, so the comparisons there see no negative
    // values where plain char is signed.
    for (unsigned char c : text)
        if (c > 0x7f) return std::nullopt;
    constexpr std::string_view removedKeys[] = {"macaddr", "nocrc", "il0macaddr", "nvramver", "moduleid"};
    enum { Between, InEntry, Comment } state = Between;
    std::string out, entry;
    bool blank = false;
    auto endEntry = [&] {
        bool removed = false;
        for (auto key : removedKeys) removed = removed || entry.starts_with(key);
        if (!removed) {
            // For "key=1   \n" the entry is "key=1 " with the flag set, and dropping one character
            // gives "key=1". A TAB clears the flag, so "a \t\n" keeps its blank. An entry starts
            // with a character above the blank, so pop_back has something to remove.
            if (blank) entry.pop_back();
            out += entry;
            out += '\0';
        }
        entry.clear();
        blank = false;
    };
    for (char c : text) {
        const bool lineEnd = c == 0 || c == '\n' || c == '\r';
        if (state == Between) {
            // The comment sign is tested first because '#' (0x23) also passes the test for '!'
            // (0x21) and above. Line ends, TABs and blanks lie below '!', so empty lines and
            // leading space give no entry, while DEL (0x7F) starts one.
            if (c == '#') state = Comment;
            else if (static_cast<unsigned char>(c) >= '!') entry += c, state = InEntry;
        } else if (state == Comment) {
            if (lineEnd) state = Between;
        } else if (lineEnd) {
            endEntry();
            state = Between;
        } else if (c == '#') {
            endEntry();
            state = Comment;
        } else if (c == '\t') {
            blank = false;
        } else if (c == ' ') {
            if (!blank) entry += c;
            blank = true;
        } else {
            entry += c;
            blank = false;
        }
    }
    if (state == InEntry) endEntry();
    // Two bytes are a single one-character entry with its NUL, which is refused just like the zero
    // bytes left by comments and removed keys.
    if (out.size() <= 2) return std::nullopt;
    if (out.back() != 0) out += '\0';
    if (out[out.size() - 2] != 0) out += '\0';
    return out;
}

TEST(NormalizeNVRAM, GivesWhatTheRulesByteByByteGiveOverMixedTexts) {
    // Pieces that meet every rule at every place: removed keys and their
    // prefixes, blank runs, TABs, comments, each line end, control bytes,
    // DEL, and now and then a byte that refuses the file.
    const std::string pieces[] = {"macaddr", "nocrc", "il0macaddr", "nvramver", "moduleid", "mac", "noc", "il0",
                                  "m", "n", "i", "key", "=", "0x1f", ",", " ", "   ", "\t", " \t ", "\n", "\r\n",
                                  "\r", std::string(1, '\0'), "#", "# c\n", "\x01", "\x0b", "\x7f", "\x1f"};
    // The fixed seed brings a failure back on the next run with the same standard library; the
    // distributions, unlike the engine, may give other values under another.
    std::mt19937 random(20260102);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), count(0, 40), odds(0, 99);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (size_t n = count(random); n > 0; --n) text += pieces[pick(random)];
        if (odds(random) == 0) text.insert(text.size() / 2, 1, '\x80');
        ASSERT_EQ(normalized(text), normalizedByteByByte(text)) << ::testing::PrintToString(text);
    }
}

TEST(NormalizeNVRAM, TheFixtureBoardFiles) {
    auto read = [](const char* board) {
        // Read as bytes, so line ends and NULs reach the normaliser unchanged. A fixture that
        // cannot be opened reads as an empty text, which is refused, and the comparison fails.
        std::ifstream in(tessel::wifidriver::legacyFixture(std::string("firmware/") + board + "/nvram.txt"),
                         std::ifstream::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(normalized(read("boardA")), "boardtype=0x1234\0sromrev=11\0ccode=US\0xtalfreq=37400\0\0"s);
    EXPECT_EQ(normalized(read("boardB")), "boardtype=0x0777\0boardrev=0x1101\0aa2g=3\0\0"s);
}

struct PairCase {
    const char* text;
    const char* key;
    std::optional<int64_t> value;
    bool matches;
};

TEST(RegulatorySearch, AKeyIsFollowedByItsNumbers) {
    // In "_C-1_2_R-5" the key C has the alternatives 1 and 2, and "_R" ends its list, so R has 5
    // alone. Numbers are compared whole, which is why 12 does not match 2. The twenty nines exceed
    // a 64-bit integer and must give no match.
    const PairCase cases[] = {
        {"_C-2.clmb", "C", 2, true},
        {"_C-1_2.clmb", "C", 2, true},   // the second alternative
        {"_C-12.clmb", "C", 2, false},   // 12 is not 2
        {"_C-1_2_R-5.clmb", "R", 5, true},
        {"_C-1_2_R-5.clmb", "R", 2, false},
        {"_C2.clmb", "C", 2, false},     // no "-" right after the key
        {"_Cx2.clmb", "C", 2, false},
        {"_C-1-2.clmb", "C", 2, false},  // only "_" starts another number
        {"_C-.clmb", "C", 0, false},     // no digits
        {"_C-0.clmb", "C", 0, true},
        {"_X-2.clmb", "C", 2, false},    // the key is not there
        {"_C-2", "C", 2, true},          // the numbers run to the end
        {"_C-99999999999999999999", "C", 2, false},
        {"_C-2.clmb", "C", std::nullopt, false}, // a value that is not an integer
        {"_C-2.clmb", "C", -2, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extensionPairMatches(c.text, c.key, c.value), c.matches) << c.text << " " << c.key;
}

TEST(RegulatorySearch, TheEntryTextNamesDirectoryStemAndExtension) {
    auto name = splitRegulatoryValue("boardA/regulatory.clmb");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->directory, "/usr/share/firmware/wifi/boardA/");
    EXPECT_EQ(name->stem, "regulatory");
    EXPECT_EQ(name->extension, "clmb");
    // The limit of 255 counts the whole value: 248 characters of directory and the 7 of "/s.clmb"
    // just fit, and one more is refused. The 200-character stem passes because its value has 212
    // in all. An extension needs 3 to 10 characters.
    const struct {
        std::string value;
        bool ok;
    } cases[] = {
        {"regulatory.clmb", false},          // no directory
        {"boardA/regulatory", false},        // no extension
        {"boardA/regulatory.cl", false},     // extension under 3 characters
        {"boardA/regulatory.bin", true},
        {"boardA/regulatory.abcdefghij", true},
        {"boardA/regulatory.abcdefghijk", false}, // extension over 10
        {"boardA/" + std::string(200, 's') + ".clmb", true},  // the stem has no limit of its own
        {std::string(248, 'd') + "/s.clmb", true},           // 255 characters
        {std::string(249, 'd') + "/s.clmb", false},          // over 255
    };
    for (const auto& c : cases) EXPECT_EQ(splitRegulatoryValue(c.value).has_value(), c.ok) << c.value;
}

TEST(RegulatorySearch, EntriesMatchStemExtensionAndEveryPair) {
    const RegulatoryName name{"/usr/share/firmware/wifi/boardA/", "regulatory", "clmb"};
    const ExtensionPairs pairs = {{"C", 2}, {"R", 5}};
    EXPECT_TRUE(regulatoryEntryMatches("regulatory_C-1_2_R-5.clmb", name, pairs));
    EXPECT_FALSE(regulatoryEntryMatches("regulatory_C-12_R-5.clmb", name, pairs));
    EXPECT_FALSE(regulatoryEntryMatches("regulatory_C-2_R-6.clmb", name, pairs));
    EXPECT_FALSE(regulatoryEntryMatches("regulatory_C-2_R-5.txcb", name, pairs)) << "other extension";
    EXPECT_FALSE(regulatoryEntryMatches("other_C-2_R-5.clmb", name, pairs)) << "other stem";
    EXPECT_TRUE(regulatoryEntryMatches("regulatory.clmb", name, {})) << "no pairs: stem, extension, 3 characters";
    // The entry is 4 characters longer than the stem, but just 2 of them follow it, so the count
    // has to start where the stem ends; subtracting the lengths would accept it.
    EXPECT_FALSE(regulatoryEntryMatches("xxregulatoryab", {"", "regulatory", "ab"}, {})) << "under 3 after the stem";
}

// A directory below the firmware directory holding `names` (100 bytes each).
std::string makeBoard(const std::string& board, const std::vector<std::string>& names) {
    const fs::path dir = tessel::paths::resolve("usr/share/firmware/wifi/" + board);
    fs::create_directories(dir);
    for (const auto& n : names) std::ofstream(dir / n) << std::string(100, 'x');
    return board;
}

// Each call of uniqueBoard takes the next number. The tests share one root, and a file left in a
// common directory could become a second match, which turns a found path into none.
std::atomic<int> gBoard{0};
std::string uniqueBoard() { return "board" + std::to_string(gBoard.fetch_add(1)); }

TEST(RegulatorySearch, ExactlyOneMatchingFileGivesThePath) {
    // The values are four bytes with the lowest first: 02 00 00 00 is 2. The explicit length is
    // needed, because a string built from the literal alone would end at its first NUL and hold
    // one byte.
    auto extensions = prim::dict({{"C", prim::bytes(std::string("\x02\0\0\0", 4))},
                                  {"R", prim::bytes(std::string("\x05\0\0\0", 4))}});
    const std::string one = makeBoard(uniqueBoard(), {"regulatory_C-1_2_R-5.clmb", "regulatory_C-12_R-5.clmb"});
    EXPECT_EQ(createFileNameWithKeyAndExtension(one + "/regulatory.clmb", extensions.get()),
              "/usr/share/firmware/wifi/" + one + "/regulatory_C-1_2_R-5.clmb");
    const std::string two = makeBoard(uniqueBoard(), {"regulatory_C-2_R-5.clmb", "regulatory_C-1_2_R-5_b.clmb"});
    EXPECT_EQ(createFileNameWithKeyAndExtension(two + "/regulatory.clmb", extensions.get()), std::nullopt)
        << "two matches give no path";
    const std::string none = makeBoard(uniqueBoard(), {"regulatory_C-3_R-5.clmb"});
    EXPECT_EQ(createFileNameWithKeyAndExtension(none + "/regulatory.clmb", extensions.get()), std::nullopt);
    EXPECT_EQ(createFileNameWithKeyAndExtension("missing-board/regulatory.clmb", extensions.get()), std::nullopt);
    // Read as 2, this one byte would select a single file in the first directory, so the absent
    // path shows that the value itself was refused.
    auto shortValue = prim::dict({{"C", prim::bytes(std::string("\x02", 1))}});
    EXPECT_EQ(createFileNameWithKeyAndExtension(one + "/regulatory.clmb", shortValue.get()), std::nullopt)
        << "a value without its four bytes matches nothing";
}

TEST(RegulatorySearch, ThePathFoundFitsTheDriversFieldWithItsTerminator) {
    // The path is the firmware directory, the board, "/" and the entry.
    const auto entryFor = [](const std::string& board, size_t pathLength) {
        // `fixed` is what stands before the entry's name; the 15 below is "regulatory" (10) plus
        // ".clmb" (5). With a fixed part of 32 characters and a path of 254, 207 p's fill the gap.
        // A `pathLength` under `fixed` + 15 would wrap the unsigned subtraction.
        const size_t fixed = std::string(kFirmwareDirectory).size() + board.size() + 1;
        return "regulatory" + std::string(pathLength - fixed - 15, 'p') + ".clmb";
    };
    const std::string fits = uniqueBoard();
    makeBoard(fits, {entryFor(fits, 254)});
    // No extensions are passed, so stem and extension alone decide, and the file of p's matches.
    // 254 characters and the NUL take 255 bytes.
    auto found = createFileNameWithKeyAndExtension(fits + "/regulatory.clmb", nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 254u);
    const std::string over = uniqueBoard();
    makeBoard(over, {entryFor(over, 255)});
    EXPECT_EQ(createFileNameWithKeyAndExtension(over + "/regulatory.clmb", nullptr), std::nullopt);
}

TEST(LoaderFiles, PathsStayBelowTheRoot) {
    EXPECT_EQ(hostPath("/usr/share/firmware/wifi/a.bin"), tessel::paths::root() / "usr/share/firmware/wifi/a.bin");
    EXPECT_EQ(hostPath("usr/x"), tessel::paths::root() / "usr/x");
    // Four steps up from the wifi directory lead back to the root itself, so this path would still
    // end inside it. It has to come back empty all the same, as does an empty name.
    EXPECT_TRUE(hostPath("/usr/share/firmware/wifi/../../../../etc/passwd").empty());
    EXPECT_TRUE(hostPath("").empty());
}

TEST(LoaderFiles, ACopyFailsForAFileLargerThanItsBuffer) {
    const std::string board = makeBoard(uniqueBoard(), {"table.bin"}); // 100 bytes
    const std::string path = "/usr/share/firmware/wifi/" + board + "/table.bin";
    std::vector<uint8_t> buffer(100, 0);
    // `length` goes in as the buffer's size and comes out as the number of bytes copied. 99 is one
    // short for the 100-byte file.
    uint64_t length = 99;
    EXPECT_FALSE(copyDataFromFile(path, buffer.data(), &length));
    EXPECT_EQ(buffer[0], 0) << "nothing written past a too small buffer";
    length = 100;
    ASSERT_TRUE(copyDataFromFile(path, buffer.data(), &length));
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(buffer[99], 'x');
    EXPECT_FALSE(copyDataFromFile(path, nullptr, &length));
    EXPECT_FALSE(copyDataFromFile("/usr/share/firmware/wifi/none.bin", buffer.data(), &length));
    int64_t size = 0;
    EXPECT_TRUE(getFileSize(path, &size));
    EXPECT_EQ(size, 100);
    EXPECT_FALSE(getFileSize("/usr/share/firmware/wifi/none.bin", &size));
}

TEST(LoaderFiles, AShortReadFails) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The ten bytes stay in the pipe after its write end is closed. Closing it matters: a reader
    // that wants 20 then meets the end of the data, whereas with the end still open it would wait
    // for more and the test would hang.
    ASSERT_EQ(::write(fds[1], "0123456789", 10), 10);
    ::close(fds[1]);
    uint8_t buffer[20] = {};
    EXPECT_FALSE(readWhole(fds[0], "pipe", buffer, sizeof buffer)) << "10 of 20 bytes";
    ::close(fds[0]);
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "0123456789", 10), 10);
    ::close(fds[1]);
    EXPECT_TRUE(readWhole(fds[0], "pipe", buffer, 10));
    ::close(fds[0]);
}

// A file below the firmware directory whose name, relative to it, has
// exactly `length` characters.
std::string fileNamedWithLength(const std::string& board, size_t length) {
    // The 100-character directory splits the name, because common file systems limit one component
    // to 255. For "board7" 108 characters stand before the padding, and 147 f's bring the name to
    // 255. `length` must not be below the size of that first part, or the subtraction wraps.
    std::string name = board + "/" + std::string(100, 'd') + "/";
    name += std::string(length - name.size(), 'f');
    const fs::path path = tessel::paths::resolve("usr/share/firmware/wifi/" + name);
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return name;
}

TEST(LoaderFiles, ARequestedNameHoldsAtMost255Characters) {
    const std::string board = uniqueBoard();
    const std::string longest = fileNamedWithLength(board, 255), over = fileNamedWithLength(board, 256);
    int32_t index = 7;
    // The name that is too long comes first: a search without the limit would take it and report
    // index 0.
    auto files = prim::array({prim::dict({{"Firmware", over}}), prim::dict({{"Firmware", longest}})});
    EXPECT_EQ(findRequestedFile(files.get(), "Firmware", &index), "/usr/share/firmware/wifi/" + longest);
    EXPECT_EQ(index, 1) << "the 256-character name is passed over although its file exists";
}

TEST(LoaderFiles, TheFirstEntryWhoseFileExistsIsTaken) {
    const std::string board = makeBoard(uniqueBoard(), {"fw.bin"});
    // The index is the position in the given array: the missing file, the text and the dictionary
    // without a Firmware entry are passed over but still counted, which gives 3.
    auto files = prim::array({prim::dict({{"Firmware", board + "/missing.bin"}}), prim::str("not a dictionary"),
                              prim::dict({{"NVRAM", board + "/fw.bin"}}), prim::dict({{"Firmware", board + "/fw.bin"}})});
    int32_t index = 7;
    EXPECT_EQ(findRequestedFile(files.get(), "Firmware", &index), "/usr/share/firmware/wifi/" + board + "/fw.bin");
    EXPECT_EQ(index, 3);
    EXPECT_EQ(findRequestedFile(files.get(), "TxCap", &index), std::nullopt);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(findRequestedFile(nullptr, "Firmware", &index), std::nullopt);
}

struct OptionsCase {
    std::vector<std::string> args;
    bool ok;
};

Options parse(const std::vector<std::string>& args, bool* ok) {
    // argv needs writable characters, so the pointers refer to local copies. They are taken once
    // `copy` has its final size, since growing the vector could move the strings' characters.
    std::vector<char*> argv;
    std::string program = "skeinboot";
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    Options o;
    *ok = parseOptions(int(argv.size()), argv.data(), &o);
    return o;
}

TEST(LoaderOptions, TheCommandLine) {
    bool ok = false;
    Options o = parse({"-F", "/fw/Board_MFG.bin", "-N/fw/nvram.txt", "-fr"}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(o.firmwarePath, "/fw/Board_MFG.bin");
    EXPECT_TRUE(o.manufacturing) << "mfg in any case";
    EXPECT_EQ(o.nvramPath, "/fw/nvram.txt");
    EXPECT_TRUE(o.printOnly);
    EXPECT_TRUE(o.force);
    EXPECT_FALSE(o.regulatoryGiven);
    o = parse({"-R", "/r.clmb", "-T", "/t.bin", "-F", "/fw/board.bin"}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(o.regulatoryGiven);
    EXPECT_TRUE(o.txCapGiven);
    EXPECT_EQ(o.regulatoryPath, "/r.clmb");
    EXPECT_FALSE(o.manufacturing);
    for (const char* path : {"/fw/mfg", "/fw/board-Mfg", "/fw/board_mfg.bin"}) {
        EXPECT_TRUE(parse({"-F", path}, &ok).manufacturing) << path;
    }
    EXPECT_FALSE(parse({"-F", "/fw/m-f-g.bin"}, &ok).manufacturing);
    // A path may have 255 characters but not 256. In the last row "operand" ends the options, so
    // the unknown "-x" behind it is not examined. An empty command line is valid.
    const OptionsCase usage[] = {
        {{"-x"}, false}, {{"-F"}, false}, {{"-N"}, false}, {{"-R"}, false}, {{"-T"}, false},
        {{"-fz"}, false}, {{"-F", std::string(256, 'a')}, false}, {{"-F", std::string(255, 'a')}, true},
        {{}, true}, {{"-f", "operand", "-x"}, true},
    };
    for (const auto& c : usage) {
        parse(c.args, &ok);
        EXPECT_EQ(ok, c.ok) << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST(LoaderOptions, TheUsageText) {
    const std::string text = usageText();
    EXPECT_TRUE(text.starts_with("\nUsage:\n\n  -F <filename> [\"mfg\"]\n                    uploads firmware data from a "
                                 "file \n"));
    EXPECT_NE(text.find("\n  -N <filename>     uploads nvram data from a file\n                    <filename>  "
                        "specifies the path to a text file of NVRAM data\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n  -r                Force to load Firmware\n\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("Force to load Firmware\n\n"));
}

TEST(LoaderOptions, LoggingEnabledValues) {
    // Numbers and texts enable logging when their number is not zero, so "2" does and "0" does
    // not. "yes" holds no number and leaves it off, as do a null value and an array.
    EXPECT_TRUE(loggingValueEnabled(prim::num(1).get()));
    EXPECT_FALSE(loggingValueEnabled(prim::num(0).get()));
    EXPECT_TRUE(loggingValueEnabled(prim::boolean(true).get()));
    EXPECT_FALSE(loggingValueEnabled(prim::boolean(false).get()));
    EXPECT_TRUE(loggingValueEnabled(prim::str("2").get()));
    EXPECT_FALSE(loggingValueEnabled(prim::str("0").get()));
    EXPECT_FALSE(loggingValueEnabled(prim::str("yes").get()));
    EXPECT_FALSE(loggingValueEnabled(nullptr));
    EXPECT_FALSE(loggingValueEnabled(prim::array({1}).get()));
}

} // namespace
