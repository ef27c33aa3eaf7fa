// Linked into every test, fuzz and benchmark program of the server's areas:
// the hooks kelpd's start-up installs before its own session attaches and
// before the local device and the stack start, so that what a test drives
// reaches what it reaches in the daemon.
#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/gatt/gatt_sessions.h"
#include "bluetooth/server/le/le_managers.h"
#include "bluetooth/server/pairing/pairing_manager.h"
#include "bluetooth/server/services/service_manager.h"

namespace {

const bool startHooksInstalled = [] {
    kelp::InstallCorePairingHooks();
    kelp::InstallCoreServiceHooks();
    kelp::InstallCoreLeHooks();
    kelp::InstallCoreDeviceHooks();
    kelp::InstallCoreControllerHooks();
    kelp::InstallCoreSessionHooks();
    kelp::InstallCoreAppHooks();
    kelp::InstallSessionGatt([]() -> kelp::GattGatewayClient* { return kelp::AppManager::instance(); });
    return true;
}();

} // namespace
