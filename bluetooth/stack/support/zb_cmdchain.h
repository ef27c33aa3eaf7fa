// Command chains: a fixed sequence of asynchronous steps (the HCI
// initialisation sequence). A chain is a constant array of entries ended by
// a null entry: entry 0 is the completion function, entries 1 onwards the
// steps. A step starts one asynchronous action whose completion handler calls
// ZB_CmdChain_Next to continue or ZB_CmdChain_Complete to stop.
//
//   static const ZB_CmdChainEntry kChain[] = {
//       ZB_CMDCHAIN_COMPLETION(OnDone), ZB_CMDCHAIN_STEP(SendReset),
//       ZB_CMDCHAIN_STEP(ReadVersion), ZB_CMDCHAIN_END};
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/zb_status.h"

using ZB_CmdChainCompletion = void (*)(ZB_STATUS status);
using ZB_CmdChainStep = ZB_STATUS (*)(void);

// Every entry is stored as a step pointer; entry 0 is converted back to a
// completion function before it is called.
using ZB_CmdChainEntry = ZB_CmdChainStep;
#define ZB_CMDCHAIN_COMPLETION(fn) reinterpret_cast<ZB_CmdChainEntry>(static_cast<ZB_CmdChainCompletion>(fn))
#define ZB_CMDCHAIN_STEP(fn) static_cast<ZB_CmdChainEntry>(fn)
#define ZB_CMDCHAIN_END static_cast<ZB_CmdChainEntry>(nullptr)

inline constexpr uint32_t ZB_CMDCHAIN_SLOTS = 5;

// Slot states.
inline constexpr uint32_t ZB_CMDCHAIN_FREE = 0;
inline constexpr uint32_t ZB_CMDCHAIN_INITIATING = 1;
inline constexpr uint32_t ZB_CMDCHAIN_FINISHED_IN_INIT = 2;
inline constexpr uint32_t ZB_CMDCHAIN_RUNNING = 3;

// ZB_OK when the chain is running; ZB_STATUS_INTERNAL_ERROR when this chain
// already runs; ZB_STATUS_NO_RESOURCES when all slots are busy;
// ZB_SUPPORT_CMDCHAIN_INITIATE_ERROR when it ended during its first step
// (the completion function is not called then).
ZB_STATUS ZB_CmdChain_Initiate(const ZB_CmdChainEntry* chain);
// Runs the next step and answers its status; at the end finishes the chain
// with completion(ZB_OK).
ZB_STATUS ZB_CmdChain_Next(const ZB_CmdChainEntry* chain);
// Finishes a chain early (or at its end) with status.
void ZB_CmdChain_Complete(const ZB_CmdChainEntry* chain, ZB_STATUS status);
