#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "platform/base/paths.h"
#include "platform/log/log.h"

namespace fs = std::filesystem;
using namespace tessel;

namespace {

struct Device {
    int id;
    std::string description() const { return "Device(" + std::to_string(id) + ")"; }
};

struct Broken {
    std::string description() const { throw std::runtime_error("no"); }
};

struct CString {
    const char* description() const { return nullptr; }
};

// Each case starts from the settings of a fresh process.
class LogFormat : public ::testing::Test {
protected:
    void SetUp() override { log::reloadSettings(); }
    void TearDown() override {
        ::unsetenv("TESSEL_LOG_PRIVATE");
        std::error_code ec;
        fs::remove(paths::root() / "Library/Preferences/Logging/EnablePrivateData", ec);
        log::reloadSettings();
    }
};

} // namespace

TEST_F(LogFormat, ScalarsMatchPrintf) {
    using Value = std::variant<int, unsigned, long, unsigned long, long long, unsigned long long, short,
                               unsigned char, signed char, char, double, const void*>;
    struct Case {
        const char* fmt;
        Value value;
    };
    int object = 0;
    const Case cases[] = {
        {"%d", 42}, {"%d", -42}, {"%i", INT_MIN}, {"%5d|", 42}, {"%-5d|", 42}, {"%05d", -42}, {"%+d", 7},
        {"% d", 7}, {"%.3d", 7}, {"%u", 4000000000u}, {"%u", -1}, {"%x", -1}, {"%d", 4294967295u},
        {"%x", 255}, {"%X", 0xBEEF}, {"%#x", 255}, {"%02x", 5}, {"%08X", 0xABCu}, {"%o", 8}, {"%#o", 8},
        {"%ld", LONG_MIN}, {"%lu", ULONG_MAX}, {"%lx", 0xDEADBEEFCAFEL}, {"%lld", LLONG_MIN},
        {"%llu", ULLONG_MAX}, {"%llX", 0xFFFFFFFFFFULL}, {"%zu", static_cast<unsigned long>(SIZE_MAX)},
        {"%zd", -5L}, {"%jd", static_cast<long>(INTMAX_MAX)}, {"%td", -3L}, {"%hd", static_cast<short>(-3)},
        {"%hd", 70000}, {"%hu", 70000}, {"%hhu", static_cast<unsigned char>(200)}, {"%hhx", 0x1FF},
        {"%hhd", 200}, {"%d", static_cast<signed char>(-1)}, {"%u", static_cast<signed char>(-1)},
        {"%c", 'A'}, {"%3c|", 'z'}, {"%-3c|", 'z'}, {"%d", 'A'}, {"%f", 3.14159}, {"%.3f", 2.0 / 3},
        {"%10.2f|", -1.005}, {"%-10.2f|", 1.5}, {"%+.1f", 2.25}, {"%08.3f", -3.5}, {"%e", 12345.678},
        {"%.2E", 0.000123}, {"%g", 0.0001}, {"%g", 1e-5}, {"%G", 1e20}, {"%#g", 1.0}, {"%.0f", 2.5},
        {"%a", 1.0}, {"%f", 1e300}, {"%p", static_cast<const void*>(&object)},
        {"%p", static_cast<const void*>(nullptr)}, {"%20p|", static_cast<const void*>(&object)},
        {"%-20p|", static_cast<const void*>(&object)},
    };
    for (const auto& c : cases) {
        std::visit(
            [&](auto v) {
                char expected[512];
                std::snprintf(expected, sizeof expected, c.fmt, v);
                EXPECT_EQ(log::format(c.fmt, v), expected) << c.fmt;
            },
            c.value);
    }
}

TEST_F(LogFormat, PublicStringsMatchPrintf) {
    struct Case {
        const char* logFmt;
        const char* printfFmt;
    };
    const Case cases[] = {
        {"%{public}s", "%s"},       {"%{public}-8s|", "%-8s|"}, {"%{public}8s|", "%8s|"},
        {"%{public}.3s", "%.3s"},   {"%{public}8.2s|", "%8.2s|"}, {"[%{public}s]", "[%s]"},
        {"%{public}.0s|", "%.0s|"},
    };
    for (const auto& c : cases) {
        char expected[128];
        std::snprintf(expected, sizeof expected, c.printfFmt, "hello");
        EXPECT_EQ(log::format(c.logFmt, "hello"), expected) << c.logFmt;
        EXPECT_EQ(log::format(c.logFmt, std::string("hello")), expected) << c.logFmt;
    }
    EXPECT_EQ(log::format("100%% of %{public}s", "it"), "100% of it");
    EXPECT_EQ(log::format("%{public}*d|%{public}-*d|", 4, 7, 3, 8), "   7|8  |");
    EXPECT_EQ(log::format("%.*f", 2, 3.14159), "3.14");
}

// Strings and objects are private unless marked public; scalars are public
// unless marked private. The same table is run with private values hidden
// and shown.
TEST_F(LogFormat, PrivacyOfConversionsAndAnnotations) {
    Device device{7};
    auto shared = std::make_shared<Device>(Device{8});
    std::shared_ptr<Device> none;
    auto unique = std::make_unique<Device>(Device{9});
    struct Case {
        const char* what;
        std::function<std::string()> format;
        const char* hidden;
        const char* shown;
    };
    const Case cases[] = {
        {"%s string", [] { return log::format("%s", std::string("alice")); }, "<private>", "alice"},
        {"%s literal", [] { return log::format("name=%s", "alice"); }, "name=<private>", "name=alice"},
        {"%s width", [] { return log::format("%-10s|", "alice"); }, "<private>|", "alice     |"},
        {"public %s", [] { return log::format("%{public}s", "alice"); }, "alice", "alice"},
        {"private %s", [] { return log::format("%{private}s", "alice"); }, "<private>", "alice"},
        {"sensitive %s", [] { return log::format("%{sensitive}s", "alice"); }, "<private>", "alice"},
        {"public+mask", [] { return log::format("%{public, mask.hash}s", "alice"); }, "alice", "alice"},
        {"mask only", [] { return log::format("%{mask.hash}s", "alice"); }, "<private>", "alice"},
        {"private wins", [] { return log::format("%{ public , private }s", "alice"); }, "<private>", "alice"},
        {"%d", [] { return log::format("%d", 5); }, "5", "5"},
        {"private %d", [] { return log::format("%{private}d", 5); }, "<private>", "5"},
        {"sensitive %d", [] { return log::format("%{sensitive}d", 5); }, "<private>", "5"},
        {"sensitive %u with width", [] { return log::format("%{sensitive}4u|", 5u); }, "<private>|", "   5|"},
        {"%f", [] { return log::format("%.1f", 2.5); }, "2.5", "2.5"},
        {"private %x", [] { return log::format("%{private}x", 255); }, "<private>", "ff"},
        {"private %p", [] { return log::format("%{private}p", nullptr); }, "<private>", "(nil)"},
        {"%@ object", [&] { return log::format("%@", device); }, "<private>", "Device(7)"},
        {"public %@", [&] { return log::format("%{public}@", device); }, "Device(7)", "Device(7)"},
        {"public %@ ptr", [&] { return log::format("%{public}@", &device); }, "Device(7)", "Device(7)"},
        {"public %@ shared", [&] { return log::format("%{public}@", shared); }, "Device(8)", "Device(8)"},
        {"public %@ unique", [&] { return log::format("%{public}@", unique); }, "Device(9)", "Device(9)"},
        {"public %@ null", [&] { return log::format("%{public}@", none); }, "(null)", "(null)"},
        {"%@ null", [&] { return log::format("%@", none); }, "<private>", "(null)"},
        {"%@ string", [] { return log::format("%@", std::string("bob")); }, "<private>", "bob"},
        {"%s object", [&] { return log::format("%{public}s", device); }, "Device(7)", "Device(7)"},
        {"%d string", [] { return log::format("%d", "bob"); }, "<private>", "bob"},
        {"%s number", [] { return log::format("%s", 12); }, "12", "12"},
        {"null char*", [] { return log::format("%{public}s", static_cast<const char*>(nullptr)); }, "(null)", "(null)"},
        {"path", [] { return log::format("%{public}s", fs::path("/a/b")); }, "/a/b", "/a/b"},
        {"throwing", [] { return log::format("%{public}@", Broken{}); }, "<description failed>", "<description failed>"},
        {"null description", [] { return log::format("%{public}@", CString{}); }, "(null)", "(null)"},
        {"two", [] { return log::format("%s=%d", "k", 1); }, "<private>=1", "k=1"},
        // A device address as the stack logs it: the text stands for the
        // bytes, and the arguments after it keep their places.
        {"address %P", [] { return log::format("%{private,bluetooth:BD_ADDR}.6P state %s to %{public}s", "00:1b:dc:0f:a2:31", "idle", "up"); },
         "<private> state <private> to up", "00:1b:dc:0f:a2:31 state idle to up"},
        {"public %P", [] { return log::format("[%{public}.6P] %d", "00:1b:dc:0f:a2:31", 5); }, "[00:1b:dc:0f:a2:31] 5",
         "[00:1b:dc:0f:a2:31] 5"},
    };
    for (bool show : {false, true}) {
        log::setShowPrivateValues(show);
        for (const auto& c : cases) EXPECT_EQ(c.format(), show ? c.shown : c.hidden) << c.what << " show=" << show;
    }
}

TEST_F(LogFormat, EverySettingShowsPrivateValues) {
    const fs::path flag = paths::root() / "Library/Preferences/Logging/EnablePrivateData";
    struct Case {
        const char* what;
        std::function<void()> enable;
    };
    const Case cases[] = {
        {"api", [] { log::setShowPrivateValues(true); }},
        {"environment",
         [] {
             ::setenv("TESSEL_LOG_PRIVATE", "1", 1);
             log::reloadSettings();
         }},
        {"file",
         [&] {
             ASSERT_TRUE(paths::ensureDirectory(flag.parent_path()));
             std::ofstream(flag).put('\n');
             log::reloadSettings();
         }},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(log::format("%s", "secret"), "<private>") << c.what;
        c.enable();
        EXPECT_TRUE(log::showPrivateValues()) << c.what;
        EXPECT_EQ(log::format("%s", "secret"), "secret") << c.what;
        // Turning the source off again and reloading hides them once more.
        ::unsetenv("TESSEL_LOG_PRIVATE");
        std::error_code ec;
        fs::remove(flag, ec);
        log::reloadSettings();
        EXPECT_EQ(log::format("%s", "secret"), "<private>") << c.what;
    }
}

TEST_F(LogFormat, RegisteredFormatters) {
    log::registerFormatter("bluetooth:ZB_STATUS", [](const log::FormatterValue& v) -> std::string {
        if (const auto* u = std::get_if<std::uint64_t>(&v)) {
            switch (*u) {
            case 0: return "ZB_SUCCESS";
            case 3: return "ZB_TIMEOUT";
            }
            return "ZB_STATUS(" + std::to_string(*u) + ")";
        }
        if (const auto* i = std::get_if<std::int64_t>(&v)) return "signed(" + std::to_string(*i) + ")";
        if (const auto* s = std::get_if<std::string>(&v)) return "text(" + *s + ")";
        return "other";
    });
    log::registerFormatter("test:throws", [](const log::FormatterValue&) -> std::string {
        throw std::runtime_error("broken");
    });

    log::setShowPrivateValues(false);
    EXPECT_EQ(log::format("status %{bluetooth:ZB_STATUS}u", 3u), "status ZB_TIMEOUT");
    EXPECT_EQ(log::format("%{bluetooth:ZB_STATUS}u", 0), "ZB_SUCCESS");
    EXPECT_EQ(log::format("%{public, bluetooth:ZB_STATUS}u", 42u), "ZB_STATUS(42)");
    EXPECT_EQ(log::format("%{bluetooth:ZB_STATUS}d", -2), "signed(-2)");
    EXPECT_EQ(log::format("%{private,bluetooth:ZB_STATUS}u", 3u), "<private>");
    EXPECT_EQ(log::format("%{bluetooth:ZB_STATUS}s", "x"), "<private>");
    EXPECT_EQ(log::format("%{public,bluetooth:ZB_STATUS}s", "x"), "text(x)");
    EXPECT_EQ(log::format("%{bluetooth:ZB_STATUS}12u|", 0u), "  ZB_SUCCESS|");
    EXPECT_EQ(log::format("%{bluetooth:NOPE}u", 3u), "3");
    EXPECT_EQ(log::format("%{test:throws}u", 3u), "3");

    log::setShowPrivateValues(true);
    EXPECT_EQ(log::format("%{private,bluetooth:ZB_STATUS}u", 3u), "ZB_TIMEOUT");

    log::unregisterFormatter("bluetooth:ZB_STATUS");
    EXPECT_EQ(log::format("%{bluetooth:ZB_STATUS}u", 3u), "3");
}

TEST_F(LogFormat, BadFormatsNeverCrash) {
    struct Case {
        std::string fmt;
        std::string expected;
    };
    const Case cases[] = {
        {"%", "%"},
        {"abc%", "abc%"},
        {"%y", "%y"},
        {"%5", "%5"},
        {"%ll", "%ll"},
        {"%{public", "%{public"},
        {"%{public}", "%{public}"},
        {"%{}d", "1"},
        {"%n", "%n"},
        {"%-+ #0'*.*lld", "<missing>"}, // both arguments went to * and .*
        {"%d %d %d", "1 2 <missing>"},
        {"%s and %@", "1 and 2"}, // numbers stay public whatever the conversion
        {"no conversions", "no conversions"},
        {std::string("a\0%d", 4), std::string("a\0" "1", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(log::format(c.fmt, 1, 2), c.expected) << c.fmt;
    EXPECT_EQ(log::format("%s"), "<missing>");
    EXPECT_EQ(log::format("%*d", "wide", 5), "5");
    // Widths and precisions beyond reason are capped, not obeyed.
    EXPECT_LE(log::format("%99999999999999999999d", 1).size(), 1024u);
    EXPECT_LE(log::format("%.99999999f", 1.0).size(), 600u);
    EXPECT_LE(log::format("%*d", INT_MIN, 1).size(), 1024u);
}

TEST_F(LogFormat, LongMessagesAreCutAtACharacter) {
    std::string ascii = log::format("%{public}s", std::string(20000, 'a'));
    EXPECT_EQ(ascii.size(), log::kMaxMessageBytes + 3);
    EXPECT_EQ(ascii.substr(ascii.size() - 3), "\xE2\x80\xA6");

    // "a" then two-byte characters: the cut falls inside one, which goes whole.
    std::string text = "a";
    for (int i = 0; i < 10000; ++i) text += "\xC3\xA9";
    std::string cut = log::format("%{public}s", text);
    ASSERT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
    std::string kept = cut.substr(0, cut.size() - 3);
    EXPECT_EQ(kept.size(), log::kMaxMessageBytes - 1);
    EXPECT_EQ(kept, text.substr(0, kept.size()));

    EXPECT_EQ(log::format("%{public}s", std::string(log::kMaxMessageBytes, 'b')).size(), log::kMaxMessageBytes);
}

// Messages of plain conversions are made by a short path that hands any
// other message to the full formatter; a message that starts plain and turns
// out not to be must come out whole and once, with each description asked
// for once.
TEST_F(LogFormat, MessagesThatStartPlainAndTurnOutNotToBeComeOutOnce) {
    int described = 0;
    struct Counted {
        int* calls;
        std::string description() const {
            ++*calls;
            return "counted";
        }
    };
    log::setShowPrivateValues(false);
    EXPECT_EQ(log::format("%{public}s has %d items, %5d|", "box", 3, 7), "box has 3 items,     7|");
    EXPECT_EQ(log::format("%{public}s then %{public}@", "plain", Counted{&described}), "plain then counted");
    EXPECT_EQ(described, 1);
    EXPECT_EQ(log::format("%u%% of %{public}s, %s", 5u, "all", 12), "5% of all, 12");
    EXPECT_EQ(log::format("%{public}s%{public}%", "x", 1), "x%");
    EXPECT_EQ(log::format("%d and %d", 1), "1 and <missing>");
    EXPECT_EQ(log::format("%{public}s %{ public }s", "a", "b"), "a b");
    EXPECT_EQ(log::format("%x %u %d", -1, static_cast<short>(-1), 'A'), "ffffffff 4294967295 65");
    EXPECT_EQ(log::format("%{private}d %{public}s %s", 4, "seen", std::string("hidden")), "<private> seen <private>");
    log::setShowPrivateValues(true);
    EXPECT_EQ(log::format("%{private}d %{public}s %s", 4, "seen", std::string("shown")), "4 seen shown");
}

// Text and values of every length from empty to well past the short-piece
// sizes, before, between and after directives, with a '%' at every place
// around the first 16 characters of a run of text: each comes out whole.
TEST_F(LogFormat, PiecesOfEveryLengthComeOutWhole) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    struct Case {
        std::string fmt;
        std::string expected;
    };
    for (std::size_t n = 0; n <= 40; ++n) {
        const std::string t = letters.substr(0, n);
        const std::string v = letters.substr(letters.size() - n);
        const Case withNumber[] = {
            {t, t}, {t + "%d", t + "-7"}, {"%d" + t, "-7" + t}, {t + "%%" + t, t + "%" + t}, {t + "%d" + t, t + "-7" + t},
        };
        for (const auto& c : withNumber) EXPECT_EQ(log::format(c.fmt, -7), c.expected) << c.fmt;
        const Case withText[] = {
            {"%{public}s", v}, {t + "%{public}s" + t, t + v + t}, {"[%{public}s]" + t + "%u", "[" + v + "]" + t + "42"},
        };
        for (const auto& c : withText) {
            EXPECT_EQ(log::format(c.fmt, v, 42u), c.expected) << c.fmt;
            EXPECT_EQ(log::format(c.fmt, v.c_str(), 42u), c.expected) << c.fmt;
        }
    }
}
