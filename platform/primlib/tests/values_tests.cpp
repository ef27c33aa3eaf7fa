/*
 * Checks the reference-counted objects and values of the library through their public calls, from
 * counts, type ids and casts to numbers, containers, dates, UUIDs, errors and results. The
 * dictionary and array tests apply one pseudo-random run of operations to the container and to a
 * plain `std::vector` model, then compare the two; their seeds are fixed, so a failing run repeats
 * exactly. Object identity is tested by comparing raw pointers, which tells a shared value from an
 * equal copy. Lifetime is tested through a flag that an object's destructor sets, so that flag has
 * to outlive the object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "platform/primlib/error.h"
#include "platform/primlib/object.h"
#include "platform/primlib/values.h"

using namespace tessel::prim;

namespace {

// A daemon-style object with its own type and a finaliser that reports.
class CacheEntry : public Object {
public:
    // The function-local static registers the name on the first call, even when threads race to
    // it, and later calls return the stored id.
    static TypeID staticTypeID() {
        static const TypeID id = registerType("WiFiCacheEntry");
        return id;
    }
    // The flag is borrowed: it must outlive the object, so the tests declare it before the
    // references that keep the object alive.
    explicit CacheEntry(bool* destroyed) : destroyed_(destroyed) {}
    TypeID typeID() const override { return staticTypeID(); }

protected:
    // Being protected, it stops a test from putting an entry on the stack or deleting it directly;
    // an entry ends when its last reference is released.
    ~CacheEntry() override { *destroyed_ = true; }

private:
    bool* destroyed_;
};

// By IEEE rules NaN differs from itself under `==`, so the tests compare it through `isEqual` and
// `compare`, which treat it differently from each other.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST(PrimObject, RefCountsAndFinalises) {
    bool destroyed = false;
    {
        // A new object is born with a count of one, and `adopt` takes that count over instead of
        // adding to it. With `retain` here the count would be 2 and the object would never be
        // finalised.
        auto a = Ref<CacheEntry>::adopt(new CacheEntry(&destroyed));
        EXPECT_EQ(a->retainCount(), 1);
        Ref<CacheEntry> b = a;
        EXPECT_EQ(a->retainCount(), 2);
        // Moving into a reference to the base type hands the count over: `b` ends up empty and the
        // count stays at 2.
        Ref<Object> base = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(a->retainCount(), 2);
        EXPECT_TRUE(base == a);
        // `retain` adds a count of its own to a borrowed pointer, which takes the total from 2 to
        // 3.
        auto c = Ref<CacheEntry>::retain(a.get());
        EXPECT_EQ(a->retainCount(), 3);
        // Create/Copy-style hand-off and back.
        CacheEntry* raw = c.detach();
        // `detach` empties `c` without releasing, so the raw pointer now carries one of the three
        // counts and somebody has to take it back.
        EXPECT_EQ(a->retainCount(), 3);
        // `adopt` pairs with the `detach` above. Retaining instead would leave one count with no
        // owner, and the flag would still be false at the end.
        auto d = Ref<CacheEntry>::adopt(raw);
        // Of the three counts held by `a`, `base` and `d`, two go here, which leaves `a` alone
        // with 1.
        base.reset();
        d.reset();
        EXPECT_EQ(a->retainCount(), 1);
        EXPECT_FALSE(destroyed);
    }
    // `a` held the last reference and left its scope at the brace above, so the destructor has run
    // by now.
    EXPECT_TRUE(destroyed);
}

TEST(PrimObject, CastChecksTypeIds) {
    bool destroyed = false;
    Ref<Object> entry = Ref<CacheEntry>::adopt(new CacheEntry(&destroyed));
    Ref<Object> s = str("x");
    EXPECT_TRUE(cast<CacheEntry>(entry));
    EXPECT_FALSE(cast<String>(entry));
    // `CacheEntry` derives straight from `Object`, so it is no `Value`, whereas the string below
    // passes both as its own type and as a `Value`.
    EXPECT_FALSE(cast<Value>(entry));
    EXPECT_EQ(cast<String>(s)->value(), "x");
    EXPECT_TRUE(cast<Value>(s));
    EXPECT_FALSE(cast<Number>(s));
    // An empty reference casts to an empty reference, so callers may cast first and test once.
    EXPECT_FALSE(cast<String>(Ref<Object>()));
}

TEST(PrimObject, DefaultDescriptionNamesTypeAndAddress) {
    bool destroyed = false;
    auto entry = Ref<CacheEntry>::adopt(new CacheEntry(&destroyed));
    EXPECT_STREQ(entry->typeName(), "WiFiCacheEntry");
    EXPECT_TRUE(std::regex_match(entry->description(), std::regex("WiFiCacheEntry@0x[0-9a-f]+")))
        << entry->description();
    // The buffer has room to spare: 15 characters of name and `@`, then a pointer of up to 18
    // characters on a 64-bit platform, then the terminator.
    char expected[64];
    std::snprintf(expected, sizeof expected, "WiFiCacheEntry@%p", static_cast<void*>(entry.get()));
    EXPECT_EQ(defaultDescription(*entry), expected);
    // Identity equality by default.
    bool other = false;
    auto entry2 = Ref<CacheEntry>::adopt(new CacheEntry(&other));
    // The two entries have the same type, so a comparison by type alone would wrongly make them
    // equal.
    EXPECT_TRUE(entry->isEqual(*entry));
    EXPECT_FALSE(entry->isEqual(*entry2));
}

TEST(PrimObject, RegisterTypeIsStableAndThreadSafe) {
    TypeID a = registerType("WiFiManager");
    // Zero is kept out of the ids handed out, and `typeName(0)` below answers with a placeholder
    // instead of failing.
    EXPECT_NE(a, 0u);
    EXPECT_EQ(registerType("WiFiManager"), a);
    EXPECT_NE(registerType("WiFiDevice"), a);
    EXPECT_STREQ(typeName(a), "WiFiManager");
    EXPECT_STREQ(typeName(0), "<unknown>");
    EXPECT_NE(String::staticTypeID(), Number::staticTypeID());

    // Many threads registering overlapping names agree on every id.
    constexpr int kThreads = 8, kNames = 200;
    // The outer vector gets its full size before any thread starts, and each thread appends to its
    // own slot alone, so no lock is needed. Growing the outer vector while the threads run would
    // break this.
    std::vector<std::vector<TypeID>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < kNames; ++i) {
                // 7 and 200 share no factor, so each thread visits all 200 names once, in an order
                // shifted by `t`. Thread 0 goes 0, 7, 14 and thread 7 starts at 7, so they meet on
                // the same names at nearly the same time.
                int n = (i * 7 + t) % kNames;
                // The string passed in is a temporary that dies with this statement. The name is
                // still expected from `typeName` later, so the registry cannot rely on the
                // caller's pointer.
                seen[t].push_back(registerType(("Race" + std::to_string(n)).c_str()));
            }
        });
    // Joining comes before any read of `seen`: it ends the writes and makes them visible to this
    // thread.
    for (auto& th : threads) th.join();
    std::set<TypeID> distinct;
    for (int i = 0; i < kNames; ++i) {
        TypeID id = registerType(("Race" + std::to_string(i)).c_str());
        distinct.insert(id);
        EXPECT_STREQ(typeName(id), ("Race" + std::to_string(i)).c_str());
    }
    // As many distinct ids as names means that no two names were given the same id during the
    // race.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kNames));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kNames; ++i)
            EXPECT_EQ(seen[t][i], registerType(("Race" + std::to_string((i * 7 + t) % kNames)).c_str()));
}

TEST(PrimNumber, EqualityAndHashAcrossKinds) {
    // Each row is checked in both directions, so a pair needs to be listed once.
    struct Case {
        Ref<Number> a, b;
        bool equal;
    };
    // This is 2^63, a power of two and therefore exact as a double, while INT64_MAX is one less
    // and has no exact double.
    const double two63 = 9223372036854775808.0;
    // Comparing by converting both sides to double would get several rows wrong: UINT64_MAX rounds
    // up to 2^64, INT64_MAX to 2^63, and 2^53 + 1 down to 2^53, so each would match its partner.
    // NaN is equal to NaN here, unlike in IEEE arithmetic, which keeps `isEqual` true for a value
    // against itself.
    const Case cases[] = {
        {num(5), num(5.0), true},
        {num(5), num(5u), true},
        {num(-1), num(UINT64_MAX), false},
        {num(UINT64_MAX), num(18446744073709551616.0), false}, // 2^64 - 1 vs 2^64
        {num(uint64_t{1} << 63), num(two63), true},
        {num(INT64_MAX), num(two63), false}, // the double is INT64_MAX + 1
        {num(INT64_MIN), num(-two63), true},
        {num(0), num(-0.0), true},
        {num(1), num(1.5), false},
        {num(kNaN), num(kNaN), true},
        {num(kNaN), num(0), false},
        {num(3), num(4), false},
        {num(9007199254740993), num(9007199254740992.0), false}, // 2^53 + 1 is no double
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a->description() + " vs " + c.b->description());
        EXPECT_EQ(c.a->isEqual(*c.b), c.equal);
        EXPECT_EQ(c.b->isEqual(*c.a), c.equal);
        // Equal values must share a hash, or a dictionary would miss a key given in another kind.
        // The reverse is not checked, since unequal values may collide.
        if (c.equal) EXPECT_EQ(c.a->hash(), c.b->hash());
    }
    // The unsigned kind is kept for values above INT64_MAX; an unsigned 5 fits the signed range
    // and becomes an ordinary `Int`.
    EXPECT_EQ(num(UINT64_MAX)->kind(), Number::Kind::UInt);
    EXPECT_EQ(num(uint64_t{5})->kind(), Number::Kind::Int);
    EXPECT_EQ(num(2)->compare(*num(2.5)), std::partial_ordering::less);
    EXPECT_EQ(num(UINT64_MAX)->compare(*num(INT64_MAX)), std::partial_ordering::greater);
    // Ordering keeps the IEEE answer for NaN although `isEqual` calls two NaNs equal, so a NaN
    // cannot be placed by `compare`.
    EXPECT_EQ(num(kNaN)->compare(*num(1)), std::partial_ordering::unordered);

    // Equal numbers of different kinds are one dictionary key.
    auto d = Dictionary::make();
    d->set(num(7), "seven");
    // 7.0 is equal to the key 7 and has the same hash, so this replaces the value and adds no
    // second entry.
    d->set(num(7.0), "also seven");
    EXPECT_EQ(d->size(), 1u);
    EXPECT_EQ(cast<String>(d->get(*num(7u)))->value(), "also seven");
}

TEST(PrimNumber, Conversions) {
    // Conversion cuts towards zero, so -3.9 gives -3 and not -4. Values out of range are clamped
    // to the nearest limit, and NaN becomes 0.
    EXPECT_EQ(num(-3.9)->int64Value(), -3);
    EXPECT_EQ(num(1e300)->int64Value(), INT64_MAX);
    EXPECT_EQ(num(-1e300)->int64Value(), INT64_MIN);
    EXPECT_EQ(num(kNaN)->int64Value(), 0);
    EXPECT_EQ(num(UINT64_MAX)->int64Value(), INT64_MAX);
    // The unsigned conversion clamps as well: -5 gives 0 instead of wrapping round to a huge
    // number.
    EXPECT_EQ(num(-5)->uint64Value(), 0u);
    EXPECT_EQ(num(UINT64_MAX)->uint64Value(), UINT64_MAX);
    // The exact getters answer only when nothing is lost: 4.0 gives 4, while 4.5 has a fraction
    // and UINT64_MAX does not fit a signed integer, so both give no value.
    EXPECT_EQ(num(4.0)->exactInt64(), 4);
    EXPECT_EQ(num(4.5)->exactInt64(), std::nullopt);
    EXPECT_EQ(num(UINT64_MAX)->exactInt64(), std::nullopt);
    EXPECT_EQ(num(-1)->exactUInt64(), std::nullopt);
    EXPECT_EQ(num(UINT64_MAX)->exactUInt64(), UINT64_MAX);
    // Neither side is exactly 2^64 - 1: the literal rounds to 2^64 just as the converted integer
    // does.
    EXPECT_DOUBLE_EQ(num(UINT64_MAX)->doubleValue(), 18446744073709551615.0);
    // Doubles at and past the ends of the unsigned range.
    EXPECT_EQ(num(1e300)->uint64Value(), UINT64_MAX);
    // Cutting the fraction leaves zero, so a double between -1 and 0 needs no clamping.
    EXPECT_EQ(num(-0.5)->uint64Value(), 0u);
    EXPECT_EQ(num(0.0)->exactUInt64(), 0u);
    EXPECT_EQ(num(-0.0)->exactUInt64(), 0u);
    // 2^64 is one more than the largest unsigned value, so it has no exact answer, whereas
    // `uint64Value` clamps such doubles to the maximum.
    EXPECT_EQ(num(18446744073709551616.0)->exactUInt64(), std::nullopt);
    // The largest signed value given unsigned is still an ordinary integer.
    EXPECT_EQ(num(uint64_t{INT64_MAX})->kind(), Number::Kind::Int);
    EXPECT_TRUE(num(uint64_t{INT64_MAX})->isEqual(*num(INT64_MAX)));
}

// Order across kinds, both ways round: an integer against a double with a
// fraction, on either side of zero, and the unsigned range above the signed.
TEST(PrimNumber, OrderAcrossKinds) {
    using O = std::partial_ordering;
    // Truncating the double is not enough for these rows: -2.5 cuts to -2 and would tie with -2,
    // so the dropped fraction must decide, and its sign says which way. UINT64_MAX against -1
    // catches a comparison of raw bits, which are the same for both.
    struct Case {
        Ref<Number> a, b;
        O order;
    } cases[] = {
        {num(2), num(2.5), O::less},
        {num(3), num(2.5), O::greater},
        {num(-2), num(-2.5), O::greater},
        {num(-3), num(-2.5), O::less},
        {num(-2), num(-2.0), O::equivalent},
        {num(0), num(-0.5), O::greater},
        {num(INT64_MIN), num(-1e300), O::greater},
        {num(INT64_MAX), num(1e300), O::less},
        {num(UINT64_MAX), num(-1), O::greater},
        {num(UINT64_MAX), num(1e300), O::less},
        {num(UINT64_MAX), num(-0.5), O::greater},
        {num(UINT64_MAX), num(-5.0), O::greater},
        {num(uint64_t{1} << 63), num(INT64_MAX), O::greater},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a->description() + " vs " + c.b->description());
        EXPECT_EQ(c.a->compare(*c.b), c.order);
        // Comparing literal 0 with the expected order reverses it: `less` becomes `greater` and
        // the other way round, while `equivalent` stays as it is.
        EXPECT_EQ(c.b->compare(*c.a), 0 <=> c.order);
    }
}

TEST(PrimDictionary, OrderLookupAndTypedGetters) {
    auto d = dict({{"ssid", "Home"}, {"channel", 6}, {"hidden", false}, {"rate", 5.5}, {"sub", dict()}});
    d->set("ssid", "Office"); // replacing keeps the key's place
    // The length is given explicitly because the first byte is zero; read as a C string, the
    // literal would end before its first byte.
    d->set("bssid", bytes(std::string_view("\x00\x11\x22", 3)));
    std::vector<std::string> order;
    for (const auto& e : *d) order.push_back(cast<String>(e.key)->value());
    EXPECT_EQ(order, (std::vector<std::string>{"ssid", "channel", "hidden", "rate", "sub", "bssid"}));

    EXPECT_EQ(d->getString("ssid"), "Office");
    EXPECT_EQ(d->getInt("channel"), 6);
    EXPECT_EQ(d->getBool("hidden"), false);
    // An integer is accepted where a double is asked for, but not the reverse: `getInt` on the
    // rate of 5.5 below gives no value rather than 5.
    EXPECT_EQ(d->getDouble("channel"), 6.0);
    EXPECT_TRUE(d->getDict("sub"));
    EXPECT_EQ(d->getData("bssid")->size(), 3u);
    // Missing or of another type.
    EXPECT_EQ(d->getString("channel"), std::nullopt);
    EXPECT_EQ(d->getInt("rate"), std::nullopt);
    // Numbers do not stand in for booleans, so 6 is not read as true.
    EXPECT_EQ(d->getBool("channel"), std::nullopt);
    EXPECT_FALSE(d->getArray("sub"));
    EXPECT_EQ(d->getString("nope"), std::nullopt);
    EXPECT_FALSE(d->get("nope"));
    // A borrowed lookup finds the very value a get does.
    EXPECT_EQ(d->lookup(*str("ssid")), d->get("ssid").get());
    EXPECT_EQ(d->lookup(*str("nope")), nullptr);
    EXPECT_EQ(d->lookup("channel"), d->get("channel").get());
    EXPECT_EQ(d->lookup("nope"), nullptr);

    // A String key and a string_view find the same entry.
    EXPECT_TRUE(d->get(*str("channel")));
    EXPECT_TRUE(d->remove(*str("channel")));
    EXPECT_FALSE(d->remove("channel"));
    EXPECT_FALSE(d->contains("channel"));
    // Five entries came from the literal and "bssid" made six; "channel" was removed once, and the
    // second attempt changed nothing.
    EXPECT_EQ(d->size(), 5u);
    d->set("channel", 11); // re-added at the end
    EXPECT_EQ(cast<String>(d->keys().back())->value(), "channel");

    // Non-string keys work too.
    auto byNumber = Dictionary::make();
    byNumber->set(num(1), "one");
    byNumber->set(UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), "uuid");
    EXPECT_EQ(cast<String>(byNumber->get(*num(1.0)))->value(), "one");
    // Parsing ignores letter case, so this key has the same bytes, and so the same hash, as the
    // one stored from upper case text.
    EXPECT_TRUE(byNumber->get(*UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")));
    // The text "1" and the number 1 are different keys, as values of different types are not
    // equal.
    EXPECT_FALSE(byNumber->get("1"));
}

// A dictionary against a plain list of its entries, over long runs of
// sets, replacements and removals: order, lookups, size and copies must
// agree however the storage grows or closes up after removals.
TEST(PrimDictionary, MatchesAnOrderedListThroughGrowthAndRemoval) {
    // The model is slow but plain: it searches from the front with `isEqual` and uses no hash, so
    // it cannot share a hashing mistake with the dictionary.
    struct Reference {
        std::vector<std::pair<Ref<Value>, int>> entries;
        // The pointer returned points into the vector, so it is good until the next insertion or
        // removal.
        int* find(const Value& key) {
            for (auto& [k, v] : entries)
                if (k->isEqual(key)) return &v;
            return nullptr;
        }
        bool remove(const Value& key) {
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (it->first->isEqual(key)) {
                    // `erase` moves the later entries down and keeps their order, which is the
                    // order expected of the dictionary after a removal.
                    entries.erase(it);
                    return true;
                }
            return false;
        }
    };
    // Strings, numbers and arrays (hashed by their contents).
    std::vector<Ref<Value>> keys;
    // The three loops give 70 keys, no two of them equal, so a key's place in this list identifies
    // it.
    for (int i = 0; i < 40; ++i) keys.push_back(str("key-" + std::to_string(i)));
    for (int i = 0; i < 20; ++i) keys.push_back(num(i * 1000));
    for (int i = 0; i < 10; ++i) keys.push_back(array({i}));
    uint32_t seed = 7;
    const auto next = [&seed](uint32_t n) {
        // A linear congruential step on an unsigned integer, where overflow wraps by definition.
        // The low bits of such a generator repeat quickly, so the eight lowest are dropped before
        // the remainder is taken; `n` must not be zero.
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 20; ++round) {
        // Made with the room of make(), or with any room from none (its
        // own block sized to it) to more than the block holds (a table).
        auto d = round % 4 == 0 ? Dictionary::make() : Dictionary::make(next(40));
        Reference ref;
        // The span decides how many keys a round draws from, 1 to 70. A small one gives many
        // replacements and re-additions of the same keys, a large one makes the dictionary grow.
        const uint32_t span = 1 + next(static_cast<uint32_t>(keys.size()));
        for (int step = 0; step < 600; ++step) {
            const Ref<Value>& key = keys[next(span)];
            // About one step in three removes and the rest set, so the dictionary tends to fill
            // while gaps keep appearing.
            if (next(3) == 0) {
                // The results are compared too: a key that is not held must report false on both
                // sides.
                EXPECT_EQ(d->remove(*key), ref.remove(*key));
            } else {
                const int value = step;
                d->set(key, value);
                if (int* v = ref.find(*key))
                    *v = value;
                else
                    ref.entries.emplace_back(key, value);
            }
            // A fatal check, because after a difference in size the walk and the lookups below
            // would only repeat the same failure.
            ASSERT_EQ(d->size(), ref.entries.size());
        }
        size_t i = 0;
        for (const auto& [k, v] : *d) {
            // This guards the index into the model on the next lines, should the walk yield too
            // many entries; the check after the loop catches a walk that ends early.
            ASSERT_LT(i, ref.entries.size());
            EXPECT_TRUE(k->isEqual(*ref.entries[i].first));
            EXPECT_EQ(cast<Number>(v)->int64Value(), ref.entries[i].second);
            ++i;
        }
        EXPECT_EQ(i, ref.entries.size());
        // All 70 keys are tried, including those outside this round's span, so lookups that must
        // fail are covered as well.
        for (const auto& key : keys) {
            const int* v = ref.find(*key);
            auto got = d->get(*key);
            ASSERT_EQ(static_cast<bool>(got), v != nullptr);
            if (v) EXPECT_EQ(cast<Number>(got)->int64Value(), *v);
        }
        auto copy = deepCopy(d);
        EXPECT_TRUE(copy->isEqual(*d));
        EXPECT_EQ(copy->keys().size(), d->size());
        // Dictionary equality ignores order, so it is the matching description that shows the copy
        // kept the entries in their places.
        EXPECT_EQ(copy->description(), d->description());
        // A shallow copy holds the same entries in the same order, finds
        // each of them, and takes keys of its own without the original
        // seeing them.
        auto shallow = d->copy(next(4));
        // The loop below stops at the shorter of the two, so a missing entry would show up here
        // and not there.
        EXPECT_EQ(shallow->keys().size(), d->size());
        for (auto a = d->begin(), b = shallow->begin(); a != d->end() && b != shallow->end(); ++a, ++b) {
            EXPECT_EQ(a->key.get(), b->key.get());
            EXPECT_EQ(a->value.get(), b->value.get());
        }
        for (const auto& key : keys) EXPECT_EQ(shallow->lookup(*key), d->lookup(*key));
        const auto extra = str("extra");
        shallow->set(extra, 1);
        EXPECT_TRUE(shallow->get(*extra));
        EXPECT_FALSE(d->get(*extra));
        // Asked again after the copy has grown, so any storage the two still shared and the copy
        // then changed would show.
        for (const auto& key : keys) EXPECT_EQ(shallow->lookup(*key), d->lookup(*key));
        // A copy replacing one value holds the same entries in the same
        // order but that one, in its place when it was held, else last; the
        // original keeps its value.
        const auto replacement = str("replacement");
        // The first name may or may not be held at this point, while "absent" is not among the
        // keys at all, so adding at the end is tried in each round.
        for (const auto& name : {"key-" + std::to_string(next(40)), std::string("absent")}) {
            // A new string object, equal in text to a held key but not the same object. The
            // pointer checks below therefore show which of the two the copy keeps.
            const auto key = str(name);
            const Value* had = d->lookup(*key);
            auto replaced = d->copyReplacing(key, replacement);
            EXPECT_EQ(replaced->size(), d->size() + (had ? 0 : 1)) << name;
            auto b = replaced->begin();
            for (auto a = d->begin(); a != d->end(); ++a, ++b) {
                ASSERT_NE(b, replaced->end());
                // Where the key was already held, the copy keeps the original's key object and not
                // the equal one passed in.
                EXPECT_EQ(a->key.get(), b->key.get());
                EXPECT_EQ(b->value.get(), a->key->isEqual(*key) ? replacement.get() : a->value.get());
            }
            if (!had) {
                ASSERT_NE(b, replaced->end());
                // With no key to take over, the object passed in becomes the key of the last
                // entry.
                EXPECT_EQ(b->key.get(), key.get());
                EXPECT_EQ(b->value.get(), replacement.get());
                ++b;
            }
            EXPECT_EQ(b, replaced->end());
            EXPECT_EQ(replaced->lookup(*key), replacement.get());
            EXPECT_EQ(d->lookup(*key), had);
            for (const auto& other : keys)
                if (!other->isEqual(*key)) EXPECT_EQ(replaced->lookup(*other), d->lookup(*other));
        }
        // A deep copy with room, from none to more than a block holds,
        // finds every key whatever the shapes of the two (kept hashes taken
        // over or not), and then takes that many keys of its own.
        const size_t room = size_t(round) * 3;
        // The room runs from 0 to 57 over the 20 rounds, so it covers copies with no spare place
        // and copies much larger than their source.
        auto roomy = d->deepCopyWithRoom(room);
        EXPECT_TRUE(roomy->isEqual(*d));
        for (size_t i = 0; i < room; ++i) roomy->set("room-" + std::to_string(i), 1);
        // None of the "room-" names is among the test keys, so each of them must add exactly one
        // entry.
        EXPECT_EQ(roomy->size(), d->size() + room);
        for (const auto& key : keys) {
            const Value* had = d->lookup(*key);
            const Value* got = roomy->lookup(*key);
            ASSERT_EQ(got != nullptr, had != nullptr) << key->description();
            if (had) EXPECT_TRUE(got->isEqual(*had));
        }
        EXPECT_FALSE(d->get("room-0"));
    }
}

TEST(PrimDictionary, RemovingWhileWalkingAndClearing) {
    auto d = Dictionary::make();
    for (int i = 0; i < 50; ++i) d->set("k" + std::to_string(i), i);
    // Removing keys while walking leaves the walk on the keys that remain.
    std::vector<int64_t> seen;
    for (const auto& e : *d) {
        // The number is read out before anything is removed, so the rest of the step does not
        // depend on the entry staying in place.
        const int64_t v = cast<Number>(e.value)->int64Value();
        seen.push_back(v);
        // At an even value the next odd entry is removed before the walk gets to it: at 0 "k1"
        // goes, then the walk moves on to 2. The entry being visited is not the one removed.
        if (v % 2 == 0) d->remove("k" + std::to_string(v + 1));
    }
    std::vector<int64_t> evens;
    for (int i = 0; i < 50; i += 2) evens.push_back(i);
    EXPECT_EQ(seen, evens);
    EXPECT_EQ(d->size(), 25u);
    // Walking backwards from the end.
    auto last = std::prev(d->end());
    // The last entry added, "k49", was removed during the walk, so stepping back from the end has
    // to pass over its gap to reach "k48".
    EXPECT_EQ(cast<String>(last->key)->value(), "k48");
    // Adding after the removals closes up the gaps in order.
    for (int i = 50; i < 200; ++i) d->set("k" + std::to_string(i), i);
    EXPECT_EQ(cast<String>(d->begin()->key)->value(), "k0");
    // The 25 entries left by the walk plus the 150 just added.
    EXPECT_EQ(d->size(), 175u);
    EXPECT_EQ(d->getInt("k199"), 199);
    EXPECT_FALSE(d->contains("k1"));
    d->clear();
    EXPECT_TRUE(d->empty());
    EXPECT_EQ(d->begin(), d->end());
    // `clear` must leave the dictionary usable, so an entry is added and read back.
    d->set("again", 1);
    EXPECT_EQ(d->size(), 1u);
    EXPECT_EQ(d->getInt("again"), 1);
}

// Keys made once and small numbers are shared, never copied per use.
TEST(PrimDictionary, SharedKeysAndNumbers) {
    using namespace tessel::prim::literals;
    const Ref<String>& channel = "CHANNEL"_key;
    // Two uses of the literal with the same text give one object, not two equal ones.
    EXPECT_EQ(channel.get(), ("CHANNEL"_key).get());
    EXPECT_EQ(channel->value(), "CHANNEL");
    auto d = dict({{"CHANNEL"_key, 6}, {"RSSI", -60}});
    d->set("CHANNEL"_key, 11);
    EXPECT_EQ(d->size(), 2u);
    EXPECT_EQ(d->getInt("CHANNEL"), 11);
    // The dictionary holds the literal's own object as its key and not a copy of the text.
    EXPECT_EQ(d->begin()->key.get(), channel.get());
    EXPECT_EQ(num(6).get(), num(6).get());
    EXPECT_EQ(num(-128).get(), num(-128).get());
    // A number this large is made anew on each call. Both temporaries live to the end of the
    // statement, so the second cannot be given the address of the first.
    EXPECT_NE(num(100000).get(), num(100000).get());
    EXPECT_TRUE(num(100000)->isEqual(*num(100000)));
    // An unsigned 5 becomes an ordinary `Int`, and so it is the same shared object as the signed
    // one.
    EXPECT_EQ(num(uint64_t{5}).get(), num(5).get());
    auto a = Array::make();
    a->reserve(10);
    for (int i = 0; i < 10; ++i) a->append(i);
    EXPECT_EQ(a->size(), 10u);
}

// The value a copy replaces is never taken; the others are, once each. A
// null key stands for Null, as in set().
TEST(PrimDictionary, CopyReplacingTakesNoReferenceToTheValueItReplaces) {
    const auto kept = str("kept"), old = str("old");
    auto d = dict({{"a", kept}, {"b", old}});
    // The counts are read before the copy is made, so the checks measure the change and do not
    // depend on how many references the test itself holds.
    const long keptCount = kept->retainCount(), oldCount = old->retainCount();
    auto r = d->copyReplacing(str("b"), "new");
    EXPECT_EQ(old->retainCount(), oldCount);
    // `r` is still alive here and shares `kept`, which accounts for the one extra count.
    EXPECT_EQ(kept->retainCount(), keptCount + 1);
    EXPECT_EQ(r->getString("b"), "new");
    EXPECT_EQ(d->getString("b"), "old");
    auto n = d->copyReplacing(nullptr, 3);
    EXPECT_EQ(n->size(), 3u);
    // The entry added under a null pointer is found with the null value as its key, and it makes
    // three entries with "a" and "b".
    EXPECT_TRUE(n->get(*null())->isEqual(*num(3)));
}

// The shared values (small numbers, booleans, null, key literals) are
// never counted, so they outlive every hand-off on every thread; values
// made per use are counted and finalised as before.
TEST(PrimObject, SharedValuesAreNotCounted) {
    using namespace tessel::prim::literals;
    const std::vector<Ref<Value>> shared = {num(6), num(-128), num(1023), boolean(true), boolean(false), null(),
                                            "CHANNEL"_key};
    for (const auto& v : shared) {
        SCOPED_TRACE(v->description());
        // The count of a shared value is a fixed marker, so holding it in this vector as well does
        // not show.
        EXPECT_EQ(v->retainCount(), Object::kImmortalCount);
        v->retain();
        v->release();
        v->release(); // one more release than retains: still alive
        EXPECT_EQ(v->retainCount(), Object::kImmortalCount);
    }
    EXPECT_EQ(num(6)->int64Value(), 6);
    EXPECT_EQ(("CHANNEL"_key)->value(), "CHANNEL");

    auto mine = num(100000);
    // The number 100000 is not one of the shared ones, so it starts at 1 and follows its
    // references as any other object does.
    EXPECT_EQ(mine->retainCount(), 1);
    Ref<Number> again = mine;
    EXPECT_EQ(mine->retainCount(), 2);
    again.reset();
    EXPECT_EQ(mine->retainCount(), 1);

    // Many threads putting shared values into containers of their own and
    // dropping them.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // `i % 1024` covers 0 to 1023, so the threads keep meeting on the same small numbers.
            for (int i = 0; i < 2000; ++i) {
                auto d = dict({{"CHANNEL"_key, i % 1024}, {"ON", i % 2 == 0}, {"X", nullptr}});
                // The argument is copied before the entry is set, so the dictionary holds a copy
                // of its earlier state and not itself; no cycle arises that would keep it alive.
                d->set("COPY"_key, deepCopy(d));
            }
        });
    for (auto& t : threads) t.join();
    // If these values were counted, the traffic from four threads would have moved the count away
    // from the marker.
    EXPECT_EQ(num(7)->retainCount(), Object::kImmortalCount);
    EXPECT_EQ(null()->retainCount(), Object::kImmortalCount);
}

TEST(PrimContainers, EqualityHashAndOrder) {
    // Dictionaries and sets ignore order; arrays do not.
    auto d1 = dict({{"a", 1}, {"b", array({1, 2})}});
    // Both the order of the entries and the kinds of some numbers differ from `d1`, so equal
    // hashes require one that depends on neither.
    auto d2 = dict({{"b", array({1, 2.0})}, {"a", 1.0}});
    EXPECT_TRUE(d1->isEqual(*d2));
    EXPECT_EQ(d1->hash(), d2->hash());
    EXPECT_FALSE(d1->isEqual(*dict({{"a", 1}, {"b", array({2, 1})}})));
    EXPECT_FALSE(d1->isEqual(*dict({{"a", 1}})));

    auto s = set({1, "x", 1.0, 2u, "x"});
    // 1.0 equals the 1 already held and the second "x" is a repeat, so three of the five stay,
    // each in the place where it first came.
    EXPECT_EQ(s->size(), 3u);
    std::vector<std::string> order;
    for (const auto& v : *s) order.push_back(v->description());
    EXPECT_EQ(order, (std::vector<std::string>{"1", "x", "2"}));
    EXPECT_TRUE(s->isEqual(*set({2, 1, "x"})));
    EXPECT_EQ(s->hash(), set({2, 1, "x"})->hash());
    // `add` reports whether the member was new; 2.0 is equal to the 2 already held.
    EXPECT_FALSE(s->add(2.0));
    EXPECT_TRUE(s->remove(*num(1)));
    EXPECT_FALSE(s->contains(*num(1)));

    auto a = array({1, "two"});
    a->insert(0, null());
    // An index past the end appends. The array goes from 1, "two" to null, 1, "two" and then gets
    // 3.5 as its last item.
    a->insert(99, 3.5);
    EXPECT_TRUE(a->isEqual(*array({nullptr, 1, "two", 3.5})));
    // Unlike `insert`, `set` refuses an index past the end and does not grow the array.
    EXPECT_FALSE(a->set(10, 1));
    EXPECT_TRUE(a->removeAt(0));
    // Removing the null at the front moved the rest down by one, so "two" is now at 1.
    EXPECT_EQ(a->indexOf(*str("two")), 1u);
    EXPECT_FALSE(a->at(10));
    EXPECT_EQ(a->get<String>(1)->value(), "two");
    EXPECT_FALSE(a->get<String>(0));
    // Mixed types never compare equal.
    EXPECT_FALSE(str("1")->isEqual(*num(1)));
    // Both are empty, so it is the type alone that makes them differ.
    EXPECT_FALSE(array()->isEqual(*set()));
    EXPECT_FALSE(bytes("ab")->isEqual(*str("ab")));
}

TEST(PrimArray, MatchesAVectorThroughGrowthInsertionAndRemoval) {
    uint32_t seed = 11;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) % n;
    };
    // The room of make(), and every room from none (the block sized to it)
    // to past what the block holds (a buffer of its own from the start).
    for (int room = -1; room <= 20; ++room) {
        // A room of -1 stands for calling `make()` without an argument and must not reach the
        // cast, which would turn it into an enormous size.
        auto a = room < 0 ? Array::make() : Array::make(static_cast<size_t>(room));
        std::vector<int> ref;
        for (int step = 0; step < 300; ++step) {
            const int value = step;
            // Of the six equally likely draws two append, and one each inserts, removes and sets;
            // the last one reserves or, one time in forty, clears. Growth therefore outweighs
            // removal.
            switch (next(6)) {
            case 0:
            case 1: a->append(value), ref.push_back(value); break;
            case 2: {
                // The index may pass the end by up to two. With 4 items it is 0 to 6, and the
                // model clamps 5 and 6 to 4 because the array appends in that case.
                const size_t at = next(static_cast<uint32_t>(ref.size() + 3));
                a->insert(at, value);
                ref.insert(ref.begin() + static_cast<ptrdiff_t>(std::min(at, ref.size())), value);
                break;
            }
            case 3: {
                const size_t at = next(static_cast<uint32_t>(ref.size() + 2));
                // An index at or past the end must return false and leave the array as it was,
                // which the size check after the switch confirms.
                EXPECT_EQ(a->removeAt(at), at < ref.size());
                if (at < ref.size()) ref.erase(ref.begin() + static_cast<ptrdiff_t>(at));
                break;
            }
            case 4: {
                const size_t at = next(static_cast<uint32_t>(ref.size() + 2));
                // The negated value marks an item that was replaced, so a `set` that hit the wrong
                // place shows in the final comparison.
                EXPECT_EQ(a->set(at, -value), at < ref.size());
                if (at < ref.size()) ref[at] = -value;
                break;
            }
            default:
                if (next(40) == 0) a->clear(), ref.clear();
                else a->reserve(ref.size() + next(10));
                break;
            }
            ASSERT_EQ(a->size(), ref.size());
        }
        std::vector<int> got;
        for (const auto& v : *a) got.push_back(static_cast<int>(cast<Number>(v)->int64Value()));
        EXPECT_EQ(got, ref) << "room " << room;
        ASSERT_EQ(a->items().size(), ref.size());
        for (size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(cast<Number>(a->at(i))->int64Value(), ref[i]);
        EXPECT_FALSE(a->at(ref.size()));
        auto copy = deepCopy(a);
        EXPECT_TRUE(copy->isEqual(*a));
        EXPECT_EQ(copy->hash(), a->hash());
        // Appending to the copy must not reach the original, whose size is checked next.
        copy->append(1);
        EXPECT_EQ(a->size(), ref.size());
    }
    // An array holding the last reference to its items releases them.
    bool destroyed = false;
    {
        auto a = Array::make(1);
        auto entry = Ref<CacheEntry>::adopt(new CacheEntry(&destroyed));
        // An array takes values, and `CacheEntry` is a plain `Object`, so this small value carries
        // the reference into the array.
        struct Holder : Value {
            Ref<CacheEntry> e;
            TypeID typeID() const override {
                static const TypeID id = registerType("EntryHolder");
                return id;
            }
            // Returns the same object with a count added, as immutable values do. The cast is
            // needed because the method is const while the reference is not.
            Ref<Value> deepCopy() const override { return Ref<Value>::retain(const_cast<Holder*>(this)); }
        };
        auto h = make<Holder>();
        // Moved, not copied: with a second reference left in `entry`, the finaliser would not
        // depend on the holder alone.
        h->e = std::move(entry);
        a->append(std::move(h));
        a->append(2); // past the block: the items move to a buffer
        // Moving the items to a larger buffer must carry their counts along and release nothing.
        EXPECT_FALSE(destroyed);
    }
    // The release runs down the chain: the array ends and releases the holder, which releases the
    // entry.
    EXPECT_TRUE(destroyed);
}

TEST(PrimData, BytesEqualityAndHash) {
    // The first three cases hold no byte or only zero bytes and differ just in length, so equality
    // has to take the size into account.
    const std::vector<std::vector<uint8_t>> cases = {
        {}, {0}, {0, 0}, {1, 2, 3}, std::vector<uint8_t>(15, 7), std::vector<uint8_t>(16, 7),
        std::vector<uint8_t>(4096, 0xAB)};
    for (const auto& bytes : cases) {
        auto a = Data::make(bytes);
        auto b = Data::make(bytes.data(), bytes.size());
        ASSERT_EQ(a->size(), bytes.size());
        EXPECT_EQ(a->vector(), bytes);
        EXPECT_TRUE(std::equal(a->begin(), a->end(), bytes.begin(), bytes.end()));
        EXPECT_EQ(std::vector<uint8_t>(a->bytes().begin(), a->bytes().end()), bytes);
        EXPECT_TRUE(a->isEqual(*b));
        EXPECT_EQ(a->hash(), b->hash());
        for (const auto& other : cases)
            if (other != bytes) EXPECT_FALSE(a->isEqual(*Data::make(other))) << a->description();
    }
    // A null pointer is accepted when the length is zero.
    EXPECT_EQ(Data::make(nullptr, 0)->size(), 0u);
}

TEST(PrimContainers, DeepCopyIsIndependent) {
    auto inner = array({1, dict({{"k", "v"}})});
    auto original = dict({{"list", inner}, {"tags", set({"a"})}, {"name", "n"}});
    auto copy = deepCopy(original);
    ASSERT_TRUE(copy->isEqual(*original));
    EXPECT_NE(copy.get(), original.get());

    // The edits reach the nested array, the dictionary inside it, the set and the top level, so a
    // container shared at any of these depths would show in the original.
    copy->getArray("list")->append(2);
    cast<Dictionary>(copy->getArray("list")->at(1))->set("k", "changed");
    copy->get<Set>("tags")->add("b");
    copy->set("name", "m");

    EXPECT_EQ(inner->size(), 2u);
    EXPECT_EQ(cast<Dictionary>(inner->at(1))->getString("k"), "v");
    EXPECT_EQ(original->get<Set>("tags")->size(), 1u);
    EXPECT_EQ(original->getString("name"), "n");
    // Immutable values are shared, not copied.
    auto s = str("shared");
    // Sharing is shown by the pointer: the copy of a string is the string itself.
    EXPECT_EQ(deepCopy(s).get(), s.get());
    // Copying an empty reference gives an empty one and does not fail.
    EXPECT_FALSE(deepCopy(Ref<Array>()));
}

// A copy through shared keys is a deep copy (equal, containers new, keys
// in their order) whose string keys of known text are the shared ones at
// every depth: in dictionaries held in place, in a table, after removals,
// inside arrays. Other keys, and values of a known key's text, are what a
// deep copy gives.
TEST(PrimSharedKeys, ACopyHoldsTheSharedKeysAtEveryDepthAndIsOtherwiseADeepCopy) {
    using namespace tessel::prim::literals;
    // Enough keys that their places in the set's table run into each other;
    // counted keys serve as well as the key literals.
    std::vector<Ref<String>> known = {"SSID_STR"_key, "RSSI"_key, "RSN_IE"_key, str("mortal")};
    for (int i = 0; i < 60; ++i) known.push_back(str("known-" + std::to_string(i)));
    known.push_back("RSSI"_key); // named twice: held once
    const SharedKeys shared(known);
    for (const auto& key : known) {
        // The search uses a new string of the same text, so a match has to come from the contents
        // and not from the address.
        const Ref<String>* found = shared.find(*str(key->value()));
        ASSERT_TRUE(found) << key->value();
        EXPECT_EQ(found->get(), key.get()) << key->value();
        // The stored object itself finds the same slot as its equal, and so does the repeated
        // "RSSI".
        EXPECT_EQ(shared.find(*key), found);
    }
    EXPECT_FALSE(shared.find(*str("unknown")));
    EXPECT_FALSE(shared.find(*str("")));
    // Keys that are not strings may be asked for and are simply not found; an array that contains
    // a known text does not count as that text.
    EXPECT_FALSE(shared.find(*num(5)));
    EXPECT_FALSE(shared.find(*array({"SSID_STR"})));

    // Every third key is unknown to the set: 0 gives "unknown-0", 1 gives "known-1". Each call
    // builds a new string, so a known key held by a copy can be told from the original's by its
    // address.
    auto keyOf = [](int i) { return i % 3 == 0 ? "unknown-" + std::to_string(i) : "known-" + std::to_string(i); };
    // Held in the block (few keys), with a table (more than a block
    // holds), and with a removed entry.
    auto element = dict({{"known-1", array({2})}, {"other", 4}});
    auto list = array({dict({{"RSSI", -40}, {"mortal", "m"}}), 7, array({dict({{"SSID_STR", "deep"}})})});
    // The first value has the text of a known key on purpose: keys are swapped for the shared
    // ones, values are not.
    auto small = dict({{"SSID_STR", "SSID_STR"}, {"RSSI", -50}, {"RSN_IE", element}, {"list", list}});
    small->set(num(5), "a number key");
    auto big = Dictionary::make();
    // The casts give both arms of the conditional one type. Odd entries hold strings that repeat
    // their key, and even ones hold dictionaries with a known key one level down.
    for (int i = 0; i < 50; ++i) big->set(keyOf(i), i % 2 ? Ref<Value>(str(keyOf(i))) : Ref<Value>(dict({{"RSSI", i}})));
    auto removed = dict({{"RSSI", 1}, {"gone", 2}, {"known-7", 3}});
    removed->remove("gone");

    for (const auto& original : {small, big, removed}) {
        SCOPED_TRACE(original->description().substr(0, 40));
        for (size_t room : {size_t{0}, size_t{9}, size_t{40}}) {
            auto copy = original->deepCopyWithRoom(room, &shared);
            ASSERT_TRUE(copy->isEqual(*original));
            EXPECT_NE(copy.get(), original.get());
            // Walked side by side: keys in order, known ones shared at
            // every depth, every container a new one.
            std::function<void(const Value&, const Value&)> walk = [&](const Value& c, const Value& o) {
                if (o.typeID() == Array::staticTypeID()) {
                    const auto &ca = static_cast<const Array&>(c), &oa = static_cast<const Array&>(o);
                    // A fatal check inside the lambda leaves just this call of `walk`, and it is
                    // allowed there because the lambda returns nothing.
                    ASSERT_EQ(ca.size(), oa.size());
                    EXPECT_NE(&ca, &oa);
                    for (size_t i = 0; i < oa.size(); ++i) walk(*ca.items()[i], *oa.items()[i]);
                    return;
                }
                if (o.typeID() != Dictionary::staticTypeID()) {
                    // Whatever is neither an array nor a dictionary must be the very same object.
                    // The originals hold no `Set`, which is copied and would need a branch of its
                    // own.
                    EXPECT_EQ(&c, &o); // immutable: itself, whatever its text
                    return;
                }
                const auto &cd = static_cast<const Dictionary&>(c), &od = static_cast<const Dictionary&>(o);
                EXPECT_NE(&cd, &od);
                auto ce = cd.begin();
                for (const auto& oe : od) {
                    ASSERT_NE(ce, cd.end());
                    const Ref<String>* s = shared.find(*oe.key);
                    // The expected key is the shared object if the set knows the text and the
                    // original's own key if it does not.
                    EXPECT_EQ(ce->key.get(), s ? static_cast<const Value*>(s->get()) : oe.key.get())
                        << oe.key->description();
                    EXPECT_EQ(cd.lookup(*oe.key), ce->value.get());
                    // Looking up by the shared key must land on the same entry as looking up by
                    // the original's, so the hash that goes with the swapped key has to match.
                    if (s) EXPECT_EQ(cd.lookup(**s), ce->value.get());
                    walk(*ce->value, *oe.value);
                    ++ce;
                }
                EXPECT_EQ(ce, cd.end());
            };
            walk(*copy, *original);
            // The copy takes `room` keys of its own and is independent.
            for (size_t i = 0; i < room; ++i) copy->set("room-" + std::to_string(i), 1);
            EXPECT_EQ(copy->size(), original->size() + room);
            copy->set("RSSI", 99);
            EXPECT_FALSE(original->contains("room-0"));
            // `big` has no "RSSI" at its top level, so there the original gives no value, which
            // differs from 99 too.
            EXPECT_NE(original->getInt("RSSI"), 99);
        }
        auto any = shared.deepCopy(*original);
        EXPECT_TRUE(any->isEqual(*original));
    }
    // Values that are no dictionary copy as deepCopy() copies them.
    auto copiedList = shared.deepCopy(*list);
    ASSERT_TRUE(copiedList->isEqual(*list));
    // `known[1]` is the "RSSI" literal, the first key of the dictionary at the front of the list,
    // so keys are swapped even when the copy starts from an array.
    EXPECT_EQ(cast<Dictionary>(cast<Array>(copiedList)->at(0))->begin()->key.get(), known[1].get());
    auto s = str("text");
    EXPECT_EQ(shared.deepCopy(*s).get(), s.get());
}

TEST(PrimValues, Descriptions) {
    auto d = dict({{"ssid", "Home \"5G\""},
                   {"channel", 6},
                   {"rate", 5.0},
                   {"big", UINT64_MAX},
                   {"ok", true},
                   {"none", nullptr},
                   {"empty", array()},
                   {"list", array({1, "two"})},
                   {"two words", set({3})},
                   {"blob", bytes(std::string_view("\x01\x02\xab\xcd\xef", 5))}});
    // Inside a container string values are quoted and inner quotes escaped, while a key is quoted
    // only where its text calls for it, as the one with a space does. 5.0 keeps its decimal so
    // that it differs from the integer 5, and bytes come in groups of four.
    EXPECT_EQ(d->description(), "{\n"
                                "    ssid = \"Home \\\"5G\\\"\";\n"
                                "    channel = 6;\n"
                                "    rate = 5.0;\n"
                                "    big = 18446744073709551615;\n"
                                "    ok = true;\n"
                                "    none = <null>;\n"
                                "    empty = ();\n"
                                "    list = (\n"
                                "        1,\n"
                                "        \"two\"\n"
                                "    );\n"
                                "    \"two words\" = {(\n"
                                "        3\n"
                                "    )};\n"
                                "    blob = <0102abcd ef>;\n"
                                "}");
    // On its own a string is given without quotes.
    EXPECT_EQ(str("plain")->description(), "plain");
    EXPECT_EQ(num(0.1)->description(), "0.1");
    // The sign of a NaN is dropped from the text.
    EXPECT_EQ(num(-kNaN)->description(), "nan");
    EXPECT_EQ(date(0)->description(), "2001-01-01T00:00:00Z");
    EXPECT_EQ(date(-978307200 + 0.25)->description(), "1970-01-01T00:00:00.25Z");
    EXPECT_EQ(dict()->description(), "{}");
    auto big = std::vector<uint8_t>(100, 0xff);
    // Ten characters are the bracket, the first four bytes as eight digits and the space after the
    // group. For longer data just this start and the stated length are checked.
    EXPECT_EQ(bytes(big)->description().substr(0, 10), "<ffffffff ");
    EXPECT_NE(bytes(big)->description().find("(100 bytes)>"), std::string::npos);
}

TEST(PrimUUID, ParseFormatAndRandom) {
    auto u = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(u);
    // Lower case input comes out in upper case, so the text is built from the bytes and not kept
    // as given.
    EXPECT_EQ(u->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(u->bytes()[0], 0xe6);
    EXPECT_EQ(u->bytes()[15], 0x5f);
    EXPECT_TRUE(u->isEqual(*UUID::make(u->bytes())));
    // Each entry breaks the dashed form in its own way: nothing at all, no dashes, a digit short,
    // a digit too many, a letter that is no hex digit, a plus in place of a dash, and braces round
    // it.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8+C36C-495A-93FC-0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5}"})
        EXPECT_FALSE(UUID::parse(bad)) << bad;

    auto r1 = UUID::random(), r2 = UUID::random();
    EXPECT_FALSE(r1->isEqual(*r2));
    EXPECT_EQ(r1->bytes()[6] >> 4, 4);         // version 4
    EXPECT_EQ(r1->bytes()[8] & 0xc0, 0x80);    // RFC 4122 variant
    EXPECT_TRUE(UUID::parse(r1->string())->isEqual(*r1));
}

TEST(PrimDate, ReferenceDateAndClock) {
    using namespace std::chrono;
    // The reference date is the start of 2001, which lies 978307200 seconds after the system
    // clock's epoch of 1970, hence the negative value.
    EXPECT_EQ(Date::fromTimePoint(system_clock::time_point{})->secondsSinceReferenceDate(), -978307200.0);
    auto t = system_clock::time_point(seconds(1700000000) + milliseconds(250));
    auto d = Date::fromTimePoint(t);
    // A quarter of a second is exact in binary, so the fraction adds no rounding: the result is
    // 721392800.25.
    EXPECT_DOUBLE_EQ(d->secondsSinceReferenceDate(), 1700000000.25 - 978307200.0);
    // The cast to milliseconds cuts towards zero, so a difference below one millisecond after the
    // trip through seconds is accepted.
    EXPECT_EQ(duration_cast<milliseconds>(d->timePoint() - t).count(), 0);
    auto now = Date::now();
    EXPECT_GT(now->secondsSinceReferenceDate(), 7e8); // after 2023
    EXPECT_TRUE(date(5)->isEqual(*date(5.0)));
    // The same number of seconds as a date and as a plain number stays unequal, because the types
    // differ.
    EXPECT_FALSE(date(5)->isEqual(*num(5)));
}

TEST(PrimError, DescriptionEqualityAndResult) {
    auto info = dict({{"path", "/x"}});
    auto e = makeError("com.corvex.test", 42, "went wrong", info);
    info->set("path", "/changed"); // the error keeps its own copy
    EXPECT_EQ(e->userInfo()->getString("path"), "/x");
    // The user info is printed as a nested dictionary, indented; the error made without any,
    // further down, leaves that part out.
    EXPECT_EQ(e->description(), "Error Domain=com.corvex.test Code=42 \"went wrong\" UserInfo={\n    path = \"/x\";\n}");
    EXPECT_TRUE(e->is("com.corvex.test", 42));
    EXPECT_FALSE(e->is("com.corvex.test", 41));
    // Equality goes by contents: this is a separate error with a separate but equal dictionary.
    EXPECT_TRUE(e->isEqual(*makeError("com.corvex.test", 42, "went wrong", dict({{"path", "/x"}}))));
    EXPECT_EQ(makeError("d", 1, "m")->description(), "Error Domain=d Code=1 \"m\"");

    Result<Ref<Value>> ok = dict({{"a", 1}}); // converts from a derived Ref
    ASSERT_TRUE(ok);
    EXPECT_TRUE(cast<Dictionary>(ok.value()));
    EXPECT_FALSE(ok.error());
    Result<int> bad = e;
    EXPECT_FALSE(bad.ok());
    // The result holds the very error it was made from, so its identity survives the hand-off.
    EXPECT_EQ(bad.error().get(), e.get());
    EXPECT_EQ(bad.valueOr(7), 7);
    Result<int> nullError = Ref<Error>();
    EXPECT_FALSE(nullError.ok());
    // A result made from an empty error reference still counts as failed and supplies an error
    // object, so a caller that sees a failure can read the error without testing it for null.
    EXPECT_TRUE(nullError.error());
    // gtest runs the statement in a child process, so the abort does not end the test run. The
    // pattern is matched against the child's error output, which has to contain the message of the
    // error.
    EXPECT_DEATH((void)bad.value(), "went wrong");
    // With no value to carry, a default-made `Result<void>` stands for success.
    Result<void> done;
    EXPECT_TRUE(done);
    Result<void> failed = e;
    EXPECT_EQ(failed.error()->code(), 42);
}
