#include <gtest/gtest.h>

#include "bluetooth/server/services/telephony/call_info.h"

namespace kelp {
namespace {

struct NumberCase {
    const char* text;
    uint8_t type;
    const char* digits;
    const char* display;
    const char* dial;
};

TEST(PhoneNumber, ParsesTextIntoDigitsTypeAndDialString) {
    const NumberCase cases[] = {
        {nullptr, 129, "", "", ""},
        {"", 129, "", "", ""},
        {"+", 145, "", "+", "+"},
        {"+1 (408) 555-1234", 145, "14085551234", "+14085551234", "+14085551234"},
        {"800-CALL", 129, "8002255", "8002255", "8002255"},
        {"1-800-callnow", 129, "18002255669", "18002255669", "18002255669"},
        {"a+b", 129, "2+2", "2+2", "2+2"},
        {"12#*34", 129, "12#*34", "12#*34", "12#*34"},
        {"5551234,567", 129, "5551234,567", "5551234,567", "5551234"},
        {"5551234;99", 129, "5551234;99", "5551234;99", "5551234"},
        {",123", 129, ",123", ",123", ""},
        {"12?3 x/y.z", 129, "12?3999", "12?3999", "12?3999"},
        {"+44 20 7946 0018;ext", 145, "442079460018;398", "+442079460018;398", "+442079460018"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        PhoneNumber n(c.text);
        EXPECT_EQ(n.type(), c.type);
        EXPECT_EQ(n.digits(), c.digits);
        EXPECT_EQ(n.displayText(), c.display);
        EXPECT_EQ(n.dialString(), c.dial);
        EXPECT_EQ(n.isEmpty(), std::string(c.digits).empty());
    }
}

TEST(PhoneNumber, EqualityIsTypeAndDigitsAndClearResets) {
    EXPECT_FALSE(PhoneNumber("4085551234") == PhoneNumber("+4085551234"));
    EXPECT_TRUE(PhoneNumber("(408) 555-1234") == PhoneNumber("408.555.1234"));
    EXPECT_TRUE(PhoneNumber() == PhoneNumber(""));

    PhoneNumber n("+1 408");
    PhoneNumber copy = n;
    n.clear();
    EXPECT_TRUE(n.isEmpty());
    EXPECT_EQ(n.type(), 129);
    EXPECT_EQ(n.displayText(), "");
    EXPECT_EQ(copy.displayText(), "+1408");
}

GndUUIDRef uuid(uint8_t last) {
    GndUUID::Bytes b{};
    b[15] = last;
    return GndUUID::make(b);
}

BT::CallInfo call(uint8_t id, int32_t index, int32_t state, const char* number = "", const char* name = "") {
    BT::CallInfo c(uuid(id));
    c.index = index;
    c.state = state;
    c.number = PhoneNumber(number);
    c.name = name;
    return c;
}

TEST(CallInfo, MadeFromAnIdentifierHoldsDefaultsAndSharesIt) {
    auto id = uuid(7);
    BT::CallInfo c(id);
    EXPECT_EQ(c.index, 0);
    EXPECT_FALSE(c.outgoing);
    EXPECT_FALSE(c.conferenced);
    EXPECT_EQ(c.state, 0);
    EXPECT_TRUE(c.number.isEmpty());
    EXPECT_EQ(c.number.type(), 129);
    EXPECT_EQ(c.name, "");
    BT::CallInfo copy = c;
    EXPECT_EQ(copy.identifier.get(), id.get());
}

TEST(CallInfo, DescriptionNamesDirectionStateAndConference) {
    struct Case {
        bool outgoing;
        bool conferenced;
        int32_t state;
        const char* want;
    } cases[] = {
        {false, false, 5, "[#2: Incoming from +14085551234 \"Ann\" (incoming)]"},
        {true, false, 4, "[#2: Outgoing to +14085551234 \"Ann\" (alerting)]"},
        {false, true, 1, "[#2: Incoming from +14085551234 \"Ann\" (active, conf)]"},
        {false, false, 0, "[#2: Incoming from +14085551234 \"Ann\" (unknown)]"},
        {false, false, 8, "[#2: Incoming from +14085551234 \"Ann\" (unknown)]"},
        {true, false, 7, "[#2: Outgoing to +14085551234 \"Ann\" (voicemail)]"},
    };
    for (const auto& k : cases) {
        BT::CallInfo c = call(1, 2, k.state, "+14085551234", "Ann");
        c.outgoing = k.outgoing;
        c.conferenced = k.conferenced;
        EXPECT_EQ(c.description(), k.want);
    }
}

TEST(CallInfo, DescriptionIsCutAt255Bytes) {
    BT::CallInfo c = call(1, 1, 1, "1", std::string(400, 'x').c_str());
    EXPECT_EQ(c.description().size(), 255u);
}

TEST(CallInfo, EqualityAndStatusDifference) {
    const BT::CallInfo base = call(1, 1, 1, "123", "Ann");
    struct Case {
        const char* what;
        BT::CallInfo other;
        bool equal;
        bool statusDiffers;
    };
    auto with = [&](auto change) {
        BT::CallInfo c = base;
        change(c);
        return c;
    };
    const Case cases[] = {
        {"same", base, true, false},
        {"number", with([](BT::CallInfo& c) { c.number = PhoneNumber("+123"); }), false, false},
        {"name", with([](BT::CallInfo& c) { c.name = "Bob"; }), false, false},
        {"index", with([](BT::CallInfo& c) { c.index = 2; }), false, true},
        {"state", with([](BT::CallInfo& c) { c.state = 2; }), false, true},
        {"outgoing", with([](BT::CallInfo& c) { c.outgoing = true; }), false, true},
        {"conferenced", with([](BT::CallInfo& c) { c.conferenced = true; }), false, true},
        {"identifier", with([](BT::CallInfo& c) { c.identifier = uuid(2); }), false, true},
        {"equal bytes", with([](BT::CallInfo& c) { c.identifier = uuid(1); }), true, false},
        {"null identifier", with([](BT::CallInfo& c) { c.identifier = nullptr; }), false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(base == k.other, k.equal);
        EXPECT_EQ(base.statusDiffers(k.other), k.statusDiffers);
    }
    BT::CallInfo nullA, nullB;
    EXPECT_TRUE(nullA.statusDiffers(nullB)) << "a null identifier is never equal";
}

TEST(CallList, EmptyList) {
    CallList list;
    EXPECT_EQ(list.description(), "[  ]");
    EXPECT_EQ(list.nextFreeIndex(), 1);
    EXPECT_EQ(list.activeCount(), 0u);
    EXPECT_EQ(list.heldCount(), 0u);
    EXPECT_EQ(list.outgoingCount(), 0u);
    EXPECT_FALSE(list.hasDialing());
    EXPECT_FALSE(list.hasAlerting());
    EXPECT_FALSE(list.hasIncoming());
    EXPECT_FALSE(list.hasWaiting());
    EXPECT_EQ(list.findCall(uuid(1)), list.end());
}

TEST(CallList, NextFreeIndexFillsTheLowestGap) {
    struct Case {
        std::vector<int32_t> indices;
        int32_t want;
    } cases[] = {{{}, 1}, {{1, 2, 4}, 3}, {{4, 2, 1}, 3}, {{2, 3}, 1}, {{3, 1, 2}, 4}, {{0, 0}, 1}};
    for (const auto& k : cases) {
        CallList list;
        uint8_t id = 1;
        for (int32_t i : k.indices) list.add(call(id++, i, 1));
        EXPECT_EQ(list.nextFreeIndex(), k.want);
    }
}

TEST(CallList, QueriesCountByState) {
    CallList list;
    const int32_t states[] = {1, 1, 2, 3, 4, 4, 5, 6, 7, 0};
    uint8_t id = 1;
    for (int32_t s : states) {
        list.add(call(id, id, s));
        ++id;
    }
    EXPECT_EQ(list.activeCount(), 2u);
    EXPECT_EQ(list.heldCount(), 1u);
    EXPECT_EQ(list.outgoingCount(), 3u);
    EXPECT_TRUE(list.hasDialing());
    EXPECT_TRUE(list.hasAlerting());
    EXPECT_TRUE(list.hasIncoming());
    EXPECT_TRUE(list.hasWaiting());

    CallList held;
    held.add(call(1, 1, 2));
    EXPECT_FALSE(held.hasDialing());
    EXPECT_FALSE(held.hasIncoming());
    EXPECT_EQ(held.outgoingCount(), 0u);
}

TEST(CallList, FindEraseAndDescription) {
    CallList list;
    list.add(call(1, 1, 1, "111", "A"));
    list.add(call(2, 2, 2, "222", "B"));
    list.add(call(3, 3, 5, "333", "C"));
    EXPECT_EQ(list.findCall(uuid(2))->index, 2);
    EXPECT_EQ(list.findCall(nullptr), list.end());
    EXPECT_EQ(list.findByIndex(3)->name, "C");
    EXPECT_EQ(list.findByIndex(9), list.end());
    EXPECT_EQ(list.description(),
              "[ [#1: Incoming from 111 \"A\" (active)], [#2: Incoming from 222 \"B\" (held)], "
              "[#3: Incoming from 333 \"C\" (incoming)] ]");
    list.erase(list.findCall(uuid(2)));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name, "C");
    EXPECT_EQ(list.nextFreeIndex(), 2);
}

TEST(CallList, CopiesAreIndependentAndCompareByRecords) {
    CallList a;
    a.add(call(1, 1, 1, "111", "A"));
    a.add(call(2, 2, 2, "222", "B"));
    CallList b = a;
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == a);
    EXPECT_FALSE(a.statusDiffers(a));
    b[0].name = "Other";
    b[1].number = PhoneNumber("999");
    EXPECT_EQ(a[0].name, "A");
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a.statusDiffers(b)) << "number and name are no status";
    b[1].state = 1;
    EXPECT_TRUE(a.statusDiffers(b));
    CallList shorter;
    shorter.add(call(1, 1, 1, "111", "A"));
    EXPECT_TRUE(a.statusDiffers(shorter));
    EXPECT_FALSE(a == shorter);
    a.clear();
    EXPECT_TRUE(a.empty());
}

TEST(CallIdentifiers, TheVirtualCallIsAllZero) {
    auto v = VirtualCallIdentifier();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->string(), "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(SameIdentifier(v, VirtualCallIdentifier()));
    EXPECT_FALSE(SameIdentifier(v, nullptr));
}

} // namespace
} // namespace kelp
