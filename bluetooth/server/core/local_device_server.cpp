#include "bluetooth/server/core/local_device_server.h"

#include <atomic>

namespace kelp {

namespace {
std::atomic<LocalDeviceServer*> gLocalDeviceServer{nullptr};
} // namespace

void SetLocalDeviceServer(LocalDeviceServer* server) { gLocalDeviceServer = server; }
LocalDeviceServer* GetLocalDeviceServer() { return gLocalDeviceServer.load(); }

} // namespace kelp
