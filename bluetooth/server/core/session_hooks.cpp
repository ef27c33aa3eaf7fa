#include "bluetooth/server/core/session_hooks.h"

#include <cstdlib>

#include "bluetooth/server/core/installed_hooks.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");

} // namespace

void SetCoreSessionHooks(CoreSessionHooks hooks) { Installed<CoreSessionHooks>().set(std::move(hooks)); }

BTSession CoreSessions::sessionOf(uint64_t handle) {
    auto h = InstalledHook(&CoreSessionHooks::sessionOf);
    return h ? h(handle) : 0;
}

BTSession CoreSessions::handleOf(const SessionPtr& session) {
    auto h = InstalledHook(&CoreSessionHooks::handleOf);
    return h && session ? h(session) : 0;
}

std::string CoreSessions::sessionName(uint64_t handle) {
    auto h = InstalledHook(&CoreSessionHooks::sessionName);
    return h ? h(handle) : std::string();
}

uint32_t CoreSessions::eventMask(uint64_t handle) {
    auto h = InstalledHook(&CoreSessionHooks::eventMask);
    return h ? h(handle) : 0;
}

uint64_t CoreSessions::newLocalDeviceHandle(BTSession session) {
    auto h = InstalledHook(&CoreSessionHooks::newLocalDeviceHandle);
    return h ? h(session) : 0;
}

void CoreSessions::releaseHandle(uint64_t handle) {
    if (auto h = InstalledHook(&CoreSessionHooks::releaseHandle)) h(handle);
}

void CoreSessions::dispatchCallback(BTSession session, std::function<void(BTSession live)> task) {
    if (auto h = InstalledHook(&CoreSessionHooks::dispatchCallback)) h(session, std::move(task));
}

void CoreSessions::sendLocalDeviceEvent(BTSession session, BTClientAddress callback, BTLocalDevice device,
                                        uint32_t event, uint32_t result, BTClientAddress context) {
    if (auto h = InstalledHook(&CoreSessionHooks::sendLocalDeviceEvent))
        h(session, callback, device, event, result, context);
}

void CoreSessions::sendLocalDeviceSecondCallback(BTSession session, BTClientAddress callback, BTLocalDevice device,
                                                 uint32_t event, uint32_t result, BTClientAddress context) {
    if (auto h = InstalledHook(&CoreSessionHooks::sendLocalDeviceSecondCallback))
        h(session, callback, device, event, result, context);
}

void CoreSessions::sendLocalDeviceThirdCallback(BTSession session, BTClientAddress callback, BTLocalDevice device,
                                                uint32_t event, uint64_t first, uint64_t second, uint16_t value,
                                                BTClientAddress context) {
    if (auto h = InstalledHook(&CoreSessionHooks::sendLocalDeviceThirdCallback))
        h(session, callback, device, event, first, second, value, context);
}

void CoreSessions::dumpAndRestart(int reason, const std::string& context) {
    if (auto h = InstalledHook(&CoreSessionHooks::dumpAndRestart)) h(reason, context);
    kLog.error("Restarting (reason %d) without a state dump", reason);
    std::exit(0);
}

void CoreSessions::dumpAndAbort(bool dump) {
    if (auto h = InstalledHook(&CoreSessionHooks::dumpAndAbort)) h(dump);
    kLog.error("Aborting without a state dump");
    std::abort();
}

bool CoreSessions::startClientServices() {
    auto h = InstalledHook(&CoreSessionHooks::startClientServices);
    return h && h();
}

} // namespace kelp
