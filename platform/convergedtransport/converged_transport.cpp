// The converged transport library stand-in: pipes carried over one socket
// to the simulated controller (btcontroller --pcie). Reads are delivered on
// the library's reader thread, write completions and releases on its writer
// thread, controller events on the caller's queue.
#include "platform/convergedtransport/converged_transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
    // Pipes without the reads option keep their packets for Read.
    std::deque<std::string> reads;
    // The controller's answers the caller waits for: opening the
    // boot-image pipe and taking an image (-1: none yet).
    int64_t openAnswer = -1;
    int64_t imageAnswer = -1;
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
    std::condition_variable answered; // a read arrived, an answer came, or the controller went away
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
    case kOpOpenDone:
    case kOpImageDone:
        if (pipe && length >= 4) {
            std::lock_guard lock(s.mutex);
            (op == kOpOpenDone ? pipe->openAnswer : pipe->imageAnswer) = le32(body);
            s.answered.notify_all();
        }
        break;
    case kOpData:
    case kOpReadError: {
        if (!pipe) break;
        CorvexConvergedTransportParameters params;
        {
            std::lock_guard lock(s.mutex);
            if (!pipe->valid) break;
            if (!(pipe->params.options & kCorvexConvergedTransportOptionReads)) {
                // Kept for Read; a failure the controller asks for is not
                // modelled for these pipes.
                if (op == kOpData && pipe->reads.size() < pipe->params.queueDepth + 16u) {
                    pipe->reads.emplace_back(reinterpret_cast<const char*>(body), length);
                    s.answered.notify_all();
                }
                break;
            }
            if (!pipe->params.read) break;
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
    if (s.generation == generation && s.fd == fd) s.fd = -1;
    // The reader owns the descriptor, also after a Free let the connection go.
    ::close(fd);
    s.writable.notify_all();
    s.answered.notify_all();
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
    if (s.fd >= 0) {
        // The controller may have gone before the reader saw it: a Create
        // then would fail on the dead connection instead of reaching the
        // controller that is there now.
        pollfd p{s.fd, 0, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR))) return true;
        // The reader still owns the descriptor and closes it.
        ::shutdown(s.fd, SHUT_RDWR);
        s.fd = -1;
        ++s.generation;
        s.answered.notify_all();
        s.writable.notify_all();
    }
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

namespace {

bool validPipe(State& s, CorvexConvergedTransportRef pipe) {
    return pipe && pipe >= s.pipes && pipe < s.pipes + kPipes && pipe->valid;
}

// Waits for an answer of the controller in `cell`; false on time-out or when
// the controller went away. The caller holds the lock.
bool awaitAnswer(State& s, std::unique_lock<std::mutex>& lock, int64_t& cell, uint64_t generation, uint32_t timeoutMs) {
    auto ready = [&] { return cell >= 0 || s.generation != generation || s.fd < 0; };
    if (timeoutMs == kCorvexConvergedTransportWaitForever) s.answered.wait(lock, ready);
    else s.answered.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    return cell >= 0;
}

} // namespace

CCT_EXPORT bool CorvexConvergedTransportCreate(const CorvexConvergedTransportParameters* p,
                                               CorvexConvergedTransportRef* out) {
    if (!p || !out || p->pipe >= kPipes || p->version != 1) return false;
    const bool delivers = p->options & kCorvexConvergedTransportOptionReads;
    if (delivers && (!p->read || !p->complete)) return false;
    State& s = state();
    std::unique_lock lock(s.mutex);
    CorvexConvergedTransportPipe* pipe = &s.pipes[p->pipe];
    if (pipe->valid || !connectLocked(s)) return false;
    pipe->openAnswer = pipe->imageAnswer = -1;
    if (!sendMessage(s.fd, kOpOpen, uint8_t(p->pipe), nullptr, 0)) return false;
    // The boot-image pipe reaches the chip's boot ROM, which answers only
    // while the chip waits for an image.
    if (p->pipe == kCorvexConvergedTransportBootImagePipe) {
        const uint64_t generation = s.generation;
        if (!awaitAnswer(s, lock, pipe->openAnswer, generation, p->timeoutMs) || pipe->openAnswer != 0) return false;
    }
    pipe->params = *p;
    pipe->nextWriteStatus = 0;
    pipe->reads.clear();
    pipe->valid = true;
    *out = pipe;
    return true;
}

CCT_EXPORT bool CorvexConvergedTransportWrite(CorvexConvergedTransportRef pipe, void* buffer, uint32_t length,
                                              uint32_t* written, uint32_t, CorvexConvergedTransportReleaseFn release) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (written) *written = 0;
    if (!validPipe(s, pipe) || !buffer || length == 0 || length > pipe->params.maxTransferSize ||
        length > kMaxMessage - 2 || s.fd < 0)
        return false;
    if (!release) {
        void* copy = std::malloc(length);
        if (!copy) return false;
        std::memcpy(copy, buffer, length);
        buffer = copy;
        release = std::free;
    }
    s.writes.push_back({pipe, buffer, length, release});
    s.writable.notify_all();
    if (written) *written = length;
    return true;
}

CCT_EXPORT bool CorvexConvergedTransportFree(CorvexConvergedTransportRef* ref) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!ref || !validPipe(s, *ref)) return false;
    CorvexConvergedTransportPipe* pipe = *ref;
    pipe->valid = false;
    pipe->reads.clear();
    sendMessage(s.fd, kOpClose, uint8_t(pipe - s.pipes), nullptr, 0);
    *ref = nullptr;
    s.answered.notify_all();
    // Nothing needs the controller any more: let the connection go, so that
    // another process (the controller serves one host at a time) can reach
    // it. Queued writes fail; the next Create connects again.
    bool inUse = !s.blocks.empty();
    for (const auto& p : s.pipes) inUse = inUse || p.valid;
    if (!inUse && s.fd >= 0 && s.writes.empty()) {
        ::shutdown(s.fd, SHUT_RDWR);
        s.fd = -1;
        ++s.generation;
    }
    return true;
}

CCT_EXPORT bool CorvexConvergedTransportSendImage(CorvexConvergedTransportRef pipe, const void* image, uint32_t length,
                                                  uint32_t* status, uint32_t timeoutMs, uint32_t* reserved, void*) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    if (status) *status = kCorvexConvergedTransportNotPermitted;
    if (reserved) *reserved = 0;
    if (!validPipe(s, pipe) || !image || length == 0 || s.fd < 0) return false;
    const uint8_t number = uint8_t(pipe - s.pipes);
    pipe->imageAnswer = -1;
    const auto* bytes = static_cast<const uint8_t*>(image);
    for (uint32_t offset = 0; offset < length;) {
        const uint32_t piece = std::min<uint32_t>(length - offset, uint32_t(kMaxMessage - 2));
        if (!sendMessage(s.fd, kOpImage, number, bytes + offset, piece)) return false;
        offset += piece;
    }
    const uint8_t end[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    if (!sendMessage(s.fd, kOpImageEnd, number, end, sizeof end)) return false;
    if (!awaitAnswer(s, lock, pipe->imageAnswer, s.generation, timeoutMs)) return false;
    if (status) *status = uint32_t(pipe->imageAnswer);
    return pipe->imageAnswer == 0;
}

CCT_EXPORT bool CorvexConvergedTransportRead(CorvexConvergedTransportRef pipe, void* buffer, uint32_t size,
                                             uint32_t* received, uint32_t timeoutMs, void*) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    if (received) *received = 0;
    if (!validPipe(s, pipe) || !buffer || (pipe->params.options & kCorvexConvergedTransportOptionReads)) return false;
    const uint64_t generation = s.generation;
    auto ready = [&] { return !pipe->reads.empty() || !pipe->valid || s.generation != generation || s.fd < 0; };
    if (timeoutMs == kCorvexConvergedTransportWaitForever) s.answered.wait(lock, ready);
    else s.answered.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    if (!pipe->valid || pipe->reads.empty()) return false;
    std::string packet = std::move(pipe->reads.front());
    pipe->reads.pop_front();
    if (packet.size() > size) return false;
    std::memcpy(buffer, packet.data(), packet.size());
    if (received) *received = uint32_t(packet.size());
    return true;
}

CCT_EXPORT bool CorvexConvergedTransportIsValid(CorvexConvergedTransportRef pipe) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return validPipe(s, pipe);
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
