// Stack initialisation: the runtime's own parts in their fixed order, then
// the layers the bring-up installed; termination in reverse.
#include "bluetooth/stack/runtime/zb_stack_init.h"

#include <atomic>

#include "bluetooth/stack/runtime/zb_os.h"
#include "bluetooth/stack/support/support.h"

namespace {

ZB_StackInitCompletion initCompletion = nullptr;
std::atomic<const ZB_STACK_LAYERS*> gLayers{nullptr};

void logUnknown(const char* text) { ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_UNKNOWN, "%s", text); }

[[noreturn]] void fail(const char* text, ZB_STATUS status) {
    logUnknown(text);
    ZB_FatalError(status);
}

} // namespace

void ZB_Stack_SetLayers(const ZB_STACK_LAYERS* layers) { gLayers.store(layers); }

namespace {
std::atomic<ZB_CustomizationNotifyCallback> gCustomizationNotify{nullptr};
} // namespace

void ZB_Customization_SetNotifyCallback(ZB_CustomizationNotifyCallback callback) {
    gCustomizationNotify.store(callback);
}

int32_t ZB_Customization_Notify(uint32_t kind, const char* text, uint32_t componentId, const char* componentName,
                                const char* scope) {
    ZB_CustomizationNotifyCallback callback = gCustomizationNotify.load();
    return callback != nullptr ? callback(kind, text, componentId, componentName, scope) : 0;
}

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
    if (status != ZB_OK) fail("Memory Manager initialization failed\n", status);
    ZB_Dispatch_Init(nullptr, timer);

    initCompletion = completion;
    const ZB_STACK_LAYERS* layers = gLayers.load();
    if (!layers) {
        Stack_InitComplete();
        return ZB_OK;
    }
    return layers->bringUp(completion == nullptr);
}

void Stack_InitComplete(void) {
    logUnknown("Stack initialization complete\n");
    if (ZB_StackInitCompletion done = initCompletion) {
        initCompletion = nullptr;
        done(ZB_OK);
    }
}

ZB_STATUS ZB_BT_Stack_Terminate(void) {
    if (const ZB_STACK_LAYERS* layers = gLayers.load()) layers->terminate();
    ZB_MemZone_Destroy();
    return ZB_OK;
}

// ---- Device configuration ----------------------------------------------------------

namespace {

std::atomic<ZB_StaticSettingsHook> settingsHook{nullptr};
std::atomic<void*> settingsContext{nullptr};

} // namespace

void ZB_Stack_SetStaticSettingsHook(ZB_StaticSettingsHook hook, void* context) {
    settingsContext.store(context);
    settingsHook.store(hook);
}

ZB_StaticSettingsHook ZB_Stack_GetStaticSettingsHook(void** context) {
    if (context) *context = settingsContext.load();
    return settingsHook.load();
}

ZB_STATUS ZB_BT_Device_Config(ZB_DeviceConfigCompletion completion) {
    if (!completion) {
        ZB_SoftAssert();
        return ZB_STATUS_INVALID_PARAMETERS;
    }
    void* context = nullptr;
    if (ZB_StaticSettingsHook hook = ZB_Stack_GetStaticSettingsHook(&context)) return hook(completion, context);
    const ZB_STACK_LAYERS* layers = gLayers.load();
    if (!layers || !layers->defaultDeviceConfig) return ZB_STATUS_NOT_INITIALIZED;
    return layers->defaultDeviceConfig(completion);
}
