// The converged transport library stand-in: pipes carried over one socket
// to the simulated controller (btcontroller --pcie). Reads are delivered on
// the library's reader thread, write completions and releases on its writer
// thread, controller events on the caller's queue.
#include "platform/convergedtransport/converged_transport.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/convergedtransport/converged_transport_internal.h"

#define CCT_EXPORT extern "C" __attribute__((visibility("default")))

struct CorvexConvergedTransportPipe {
    bool valid = false;
    CorvexConvergedTransportParameters params{};
    uint32_t nextWriteStatus = 0;
};

struct CorvexConvergedTransportEventBlock {
    bool clockAlign = false;
    void* queue = nullptr;
    CorvexConvergedTransportAsyncFn async = nullptr;
    CorvexConvergedTransportEventFn event = nullptr;
    CorvexConvergedTransportClockAlignFn clock = nullptr;
    void* context = nullptr;
};

namespace {

using namespace tessel::cct;

constexpr uint32_t kPipes = 16;

struct Write {
    CorvexConvergedTransportPipe* pipe;
    void* buffer;
    uint32_t length;
    CorvexConvergedTransportReleaseFn release;
};

// Process-wide and never destroyed: its threads run until the process ends.
struct State {
    std::mutex mutex;
    std::condition_variable writable;
    int fd = -1;
    uint64_t generation = 0;
    bool hold = false;
    std::deque<Write> writes;
    CorvexConvergedTransportPipe pipes[kPipes];
    std::vector<CorvexConvergedTransportEventBlock*> blocks;
    bool writerStarted = false;
};

State& state() {
    static State* s = new State;
    return *s;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool sendMessage(int fd, uint8_t op, uint8_t pipe, const void* bytes, size_t length) {
    if (fd < 0 || length > kMaxMessage - 2) return false;
    uint8_t message[kMaxMessage];
    message[0] = op;
    message[1] = pipe;
    if (length) std::memcpy(message + 2, bytes, length);
    return ::send(fd, message, length + 2, MSG_NOSIGNAL) == ssize_t(length + 2);
}

struct EventWork {
    CorvexConvergedTransportEventBlock block;
    uint32_t kind;
    uint32_t delayMs;
    std::string reason;
    CorvexConvergedTransportClockAlignEvent record;
};

void runEventWork(void* arg) {
    auto* w = static_cast<EventWork*>(arg);
    if (w->block.clockAlign) w->block.clock(w->block.context, &w->record);
    else w->block.event(w->block.context, w->kind, w->reason.c_str(), w->delayMs);
    delete w;
}

void post(const EventWork& prototype, bool clockAlign) {
    State& s = state();
    std::vector<CorvexConvergedTransportEventBlock> targets;
    {
        std::lock_guard lock(s.mutex);
        for (auto* b : s.blocks)
            if (b->clockAlign == clockAlign) targets.push_back(*b);
    }
    for (const auto& b : targets) {
        auto* w = new EventWork(prototype);
        w->block = b;
        b.async(b.queue, runEventWork, w);
    }
}

} // namespace

namespace tessel::cct {

void handleControllerMessage(int fd, const uint8_t* message, size_t n) {
    State& s = state();
    if (n < 2) return;
    const uint8_t op = message[0];
    const uint8_t pipeNumber = message[1];
    const uint8_t* body = message + 2;
    const size_t length = n - 2;
    CorvexConvergedTransportPipe* pipe = pipeNumber < kPipes ? &s.pipes[pipeNumber] : nullptr;
    switch (op) {
    case kOpData:
    case kOpReadError: {
        if (!pipe) break;
        CorvexConvergedTransportParameters params;
        {
            std::lock_guard lock(s.mutex);
            if (!pipe->valid || !pipe->params.read) break;
            params = pipe->params;
        }
        if (op == kOpReadError) {
            if (length >= 4) params.read(params.context, le32(body), nullptr, 0);
            break;
        }
        auto* copy = static_cast<uint8_t*>(std::malloc(length ? length : 1));
        if (!copy) break;
        if (length) std::memcpy(copy, body, length);
        params.read(params.context, 0, copy, uint32_t(length));
        break;
    }
    case kOpWriteError:
        if (pipe && length >= 4) {
            std::lock_guard lock(s.mutex);
            pipe->nextWriteStatus = le32(body);
        }
        break;
    case kOpHold:
        if (length >= 1) {
            {
                std::lock_guard lock(s.mutex);
                s.hold = body[0] != 0;
            }
            s.writable.notify_all();
            sendMessage(fd, kOpHoldAck, 0, body, 1);
        }
        break;
    case kOpEvent:
        if (length >= 5) {
            EventWork w{};
            w.kind = body[0];
            w.delayMs = le32(body + 1);
            w.reason.assign(reinterpret_cast<const char*>(body + 5), length - 5);
            post(w, false);
        }
        break;
    case kOpClockAlign:
        if (length >= sizeof(CorvexConvergedTransportClockAlignEvent)) {
            EventWork w{};
            std::memcpy(&w.record, body, sizeof w.record);
            post(w, true);
        }
        break;
    default: break;
    }
}

void markPipeOpenForTesting(const CorvexConvergedTransportParameters& parameters) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (parameters.pipe >= kPipes) return;
    s.pipes[parameters.pipe].params = parameters;
    s.pipes[parameters.pipe].valid = true;
}

} // namespace tessel::cct

namespace {

void readerMain(int fd, uint64_t generation) {
    State& s = state();
    std::vector<uint8_t> message(kMaxMessage);
    for (;;) {
        ssize_t n = ::recv(fd, message.data(), message.size(), 0);
        if (n <= 0) break;
        tessel::cct::handleControllerMessage(fd, message.data(), size_t(n));
    }
    // The controller went away: writes fail from now on; the next Create
    // connects again.
    std::lock_guard lock(s.mutex);
    if (s.generation == generation && s.fd == fd) {
        ::close(fd);
        s.fd = -1;
    }
    s.writable.notify_all();
}

void writerMain() {
    State& s = state();
    for (;;) {
        Write w;
        int fd;
        uint32_t status;
        {
            std::unique_lock lock(s.mutex);
            s.writable.wait(lock, [&] { return !s.writes.empty() && (!s.hold || s.fd < 0); });
            w = s.writes.front();
            s.writes.pop_front();
            fd = s.fd;
            status = w.pipe->nextWriteStatus;
            w.pipe->nextWriteStatus = 0;
        }
        const uint8_t number = uint8_t(w.pipe - s.pipes);
        if (status == 0 && !sendMessage(fd, kOpData, number, w.buffer, w.length))
            status = kCorvexConvergedTransportNotConnected;
        CorvexConvergedTransportWriteCompleteFn complete = w.pipe->params.complete;
        void* context = w.pipe->params.context;
        if (w.release) w.release(w.buffer);
        if (complete) complete(context, status);
    }
}

// Connects when not connected; the caller holds the mutex.
bool connectLocked(State& s) {
    if (!s.writerStarted) {
        std::thread(writerMain).detach();
        s.writerStarted = true;
    }
    if (s.fd >= 0) return true;
    std::string path;
    try {
        path = (tessel::paths::runDir() / kSocketName).string();
    } catch (...) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    s.fd = fd;
    s.hold = false;
    ++s.generation;
    std::thread(readerMain, fd, s.generation).detach();
    return true;
}

CorvexConvergedTransportEventRef registerBlock(const CorvexConvergedTransportEventBlock& block) {
    if (!block.queue || !block.async || (!block.event && !block.clock)) return nullptr;
    State& s = state();
    std::lock_guard lock(s.mutex);
    connectLocked(s); // events flow once the controller is there
    auto* b = new CorvexConvergedTransportEventBlock(block);
    s.blocks.push_back(b);
    return b;
}

void unregisterBlock(CorvexConvergedTransportEventRef ref) {
    if (!ref) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (auto it = s.blocks.begin(); it != s.blocks.end(); ++it)
        if (*it == ref) {
            delete *it;
            s.blocks.erase(it);
            return;
        }
}

} // namespace

CCT_EXPORT void CorvexConvergedTransportInitParameters(CorvexConvergedTransportParameters* p) {
    if (!p) return;
    std::memset(p, 0, sizeof *p);
    p->version = 1;
    p->timeoutMs = 500;
    p->options = 0x1;
    p->queueDepth = 16;
    p->maxTransferSize = 256;
    p->priority = 16;
}

CCT_EXPORT CorvexConvergedTransportRef CorvexConvergedTransportCreate(const CorvexConvergedTransportParameters* p) {
    if (!p || p->pipe >= kPipes || !p->read || !p->complete || p->version != 1) return nullptr;
    State& s = state();
    std::lock_guard lock(s.mutex);
    CorvexConvergedTransportPipe* pipe = &s.pipes[p->pipe];
    if (pipe->valid || !connectLocked(s)) return nullptr;
    if (!sendMessage(s.fd, kOpOpen, uint8_t(p->pipe), nullptr, 0)) return nullptr;
    pipe->params = *p;
    pipe->nextWriteStatus = 0;
    pipe->valid = true;
    return pipe;
}

CCT_EXPORT int CorvexConvergedTransportWrite(CorvexConvergedTransportRef pipe, void* buffer, uint32_t length,
                                             uint32_t* result, uint32_t, CorvexConvergedTransportReleaseFn release) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    int rc = 0;
    if (!pipe || pipe < s.pipes || pipe >= s.pipes + kPipes || !pipe->valid || !buffer) rc = -1;
    else if (length == 0 || length > pipe->params.maxTransferSize || length > kMaxMessage - 2) rc = -2;
    else if (s.fd < 0) rc = -3;
    if (result) *result = rc == 0 ? 0 : kCorvexConvergedTransportNotPermitted;
    if (rc != 0) return rc;
    s.writes.push_back({pipe, buffer, length, release});
    s.writable.notify_all();
    return 0;
}

CCT_EXPORT int CorvexConvergedTransportFree(CorvexConvergedTransportRef pipe) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!pipe || pipe < s.pipes || pipe >= s.pipes + kPipes || !pipe->valid) return -1;
    pipe->valid = false;
    sendMessage(s.fd, kOpClose, uint8_t(pipe - s.pipes), nullptr, 0);
    return 0;
}

CCT_EXPORT bool CorvexConvergedTransportIsValid(CorvexConvergedTransportRef pipe) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return pipe && pipe >= s.pipes && pipe < s.pipes + kPipes && pipe->valid;
}

CCT_EXPORT CorvexConvergedTransportEventRef CorvexConvergedTransportRegisterEventBlockQ(
    void* queue, CorvexConvergedTransportAsyncFn async, CorvexConvergedTransportEventFn fn, void* context) {
    CorvexConvergedTransportEventBlock b;
    b.queue = queue;
    b.async = async;
    b.event = fn;
    b.context = context;
    return fn ? registerBlock(b) : nullptr;
}

CCT_EXPORT void CorvexConvergedTransportUnregisterEventBlock(CorvexConvergedTransportEventRef ref) { unregisterBlock(ref); }

CCT_EXPORT CorvexConvergedTransportEventRef CorvexConvergedTransportRegisterClockAlignEventBlockQ(
    void* queue, CorvexConvergedTransportAsyncFn async, CorvexConvergedTransportClockAlignFn fn, void* context) {
    CorvexConvergedTransportEventBlock b;
    b.clockAlign = true;
    b.queue = queue;
    b.async = async;
    b.clock = fn;
    b.context = context;
    return fn ? registerBlock(b) : nullptr;
}

CCT_EXPORT void CorvexConvergedTransportUnregisterClockAlignEventBlock(CorvexConvergedTransportEventRef ref) {
    unregisterBlock(ref);
}
