#include "bluetooth/stack/support/zb_config.h"

#include "bluetooth/stack/support/zb_dispatch.h"
#include "bluetooth/stack/support/zb_log.h"

namespace {

// Default records. Byte arrays are the records whose fields only their own
// modules interpret; aligned so a reader may view them as its record type.
alignas(8) constexpr uint8_t kAvdtp[] = {0x06, 0x03, 0x03, 0x00, 0x64, 0x00};
alignas(8) constexpr uint8_t kAvrcp[] = {0x10, 0x10, 0x00, 0x00, 0x04, 0x00, 0x08,
                                         0x00, 0x32, 0x00, 0x00, 0x02, 0x00, 0x00};
alignas(8) constexpr uint8_t kBnep[] = {0x02, 0x00, 0x07, 0x00, 0x32, 0x00, 0x32, 0x00};
alignas(8) constexpr uint8_t kHandsfreeAg[] = {0x08, 0x00, 0x64, 0x00, 0x64, 0x00, 0x20, 0x00};
alignas(8) constexpr uint8_t kPbap[] = {0x0D};
alignas(8) constexpr uint8_t kMemMgr[16] = {};
alignas(8) constexpr uint8_t kPolicyMgr[] = {0x14, 0x00};
alignas(8) constexpr uint8_t kRfcomm[] = {0x08, 0x10, 0x05, 0x00, 0xC8, 0x00,
                                          0x58, 0x02, 0xC8, 0x00, 0x3C, 0x00};
alignas(8) constexpr uint8_t kSdpClient[] = {0x00, 0x01, 0x00, 0x01};
alignas(8) constexpr uint8_t kSdpServer[] = {0x03, 0x00, 0x00, 0x01, 0x00, 0x01};

constexpr const char kObexText[] = "Tessel OBEX";
constexpr ZB_ObexConfig kObexClient{100, 0, 0, 4000, kObexText};
constexpr ZB_ObexConfig kObexServer{50, 300, 0, 4000, kObexText};

constexpr ZB_CommonConfig kCommon{7, 3, 16, 10, 61, 0, 2048, 1, 0};
constexpr ZB_DispatchConfig kDispatch{96};
constexpr ZB_DevMgrConfig kDevMgr{64, 10, 40, 15, 4, 0xCC18, 4, 2, 0, 0, 0};
constexpr ZB_HciConfig kHci{1024, 16, {10, 10, 45, 16}, {0, 0, 0, 0, 0}};
constexpr ZB_L2capConfig kL2cap{32, 64, 672, 60, 600, 100, 1, 1};

const void* DefaultRecord(uint32_t module) {
  switch (module) {
    case ZB_CONFIG_AVDTP: return kAvdtp;
    case ZB_CONFIG_AVRCP: return kAvrcp;
    case ZB_CONFIG_BNEP: return kBnep;
    case ZB_CONFIG_HANDSFREE_AG: return kHandsfreeAg;
    case ZB_CONFIG_OBEX_CLIENT: return &kObexClient;
    case ZB_CONFIG_OBEX_SERVER: return &kObexServer;
    case ZB_CONFIG_PBAP: return kPbap;
    case ZB_CONFIG_COMMON: return &kCommon;
    case ZB_CONFIG_DISPATCH: return &kDispatch;
    case ZB_CONFIG_DEVMGR: return &kDevMgr;
    case ZB_CONFIG_HCI: return &kHci;
    case ZB_CONFIG_L2CAP: return &kL2cap;
    case ZB_CONFIG_MEMMGR: return kMemMgr;
    case ZB_CONFIG_POLICYMGR: return kPolicyMgr;
    case ZB_CONFIG_RFCOMM: return kRfcomm;
    case ZB_CONFIG_SDP_CLIENT: return kSdpClient;
    case ZB_CONFIG_SDP_SERVER: return kSdpServer;
    default: return nullptr;
  }
}

const void* gTable[ZB_CONFIG_MODULE_COUNT];
uint32_t gInitFlags[ZB_CONFIG_MODULE_COUNT];

bool ValidModule(uint32_t module) {
  if (module < ZB_CONFIG_MODULE_COUNT) return true;
  ZB_SoftAssert();
  return false;
}

}  // namespace

void ZB_InitFlags_Clear(void) {
  for (uint32_t& flag : gInitFlags) flag = 0;
}

void ZB_InitFlags_Set(uint32_t module) {
  if (ValidModule(module)) gInitFlags[module] = 1;
}

void ZB_InitFlags_Unset(uint32_t module) {
  if (ValidModule(module)) gInitFlags[module] = 0;
}

uint32_t ZB_InitFlags_IsSet(uint32_t module) { return ValidModule(module) ? gInitFlags[module] : 0; }

bool ZB_InitFlags_NoneSet(void) {
  for (uint32_t flag : gInitFlags) {
    if (flag != 0) return false;
  }
  return true;
}

void ZB_ConfigTable_Init(void) {
  for (uint32_t module = 0; module < ZB_CONFIG_MODULE_COUNT; ++module) gTable[module] = DefaultRecord(module);
}

const void* ZB_ConfigTable_GetConfig(uint32_t module) {
  if (!ValidModule(module)) return nullptr;
  if (gTable[module] == nullptr) ZB_SoftAssert();
  return gTable[module];
}

void ZB_ConfigTable_SetConfig(const void* record, uint32_t module) {
  if (!ValidModule(module)) return;
  if (gInitFlags[module] != 0) {
    ZB_SoftAssert();
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_SUPPORT, ZB_STATUS_NONE,
           "ZB_ConfigTable_SetConfig fail: module %d is already initialized", int(module));
    return;
  }
  // Every module's limits derive from the common record: it may only change
  // before any module has started.
  if (module == ZB_CONFIG_COMMON && !ZB_InitFlags_NoneSet()) {
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_SUPPORT, ZB_STATUS_NONE,
           "ZB_ConfigTable_SetConfig fail: cannot set Common Configuration");
    return;
  }
  gTable[module] = record;
}
