// Secure archives: objects of our own classes and UUIDs travel, and the
// reader admits only the classes it names, at the root and inside.
#include <gtest/gtest.h>

#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/foundation/gnd_secure_coding.h"

namespace tessel::gnd {
namespace {

using prim::Ref;

// Writes the value to a secure archive and reads it back, admitting just the given classes. Null
// stands for a refusal by the writer as well as by the reader, so a test that must know which of
// them refused calls the two steps itself.
Ref<prim::Value> roundTrip(const prim::Value& v, const GndClassList& classes) {
    auto bytes = GndKeyedArchiver::archivedDataRequiringSecureCoding(v);
    if (!bytes) return nullptr;
    auto back = GndKeyedUnarchiver::unarchivedObjectOfClasses(classes, *bytes);
    return back ? *back : nullptr;
}

TEST(GndSecureCodingTest, CodableObjectsAndUUIDsRoundTrip) {
    auto list = prim::Array::make();
    list->append(GndURLValue::fileURL("/var/run/a.tgz"));
    list->append(GndErrorValue::make(prim::Error::make("d", 7, "m")));
    list->append(prim::UUID::random());
    list->append(prim::String::make("text"));
    // The container's class has to be named along with those of its four members; the array is the
    // root and is checked like them.
    auto back = roundTrip(*list, {&GndArrayClass(), &GndURLClass(), &GndErrorClass(), &GndUUIDClass(), &GndStringClass()});
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*list));
    // Equality covers the whole list. The typed get then shows that the member came back as a URL
    // object whose path and last component can still be read.
    auto url = prim::cast<prim::Array>(back)->get<GndURLValue>(0);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), "/var/run/a.tgz");
    EXPECT_EQ(url->lastPathComponent(), "a.tgz");
}

TEST(GndSecureCodingTest, AClassNotNamedIsRefusedWherever) {
    struct Case {
        const char* name;
        Ref<prim::Value> value;
        GndClassList classes;
    };
    auto inArray = prim::Array::make();
    inArray->append(GndURLValue::make("x"));
    auto inDict = prim::Dictionary::make();
    inDict->set("u", prim::UUID::random());
    auto deep = prim::Dictionary::make();
    deep->set("list", inArray);
    // In each case one class that the value needs is left out: the root's own, a direct member's,
    // or, in the nested case, that of a URL two levels down, below a dictionary and an array that
    // are both named.
    const Case cases[] = {
        {"root", GndURLValue::make("x"), {&GndArrayClass()}},
        {"array member", inArray, {&GndArrayClass()}},
        {"dictionary value", inDict, {&GndDictionaryClass(), &GndStringClass()}},
        {"nested", deep, {&GndDictionaryClass(), &GndArrayClass(), &GndStringClass()}},
        {"a string where none is named", prim::String::make("s"), {&GndNumberClass()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = GndKeyedArchiver::archivedDataRequiringSecureCoding(*c.value);
        // Writing has to succeed, so that the refusal that follows is the reader's and comes from
        // its list of classes.
        ASSERT_TRUE(bytes);
        auto back = GndKeyedUnarchiver::unarchivedObjectOfClasses(c.classes, *bytes);
        ASSERT_FALSE(back);
        EXPECT_EQ(back.error()->code(), kGndArchiveCorrupt);
    }
}

TEST(GndSecureCodingTest, ASharedMemberIsCheckedAgainstEachList) {
    // The second reference finds the member already decoded: it is checked
    // again, not taken as it is.
    auto url = GndURLValue::make("x");
    auto list = prim::Array::make();
    // The same object goes in twice, so the list holds two references to one URL rather than two
    // equal URLs.
    list->append(url);
    list->append(url);
    EXPECT_TRUE(roundTrip(*list, {&GndArrayClass(), &GndURLClass()}));
    EXPECT_FALSE(roundTrip(*list, {&GndArrayClass()}));
}

TEST(GndSecureCodingTest, PlainArchivesStayPlain) {
    // The plain writer still refuses UUIDs and objects; the plain reader
    // admits no codable class.
    EXPECT_FALSE(GndKeyedArchiver::archivedData(*prim::UUID::random()));
    EXPECT_FALSE(GndKeyedArchiver::archivedData(*GndURLValue::make("x")));
    auto list = prim::Array::make();
    list->append(GndURLValue::make("x"));
    // The secure writer is needed to get such an archive at all, as the plain one has just refused
    // the URL.
    auto bytes = GndKeyedArchiver::archivedDataRequiringSecureCoding(*list);
    ASSERT_TRUE(bytes);
    // The root is the array that is asked for, so it is the URL inside that makes the plain reader
    // refuse.
    EXPECT_FALSE(GndKeyedUnarchiver::unarchivedObject(prim::Array::staticTypeID(), *bytes));
}

TEST(GndSecureCodingTest, ACoderMustMakeItsObject) {
    // An error without its code is no error.
    struct NoCode final : GndSecureCodingObject {
        NoCode() = default;
        // Gives the type and the coding class of a real error, so the archive names the error
        // class and the reader, which admits it, has to build an error from what this coder wrote.
        prim::TypeID typeID() const override { return GndErrorValue::staticTypeID(); }
        const GndCodingClass& codingClass() const override { return GndErrorClass(); }
        // Writes the domain and leaves out the code, the one part whose absence is tested.
        void encodeWithCoder(prim::Dictionary& coder) const override { coder.set("GNDDomain", "d"); }
        Ref<prim::Value> deepCopy() const override { return nullptr; }
    };
    EXPECT_FALSE(roundTrip(*prim::make<NoCode>(), {&GndErrorClass()}));
    // A coder key of the archive's own.
    struct DollarKey final : GndSecureCodingObject {
        DollarKey() = default;
        prim::TypeID typeID() const override { return GndURLValue::staticTypeID(); }
        const GndCodingClass& codingClass() const override { return GndURLClass(); }
        // The writer has to refuse this key. Let through, it would put a plain string where the
        // archive keeps an entry of its own.
        void encodeWithCoder(prim::Dictionary& coder) const override { coder.set("$class", "x"); }
        Ref<prim::Value> deepCopy() const override { return nullptr; }
    };
    // Checked on the writer alone: no archive may come out, so there is nothing to read back.
    EXPECT_FALSE(GndKeyedArchiver::archivedDataRequiringSecureCoding(*prim::make<DollarKey>()));
}

TEST(GndSecureCodingTest, EachValueNeedsItsOwnClassNamed) {
    // A dictionary's keys are strings by the archive's own form: naming the
    // dictionary is enough for them.
    auto numbers = prim::Dictionary::make();
    // One string key and one number value: the first two cases name the class of one and leave out
    // that of the other.
    numbers->set("retries", 3);
    struct Case {
        const char* name;
        Ref<prim::Value> value;
        GndClassList classes;
        bool admitted;
    };
    const Case cases[] = {
        {"keys without the string class", numbers, {&GndDictionaryClass(), &GndNumberClass()}, true},
        {"values still need theirs", numbers, {&GndDictionaryClass(), &GndStringClass()}, false},
        {"data as data", prim::bytes(std::string_view("\x01\x02", 2)), {&GndDataClass()}, true},
        {"data is no number", prim::bytes(std::string_view("\x01\x02", 2)), {&GndNumberClass()}, false},
        {"a boolean as a number", prim::boolean(true), {&GndNumberClass()}, true},
        {"a number is no data", prim::num(4), {&GndDataClass()}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto back = roundTrip(*c.value, c.classes);
        EXPECT_EQ(back != nullptr, c.admitted);
        // The comparison is with the original, so the boolean admitted under the number class has
        // to come back equal to true.
        if (back) EXPECT_TRUE(back->isEqual(*c.value));
    }
}

} // namespace
} // namespace tessel::gnd
