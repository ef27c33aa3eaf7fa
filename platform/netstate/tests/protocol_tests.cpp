/*
 * Checks the codec in both directions: a request must come back unchanged from its single record,
 * and a message from the store must come back from as many records as it takes. Requests go
 * through encodeRequest and decodeRequest; messages go through encodeMessage and then, record by
 * record, through an Assembler that keeps state until the message is complete and taken. The type
 * of the request being answered is passed along with each record, because it decides how a reply
 * is laid out. The damaged records start from valid ones that are first shown to be accepted.
 */
#include "platform/netstate/protocol.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tessel::netstate::wire {
namespace {

// Starts with the signature of a binary property list; what follows is arbitrary, since a round
// trip has only to return the same bytes.
Bytes plistBytes(std::string_view tail) {
    Bytes b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Compares field by field, so a failure names the field that was lost.
void expectSame(const Request& a, const Request& b) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.serial, b.serial);
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.keys, b.keys);
    EXPECT_EQ(a.patterns, b.patterns);
    EXPECT_EQ(a.set, b.set);
    EXPECT_EQ(a.remove, b.remove);
    EXPECT_EQ(a.notify, b.notify);
}

TEST(NetstateWire, EveryRequestSurvivesARoundTrip) {
    std::vector<Request> requests;
    // The reference points into the vector and lasts only until the next add, which may move the
    // elements. Each request is therefore filled in before another is added.
    auto add = [&](MessageType t) -> Request& {
        requests.emplace_back();
        requests.back().type = t;
        // The size already counts the new element, so the first serial is 0x01020305. Its four
        // bytes all differ, which would expose a wrong byte order.
        requests.back().serial = 0x01020304u + static_cast<uint32_t>(requests.size());
        return requests.back();
    };
    add(MessageType::Hello).key = "com.corvex.Kelpserv";
    add(MessageType::CopyValue).key = "State:/Network/Global/IPv4";
    add(MessageType::RemoveValue).key = std::string("with\0nul", 8); // judged by the store, not the codec
    add(MessageType::NotifyValue).key = "k";
    add(MessageType::CopyKeyList).key = "State:/.*";
    auto& set = add(MessageType::SetValue);
    set.key = "com.corvex.KelpClient";
    set.value = plistBytes("xyz");
    auto& multi = add(MessageType::CopyMultiple);
    // The empty string in the middle has to stay an element of its own.
    multi.keys = {"a", "", "c"};
    multi.patterns = {"[^/]+"};
    auto& watch = add(MessageType::SetNotificationKeys);
    watch.keys = {};
    watch.patterns = {"x", "y"};
    auto& sm = add(MessageType::SetMultiple);
    // The second value is empty and must come back as an empty value, with its key kept.
    sm.set = {{"a", plistBytes("1")}, {"b", {}}};
    sm.remove = {"c"};
    sm.notify = {"d", "e"};

    for (const auto& r : requests) {
        SCOPED_TRACE(static_cast<int>(r.type));
        auto rec = encodeRequest(r);
        ASSERT_TRUE(rec);
        auto back = decodeRequest(*rec);
        ASSERT_TRUE(back);
        expectSame(r, *back);
    }
}

// A valid CopyMultiple record, for the malformed cases to damage.
Bytes sampleRecord() {
    // The damage below relies on this layout: after the header come the four bytes of the key
    // count, then the length of "one". The body is short enough that its size can be corrected in
    // b[11] alone.
    Request r;
    r.type = MessageType::CopyMultiple;
    r.serial = 7;
    r.keys = {"one", "two"};
    r.patterns = {"p"};
    return *encodeRequest(r);
}

TEST(NetstateWire, MalformedRecordsAreRefused) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }},
        {"short header", [](Bytes& b) { b.resize(kHeaderBytes - 1); }},
        {"bad magic", [](Bytes& b) { b[0] ^= 0xFF; }},
        {"other version", [](Bytes& b) { b[2] = kProtocolVersion + 1; }},
        {"unknown type", [](Bytes& b) { b[3] = 0; }},
        {"reply as request", [](Bytes& b) { b[3] = static_cast<uint8_t>(MessageType::Reply); }},
        {"continuation flag", [](Bytes& b) { b[5] = kFlagMore; }},
        {"reserved bits", [](Bytes& b) { b[7] = 1; }},
        {"length too long", [](Bytes& b) { b[11] += 1; }},
        {"length too short", [](Bytes& b) { b[11] -= 1; }},
        {"truncated body", [](Bytes& b) {
             // The header's length shrinks with the body, so the two agree and only reading the
             // fields can reveal the missing byte.
             b.pop_back();
             b[11] -= 1;
         }},
        {"trailing bytes", [](Bytes& b) {
             // The length again matches, so the extra byte shows only once all fields have been
             // read.
             b.push_back(0);
             b[11] += 1;
         }},
        {"huge list count", [](Bytes& b) { std::memset(b.data() + kHeaderBytes, 0xFF, 4); }},
        {"string past the end", [](Bytes& b) { b[kHeaderBytes + 4] = 0x7F; }},
        {"record too large", [](Bytes& b) {
             // One byte over the limit. The length is rewritten in big-endian order to match, so
             // that a wrong length is not the reason for the refusal.
             b.resize(kMaxRecordBytes + 1);
             uint32_t len = static_cast<uint32_t>(b.size() - kHeaderBytes);
             b[8] = uint8_t(len >> 24), b[9] = uint8_t(len >> 16), b[10] = uint8_t(len >> 8), b[11] = uint8_t(len);
         }},
    };
    // Shows that the undamaged record is accepted; without this, the refusals below would prove
    // nothing.
    ASSERT_TRUE(decodeRequest(sampleRecord()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = sampleRecord();
        c.damage(b);
        EXPECT_FALSE(decodeRequest(b));
    }
}

TEST(NetstateWire, RequestLargerThanARecordIsNotEncoded) {
    Request r;
    r.type = MessageType::SetValue;
    r.key = "k";
    // The value alone fills the body, which leaves no room for the key and the two lengths.
    r.value.assign(kMaxRecordBody, 'x');
    EXPECT_FALSE(encodeRequest(r));
    // Nine bytes fewer: four for the key's length, one for "k" and four for the value's length.
    // The body is then exactly full, and that is still allowed.
    r.value.resize(kMaxRecordBody - 4 - 1 - 4); // key length, key, value length
    EXPECT_TRUE(encodeRequest(r));
}

// Expects every record but the last to leave the message incomplete and the last to complete it,
// then takes the message out. The records must be in order and belong to one message.
Message feed(Assembler& a, const std::vector<Bytes>& records, MessageType replyTo) {
    for (size_t i = 0; i < records.size(); ++i) {
        auto step = a.add(records[i], replyTo);
        if (i + 1 < records.size()) {
            EXPECT_EQ(step, Assembler::Step::Incomplete);
        } else {
            EXPECT_EQ(step, Assembler::Step::Complete);
        }
    }
    return a.take();
}

TEST(NetstateWire, LongMessagesAreSplitAndReassembled) {
    Message m;
    m.type = MessageType::Reply;
    m.serial = 9;
    // The values alone come to 400,000 bytes, enough for several records. The fill byte wraps
    // after 255, so key256 has the same value as key0 and only the key tells them apart.
    for (int i = 0; i < 400; ++i) m.pairs.emplace_back("key" + std::to_string(i), Bytes(1000, uint8_t(i)));
    auto records = encodeMessage(m, MessageType::CopyMultiple);
    ASSERT_GT(records.size(), 2u);
    for (const auto& r : records) EXPECT_LE(r.size(), kMaxRecordBytes);
    Assembler a;
    Message back = feed(a, records, MessageType::CopyMultiple);
    EXPECT_EQ(back.serial, 9u);
    EXPECT_EQ(back.pairs, m.pairs);
    EXPECT_TRUE(a.idle());

    // A continuation of another message breaks the stream.
    Message other = m;
    other.serial = 10;
    auto otherRecords = encodeMessage(other, MessageType::CopyMultiple);
    // Leaves the assembler in the middle of the message with serial 9, so the next record, which
    // has serial 10, does not continue it.
    EXPECT_EQ(a.add(records[0], MessageType::CopyMultiple), Assembler::Step::Incomplete);
    EXPECT_EQ(a.add(otherRecords[1], MessageType::CopyMultiple), Assembler::Step::Malformed);
}

TEST(NetstateWire, RepliesCarryWhatTheirRequestAsked) {
    Message value;
    value.serial = 1;
    value.value = plistBytes("v");
    Message list;
    list.serial = 2;
    list.keys = {"a", "b"};
    Message error;
    error.serial = 3;
    error.status = 1;
    error.text = "no key";
    Message changed;
    changed.type = MessageType::Changed;
    changed.keys = {"x"};

    // One assembler serves all the exchanges, so each message taken must leave nothing behind for
    // the next.
    Assembler a;
    EXPECT_EQ(feed(a, encodeMessage(value, MessageType::CopyValue), MessageType::CopyValue).value, value.value);
    EXPECT_EQ(feed(a, encodeMessage(list, MessageType::CopyKeyList), MessageType::CopyKeyList).keys, list.keys);
    // A nonzero status brings a text where a successful reply to the same request would bring the
    // value.
    Message e = feed(a, encodeMessage(error, MessageType::CopyValue), MessageType::CopyValue);
    EXPECT_EQ(e.status, 1u);
    EXPECT_EQ(e.text, "no key");
    Message c = feed(a, encodeMessage(changed), MessageType::CopyValue); // whatever is in flight
    EXPECT_EQ(c.type, MessageType::Changed);
    EXPECT_EQ(c.keys, changed.keys);

    // A reply read with the wrong layout in mind does not parse.
    EXPECT_EQ(a.add(encodeMessage(value, MessageType::CopyValue)[0], MessageType::CopyKeyList),
              Assembler::Step::Malformed);
    // Requests are not messages from the store.
    EXPECT_EQ(a.add(sampleRecord(), MessageType::Hello), Assembler::Step::Malformed);
}

// A record that is well formed but for one field is no reply: it is not
// taken for one.
TEST(NetstateWire, RecordsThatAreNoRepliesAreRefused) {
    Message value;
    value.serial = 1;
    value.value = plistBytes("v");
    const Bytes good = encodeMessage(value, MessageType::CopyValue).at(0);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"a request's type", [](Bytes& b) { b[3] = static_cast<uint8_t>(MessageType::CopyValue); }},
        {"an unknown flag", [](Bytes& b) { b[5] |= 0x02; }},
    };
    {
        // The control: the record is complete before it is damaged.
        Assembler a;
        ASSERT_EQ(a.add(good, MessageType::CopyValue), Assembler::Step::Complete);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        c.damage(b);
        // New for each case, so a refusal cannot stem from the record before.
        Assembler a;
        EXPECT_EQ(a.add(b, MessageType::CopyValue), Assembler::Step::Malformed);
        EXPECT_TRUE(a.idle());
    }
}

TEST(NetstateWire, ReassemblyIsBounded) {
    Message m;
    m.type = MessageType::Changed;
    auto records = encodeMessage(m);
    ASSERT_EQ(records.size(), 1u);
    // A store that never ends its message: records flagged "more".
    Bytes more(kMaxRecordBytes, 0);
    Header h;
    h.type = MessageType::Changed;
    h.flags = kFlagMore;
    h.length = static_cast<uint32_t>(kMaxRecordBody);
    putHeader(more.data(), h);
    Assembler a;
    Assembler::Step step = Assembler::Step::Incomplete;
    size_t fed = 0;
    // The quotient is the number of full bodies that fit in a message; two more allow for the
    // rounding and for the one that goes over. The loop thus ends even if the assembler never
    // refuses, and the check after it then fails.
    while (step == Assembler::Step::Incomplete && fed < kMaxMessageBytes / kMaxRecordBody + 2) {
        step = a.add(more, MessageType::Hello);
        ++fed;
    }
    EXPECT_EQ(step, Assembler::Step::Malformed);
    // Refusing the message also gives up what had been collected so far.
    EXPECT_TRUE(a.idle());
}

} // namespace
} // namespace tessel::netstate::wire
