#include "bluetooth/server/clients/state_dump.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "bluetooth/stack/runtime/runtime.h"
#include "platform/log/log.h"
#if __has_include("bluetooth/stack/support/zb_log.h")
#include "bluetooth/stack/support/support.h"
#define KELP_HAVE_STACK_DUMP 1
#endif

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.StateDump");

struct Sections {
    std::mutex mu;
    int next = 1;
    std::map<int, std::pair<std::string, std::function<std::string()>>> entries;
    std::function<void(int)> exitHandler;
};
Sections& sections() {
    static Sections* s = new Sections();
    return *s;
}

[[noreturn]] void endProcess(int status) {
    std::function<void(int)> handler;
    {
        std::lock_guard<std::mutex> lock(sections().mu);
        handler = sections().exitHandler;
    }
    if (handler) handler(status);
    if (status == 0) std::exit(0);
    std::abort();
}
} // namespace

void StateDump::dump(int reason) {
    kLog.notice("---------------- Server state dump, reason %d ----------------", reason);
#ifdef KELP_HAVE_STACK_DUMP
    ZB_StackDump(ZB_STATUS(reason));
#endif
    std::vector<std::pair<std::string, std::function<std::string()>>> list;
    {
        std::lock_guard<std::mutex> lock(sections().mu);
        for (auto& [token, entry] : sections().entries) list.push_back(entry);
    }
    for (auto& [name, fn] : list) {
        std::istringstream text(fn ? fn() : std::string());
        kLog.notice("[%{public}s]", name.c_str());
        for (std::string line; std::getline(text, line);) kLog.notice("  %{public}s", line.c_str());
    }
}

void StateDump::dumpAndRestart(int reason, const std::string& context) {
    if (ZB_IsInternalBuild()) dump(reason);
    kLog.error("Bluetooth error - restarting { build: release, reason: %d, context: %{public}s }", reason,
               context.c_str());
    endProcess(0);
}

void StateDump::dumpAndAbort(bool withDump) {
    if (withDump) dump(kReasonAbort);
    ZB_AbortHook(0);
    endProcess(-1);
}

int StateDump::addSection(std::string name, std::function<std::string()> section) {
    std::lock_guard<std::mutex> lock(sections().mu);
    int token = sections().next++;
    sections().entries[token] = {std::move(name), std::move(section)};
    return token;
}

void StateDump::removeSection(int token) {
    std::lock_guard<std::mutex> lock(sections().mu);
    sections().entries.erase(token);
}

void StateDump::setExitHandlerForTesting(std::function<void(int)> handler) {
    std::lock_guard<std::mutex> lock(sections().mu);
    sections().exitHandler = std::move(handler);
}

} // namespace kelp
