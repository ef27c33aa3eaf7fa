// A dual-mode controller answering the HCI initialisation chain through the
// step hook, for the suites and the fuzz target that need HCI ready without
// a transport behind it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bluetooth/stack/hci/zb_hci_flow.h"
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_queue.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"

namespace hci_scripted {

struct ControllerAnswers {
    uint16_t aclLength = 1021;
    uint16_t aclCount = 8;
    uint16_t leLength = 251;
    uint8_t leCount = 8;
    uint8_t whiteListSize = 16;
};

namespace detail {

struct Step {
    uint32_t id;
    ZB_HCI_Callback callback;
    uintptr_t arg0;
};

inline std::vector<Step>& steps() {
    static std::vector<Step> s;
    return s;
}

inline ZB_STATUS stepSend(uint32_t id, ZB_HCI_Callback callback, const uintptr_t* args, uint32_t count) {
    steps().push_back({id, callback, count ? args[0] : 0});
    return ZB_OK;
}

template <typename F>
F as(ZB_HCI_Callback cb) {
    return reinterpret_cast<F>(cb);
}

} // namespace detail

// What the send path's decoder does with a Read Local Supported Commands
// answer, for controllers answered through the step hook: the controller's
// octets become the bitmap, Read Local Supported Commands itself kept on.
inline void loadSupportedCommands(const uint8_t* octets) {
    for (uint16_t octet = 0; octet < ZB_HCI_COMMAND_MASK_OCTETS; ++octet)
        for (unsigned bit = 0; bit < 8; ++bit)
            ZB_HCI_SetCommandMaskBit(uint16_t(octet << 8 | 1u << bit), ((octets[octet] >> bit) & 1) != 0);
    ZB_HCI_CommandMaskApplyHciVersion(2);
}

namespace detail {

// Supports non-flushable packet boundaries.
inline void answer(const Step& s, const ControllerAnswers& c) {
    static const uint8_t features[8] = {0xFF, 0xFF, 0x8F, 0xFE, 0xDB, 0xFF, 0x5B, 0x87};
    static const uint8_t zeros[64] = {};
    static const std::array<uint8_t, 64> everything = [] {
        std::array<uint8_t, 64> all;
        all.fill(0xFF);
        return all;
    }();
    static const uint8_t address[6] = {0x00, 0xC0, 0x5E, 0x00, 0x00, 0x01};
    switch (s.id) {
    case ZB_HCI_CMD_ID_READ_LOCAL_VER_INFO: {
        ZB_HCI_LOCAL_VERSION v = {9, 1, 9, 0xFFFF, 1};
        as<ZB_HCI_LocalVersionCallback>(s.callback)(ZB_OK, &v);
        break;
    }
    case ZB_HCI_CMD_ID_READ_LOCAL_SUP_CMDS:
        // A controller that lists every command.
        loadSupportedCommands(everything.data());
        as<ZB_HCI_BytesCallback>(s.callback)(ZB_OK, everything.data());
        break;
    case ZB_HCI_CMD_ID_LE_READ_LOCAL_SUPPORTED_FEATURES:
    case ZB_HCI_CMD_ID_LE_READ_SUPPORTED_STATES: as<ZB_HCI_BytesCallback>(s.callback)(ZB_OK, zeros); break;
    case ZB_HCI_CMD_ID_READ_BD_ADDR: as<ZB_HCI_AddrCallback>(s.callback)(ZB_OK, address); break;
    case ZB_HCI_CMD_ID_READ_LOCAL_FEATURES: as<ZB_HCI_BytesCallback>(s.callback)(ZB_OK, features); break;
    case ZB_HCI_CMD_ID_READ_LOCAL_EXT_FEATURES:
        as<ZB_HCI_ExtFeaturesCallback>(s.callback)(ZB_OK, uint8_t(s.arg0), 2, zeros);
        break;
    case ZB_HCI_CMD_ID_LE_READ_BUFFER_SIZE:
        as<ZB_HCI_LeBufferSizeCallback>(s.callback)(ZB_OK, c.leLength, c.leCount);
        break;
    case ZB_HCI_CMD_ID_LE_READ_MAXIMUM_DATA_LENGTH:
        as<ZB_HCI_U16x4Callback>(s.callback)(ZB_OK, 251, 2120, 251, 2120);
        break;
    case ZB_HCI_CMD_ID_LE_READ_WHITE_LIST_SIZE: as<ZB_HCI_U8Callback>(s.callback)(ZB_OK, c.whiteListSize); break;
    case ZB_HCI_CMD_ID_LE_READ_ADVERTISING_CHANNEL_TX_POWER: as<ZB_HCI_U8Callback>(s.callback)(ZB_OK, 4); break;
    case ZB_HCI_CMD_ID_READ_BUFFER_SIZE:
        as<ZB_HCI_BufferSizeCallback>(s.callback)(ZB_OK, c.aclLength, 64, c.aclCount, 8);
        break;
    default: as<ZB_HCI_StatusCallback>(s.callback)(ZB_OK); break;
    }
}

} // namespace detail

// ZB_HCIAPI_Init, then the whole chain answered by `answers`; the chain's
// result (ZB_OK when HCI is ready). The dispatcher and configuration must be
// set up first.
inline ZB_STATUS runInitialisation(const ControllerAnswers& answers = {}) {
    detail::steps().clear();
    ZB_HCI_SetStepSendHookForTesting(detail::stepSend);
    ZB_STATUS status = ZB_HCIAPI_Init(nullptr);
    if (status == ZB_OK) {
        status = ZB_HCI_StartDeviceInit(nullptr);
        for (size_t i = 0; i < detail::steps().size(); ++i) detail::answer(detail::steps()[i], answers);
        if (status == ZB_STATUS_INITIALIZATION_PENDING) status = ZB_HCI_GetInitStatus();
    }
    ZB_HCI_SetStepSendHookForTesting(nullptr);
    return status;
}

// A transport that hands every packet to `send` and a driver whose capture
// request goes to `capture`, installed as the stack's pair.
struct FakeTransport {
    HciDriver_t driver{};
    HciTransport_t transport{};
};

namespace detail {
inline ZB_STATUS nothing(void) { return ZB_OK; }
inline ZB_STATUS noCapture(uint32_t) { return ZB_OK; }
inline uint16_t maxPacket(void) { return 1100; }
inline void noTimer(uint32_t) {}
} // namespace detail

inline void installFakeTransport(FakeTransport& fake, const char* name,
                                 ZB_STATUS (*send)(uint8_t type, uint16_t handleOrOpcode, uint16_t length),
                                 ZB_STATUS (*capture)(uint32_t reason) = detail::noCapture) {
    fake = {};
    fake.driver.kind = ZB_DRIVER_KIND_VIRT;
    fake.driver.name = name;
    fake.driver.triggerCapture = capture;
    fake.transport.kind = ZB_TRANSPORT_KIND_VIRT;
    fake.transport.name = name;
    fake.transport.init = detail::nothing;
    fake.transport.isReady = detail::nothing;
    fake.transport.maxPacketSize = detail::maxPacket;
    fake.transport.sendRequest = send;
    ZB_Transport_Install(&fake.driver, &fake.transport);
    ZB_SoftAssert_ResetDriver();
}

// A fresh configuration table with `config` for HCI, the dispatcher, and
// the scripted initialisation chain: ZB_OK when HCI is ready, one command
// allowed in flight.
inline ZB_STATUS startScriptedHci(const ZB_HciConfig& config, const ControllerAnswers& answers = {}) {
    static ZB_HciConfig stored;
    stored = config;
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    ZB_ConfigTable_SetConfig(&stored, ZB_CONFIG_HCI);
    ZB_STATUS status = ZB_Dispatch_Init(nullptr, detail::noTimer);
    if (status != ZB_OK) return status;
    status = runInitialisation(answers);
    ZB_HCIFlow_NumCmdPktsAllowed = 1;
    return status;
}

} // namespace hci_scripted
