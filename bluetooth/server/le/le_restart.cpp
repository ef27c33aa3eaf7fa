#include "bluetooth/server/le/le_restart.h"

#include <mutex>

#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE");

std::mutex& restartMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::function<void(int32_t)>& restartHandler() {
    static auto* handler = new std::function<void(int32_t)>();
    return *handler;
}
} // namespace

void SetLeManagersRestartHandler(std::function<void(int32_t)> handler) {
    std::lock_guard<std::mutex> lock(restartMutex());
    restartHandler() = std::move(handler);
}

void RestartDaemonFromLeManager(int32_t reason, const char* what) {
    std::function<void(int32_t)> handler;
    {
        std::lock_guard<std::mutex> lock(restartMutex());
        handler = restartHandler();
    }
    if (handler)
        handler(reason);
    else
        kLog.fault("No daemon restart is installed: %{public}s stays in doubt (%d)", what, int(reason));
}

} // namespace kelp
