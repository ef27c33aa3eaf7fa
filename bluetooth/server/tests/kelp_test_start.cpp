// Linked into every test, fuzz and benchmark program of the server's areas:
// the hooks kelpd's start-up installs before its own session attaches, so
// that a session a test attaches starts what it starts in the daemon.
#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/gatt/gatt_sessions.h"

namespace {

const bool startHooksInstalled = [] {
    kelp::InstallSessionGatt([]() -> kelp::GattGatewayClient* { return kelp::AppManager::instance(); });
    return true;
}();

} // namespace
