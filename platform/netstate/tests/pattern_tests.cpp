#include "platform/netstate/pattern.h"

#include <gtest/gtest.h>

#include "platform/netstate/netstate.h"

namespace tessel::netstate {
namespace {

TEST(NetstatePattern, MatchesWholeKeysOnly) {
    struct Case {
        const char* pattern;
        const char* key;
        bool match;
    };
    const Case cases[] = {
        {"State:/Network/Service/[^/]+/IPv4", "State:/Network/Service/1234/IPv4", true},
        {"State:/Network/Service/[^/]+/IPv4", "State:/Network/Service/1234/IPv4Extra", false},
        {"State:/Network/Service/[^/]+/IPv4", "State:/Network/Service/a/b/IPv4", false},
        {"State:/Network/Service/[^/]+/IPv4", "Setup:State:/Network/Service/a/IPv4", false},
        {"Network", "State:/Network/Global", false},
        {".*Network.*", "State:/Network/Global", true},
        {"a|ab", "ab", true}, // the longest alternative, not the first
        {"(a|ab)(c|bcd)", "abcd", true},
        {"com\\.corvex\\..*", "com.corvex.KelpClient", true},
        {"com\\.corvex\\..*", "comXcorvex.KelpClient", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.key);
        auto p = Pattern::compile(c.pattern);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->matches(c.key), c.match);
    }
}

TEST(NetstatePattern, UnusablePatternsAreRefusedWithAReason) {
    struct Case {
        std::string pattern;
        const char* reason;
    };
    const Case cases[] = {
        {std::string(kMaxPatternLength + 1, 'a'), "longer than"},
        {"(", "invalid regular expression"},
        {"[a-", "invalid regular expression"},
        {"a{3,1}", "invalid regular expression"},
        {std::string("a\0b", 3), "NUL"},
        {"(a)\\1", "back-references"},
        {"(a{255}){255}", "repeats too much"},
        {"((((a{9}){9}){9}){9}){9}", "repeats too much"},
        {"(((x{50}){50}){50})", "repeats too much"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string why = checkPattern(c.pattern);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        std::string why2;
        EXPECT_FALSE(Pattern::compile(c.pattern, &why2));
        EXPECT_EQ(why, why2);
    }
}

TEST(NetstatePattern, OrdinaryPatternsPass) {
    const std::string accepted[] = {
        std::string(kMaxPatternLength, 'a'),
        "[\\1]",           // a bracket member, not a back-reference
        "[]a]{2,3}",       // ']' first in a bracket is a member
        "[[:alpha:]]+/x",
        "(ab){100}",
        "a{0,}b*",
    };
    for (const auto& p : accepted) {
        SCOPED_TRACE(p);
        EXPECT_EQ(checkPattern(p), "");
        EXPECT_TRUE(Pattern::compile(p));
    }
}

TEST(NetstatePattern, CostCountsExpandedRepetitions) {
    EXPECT_EQ(patternCost("abc"), 3u);
    EXPECT_EQ(patternCost("(ab){10}"), 20u);
    EXPECT_EQ(patternCost("((a){10}){10}"), 100u);
    EXPECT_EQ(patternCost("[a{}]{4}"), 4u); // braces inside a bracket are members
    EXPECT_EQ(patternCost("a*b+c?"), 3u);
}

TEST(NetstateKeys, RulesAndBuilders) {
    EXPECT_EQ(checkKey(std::string(kMaxKeyLength, 'k')), "");
    EXPECT_NE(checkKey(std::string(kMaxKeyLength + 1, 'k')), "");
    EXPECT_NE(checkKey(""), "");
    EXPECT_NE(checkKey(std::string("a\0b", 3)), "");

    EXPECT_EQ(networkGlobalEntityKey(kDomainState, "IPv4"), "State:/Network/Global/IPv4");
    EXPECT_EQ(networkInterfaceKey(kDomainState), "State:/Network/Interface");
    EXPECT_EQ(networkInterfaceEntityKey(kDomainState, "en0", "Link"), "State:/Network/Interface/en0/Link");
    EXPECT_EQ(networkInterfaceEntityKey(kDomainState, "en0", ""), "State:/Network/Interface/en0");
    EXPECT_EQ(networkServiceEntityKey(kDomainSetup, "S1", "Interface"), "Setup:/Network/Service/S1/Interface");
    // A builder with kAnyComponent makes a pattern that matches the keys.
    auto p = Pattern::compile(networkServiceEntityKey(kDomainState, kAnyComponent, "IPv4"));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->matches(networkServiceEntityKey(kDomainState, "S1", "IPv4")));
    EXPECT_FALSE(p->matches(networkServiceEntityKey(kDomainState, "S1", "IPv6")));
}

} // namespace
} // namespace tessel::netstate
