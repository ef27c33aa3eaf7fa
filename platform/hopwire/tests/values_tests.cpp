// Values: typed getters, builders and the conversion to and from prim.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include "platform/hopwire/values.h"

namespace tessel::hopwire {
namespace {

const UUID::Bytes kUuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2];
};

// One key per type, for checking that each getter reads its own type only.
Ref<Dictionary> everyType(int fd) {
    auto d = dict({{"string", "text"},
                   {"int64", -5},
                   {"uint64", 7u},
                   {"bool", true},
                   {"double", 2.5},
                   {"null", nullptr},
                   {"array", array({1, 2})},
                   {"dictionary", dict({{"k", "v"}})}});
    d->setDate("date", 1000.5);
    const uint8_t bytes[] = {9, 8, 7};
    d->setData("data", bytes);
    d->setUUID("uuid", kUuid);
    EXPECT_TRUE(d->setFd("fd", fd));
    return d;
}

struct Getter {
    const char* key; // the key holding this getter's type
    std::function<bool(const Dictionary&, std::string_view)> readsDefault;
    std::function<bool(const Dictionary&)> readsValue;
};

TEST(HopwireValues, TypedGettersReadOnlyTheirOwnType) {
    Pipe p;
    auto d = everyType(p.fds[0]);
    const Getter getters[] = {
        {"string", [](auto& x, auto k) { return x.getString(k) == nullptr; },
         [](auto& x) { return std::string(x.getString("string")) == "text"; }},
        {"int64", [](auto& x, auto k) { return x.getInt64(k) == 0; }, [](auto& x) { return x.getInt64("int64") == -5; }},
        {"uint64", [](auto& x, auto k) { return x.getUInt64(k) == 0; }, [](auto& x) { return x.getUInt64("uint64") == 7; }},
        {"bool", [](auto& x, auto k) { return !x.getBool(k); }, [](auto& x) { return x.getBool("bool"); }},
        {"double", [](auto& x, auto k) { return x.getDouble(k) == 0; }, [](auto& x) { return x.getDouble("double") == 2.5; }},
        {"date", [](auto& x, auto k) { return x.getDate(k) == 0; }, [](auto& x) { return x.getDate("date") == 1000.5; }},
        {"data", [](auto& x, auto k) { return x.getData(k).empty(); }, [](auto& x) { return x.getData("data").size() == 3; }},
        {"uuid", [](auto& x, auto k) { return x.getUUID(k) == nullptr; }, [](auto& x) { return *x.getUUID("uuid") == kUuid; }},
        {"array", [](auto& x, auto k) { return !x.getArray(k); }, [](auto& x) { return x.getArray("array")->count() == 2; }},
        {"dictionary", [](auto& x, auto k) { return !x.getDictionary(k); },
         [](auto& x) { return std::string(x.getDictionary("dictionary")->getString("k")) == "v"; }},
        {"fd", [](auto& x, auto k) { return !x.dupFd(k); }, [](auto& x) { return x.dupFd("fd").valid(); }},
    };
    for (const auto& g : getters) {
        SCOPED_TRACE(g.key);
        EXPECT_TRUE(g.readsValue(*d));
        EXPECT_TRUE(g.readsDefault(*d, "absent"));
        for (const auto& [key, value] : *d)
            if (key != g.key) EXPECT_TRUE(g.readsDefault(*d, key)) << "key " << key;
    }
}

TEST(HopwireValues, BuildersKeepSignedAndUnsignedApart) {
    auto d = dict({{"i", 5}, {"u", 5u}, {"big", std::numeric_limits<uint64_t>::max()}, {"s", std::string("x")}});
    EXPECT_EQ(d->get("i")->type(), Type::Int64);
    EXPECT_EQ(d->get("u")->type(), Type::UInt64);
    EXPECT_EQ(d->getUInt64("big"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(d->getUInt64("i"), 0u);
    EXPECT_EQ(d->getInt64("u"), 0);
    EXPECT_EQ(d->get("s")->type(), Type::String);
}

TEST(HopwireValues, KeysAndStringsStopAtNul) {
    auto d = Dictionary::make();
    d->setString(std::string_view("ke\0y", 4), std::string_view("va\0lue", 6));
    EXPECT_STREQ(d->getString("ke"), "va");
}

// add() keeps the first value of a key and the entries sorted, whatever
// order the keys come in.
TEST(HopwireValues, AddKeepsTheFirstValueOfAKeyInAnyOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> keys; // the value added is the key's index
        std::vector<std::pair<std::string, int64_t>> expected;
    };
    const Case cases[] = {
        {"in order", {"a", "b", "c"}, {{"a", 0}, {"b", 1}, {"c", 2}}},
        {"reversed", {"c", "b", "a"}, {{"a", 2}, {"b", 1}, {"c", 0}}},
        {"mixed", {"m", "a", "z", "b"}, {{"a", 1}, {"b", 3}, {"m", 0}, {"z", 2}}},
        {"again last", {"a", "b", "b"}, {{"a", 0}, {"b", 1}}},
        {"again first", {"a", "b", "a"}, {{"a", 0}, {"b", 1}}},
        {"again through a NUL", {"k", std::string("k\0x", 3)}, {{"k", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Dictionary::make();
        std::set<std::string> seen;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            std::string cut = c.keys[i].substr(0, c.keys[i].find('\0'));
            EXPECT_EQ(d->add(c.keys[i], Int64::make(int64_t(i))), seen.insert(cut).second) << i;
        }
        std::vector<std::pair<std::string, int64_t>> got;
        for (const auto& [k, v] : *d) got.emplace_back(k, prim::cast<Int64>(v)->value());
        EXPECT_EQ(got, c.expected);
    }
}

TEST(HopwireValues, FdValuesOwnTheirDescriptor) {
    Pipe p;
    auto fd = Fd::make(p.fds[1]);
    ASSERT_TRUE(fd);
    EXPECT_NE(fd->get(), p.fds[1]);
    // The original may close; the value's copy still writes into the pipe.
    UniqueFd copy = fd->dup();
    ASSERT_TRUE(copy);
    EXPECT_EQ(::write(copy.get(), "x", 1), 1);
    char c = 0;
    EXPECT_EQ(::read(p.fds[0], &c, 1), 1);
    EXPECT_TRUE(fd->isEqual(*Fd::make(p.fds[1])));
    EXPECT_FALSE(fd->isEqual(*Fd::make(p.fds[0])));
    EXPECT_FALSE(Fd::make(-1));
}

TEST(HopwireValues, LocalDictionariesHaveNoReply) {
    auto d = dict({{"kMsgId", "RunCommand"}});
    EXPECT_FALSE(d->createReply());
    EXPECT_FALSE(d->wantsReply());
    EXPECT_FALSE(d->remoteConnection());
}

TEST(HopwireValues, PrimValuesRoundTrip) {
    const Ref<prim::Value> values[] = {
        prim::null(),
        prim::boolean(true),
        prim::num(-42),
        prim::num(std::numeric_limits<uint64_t>::max()),
        prim::num(0.1),
        prim::num(std::numeric_limits<double>::quiet_NaN()),
        prim::str("grüße"),
        prim::bytes(std::string_view("\x00\x01\xff", 3)),
        prim::date(7.25e8),
        prim::UUID::make(kUuid),
        prim::array({1, "two", prim::array({3.5})}),
        prim::dict({{"a", prim::dict({{"b", false}})}, {"c", prim::array()}}),
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v->description());
        auto h = fromPrim(v);
        ASSERT_TRUE(h);
        auto back = toPrim(h);
        EXPECT_TRUE(prim::equal(back, v)) << back->description();
    }
}

TEST(HopwireValues, PrimConversionMapsKinds) {
    EXPECT_EQ(fromPrim(prim::num(5))->type(), Type::Int64);
    EXPECT_EQ(fromPrim(prim::num(uint64_t(1) << 63))->type(), Type::UInt64);
    EXPECT_EQ(fromPrim(prim::num(5.0))->type(), Type::Double);
    EXPECT_EQ(fromPrim(prim::boolean(false))->type(), Type::Bool);
    auto fromSet = prim::cast<Array>(fromPrim(prim::set({1, 2})));
    ASSERT_TRUE(fromSet);
    EXPECT_EQ(fromSet->count(), 2u);
    // Only string keys have a Hopwire form.
    auto d = prim::Dictionary::make();
    d->set(prim::num(1), "one");
    d->set("two", 2);
    auto converted = prim::cast<Dictionary>(fromPrim(d));
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->count(), 1u);
    EXPECT_EQ(converted->getInt64("two"), 2);
    EXPECT_FALSE(fromPrim(nullptr));
}

TEST(HopwireValues, ToPrimLeavesOutWhatPrimCannotHold) {
    Pipe p;
    auto d = dict({{"keep", 1}, {"bad", std::string_view("\xff\xfe")}});
    d->setFd("fd", p.fds[0]);
    auto a = array({Fd::make(p.fds[1]), 2});
    d->set("list", a);
    auto out = prim::cast<prim::Dictionary>(toPrim(d));
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->contains("fd"));
    EXPECT_EQ(out->getArray("list")->size(), 1u);
    EXPECT_EQ(out->getString("bad"), "");
    EXPECT_EQ(out->getInt("keep"), 1);
    EXPECT_FALSE(toPrim(Fd::make(p.fds[0])));
    EXPECT_FALSE(toPrim(Error::make(Error::kConnectionInvalid)));
}

// A peer's string reaches the property-list world only as well-formed
// UTF-8; any other bytes become an empty string.
TEST(HopwireValues, ToPrimKeepsOnlyWellFormedUtf8) {
    const struct {
        const char* what;
        std::string_view bytes;
        bool kept;
    } cases[] = {
        {"ASCII", "plain", true},
        {"two bytes", "h\xC3\xA9llo", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"last code point", "\xF4\x8F\xBF\xBF", true},
        {"overlong two", "\xC0\xAF", false},
        {"overlong three", "\xE0\x80\xAF", false},
        {"overlong four", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lone continuation", "a\x80", false},
        {"cut short", "a\xE2\x82", false},
        {"bad continuation", "\xC3\x28", false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = prim::cast<prim::String>(toPrim(String::make(c.bytes)));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->view(), c.kept ? c.bytes : std::string_view());
    }
}

TEST(HopwireValues, ErrorsCompareByCode) {
    auto a = Error::make(Error::kConnectionInvalid, "cancelled");
    EXPECT_TRUE(isError(a, Error::kConnectionInvalid));
    EXPECT_FALSE(isError(a, Error::kConnectionInterrupted));
    EXPECT_FALSE(isError(dict(), Error::kConnectionInvalid));
    EXPECT_EQ(a->description(), "Connection invalid: cancelled");
    EXPECT_TRUE(a->isEqual(*Error::make(Error::kConnectionInvalid)));
}

} // namespace
} // namespace tessel::hopwire
