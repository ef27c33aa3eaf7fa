#include "platform/foundation/gnd_url.h"

#include <gtest/gtest.h>

using tessel::gnd::GndPercentDecode;
using tessel::gnd::GndPercentEncode;
using tessel::gnd::GndURL;
using tessel::gnd::GndURLCharacterSet;
using tessel::gnd::GndURLComponents;
using tessel::gnd::GndURLQueryItem;

namespace {

struct ParseCase {
    const char* text;
    const char* scheme;
    std::optional<std::string> user, password, host;
    std::optional<uint16_t> port;
    const char* path;
    std::optional<std::string> query, fragment;
};

TEST(GndURL, ParsesComponents) {
    const ParseCase cases[] = {
        {"http://ann:s%40cret@mail.example:8080/a%20b/c?x=1&y#frag", "http", "ann", "s@cret", "mail.example", 8080,
         "/a b/c", "x=1&y", "frag"},
        {"x-corvex-mail://message/12?uuid=A%26B", "x-corvex-mail", {}, {}, "message", {}, "/12", "uuid=A%26B", {}},
        {"mailto:ann@x.example?subject=Hi", "mailto", {}, {}, {}, {}, "ann@x.example", "subject=Hi", {}},
        {"file:///tmp/a%20file", "file", {}, {}, "", {}, "/tmp/a file", {}, {}},
        {"imap://[2001:db8::1]:993/INBOX", "imap", {}, {}, "[2001:db8::1]", 993, "/INBOX", {}, {}},
        {"x-corvex-mail-reply:", "x-corvex-mail-reply", {}, {}, {}, {}, "", {}, {}},
        {"relative/path?q", "", {}, {}, {}, {}, "relative/path", "q", {}},
        {"//host.only", "", {}, {}, "host.only", {}, "", {}, {}},
        {"HTTP://H:/", "HTTP", {}, {}, "H", {}, "/", {}, {}},
        {"imap://ann@mail.example/", "imap", "ann", {}, "mail.example", {}, "/", {}, {}},
        {"imap://:pw@h/", "imap", "", "pw", "h", {}, "/", {}, {}},
        {"x://mail%2Dhost.example:00993/", "x", {}, {}, "mail-host.example", 993, "/", {}, {}},
        {"x://[1:2:3:4:5:6:7:8]/", "x", {}, {}, "[1:2:3:4:5:6:7:8]", {}, "/", {}, {}},
        {"x://[v1f.a:b]/", "x", {}, {}, "[v1f.a:b]", {}, "/", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = GndURL::URLWithString(c.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->user(), c.user);
        EXPECT_EQ(url->password(), c.password);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
    }
}

TEST(GndURL, MalformedStringsGiveNoURL) {
    const std::string cases[] = {
        "http://a b/",                    // space
        std::string("x:a\0b", 5),         // NUL
        "x:%",                            // cut escape
        "x:%4",                           // cut escape
        "x:%zz",                          // not hex
        "x://h/%G0",                      // not hex in path
        "x://h/?q=%",                     // cut escape in query
        "x://h/#%",                       // cut escape in fragment
        "1x:/path",                       // scheme starts with a digit
        ":nothing",                       // empty scheme
        "a:b:c/d:e\x7f",                  // DEL
        "x://a@b@c/",                     // raw "@" in user info
        "x://host:99999/",                // port too large
        "x://host:12a/",                  // port not a number
        "x://host:4294967297/",           // port that wraps a 32-bit count to 1
        "x://host:000000080/",            // port longer than five digits
        "x://[::1]x/",                    // junk after an IP literal
        "x://[::1]@h/",                   // an IP literal is not user info
        "x://[1:2:3:4:5:6:7:8:9]/",       // too many groups
        "x://[v.a]/",                     // future literal without a version
        "x://[v1.]/",                     // future literal without an address
        "x://[::1/",                      // unclosed IP literal
        "x://[zz::1]/",                   // not an IP literal
        "x://ho[st/",                     // bracket in a name
        "x://h/#a#b",                     // second "#"
        "mailto:caf\xc3\xa9@x",           // raw UTF-8
        "x:<abc>",                        // angle brackets must be escaped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(GndURL::URLWithString(c));
    }
}

TEST(GndURL, PercentEncodingRoundTripsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    for (auto set : {GndURLCharacterSet::Unreserved, GndURLCharacterSet::User, GndURLCharacterSet::Password,
                     GndURLCharacterSet::Host, GndURLCharacterSet::Path, GndURLCharacterSet::PathComponent,
                     GndURLCharacterSet::Query, GndURLCharacterSet::QueryItem, GndURLCharacterSet::Fragment}) {
        auto encoded = GndPercentEncode(all, set);
        EXPECT_EQ(GndPercentDecode(encoded), all);
    }
    EXPECT_EQ(GndPercentEncode("a&b=c+d/e", GndURLCharacterSet::QueryItem), "a%26b%3Dc%2Bd/e");
    EXPECT_EQ(GndPercentEncode("a/b", GndURLCharacterSet::PathComponent), "a%2Fb");
    EXPECT_EQ(GndPercentDecode("%41%62"), "Ab");
    EXPECT_EQ(GndPercentDecode("%00"), std::string(1, '\0'));
    EXPECT_FALSE(GndPercentDecode("%4"));
    EXPECT_FALSE(GndPercentDecode("%%41"));
}

TEST(GndURL, QueryItemsAndPaths) {
    auto url = GndURL::URLWithString("x://h/a/b%2Fc//d/?UUID=one&flag&&k=v%3Dw&uuid=two#f");
    ASSERT_TRUE(url);
    std::vector<GndURLQueryItem> expected = {{"UUID", "one"}, {"flag", std::nullopt}, {"k", "v=w"}, {"uuid", "two"}};
    EXPECT_EQ(url->queryItems(), expected);
    EXPECT_EQ(url->pathComponents(), (std::vector<std::string>{"/", "a", "b/c", "d"}));
    EXPECT_EQ(url->lastPathComponent(), "d");
    EXPECT_EQ(url->absoluteStringWithoutQuery(), "x://h/a/b%2Fc//d/");
    EXPECT_EQ(url->resourceSpecifier(), "//h/a/b%2Fc//d/?UUID=one&flag&&k=v%3Dw&uuid=two#f");
    EXPECT_FALSE(url->isFileURL());
    EXPECT_TRUE(GndURL::URLWithString("FILE:///x")->isFileURL());
}

TEST(GndURLComponents, BuildsURLsThatReadBackToTheirParts) {
    GndURLComponents c;
    c.scheme = "x-corvex-mail";
    c.host = "message";
    c.path = "/12";
    c.queryItems = std::vector<GndURLQueryItem>{{"uuid", "a&b=c d+e#f"}};
    auto url = c.URL();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "x-corvex-mail://message/12?uuid=a%26b%3Dc%20d%2Be%23f");
    EXPECT_EQ(url->queryItems().at(0).value, "a&b=c d+e#f");

    GndURLComponents full;
    full.scheme = "imap";
    full.user = "ann@x.example";
    full.password = "p:w@d";
    full.host = "mail.example";
    full.port = 993;
    full.path = "/Sent Items/2024";
    full.fragment = "top #1";
    auto built = full.URL();
    ASSERT_TRUE(built);
    GndURLComponents back(*built);
    EXPECT_EQ(back.user, full.user);
    EXPECT_EQ(back.password, full.password);
    EXPECT_EQ(back.host, full.host);
    EXPECT_EQ(back.port, full.port);
    EXPECT_EQ(back.path, full.path);
    EXPECT_EQ(back.fragment, full.fragment);

    // A relative path whose first segment holds ":" must not read as a scheme.
    GndURLComponents relative;
    relative.path = "a:b/c";
    auto rel = relative.URL();
    ASSERT_TRUE(rel);
    EXPECT_EQ(rel->scheme(), "");
    EXPECT_EQ(rel->path(), "a:b/c");
}

TEST(GndURLComponents, RefusesPartsThatCannotFormAURL) {
    GndURLComponents badScheme;
    badScheme.scheme = "1x";
    EXPECT_FALSE(badScheme.URL());

    GndURLComponents pathBesideAuthority;
    pathBesideAuthority.scheme = "x";
    pathBesideAuthority.host = "h";
    pathBesideAuthority.path = "no-slash";
    EXPECT_FALSE(pathBesideAuthority.URL());

    GndURLComponents badLiteral;
    badLiteral.scheme = "x";
    badLiteral.host = "[zz::1]";
    EXPECT_FALSE(badLiteral.string());
    badLiteral.host = "[::1";
    EXPECT_FALSE(badLiteral.string());

    GndURLComponents doubleSlash;
    doubleSlash.scheme = "x";
    doubleSlash.path = "//looks-like-authority";
    EXPECT_FALSE(doubleSlash.URL());
}

TEST(GndURL, FileURLWithPath) {
    auto url = GndURL::fileURLWithPath("/var/a b/%.txt");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "file:///var/a%20b/%25.txt");
    EXPECT_EQ(url->path(), "/var/a b/%.txt");
    EXPECT_FALSE(GndURL::fileURLWithPath("relative"));
    EXPECT_FALSE(GndURL::fileURLWithPath(std::string("/a\0b", 4)));
}

} // namespace
