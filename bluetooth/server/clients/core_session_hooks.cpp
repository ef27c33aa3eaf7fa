// The client sessions' side of the core's session hooks.
#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/hopwire_registry.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/clients/session_server.h"
#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/core/session_hooks.h"

namespace kelp {

void InstallCoreSessionHooks() {
    CoreSessionHooks hooks;
    hooks.sessionOf = [](uint64_t handle) -> BTSession {
        auto s = SessionManager::instance()->getSession(handle);
        return s ? s->handle() : 0;
    };
    hooks.handleOf = [](const SessionPtr& session) { return session->handle(); };
    hooks.sessionName = [](uint64_t handle) {
        auto s = SessionManager::instance()->getSession(handle);
        return s ? s->getName() : std::string();
    };
    hooks.eventMask = [](uint64_t handle) { return SessionManager::instance()->getEventMask(handle); };
    hooks.newLocalDeviceHandle = [](BTSession session) {
        return SessionManager::instance()->createHandle(session, NewLocalDeviceObject(session));
    };
    hooks.releaseHandle = [](uint64_t handle) {
        SessionManager::instance()->releaseHandle(handle);
        SessionManager::instance()->removeProcessMapping(handle);
    };
    hooks.dispatchCallback = [](BTSession session, std::function<void(BTSession live)> task) {
        CallbackMgr::dispatch(session, [task = std::move(task)](const SessionPtr& s) { task(s ? s->handle() : 0); });
    };
    hooks.sendLocalDeviceEvent = SendLocalDeviceEvent;
    hooks.sendLocalDeviceSecondCallback = InvokeLocalDeviceSecondCallback;
    hooks.sendLocalDeviceThirdCallback = InvokeLocalDeviceThirdCallback;
    hooks.dumpAndRestart = [](int reason, const std::string& context) { StateDump::dumpAndRestart(reason, context); };
    hooks.dumpAndAbort = [](bool dump) { StateDump::dumpAndAbort(dump); };
    hooks.startClientServices = [] { return HopwireServiceRegistry::instance()->start(); };
    SetCoreSessionHooks(std::move(hooks));
}

} // namespace kelp
