// The message-URL functions Quillsift exports, over the URLs the index and
// the application hand them.
#include <gtest/gtest.h>

#include "mail/app/model/mf_message_url.h"

namespace tessel::quillon {
namespace {

struct URLCase {
    const char* url;
    std::optional<std::string> expected;
};

TEST(QuillsiftMessageURLTest, MessageIDHeaderIsTheLastSegmentInAngleBrackets) {
    const URLCase cases[] = {
        {"x-corvex-message:%3Clunch-1%40example.com%3E", "<lunch-1@example.com>"},
        {"x-corvex-message://%3Clunch-1%40example.com%3E", "<lunch-1@example.com>"},
        {"x-corvex-message:<a@b>", "<a@b>"},
        // The query and its "?" are not part of the id.
        {"x-corvex-message:%3Ca%40b%3E?uuid=7", "<a@b>"},
        {"x-corvex-message://host/%3Ca%2Fb%40c%3E", "<a/b@c>"},
        {"x-corvex-message:<x>", "<x>"},
        // Not enclosed in "<" and ">": nothing.
        {"x-corvex-message:lunch-1%40example.com", std::nullopt},
        {"x-corvex-message:%3Clunch-1%40example.com", std::nullopt},
        {"x-corvex-message:%3Ca%3E/7", std::nullopt},
        {"x-corvex-message:<>", std::nullopt},
        {"x-corvex-message:%3C%ZZ%3E", std::nullopt},
        {"x-corvex-message:", std::nullopt},
        {"x-corvex-message:?<a@b>", std::nullopt},
        {"<a@b>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MFMessageIDHeaderFromMessageURL(c.url), c.expected) << c.url;
}

TEST(QuillsiftMessageURLTest, AttachmentNumberIsTheLastSegmentAfterTheScheme) {
    const URLCase cases[] = {
        {"x-corvex-message:%3Ca%40b%3E/2", "2"},
        {"x-corvex-message://%3Ca%40b%3E/1.2", "1.2"},
        {"x-corvex-message:%3Ca%3E/%32", "2"},
        // The query is not removed.
        {"x-corvex-message:%3Ca%3E/2?x=1", "2?x=1"},
        {"x-corvex-message:%3Ca%3E/", ""},
        // No "/" after the scheme: nothing.
        {"x-corvex-message:%3Ca%40b%3E", std::nullopt},
        {"x-corvex-message:%3Ca%3E/%ZZ", std::nullopt},
        {"x-corvex-message:", std::nullopt},
        {"/2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MFMessageAttachmentNumberFromMessageURL(c.url), c.expected) << c.url;
}

} // namespace
} // namespace tessel::quillon
