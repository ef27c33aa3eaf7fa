// Time base, wall clock, memory zone, power assertions, power log events
// and UUID data elements.
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/runtime/tests/runtime_test_support.h"
#include "bluetooth/stack/runtime/zb_os.h"
#include "bluetooth/stack/runtime/zb_os_testing.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"
#include "platform/deviceports/power.h"
#include "platform/primlib/values.h"

using namespace kelp_rt_test;
namespace prim = tessel::prim;

namespace {

uint64_t fixedTicks = 0;
uint64_t readFixedTicks() { return fixedTicks; }

class TimebaseTest : public ::testing::Test {
protected:
    void TearDown() override { ZB_Time_SetHostTimebaseForTesting(1, 1, nullptr); }
};

TEST_F(TimebaseTest, TicksBecomeSecondsAndMilliseconds) {
    struct Case {
        uint32_t numer, denom;
        uint64_t ticks;
        uint32_t seconds;
        uint16_t ms;
    };
    const Case cases[] = {
        {125, 3, 24000000, 1, 0},          // 24e6 * 125/3 ns = 1 s
        {125, 3, 24000000 + 23999, 1, 0},   // a partial millisecond is dropped
        {125, 3, 24000000 + 24000, 1, 1},
        {1, 1, 61234000000ull, 61, 234},
        {250, 6, 48000000, 2, 0},           // reduced to 125/3
        {7, 0, 1000000000, 0, 0},           // no denominator: 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.numer << "/" << c.denom << " " << c.ticks);
        fixedTicks = c.ticks;
        ZB_Time_SetHostTimebaseForTesting(c.numer, c.denom, readFixedTicks);
        ZB_Time t{99, 99};
        EXPECT_EQ(ZB_Time_Now(&t), c.ticks);
        EXPECT_EQ(t.seconds, c.seconds);
        EXPECT_EQ(t.milliseconds, c.ms);
        EXPECT_EQ(ZB_Time_NowMs(), uint64_t(c.seconds) * 1000 + c.ms);
    }
}

TEST_F(TimebaseTest, TimebaseIsReducedOnce) {
    ZB_Time_SetHostTimebaseForTesting(250, 6, readFixedTicks);
    uint32_t n = 0, d = 0;
    ZB_AbsoluteTime_GetTimebase(&n, &d);
    EXPECT_EQ(n, 125u);
    EXPECT_EQ(d, 3u);
}

TEST_F(TimebaseTest, OversizedDenominatorIsASoftAssertion) {
    installCaptureDriver();
    const int before = captureCount.load();
    fixedTicks = 0;
    ZB_Time_SetHostTimebaseForTesting(1, 4294, readFixedTicks);
    ZB_Time t;
    ZB_Time_Now(&t);
    EXPECT_EQ(captureCount.load(), before + 1);
    ZB_Time_SetHostTimebaseForTesting(1, 4293, readFixedTicks);
    ZB_Time_Now(&t);
    EXPECT_EQ(captureCount.load(), before + 1);
}

TEST_F(TimebaseTest, MonotonicClockAdvances) {
    ZB_Time a, b;
    ZB_Time_Now(&a);
    ZB_SleepMs(30);
    ZB_Time_Now(&b);
    EXPECT_GE(ZB_Time_DiffMs(&a, &b), 29u);
    EXPECT_LT(ZB_Time_DiffMs(&a, &b), 2000u);
    uint32_t w1[2], w2[2];
    ZB_AbsoluteTime_Get(w1);
    ZB_AbsoluteTime_Get(w2);
    EXPECT_LE((uint64_t(w1[0]) << 32 | w1[1]), (uint64_t(w2[0]) << 32 | w2[1]));
}

TEST(AbsoluteTimeTest, Diff) {
    const ZB_Timebase tb{125, 3};
    struct Case {
        uint64_t end, start;
        ZB_STATUS status;
        uint64_t result;
    };
    const Case cases[] = {
        {1000, 1000, ZB_OK, 0},
        {999, 1000, ZB_OS_INTF_ABS_TIME_FAIL, 0},
        {3000, 0, ZB_OK, 125000},
        // Crossing a word boundary.
        {(1ull << 32) + 3, (1ull << 32) - 3, ZB_OK, 250},
        {(3ull << 40), 0, ZB_OK, uint64_t(double(3ull << 40) * 125 / 3)},
    };
    for (const Case& c : cases) {
        uint32_t end[2] = {uint32_t(c.end >> 32), uint32_t(c.end)};
        uint32_t start[2] = {uint32_t(c.start >> 32), uint32_t(c.start)};
        uint32_t out[2] = {0xdead, 0xbeef};
        EXPECT_EQ(ZB_AbsoluteTime_Diff(end, start, &tb, out), c.status) << c.end;
        if (c.status == ZB_OK) EXPECT_EQ((uint64_t(out[0]) << 32) | out[1], c.result) << c.end;
    }
}

class WallClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        hadTz_ = tz != nullptr;
        if (tz) oldTz_ = tz;
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(WallClockTest, LocalTimeAddsTheZoneOffset) {
    // Three hours east of UTC, no daylight saving: 180 minutes west is -180.
    setenv("TZ", "<+03>-3", 1);
    tzset();
    int32_t offset = 1;
    ASSERT_EQ(ZB_Time_GetTimezoneOffset(&offset), 0);
    EXPECT_EQ(offset, -3 * 3600);
    int64_t local = 0;
    int32_t us = -1;
    const time_t before = time(nullptr);
    ASSERT_EQ(ZB_Time_GetLocalSeconds(&local, &us), 0);
    EXPECT_GE(local, int64_t(before) + 3 * 3600);
    // time() reads a coarse clock that may still show the previous second.
    EXPECT_LE(local, int64_t(time(nullptr)) + 1 + 3 * 3600);
    EXPECT_GE(us, 0);
    EXPECT_LT(us, 1000000);

    ZB_Time wall;
    ZB_Time_GetWallClock(&wall);
    EXPECT_NEAR(double(wall.seconds), double(before + 3 * 3600), 2.0);
    EXPECT_LT(wall.milliseconds, 1000);
    uint32_t w[2];
    ZB_Time_GetWallClock64(w);
    const uint64_t ns = (uint64_t(w[0]) << 32) | w[1];
    EXPECT_NEAR(double(ns / 1000000000ull), double(before + 3 * 3600), 2.0);
}

TEST(MemZoneTest, InitialSizeComesFromThePoolDescription) {
    const ZB_MemPoolDesc pool{4096};
    const ZB_MemPoolDesc emptyPool{0};
    const ZB_MemoryConfig withPool{0, &pool};
    const ZB_MemoryConfig zeroPool{0, &emptyPool};
    const ZB_MemoryConfig noPool{0, nullptr};
    struct Case {
        const ZB_MemoryConfig* config;
        uint32_t size;
    } cases[] = {{nullptr, 0x20000}, {&noPool, 0x20000}, {&zeroPool, 0x20000}, {&withPool, 4096}};
    for (const Case& c : cases) {
        ASSERT_EQ(ZB_MemZone_Init(c.config), ZB_OK);
        EXPECT_FALSE(ZB_MemZone_IsAbsent());
        EXPECT_EQ(ZB_MemZone_InitialSize(), c.size);
        EXPECT_EQ(ZB_MemZone_Destroy(), ZB_OK);
        EXPECT_TRUE(ZB_MemZone_IsAbsent());
    }
    ZB_MemZone_FailNextInitForTesting();
    EXPECT_EQ(ZB_MemZone_Init(nullptr), ZB_STATUS_NO_RESOURCES);
    EXPECT_TRUE(ZB_MemZone_IsAbsent());
}

TEST(MemZoneTest, AllocationsOutliveTheZone) {
    ASSERT_EQ(ZB_MemZone_Init(nullptr), ZB_OK);
    auto* z = static_cast<uint8_t*>(ZB_Calloc(64));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(z[i], 0);
    void* m = ZB_Malloc(0);
    EXPECT_NE(m, nullptr);
    ZB_MemZone_Destroy();
    ZB_Free(z);
    ZB_Free(m);
    ZB_Free(nullptr);
}

// A second start without a stop in between (the stack restarting itself)
// replaces the zone: the new description counts and the old zone is not
// leaked (the leak checker sees it at exit).
TEST(MemZoneTest, InitAgainReplacesTheZone) {
    const ZB_MemPoolDesc pool{4096};
    const ZB_MemoryConfig withPool{0, &pool};
    ASSERT_EQ(ZB_MemZone_Init(&withPool), ZB_OK);
    ASSERT_EQ(ZB_MemZone_Init(nullptr), ZB_OK);
    EXPECT_EQ(ZB_MemZone_InitialSize(), 0x20000u);
    EXPECT_EQ(ZB_MemZone_Destroy(), ZB_OK);
    EXPECT_TRUE(ZB_MemZone_IsAbsent());
}

// ---- Threads ------------------------------------------------------------------

// The thread owns its share of the promise: one that runs after its case
// gave up still has somewhere to write.
void* noteRun(void* arg) {
    std::unique_ptr<std::shared_ptr<std::promise<void>>> ran(static_cast<std::shared_ptr<std::promise<void>>*>(arg));
    (*ran)->set_value();
    return nullptr;
}

TEST(ThreadTest, CreateStartsTheFunctionAndRefusesWhatItCannotStart) {
    auto ran = std::make_shared<std::promise<void>>();
    auto ranFuture = ran->get_future();
    pthread_t handle{};
    ASSERT_TRUE(ZB_Thread_Create(&handle, noteRun, new std::shared_ptr<std::promise<void>>(ran)));
    ASSERT_EQ(ranFuture.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the new thread never ran";
    EXPECT_FALSE(ZB_Thread_Create(nullptr, noteRun, nullptr));
    EXPECT_FALSE(ZB_Thread_Create(&handle, nullptr, nullptr));
}

// The kernel keeps 15 characters: a longer name is cut there, not refused.
TEST(ThreadTest, SetNameKeepsTheFirstFifteenCharacters) {
    struct Case {
        const char* name;
        bool ok;
        const char* seen;
    } cases[] = {{"StackLoop", true, "StackLoop"},
                 {"ABCDEFGHIJKLMNO", true, "ABCDEFGHIJKLMNO"},
                 {"ABCDEFGHIJKLMNOPQRST", true, "ABCDEFGHIJKLMNO"},
                 {nullptr, false, "renamed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "null");
        bool ok = false;
        char seen[32] = {};
        // Named in a thread of its own so that the test runner's keeps its name.
        std::thread([&] {
            pthread_setname_np(pthread_self(), "renamed");
            ok = ZB_Thread_SetName(c.name);
            pthread_getname_np(pthread_self(), seen, sizeof seen);
        }).join();
        EXPECT_EQ(ok, c.ok);
        EXPECT_STREQ(seen, c.seen);
    }
}

TEST(PowerAssertionTest, HeldWhileTheCountIsPositive) {
    EXPECT_FALSE(ZB_PowerAssertion_IsHeld());
    ZB_PowerAssertion_Take();
    ZB_PowerAssertion_Take();
    ZB_PowerAssertion_Release();
    EXPECT_EQ(ZB_PowerAssertion_Count(), 1);
    EXPECT_TRUE(ZB_PowerAssertion_IsHeld());
    auto held = tessel::deviceports::listAssertions();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].type, "PreventUserIdleSystemSleep");
    EXPECT_EQ(held[0].name, "com.corvex.BTStack");
    EXPECT_EQ(held[0].level, 255u);

    ZB_PowerAssertion_Release();
    EXPECT_FALSE(ZB_PowerAssertion_IsHeld());
    EXPECT_TRUE(tessel::deviceports::listAssertions().empty());

    // A release with nothing held is a failed check and changes nothing.
    installCaptureDriver();
    const int before = captureCount.load();
    ZB_PowerAssertion_Release();
    EXPECT_EQ(captureCount.load(), before + 1);
    EXPECT_EQ(ZB_PowerAssertion_Count(), 0);
    ZB_PowerAssertion_Take();
    EXPECT_TRUE(ZB_PowerAssertion_IsHeld());
    ZB_PowerAssertion_Release();
    EXPECT_FALSE(ZB_PowerAssertion_IsHeld());
}

struct LedgerEvent {
    int64_t category;
    std::string name;
    prim::Ref<prim::Dictionary> dict;
};
std::vector<LedgerEvent> ledgerEvents;

void recordLedger(int64_t category, const char* name, const prim::Dictionary* d) {
    ledgerEvents.push_back({category, name, prim::Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(d))});
}

TEST(EnergyLedgerTest, ValueRecordsBecomeDictionaryValues) {
    ZB_EnergyLedger_SetEntryForTesting(recordLedger);
    const uint8_t addr[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t blob[3] = {9, 8, 7};
    auto rec = [](uint16_t type, uint16_t size) {
        ZB_EnergyLedgerValue v;
        std::memset(&v, 0, sizeof v);
        v.type = type;
        v.size = size;
        return v;
    };
    struct Case {
        ZB_EnergyLedgerValue v;
        prim::Ref<prim::Value> expected; // null: no event
    };
    std::vector<Case> cases;
    { auto v = rec(ZB_EL_UINT, 1); v.value.bytes[0] = 0xFE; cases.push_back({v, prim::num(254)}); }
    { auto v = rec(ZB_EL_UINT, 2); uint16_t x = 0xBEEF; std::memcpy(v.value.bytes, &x, 2); cases.push_back({v, prim::num(0xBEEF)}); }
    { auto v = rec(ZB_EL_UINT, 4); uint32_t x = 0xFFFFFFFF; std::memcpy(v.value.bytes, &x, 4); cases.push_back({v, prim::num(0xFFFFFFFFll)}); }
    { auto v = rec(ZB_EL_UINT, 8); v.value.u = 5; cases.push_back({v, nullptr}); }
    { auto v = rec(ZB_EL_UINT, 3); cases.push_back({v, nullptr}); }
    { auto v = rec(ZB_EL_SINT, 1); v.value.bytes[0] = 0xFF; cases.push_back({v, prim::num(-1)}); }
    { auto v = rec(ZB_EL_SINT, 2); int16_t x = -300; std::memcpy(v.value.bytes, &x, 2); cases.push_back({v, prim::num(-300)}); }
    { auto v = rec(ZB_EL_SINT, 4); int32_t x = -70000; std::memcpy(v.value.bytes, &x, 4); cases.push_back({v, prim::num(-70000)}); }
    { auto v = rec(ZB_EL_TEXT, 5); v.value.ptr = "hello"; cases.push_back({v, prim::str("hello")}); }
    { auto v = rec(ZB_EL_BOOL, 1); v.value.bytes[0] = 1; cases.push_back({v, prim::boolean(true)}); }
    // A wider flag is true when any of its bytes is set.
    { auto v = rec(ZB_EL_BOOL, 2); uint16_t x = 0x0100; std::memcpy(v.value.bytes, &x, 2); cases.push_back({v, prim::boolean(true)}); }
    { auto v = rec(ZB_EL_BOOL, 4); uint32_t x = 0x01000000; std::memcpy(v.value.bytes, &x, 4); cases.push_back({v, prim::boolean(true)}); }
    { auto v = rec(ZB_EL_BOOL, 4); cases.push_back({v, prim::boolean(false)}); }
    { auto v = rec(ZB_EL_TEXT, 0); cases.push_back({v, prim::str("(NULL)")}); }
    { auto v = rec(ZB_EL_BYTES, 3); cases.push_back({v, nullptr}); } // bytes promised, none given
    { auto v = rec(ZB_EL_BDADDR, 6); std::memcpy(v.value.bytes, addr, 6); cases.push_back({v, prim::Data::make(addr, 6)}); }
    { auto v = rec(ZB_EL_BYTES, 3); v.value.ptr = blob; cases.push_back({v, prim::Data::make(blob, 3)}); }
    { auto v = rec(ZB_EL_BYTES2, 3); v.value.ptr = blob; cases.push_back({v, prim::Data::make(blob, 3)}); }
    { auto v = rec(99, 0); cases.push_back({v, prim::str("(NULL)")}); }

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ledgerEvents.clear();
        ZB_EnergyLedger_Event("BluetoothWakeTrace", "HCITrace", &cases[i].v);
        if (!cases[i].expected) {
            EXPECT_TRUE(ledgerEvents.empty());
            continue;
        }
        ASSERT_EQ(ledgerEvents.size(), 1u);
        EXPECT_EQ(ledgerEvents[0].category, 35);
        EXPECT_EQ(ledgerEvents[0].name, "BluetoothWakeTrace");
        ASSERT_EQ(ledgerEvents[0].dict->size(), 1u);
        EXPECT_TRUE(prim::equal(ledgerEvents[0].dict->get("HCITrace"), cases[i].expected));
    }

    // Without the platform's entry point every event is dropped.
    ZB_EnergyLedger_SetEntryForTesting(nullptr);
    ledgerEvents.clear();
    ZB_EnergyLedger_Event("e", "k", &cases[0].v);
    EXPECT_TRUE(ledgerEvents.empty());
}

// 128-bit UUID in the stack's layout: native leading word, then the tail.
std::vector<uint8_t> uuid128(uint32_t leading, const uint8_t tail[12]) {
    std::vector<uint8_t> b(16);
    std::memcpy(b.data(), &leading, 4);
    std::memcpy(b.data() + 4, tail, 12);
    return b;
}
const uint8_t kBaseTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
const uint8_t kOtherTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFC};

ZB_DataElement uuid16(uint16_t v) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_UUID;
    e.size = 2;
    e.value.u16 = v;
    return e;
}
ZB_DataElement uuid32(uint32_t v) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_UUID;
    e.size = 4;
    e.value.u32 = v;
    return e;
}
ZB_DataElement uuidLong(const std::vector<uint8_t>& b) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_UUID;
    e.size = 16;
    e.value.bytes = b.data();
    return e;
}

TEST(DataElementUuidTest, ShortAndLongForms) {
    const auto based = uuid128(0x110B, kBaseTail);
    const auto other = uuid128(0x110B, kOtherTail);
    const auto based2 = uuid128(0x110A, kBaseTail);
    ZB_DataElement s16 = uuid16(0x110B), s32 = uuid32(0x110B), l = uuidLong(based), lo = uuidLong(other),
                   l2 = uuidLong(based2);
    ZB_DataElement notUuid{};
    notUuid.type = ZB_DATAELEM_UINT;
    notUuid.size = 2;
    notUuid.value.u16 = 0x110B;
    ZB_DataElement oddSize = uuid16(0x110B);
    oddSize.size = 8;

    EXPECT_TRUE(ZB_DataElement_Uuid128IsShort(0x110B, based.data()));
    EXPECT_FALSE(ZB_DataElement_Uuid128IsShort(0x110B, other.data()));
    EXPECT_FALSE(ZB_DataElement_Uuid128IsShort(0x110A, based.data()));

    struct EqualCase {
        const ZB_DataElement* a;
        const ZB_DataElement* b;
        bool equal;
    } eq[] = {
        {&s16, &l, true},  {&l, &s16, true},   {&s32, &s16, true}, {&l, &l, true},
        {&s16, &lo, false}, {&l, &l2, false},  {&notUuid, &s16, false},
        {&oddSize, &oddSize, false},
    };
    for (const auto& c : eq) EXPECT_EQ(ZB_DataElement_UuidEqual(c.a, c.b), c.equal);

    EXPECT_EQ(ZB_DataElement_UuidToShort(&s16), 0x110Bu);
    EXPECT_EQ(ZB_DataElement_UuidToShort(&s32), 0x110Bu);
    EXPECT_EQ(ZB_DataElement_UuidToShort(&l), 0x110Bu);
    EXPECT_EQ(ZB_DataElement_UuidToShort(&lo), 0u);
    EXPECT_EQ(ZB_DataElement_UuidToShort(&notUuid), 0u);
    EXPECT_NE(ZB_DataElement_UuidName(&s16), nullptr);
    EXPECT_NE(ZB_DataElement_UuidName(&l), nullptr);
}

TEST(DataElementUuidTest, MissingUuidIsAFailedCheck) {
    installCaptureDriver();
    const int before = captureCount.load();
    EXPECT_FALSE(ZB_DataElement_Uuid128IsShort(0x1101, nullptr));
    ZB_DataElement notUuid{};
    notUuid.type = ZB_DATAELEM_TEXT;
    EXPECT_STREQ(ZB_DataElement_UuidName(&notUuid), "");
    EXPECT_EQ(captureCount.load(), before + 2);
}

} // namespace
