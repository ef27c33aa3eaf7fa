#include "bluetooth/stack/support/zb_dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bluetooth/stack/support/zb_config.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace {

// A clock the test moves in whole ticks.
uint32_t gTick = 0;
void FakeClock(ZB_Time* out) {
  out->seconds = gTick / 10;
  out->milliseconds = uint16_t((gTick % 10) * 100);
}

std::vector<uint32_t> gTimerCalls;
void RecordTimer(uint32_t ms) { gTimerCalls.push_back(ms); }

std::vector<std::string> gCalls;
void CallA(ZB_DispatchArg*) { gCalls.push_back("A"); }
void CallB(ZB_DispatchArg*) { gCalls.push_back("B"); }

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gTick = 1000;
    gTimerCalls.clear();
    gCalls.clear();
    ZB_Dispatch_SetClockForTesting(FakeClock);
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    ZB_Dispatch_ForgetGenerationsForTesting();
    ASSERT_EQ(ZB_Dispatch_Init(nullptr, RecordTimer), ZB_OK);
  }
  // The real clock again for whatever runs next in this program.
  void TearDown() override { ZB_Dispatch_SetClockForTesting(nullptr); }

  // The log is the process's: only what this test wrote.
  tessel::testing::FileMark log_{tessel::log::logFilePath()};
};

TEST_F(DispatchTest, FirstRegistrationGetsSlotZeroGenerationOne) {
  ZB_DispatchHandle h = 0;
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 7, &h), ZB_OK);
  EXPECT_EQ(h, 1u);
  ASSERT_EQ(gTimerCalls.size(), 1u);
  EXPECT_EQ(gTimerCalls[0], 700u);
  EXPECT_TRUE(ZB_Dispatch_IsFuncRegistered(h));
  ZB_DispatchHandle h2 = 0;
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallB, nullptr, 3, &h2), ZB_OK);
  EXPECT_EQ(h2, (1u << 16) | 1u);
  EXPECT_EQ(gTimerCalls.back(), 300u);  // earlier deadline re-arms
  gTimerCalls.clear();
  ZB_DispatchHandle h3 = 0;
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallB, nullptr, 9, &h3), ZB_OK);
  EXPECT_TRUE(gTimerCalls.empty());  // later deadline leaves the timer
}

TEST_F(DispatchTest, RunCallsDueEntriesAndArmsTheNextDeadline) {
  ZB_DispatchHandle a, b;
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 2, &a), ZB_OK);
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallB, nullptr, 5, &b), ZB_OK);
  gTick += 1;
  EXPECT_EQ(ZB_Dispatch_Run(), 0u);
  gTick += 1;
  gTimerCalls.clear();
  EXPECT_EQ(ZB_Dispatch_Run(), 1u);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"A"}));
  ASSERT_EQ(gTimerCalls.size(), 1u);
  EXPECT_EQ(gTimerCalls[0], 300u);
  EXPECT_FALSE(ZB_Dispatch_IsFuncRegistered(a));
  gTick += 3;
  gTimerCalls.clear();
  EXPECT_EQ(ZB_Dispatch_Run(), 1u);
  EXPECT_TRUE(gTimerCalls.empty());  // nothing left: no deadline
}

int gChainDepth = 0;
void RegistersAnother(ZB_DispatchArg*) {
  gCalls.push_back("R");
  if (++gChainDepth < 3) ZB_Dispatch_RegisterFunc(RegistersAnother, nullptr, nullptr);
}

TEST_F(DispatchTest, RunPendingRunsZeroTimeoutWorkUntilNoneIsDue) {
  ASSERT_EQ(ZB_Dispatch_RegisterFunc(CallA, nullptr, nullptr), ZB_OK);
  EXPECT_EQ(gTimerCalls.back(), 0u);
  ZB_Dispatch_RunPending();
  EXPECT_EQ(gCalls, (std::vector<std::string>{"A"}));
  ZB_Dispatch_RunPending();
  EXPECT_EQ(gCalls.size(), 1u);

  gCalls.clear();
  gChainDepth = 0;
  ASSERT_EQ(ZB_Dispatch_RegisterFunc(RegistersAnother, nullptr, nullptr), ZB_OK);
  ZB_Dispatch_RunPending();
  EXPECT_EQ(gCalls, (std::vector<std::string>{"R", "R", "R"}));
}

// Zero-timeout work is due at the next run whatever the clock says: it
// reads no clock, arms the timer once until a run, and keeps later deadlines
// from re-arming it before then.
int gClockReads = 0;
void CountingClock(ZB_Time* out) {
  ++gClockReads;
  FakeClock(out);
}

TEST_F(DispatchTest, ZeroTimeoutWorkNeedsNoClockAndArmsTheTimerOnce) {
  ZB_Dispatch_SetClockForTesting(CountingClock);
  gClockReads = 0;
  ZB_DispatchHandle a, b, c;
  ASSERT_EQ(ZB_Dispatch_RegisterFunc(CallA, nullptr, &a), ZB_OK);
  ASSERT_EQ(ZB_Dispatch_RegisterFunc(CallB, nullptr, &b), ZB_OK);
  EXPECT_EQ(gTimerCalls, (std::vector<uint32_t>{0}));
  EXPECT_EQ(gClockReads, 0);
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 5, &c), ZB_OK);
  EXPECT_EQ(gTimerCalls, (std::vector<uint32_t>{0}));  // a run comes first anyway
  gTimerCalls.clear();
  EXPECT_EQ(ZB_Dispatch_Run(), 2u);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(gTimerCalls, (std::vector<uint32_t>{500}));
  EXPECT_TRUE(ZB_Dispatch_IsFuncRegistered(c));

  // After the run the timer waits for the deadline: new zero work re-arms it.
  gTimerCalls.clear();
  ASSERT_EQ(ZB_Dispatch_RegisterFunc(CallB, nullptr, nullptr), ZB_OK);
  EXPECT_EQ(gTimerCalls, (std::vector<uint32_t>{0}));
  ASSERT_EQ(ZB_Dispatch_CancelFunc(c), ZB_OK);
  gCalls.clear();
  gClockReads = 0;
  EXPECT_EQ(ZB_Dispatch_Run(), 1u);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"B"}));
  EXPECT_EQ(gClockReads, 0);
}

TEST_F(DispatchTest, ZeroTimeoutWorkStaysDuePastTheTickWrap) {
  ZB_DispatchHandle a, b;
  ASSERT_EQ(ZB_Dispatch_RegisterFunc(CallA, nullptr, &a), ZB_OK);
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallB, nullptr, 9, &b), ZB_OK);
  ASSERT_EQ(ZB_Dispatch_SetFuncTimeout(b, 0), ZB_OK);
  // More than half the 16-bit tick range later (about 55 minutes).
  gTick += 40000;
  EXPECT_EQ(ZB_Dispatch_Run(), 2u);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"A", "B"}));
}

void CallsRun(ZB_DispatchArg*) { gCalls.push_back(std::to_string(ZB_Dispatch_Run())); }

TEST_F(DispatchTest, RunIsNotReentered) {
  ZB_DispatchHandle later;
  ASSERT_EQ(ZB_Dispatch_RegisterFunc(CallsRun, nullptr, nullptr), ZB_OK);
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 50, &later), ZB_OK);
  EXPECT_EQ(ZB_Dispatch_Run(), 1u);
  // The nested run found nothing new to do and did not call CallsRun again.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"0"}));
  EXPECT_TRUE(ZB_Dispatch_IsFuncRegistered(later));
}

TEST_F(DispatchTest, TableOverflowAt97WithTheDefaultTable) {
  for (int i = 0; i < 96; ++i) {
    ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 10, nullptr), ZB_OK) << i;
  }
  EXPECT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 10, nullptr), ZB_DISPATCH_TABLE_OVERFLOW);
  EXPECT_NE(log_.text().find("Dispatch table of size 96 overflow: timeout 10"),
            std::string::npos);
}

ZB_DispatchHandle gOwnHandle;
bool gOwnRegistered = true;
ZB_STATUS gOwnCancel = 0;
void ChecksOwnHandle(ZB_DispatchArg*) {
  gOwnRegistered = ZB_Dispatch_IsFuncRegistered(gOwnHandle);
  gOwnCancel = ZB_Dispatch_CancelFunc(gOwnHandle);
}

TEST_F(DispatchTest, HandlesGoStale) {
  ZB_DispatchHandle ran;
  ASSERT_EQ(ZB_Dispatch_RegisterFunc(CallA, nullptr, &ran), ZB_OK);
  ZB_Dispatch_Run();
  EXPECT_EQ(ZB_Dispatch_CancelFunc(ran), ZB_DISPATCH_INVALID_CB_HANDLE);
  EXPECT_EQ(ZB_Dispatch_SetFuncTimeout(ran, 3), ZB_DISPATCH_INVALID_CB_HANDLE);
  EXPECT_EQ(ZB_Dispatch_CallFuncNow(ran), ZB_DISPATCH_INVALID_CB_HANDLE);

  // The slot is reused with a new generation; the old handle stays stale.
  ZB_DispatchHandle reused;
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallB, nullptr, 4, &reused), ZB_OK);
  EXPECT_EQ(reused >> 16, ran >> 16);
  EXPECT_NE(reused, ran);
  EXPECT_FALSE(ZB_Dispatch_IsFuncRegistered(ran));
  EXPECT_EQ(ZB_Dispatch_CancelFunc(ran), ZB_DISPATCH_INVALID_CB_HANDLE);
  EXPECT_TRUE(ZB_Dispatch_IsFuncRegistered(reused));
  EXPECT_EQ(ZB_Dispatch_CancelFunc(reused), ZB_OK);
  EXPECT_EQ(ZB_Dispatch_CancelFunc(reused), ZB_DISPATCH_INVALID_CB_HANDLE);
  gTick += 10;
  EXPECT_EQ(ZB_Dispatch_Run(), 0u);  // a cancelled function is not called
  EXPECT_EQ(gCalls, (std::vector<std::string>{"A"}));

  // Handles outside the table.
  EXPECT_FALSE(ZB_Dispatch_IsFuncRegistered(0xFFFF0001u));
  EXPECT_EQ(ZB_Dispatch_CancelFunc(0), ZB_DISPATCH_INVALID_CB_HANDLE);

  // While its function runs, an entry's own handle is already stale.
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(ChecksOwnHandle, nullptr, 20, &gOwnHandle), ZB_OK);
  EXPECT_EQ(ZB_Dispatch_CallFuncNow(gOwnHandle), ZB_OK);
  EXPECT_FALSE(gOwnRegistered);
  EXPECT_EQ(gOwnCancel, ZB_DISPATCH_INVALID_CB_HANDLE);
  EXPECT_FALSE(ZB_Dispatch_IsFuncRegistered(gOwnHandle));
}

TEST_F(DispatchTest, GenerationSkipsZeroWhenItWraps) {
  ZB_DispatchHandle h = 0;
  for (uint32_t i = 0; i < 65535; ++i) {
    ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 1, &h), ZB_OK);
    ASSERT_EQ(ZB_Dispatch_CancelFunc(h), ZB_OK);
  }
  EXPECT_EQ(h & 0xFFFF, 0xFFFFu);
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 1, &h), ZB_OK);
  EXPECT_EQ(h, 1u);
}

// A stack restart makes a new table; a handle kept from the old one must
// not name the new work that lands in its slot.
TEST_F(DispatchTest, HandlesFromBeforeARestartAreStale) {
  ZB_DispatchHandle before = 0;
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 5, &before), ZB_OK);
  ZB_InitFlags_Clear();
  ZB_ConfigTable_Init();
  ASSERT_EQ(ZB_Dispatch_Init(nullptr, RecordTimer), ZB_OK);
  ZB_DispatchHandle after = 0;
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallB, nullptr, 5, &after), ZB_OK);
  EXPECT_EQ(after >> 16, before >> 16);  // the same slot
  EXPECT_NE(after, before);
  EXPECT_FALSE(ZB_Dispatch_IsFuncRegistered(before));
  EXPECT_EQ(ZB_Dispatch_CancelFunc(before), ZB_DISPATCH_INVALID_CB_HANDLE);
  EXPECT_TRUE(ZB_Dispatch_IsFuncRegistered(after));
  gTick += 5;
  EXPECT_EQ(ZB_Dispatch_Run(), 1u);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"B"}));
}

std::vector<uint8_t> gArgSeen;
int16_t gArgSize = -1;
void RecordsArg(ZB_DispatchArg* arg) {
  gArgSize = arg != nullptr ? arg->size : 0;
  gArgSeen.clear();
  if (arg != nullptr) {
    auto* p = static_cast<uint8_t*>(arg->data);
    gArgSeen.assign(p, p + arg->size);
  }
}

TEST_F(DispatchTest, ArgumentsAreCopied) {
  uint8_t big[12];
  for (int i = 0; i < 12; ++i) big[i] = uint8_t(i + 1);
  ZB_DispatchArg arg{12, big};
  ZB_DispatchHandle h;
  ASSERT_EQ(ZB_Dispatch_RegisterFunc(RecordsArg, &arg, &h), ZB_OK);
  std::memset(big, 0, sizeof big);  // the caller's bytes may go away
  ZB_Dispatch_Run();
  EXPECT_EQ(gArgSize, 12);
  EXPECT_EQ(gArgSeen, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // The copy is freed after the call (the leak checker sees it otherwise).

  uint8_t small[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  ZB_DispatchArg arg8{8, small};
  ASSERT_EQ(ZB_Dispatch_RegisterFunc(RecordsArg, &arg8, &h), ZB_OK);
  std::memset(small, 0, sizeof small);
  ZB_Dispatch_Run();
  EXPECT_EQ(gArgSeen, (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));

  ASSERT_EQ(ZB_Dispatch_RegisterFunc(RecordsArg, nullptr, &h), ZB_OK);
  ZB_Dispatch_Run();
  EXPECT_EQ(gArgSize, 0);

  // Pending copies are released when the entry is cancelled.
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(RecordsArg, &arg, 5, &h), ZB_OK);
  EXPECT_EQ(ZB_Dispatch_CancelFunc(h), ZB_OK);
}

TEST_F(DispatchTest, TimeoutBounds) {
  ZB_DispatchHandle h;
  EXPECT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 32767, &h), ZB_OK);
  EXPECT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 32768, nullptr), ZB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(ZB_Dispatch_RegisterTimedFunc(nullptr, nullptr, 1, nullptr), ZB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(ZB_Dispatch_SetFuncTimeout(h, 0x8000), ZB_STATUS_INVALID_PARAMETERS);
  gTimerCalls.clear();
  EXPECT_EQ(ZB_Dispatch_SetFuncTimeout(h, 2), ZB_OK);
  EXPECT_EQ(gTimerCalls, (std::vector<uint32_t>{200}));
  gTick += 2;
  EXPECT_EQ(ZB_Dispatch_Run(), 1u);
}

TEST_F(DispatchTest, DeadlinesCompareAcrossTheTickWrap) {
  gTick = 65533;  // three ticks before the 16-bit counter wraps
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 5, nullptr), ZB_OK);
  for (int step = 1; step <= 4; ++step) {
    gTick++;
    EXPECT_EQ(ZB_Dispatch_Run(), 0u) << "tick " << (gTick & 0xFFFF);
  }
  gTick++;
  EXPECT_EQ(ZB_Dispatch_CurrentTick(), 2);
  EXPECT_EQ(ZB_Dispatch_Run(), 1u);
}

TEST_F(DispatchTest, TickCountsAPartialTenthAsWhole) {
  ZB_Dispatch_SetClockForTesting([](ZB_Time* t) { *t = ZB_Time{12, 301}; });
  EXPECT_EQ(ZB_Dispatch_CurrentTick(), 124);
  ZB_Dispatch_SetClockForTesting([](ZB_Time* t) { *t = ZB_Time{12, 300}; });
  EXPECT_EQ(ZB_Dispatch_CurrentTick(), 123);
  ZB_Dispatch_SetClockForTesting([](ZB_Time* t) { *t = ZB_Time{6553, 600}; });
  EXPECT_EQ(ZB_Dispatch_CurrentTick(), 0);  // 65536 wraps
}

TEST_F(DispatchTest, SecondInitAnswers140AndStartsEmpty) {
  ZB_DispatchHandle h;
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 5, &h), ZB_OK);
  EXPECT_EQ(ZB_Dispatch_Init(nullptr, RecordTimer), ZB_OK);
  std::string log = log_.text();
  const size_t at = log.find("ZB_Dispatch_Init: ");
  ASSERT_NE(at, std::string::npos);
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_TRUE(line.find("140") != std::string::npos || line.find("ALREADY_INITIALIZED") != std::string::npos)
      << line;
  EXPECT_FALSE(ZB_Dispatch_IsFuncRegistered(h));
  gTick += 10;
  EXPECT_EQ(ZB_Dispatch_Run(), 0u);
}

TEST_F(DispatchTest, DeprecatedConfigIsLoggedAndUsed) {
  ZB_InitFlags_Clear();
  static const ZB_DispatchConfig kTwo{2};
  ASSERT_EQ(ZB_Dispatch_Init(&kTwo, RecordTimer), ZB_OK);
  EXPECT_NE(log_.text()
                .find("ZB_Dispatch_Init: configuration parameter is deprecated"),
            std::string::npos);
  EXPECT_EQ(ZB_ConfigTable_GetConfig(ZB_CONFIG_DISPATCH), &kTwo);
  EXPECT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 1, nullptr), ZB_OK);
  EXPECT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 1, nullptr), ZB_OK);
  EXPECT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 1, nullptr), ZB_DISPATCH_TABLE_OVERFLOW);
}

TEST_F(DispatchTest, LargeTableReusesTheLowestFreeSlotFirst) {
  // Large enough that the free slots span many words of the slot bitmap
  // and more than one word of its summary.
  ZB_InitFlags_Clear();
  static const ZB_DispatchConfig kLarge{5000};
  ZB_ConfigTable_SetConfig(&kLarge, ZB_CONFIG_DISPATCH);
  ASSERT_EQ(ZB_Dispatch_Init(nullptr, RecordTimer), ZB_OK);
  std::vector<ZB_DispatchHandle> handles(kLarge.numSlots);
  for (uint32_t i = 0; i < kLarge.numSlots; ++i) {
    ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 10, &handles[i]), ZB_OK) << i;
    ASSERT_EQ(handles[i] >> 16, i);
  }
  EXPECT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 10, nullptr), ZB_DISPATCH_TABLE_OVERFLOW);

  const std::vector<uint32_t> freed = {4999, 4500, 4096, 4095, 64, 63, 0};
  for (uint32_t slot : freed) ASSERT_EQ(ZB_Dispatch_CancelFunc(handles[slot]), ZB_OK);
  for (auto it = freed.rbegin(); it != freed.rend(); ++it) {
    ZB_DispatchHandle h;
    ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallB, nullptr, 10, &h), ZB_OK);
    EXPECT_EQ(h >> 16, *it);
  }
  EXPECT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 10, nullptr), ZB_DISPATCH_TABLE_OVERFLOW);

  // Every entry runs once its time comes, and the table is empty again.
  gTick += 10;
  EXPECT_EQ(ZB_Dispatch_Run(), kLarge.numSlots);
  for (uint32_t i = 0; i < kLarge.numSlots; ++i) {
    ZB_DispatchHandle h;
    ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 10, &h), ZB_OK) << i;
    ASSERT_EQ(h >> 16, i);
  }
}

// Firing order, cancelling and re-arming, as scripts. Each entry is named by
// its one-byte argument; 'X' cancels 'B' when it is called and 'Y'
// registers 'C' with timeout 0. Script words: rN:T register N with timeout
// T, cN cancel N, tN:T give N the timeout T, +T advance T ticks and run
// once. The expected text lists each run's calls, runs separated by '|'.
std::map<char, ZB_DispatchHandle> gNamed;
std::string gOrder;
void CallNamed(ZB_DispatchArg* arg) {
  const char name = static_cast<const char*>(arg->data)[0];
  gOrder += name;
  if (name == 'X') ZB_Dispatch_CancelFunc(gNamed['B']);
  if (name == 'Y') {
    const char c = 'C';
    const ZB_DispatchArg next{1, const_cast<char*>(&c)};
    ZB_Dispatch_RegisterFunc(CallNamed, &next, &gNamed['C']);
  }
}

TEST_F(DispatchTest, FiringOrderCancelAndRearmScripts) {
  struct Case {
    const char* name;
    const char* script;
    const char* calls;
  };
  const Case cases[] = {
      // Due entries run in slot order, whatever their deadlines.
      {"slot order over deadline order", "rA:5 rB:2 +5", "AB"},
      {"equal deadlines in registration order", "rA:3 rB:3 rC:3 +3", "ABC"},
      {"a reused lower slot runs first", "rA:3 rB:3 rC:3 cA rD:3 +3", "DBC"},
      {"only due entries run", "rA:1 rB:4 +1 +3", "A|B"},
      {"re-armed later waits", "rA:1 rB:1 tA:10 +1 +9", "B|A"},
      {"re-armed earlier runs first", "rA:10 rB:5 tA:1 +1 +4", "A|B"},
      {"re-armed to zero runs at once", "rA:10 tA:0 +0", "A"},
      {"a cancelled entry never runs", "rA:2 rB:2 cB +2 +10", "A|"},
      {"cancelled and registered again", "rB:2 cB rB:4 +2 +2", "|B"},
      {"cancelled by an entry before it", "rX:1 rB:1 +1 +5", "X|"},
      {"cancelled by an entry after it is already gone", "rB:1 rX:1 +1", "BX"},
      // Work registered by a call lands in the lowest free slot: above the
      // caller it runs in the same pass, below it waits for the next run.
      {"registered above runs in the same pass", "rY:1 rB:1 +1 +0", "YBC|"},
      {"registered below waits for the next run", "rP:9 rY:1 cP +1 +0", "Y|C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZB_InitFlags_Clear();
    ASSERT_EQ(ZB_Dispatch_Init(nullptr, RecordTimer), ZB_OK);
    gNamed.clear();
    gOrder.clear();
    std::string runs;
    bool first = true;
    for (const char* s = c.script; *s != 0;) {
      const char op = *s++;
      const char name = op == '+' ? 0 : *s++;
      unsigned ticks = 0;
      if (*s == ':') ++s;
      while (*s >= '0' && *s <= '9') ticks = ticks * 10 + unsigned(*s++ - '0');
      while (*s == ' ') ++s;
      const ZB_DispatchArg arg{1, const_cast<char*>(&name)};
      if (op == 'r') {
        ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallNamed, &arg, uint16_t(ticks), &gNamed[name]), ZB_OK);
      } else if (op == 'c') {
        ASSERT_EQ(ZB_Dispatch_CancelFunc(gNamed[name]), ZB_OK);
      } else if (op == 't') {
        ASSERT_EQ(ZB_Dispatch_SetFuncTimeout(gNamed[name], uint16_t(ticks)), ZB_OK);
      } else {
        gTick += ticks;
        gOrder.clear();
        ZB_Dispatch_Run();
        runs += (first ? "" : "|") + gOrder;
        first = false;
      }
    }
    EXPECT_EQ(runs, c.calls);
  }
}

// The dispatcher on a real clock, its timer function armed as a run-loop
// timer the way the stack thread waits for the next deadline.
tessel::runloop::TimerPtr gLoopTimer;
void ArmLoopTimer(uint32_t ms) {
  gLoopTimer->setNextFireTime(tessel::runloop::Clock::now() + std::chrono::milliseconds(ms));
}

TEST(DispatchRealClockTest, TimedEntriesFireFromARunLoopTimer) {
  ZB_Dispatch_SetClockForTesting(nullptr);
  ZB_InitFlags_Clear();
  ZB_ConfigTable_Init();
  auto& loop = tessel::runloop::RunLoop::current();
  gLoopTimer = tessel::runloop::Timer::create(tessel::runloop::Clock::now() + std::chrono::hours(1), {},
                                              [](tessel::runloop::Timer&) { ZB_Dispatch_Run(); });
  loop.addTimer(gLoopTimer);
  ASSERT_EQ(ZB_Dispatch_Init(nullptr, ArmLoopTimer), ZB_OK);
  gCalls.clear();
  const auto start = std::chrono::steady_clock::now();
  // Two ticks apart, so that a tick boundary passing between the two
  // registrations cannot give them the same deadline.
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallA, nullptr, 3, nullptr), ZB_OK);
  ASSERT_EQ(ZB_Dispatch_RegisterTimedFunc(CallB, nullptr, 1, nullptr), ZB_OK);
  EXPECT_TRUE(loop.runUntil([] { return gCalls.size() == 2; }, std::chrono::seconds(3)));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(gCalls, (std::vector<std::string>{"B", "A"}));
  // Three ticks, less the partial tenth that counted as whole at registration.
  EXPECT_GE(elapsed, std::chrono::milliseconds(200));
  gLoopTimer->invalidate();
}

}  // namespace
