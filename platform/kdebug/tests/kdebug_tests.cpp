/*
 * Drives the process-wide trace buffer through recording, copying and clearing; each test clears
 * it first, because records left by earlier traces would shift the counts and indexes it checks.
 */
#include "platform/kdebug/kdebug.h"

#include <gtest/gtest.h>

using namespace tessel;

TEST(KDebug, RecordsCodesAndArgumentsInOrder) {
    kdebug::clearRecords();
    kdebug::trace(0x2B980038, 100, 50);
    kdebug::trace(0x2B980000);
    auto r = kdebug::copyRecords();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].code, 0x2B980038u);
    EXPECT_EQ(r[0].args[0], 100u);
    EXPECT_EQ(r[0].args[1], 50u);
    EXPECT_EQ(r[1].code, 0x2B980000u);
    // Two traces in a row may read the same clock value, so equal times are allowed.
    EXPECT_LE(r[0].time, r[1].time);
    kdebug::clearRecords();
    EXPECT_TRUE(kdebug::copyRecords().empty());
}

TEST(KDebug, EveryArgumentIsKeptWhole) {
    kdebug::clearRecords();
    kdebug::trace(0xFFFFFFFFu, 1, 2, 3, UINT64_MAX);
    auto r = kdebug::copyRecords();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 0xFFFFFFFFu);
    EXPECT_EQ(r[0].args[0], 1u);
    EXPECT_EQ(r[0].args[1], 2u);
    EXPECT_EQ(r[0].args[2], 3u);
    EXPECT_EQ(r[0].args[3], UINT64_MAX);
    EXPECT_GT(r[0].time, 0);
    kdebug::clearRecords();
}

TEST(KDebug, KeepsOnlyTheNewestRecords) {
    kdebug::clearRecords();
    // Records 4096 + 10 = 4106 codes, 0 to 4105. The first ten are pushed out, which leaves 10 at
    // the front and 4105 at the back.
    for (uint32_t i = 0; i < kdebug::kMaxRecords + 10; ++i) kdebug::trace(i);
    auto r = kdebug::copyRecords();
    ASSERT_EQ(r.size(), kdebug::kMaxRecords);
    EXPECT_EQ(r.front().code, 10u);
    EXPECT_EQ(r.back().code, kdebug::kMaxRecords + 9);
}
