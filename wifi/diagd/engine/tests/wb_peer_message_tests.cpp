// Peer messages and requests: the info copy through the secure archive,
// the archive round trip, copy, equality, descriptions, and archives from
// a peer that are damaged or carry classes a peer may not send.
#include <gtest/gtest.h>

#include "platform/foundation/gnd_keyed_archiver.h"
#include "wifi/diagd/engine/wb_corvex_id_manager.h"
#include "wifi/diagd/engine/wb_model.h"
#include "wifi/diagd/engine/wb_peer_message.h"
#include "wifi/diagd/engine/wb_peer_request.h"

namespace tessel::brisance {
namespace {

using prim::Ref;

// Gives each settable field a value other than its default, so a field lost in a copy or an
// archive shows up as a difference. The changes in EqualityComparesEachField must stay different
// from these values: there type goes from 4 to 3 and the destination from "peer-b" to "peer-c".
WBPeerMessageRef fullMessage() {
    auto m = WBPeerMessage::make();
    m->setType(kWBPeerMessageRunDiagnostics);
    m->setResponseUUID(prim::UUID::random());
    auto info = prim::Dictionary::make();
    info->set("uuid", prim::UUID::random());
    auto tests = prim::Array::make();
    // A model object inside an array inside the dictionary makes the copy and the archive handle
    // nesting. If setInfo dropped this info, CopyHasTheSameFieldsAndItsOwnInfo would fail, because
    // both info pointers would be null and so equal.
    auto test = WBDiagnosticsTestRequest::make();
    test->setTestID(12);
    tests->append(test);
    info->set("tests", tests);
    m->setInfo(info);
    m->setWantsAck(true);
    m->setExpectsResponse(true);
    m->setSourcePeerID("peer-a");
    m->setDestinationPeerID("peer-b");
    return m;
}

TEST(WBPeerMessageTest, InitGivesARandomUUIDAndNothingElse) {
    auto a = WBPeerMessage::make();
    auto b = WBPeerMessage::make();
    ASSERT_TRUE(a->uuid() && b->uuid());
    // Compared by value: two separate objects would differ by pointer even if they held the same
    // bytes.
    EXPECT_FALSE(a->uuid()->isEqual(*b->uuid()));
    EXPECT_EQ(a->type(), kWBPeerMessageNone);
    EXPECT_FALSE(a->responseUUID() || a->info() || a->wantsAck() || a->expectsResponse());
}

TEST(WBPeerMessageTest, SetInfoKeepsAnEqualDeepCopy) {
    auto info = prim::Dictionary::make();
    info->set("name", "logs.tgz");
    info->set("completed", 50.0);
    auto status = WBStatus::make();
    auto wifi = WBWiFiStatus::make();
    wifi->setSsidString("Lab");
    status->setWifi(wifi);
    info->set("status", status);
    auto m = WBPeerMessage::make();
    m->setInfo(info);
    ASSERT_TRUE(m->info());
    EXPECT_TRUE(m->info()->isEqual(*info));
    EXPECT_NE(m->info().get(), info.get());
    // A shallow copy would pass the check above and still share this nested status with the
    // caller, so the inner pointer is compared too.
    EXPECT_NE(m->info()->get("status").get(), status.get());
    // Setting the copy it holds again changes nothing.
    auto held = m->info();
    // `held` keeps the first copy alive, so a fresh copy could not reuse its address and pass the
    // pointer comparison by chance.
    m->setInfo(held);
    EXPECT_EQ(m->info().get(), held.get());
    m->setInfo(nullptr);
    EXPECT_FALSE(m->info());
}

// One value that is not allowed costs the message its whole info, not just that entry: the
// harmless "ok" text goes with it and info() is null.
TEST(WBPeerMessageTest, SetInfoDropsWhatAPeerMayNotSend) {
    struct Case {
        const char* name;
        Ref<prim::Value> value;
    };
    const Case cases[] = {
        {"a date", prim::Date::make(10)},
        {"data", prim::Data::make(std::vector<uint8_t>{1, 2})},
        {"a model class outside the list", WBPowerStatus::make()},
        {"a set", prim::Set::make()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = prim::Dictionary::make();
        info->set("ok", "text");
        // The bad value sits one level down, so a check of only the dictionary's direct values,
        // which are a string and an array, would miss it.
        auto nested = prim::Array::make();
        nested->append(c.value);
        info->set("bad", nested);
        auto m = WBPeerMessage::make();
        m->setInfo(info);
        EXPECT_FALSE(m->info());
    }
}

TEST(WBPeerMessageTest, ArchiveRoundTripKeepsEveryField) {
    auto m = fullMessage();
    auto bytes = m->archivedData();
    ASSERT_TRUE(bytes);
    auto back = WBPeerMessage::unarchivedMessage(*bytes);
    // The streamed part is evaluated only when the assertion fails, so error() is not asked for on
    // a successful result.
    ASSERT_TRUE(back) << back.error()->description();
    EXPECT_TRUE((*back)->isEqual(*m));
    EXPECT_TRUE((*back)->uuid()->isEqual(*m->uuid())); // not a new one
    // These fields are also checked one by one, so the test does not rest on isEqual alone: a
    // field that both the archive and isEqual forgot would still be caught here.
    EXPECT_EQ((*back)->sourcePeerID(), "peer-a");
    EXPECT_EQ((*back)->destinationPeerID(), "peer-b");
    EXPECT_TRUE((*back)->wantsAck());
    EXPECT_TRUE((*back)->expectsResponse());
    EXPECT_EQ((*back)->type(), kWBPeerMessageRunDiagnostics);
}

TEST(WBPeerMessageTest, CopyHasTheSameFieldsAndItsOwnInfo) {
    auto m = fullMessage();
    auto c = m->copy();
    EXPECT_TRUE(c->isEqual(*m));
    // Equal content with a different pointer shows that changing the copy's info cannot reach the
    // original's.
    EXPECT_NE(c->info().get(), m->info().get());
}

TEST(WBPeerMessageTest, EqualityComparesEachField) {
    // Each entry changes one field of a fresh copy and leaves the others equal, so a failure names
    // the field that isEqual ignores. A new field in the message needs an entry here and a value
    // other than its default in fullMessage.
    const std::vector<std::pair<const char*, std::function<void(WBPeerMessage&)>>> changes = {
        {"type", [](WBPeerMessage& m) { m.setType(3); }},
        {"uuid", [](WBPeerMessage& m) { m.setUUID(prim::UUID::random()); }},
        {"responseUUID", [](WBPeerMessage& m) { m.setResponseUUID(nullptr); }},
        {"info", [](WBPeerMessage& m) { m.setInfo(prim::Dictionary::make()); }},
        {"wantsAck", [](WBPeerMessage& m) { m.setWantsAck(false); }},
        {"expectsResponse", [](WBPeerMessage& m) { m.setExpectsResponse(false); }},
        {"sourcePeerID", [](WBPeerMessage& m) { m.setSourcePeerID(std::nullopt); }},
        {"destinationPeerID", [](WBPeerMessage& m) { m.setDestinationPeerID("peer-c"); }},
    };
    auto m = fullMessage();
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        auto c = m->copy();
        change(*c);
        EXPECT_FALSE(c->isEqual(*m));
    }
}

TEST(WBPeerMessageTest, MalformedArchivesAreErrors) {
    auto good = fullMessage()->archivedData();
    ASSERT_TRUE(good);
    // Keeps the first half of a valid archive, so the data starts correctly and then breaks off.
    std::vector<uint8_t> truncated(good->begin(), good->begin() + good->size() / 2);
    EXPECT_FALSE(WBPeerMessage::unarchivedMessage(truncated));
    // Empty input must be an error too, not a message with default fields.
    EXPECT_FALSE(WBPeerMessage::unarchivedMessage(std::vector<uint8_t>{}));
    // Another class at the root.
    auto peer = WBPeer::make();
    // This archive is well formed, so only the class of its root object can be the reason for
    // refusal.
    auto other = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*peer);
    ASSERT_TRUE(other);
    EXPECT_FALSE(WBPeerMessage::unarchivedMessage(*other));
    // A message whose info holds a class a peer may not send: its writer
    // skipped setInfo, the reader refuses the whole message.
    struct Forged final : gnd::GndSecureCodingObject {
        Forged() = default;
        // Reporting the message's own type and coding class makes the archive name WBPeerMessage
        // at its root, while encodeWithCoder below decides what goes into it.
        prim::TypeID typeID() const override { return WBPeerMessage::staticTypeID(); }
        const gnd::GndCodingClass& codingClass() const override { return WBPeerMessage::secureCodingClass(); }
        void encodeWithCoder(prim::Dictionary& coder) const override {
            auto info = prim::Dictionary::make();
            info->set("power", WBPowerStatus::make());
            coder.set("_info", info);
            coder.set("_type", 3);
        }
        Ref<prim::Value> deepCopy() const override { return nullptr; }
    };
    auto forged = prim::make<Forged>();
    auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*forged);
    // Archiving has to succeed first; otherwise the expectation below would say nothing about the
    // reader.
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(WBPeerMessage::unarchivedMessage(*bytes));
    // A field of the wrong kind.
    struct WrongKind final : gnd::GndSecureCodingObject {
        WrongKind() = default;
        prim::TypeID typeID() const override { return WBPeerMessage::staticTypeID(); }
        const gnd::GndCodingClass& codingClass() const override { return WBPeerMessage::secureCodingClass(); }
        // A string that can be archived, under the key where the reader expects a UUID.
        void encodeWithCoder(prim::Dictionary& coder) const override { coder.set("_uuid", "not a uuid"); }
        Ref<prim::Value> deepCopy() const override { return nullptr; }
    };
    auto wrong = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*prim::make<WrongKind>());
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(WBPeerMessage::unarchivedMessage(*wrong));

    // Every field of the wrong kind is refused alike, not read as absent.
    struct OneField final : gnd::GndSecureCodingObject {
        // Writes a single key and value, so one struct serves all the cases below. The key is kept
        // as a bare pointer, which is fine for string literals because they live as long as the
        // program.
        OneField(const char* key, Ref<prim::Value> value) : key(key), value(std::move(value)) {}
        prim::TypeID typeID() const override { return WBPeerMessage::staticTypeID(); }
        const gnd::GndCodingClass& codingClass() const override { return WBPeerMessage::secureCodingClass(); }
        void encodeWithCoder(prim::Dictionary& coder) const override { coder.set(key, value); }
        Ref<prim::Value> deepCopy() const override { return nullptr; }
        const char* key;
        Ref<prim::Value> value;
    };
    // Each value can be archived but has the wrong class for its key. The text "3" under _type
    // shows that a string which looks like a number is not converted.
    const std::pair<const char*, Ref<prim::Value>> fields[] = {
        {"_type", prim::str("3")},
        {"_responseUUID", prim::num(int64_t(7))},
        {"_info", prim::Array::make()},
        {"_sourcePeerID", prim::num(int64_t(1))},
        {"_destinationPeerID", prim::UUID::random()},
    };
    for (const auto& [key, value] : fields) {
        SCOPED_TRACE(key);
        auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*prim::make<OneField>(key, value));
        ASSERT_TRUE(bytes);
        EXPECT_FALSE(WBPeerMessage::unarchivedMessage(*bytes));
    }
}

TEST(WBPeerMessageTest, DescriptionNamesTheFields) {
    auto m = fullMessage();
    const std::string d = m->description();
    // Only the first five characters of the UUID are shown; the newline in the expected text makes
    // a longer form fail. WBPeerRequest prints its UUID in full.
    EXPECT_NE(d.find("UUID: " + m->uuid()->string().substr(0, 5) + "\n"), std::string::npos);
    EXPECT_NE(d.find("Source: peer-a\n"), std::string::npos);
    EXPECT_NE(d.find("Destination: peer-b\n"), std::string::npos);
    EXPECT_NE(d.find("MessageType: Run Diagnostics\n"), std::string::npos);
    EXPECT_NE(d.find("Wants Ack: Yes\n"), std::string::npos);
    EXPECT_NE(d.find("Expects Response: Yes\n"), std::string::npos);
}

TEST(WBPeerMessageTest, TypeNames) {
    // Covers each value from 0 to 15 and one on either side of that range: 16 and -1 fall back to
    // "? (16)" and "? (-1)".
    const std::pair<int64_t, const char*> names[] = {
        {0, "None"}, {1, "Ack"}, {2, "Heartbeat"}, {3, "Query Status"}, {4, "Run Diagnostics"},
        {5, "Cancel Diagnostics"}, {6, "Notify Diagnostics"}, {7, "Collect Logs"}, {8, "Cancel Collect Logs"},
        {9, "Notify Collect Logs"}, {10, "Run WiFi Sniffer"}, {11, "Cancel WiFi Sniffer"},
        {12, "Query Debug Configuration"}, {13, "Set Debug Configuration"}, {14, "Run Perf"}, {15, "Cancel Perf"},
        {16, "? (16)"}, {-1, "? (-1)"},
    };
    for (const auto& [type, name] : names) EXPECT_EQ(WBDescriptionForPeerMessageType(type), name);
}

TEST(WBPeerRequestTest, DefaultsAndACopiedMessage) {
    auto r = WBPeerRequest::make();
    EXPECT_TRUE(r->uuid());
    EXPECT_EQ(r->sendTimeout(), 20.0);
    EXPECT_EQ(r->ackTimeout(), 5.0);
    EXPECT_EQ(r->responseTimeout(), 10.0);
    auto m = fullMessage();
    r->setMessage(m);
    // The request holds its own copy, so later changes to `m` do not reach a request that was
    // already set up.
    EXPECT_NE(r->message().get(), m.get());
    EXPECT_TRUE(r->message()->isEqual(*m));
}

TEST(WBPeerRequestTest, EqualityIsTypePeerAndResource) {
    // Each call makes a request and a message with new random UUIDs, so two results that compare
    // equal prove that neither UUID counts. A null url leaves the resource unset.
    auto make = [](int64_t type, std::optional<std::string> peer, const char* url) {
        auto r = WBPeerRequest::make();
        auto m = WBPeerMessage::make();
        m->setType(type);
        r->setMessage(m);
        r->setPeerID(std::move(peer));
        if (url) r->setResourceURL(gnd::GndURLValue::fileURL(url));
        return r;
    };
    auto a = make(4, "p", nullptr);
    auto b = make(4, "p", nullptr);
    EXPECT_TRUE(a->isEqual(*b));
    // Equal requests must hash alike, or a hashed container would miss a duplicate.
    EXPECT_EQ(a->hash(), b->hash());
    // Two missing peers are equal to each other, while a missing peer differs from "p", as checked
    // below.
    EXPECT_TRUE(make(4, std::nullopt, nullptr)->isEqual(*make(4, std::nullopt, nullptr)));
    EXPECT_TRUE(make(7, "p", "/tmp/a")->isEqual(*make(7, "p", "/tmp/a")));
    EXPECT_FALSE(a->isEqual(*make(3, "p", nullptr)));
    EXPECT_FALSE(a->isEqual(*make(4, "q", nullptr)));
    EXPECT_FALSE(a->isEqual(*make(4, std::nullopt, nullptr)));
    EXPECT_FALSE(a->isEqual(*make(4, "p", "/tmp/a")));
    // An object of another class compares unequal; it must not be read as a request.
    EXPECT_FALSE(a->isEqual(*WBPeerMessage::make()));
}

TEST(WBPeerRequestTest, Description) {
    auto r = WBPeerRequest::make();
    r->setPeerID("p");
    // The age is printed with one decimal and expected to be 0.0, so description() has to follow
    // at once; a pause of 0.3 seconds between the two would fail the test.
    r->setAddedAt(WBTimeIntervalSinceReferenceDate());
    const std::string d = r->description();
    EXPECT_NE(d.find("UUID: " + r->uuid()->string() + "\n"), std::string::npos);
    EXPECT_NE(d.find("PeerID: p\n"), std::string::npos);
    EXPECT_NE(d.find("Send Timeout: 20.0\nAck Timeout: 5.0\nResponse Timeout: 10.0\n"), std::string::npos);
    EXPECT_NE(d.find("Added: 0.0s ago\n"), std::string::npos);
}

TEST(WBCorvexIDManagerTest, AccountHashIsSHA256InBase64) {
    const std::pair<const char*, const char*> vectors[] = {
        {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
        {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
    };
    for (const auto& [id, hash] : vectors) {
        auto h = WBCorvexIDManager::corvexAccountIDHashOf(id);
        ASSERT_TRUE(h);
        EXPECT_EQ(*h, hash);
        // SHA-256 gives 32 bytes. Base64 turns each group of up to three bytes into four
        // characters, so 11 groups make 44, the last one padded with "=".
        EXPECT_EQ(h->size(), 44u);
    }
}

TEST(WBCorvexIDManagerTest, WithoutAnAccountEverythingIsNone) {
    WBCorvexIDManager m;
    EXPECT_FALSE(WBCorvexIDManager::corvexID());
    EXPECT_FALSE(m.corvexAccountIDHash());
    EXPECT_FALSE(m.securityIdentityChain());
    // An empty chain does not count as verified, and neither does the one-byte entry below.
    EXPECT_FALSE(m.verifyCertificateChain(prim::Array::make()));
    auto chain = prim::Array::make();
    chain->append(prim::Data::make(std::vector<uint8_t>{1}));
    EXPECT_FALSE(m.verifyCertificateChain(chain));
    // Without an account the result is none; the input is not handed back unencrypted.
    EXPECT_FALSE(m.encryptData(prim::Data::make(std::vector<uint8_t>{1})));
    EXPECT_FALSE(m.decryptData(prim::Data::make(std::vector<uint8_t>{1})));
}

} // namespace
} // namespace tessel::brisance
