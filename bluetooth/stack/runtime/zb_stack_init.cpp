// Stack initialisation and termination as far as the runtime needs them:
// the customization hook, support code, the memory zone and the dispatcher
// come up; the device configuration runs the installed handler. The layers
// above (HCI, device manager, L2CAP, security, LE, SDP) join this order as
// they are built.
#include "bluetooth/stack/runtime/zb_stack_init.h"

#include "bluetooth/stack/runtime/zb_os.h"
#include "bluetooth/stack/support/zb_config.h"
#include "bluetooth/stack/support/zb_dispatch.h"
#include "bluetooth/stack/support/zb_log.h"
#include "bluetooth/stack/transport/zb_transport.h"

namespace {

ZB_StackInitCompletion initCompletion = nullptr;

void logUnknown(const char* text) { ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_UNKNOWN, "%s", text); }

} // namespace

ZB_STATUS Stack_Init(ZB_StackInitCompletion completion, ZB_DispatchTimerCallback timer,
                     ZB_StackCustomizationCallback customization) {
    initCompletion = nullptr;
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    if (customization) {
        logUnknown("Invoking customization callback\n");
        customization();
    }
    if (ZB_Dbg_Init() != ZB_OK) logUnknown("Support code initialization failed\n");
    ZB_STATUS status =
        ZB_MemZone_Init(static_cast<const ZB_MemoryConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_MEMMGR)));
    if (status != ZB_OK) {
        logUnknown("Memory Manager initialization failed\n");
        ZB_FatalError(status);
    }
    ZB_Dispatch_Init(nullptr, timer);
    initCompletion = completion;
    Stack_InitContinue(ZB_OK);
    return ZB_OK;
}

void Stack_InitContinue(ZB_STATUS status) {
    if (status != ZB_OK) {
        logUnknown("HCI initialization failed\n");
        ZB_FatalError(status);
    }
    logUnknown("Stack initialization complete\n");
    if (ZB_StackInitCompletion done = initCompletion) {
        initCompletion = nullptr;
        done(ZB_OK);
    }
}

ZB_STATUS ZB_BT_Stack_Terminate(void) {
    ZB_Transport_SuspendRxRouting();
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
    // No controller bring-up yet: the configuration is complete at once.
    completion(ZB_OK);
    return ZB_OK;
}
