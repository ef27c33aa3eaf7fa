// The model classes: every property of every class survives the secure
// archive, a copy and equality compare field by field, and a coder with a
// value of the wrong kind makes no object.
#include <gtest/gtest.h>

#include "platform/foundation/gnd_keyed_archiver.h"
#include "wifi/diagd/engine/wb_model.h"

namespace tessel::brisance {
namespace {

using prim::Ref;
using prim::Value;

// A value of `p`'s kind; `variant` gives a different one of the same kind.
Ref<Value> sampleValue(const WBProperty& p, int variant) {
    switch (p.kind) {
        // The property name is part of the text, so two text properties of one object differ
        // ("ssid-1" against "bssid-1") and a mix-up between fields shows in a comparison.
        case WBPropertyKind::Text: return prim::String::make(std::string(p.name) + "-" + std::to_string(variant));
        case WBPropertyKind::Integer: return prim::Number::fromInt(40 + variant);
        case WBPropertyKind::Double: return prim::Number::fromDouble(2.5 + variant);
        // Variant 1 gives false and variant 2 gives true. A filled object therefore holds a false
        // that is present, which is not the same as an absent value.
        case WBPropertyKind::Boolean: return prim::Boolean::get(variant % 2 == 0);
        case WBPropertyKind::Data: {
            // Variants differ in the last byte alone, with the length unchanged, so equality has
            // to look at the contents.
            std::vector<uint8_t> bytes{1, 2, 3, static_cast<uint8_t>(variant)};
            return prim::Data::make(bytes);
        }
        // The variant is ignored here: two calls with the same variant give different values.
        // Tests must compare against a copy of one filled object, not against a second filled one.
        case WBPropertyKind::UUID: return prim::UUID::random();
        case WBPropertyKind::URL: return gnd::GndURLValue::fileURL("/var/run/x" + std::to_string(variant));
        case WBPropertyKind::Dictionary: {
            auto d = prim::Dictionary::make();
            d->set("k", variant);
            // A model object inside the dictionary makes the archive and the copy go through
            // nested objects, not just plain values.
            d->set("peer", [&] {
                auto peer = WBPeer::make();
                peer->setPeerID("p" + std::to_string(variant));
                return peer;
            }());
            return d;
        }
        case WBPropertyKind::Array:
        case WBPropertyKind::Collection: {
            // Mixes a plain string with a model object, so the elements do not share one class.
            auto a = prim::Array::make();
            a->append(prim::String::make("10.0.0." + std::to_string(variant)));
            auto channel = WBWiFiChannel::make();
            channel->setChannel(variant);
            a->append(channel);
            return a;
        }
        case WBPropertyKind::Object: {
            Ref<WBModelObject> o = p.objectClass()->make();
            // Object properties of the inner object stay absent, which ends the recursion after
            // one level. Without this, a class that can reach itself would never finish.
            for (const auto& inner : o->modelClass().properties)
                if (inner.kind != WBPropertyKind::Object) o->setValue(inner.name, sampleValue(inner, variant));
            return o;
        }
        case WBPropertyKind::Error:
            return gnd::GndErrorValue::make(prim::makeError("com.corvex.wifibrisance.error", variant, "e"));
    }
    // Reached just for a kind that no case names; the null then stands for "no value".
    return nullptr;
}

// A refused value is reported under its property name and the loop goes on, so one bad property
// does not hide the others.
Ref<WBModelObject> filled(const WBModelClass& cls, int variant) {
    Ref<WBModelObject> o = cls.make();
    for (const auto& p : cls.properties) EXPECT_TRUE(o->setValue(p.name, sampleValue(p, variant))) << p.name;
    return o;
}

Ref<WBModelObject> roundTrip(const WBModelObject& o) {
    auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(o);
    if (!bytes) return nullptr;
    // The list names the outer class alone, although the samples nest WBPeer and WBWiFiChannel
    // objects. The round trip therefore also needs those inner classes to be accepted while the
    // outer one is decoded.
    auto back = gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses({&o.modelClass().coding}, *bytes);
    if (!back) return nullptr;
    return prim::cast<WBModelObject>(*back);
}

// The parameter points at a class description, so a class added to WBModelClasses() gets these
// tests without a change here.
class WBModelClassTest : public ::testing::TestWithParam<const WBModelClass*> {};

TEST_P(WBModelClassTest, EveryPropertySurvivesTheArchive) {
    const WBModelClass& cls = *GetParam();
    auto o = filled(cls, 1);
    auto back = roundTrip(*o);
    ASSERT_TRUE(back);
    // The cast in roundTrip() asks for the common base, so the concrete class needs its own check.
    EXPECT_EQ(back->typeID(), cls.type);
    EXPECT_TRUE(back->isEqual(*o)) << o->description() << "\n" << back->description();
    EXPECT_EQ(back->hash(), o->hash());
    // Presence is checked apart from equality, because two objects that both lack a value could
    // still compare equal. A stored false passes, since the test is for a non-null reference.
    for (const auto& p : cls.properties) EXPECT_TRUE(back->value(p.name)) << p.name;
    // An empty object (every property absent) too.
    auto empty = roundTrip(*cls.make());
    ASSERT_TRUE(empty);
    // Absent properties must come back absent, not as zeros or empty strings.
    EXPECT_TRUE(empty->properties().empty());
}

TEST_P(WBModelClassTest, EqualityAndCopyGoFieldByField) {
    const WBModelClass& cls = *GetParam();
    auto a = filled(cls, 1);
    auto copy = prim::cast<WBModelObject>(a->deepCopy());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isEqual(*a));
    for (const auto& p : cls.properties) {
        SCOPED_TRACE(p.name);
        // A fresh copy for each property keeps the difference from `a` to the one property under
        // test.
        auto b = prim::cast<WBModelObject>(a->deepCopy());
        ASSERT_TRUE(b->setValue(p.name, sampleValue(p, 2)));
        if (p.kind != WBPropertyKind::UUID) EXPECT_FALSE(b->isEqual(*a));
        // Null is an accepted value that clears the property, and absent against present must
        // count as a difference.
        ASSERT_TRUE(b->setValue(p.name, nullptr));
        EXPECT_FALSE(b->isEqual(*a));
        // Containers are copied, not shared.
        if (auto d = prim::cast<prim::Dictionary>(a->value(p.name))) EXPECT_NE(copy->value(p.name).get(), d.get());
        if (auto arr = prim::cast<prim::Array>(a->value(p.name))) EXPECT_NE(copy->value(p.name).get(), arr.get());
    }
}

TEST_P(WBModelClassTest, AValueOfAnotherKindIsRefused) {
    const WBModelClass& cls = *GetParam();
    for (const auto& p : cls.properties) {
        SCOPED_TRACE(p.name);
        // A number fits neither a text nor a UUID property; a UUID fits
        // none of the others.
        const bool numberIsWrong = p.kind == WBPropertyKind::Text || p.kind == WBPropertyKind::UUID;
        Ref<Value> wrong = numberIsWrong ? Ref<Value>(prim::Number::fromInt(1)) : Ref<Value>(prim::UUID::random());
        Ref<WBModelObject> o = cls.make();
        EXPECT_FALSE(o->setValue(p.name, wrong));
        // A refused set must leave the property absent, not half changed.
        EXPECT_FALSE(o->value(p.name));
        auto coder = prim::Dictionary::make();
        coder->set(p.name, wrong);
        // The coder holds this one entry, and an object with no properties decodes well, so the
        // failure can come from the wrong value alone. The whole object is refused, not just the
        // field.
        EXPECT_FALSE(cls.coding.initWithCoder(*coder));
    }
    Ref<WBModelObject> o = cls.make();
    EXPECT_FALSE(o->setValue("noSuchProperty", prim::String::make("x")));
}

INSTANTIATE_TEST_SUITE_P(AllClasses, WBModelClassTest, ::testing::ValuesIn(WBModelClasses()),
                         [](const auto& info) { return std::string(info.param->coding.name); });

TEST(WBModelTest, TypedAccessorsReadWhatWasSet) {
    auto status = WBStatus::make();
    auto wifi = WBWiFiStatus::make();
    wifi->setSsidString("Lab");
    wifi->setRssi(-52);
    wifi->setTxRate(144.5);
    wifi->setPowerOn(true);
    auto channel = WBWiFiChannel::make();
    channel->setChannel(36);
    channel->setFlags(0x10);
    wifi->setChannel(channel);
    status->setWifi(wifi);
    auto back = prim::cast<WBStatus>(roundTrip(*status));
    ASSERT_TRUE(back && back->wifi());
    EXPECT_EQ(back->wifi()->ssidString(), "Lab");
    EXPECT_EQ(back->wifi()->rssi(), -52);
    // 144.5 has an exact binary form, so an exact comparison is right here.
    EXPECT_EQ(back->wifi()->txRate(), 144.5);
    EXPECT_TRUE(back->wifi()->powerOn());
    ASSERT_TRUE(back->wifi()->channel());
    EXPECT_EQ(back->wifi()->channel()->channel(), 36);
    // Neither of these was set; both must read as missing after the archive.
    EXPECT_FALSE(back->pairlane());
    EXPECT_FALSE(back->wifi()->bssid());
}

TEST(WBModelTest, AnObjectPropertyTakesOnlyItsClass) {
    auto status = WBStatus::make();
    // Both parts are of the Object kind, so the kind alone does not decide; the property's own
    // class does.
    EXPECT_FALSE(status->setValue("wifi", WBPowerStatus::make()));
    // In an archive too: a power part where the Wi-Fi part belongs.
    auto coder = prim::Dictionary::make();
    coder->set("wifi", WBPowerStatus::make());
    EXPECT_FALSE(WBStatus::modelClass().coding.initWithCoder(*coder));
}

TEST(WBModelTest, ClassesAreFoundByName) {
    EXPECT_EQ(WBModelClassNamed("WBPeer"), &WBPeer::modelClass());
    EXPECT_EQ(WBModelClassNamed("WBNoSuchClass"), nullptr);
    // Adding or removing a model class means changing this count as well.
    EXPECT_EQ(WBModelClasses().size(), 23u);
}

} // namespace
} // namespace tessel::brisance
