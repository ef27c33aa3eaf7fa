// The argument reader and converters of the LE services, each with the
// wrong types; the typed readers; the value conversions both ways.
#include <gtest/gtest.h>

#include "bluetooth/server/clients/hopwire_args.h"

namespace kelp {
namespace {

hw::Ref<hw::Object> data(std::vector<uint8_t> bytes) { return hw::Data::make(std::move(bytes)); }

TEST(HopwireArgsTest, EachConverterRefusesTheWrongTypes) {
    const std::vector<hw::Ref<hw::Object>> others = {hw::String::make("x"), hw::Bool::get(true), hw::UInt64::make(1),
                                                     hw::Double::make(1.5), hw::Array::make(), hw::Dictionary::make()};
    for (const auto& value : others) {
        int64_t integer = 0;
        RefPtr<ByteBuffer> buffer;
        UuidValue uuid;
        std::vector<UuidValue> list;
        DeviceAddress address{};
        const char* type = hw::typeName(value->type());
        EXPECT_EQ(hopwireToInteger(value, &integer), 3) << type;
        EXPECT_EQ(hopwireToByteBuffer(value, &buffer), 3) << type;
        EXPECT_EQ(hopwireToUuidValue(value, &uuid), 3) << type;
        EXPECT_EQ(hopwireToAddress(value, &address), 3) << type;
        if (value->type() != hw::Type::Array) EXPECT_EQ(hopwireToUuidList(value, &list), 3) << type;
        hw::Object* object = nullptr;
        EXPECT_EQ(hopwireToObject(value, &object), 0);
        EXPECT_EQ(object, value.get());
    }
}

TEST(HopwireArgsTest, AcceptedValuesAndTheirEdges) {
    int64_t integer = 0;
    EXPECT_EQ(hopwireToInteger(hw::Int64::make(-5), &integer), 0);
    EXPECT_EQ(integer, -5);

    auto previous = ByteBuffer::create("ab", 2);
    RefPtr<ByteBuffer> buffer = previous;
    EXPECT_EQ(hopwireToByteBuffer(hw::Null::get(), &buffer), 0);
    EXPECT_EQ(buffer, previous) << "null leaves the destination";
    EXPECT_EQ(hopwireToByteBuffer(data({1, 2, 3}), &buffer), 0);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->length(), 3u);

    struct AddressCase {
        size_t length;
        int status;
    };
    for (AddressCase c : {AddressCase{5, 3}, AddressCase{6, 0}, AddressCase{7, 3}, AddressCase{0, 3}}) {
        DeviceAddress address{};
        EXPECT_EQ(hopwireToAddress(data(std::vector<uint8_t>(c.length, 0xA5)), &address), c.status) << c.length;
    }
    DeviceAddress address{};
    EXPECT_EQ(hopwireToAddress(hw::Null::get(), &address), 3);

    for (size_t length : {1u, 3u, 5u, 15u, 17u}) {
        UuidValue uuid;
        EXPECT_EQ(hopwireToUuidValue(data(std::vector<uint8_t>(length, 1)), &uuid), 3) << length;
    }
    UuidValue uuid;
    EXPECT_EQ(hopwireToUuidValue(data({0x18, 0x0F}), &uuid), 0);
    EXPECT_EQ(uuid.toString(), "0x180F");
}

TEST(HopwireArgsTest, UuidListsKeepTheFirstOfEqualUuidsAndFailOnABadElement) {
    auto array = hw::Array::make();
    array->append(data({0x18, 0x0F}));
    array->append(data({0x00, 0x00, 0x18, 0x0F, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}));
    array->append(data({0x2A, 0x19}));
    std::vector<UuidValue> list;
    EXPECT_EQ(hopwireToUuidList(array, &list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].length(), 2);
    EXPECT_EQ(list[1].toString(), "0x2A19");
    EXPECT_EQ(uuidListToHopwire(list)->count(), 2u);

    array->append(hw::String::make("not a uuid"));
    list.clear();
    EXPECT_EQ(hopwireToUuidList(array, &list), 3);
}

TEST(HopwireArgsTest, UnpackStopsAtTheFirstFailureAndSkipsAbsentOptionalKeys) {
    auto args = hw::Dictionary::make();
    args->setInt64("a", 1);
    args->setString("b", "text");
    int64_t a = 0, c = 0;
    EXPECT_EQ(unpackHopwireArgs(args, true, {{"a", hopwireToInteger, &a}, {nullptr, nullptr, nullptr}}), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(unpackHopwireArgs(args, true, {{"a", hopwireToInteger, &a}, {"c", hopwireToInteger, &c}}), 3)
        << "a required key is missing";
    EXPECT_EQ(unpackHopwireArgs(args, false, {{"c", hopwireToInteger, &c}, {"a", hopwireToInteger, &a}}), 0);
    EXPECT_EQ(unpackHopwireArgs(args, false, {{"b", hopwireToInteger, &c}}), 3) << "present but of the wrong type";
    EXPECT_EQ(unpackHopwireArgs(nullptr, false, {}), 3);
    EXPECT_EQ(unpackHopwireArgs(hw::String::make("x"), false, {}), 3);
}

TEST(HopwireArgsTest, TypedReaders) {
    auto d = hw::Dictionary::make();
    d->setInt64("n", 0);
    d->setString("s", "hello");
    d->set("t", hw::Bool::get(true));
    const hw::UUID::Bytes bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    d->set("u", hw::UUID::make(bytes));
    auto list = hw::Array::make();
    list->append(hw::UUID::make(bytes));
    d->set("l", list);
    auto bad = hw::Array::make();
    bad->append(hw::Int64::make(1));
    d->set("bad", bad);

    EXPECT_EQ(hopwireGetString(d, "s")->value(), "hello");
    EXPECT_FALSE(hopwireGetString(d, "n"));
    EXPECT_FALSE(hopwireGetString(d, "absent"));
    EXPECT_EQ(hopwireGetNumber(d, "n")->int64Value(), 0);
    EXPECT_FALSE(hopwireGetNumber(d, "s"));
    EXPECT_FALSE(hopwireGetBool(d, "n"));
    EXPECT_TRUE(hopwireGetBool(d, "t"));
    EXPECT_FALSE(hopwireGetBool(d, "s"));
    EXPECT_EQ(hopwireGetUuid(d, "u")->bytes(), bytes);
    EXPECT_FALSE(hopwireGetUuid(d, "s"));
    EXPECT_EQ(hopwireGetUuidArray(d, "l")->size(), 1u);
    EXPECT_FALSE(hopwireGetUuidArray(d, "bad"));
    EXPECT_FALSE(hopwireGetUuidArray(d, "s"));
}

TEST(HopwireArgsTest, ValuesConvertBothWaysAndAnUnknownObjectIsAProgrammingError) {
    auto d = hw::Dictionary::make();
    d->setInt64("i", -3);
    d->set("u", hw::UInt64::make(~uint64_t(0)));
    d->set("b", hw::Bool::get(true));
    d->setString("s", "x");
    d->set("d", data({1, 2}));
    auto nested = hw::Array::make();
    nested->append(hw::Double::make(2.5));
    d->set("a", nested);
    auto foundation = prim::cast<prim::Dictionary>(hopwireToFoundation(d));
    ASSERT_TRUE(foundation);
    EXPECT_EQ(foundation->getInt("i"), -3);
    EXPECT_EQ(foundation->getBool("b"), true);
    EXPECT_EQ(foundation->getString("s"), "x");
    EXPECT_EQ(foundation->getArray("a")->size(), 1u);

    auto back = prim::cast<hw::Dictionary>(foundationToHopwire(foundation));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getInt64("i"), -3);
    EXPECT_EQ(back->getInt64("b"), 1) << "booleans travel as integers";
    EXPECT_EQ(back->getData("d").size(), 2u);
    EXPECT_THROW(foundationToHopwire(prim::Date::make(0)), InvalidObject);
}

} // namespace
} // namespace kelp
