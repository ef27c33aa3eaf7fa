#include "bluetooth/stack/support/zb_dispatch.h"

#include <cstring>

#include "bluetooth/stack/support/zb_config.h"
#include "bluetooth/stack/support/zb_host.h"
#include "bluetooth/stack/support/zb_log.h"

namespace {

constexpr uint16_t kDefaultSlots = 96;

struct DispatcherState {
  ZB_DispatchEntry* table = nullptr;
  // One bit per slot, set while the slot is free, and one summary bit per
  // word of it, set while that word has a free slot: registration takes the
  // lowest free slot in a few word tests rather than a walk of the table.
  // Both live in the table's allocation, after the entries.
  uint64_t* freeBits = nullptr;
  uint64_t* freeWords = nullptr;
  uint16_t size = 0;
  int16_t highest = -1;  // highest slot index in use, -1 when none
  uint16_t nextDeadline = 0;
  bool running = false;
  bool immediate = false;  // zero-timeout work registered since the last idle run
  // The timer is armed for an entry with no timeout and no run came since:
  // later deadlines need not re-arm it, and zero-timeout work needs no clock
  // reading (a reading costs more than the rest of a registration).
  bool armedAtOnce = false;
  ZB_DispatchTimerFn timerFn = nullptr;
};

DispatcherState g;
void (*gClock)(ZB_Time* out) = nullptr;
// The highest generation handed out by any table of this process. A restart
// makes a new table whose slots count on from here, so that a handle kept
// from before the restart cannot name (and cancel) new work in its slot.
uint16_t gHighestGeneration = 0;

size_t BitWords(size_t bits) { return (bits + 63) / 64; }

void MarkFree(uint16_t index) {
  g.freeBits[index / 64] |= uint64_t(1) << (index % 64);
  g.freeWords[index / 4096] |= uint64_t(1) << ((index / 64) % 64);
}

void MarkUsed(uint16_t index) {
  uint64_t& word = g.freeBits[index / 64];
  word &= ~(uint64_t(1) << (index % 64));
  if (word == 0) g.freeWords[index / 4096] &= ~(uint64_t(1) << ((index / 64) % 64));
}

// The lowest free slot, or g.size when the table is full.
uint16_t LowestFreeSlot() {
  const size_t summaries = BitWords(BitWords(g.size));
  for (size_t s = 0; s < summaries; ++s) {
    if (g.freeWords[s] == 0) continue;
    const size_t w = s * 64 + size_t(__builtin_ctzll(g.freeWords[s]));
    return uint16_t(w * 64 + size_t(__builtin_ctzll(g.freeBits[w])));
  }
  return g.size;
}

void ArmTimer(uint32_t delayMs) {
  if (g.timerFn != nullptr) g.timerFn(delayMs);
}

// The stale test of every handle operation.
ZB_DispatchEntry* PendingEntry(ZB_DispatchHandle handle) {
  uint32_t index = handle >> 16;
  if (g.table == nullptr || index >= g.size) return nullptr;
  ZB_DispatchEntry* e = &g.table[index];
  if (e->state != ZB_DISPATCH_SLOT_PENDING || e->generation != uint16_t(handle & 0xFFFF)) return nullptr;
  return e;
}

void FreeSlot(uint16_t index) {
  ZB_DispatchEntry& e = g.table[index];
  if (e.argSize > 8) ZB_Free(e.arg.copy);
  e.arg.copy = nullptr;
  e.argSize = 0;
  e.function = nullptr;
  e.atOnce = 0;
  e.state = ZB_DISPATCH_SLOT_FREE;
  MarkFree(index);
  if (int32_t(index) == g.highest) {
    while (g.highest >= 0 && g.table[g.highest].function == nullptr) g.highest--;
  }
}

// Makes deadline the next one when it comes first (or it is the only entry)
// and tells the runtime how long it may sleep.
void ArmDeadline(uint16_t now, uint16_t timeout) {
  if (g.armedAtOnce && g.highest != 0) return;
  if (g.highest == 0 || int16_t(uint16_t(g.nextDeadline - now)) >= int16_t(timeout)) {
    g.nextDeadline = uint16_t(now + timeout);
    g.armedAtOnce = false;
    ArmTimer(uint32_t(timeout) * ZB_DISPATCH_TICK_MS);
  }
}

// An entry with no timeout: due at the next run, so the timer is armed for
// now unless it already is.
void ArmAtOnce() {
  if (g.armedAtOnce && g.highest != 0) return;
  g.armedAtOnce = true;
  ArmTimer(0);
}

// Calls a slot's function with its argument, then frees the slot.
void CallEntry(uint16_t index) {
  ZB_DispatchEntry& e = g.table[index];
  e.state = ZB_DISPATCH_SLOT_RUNNING;
  ZB_DispatchFunc fn = e.function;
  ZB_DispatchArg arg{e.argSize, e.argSize > 8 ? e.arg.copy : static_cast<void*>(e.arg.bytes)};
  fn(e.argSize > 0 ? &arg : nullptr);
  FreeSlot(index);
}

void ReleaseTable() {
  if (g.table == nullptr) return;
  for (uint16_t i = 0; i < g.size; ++i) {
    if (g.table[i].function != nullptr && g.table[i].argSize > 8) ZB_Free(g.table[i].arg.copy);
  }
  ZB_Free(g.table);
  g.table = nullptr;
  g.freeBits = nullptr;
  g.freeWords = nullptr;
  g.size = 0;
}

}  // namespace

uint16_t ZB_Dispatch_CurrentTick(void) {
  ZB_Time now{};
  if (gClock != nullptr) {
    gClock(&now);
  } else {
    ZB_Time_Now(&now);
  }
  // A partial tenth counts as a whole one.
  return uint16_t(uint32_t(now.seconds) * 10u + (uint32_t(now.milliseconds) + 99u) / 100u);
}

void ZB_Dispatch_SetClockForTesting(void (*now)(ZB_Time* out)) { gClock = now; }

void ZB_Dispatch_ForgetGenerationsForTesting(void) { gHighestGeneration = 0; }

ZB_STATUS ZB_Dispatch_Init(const ZB_DispatchConfig* config, ZB_DispatchTimerFn timerFn) {
  if (ZB_InitFlags_IsSet(ZB_CONFIG_DISPATCH)) {
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DISPATCH, ZB_STATUS_ALREADY_INITIALIZED, "ZB_Dispatch_Init: %!",
           ZB_STATUS_ALREADY_INITIALIZED);
    ZB_SoftAssert();
  }
  if (config != nullptr) {
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DISPATCH, ZB_STATUS_NONE,
           "ZB_Dispatch_Init: configuration parameter is deprecated");
    ZB_ConfigTable_SetConfig(config, ZB_CONFIG_DISPATCH);
  }
  uint16_t slots = kDefaultSlots;
  const auto* cfg = static_cast<const ZB_DispatchConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_DISPATCH));
  if (cfg == nullptr) {
    ZB_SoftAssert();  // fall back to the default table size
  } else {
    slots = cfg->numSlots;
  }
  // A new empty table; pending entries of an earlier one are dropped.
  ReleaseTable();
  g = DispatcherState{};
  g.timerFn = timerFn;
  if (slots > 0) {
    const size_t words = BitWords(slots);
    const size_t summaries = BitWords(words);
    auto* block = static_cast<unsigned char*>(
        ZB_Calloc(size_t(slots) * sizeof(ZB_DispatchEntry) + (words + summaries) * sizeof(uint64_t)));
    if (block == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    static_assert(sizeof(ZB_DispatchEntry) % alignof(uint64_t) == 0);
    g.table = reinterpret_cast<ZB_DispatchEntry*>(block);
    g.freeBits = reinterpret_cast<uint64_t*>(block + size_t(slots) * sizeof(ZB_DispatchEntry));
    g.freeWords = g.freeBits + words;
    g.size = slots;
    for (uint16_t i = 0; i < slots; ++i) {
      g.table[i].generation = gHighestGeneration;
      MarkFree(i);
    }
  }
  ZB_InitFlags_Set(ZB_CONFIG_DISPATCH);
  return ZB_OK;
}

ZB_STATUS ZB_Dispatch_RegisterFunc(ZB_DispatchFunc function, const ZB_DispatchArg* arg,
                                   ZB_DispatchHandle* handle) {
  return ZB_Dispatch_RegisterTimedFunc(function, arg, 0, handle);
}

ZB_STATUS ZB_Dispatch_RegisterTimedFunc(ZB_DispatchFunc function, const ZB_DispatchArg* arg,
                                        uint16_t timeout, ZB_DispatchHandle* handle) {
  if (g.table == nullptr || function == nullptr || (timeout & 0x8000) != 0) {
    ZB_SoftAssert();
    return ZB_STATUS_INVALID_PARAMETERS;
  }
  const int16_t argSize = (arg != nullptr && arg->size > 0) ? arg->size : 0;
  if (argSize > 0 && arg->data == nullptr) {
    ZB_SoftAssert();
    return ZB_STATUS_INVALID_PARAMETERS;
  }
  if (timeout == 0) g.immediate = true;

  const uint16_t index = LowestFreeSlot();
  if (index == g.size) {
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_DISPATCH, ZB_DISPATCH_TABLE_OVERFLOW,
           "Dispatch table of size %d overflow: timeout %d, cbFunc0x %x", int(g.size), int(timeout),
           uint32_t(reinterpret_cast<uintptr_t>(function)));
    ZB_SoftAssert();
    return ZB_DISPATCH_TABLE_OVERFLOW;
  }
  if (int32_t(index) > g.highest) g.highest = int16_t(index);

  MarkUsed(index);
  ZB_DispatchEntry& e = g.table[index];
  if (timeout == 0) {
    ArmAtOnce();
    e.atOnce = 1;
  } else {
    const uint16_t now = ZB_Dispatch_CurrentTick();
    ArmDeadline(now, timeout);
    e.deadline = uint16_t(now + timeout);
    e.atOnce = 0;
  }
  e.state = ZB_DISPATCH_SLOT_PENDING;
  e.function = function;
  e.generation = uint16_t(e.generation == 0xFFFF ? 1 : e.generation + 1);
  if (e.generation > gHighestGeneration) gHighestGeneration = e.generation;
  e.argSize = 0;
  if (argSize > 8) {
    void* copy = ZB_Malloc(size_t(argSize));
    if (copy == nullptr) {
      FreeSlot(index);
      return ZB_STATUS_OUT_OF_MEMORY;
    }
    std::memcpy(copy, arg->data, size_t(argSize));
    e.arg.copy = copy;
  } else if (argSize > 0) {
    std::memcpy(e.arg.bytes, arg->data, size_t(argSize));
  }
  e.argSize = argSize;
  if (handle != nullptr) *handle = (uint32_t(index) << 16) | e.generation;
  return ZB_OK;
}

ZB_STATUS ZB_Dispatch_SetFuncTimeout(ZB_DispatchHandle handle, uint16_t timeout) {
  ZB_DispatchEntry* e = PendingEntry(handle);
  if (e == nullptr) return ZB_DISPATCH_INVALID_CB_HANDLE;
  if ((timeout & 0x8000) != 0) {
    ZB_SoftAssert();
    return ZB_STATUS_INVALID_PARAMETERS;
  }
  if (timeout == 0) {
    g.immediate = true;
    e->atOnce = 1;
    ArmAtOnce();
    return ZB_OK;
  }
  const uint16_t now = ZB_Dispatch_CurrentTick();
  e->deadline = uint16_t(now + timeout);
  e->atOnce = 0;
  ArmDeadline(now, timeout);
  return ZB_OK;
}

bool ZB_Dispatch_IsFuncRegistered(ZB_DispatchHandle handle) { return PendingEntry(handle) != nullptr; }

ZB_STATUS ZB_Dispatch_CancelFunc(ZB_DispatchHandle handle) {
  if (PendingEntry(handle) == nullptr) return ZB_DISPATCH_INVALID_CB_HANDLE;
  FreeSlot(uint16_t(handle >> 16));
  return ZB_OK;
}

ZB_STATUS ZB_Dispatch_CallFuncNow(ZB_DispatchHandle handle) {
  if (PendingEntry(handle) == nullptr) return ZB_DISPATCH_INVALID_CB_HANDLE;
  CallEntry(uint16_t(handle >> 16));
  return ZB_OK;
}

uint32_t ZB_Dispatch_Run(void) {
  if (g.table == nullptr) {
    ZB_SoftAssert();
    return 0;
  }
  if (g.running) ZB_SoftAssert();  // a function called by Run must not call Run
  g.running = true;
  // An empty table needs no clock reading, which costs more than the rest.
  if (g.highest == -1) {
    g.running = false;
    g.immediate = false;
    g.armedAtOnce = false;
    return 0;
  }
  // Read once, when the first entry with a deadline needs it: a pass over
  // zero-timeout work alone needs no reading.
  uint16_t now = 0;
  bool haveNow = false;
  auto tick = [&now, &haveNow] {
    if (!haveNow) {
      now = ZB_Dispatch_CurrentTick();
      haveNow = true;
    }
    return now;
  };
  uint32_t count = 0;
  // The highest index is re-read after every call: functions may register
  // (a due entry above the current slot runs in this pass) or cancel.
  for (int32_t j = 0; j <= g.highest; ++j) {
    const ZB_DispatchEntry& e = g.table[j];
    // An entry already being called (CallFuncNow) is not called again.
    if (e.function == nullptr || e.state != ZB_DISPATCH_SLOT_PENDING) continue;
    if (e.atOnce == 0 && int16_t(uint16_t(e.deadline - tick())) > 0) continue;
    CallEntry(uint16_t(j));
    count++;
  }
  bool atOnceLeft = false;
  if (g.highest >= 0) {
    uint16_t smallest = 0xFFFF;
    int32_t soonest = -1;
    for (int32_t j = 0; j <= g.highest; ++j) {
      if (g.table[j].function == nullptr) continue;
      if (g.table[j].atOnce != 0) {
        atOnceLeft = true;
        continue;
      }
      uint16_t diff = uint16_t(g.table[j].deadline - tick());
      if (soonest < 0 || diff < smallest) {
        smallest = diff;
        soonest = j;
      }
    }
    if (soonest >= 0) g.nextDeadline = g.table[soonest].deadline;
    if (atOnceLeft)
      ArmTimer(0);
    else if (soonest >= 0 && smallest != 0xFFFF)
      ArmTimer(uint32_t(smallest) * ZB_DISPATCH_TICK_MS);
  }
  g.armedAtOnce = atOnceLeft;
  g.running = false;
  if (count == 0) g.immediate = false;
  return count;
}

void ZB_Dispatch_RunPending(void) {
  while (g.immediate && !g.running && g.table != nullptr) {
    g.immediate = false;
    ZB_Dispatch_Run();
  }
}
