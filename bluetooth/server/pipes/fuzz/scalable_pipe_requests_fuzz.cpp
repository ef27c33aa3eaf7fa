// The requests a pipe service client makes of the scalable pipe manager, in
// any order: check-ins and check-outs of four sessions, endpoints added and
// removed under a few names, link requirements, the companion link's
// confirmations of removed services, and the stack going on and off. Each
// input starts from a manager with no sessions.
//
// Input: records of 3 bytes [op, a, b]. op % 8: 0 check in session a % 4,
// 1 check out session a % 4, 2 add endpoint b % 4 for session a % 4 with
// type, priority and options from the high bits of b, 3 remove endpoint
// b % 4 of session a % 4, 4 the stack confirms the removal of endpoint
// b % 4, 5 link requirements of session a % 4 (b packets per second), 6 the
// stack is ready (a odd) or not, 7 a state dump.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/pipes/pipes.h"

namespace {

using namespace kelp;

struct NullSink : ScalablePipeEventSink {
    void pipeConnectedWithSocket(const std::string&, const std::array<uint8_t, 16>&, int64_t, int64_t, int, uint16_t,
                                 bool) override {}
    void pipeConnectedWithChannel(const std::string&, const std::array<uint8_t, 16>&, int64_t, int64_t,
                                  const std::array<uint8_t, 16>&, uint16_t, bool) override {}
    void pipeDisconnected(const std::string&, const std::array<uint8_t, 16>&) override {}
    void endpointAdded(const std::string&, int32_t) override {}
    void endpointRemoved(const std::string&) override {}
    void powerStateChanged(int32_t) override {}
    void hostStateChanged(const std::string&, const std::array<uint8_t, 16>&, bool) override {}
};

const char* const kNames[] = {"com.corvex.one", "com.corvex.two", "", "a-name-longer-than-the-link-allows-it"};

void unregisterAllServices() {
    // Whatever the stack still holds goes, so the next input starts clean.
    StackLockGuard stack;
    for (const char* name : kNames) {
        const std::string n(name);
        for (uint32_t type = 0; type < 4; ++type)
            for (uint8_t priority : {uint8_t(1), uint8_t(2), uint8_t(6), uint8_t(13)})
                (void)BT_CL_UnregisterService(reinterpret_cast<const uint8_t*>(n.c_str()), uint8_t(n.size() + 1),
                                              type, priority);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Pipes for the fuzzed product, once: without them every check-in is refused.
    static const bool pipes = [] {
        DebugSettings::instance()->setBool("LE", "SupportsScalablePipes", true);
        return true;
    }();
    (void)pipes;
    static NullSink sinks[4];
    ScalablePipeManager* manager = ScalablePipeManager::instance();
    WorkQueue* queue = GetShoalkitQueue();
    queue->sync([&] {
        void* records[4] = {};
        for (size_t i = 0; i + 3 <= size; i += 3) {
            const uint8_t op = data[i], a = data[i + 1], b = data[i + 2];
            NullSink* sink = &sinks[a % 4];
            switch (op % 8) {
            case 0: records[a % 4] = manager->registerSession(sink, "app", "session", 1); break;
            case 1:
                manager->unregisterSession(sink);
                records[a % 4] = nullptr;
                break;
            case 2: {
                ScalablePipeEndpoint e;
                e.name = kNames[b % 4];
                e.type = (b >> 2) % 3;
                e.priority = (b >> 4) % 5;
                e.options = (b >> 6) & 1;
                e.requiresEncryption = false;
                (void)manager->registerEndpoint(records[a % 4], e);
                break;
            }
            case 3: (void)manager->unregisterEndpoint(records[a % 4], kNames[b % 4]); break;
            case 4: {
                const std::string n(kNames[b % 4]);
                ScalablePipeManager::serviceUnregistered(reinterpret_cast<const uint8_t*>(n.c_str()),
                                                         uint8_t(n.size() + 1), 0);
                break;
            }
            case 5:
                manager->setLinkRequirements(records[a % 4], std::array<uint8_t, 16>{}, b, 0, 0, "default");
                break;
            case 6: manager->setReadyForTesting((a & 1) != 0); break;
            default: manager->statedump(); break;
            }
        }
    });
    // The confirmations queued above run before the reset.
    queue->sync([&] {
        manager->resetForTesting();
        unregisterAllServices();
    });
    return 0;
}
