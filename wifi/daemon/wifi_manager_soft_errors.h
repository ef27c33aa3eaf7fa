// The Wi-Fi manager's soft-error manager. It sits in softerror, a part above
// this one: the manager holds it as an object (WiFiManager::softErrorManager,
// released like any object) and reaches it through a table the soft-error
// part installs when the program starts (WiFiSoftErrorInstallHooks). Without
// the table the manager makes no soft-error manager, so its soft-error
// events go nowhere and it has no counters.
#pragma once

#include <cstdint>

#include "platform/runloop/runloop.h"

struct WiFiManager;
struct WiFiSoftErrorCounters;
namespace tessel::prim {
class Object;
class Value;
} // namespace tessel::prim

struct WiFiManagerSoftErrorHooks {
    // A Create: the soft-error manager of `manager`, scheduled on `runLoop`.
    tessel::prim::Object* (*create)(WiFiManager* manager, tessel::runloop::RunLoop* runLoop,
                                    const tessel::runloop::Mode& mode);
    // `subject` is the Wi-Fi manager or a device manager (the event's
    // numbers are in wifi_soft_error_events.h).
    void (*event)(void* subject, tessel::prim::Object* softErrors, int32_t eventType, tessel::prim::Value* data);
    // The live record (not a copy).
    WiFiSoftErrorCounters* (*counters)(tessel::prim::Object* softErrors);
};
void WiFiManagerSetSoftErrorHooks(const WiFiManagerSoftErrorHooks* hooks);

// The table's calls: null, nothing and null without it.
tessel::prim::Object* WiFiManagerCreateSoftErrorManager(WiFiManager* manager, tessel::runloop::RunLoop* runLoop,
                                                        const tessel::runloop::Mode& mode);
void WiFiManagerSoftErrorEvent(void* subject, tessel::prim::Object* softErrors, int32_t eventType,
                               tessel::prim::Value* data);
WiFiSoftErrorCounters* WiFiManagerSoftErrorCounters(tessel::prim::Object* softErrors);
