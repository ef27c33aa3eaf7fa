// The message layout shared by the daemon and its clients.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/mach/mig.h"
#include "wifi/client/skein_routines.h"
#include "wifi/client/skein_wire.h"

namespace mach = tessel::mach;
namespace wire = skein::wire;

namespace {

std::string bodyKinds(const char* kinds) {
    std::string s;
    for (const char* c = kinds; *c; ++c)
        if (*c != 'A') s += *c;
    return s;
}

// Fields with distinct values for every slot of `kinds`.
wire::Fields sample(std::string_view kinds) {
    wire::Fields f;
    int n = 1;
    for (char c : kinds) {
        ++n;
        if (c == 'p') f.plists.push_back({uint64_t(0x10000 * n), uint32_t(n)});
        if (c == 'i') f.ints.push_back(-n);
        if (c == 'd') f.doubles.push_back(n + 0.5);
        if (c == 'a') f.addresses.push_back(0x1234567890ull + uint64_t(n));
        if (c == 'P') {
            f.ports.push_back(mach::PortName(0x100 + n));
            f.portDispositions.push_back(mach::kPortSend);
        }
    }
    return f;
}

void roundTrip(std::string_view kinds, bool reply) {
    alignas(8) uint8_t buffer[512] = {};
    auto* h = reinterpret_cast<mach::MessageHeader*>(buffer);
    wire::Fields in = sample(kinds);
    uint32_t size = wire::encode(h, kinds, in, reply, false);
    EXPECT_EQ(size, wire::layoutOf(kinds, reply).size);
    wire::Fields out;
    ASSERT_EQ(wire::decode(h, kinds, reply, &out), mach::kSuccess);
    ASSERT_EQ(out.plists.size(), in.plists.size());
    for (size_t i = 0; i < in.plists.size(); ++i) {
        EXPECT_EQ(out.plists[i].address, in.plists[i].address);
        EXPECT_EQ(out.plists[i].size, in.plists[i].size);
    }
    EXPECT_EQ(out.ints, in.ints);
    EXPECT_EQ(out.doubles, in.doubles);
    EXPECT_EQ(out.addresses, in.addresses);
    EXPECT_EQ(out.ports, in.ports);
}

TEST(SkeinWireTest, EveryRoutineAndCallbackRoundTrips) {
    for (const auto& r : skein::kRoutines) {
        SCOPED_TRACE(r.name);
        roundTrip(bodyKinds(r.arguments), false);
        roundTrip(r.results, true);
        EXPECT_LE(wire::layoutOf(r.results, true).size, skein::kMaxReplySize);
    }
    for (int32_t id = wire::kFirstCallbackId; id <= wire::kLastCallbackId; ++id) {
        SCOPED_TRACE(id);
        roundTrip(wire::callbackKinds(id), false);
    }
    EXPECT_EQ(wire::callbackKinds(wire::kLastCallbackId + 1), nullptr);
    EXPECT_EQ(skein::routineInfo(69796), nullptr);
    EXPECT_STREQ(skein::routineInfo(69795)->name, "_wifi_manager_set_network_property");
}

TEST(SkeinWireTest, MalformedMessagesAreRefused) {
    struct Case {
        const char* name;
        void (*spoil)(uint8_t* buffer);
        mach::KernReturn expected;
    };
    // Layout "pi": header, count, OOL descriptor (16), NDR, size word, int.
    const Case cases[] = {
        {"short", [](uint8_t* b) { reinterpret_cast<mach::MessageHeader*>(b)->size -= 4; }, mach::kMigBadArguments},
        {"not complex", [](uint8_t* b) { reinterpret_cast<mach::MessageHeader*>(b)->bits &= ~mach::kMsgBitsComplex; },
         mach::kMigBadArguments},
        {"descriptor count", [](uint8_t* b) { b[24] = 2; }, mach::kMigBadArguments},
        {"descriptor type", [](uint8_t* b) { b[28 + 11] = mach::kPortDescriptor; }, mach::kMigTypeError},
        {"size word", [](uint8_t* b) { b[28 + 16 + 8] ^= 1; }, mach::kMigTypeError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alignas(8) uint8_t buffer[256] = {};
        auto* h = reinterpret_cast<mach::MessageHeader*>(buffer);
        wire::encode(h, "pi", sample("pi"), false, false);
        c.spoil(buffer);
        wire::Fields out;
        EXPECT_EQ(wire::decode(h, "pi", false, &out), c.expected);
    }
    // A port of the wrong right.
    alignas(8) uint8_t buffer[256] = {};
    auto* h = reinterpret_cast<mach::MessageHeader*>(buffer);
    auto f = sample("P");
    f.portDispositions = {mach::kPortSendOnce};
    wire::encode(h, "P", f, false, false);
    wire::Fields out;
    EXPECT_EQ(wire::decode(h, "P", false, &out), mach::kMigTypeError);
}

TEST(SkeinWireTest, ErrorRepliesCarryTheirCode) {
    alignas(8) uint8_t buffer[64] = {};
    auto* h = reinterpret_cast<mach::MessageHeader*>(buffer);
    mach::MessageHeader request{};
    request.id = 69700;
    mach::initReply(&request, h);
    mach::setReturnCode(h, mach::kMigBadId);
    wire::Fields out;
    EXPECT_EQ(wire::decode(h, "pi", true, &out), mach::kMigBadId);
    EXPECT_EQ(wire::decode(h, "", true, &out), mach::kMigBadId);
}

} // namespace
