// The notification a content extension is handed, as the host passes it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/alertcenterpanels/acp_notification_content.h"

namespace tessel::acp {
namespace {

// Encodes and decodes in memory, with no property list file between. Each field has a value other
// than its default, so one that is dropped on the way shows up as a difference.
TEST(ACPNotificationTest, ARoundTripKeepsEveryField) {
    ACPNotification n;
    n.request.identifier = "req-1";
    n.date = 1798761600;
    n.request.content.title = "Ann";
    n.request.content.body = "Hello";
    n.request.content.categoryIdentifier = "mail-message";
    n.request.content.userInfo = prim::dict({{"k", "v"}});
    auto back = ACPNotificationFromValue(ACPNotificationDictionary(n));
    ASSERT_TRUE(back) << back.error()->message();
    EXPECT_EQ(back->request.identifier, "req-1");
    // The date is a whole number that a double holds exactly, so comparing for equality is sound.
    EXPECT_EQ(back->date, 1798761600);
    EXPECT_EQ(back->request.content.title, "Ann");
    EXPECT_EQ(back->request.content.body, "Hello");
    EXPECT_EQ(back->request.content.categoryIdentifier, "mail-message");
    EXPECT_EQ(back->request.content.userInfo->getString("k"), "v");
}

// Goes through the decoder's refusals one by one, with a single accepted case to show that the
// identifier alone is enough.
TEST(ACPNotificationTest, FieldsOfAnotherKindAreRefused) {
    struct Case {
        const char* name;
        prim::Ref<prim::Value> value;
        bool ok;
    };
    // From the date case on, each dictionary has a good identifier, so the field named is the only
    // reason to refuse it. The case without an identifier has a valid, empty content for the same
    // reason. NaN and infinity are numbers by kind and are refused by the finite check instead.
    const Case cases[] = {
        {"only an identifier", prim::dict({{"identifier", "a"}}), true},
        {"not a dictionary", prim::String::make("a"), false},
        {"no identifier", prim::dict({{"content", prim::dict({})}}), false},
        {"empty identifier", prim::dict({{"identifier", ""}}), false},
        {"identifier a number", prim::dict({{"identifier", 4}}), false},
        {"date a text", prim::dict({{"identifier", "a"}, {"date", "today"}}), false},
        {"content a text", prim::dict({{"identifier", "a"}, {"content", "x"}}), false},
        {"title a number", prim::dict({{"identifier", "a"}, {"content", prim::dict({{"title", 1}})}}), false},
        {"body a number", prim::dict({{"identifier", "a"}, {"content", prim::dict({{"body", 2}})}}), false},
        {"category an array",
         prim::dict({{"identifier", "a"}, {"content", prim::dict({{"categoryIdentifier", prim::Array::make()}})}}), false},
        {"date not a number", prim::dict({{"identifier", "a"}, {"date", prim::Number::fromDouble(std::nan(""))}}), false},
        {"date infinite",
         prim::dict({{"identifier", "a"}, {"date", prim::Number::fromDouble(std::numeric_limits<double>::infinity())}}), false},
        {"user information an array",
         prim::dict({{"identifier", "a"}, {"content", prim::dict({{"userInfo", prim::Array::make()}})}}), false},
    };
    for (const auto& c : cases) {
        auto n = ACPNotificationFromValue(c.value);
        // The case's name is printed on failure, as the loop would not otherwise tell which row
        // went wrong.
        EXPECT_EQ(static_cast<bool>(n), c.ok) << c.name;
        // The accepted case has no content, so this covers the decoder's early return, where user
        // information must already be an empty dictionary and not null.
        if (n) EXPECT_TRUE(n->request.content.userInfo) << c.name;
    }
}

} // namespace
} // namespace tessel::acp
