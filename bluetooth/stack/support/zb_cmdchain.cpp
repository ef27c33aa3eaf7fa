#include "bluetooth/stack/support/zb_cmdchain.h"

#include "bluetooth/stack/support/zb_config.h"
#include "bluetooth/stack/support/zb_log.h"

namespace {

struct ChainSlot {
  const ZB_CmdChainEntry* chain;  // null when free
  uint32_t nextStep;
  uint32_t state;
};

ChainSlot gSlots[ZB_CMDCHAIN_SLOTS];

ChainSlot* FindSlot(const ZB_CmdChainEntry* chain) {
  if (chain == nullptr) return nullptr;
  for (ChainSlot& slot : gSlots) {
    if (slot.chain == chain) return &slot;
  }
  return nullptr;
}

void FreeSlot(ChainSlot* slot) { *slot = ChainSlot{nullptr, 0, ZB_CMDCHAIN_FREE}; }

// Frees the slot first: the completion function may start the chain again.
void Finish(ChainSlot* slot, ZB_STATUS status) {
  const ZB_CmdChainEntry* chain = slot->chain;
  FreeSlot(slot);
  if (chain[0] != nullptr) reinterpret_cast<ZB_CmdChainCompletion>(chain[0])(status);
}

}  // namespace

ZB_STATUS ZB_CmdChain_Initiate(const ZB_CmdChainEntry* chain) {
  if (!ZB_InitFlags_IsSet(ZB_CONFIG_CMDCHAIN)) {
    for (ChainSlot& slot : gSlots) FreeSlot(&slot);
    ZB_InitFlags_Set(ZB_CONFIG_CMDCHAIN);
  }
  if (chain == nullptr) {
    ZB_SoftAssert();
    return ZB_STATUS_INVALID_PARAMETERS;
  }
  const bool hasFirstStep = chain[0] != nullptr && chain[1] != nullptr;
  if (!hasFirstStep) ZB_SoftAssert();

  ChainSlot* freeSlot = nullptr;
  for (int i = int(ZB_CMDCHAIN_SLOTS) - 1; i >= 0; --i) {
    if (gSlots[i].chain == chain) {
      ZB_SoftAssert();
      return ZB_STATUS_INTERNAL_ERROR;
    }
    if (gSlots[i].chain == nullptr) freeSlot = &gSlots[i];
  }
  if (freeSlot == nullptr) {
    ZB_SoftAssert();
    return ZB_STATUS_NO_RESOURCES;
  }
  *freeSlot = ChainSlot{chain, 1, ZB_CMDCHAIN_INITIATING};
  // A null completion entry also ends the array, so such a chain has no
  // steps to call.
  if (hasFirstStep) {
    freeSlot->nextStep = 2;
    chain[1]();
    if (freeSlot->chain == chain && freeSlot->state == ZB_CMDCHAIN_INITIATING) {
      freeSlot->state = ZB_CMDCHAIN_RUNNING;
      return ZB_OK;
    }
  }
  ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_CMDCHAIN, ZB_SUPPORT_CMDCHAIN_INITIATE_ERROR,
         "Command chain initiation failed in first command");
  if (freeSlot->chain == chain) FreeSlot(freeSlot);
  return ZB_SUPPORT_CMDCHAIN_INITIATE_ERROR;
}

ZB_STATUS ZB_CmdChain_Next(const ZB_CmdChainEntry* chain) {
  if (!ZB_InitFlags_IsSet(ZB_CONFIG_CMDCHAIN)) ZB_SoftAssert();
  ChainSlot* slot = FindSlot(chain);
  if (slot == nullptr) {
    ZB_SoftAssert();
    return ZB_STATUS_INVALID_PARAMETERS;
  }
  ZB_CmdChainStep step = chain[slot->nextStep];
  if (step != nullptr) {
    slot->nextStep++;
    return step();
  }
  if (slot->state == ZB_CMDCHAIN_INITIATING) {
    slot->state = ZB_CMDCHAIN_FINISHED_IN_INIT;
    return ZB_OK;
  }
  Finish(slot, ZB_OK);
  return ZB_OK;
}

void ZB_CmdChain_Complete(const ZB_CmdChainEntry* chain, ZB_STATUS status) {
  ChainSlot* slot = FindSlot(chain);
  if (slot == nullptr) {
    ZB_SoftAssert();
    return;
  }
  if (slot->state == ZB_CMDCHAIN_INITIATING) {
    slot->state = ZB_CMDCHAIN_FINISHED_IN_INIT;
    return;
  }
  Finish(slot, status);
}
