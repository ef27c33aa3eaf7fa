// The page's remote-content rule: every request of a message page is either
// a mail resource (sent with 300 s), sent unchanged, or refused.
#include <gtest/gtest.h>

#include "mail/plugins/quillgloss/rule/mf_remote_content_rule.h"

namespace quillgloss {
namespace {

using D = MFRequestDecision;
const std::optional<std::string> kContentScheme = std::string("x-corvex-msg-load-wk2");

TEST(MFRemoteContentRule, DecidesEachRequestByItsSchemeAndTheShowRemoteImagesValue) {
    struct Case {
        const char* url;
        std::optional<std::string> showRemoteImages;
        std::optional<std::string> scheme;
        D decision;
    };
    const Case cases[] = {
        // No dictionary or no value yet: everything is sent.
        {"https://tracker.example.com/p.gif", std::nullopt, kContentScheme, D::Send},
        {"https://tracker.example.com/p.gif", std::nullopt, std::nullopt, D::Send},
        // Allowed, whatever form the true value has.
        {"https://tracker.example.com/p.gif", "true", kContentScheme, D::Send},
        {"http://127.0.0.1:8080/a.png", "1", kContentScheme, D::Send},
        {"http://127.0.0.1:8080/a.png", "\"YES\"", kContentScheme, D::Send},
        // Refused while false.
        {"https://tracker.example.com/p.gif", "false", kContentScheme, D::Block},
        {"http://127.0.0.1:8080/a.png", "0", kContentScheme, D::Block},
        {"HTTP://127.0.0.1:8080/a.png", "0.0", kContentScheme, D::Block},
        {"ftp://files.example.com/x", "\"NO\"", kContentScheme, D::Block},
        {"about:blank", "false", kContentScheme, D::Block},
        // A value of no boolean reading does not allow remote content.
        {"https://tracker.example.com/p.gif", "null", kContentScheme, D::Block},
        {"https://tracker.example.com/p.gif", "{}", kContentScheme, D::Block},
        // Data URLs and the message's own content scheme pass, compared in
        // lower case.
        {"data:image/png;base64,AAAA", "false", kContentScheme, D::Send},
        {"DATA:image/png;base64,AAAA", "false", kContentScheme, D::Send},
        {"x-corvex-msg-load-wk2://message/12", "false", kContentScheme, D::Send},
        {"X-Corvex-Msg-Load-WK2://message/12", "false", kContentScheme, D::Send},
        // ... but only once the application named it.
        {"x-corvex-msg-load-wk2://message/12", "false", std::nullopt, D::Block},
        // A stored scheme with capitals matches nothing: the comparison is exact.
        {"x-corvex-msg-load-wk2://message/12", "false", std::string("X-Corvex-Msg-Load-WK2"), D::Block},
        // Mail resources: sent with the longer time-out, allowed or not.
        {"cid:pixel@example.com", "false", kContentScheme, D::SendWithMailResourceTimeout},
        {"CID:pixel@example.com", std::nullopt, kContentScheme, D::SendWithMailResourceTimeout},
        {"cid:%3Cpixel%40example.com%3E", "true", kContentScheme, D::SendWithMailResourceTimeout},
        // "cid:" with no content ID names no part.
        {"cid:", "false", kContentScheme, D::Block},
        // No scheme at all: not data, not content.
        {"/relative/path.png", "false", kContentScheme, D::Block},
        {"", "false", kContentScheme, D::Block},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " with " + c.showRemoteImages.value_or("(none)"));
        EXPECT_EQ(MFDecideRequest(c.url, c.showRemoteImages, c.scheme), c.decision);
    }
}

TEST(MFRemoteContentRule, ReadsSchemesAsRFC3986DefinesThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"HTTPS://example.com", "https"}, {"x-corvex-msg-load-wk2://m", "x-corvex-msg-load-wk2"},
        {"a+b.c-d:x", "a+b.c-d"},         {"data:,", "data"},
        {"1http://x", ""},                {":nothing", ""},
        {"no scheme here", ""},           {"ht tp://x", ""},
        {"/a:b", ""},                     {"h\xc3\xa9:x", ""},
    };
    for (const auto& [url, scheme] : cases) EXPECT_EQ(lowercaseSchemeOfURL(url), scheme) << url;
}

TEST(MFRemoteContentRule, ReadsStoredValuesAsBooleans) {
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"true", true},        {"false", false},      {" true ", true},      {"1", true},
        {"0", false},          {"-0.0", false},       {"2.5e3", true},       {"0e5", false},
        {"\"YES\"", true},     {"\"no\"", false},     {"\"t\"", true},       {"\"  +007\"", true},
        {"\"000\"", false},    {"\"\"", false},       {"null", std::nullopt}, {"[]", std::nullopt},
        {"{\"a\":1}", std::nullopt}, {"1.", std::nullopt}, {"--1", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [json, value] : cases) EXPECT_EQ(booleanValueOfJSON(json), value) << json;
}

} // namespace
} // namespace quillgloss
