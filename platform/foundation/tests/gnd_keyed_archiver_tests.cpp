// The keyed archiver: graphs round-trip, the root's class is enforced, and
// damaged or hostile archives are refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace {

using namespace tessel;
using gnd::GndKeyedArchiver;
using gnd::GndKeyedUnarchiver;
using prim::Ref;
using prim::Value;

std::vector<uint8_t> archive(const Ref<Value>& v) {
    // A failure is only recorded here, since a function returning a value cannot use ASSERT. The
    // caller then gets an empty vector.
    auto r = GndKeyedArchiver::archivedData(*v);
    EXPECT_TRUE(r) << (r ? "" : r.error()->description());
    return r ? r.value() : std::vector<uint8_t>{};
}

// An archive written by hand: `objects` as the reader sees them, UIDs as {"CF$UID": n}.
std::vector<uint8_t> handMade(const Ref<prim::Array>& objects, uint64_t root) {
    // The property-list writer has no UIDs: these carry them as the one-key
    // dictionaries the reader makes of UIDs, which the unarchiver takes alike.
    auto a = prim::dict({{"$archiver", "GndKeyedArchiver"}, {"$version", 100000},
                         {"$top", prim::dict({{"root", prim::dict({{"CF$UID", root}})}})}, {"$objects", objects}});
    return prim::writePlist(*a, prim::PlistFormat::Binary).value();
}
// n is an index into "$objects", where entry 0 is by convention the string "$null".
Ref<Value> uid(uint64_t n) { return prim::dict({{"CF$UID", n}}); }
// A class entry that lists only itself, with no parent classes.
Ref<Value> cls(const char* name) { return prim::dict({{"$classname", name}, {"$classes", prim::array({name})}}); }

TEST(KeyedArchiver, RoundTrips) {
    // The byte string is given its length of 3 because it begins with a zero byte, where a plain C
    // string would end. The cases also cover empty containers, an empty string, a null member, the
    // lowest 64-bit integer and a date with a fraction.
    const Ref<Value> cases[] = {
        prim::array(),
        prim::array({prim::dict({{"SSID_STR", "Home"}, {"AP_MODE", 2}, {"enabled", true},
                                 {"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}})}}),
                     prim::dict({{"SSID_STR", "Cafe"}, {"when", prim::date(700000000.5)}})}),
        prim::dict({{"SSID_STR", "Home"}, {"ISO_CC_CODE", "GB"}}),
        prim::dict(),
        prim::str("US"),
        prim::str(""),
        prim::num(-5),
        prim::num(INT64_MIN),
        prim::num(2.25),
        prim::bytes(std::string_view("\x00\x01\xff", 3)),
        prim::array({nullptr, prim::array({prim::array({1})})}),
    };
    for (const auto& v : cases) {
        SCOPED_TRACE(v->description());
        auto bytes = archive(v);
        // Guards the next line, which reads the first eight bytes.
        ASSERT_GT(bytes.size(), 8u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
        // Each value is asked for by its own type, since the reader refuses a root of another
        // class.
        auto back = GndKeyedUnarchiver::unarchivedObject(v->typeID(), bytes);
        ASSERT_TRUE(back) << back.error()->description();
        EXPECT_TRUE(prim::equal(back.value(), v)) << back.value()->description();
    }
}

TEST(KeyedArchiver, RootMustBeOfTheNamedClass) {
    auto list = archive(prim::array({"a"}));
    auto asDict = GndKeyedUnarchiver::unarchivedObject(prim::Dictionary::staticTypeID(), list);
    ASSERT_FALSE(asDict);
    // The code separates a sound archive holding another class from a damaged one.
    EXPECT_EQ(asDict.error()->code(), gnd::kGndArchiveWrongRootClass);
    EXPECT_FALSE(GndKeyedUnarchiver::unarchivedObject(prim::String::staticTypeID(), archive(prim::num(3))));
}

// Objects beside the root: the root reads as it does without them, each
// reads back under its key, and a reader asking for a key the archive does
// not hold is told so.
TEST(KeyedArchiver, TopLevelObjectsBesideTheRoot) {
    auto root = prim::array({prim::dict({{"SSID_STR", "Home"}}), "shared"});
    // The string "shared" occurs in the root as well as beside it, and neither side may change how
    // the other reads.
    auto beside = prim::dict({{"version", prim::dict({{"n", 3}, {"again", "shared"}})}, {"mark", true}});
    auto r = GndKeyedArchiver::archivedDataWithTopLevelObjects(*root, *beside);
    ASSERT_TRUE(r) << r.error()->description();
    auto back = GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), r.value());
    ASSERT_TRUE(back);
    EXPECT_TRUE(prim::equal(back.value(), root));
    auto version = GndKeyedUnarchiver::unarchivedTopLevelObject("version", prim::Dictionary::staticTypeID(), r.value());
    ASSERT_TRUE(version) << version.error()->description();
    EXPECT_TRUE(prim::equal(version.value(), beside->get("version")));
    // "mark" holds a boolean, so asking for a string must fail with the same code as a root of the
    // wrong class.
    auto wrong = GndKeyedUnarchiver::unarchivedTopLevelObject("mark", prim::String::staticTypeID(), r.value());
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error()->code(), gnd::kGndArchiveWrongRootClass);
    // Tried on an archive with other top-level objects and on one with the root alone: a missing
    // key is reported as missing in both, not as corruption.
    for (const auto& bytes : {r.value(), archive(root)}) {
        auto missing = GndKeyedUnarchiver::unarchivedTopLevelObject("other", prim::Dictionary::staticTypeID(), bytes);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error()->code(), gnd::kGndArchiveNoSuchObject);
    }
    // Nothing beside: the bytes of an archive of the root alone.
    EXPECT_EQ(GndKeyedArchiver::archivedDataWithTopLevelObjects(*root, *prim::dict()).value(), archive(root));
    // The archive's own keys and what is no plain string are refused.
    for (const char* key : {"root", "$objects", ""})
        EXPECT_FALSE(GndKeyedArchiver::archivedDataWithTopLevelObjects(*root, *prim::dict({{key, 1}}))) << key;
    // A dictionary keyed by a number, which cannot name a top-level object.
    auto numbered = prim::Dictionary::make();
    numbered->set(prim::num(1), "x");
    EXPECT_FALSE(GndKeyedArchiver::archivedDataWithTopLevelObjects(*root, *numbered));
    EXPECT_FALSE(GndKeyedArchiver::archivedDataWithTopLevelObjects(*root, *prim::dict({{"u", prim::UUID::random()}})));
}

TEST(KeyedArchiver, UnarchivableValuesAreRefused) {
    // The plain writer has no form for a UUID; the secure one further down accepts it.
    EXPECT_FALSE(GndKeyedArchiver::archivedData(*prim::array({prim::UUID::random()})));
    // One past INT64_MAX would already be out of signed range; this is the largest unsigned value.
    EXPECT_FALSE(GndKeyedArchiver::archivedData(*prim::num(UINT64_MAX)));
    // The explicit length of 3 keeps the zero byte inside the string; without it the text would be
    // just "a" and archivable.
    EXPECT_FALSE(GndKeyedArchiver::archivedData(*prim::str(std::string("a\0b", 3))));
    // Number keys are refused at the root of an ordinary archive too.
    auto d = prim::Dictionary::make();
    d->set(prim::num(1), "x");
    EXPECT_FALSE(GndKeyedArchiver::archivedData(*d));
}

TEST(KeyedArchiver, DamagedArchivesAreRefused) {
    using prim::array;
    // The class reference is fixed at 2, so a case using this helper must put its class entry
    // third in "$objects", after "$null" and the array itself.
    auto arrayOf = [](std::initializer_list<prim::ValueArg> members) {
        return prim::dict({{"GND.objects", array(members)}, {"$class", uid(2)}});
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Halving a valid archive cuts off its end, where a binary property list keeps the trailer
    // that locates the objects.
    auto good = archive(prim::array({"a", "b"}));
    // Most hand-made cases start at object 1. In "member out of range" the list has entries 0 to 2
    // while the member points at 7; in "cycle" object 1 has itself as its member, so a reader that
    // simply followed references would not end.
    const Case cases[] = {
        {"empty", {}},
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
        {"not an archive", prim::writePlist(*array({1}), prim::PlistFormat::Binary).value()},
        {"root out of range", handMade(array({"$null", "x"}), 9)},
        {"member out of range", handMade(array({"$null", arrayOf({uid(7)}), cls("GndArray")}), 1)},
        {"cycle", handMade(array({"$null", arrayOf({uid(1)}), cls("GndArray")}), 1)},
        {"member not a reference", handMade(array({"$null", arrayOf({5}), cls("GndArray")}), 1)},
        {"foreign class", handMade(array({"$null", arrayOf({}), cls("Launcher")}), 1)},
        {"no class", handMade(array({"$null", prim::dict({{"GND.objects", array()}})}), 1)},
        {"class is the null object", handMade(array({"$null", prim::dict({{"GND.objects", array()}, {"$class", uid(0)}})}), 1)},
        {"keys and values differ",
         handMade(array({"$null", prim::dict({{"GND.keys", array({uid(3)})}, {"GND.objects", array()}, {"$class", uid(2)}}),
                         cls("GndDictionary"), "k"}),
                  1)},
        {"key not a string",
         handMade(array({"$null", prim::dict({{"GND.keys", array({uid(3)})}, {"GND.objects", array({uid(3)})},
                                              {"$class", uid(2)}}),
                         cls("GndDictionary"), 4}),
                  1)},
        {"date without time", handMade(array({"$null", prim::dict({{"$class", uid(2)}}), cls("GndDate")}), 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), c.bytes);
        EXPECT_FALSE(r);
    }
}

// A binary property list of `v`, each value an object of its own, with
// PlistUIDs written as real UIDs (the property-list writer has none).
std::vector<uint8_t> withRealUIDs(const Ref<Value>& v) {
    // Holds the encoded bytes of each object; the position in this vector is the number other
    // objects refer to it by.
    std::vector<std::vector<uint8_t>> objects;
    // Writes a marker byte with the length in its low four bits. From 15 up those bits are all set
    // and a two-byte integer follows: a string of 20 bytes starts 5f 11 00 14. Lengths must fit 16
    // bits.
    auto count = [](std::vector<uint8_t>& o, uint8_t marker, size_t n) {
        if (n < 15) {
            o.push_back(uint8_t(marker | n));
        } else {
            o.insert(o.end(), {uint8_t(marker | 0x0f), 0x11, uint8_t(n >> 8), uint8_t(n)});
        }
    };
    // A std::function because the lambda calls itself for members. It returns the index of the
    // object it added.
    std::function<uint16_t(const Ref<Value>&)> add = [&](const Ref<Value>& value) -> uint16_t {
        const auto index = uint16_t(objects.size());
        // The slot is reserved before any member is added, so a container comes before its members
        // and the root is object 0. The bytes are built in a local vector, since adding members
        // can reallocate the outer one.
        objects.emplace_back();
        std::vector<uint8_t> o;
        // References are two bytes, high byte first, matching the reference size set in the
        // trailer.
        auto ref = [&](uint16_t r) { o.insert(o.end(), {uint8_t(r >> 8), uint8_t(r)}); };
        if (auto u = prim::cast<prim::PlistUID>(value)) {
            // The marker 0x81 is a UID two bytes wide, so 900 is written as 81 03 84. The real UID
            // values used here all fit.
            o = {0x81, uint8_t(u->value() >> 8), uint8_t(u->value())};
        } else if (auto t = prim::cast<prim::String>(value)) {
            count(o, 0x50, t->value().size());
            o.insert(o.end(), t->value().begin(), t->value().end());
        } else if (auto n = prim::cast<prim::Number>(value)) {
            // The marker 0x13 is an eight-byte integer, written high byte first. Numbers are taken
            // as integers, so a fraction would be lost.
            o = {0x13};
            for (int i = 7; i >= 0; --i) o.push_back(uint8_t(uint64_t(n->int64Value()) >> (8 * i)));
        } else if (auto a = prim::cast<prim::Array>(value)) {
            std::vector<uint16_t> refs;
            for (const auto& m : *a) refs.push_back(add(m));
            count(o, 0xa0, refs.size());
            for (auto r : refs) ref(r);
        } else if (auto d = prim::cast<prim::Dictionary>(value)) {
            // The format wants all key references first and then all value references, so the two
            // are gathered apart. Entry n of one list belongs to entry n of the other.
            std::vector<uint16_t> keys, values;
            for (const auto& e : *d) {
                keys.push_back(add(e.key));
                values.push_back(add(e.value));
            }
            count(o, 0xd0, keys.size());
            for (auto r : keys) ref(r);
            for (auto r : values) ref(r);
        }
        // Stored only now, through the index, because any earlier reference into the vector may
        // have been invalidated by the members.
        objects[index] = std::move(o);
        return index;
    };
    add(v);
    std::vector<uint8_t> b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<size_t> offsets;
    for (const auto& o : objects) {
        // Offsets count from the start of the file, so the eight header bytes are included. They
        // are written in two bytes, which limits the output to small lists.
        offsets.push_back(b.size());
        b.insert(b.end(), o.begin(), o.end());
    }
    const size_t table = b.size();
    for (size_t off : offsets) b.insert(b.end(), {uint8_t(off >> 8), uint8_t(off)});
    // The last 32 bytes describe the file. Byte 6 is the width of an offset and byte 7 that of a
    // reference, both 2. Object count and table position follow as eight-byte integers, high byte
    // first; bytes 16 to 23 between them stay zero and name object 0 as the top.
    std::vector<uint8_t> trailer(32, 0);
    trailer[6] = 2;
    trailer[7] = 2;
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = uint8_t(uint64_t(objects.size()) >> (56 - 8 * i));
        trailer[24 + i] = uint8_t(uint64_t(table) >> (56 - 8 * i));
    }
    b.insert(b.end(), trailer.begin(), trailer.end());
    return b;
}

// A real UID reads as {"CF$UID": n} in every place, as the one-key
// dictionary written for it does: the same objects, the same refusals.
TEST(KeyedArchiver, RealUIDsReadAsTheirDictionariesDo) {
    using prim::array;
    using prim::dict;
    using UIDMaker = std::function<Ref<Value>(uint64_t)>;
    // Each case is built once with each of these makers, so the two archives differ only in how
    // references are expressed.
    const UIDMaker real = [](uint64_t n) -> Ref<Value> { return prim::PlistUID::make(n); };
    const UIDMaker written = [](uint64_t n) -> Ref<Value> { return uid(n); };
    // A null top stands for the usual one, whose root is object 1.
    auto archiveOf = [](const UIDMaker& u, Ref<Value> objects, Ref<Value> top) {
        return dict({{"$archiver", "GndKeyedArchiver"}, {"$version", 100000}, {"$top", top ? top : dict({{"root", u(1)}})},
                     {"$objects", objects}});
    };
    struct Case {
        const char* name;
        std::function<Ref<Value>(const UIDMaker&)> make;
        bool reads;
    };
    const Case cases[] = {
        {"an array with a shared member",
         [&](const UIDMaker& u) {
             // Members 2, 2 and 3 read as "a", "a", "b"; the class entry is object 4.
             return archiveOf(u, array({"$null", dict({{"GND.objects", array({u(2), u(2), u(3)})}, {"$class", u(4)}}), "a", "b",
                                        cls("GndArray")}),
                              nullptr);
         },
         true},
        {"a dictionary of dictionaries sharing their keys",
         [&](const UIDMaker& u) {
             // Class and key are fixed at objects 3 and 4; only the value differs. The root is
             // entry(2), whose value is object 2, entry(5), whose value is object 5, the number 7.
             // Together they read as {"k": {"k": 7}}.
             auto entry = [&](uint64_t value) {
                 return dict({{"GND.keys", array({u(4)})}, {"GND.objects", array({u(value)})}, {"$class", u(3)}});
             };
             return archiveOf(u, array({"$null", entry(2), entry(5), cls("GndDictionary"), "k", 7}), nullptr);
         },
         true},
        {"a UID in an object's place",
         [&](const UIDMaker& u) { return archiveOf(u, array({"$null", u(0)}), nullptr); }, false},
        {"a class entry that is a UID",
         [&](const UIDMaker& u) {
             // The class reference leads to object 2, which is itself a reference back to object 1
             // rather than a class entry. References are not followed twice.
             return archiveOf(u, array({"$null", dict({{"GND.objects", array()}, {"$class", u(2)}}), u(1)}), nullptr);
         },
         false},
        {"a class name that is a UID",
         [&](const UIDMaker& u) {
             // The class entry is a dictionary, but its name is a reference where a string is
             // needed.
             return archiveOf(u, array({"$null", dict({{"GND.objects", array()}, {"$class", u(2)}}), dict({{"$classname", u(1)}})}),
                              nullptr);
         },
         false},
        {"members that are UIDs of nothing",
         [&](const UIDMaker& u) {
             // The list has three objects, so 900 points at nothing.
             return archiveOf(u, array({"$null", dict({{"GND.objects", array({u(900)})}, {"$class", u(2)}}), cls("GndArray")}),
                              nullptr);
         },
         false},
        {"the top a UID", [&](const UIDMaker& u) { return archiveOf(u, array({"$null", "x"}), u(1)); }, false},
        {"the root out of range",
         [&](const UIDMaker& u) { return archiveOf(u, array({"$null", "x"}), dict({{"root", u(9)}})); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto realBytes = withRealUIDs(c.make(real));
        const auto writtenBytes = withRealUIDs(c.make(written));
        // If both were the same bytes, the comparisons below would prove nothing about real UIDs.
        ASSERT_NE(realBytes, writtenBytes);
        auto fromReal = GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), realBytes);
        auto fromWritten = GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), writtenBytes);
        // The cases do not say which class their root has, so an array is tried first and then a
        // dictionary. Both archives are asked again even if only one failed, which keeps the
        // errors compared below answers to the same question.
        if (!fromReal || !fromWritten) {
            fromReal = GndKeyedUnarchiver::unarchivedObject(prim::Dictionary::staticTypeID(), realBytes);
            fromWritten = GndKeyedUnarchiver::unarchivedObject(prim::Dictionary::staticTypeID(), writtenBytes);
        }
        ASSERT_EQ(bool(fromReal), c.reads) << (fromReal ? (*fromReal)->description() : fromReal.error()->description());
        ASSERT_EQ(bool(fromWritten), c.reads);
        if (c.reads) {
            EXPECT_TRUE((*fromReal)->isEqual(**fromWritten)) << (*fromReal)->description();
        } else {
            // Code and message must both match, so a caller cannot tell from a refusal which form
            // the reference had.
            EXPECT_EQ(fromReal.error()->code(), fromWritten.error()->code());
            EXPECT_EQ(fromReal.error()->message(), fromWritten.error()->message());
        }
    }
    // Shared members stay one object.
    auto shared = GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), withRealUIDs(cases[0].make(real)));
    ASSERT_TRUE(shared) << shared.error()->description();
    auto list = prim::cast<prim::Array>(*shared);
    ASSERT_TRUE(list && list->size() == 3);
    // Compares addresses, not contents: both members refer to object 2 and must be the same
    // decoded object.
    EXPECT_EQ(list->at(0).get(), list->at(1).get());
}

TEST(KeyedArchiver, SharedMembersDecodeOnce) {
    // Thirty levels that each refer twice to the next: 2^30 paths, 31 objects.
    auto objects = prim::array({"$null"});
    // Object i refers twice to i + 1, and object 30 reaches the leaf at 31; the class follows at
    // 32. A reader that decoded a member again for each reference would do about a billion
    // decodes.
    for (uint64_t i = 1; i <= 30; ++i)
        objects->append(prim::dict({{"GND.objects", prim::array({uid(i + 1), uid(i + 1)})}, {"$class", uid(32)}}));
    objects->append("leaf");
    objects->append(cls("GndArray"));
    auto r = GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), handMade(objects, 1));
    // Only success is checked. Walking the result as a tree, as a comparison might, would again
    // follow every path.
    ASSERT_TRUE(r) << r.error()->description();
}


// The archive's bytes, not only what reads back: peers keep and compare
// archives, so a faster writer must still lay out "$objects" (containers
// before their members, classes where first met) exactly as before. The
// digests are of the bytes the writer gave before it kept "$objects" apart.
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    // The byte is mixed in before the multiplication; the other order gives a different hash.
    // Unsigned overflow wraps, which the hash relies on.
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

// Everything in a record follows from its index, with no clock or random value, so the archive is
// the same on each run. Changing a field here changes the sizes and digests expected below.
Ref<Value> vipRecords(int count) {
    auto list = prim::Array::make();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        list->append(prim::dict({{"displayName", "VIP Sender " + n},
                                 {"emailAddresses", prim::array({"vip" + n + "@example.com", "alt" + n + "@example.org"})},
                                 {"unreadCount", i % 7},
                                 {"seen", prim::date(700000000.0 + i)}}));
    }
    return list;
}

// Each string is distinct, so none can be stored once and shared, and the object count grows with
// count.
Ref<Value> manyStrings(int count) {
    auto list = prim::Array::make();
    for (int i = 0; i < count; ++i) list->append(prim::String::make("item " + std::to_string(i)));
    return list;
}

TEST(KeyedArchiver, ArchivesAreTheBytesTheyWereBefore) {
    struct Case {
        const char* name;
        Ref<Value> value;
        bool secure;
        size_t size;
        uint64_t digest;
    };
    // Fixed bytes, because a random UUID would change the digest on each run.
    const prim::UUID::Bytes uuidBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // One object used in three places, twice directly and once inside another dictionary, so the
    // digest also fixes how repeated members are laid out.
    auto shared = prim::dict({{"k", prim::array({1, 2})}});
    // Size and digest belong to the exact value beside them: an edited value needs both anew.
    const Case cases[] = {
        {"empty array", prim::array(), false, 223, 0x567793995f546ec6ull},
        {"empty dictionary", prim::dict(), false, 242, 0x12a9749e99384c22ull},
        {"one string", prim::str("US"), false, 141, 0x4ce917f8850d5cb1ull},
        {"nested containers",
         prim::array({nullptr, prim::array({prim::array({1}), prim::dict({{"a", prim::array()}, {"b", 2.5}})}),
                      prim::dict({{"c", prim::dict({{"d", prim::array({true, false, prim::date(1.0)})}})}})}),
         false, 563, 0x4a18ba10868623cbull},
        {"a member met twice", prim::array({shared, shared, prim::dict({{"again", shared}})}), false, 504, 0x817bd7bd5d55e6acull},
        {"200 records", vipRecords(200), false, 43653, 0x7782f7ea3cb512efull},
        {"text beyond ASCII, long text, wide integers",
         prim::array({"Zoë", "€ 5", "😀 and more than fifteen letters", std::string(300, 'a'), -7, int64_t(1) << 40, 65536}),
         false, 710, 0x9a4679a319bec8b0ull},
        // Past 65,536 objects and bytes: three-byte references and offsets.
        {"70,000 strings", manyStrings(70000), false, 1817896, 0x0eb84910f75b5ed5ull},
        {"secure: UUIDs, URLs, errors",
         prim::array({prim::UUID::make(uuidBytes), gnd::GndURLValue::fileURL("/var/run/a.tgz"),
                      gnd::GndErrorValue::make(prim::Error::make("d", 7, "m")),
                      prim::dict({{"u", prim::UUID::make(uuidBytes)}, {"list", vipRecords(3)}})}),
         true, 1251, 0x14a0d97c230a2bc2ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag picks the writer: the last case holds UUIDs, which the plain one refuses.
        auto r = c.secure ? GndKeyedArchiver::archivedDataRequiringSecureCoding(*c.value)
                          : GndKeyedArchiver::archivedData(*c.value);
        ASSERT_TRUE(r) << r.error()->description();
        // Size and digest are both reported on a mismatch, which shows whether the length moved or
        // only the content.
        EXPECT_EQ(r.value().size(), c.size);
        EXPECT_EQ(fnv1a(r.value()), c.digest);
    }
}

} // namespace

namespace {

// `levels` arrays, each the only member of the one before.
Ref<Value> nestedArrays(size_t levels) {
    // The innermost array already counts as a level, so the loop starts at 1: three levels give
    // [[["leaf"]]].
    Ref<Value> v = prim::array({"leaf"});
    for (size_t i = 1; i < levels; ++i) v = prim::array({v});
    return v;
}

TEST(KeyedArchiver, NestingBeyondTheReadersLimitIsRefused) {
    // Deep but within the limit: it travels.
    auto deep = nestedArrays(100);
    auto back = GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), archive(deep));
    ASSERT_TRUE(back) << back.error()->description();
    EXPECT_TRUE(prim::equal(back.value(), deep));

    // The writer will not make an archive the reader refuses.
    auto tooDeep = GndKeyedArchiver::archivedData(*nestedArrays(prim::kPlistMaxDepth + 10));
    ASSERT_FALSE(tooDeep);
    EXPECT_EQ(tooDeep.error()->code(), gnd::kGndArchiveUnsupportedValue);

    // "$objects" is flat, so a hostile chain of references reaches any depth
    // without the property list itself being deep: it is refused, not followed.
    auto objects = prim::array({"$null"});
    // Arrays take objects 1 to levels, the leaf levels + 1 and the class levels + 2. Each array
    // refers to the next object, so the last one reaches the leaf.
    const uint64_t levels = prim::kPlistMaxDepth + 10, classUID = levels + 2;
    for (uint64_t i = 1; i <= levels; ++i)
        objects->append(prim::dict({{"GND.objects", prim::array({uid(i + 1)})}, {"$class", uid(classUID)}}));
    objects->append("leaf");
    objects->append(cls("GndArray"));
    auto chain = GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), handMade(objects, 1));
    ASSERT_FALSE(chain);
    // The reader calls the same excess depth corruption, where the writer blamed the value.
    EXPECT_EQ(chain.error()->code(), gnd::kGndArchiveCorrupt);
}

TEST(KeyedArchiver, UUIDsAreReadOnlyFromSecureArchivesAndWhole) {
    // The list names the classes the secure reader may create, here UUIDs alone.
    const gnd::GndClassList classes{&gnd::GndUUIDClass()};
    // The length of the bytes is left to the caller, so the same archive shape serves the valid
    // and the damaged cases.
    auto uuidArchive = [](std::string_view bytes) {
        return handMade(prim::array({"$null", prim::dict({{"GND.uuidbytes", prim::bytes(bytes)}, {"$class", uid(2)}}),
                                     cls("GndUUID")}),
                        1);
    };
    const std::string sixteen(16, '\x5a');
    auto good = GndKeyedUnarchiver::unarchivedObjectOfClasses(classes, uuidArchive(sixteen));
    ASSERT_TRUE(good) << good.error()->description();
    auto uuid = prim::cast<prim::UUID>(good.value());
    ASSERT_TRUE(uuid);
    // All sixteen bytes must come back, not merely some UUID.
    EXPECT_EQ(std::string(uuid->bytes().begin(), uuid->bytes().end()), sixteen);

    // The plain reader knows no UUIDs.
    EXPECT_FALSE(GndKeyedUnarchiver::unarchivedObject(prim::UUID::staticTypeID(), uuidArchive(sixteen)));

    // One byte either side of sixteen, none at all, and far too many: a wrong length is refused,
    // neither padded nor cut.
    for (size_t size : {0u, 15u, 17u, 64u}) {
        SCOPED_TRACE(size);
        auto r = GndKeyedUnarchiver::unarchivedObjectOfClasses(classes, uuidArchive(std::string(size, '\x5a')));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error()->code(), gnd::kGndArchiveCorrupt);
    }
}

} // namespace
