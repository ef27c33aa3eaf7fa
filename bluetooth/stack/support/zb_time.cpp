#include "bluetooth/stack/support/zb_time.h"

#include "bluetooth/stack/support/zb_log.h"

namespace {

// later - earlier as whole seconds and milliseconds, borrowing a second when
// the millisecond difference is negative.
void Diff(const ZB_Time* earlier, const ZB_Time* later, int64_t* seconds, int32_t* ms) {
  *seconds = int64_t(later->seconds) - int64_t(earlier->seconds);
  *ms = int32_t(later->milliseconds) - int32_t(earlier->milliseconds);
  if (*ms < 0) {
    *ms += 1000;
    *seconds -= 1;
  }
}

}  // namespace

uint32_t ZB_Time_ToMs(const ZB_Time* t) {
  if (t == nullptr) {
    ZB_SoftAssert();
    return 0;
  }
  return t->seconds * 1000u + t->milliseconds;
}

int ZB_Time_Compare(const ZB_Time* a, const ZB_Time* b) {
  if (a == nullptr || b == nullptr) {
    ZB_SoftAssert();
    return 0;
  }
  if (a->seconds != b->seconds) return a->seconds < b->seconds ? -1 : 1;
  if (a->milliseconds != b->milliseconds) return a->milliseconds < b->milliseconds ? -1 : 1;
  return 0;
}

bool ZB_Time_HasExpired(const ZB_Time* deadline) {
  if (deadline == nullptr) {
    ZB_SoftAssert();
    return true;
  }
  ZB_Time now{};
  ZB_Time_Now(&now);
  return ZB_Time_Compare(&now, deadline) >= 0;
}

namespace {
// The checked difference both measures share: false (after a soft
// assertion) without two times; a later time before the earlier one is
// flagged but still measured.
bool CheckedDiff(const ZB_Time* earlier, const ZB_Time* later, int64_t* seconds, int32_t* ms) {
  if (earlier == nullptr || later == nullptr) {
    ZB_SoftAssert();
    return false;
  }
  if (ZB_Time_Compare(later, earlier) < 0) ZB_SoftAssert();
  Diff(earlier, later, seconds, ms);
  return true;
}
} // namespace

uint32_t ZB_Time_DiffMs(const ZB_Time* earlier, const ZB_Time* later) {
  int64_t seconds;
  int32_t ms;
  if (!CheckedDiff(earlier, later, &seconds, &ms)) return 0;
  return uint32_t(seconds * 1000 + ms);
}

uint16_t ZB_Time_DiffTenths(const ZB_Time* earlier, const ZB_Time* later) {
  int64_t seconds;
  int32_t ms;
  if (!CheckedDiff(earlier, later, &seconds, &ms)) return 0;
  // (ms * 10 + 512) / 1024 is the stack's cheap ms-to-tenths rounding.
  return uint16_t(seconds * 10 + (int64_t(ms) * 10 + 512) / 1024);
}
