// Peer-link services in the driver core: request 120 is kept as the host
// sent it, and a raised service event's data comes out of get 120 chunk by
// chunk, as the driver-access library reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/wifidriver/driver.h"
#include "platform/wifidriver/environment.h"
#include "platform/wifidriver/protocol.h"

namespace tessel::wifidriver {
namespace {

using proto::getU16;
using proto::getU32;
using proto::putU16;

struct PeerSim {
    PeerSim() : driver([] {
        Environment env;
        InterfaceConfig en0;
        en0.name = "en0";
        env.interfaces.push_back(en0);
        return env;
    }()) {}

    int32_t call(uint32_t command, Bytes record, Bytes blob) {
        Request r{};
        std::strncpy(r.interfaceName, "en0", 15);
        r.type = 120;
        r.length = uint32_t(record.size());
        segments = {std::move(record)};
        if (!blob.empty()) segments.push_back(std::move(blob));
        return driver.interfaceControl(command, r, segments, 0);
    }
    // The record and blob the driver-access library sends for a request.
    int32_t request(uint8_t type, const std::string& key, const std::string& value, bool stop) {
        Bytes blob;
        auto push16 = [&](size_t v) {
            blob.push_back(uint8_t(v));
            blob.push_back(uint8_t(v >> 8));
        };
        if (!key.empty()) {
            blob.push_back(type);
            if (type == 1) {
                push16(key.size() + 4);
                blob.insert(blob.end(), 4, 0);
                blob.insert(blob.end(), key.begin(), key.end());
            } else {
                push16(key.size() + value.size() + 6);
                push16(key.size());
                blob.insert(blob.end(), key.begin(), key.end());
                push16(value.size());
                push16(0);
                blob.insert(blob.end(), value.begin(), value.end());
            }
        }
        Bytes record(32, 0);
        record[10] = stop ? 1 : 0;
        putU16(record, 16, uint16_t(blob.size()));
        return call(kSetCommand, record, blob);
    }
    // Reads chunks of `capacity` until an empty one: the bytes and the stop flag.
    Bytes readEvent(size_t capacity, bool* removed) {
        Bytes out;
        for (int k = 0; k < 100; ++k) {
            Bytes record(32, 0);
            putU16(record, 16, uint16_t(capacity));
            EXPECT_EQ(call(kGetCommand, record, Bytes(capacity, 0)), 0);
            const size_t n = getU16(segments[0], 16);
            *removed = segments[0][10] != 0;
            if (n == 0) break;
            out.insert(out.end(), segments[1].begin(), segments[1].begin() + long(n));
        }
        return out;
    }

    Driver driver;
    std::vector<Bytes> segments;
};

TEST(PeerServices, RequestsAreKeptInOrderForTheControlCommand) {
    PeerSim sim;
    EXPECT_EQ(sim.request(2, "svc", "val", false), 0);
    EXPECT_EQ(sim.request(1, "key", "", false), 0);
    EXPECT_EQ(sim.request(2, "svc", "val", true), 0);
    EXPECT_EQ(sim.request(1, "", "", true), 0);
    EXPECT_EQ(sim.driver.control("peer-services en0", 0),
              "ok advertise:737663:76616c browse:6b6579 stop-advertise:737663:76616c stop-all");
    // A blob whose lengths disagree is refused and not kept.
    Bytes bad = {2, 9, 0, 3, 0, 'a'};
    Bytes record(32, 0);
    putU16(record, 16, uint16_t(bad.size()));
    EXPECT_NE(sim.call(kSetCommand, record, bad), 0);
    EXPECT_EQ(sim.driver.control("peer-services nope", 0), "error: no such interface");
}

TEST(PeerServices, ARaisedEventsDataComesOutInChunksWithItsStopFlag) {
    PeerSim sim;
    (void)sim.driver.takeEvents();
    EXPECT_EQ(sim.driver.control("peer-event en0 6b6579 0102030405 removed", 0), "ok");
    EXPECT_EQ(sim.driver.control("peer-event en0 6b6579 0a", 0), "ok");
    auto events = sim.driver.takeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(getU32(events[0], 20), uint32_t(kEventPeerService));
    bool removed = false;
    // What the library decodes: key length at 3, key at 5, value at 9 + key length.
    const Bytes first = sim.readEvent(4, &removed);
    EXPECT_EQ(first, (Bytes{2, 14, 0, 3, 0, 'k', 'e', 'y', 5, 0, 0, 0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(removed);
    const Bytes second = sim.readEvent(1024, &removed);
    EXPECT_EQ(second.size(), 13u);
    EXPECT_FALSE(removed);
    // Nothing waits any more.
    EXPECT_TRUE(sim.readEvent(1024, &removed).empty());
    EXPECT_NE(sim.driver.control("peer-event en0 zz 00", 0), "ok");
}

// Requests the library would never send are refused and not kept: a
// record short of its 32 bytes, lengths that disagree with the blob, a
// browse without its four bytes, an advertise whose value length leaves
// bytes over, and no blob without the stop flag.
TEST(PeerServices, MalformedRequestsAreRefusedAndNotKept) {
    const Bytes advertise = {2, 8, 0, 1, 0, 'k', 1, 0, 0, 0, 'v'};
    struct Case {
        const char* what;
        size_t recordSize;
        bool stop;
        Bytes blob;
    } cases[] = {
        {"a record of 31 bytes", 31, false, advertise},
        {"no blob, no stop", 32, false, {}},
        {"a total shorter than the blob", 32, false, {1, 1, 0, 0, 0, 0, 0, 'k'}},
        {"a browse without its four bytes", 32, false, {1, 1, 0, 'k'}},
        {"a value length leaving a byte over", 32, false, {2, 8, 0, 1, 0, 'k', 0, 0, 0, 0, 'v'}},
    };
    PeerSim sim;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes record(c.recordSize, 0);
        record[10] = c.stop ? 1 : 0;
        putU16(record, 16, uint16_t(c.blob.size()));
        EXPECT_EQ(sim.call(kSetCommand, record, c.blob), kErrInvalid);
    }
    EXPECT_EQ(sim.driver.control("peer-services en0", 0), "ok");
    Bytes record(32, 0);
    putU16(record, 16, uint16_t(advertise.size()));
    EXPECT_EQ(sim.call(kSetCommand, record, advertise), 0) << "the well-formed one";
    EXPECT_EQ(sim.driver.control("peer-services en0", 0), "ok advertise:6b:76");
    // Hex digits only, each pair of them.
    for (const char* bad : {"peer-event en0 -1 00", "peer-event en0 6b +1"})
        EXPECT_EQ(sim.driver.control(bad, 0).rfind("error", 0), 0u) << bad;
}

// A read with no room takes nothing: the event's data is all still there
// for the next read that has room.
TEST(PeerServices, AReadWithoutRoomLeavesTheEventsData) {
    PeerSim sim;
    ASSERT_EQ(sim.driver.control("peer-event en0 6b 76", 0), "ok");
    Request r{};
    std::strncpy(r.interfaceName, "en0", 15);
    r.type = 120;
    r.length = 32;
    std::vector<Bytes> segments = {Bytes(32, 0), Bytes()};
    ASSERT_EQ(sim.driver.interfaceControl(kGetCommand, r, segments, 0), 0);
    EXPECT_EQ(getU16(segments[0], 16), 0);
    bool removed = true;
    EXPECT_EQ(sim.readEvent(64, &removed), (Bytes{2, 8, 0, 1, 0, 'k', 1, 0, 0, 0, 'v'}));
    EXPECT_FALSE(removed);
}

} // namespace
} // namespace tessel::wifidriver
