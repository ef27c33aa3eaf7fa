/*
 * Puts a session check in front of two daemon-wide actions: a call first looks its handle up in
 * the session manager and returns BT_ERROR_INVALID_HANDLE before touching the settings or the
 * dump, so neither runs for an unknown handle.
 */
#include "bluetooth/server/services/control/control.h"

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/clients/state_dump.h"
#include "bluetooth/server/core/debug_settings.h"

namespace kelp {

namespace {

bool hasSession(uint64_t session) { return SessionManager::instance()->getSession(session) != nullptr; }

} // namespace

int32_t BTReloadDebugSettings(uint64_t session) {
    if (!hasSession(session)) return BT_ERROR_INVALID_HANDLE;
    DebugSettings::instance()->reload();
    return BT_SUCCESS;
}

int32_t BTDumpServerState(uint64_t session) {
    if (!hasSession(session)) return BT_ERROR_INVALID_HANDLE;
    StateDump::dumpServerState(StateDump::kReasonDebugDump, true);
    return BT_SUCCESS;
}

} // namespace kelp
