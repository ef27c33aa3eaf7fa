/*
 * Forwards soft-error calls through an atomically swapped table pointer, so the manager needs no
 * direct link to the part that implements them.
 */
#include "wifi/daemon/wifi_manager_soft_errors.h"

#include <atomic>

namespace {

std::atomic<const WiFiManagerSoftErrorHooks*> gHooks{nullptr};

} // namespace

// The table is not copied and must stay alive while installed. Its entries are called without a
// null test, so all three must be filled.
void WiFiManagerSetSoftErrorHooks(const WiFiManagerSoftErrorHooks* hooks) { gHooks.store(hooks); }

tessel::prim::Object* WiFiManagerCreateSoftErrorManager(WiFiManager* manager, tessel::runloop::RunLoop* runLoop,
                                                        const tessel::runloop::Mode& mode) {
    // Loaded once, so the test and the call use the same table even if another thread replaces it
    // between them.
    const WiFiManagerSoftErrorHooks* hooks = gHooks.load();
    return hooks ? hooks->create(manager, runLoop, mode) : nullptr;
}

void WiFiManagerSoftErrorEvent(void* subject, tessel::prim::Object* softErrors, int32_t eventType,
                               tessel::prim::Value* data) {
    if (const WiFiManagerSoftErrorHooks* hooks = gHooks.load()) hooks->event(subject, softErrors, eventType, data);
}

WiFiSoftErrorCounters* WiFiManagerSoftErrorCounters(tessel::prim::Object* softErrors) {
    const WiFiManagerSoftErrorHooks* hooks = gHooks.load();
    return hooks ? hooks->counters(softErrors) : nullptr;
}
