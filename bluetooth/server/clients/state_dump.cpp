#include "bluetooth/server/clients/state_dump.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "bluetooth/server/clients/session_manager.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"
#include "platform/prefs/prefs.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");
constexpr const char* kSessionManagerName = "SessionManager";

struct Registry {
    std::mutex mu;
    int next = 1;
    std::map<int, std::pair<std::string, std::function<void()>>> dumps;
    std::function<bool()> firmwareLogStreamEnabled;
    std::function<void(const std::string&)> dumpDriverLogs;
    std::function<void(int)> exitHandler;
};
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

[[noreturn]] void endProcess(int status) {
    std::function<void(int)> handler;
    {
        std::lock_guard<std::mutex> lock(registry().mu);
        handler = registry().exitHandler;
    }
    if (handler) handler(status);
    if (status == 0) {
        // The restart comes from whatever thread met the fault while the
        // stack, client connections and queues still run: static
        // destructors must not run under them (a thread then reaching a
        // destroyed object crashes or holds the stack lock until the
        // watchdog aborts). What must reach disk first is registered with
        // at_quick_exit.
        std::fflush(nullptr);
        std::quick_exit(0);
    }
    std::abort();
}

void dumpDomain(const char* name) {
    // The domain's name is no user data; its keys and values stay private.
    kLog.notice("statedump: ------------------ %{public}s -------------------", name);
    auto domain = tessel::prefs::Domain::open(name);
    if (!domain) return;
    auto all = (*domain)->copyAll();
    for (const std::string& key : (*domain)->copyKeyList()) {
        auto value = all ? all->get(key) : nullptr;
        std::string text = value ? value->description() : std::string("(null)");
        // One line per key, whatever the value holds.
        std::replace(text.begin(), text.end(), '\n', ' ');
        kLog.notice("statedump: \t%s -> %s", key.c_str(), text.c_str());
    }
}
} // namespace

const std::vector<std::string>& StateDump::managerOrder() {
    static const std::vector<std::string> order = {
        "LocalDevice",         "PowerManager",       "ServiceManager",       "SessionManager",
        "SecurityManager",     "ConnectionManager",  "DeviceManager",        "AudioLinkManager",
        "GLVMClient",          "PairingManager",     "WeavePairingManager",  "ScalablePipeManager",
        "L2CAPChannelManager", "AppManager",         "AppInteractionManager", "GattServer",
        "GattGateway",         "LeBroadcaster",      "LeConnectionManager",  "LeObserver",
        "LeSecurityManager",   "LeDeviceManager"};
    return order;
}

void StateDump::dumpServerState(int reason, bool driverLogs) {
    std::vector<std::pair<std::string, std::function<void()>>> dumps;
    std::function<bool()> enabled;
    std::function<void(const std::string&)> writeLogs;
    {
        std::lock_guard<std::mutex> lock(registry().mu);
        for (auto& [token, entry] : registry().dumps) dumps.push_back(entry);
        enabled = registry().firmwareLogStreamEnabled;
        writeLogs = registry().dumpDriverLogs;
    }
    const auto& order = managerOrder();
    auto rank = [&](const std::string& name) {
        return size_t(std::find(order.begin(), order.end(), name) - order.begin());
    };
    std::stable_sort(dumps.begin(), dumps.end(), [&](auto& a, auto& b) { return rank(a.first) < rank(b.first); });
    // The session manager lives here; the others install their dumps.
    bool sessionsDone = false;
    for (auto& [name, fn] : dumps) {
        if (!sessionsDone && rank(name) > rank(kSessionManagerName)) {
            SessionManager::instance()->statedump();
            sessionsDone = true;
        }
        if (fn) fn();
    }
    if (!sessionsDone) SessionManager::instance()->statedump();

    ZB_SoftAssert();
    dumpDomain("com.corvex.Kelpserv");
    dumpDomain("com.corvex.KelpClient.debug");
    ZB_StackDump(ZB_STATUS(reason));
    if (driverLogs && enabled && enabled() && writeLogs) writeLogs(ZB_StatusText(ZB_STATUS(reason)));
}

void StateDump::dumpAndRestart(int reason, const std::string& context) {
    if (ZB_IsInternalBuild()) dumpServerState(reason, false);
    kLog.error("Bluetooth error - restarting { build: release, reason: %d, context: %s }", reason, context.c_str());
    endProcess(0);
}

void StateDump::dumpAndAbort(bool withDump) {
    if (withDump) dumpServerState(kReasonAbort, true);
    ZB_SoftAssert();
    endProcess(-1);
}

int StateDump::addManagerDump(std::string manager, std::function<void()> dump) {
    std::lock_guard<std::mutex> lock(registry().mu);
    int token = registry().next++;
    registry().dumps[token] = {std::move(manager), std::move(dump)};
    return token;
}

void StateDump::removeManagerDump(int token) {
    std::lock_guard<std::mutex> lock(registry().mu);
    registry().dumps.erase(token);
}

void StateDump::setDriverLogHooks(std::function<bool()> enabled, std::function<void(const std::string&)> dumpLogs) {
    std::lock_guard<std::mutex> lock(registry().mu);
    registry().firmwareLogStreamEnabled = std::move(enabled);
    registry().dumpDriverLogs = std::move(dumpLogs);
}

void StateDump::setExitHandlerForTesting(std::function<void(int)> handler) {
    std::lock_guard<std::mutex> lock(registry().mu);
    registry().exitHandler = std::move(handler);
}

} // namespace kelp
