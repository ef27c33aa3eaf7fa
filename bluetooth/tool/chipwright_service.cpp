#include "bluetooth/tool/chipwright_service.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_catalog.h"
#include "bluetooth/tool/chipwright_pcie.h"
#include "bluetooth/tool/chipwright_scripts.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"
#include "platform/log/log.h"
#include "platform/primlib/values.h"

namespace chipwright {

namespace hw = tessel::hopwire;
namespace dispatch = tessel::dispatch;

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Chipwright");

// The argument "script" or "command" of a request, with the tool's own
// messages for what is wrong with it.
const char* stringArgument(const hw::Dictionary& request, const char* key) {
    hw::Ref<hw::Dictionary> args = request.getDictionary("kMsgArgs");
    if (!args || !args->get(key)) {
        kLog.error("Could not find script param");
        return nullptr;
    }
    const char* text = args->getString(key);
    if (!text) {
        kLog.error("Param is not a string");
        return nullptr;
    }
    if (!*text) {
        kLog.error("Failed to get the string.");
        return nullptr;
    }
    return text;
}

// Ends the process when a request takes too long: the client then sees
// its request fail. On a global queue, since the request blocks the main one.
class Watchdog {
public:
    explicit Watchdog(uint32_t seconds) {
        timer_ = dispatch::Source::createTimer(dispatch::Queue::global());
        timer_->setTimer(dispatch::timeFromNow(std::chrono::seconds(seconds)), dispatch::Duration::zero(),
                         std::chrono::seconds(1));
        timer_->setEventHandler([] {
            kLog.error("Chipwright timed out! Exiting...");
            std::_Exit(1);
        });
        timer_->activate();
    }
    ~Watchdog() { timer_->cancel(); }

private:
    dispatch::SourcePtr timer_;
};

// Milliseconds of the clock that keeps counting while the device sleeps.
uint64_t continuousMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

} // namespace

int scriptKindOf(std::string_view word) {
    if (word == "boot") return int(ScriptKind::Boot);
    if (word == "init") return int(ScriptKind::Init);
    if (word == "deepsleep") return int(ScriptKind::DeepSleep);
    return 0;
}

uint32_t watchdogSecondsFor(ScriptKind kind) { return kind == ScriptKind::DeepSleep ? 1 : 30; }

int runBuiltinScript(ScriptKind kind) { return run_builtin_script(int(kind)); }

bool chip_power_cycle_pending = false;

const ServicePlatform& servicePlatform() {
    static const ServicePlatform platform{transport_id, pcie_power_cycle};
    return platform;
}

namespace {

// Runs each newline-separated line until one fails; the output texts of
// the commands, each followed by a newline.
int runCommandLines(const char* text, std::string* output) {
    std::string all = text;
    int result = 1;
    size_t start = 0;
    while (start <= all.size()) {
        const size_t nl = all.find('\n', start);
        const std::string line = all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty()) {
            char* slot = nullptr;
            result = chipwright_execute_line(line.c_str(), &slot);
            if (slot) {
                *output += slot;
                *output += '\n';
                std::free(slot);
            }
            if (result != 0) return result;
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return result;
}

} // namespace

namespace {

// The attempts of one built-in script request, after the pending power
// cycle: the last attempt's result.
int runBuiltinAttempts(const char* word, ScriptKind kind, const ScriptRunner& runner, const ServicePlatform& platform) {
    const bool pcie = platform.transportId && platform.transportId() == kTransportPcie;
    Watchdog watchdog(watchdogSecondsFor(kind));
    const unsigned attempts = pcie && kind == ScriptKind::Boot ? 2 : 1;
    int result = 1;
    for (unsigned attempt = 1; attempt <= attempts; ++attempt) {
        const uint64_t start = continuousMs();
        result = runner(kind);
        const uint64_t ms = continuousMs() - start;
        kLog.notice("%{public}s script attempt %u of %u: result %d execution time:%llu (ms)", word, attempt, attempts,
                    result, (unsigned long long)ms);
        if (result == 0) break;
        ::usleep(500 * 1000);
    }
    if (kind == ScriptKind::Boot && result != 0 && pcie) {
        kLog.error("%{public}s script failed %u times in a row. pending power cycle of entire wifi/BT chip...", word,
                   attempts);
        chip_power_cycle_pending = true;
    }
    return result;
}

} // namespace

std::shared_ptr<void> handleRequest(const hw::Dictionary& request, hw::Dictionary& reply, const ScriptRunner& runner,
                                    const ServicePlatform& platform) {
    std::shared_ptr<void> watchdog;
    const char* id = request.getString("kMsgId");
    std::string msgId = id ? id : "";
    if (msgId == "RunBuiltinScript") {
        kLog.notice("Running hopwireRunBuiltinScript");
        int result = 1;
        if (const char* word = stringArgument(request, "script")) {
            if (int kind = scriptKindOf(word)) {
                bool ready = true;
                if (chip_power_cycle_pending) {
                    kLog.notice("%{public}s script powercycling entire wifi/BT chip", word);
                    const int cycled = platform.powerCycle ? platform.powerCycle() : -1;
                    if (cycled != 0) {
                        kLog.error("%{public}s script pcie powercycle failed", word);
                        result = -1;
                        ready = false;
                    } else {
                        chip_power_cycle_pending = false;
                    }
                }
                if (ready) result = runBuiltinAttempts(word, ScriptKind(kind), runner, platform);
            }
        }
        kLog.notice("builtin script completed with result %d", result);
        reply.setInt64("result", result);
        reply.setInt64("manufacturer", wifi_module_vendor());
        const std::string& firmware = loaded_firmware_name();
        reply.setString("firmware", firmware.c_str());
        if (!firmware.empty() && tessel::devicetraits::isInternalBuild())
            kLog.notice("Firmware is %{public}s", firmware.c_str());
    } else if (msgId == "RunCommand") {
        watchdog = std::make_shared<Watchdog>(30);
        int result = 1;
        std::string output;
        if (const char* text = stringArgument(request, "command")) result = runCommandLines(text, &output);
        reply.setInt64("result", result);
        if (!output.empty()) reply.setString("output", output.c_str());
    } else if (msgId == "RunExternalScript") {
        watchdog = std::make_shared<Watchdog>(30);
        int result = 1;
        if (const char* path = stringArgument(request, "script")) result = chipwright_run_file(path);
        reply.setInt64("result", result);
    } else {
        // Nobody sends another id; answer a failure rather than nothing.
        kLog.error("Unknown request %{public}s", msgId.c_str());
        reply.setInt64("result", 1);
    }
    return watchdog;
}

int service_listen() {
    chipwright_service_flag = true;
    int status = 0;
    auto listener = hw::Listener::create("com.corvex.Chipwright", dispatch::Queue::main(), &status);
    if (!listener) {
        kLog.error("cannot listen on com.corvex.Chipwright (%d)", status);
        return 4;
    }
    listener->setEventHandler([](const hw::ListenerEvent& e) {
        if (!e.connection) {
            if (e.error)
                kLog.error("Hopwire server error: %{public}s", e.error->description().c_str());
            else
                kLog.error("Unexpected Hopwire server event: %{public}s", "neither a connection nor an error");
            return;
        }
        hw::ConnectionPtr connection = e.connection;
        connection->setEventHandler([connection](const hw::Ref<hw::Object>& event) {
            auto msg = tessel::prim::cast<hw::Dictionary>(event);
            if (!msg) {
                if (!hw::isError(event, hw::Error::kConnectionInvalid))
                    kLog.error("Hopwire connection error: %{public}s", event ? event->description().c_str() : "?");
                return;
            }
            auto reply = msg->createReply();
            auto scratch = hw::Dictionary::make();
            // The request's watchdog still covers the reply's sending.
            const std::shared_ptr<void> watchdog = handleRequest(*msg, reply ? *reply : *scratch, runBuiltinScript);
            if (reply) msg->remoteConnection()->send(reply);
            kLog.notice("Completed handling of dictionary-hopwire event");
        });
        connection->resume();
    });
    listener->resume();
    dispatch::runMain();
}

} // namespace chipwright
