// Packing of advertising requests into advertising instances: the AD
// structures as the Bluetooth Core Specification Supplement (Part A) lays
// them out, what fits and what is hashed, the two instances, and the
// intervals by application state.
#include "bluetooth/server/le/le_advertising_packer.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "bluetooth/server/le/le_scan_agent.h"
#include "bluetooth/server/core/filters/service_filter.h"

namespace kelp {
namespace {

using Bytes = std::vector<uint8_t>;

RefPtr<ByteBuffer> buffer(const Bytes& bytes) { return ByteBuffer::create(bytes.data(), bytes.size()); }

// Each byte is the seed plus seven times its index, modulo 256: seed 3 gives 3, 10, 17 and so on.
// Two different seeds differ in every byte, so UUIDs made here are equal only for equal seeds.
UuidValue uuid128(uint8_t seed) {
    std::array<uint8_t, 16> b{};
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(seed + i * 7);
    return UuidValue::from128(b);
}

// One session's request, with defaults for a connectable foreground session that carries no data.
// The tests fill it with designated initializers, which must follow the order of these fields, so
// a new field belongs where existing initializers still run in order.
struct Request {
    int32_t state = kAppStateForegroundRunning;
    bool backgrounding = false;
    bool connectable = true;
    std::string name;
    std::vector<UuidValue> services;
    std::vector<UuidValue> solicited;
    Bytes manufacturer;
    Bytes internal;
    Bytes address;
    uint16_t interval = kLeBackgroundAdvertisingInterval;
};

std::vector<LeAdvertisingRequest> requests(std::initializer_list<Request> list) {
    std::vector<LeAdvertisingRequest> out;
    int n = 0;
    for (const Request& r : list) {
        LeAdvertisingRequest q;
        // The names are session-0, session-1 and so on in list order, so every request in one call
        // has its own.
        q.sessionName = "session-" + std::to_string(n++);
        q.applicationState = r.state;
        q.supportsBackgrounding = r.backgrounding;
        q.data = LeAdvertisementData::create();
        q.data->connectable = r.connectable;
        q.data->localName = r.name;
        q.data->serviceUuids = r.services;
        q.data->solicitedServiceUuids = r.solicited;
        // An empty vector leaves the pointer unset. A Request therefore can't describe a buffer
        // that is present but has no bytes. The same goes for the two fields below.
        if (!r.manufacturer.empty()) q.data->manufacturerData = buffer(r.manufacturer);
        // These bytes come without a header: the packer puts a length and type 0xFF before them,
        // so 01 02 03 becomes 04 FF 01 02 03. The manufacturer data above must already contain its
        // own length and type.
        if (!r.internal.empty()) q.data->manufacturerDataInternal = buffer(r.internal);
        if (!r.address.empty()) q.data->leBluetoothAddress = buffer(r.address);
        q.data->advertisingInterval = r.interval;
        out.push_back(std::move(q));
    }
    return out;
}

Bytes dataOf(const LeAdvertisingInstance& i) { return Bytes(i.data, i.data + i.dataLength); }
Bytes scanResponseOf(const LeAdvertisingInstance &i) {
    return Bytes(i.scanResponse, i.scanResponse + i.scanResponseLength);
}

// The left side is taken by value, so appending changes only that copy and the operands stay as
// they were. The expected structures are put together with this from a header and a payload.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The hashed UUID structure for these UUIDs.
Bytes hashedStructure(const std::vector<UuidValue>& uuids) {
    // 128 bits, one position for each hashed UUID. UUIDs that share a position set the same bit,
    // so the bitmap can have fewer bits set than there are UUIDs.
    Bytes bitmap(16, 0);
    for (const UuidValue& u : uuids) {
        EXPECT_FALSE(u.empty());
        const auto [byte, bit] = ServiceFilter::uuidPosition(u);
        bitmap[byte] |= uint8_t(1u << bit);
    }
    // The length 0x14 is 20: one type byte, two company bytes with the low one first, the byte
    // 0x01 and 16 bytes of bitmap. With the length byte itself the structure takes 21 bytes, the
    // figure that decides below where it fits.
    return Bytes{0x14, 0xFF, uint8_t(CorvexCompanyId & 0xFF), uint8_t(CorvexCompanyId >> 8), 0x01} + bitmap;
}

// Every AD structure of one request alone in a foreground session's
// instance 0, byte for byte: length (type and data), type, data with UUIDs
// in little-endian order.
TEST(LeAdvertisingPackerTest, AdStructuresAsTheSupplementLaysThemOut) {
    const UuidValue long1 = UuidValue::from128({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                                0x0B, 0x0C, 0x0D, 0x0E, 0x0F});
    // The expected bytes are written out by hand, so an error shared by packer and test helpers
    // can't hide here. For two 16-bit UUIDs the length is 1 + 2 * 2 = 5, for one 128-bit UUID it
    // is 1 + 16 = 17, or 0x11.
    struct Case {
        const char* what;
        Request request;
        Bytes data;
    };
    const Case cases[] = {
        {"complete list of 16-bit service UUIDs", {.services = {UuidValue::from16(0x180F), UuidValue::from16(0x1812)}},
         {0x05, 0x03, 0x0F, 0x18, 0x12, 0x18}},
        {"complete list of 32-bit service UUIDs", {.services = {UuidValue::from32(0x12345678)}},
         {0x05, 0x05, 0x78, 0x56, 0x34, 0x12}},
        {"complete list of 128-bit service UUIDs", {.services = {long1}},
         Bytes{0x11, 0x07} + Bytes{0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02,
                                   0x01, 0x00}},
        {"complete local name", {.name = "Phone"}, Bytes{0x06, 0x09} + text("Phone")},
        {"16-bit solicited service UUIDs", {.solicited = {UuidValue::from16(0x1802)}}, {0x03, 0x14, 0x02, 0x18}},
        {"32-bit solicited service UUIDs", {.solicited = {UuidValue::from32(0x0000ABCD)}},
         {0x05, 0x1F, 0xCD, 0xAB, 0x00, 0x00}},
        {"128-bit solicited service UUIDs", {.solicited = {long1}},
         Bytes{0x11, 0x15} + Bytes{0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02,
                                   0x01, 0x00}},
        {"manufacturer data, copied whole", {.manufacturer = {0x04, 0xFF, 0x4C, 0x00, 0x02}},
         {0x04, 0xFF, 0x4C, 0x00, 0x02}},
        {"the same UUID twice, once", {.services = {UuidValue::from16(0x180F), UuidValue::from16(0x180F)}},
         {0x03, 0x03, 0x0F, 0x18}},
    };
    for (const Case& c : cases) {
        // Each request is packed alone into one instance with high duty allowed. It fits the
        // advertising data, so the scan response and the list of hashed UUIDs must both stay
        // empty.
        const LeAdvertisingPacking p = LeBuildAdvertisingInstances(requests({c.request}), 1, true);
        EXPECT_EQ(dataOf(p.instances[0]), c.data) << c.what;
        EXPECT_TRUE(scanResponseOf(p.instances[0]).empty()) << c.what;
        EXPECT_TRUE(p.hashed.empty()) << c.what;
    }
}

TEST(LeAdvertisingPackerTest, StructuresComeInTheirFixedOrder) {
    // Manufacturer data first, then 32-, 16- and 128-bit services, the
    // solicited lists, the name; a foreground 128-bit list goes first.
    const auto p = LeBuildAdvertisingInstances(requests({{.name = "ab",
                                                          .services = {UuidValue::from16(0x180F),
                                                                       UuidValue::from32(0x01020304)},
                                                          .solicited = {UuidValue::from16(0x1802)},
                                                          .manufacturer = {0x03, 0xFF, 0x01, 0x02}}}),
                                               1, true);
    // The structures take 4 + 6 + 4 + 4 + 4 = 22 bytes, so nothing is cut or moved and only the
    // order is tested. The initializer names the fields in another order than the bytes come out.
    EXPECT_EQ(dataOf(p.instances[0]), (Bytes{0x03, 0xFF, 0x01, 0x02, 0x05, 0x05, 0x04, 0x03, 0x02, 0x01, 0x03, 0x03,
                                             0x0F, 0x18, 0x03, 0x14, 0x02, 0x18, 0x03, 0x09, 'a', 'b'}));
    // The 16-bit UUID belongs to the first request and the 128-bit one to the second, so the
    // result shows that the order follows the kind of list and not the order of the requests.
    const auto early = LeBuildAdvertisingInstances(
        requests({{.services = {UuidValue::from16(0x180F)}}, {.services = {uuid128(1)}}}), 1, true);
    // One 128-bit UUID takes 1 + 1 + 16 = 18 bytes, at 0 to 17. The 16-bit list then starts with
    // its length at 18 and has its type at 19.
    ASSERT_GE(early.instances[0].dataLength, 18);
    EXPECT_EQ(early.instances[0].data[1], 0x07) << "the 128-bit list of a foreground request leads";
    EXPECT_EQ(early.instances[0].data[19], 0x03);
}

// What fits, what is cut, what is hashed and what is left out.
TEST(LeAdvertisingPackerTest, WhatFitsWhatIsHashedAndWhatIsLeftOut) {
    // Longer than either part can hold: a name gets at most 26 bytes in the advertising data and
    // 29 in the scan response, after its length and type.
    const std::string name40(40, 'n');
    {
        SCOPED_TRACE("a 16-bit UUID and a short name");
        const auto p = LeBuildAdvertisingInstances(
            requests({{.name = "Lamp", .services = {UuidValue::from16(0x180F)}}}), 1, true);
        // Intervals count units of 0.625 ms, so 48 is 30 ms.
        EXPECT_EQ(p.instances[0].interval, 48);
        EXPECT_EQ(dataOf(p.instances[0]), (Bytes{0x03, 0x03, 0x0F, 0x18, 0x05, 0x09} + text("Lamp")));
        EXPECT_TRUE(scanResponseOf(p.instances[0]).empty());
        EXPECT_EQ(p.name, "Lamp");
    }
    {
        SCOPED_TRACE("a long name alone goes to the scan response, shortened");
        const auto p = LeBuildAdvertisingInstances(requests({{.name = name40}}), 1, true);
        EXPECT_TRUE(dataOf(p.instances[0]).empty());
        // The scan response holds 31 bytes: length, type and 29 of the 40 characters. The length
        // byte is 30 because it doesn't count itself, and type 0x08 marks a shortened name where a
        // whole one has 0x09.
        EXPECT_EQ(scanResponseOf(p.instances[0]), (Bytes{30, 0x08} + text(std::string(29, 'n'))));
    }
    {
        SCOPED_TRACE("a long name beside hashed UUIDs stays in the advertising data");
        std::vector<UuidValue> eight;
        // The seeds are 0, 16, 32 up to 112, so the eight UUIDs all differ and none is dropped as
        // a duplicate.
        for (uint8_t i = 0; i < 8; ++i) eight.push_back(uuid128(uint8_t(i * 16)));
        // A backgrounded session's UUIDs only reach the bitmap.
        const auto p = LeBuildAdvertisingInstances(
            requests({{.name = name40}, {.state = kAppStateSuspended, .backgrounding = true, .services = eight}}), 1,
            true);
        // The bitmap structure takes 21 of the scan response's 31 bytes and leaves 10. The name
        // goes to the advertising data instead, whose 28 usable bytes hold length, type and 26
        // characters.
        EXPECT_EQ(dataOf(p.instances[0]), (Bytes{27, 0x08} + text(std::string(26, 'n'))));
        EXPECT_EQ(scanResponseOf(p.instances[0]), hashedStructure(eight));
        // This counts UUIDs and not bits, so it stays 8 even if some of them share a position in
        // the bitmap.
        EXPECT_EQ(p.hashed.size(), 8u);
        EXPECT_TRUE(p.advertised.empty());
    }
    {
        SCOPED_TRACE("eight 128-bit UUIDs: one in the open, seven hashed");
        std::vector<UuidValue> eight;
        for (uint8_t i = 0; i < 8; ++i) eight.push_back(uuid128(uint8_t(i * 16)));
        const auto p = LeBuildAdvertisingInstances(requests({{.services = eight}}), 1, true);
        // The first UUID takes 18 of the 28 bytes. A second would add 16 to the same list and make
        // 34, so the list ends after one.
        ASSERT_EQ(p.instances[0].dataLength, 18);
        EXPECT_EQ(p.instances[0].data[0], 17);
        EXPECT_EQ(p.instances[0].data[1], 0x06) << "incomplete list";
        ASSERT_EQ(p.advertised.size(), 1u);
        EXPECT_EQ(p.advertised[0], eight[0]);
        // The hashed UUIDs keep the order of the request, and the one already advertised is not
        // among them.
        EXPECT_EQ(p.hashed, std::vector<UuidValue>(eight.begin() + 1, eight.end()));
        EXPECT_EQ(scanResponseOf(p.instances[0]), hashedStructure(p.hashed)) << "10 bytes free: not there";
    }
    {
        SCOPED_TRACE("a hashed UUID beside a small advertising data goes into it");
        const auto p = LeBuildAdvertisingInstances(
            requests({{.state = kAppStateBackgroundRunning, .backgrounding = true, .services = {uuid128(3)}}}), 1,
            true);
        // The 21 bytes fit into the 28 of the empty advertising data, so the scan response isn't
        // needed. The UUID is hashed although it would fit in full, because its session is in the
        // background.
        EXPECT_EQ(dataOf(p.instances[0]), hashedStructure({uuid128(3)}));
        // 290 units are 181.25 ms, against the 30 ms of a foreground session.
        EXPECT_EQ(p.instances[0].interval, 290);
    }
    {
        SCOPED_TRACE("UUIDs too long for the room left are neither advertised nor hashed");
        // 28 bytes less 14 of manufacturer data leave 14, and the 128-bit list needs 18. Such a
        // UUID is dropped instead of hashed, unlike the seven above, where the first of the list
        // did fit.
        const auto p = LeBuildAdvertisingInstances(
            requests({{.services = {UuidValue::from16(0x180F)}, .manufacturer = Bytes(14, 0xEE)},
                      {.services = {uuid128(9)}}}),
            1, true);
        // After the manufacturer data 14 bytes are free, below the 18 of one
        // 128-bit UUID; the 16-bit list still fits.
        EXPECT_EQ(p.instances[0].dataLength, 14 + 4);
        EXPECT_TRUE(p.hashed.empty());
    }
    {
        SCOPED_TRACE("manufacturer data that does not fit is left out");
        // One byte more than the 28 available. Manufacturer data is dropped whole and never
        // shortened, as a cut would make its own length byte wrong.
        const auto p = LeBuildAdvertisingInstances(requests({{.manufacturer = Bytes(29, 0xAB)}}), 1, true);
        EXPECT_EQ(p.instances[0].dataLength, 0);
    }
    {
        SCOPED_TRACE("a name cut on a character boundary");
        std::string accents;
        for (int i = 0; i < 20; ++i) accents += "\xC3\xA9"; // 40 bytes of two-byte characters
        const auto p = LeBuildAdvertisingInstances(requests({{.name = accents}}), 1, true);
        // The scan response has room for 29 bytes of name, but the 29th is the first half of the
        // fifteenth character. The cut moves back to 28 bytes, or 14 characters, and the length
        // byte becomes 28 + 1 = 29.
        EXPECT_EQ(scanResponseOf(p.instances[0]), (Bytes{29, 0x08} + text(accents.substr(0, 28))));
    }
}

TEST(LeAdvertisingPackerTest, InternalDataAndAddressesGoToTheNonConnectableInstance) {
    // An address is exactly seven bytes here. With its type byte that gives the length 0x08 in the
    // structures expected below.
    const Bytes address{0x01, 0xC0, 0x11, 0x22, 0x33, 0x44, 0x55};
    // Requests of both kinds together: the daemon's data must not show up in instance 0, nor the
    // foreground name in instance 1, and each instance keeps the interval of its own request.
    const auto two = LeBuildAdvertisingInstances(
        requests({{.state = kAppStateDaemon, .connectable = false, .internal = {0x01, 0x02, 0x03}, .address = address,
                   .interval = 160},
                  {.name = "Lamp"}}),
        2, true);
    // Type 0 is connectable advertising and type 3 non-connectable, as the controller interface
    // numbers them.
    EXPECT_EQ(two.instances[0].type, 0);
    EXPECT_EQ(two.instances[0].interval, 48);
    EXPECT_EQ(dataOf(two.instances[0]), (Bytes{0x05, 0x09} + text("Lamp")));
    EXPECT_EQ(two.instances[1].type, 3);
    EXPECT_EQ(two.instances[1].interval, 160);
    // Internal data comes before the address: 5 bytes and then 9, 14 in all.
    EXPECT_EQ(dataOf(two.instances[1]), (Bytes{0x04, 0xFF, 0x01, 0x02, 0x03, 0x08, 0x1B} + address));

    // With one instance everything shares instance 0.
    const auto one = LeBuildAdvertisingInstances(
        requests({{.state = kAppStateDaemon, .connectable = false, .services = {UuidValue::from16(0x1234)},
                   .internal = {0x09}}}),
        1, true);
    // Zero, not the 16384 that an unused instance has when two are asked for. The packer leaves
    // instances beyond the requested count alone.
    EXPECT_EQ(one.instances[1].interval, 0) << "instance 1 is not used";
    EXPECT_EQ(dataOf(one.instances[0]), (Bytes{0x03, 0x03, 0x34, 0x12, 0x02, 0xFF, 0x09}));

    // An address of another length is left out; internal data too long for
    // the room left is left out.
    const auto bad = LeBuildAdvertisingInstances(
        requests({{.state = kAppStateDaemon, .address = Bytes(6, 1)}}), 2, true);
    EXPECT_EQ(bad.instances[1].dataLength, 0);
    // With length and type the internal data would need 29 bytes, one too many. Leaving it out
    // doesn't stop the packing: the address after it still goes in.
    const auto large = LeBuildAdvertisingInstances(
        requests({{.state = kAppStateDaemon, .internal = Bytes(27, 2), .address = address}}), 2, true);
    EXPECT_EQ(dataOf(large.instances[1]), (Bytes{0x08, 0x1B} + address));
}

// Intervals by application state, with and without the audio limit.
TEST(LeAdvertisingPackerTest, IntervalsFollowApplicationStates) {
    // The two numbers are the expected intervals of instance 0 and instance 1. 16384 is what an
    // instance gets when no request puts it to use.
    struct Case {
        const char* what;
        std::vector<LeAdvertisingRequest> requests;
        bool highDuty;
        uint16_t connectable, nonConnectable;
    };
    // A foreground session gets 48 whatever interval it asks for, while a daemon gets its own, and
    // the shortest wins among several. Without high duty, shorter ones are raised to 290. Internal
    // data puts a request on instance 1 even when it is marked connectable, as in the background
    // running case.
    const Case cases[] = {
        {"nothing", {}, true, 16384, 16384},
        {"foreground", requests({{}}), true, 48, 16384},
        {"foreground while audio streams", requests({{}}), false, 290, 16384},
        {"daemon connectable", requests({{.state = kAppStateDaemon, .interval = 100}}), true, 100, 16384},
        {"daemon non-connectable", requests({{.state = kAppStateDaemon, .connectable = false, .interval = 100}}), true,
         16384, 100},
        {"daemon non-connectable while audio streams",
         requests({{.state = kAppStateDaemon, .connectable = false, .interval = 100}}), false, 16384, 290},
        {"two daemons: the shorter", requests({{.state = kAppStateDaemon, .interval = 400},
                                               {.state = kAppStateDaemon, .interval = 200}}),
         true, 200, 16384},
        {"backgrounded with backgrounding", requests({{.state = kAppStateSuspended, .backgrounding = true}}), true,
         290, 16384},
        {"backgrounded without backgrounding", requests({{.state = kAppStateSuspended}}), true, 16384, 16384},
        {"background running with internal data",
         requests({{.state = kAppStateBackgroundRunning, .internal = {1}, .interval = 64}}), true, 16384, 64},
        {"suspended with internal data contributes nothing",
         requests({{.state = kAppStateSuspended, .internal = {1}, .interval = 64}}), true, 16384, 16384},
    };
    for (const Case& c : cases) {
        // Two instances are asked for in every case, since with one the non-connectable requests
        // would share instance 0 and the second number would mean nothing.
        const auto p = LeBuildAdvertisingInstances(c.requests, 2, c.highDuty);
        EXPECT_EQ(p.instances[0].interval, c.connectable) << c.what;
        EXPECT_EQ(p.instances[1].interval, c.nonConnectable) << c.what;
    }
}

TEST(LeAdvertisingPackerTest, TheNameComesFromTheFirstForegroundThenADaemon) {
    // The daemon comes first in the list and still loses to a foreground session, so state counts
    // before position. Position decides only between the two foreground names.
    const auto p = LeBuildAdvertisingInstances(
        requests({{.state = kAppStateDaemon, .name = "daemon"}, {.name = "first"}, {.name = "second"}}), 1, true);
    EXPECT_EQ(p.name, "first");
    // A suspended session without backgrounding contributes no name, even as the first in the
    // list.
    const auto d = LeBuildAdvertisingInstances(
        requests({{.state = kAppStateSuspended, .name = "hidden"}, {.state = kAppStateDaemon, .name = "daemon"}}), 1,
        true);
    EXPECT_EQ(d.name, "daemon");
}

} // namespace
} // namespace kelp
