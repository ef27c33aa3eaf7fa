// Stack initialisation in its fixed layer order, and termination in reverse.
// The transport and the HCI chain may answer 109 (pending): the synchronous
// start then polls them, releasing the stack lock while it sleeps so that
// the transport's receive thread can deliver the controller's answers.
#include "bluetooth/stack/runtime/zb_stack_init.h"

#include <atomic>

#include "bluetooth/stack/hci/zb_hci_flow.h"
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_trace.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/runtime/zb_oem_bringup.h"
#include "bluetooth/stack/runtime/zb_os.h"
#include "bluetooth/stack/security/security.h"
#include "bluetooth/stack/support/zb_config.h"
#include "bluetooth/stack/support/zb_dispatch.h"
#include "bluetooth/stack/support/zb_log.h"
#include "bluetooth/stack/transport/zb_transport.h"

namespace {

constexpr uint32_t kTransportPollMs = 100;
constexpr uint32_t kHciInitPollMs = 10;

ZB_StackInitCompletion initCompletion = nullptr;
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

} // namespace

void ZB_Stack_SetControllerBringUp(bool on) { controllerBringUp.store(on); }
bool ZB_Stack_GetControllerBringUp(void) { return controllerBringUp.load(); }

ZB_STATUS Stack_Init(ZB_StackInitCompletion completion, ZB_DispatchTimerCallback timer,
                     ZB_StackCustomizationCallback customization) {
    initCompletion = nullptr;
    layersUp = false;
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    if (customization) {
        logUnknown("Invoking customization callback\n");
        customization();
    }
    if (ZB_Dbg_Init() != ZB_OK) logUnknown("Support code initialization failed\n");
    ZB_STATUS status =
        ZB_MemZone_Init(static_cast<const ZB_MemoryConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_MEMMGR)));
    if (status != ZB_OK) fail("Memory Manager initialization failed\n", status);
    ZB_Dispatch_Init(nullptr, timer);

    initCompletion = completion;
    if (!controllerBringUp.load()) {
        logUnknown("Stack initialization complete\n");
        if (ZB_StackInitCompletion done = initCompletion) {
            initCompletion = nullptr;
            done(ZB_OK);
        }
        return ZB_OK;
    }
    return bringUpController(completion == nullptr);
}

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
    status = ZB_SDPServer_Init(nullptr);
    if (status != ZB_OK) fail("SDP Server initialization failed\n", status);
    logUnknown("Stack initialization complete\n");
    if (ZB_StackInitCompletion done = initCompletion) {
        initCompletion = nullptr;
        done(ZB_OK);
    }
}

ZB_STATUS ZB_BT_Stack_Terminate(void) {
    ZB_Transport_SuspendRxRouting();
    if (layersUp) {
        ZB_L2CAP_TerminateTx(LE_GAP_Terminate());
        ZB_HCIFlow_Terminate();
        layersUp = false;
    }
    ZB_Transport_Terminate();
    ZB_MemZone_Destroy();
    return ZB_OK;
}

ZB_STATUS ZB_BT_Device_Config(ZB_DeviceConfigCompletion completion) {
    if (!completion) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    void* context = nullptr;
    if (ZB_StaticSettingsHook hook = ZB_Stack_GetStaticSettingsHook(&context)) return hook(completion, context);
    return ZB_OEM_DefaultBringUp(completion);
}
