#include "bluetooth/stack/support/zb_time.h"

#include <gtest/gtest.h>

#include "bluetooth/stack/runtime/runtime.h"

namespace {

TEST(TimeTest, Differences) {
  struct Case {
    ZB_Time earlier, later;
    uint32_t ms;
    uint16_t tenths;
  };
  const Case cases[] = {
      {{5, 900}, {6, 100}, 200, 2},  // borrow from the seconds
      {{5, 0}, {5, 51}, 51, 0},      // the stack's rounding: 51 ms is 0 tenths
      {{5, 0}, {5, 52}, 52, 1},      // and 52 ms is 1
      {{1, 500}, {4, 499}, 2999, 30},  // 999 ms round up to 10 tenths
      {{7, 7}, {7, 7}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.earlier.seconds << "." << c.earlier.milliseconds << " -> "
                                    << c.later.seconds << "." << c.later.milliseconds);
    EXPECT_EQ(ZB_Time_DiffMs(&c.earlier, &c.later), c.ms);
    EXPECT_EQ(ZB_Time_DiffTenths(&c.earlier, &c.later), c.tenths);
  }
}

TEST(TimeTest, CompareAndToMs) {
  const ZB_Time a{3, 999}, b{4, 0}, c{4, 0};
  EXPECT_EQ(ZB_Time_Compare(&a, &b), -1);
  EXPECT_EQ(ZB_Time_Compare(&b, &a), 1);
  EXPECT_EQ(ZB_Time_Compare(&b, &c), 0);
  EXPECT_EQ(ZB_Time_Compare(&a, nullptr), 0);
  EXPECT_EQ(ZB_Time_ToMs(&a), 3999u);
}

TEST(TimeTest, HasExpiredAgainstTheMonotonicClock) {
  ZB_Time now{};
  ZB_Time_Now(&now);
  EXPECT_TRUE(ZB_Time_HasExpired(&now));
  ZB_Time later{now.seconds + 60, now.milliseconds};
  EXPECT_FALSE(ZB_Time_HasExpired(&later));
}

}  // namespace
