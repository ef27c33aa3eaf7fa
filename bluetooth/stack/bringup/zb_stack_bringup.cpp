// The layers above the runtime in their fixed order, and their termination
// in reverse. The transport and the HCI chain may answer 109 (pending): the
// synchronous start then polls them, releasing the stack lock while it
// sleeps so that the transport's receive thread can deliver the
// controller's answers.
#include "bluetooth/stack/bringup/bringup.h"

#include <atomic>

#include "bluetooth/stack/accessory/accessory.h"
#include "bluetooth/stack/bringup/zb_oem_bringup.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/gatt/att.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/rfcomm/rfcomm.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/security/weavePairing/BT_WeavePairing.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"

namespace {

constexpr uint32_t kTransportPollMs = 100;
constexpr uint32_t kHciInitPollMs = 10;

std::atomic<bool> controllerBringUp{false};
// Set once HCI and the layers above were initialised, so that termination
// takes down only what came up.
bool layersUp = false;

void logUnknown(const char* text) { ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_UNKNOWN, "%s", text); }

[[noreturn]] void fail(const char* text, ZB_STATUS status) {
    logUnknown(text);
    ZB_FatalError(status);
}

// Sleeps with the stack lock released; the caller holds it before and after.
void sleepUnlocked(uint32_t ms) {
    ZB_StackLock_Release();
    ZB_SleepMs(ms);
    ZB_StackLock_Acquire();
}

[[noreturn]] void hciInitFailed(ZB_STATUS status) {
    logUnknown("HCI initialization failed\n");
    ZB_ErrorRestart(status, nullptr);
}

// Asynchronous chain end: the HCI layer calls back from the dispatcher.
void hciInitDone(ZB_STATUS status) { Stack_InitContinue(status); }

// Device manager to the HCI chain. 0 after the synchronous chain finished
// (and Stack_InitContinue ran); 0 after the asynchronous one started.
ZB_STATUS bringUpController(bool synchronous) {
    if (!HciTrace_Init(nullptr)) logUnknown("Sniffer initialization failed\n");

    ZB_STATUS status = ZB_DEVMGR_Init(nullptr);
    if (status != ZB_OK) fail("Device Manager initialization failed\n", status);

    status = ZB_Transport_Init();
    while (synchronous && status == ZB_STATUS_INITIALIZATION_PENDING) {
        sleepUnlocked(kTransportPollMs);
        status = ZB_Transport_IsReady();
    }
    if (status != ZB_OK) fail("Transport layer initialization failed\n", status);

    status = ZB_HCIAPI_Init(nullptr);
    if (status != ZB_OK) fail("ZB_HCIAPI_Init_Vars failed\n", status);

    if (!synchronous) {
        status = ZB_HCI_StartDeviceInit(hciInitDone);
        if (status != ZB_OK) hciInitFailed(status);
        return ZB_OK;
    }
    status = ZB_HCI_StartDeviceInit(nullptr);
    while (status == ZB_STATUS_INITIALIZATION_PENDING) {
        // The chain's steps run on the stack thread while the lock is free.
        sleepUnlocked(kHciInitPollMs);
        status = ZB_HCI_GetInitStatus();
    }
    if (status != ZB_OK) hciInitFailed(status);
    Stack_InitContinue(ZB_OK);
    return ZB_OK;
}

ZB_STATUS bringUp(bool synchronous) {
    layersUp = false;
    if (!controllerBringUp.load()) {
        Stack_InitComplete();
        return ZB_OK;
    }
    return bringUpController(synchronous);
}

void terminate(void) {
    ZB_Transport_SuspendRxRouting();
    if (layersUp) {
        // The attribute layers go first: their bearers and database hold links.
        LE_GAP_ResetAttributeLayers();
        GATT_DB_Reset();
        // The accessory protocols' connections name channels that end with
        // the stack; none of them is carried into the next start.
        GLVM_CLIENT_Reset();
        BT_GLV_Client_Reset();
        // RFCOMM's sessions and the SDP client's query name L2CAP channels
        // of this start; the next start knows none of them.
        ZB_RFCOMM_Terminate();
        ZB_SDPClient_Terminate();
        ZB_L2CAP_TerminateTx(LE_GAP_Terminate());
        // Links still up when the stack stops: their records are not
        // carried into the next start.
        ZB_HCI_ReleaseAllConnections();
        ZB_HCIFlow_Terminate();
        layersUp = false;
    }
    ZB_Transport_Terminate();
}

const ZB_STACK_LAYERS kLayers = {
    .bringUp = bringUp,
    .terminate = terminate,
    .defaultDeviceConfig = ZB_OEM_DefaultBringUp,
};

// The layers above the runtime, and every layer's own start-up hooks: each
// file installs its own before main, but only when the program has the file,
// and a file that only a lower layer used to call (the LE security manager,
// HCI's receive entry) is in the program now only because it is named here.
void installLayers(void) {
    ZB_StackWrapper_InstallHooks();
    ZB_Transport_InstallHooks();
    ZB_USB_InstallHooks();
    ZB_PCIe_InstallHooks();
    ZB_HCIIfc_InstallHooks();
    HciTrace_InstallHooks();
    ZB_HCICmdQ_InstallHooks();
    ZB_HCIFlow_InstallHooks();
    ZB_DEVMGR_InstallHooks();
    ZB_SECMGR_InstallHooks();
    ZB_Sar_InstallHooks();
    ZB_ConnectMan_InstallHooks();
    BT_L2CAP_Scheduler_InstallHooks();
    BT_L2CAP_Queue_InstallHooks();
    ZB_ChanMan_InstallHooks();
    LE_GAP_InstallHooks();
    LE_SMP_InstallHooks();
    LE_SignalMan_InstallHooks();
    WP_InstallHooks();
    GATT_InstallHooks();
    ZB_DataElement_InstallHooks();
    ZB_Stack_SetLayers(&kLayers);
}
const ZB_StartupHook kInstall(installLayers);

} // namespace

void ZB_Stack_SetControllerBringUp(bool on) { controllerBringUp.store(on); }

void Stack_InitContinue(ZB_STATUS status) {
    if (status != ZB_OK) fail("HCI initialization failed\n", status);
    layersUp = true;
    status = ZB_POLICYMGR_Init(nullptr);
    if (status != ZB_OK) fail("Policy Manager initialization failed\n", status);
    status = ZB_L2CAP_Init(nullptr);
    if (status != ZB_OK) fail("L2CAP initialization failed\n", status);
    status = ZB_SECMGR_Init();
    if (status != ZB_OK) fail("Security Manager initialization failed\n", status);
    status = LE_GAP_Init();
    if (status != ZB_OK) fail("LE GAP initialization failed\n", status);
    status = GATT_Init();
    if (status != ZB_OK) fail("GATT initialization failed\n", status);
    status = ZB_SDPServer_Init(nullptr);
    if (status != ZB_OK) fail("SDP Server initialization failed\n", status);
    Stack_InitComplete();
}
