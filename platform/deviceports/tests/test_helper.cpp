// A second process for the device tests. Prints "ready" once set up, then
// reports events as lines on standard output and runs until killed.
//
//   deviceports_test_helper driver ENDPOINT [publish NAME [PARENT]]
//       a simulated driver serving ENDPOINT (methods below); with
//       "publish", it also publishes the service NAME (class
//       "TestDriver") under PARENT (default "/")
//   deviceports_test_helper assert TYPE NAME
//       holds a power assertion; prints "id=N"
//   deviceports_test_helper power allow|cancel|silent
//       registers for system power messages and prints "message 0xTYPE";
//       answers every message that needs an answer with allow (cancel:
//       cancels kMessageCanSystemSleep; silent: never answers)
//   deviceports_test_helper powersource PART
//       publishes a power source whose "Part Identifier" is PART; prints "id=N"
//
// Methods of the driver:
//   0 add          2 scalars -> their sum, and the caller's pid from SO_PEERCRED
//   1 reverse      structure up to 1024 bytes -> the bytes reversed
//   2 notify       1 scalar T -> notification of type T with data "hello" and
//                  scalar = the client id, sent before the reply
//   3 wait         asynchronous; completes when method 4 is called
//   4 release      completes every waiting method 3 with success
//   5 forget       asynchronous; drops its reply
//   6 peek         -> the first 16 bytes of the shared memory
//   7 broadcast    1 scalar T -> message T to interested processes, scalar 42
// Memory type 1: 4096 shared bytes starting with "driver".
// Connection type 99 is refused with kReturnNotPermitted.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/deviceports/driver.h"
#include "platform/deviceports/power.h"
#include "platform/deviceports/power_sources.h"
#include "platform/dispatch/dispatch.h"

using namespace tessel;
using namespace tessel::deviceports;

namespace {

std::mutex g_out;

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_out);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void waitForever() {
    for (;;) ::pause();
}

int runDriver(const std::string& endpoint, const char* publishName, const char* parent) {
    static DriverServer server(endpoint);
    static std::mutex waitMutex;
    static std::vector<PendingReply> waiting;

    int memFd = ::memfd_create("deviceports-test", MFD_CLOEXEC);
    if (memFd < 0 || ::ftruncate(memFd, 4096) != 0) return 2;
    auto* shared = static_cast<uint8_t*>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, memFd, 0));
    if (shared == MAP_FAILED) return 2;
    std::memcpy(shared, "driver", 6);

    server.setOpenHandler([](const ClientInfo&, uint32_t type) {
        return type == 99 ? kReturnNotPermitted : kReturnSuccess;
    });
    server.setCloseHandler([](const ClientInfo& c) { say("closed " + std::to_string(c.id)); });
    server.registerMethod({.selector = 0, .scalarInputs = 2, .handler = [](const MethodCall& c, MethodOutput& out) {
                               out.scalars = {c.scalars[0] + c.scalars[1], static_cast<uint64_t>(c.client.pid)};
                               return kReturnSuccess;
                           }});
    server.registerMethod({.selector = 1, .structureInputMax = 1024, .handler = [](const MethodCall& c, MethodOutput& out) {
                               out.structure.assign(c.structure.rbegin(), c.structure.rend());
                               return kReturnSuccess;
                           }});
    server.registerMethod({.selector = 2, .scalarInputs = 1, .handler = [](const MethodCall& c, MethodOutput&) {
                               std::vector<uint8_t> hello = {'h', 'e', 'l', 'l', 'o'};
                               return server.notify(c.client.id, static_cast<uint32_t>(c.scalars[0]), {c.client.id},
                                                    hello);
                           }});
    server.registerMethod({.selector = 3, .asyncHandler = [](const MethodCall&, PendingReply reply) {
                               std::lock_guard<std::mutex> lock(waitMutex);
                               waiting.push_back(reply);
                               say("waiting");
                           }});
    server.registerMethod({.selector = 4, .handler = [](const MethodCall&, MethodOutput&) {
                               std::vector<PendingReply> all;
                               {
                                   std::lock_guard<std::mutex> lock(waitMutex);
                                   all.swap(waiting);
                               }
                               for (auto& r : all) r.complete(kReturnSuccess, {{7}, {}});
                               return kReturnSuccess;
                           }});
    server.registerMethod({.selector = 5, .asyncHandler = [](const MethodCall&, PendingReply) {}});
    server.registerMethod({.selector = 6, .handler = [shared](const MethodCall&, MethodOutput& out) {
                               out.structure.assign(shared, shared + 16);
                               return kReturnSuccess;
                           }});
    server.registerMethod({.selector = 7, .scalarInputs = 1, .handler = [](const MethodCall& c, MethodOutput&) {
                               server.messageInterested(static_cast<uint32_t>(c.scalars[0]), {42});
                               return kReturnSuccess;
                           }});
    server.setMemoryHandler([memFd](const ClientInfo&, uint32_t type, UniqueFd& fd, uint64_t& size) {
        if (type != 1) return kReturnBadArgument;
        fd.reset(::dup(memFd));
        size = 4096;
        return kReturnSuccess;
    });
    if (publishName) {
        ServiceDefinition def;
        def.name = publishName;
        def.className = "TestDriver";
        def.parent = parent ? parent : "/";
        def.properties = prim::dict({{"published-by", static_cast<int64_t>(::getpid())}});
        server.publishService(def);
    }
    if (!server.start()) {
        say("start failed");
        return 1;
    }
    say("ready");
    waitForever();
}

int runAssert(const std::string& type, const std::string& name) {
    AssertionID id = 0;
    Return r = createAssertion(type, kAssertionLevelOn, name, &id);
    if (r != kReturnSuccess) {
        say(std::string("create failed ") + returnName(r));
        return 1;
    }
    say("id=" + std::to_string(id));
    say("ready");
    waitForever();
}

// Publishes one accessory battery and keeps it until killed.
int runPowerSource(const std::string& part) {
    PowerSourceID id = 0;
    Return r = createPowerSource(&id);
    if (r == kReturnSuccess) r = setPowerSourceDetails(id, *prim::dict({{"Part Identifier", part}}));
    if (r != kReturnSuccess) {
        say(std::string("publish failed ") + returnName(r));
        return 1;
    }
    say("id=" + std::to_string(id));
    say("ready");
    waitForever();
}

int runPower(const std::string& mode) {
    auto queue = dispatch::Queue::create("helper.power");
    static std::shared_ptr<PowerRegistration> reg;
    reg = registerForSystemPower(Target::queue(queue), [mode](uint32_t type, uint32_t id) {
        char line[64];
        std::snprintf(line, sizeof line, "message 0x%08x", type);
        say(line);
        if (mode == "silent") return;
        if (type == kMessageCanSystemSleep && mode == "cancel")
            reg->cancelPowerChange(id);
        else if (type == kMessageCanSystemSleep || type == kMessageSystemWillSleep)
            reg->allowPowerChange(id);
    });
    if (!reg) {
        say("register failed");
        return 1;
    }
    say("ready");
    waitForever();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> a(argv + 1, argv + argc);
    if (a.size() >= 2 && a[0] == "driver") {
        const char* name = a.size() >= 4 && a[2] == "publish" ? argv[4] : nullptr;
        const char* parent = name && a.size() >= 5 ? argv[5] : nullptr;
        return runDriver(argv[2], name, parent);
    }
    if (a.size() == 3 && a[0] == "assert") return runAssert(argv[2], argv[3]);
    if (a.size() == 2 && a[0] == "power") return runPower(argv[2]);
    if (a.size() == 2 && a[0] == "powersource") return runPowerSource(argv[2]);
    std::fprintf(stderr, "usage: deviceports_test_helper driver ENDPOINT [publish NAME [PARENT]] | assert TYPE NAME | "
                         "power allow|cancel|silent | powersource PART\n");
    return 2;
}
