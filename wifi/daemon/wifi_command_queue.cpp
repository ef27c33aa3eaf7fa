#include "wifi/daemon/wifi_command_queue.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_process_transactions.h"

using namespace tessel;

namespace {

// One counter for every queue of the process: the first record gets 1.
std::atomic<uint64_t> gSequence{0};

constexpr double kNeverSeconds = 315360000.0; // ten 365-day years
constexpr double kRetryDelaySeconds = 0.5;

runloop::Duration seconds(double s) {
    return std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(s));
}

uint64_t sequenceOf(const std::vector<uint8_t>& blob) {
    uint64_t sequence = 0;
    std::memcpy(&sequence, blob.data(), sizeof sequence);
    return sequence;
}

void openTransaction(WiFiCommandQueue* queue) {
    if (queue->transactionOpen) return;
    queue->transactionOpen = true;
    WiFiProcessTransactionBegin();
}

void closeTransaction(WiFiCommandQueue* queue) {
    if (!queue->transactionOpen) return;
    queue->transactionOpen = false;
    WiFiProcessTransactionEnd();
}

// __WiFiCommandQueueCallback
int32_t queueCallback(WiFiCommandQueue* queue) {
    if (queue->records.empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s:%d queue is EMPTY!!!!\n", "__WiFiCommandQueueCallback", __LINE__);
        return 0;
    }
    if (queue->callback) queue->callback(queue, queue->context);
    return 0;
}

} // namespace

prim::TypeID WiFiCommandQueue::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiCommandQueue");
    return id;
}

prim::TypeID WiFiCommandQueueGetTypeID() { return WiFiCommandQueue::staticTypeID(); }

WiFiCommandQueue::~WiFiCommandQueue() {
    if (source) source->invalidate();
    if (retryTimer) retryTimer->invalidate();
    closeTransaction(this);
}

WiFiCommandQueue* WiFiCommandQueueCreate(const void* /*allocator*/, long capacity) {
    auto queue = prim::make<WiFiCommandQueue>();
    queue->capacity = capacity;
    if (capacity > 0) queue->records.reserve(static_cast<size_t>(capacity));
    WiFiCommandQueue* raw = queue.get();
    // The source and timer call back with a plain pointer; the finaliser
    // invalidates both, so neither outlives the queue.
    queue->source = runloop::Source::create([raw] { queueCallback(raw); });
    queue->retryTimer = runloop::Timer::create(runloop::Clock::now() + seconds(kNeverSeconds), seconds(kNeverSeconds),
                                               [raw](runloop::Timer&) {
                                                   // __WiFiCommandQueueTimerCallback
                                                   raw->retryTimerArmed = false;
                                                   WiFiLoggingPrint(kWiFiLogNotice, "%s: retrying command\n",
                                                                    "__WiFiCommandQueueTimerCallback");
                                                   queueCallback(raw);
                                               });
    if (!queue->source || !queue->retryTimer) return nullptr;
    return queue.detach();
}

void WiFiCommandQueueSetCallback(WiFiCommandQueue* queue, WiFiCommandQueueCallback callback, void* context) {
    if (!queue) return;
    queue->callback = callback;
    queue->context = context;
}

void WiFiCommandQueueScheduleWithRunLoop(WiFiCommandQueue* queue, runloop::RunLoop* runLoop,
                                         const prim::String* mode) {
    if (!queue || !runLoop || !mode) return;
    runLoop->addSource(queue->source, mode->value());
    runLoop->addTimer(queue->retryTimer, mode->value());
    queue->runLoop = runLoop;
    queue->runLoopMode = prim::Ref<prim::String>::retain(const_cast<prim::String*>(mode));
}

void WiFiCommandQueueUnscheduleFromRunLoop(WiFiCommandQueue* queue, runloop::RunLoop* runLoop,
                                           const prim::String* mode) {
    if (!queue || !runLoop || !mode) return;
    runLoop->removeSource(queue->source, mode->value());
    runLoop->removeTimer(queue->retryTimer, mode->value());
    queue->runLoop = nullptr;
    queue->runLoopMode = nullptr;
}

long WiFiCommandQueueGetCount(const WiFiCommandQueue* queue) {
    return queue ? static_cast<long>(queue->records.size()) : 0;
}

void WiFiCommandQueueResetSequenceForTesting() { gSequence = 0; }

int32_t WiFiCommandQueueEnqueue(WiFiCommandQueue* queue, const void* bytes, size_t length, uint64_t* sequence) {
    if (!queue || !bytes || length == 0) return kWiFiCommandQueueErrorRefused;
    if (queue->capacity > 0 && static_cast<long>(queue->records.size()) >= queue->capacity)
        return kWiFiCommandQueueErrorRefused;
    const bool wasEmpty = queue->records.empty();
    const uint64_t number = ++gSequence;
    std::vector<uint8_t> blob(sizeof number + length);
    std::memcpy(blob.data(), &number, sizeof number);
    std::memcpy(blob.data() + sizeof number, bytes, length);
    queue->records.push_back(std::move(blob));
    if (sequence) *sequence = number;
    if (wasEmpty) {
        openTransaction(queue);
        WiFiCommandQueueSignal(queue, 1);
    }
    return 0;
}

int32_t WiFiCommandQueuePeek(WiFiCommandQueue* queue, void** payload, size_t* length, uint64_t* sequence) {
    if (!queue || !payload || !length || queue->records.empty()) return kWiFiCommandQueueErrorRefused;
    auto& head = queue->records.front();
    const size_t size = head.size() - sizeof(uint64_t);
    if (size == 0 || *length < size) return kWiFiCommandQueueErrorRefused;
    *payload = head.data() + sizeof(uint64_t);
    *length = size;
    if (sequence) *sequence = sequenceOf(head);
    return 0;
}

int32_t WiFiCommandQueueDequeue(WiFiCommandQueue* queue, void* buffer, size_t length, uint64_t* sequence) {
    if (!queue || queue->records.empty()) return kWiFiCommandQueueErrorRefused;
    void* payload = nullptr;
    size_t size = length;
    int32_t result = buffer ? WiFiCommandQueuePeek(queue, &payload, &size, sequence) : kWiFiCommandQueueErrorRefused;
    if (result == 0) std::memcpy(buffer, payload, size);
    queue->records.erase(queue->records.begin());
    if (queue->records.empty()) closeTransaction(queue);
    WiFiCommandQueueSignal(queue, 0);
    return result;
}

int32_t WiFiCommandQueueRemove(WiFiCommandQueue* queue, void* buffer, size_t length, uint64_t sequence) {
    if (!queue) return kWiFiCommandQueueErrorRefused;
    for (auto it = queue->records.begin(); it != queue->records.end(); ++it) {
        if (sequenceOf(*it) != sequence) continue;
        const size_t size = it->size() - sizeof(uint64_t);
        if (buffer) std::memcpy(buffer, it->data() + sizeof(uint64_t), std::min(size, length));
        queue->records.erase(it);
        if (queue->records.empty()) closeTransaction(queue);
        return 0;
    }
    return kWiFiCommandQueueErrorRefused;
}

void WiFiCommandQueueSignal(WiFiCommandQueue* queue, int deferred) {
    if (!queue) return;
    const long count = static_cast<long>(queue->records.size());
    if (count == 0) return;
    if (count <= kWiFiCommandQueueRecurseLimit && !deferred) {
        queueCallback(queue);
        return;
    }
    // One line: the log function already puts its copy in the system log.
    if (count > kWiFiCommandQueueRecurseLimit)
        WiFiLoggingPrint(kWiFiLogError, "%s: command queue size %ld exceeding recurse limit of %ld. Back to runloop.\n",
                         "WiFiCommandQueueSignal", count, kWiFiCommandQueueRecurseLimit);
    if (!queue->source || !queue->runLoop) {
        queueCallback(queue);
        return;
    }
    if (queue->retryTimerArmed) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: timer is running. Will not signal queue\n", "WiFiCommandQueueSignal");
        return;
    }
    queue->source->signal();
    queue->runLoop->wakeUp();
}

void WiFiCommandQueueStartRetryTimer(WiFiCommandQueue* queue) {
    if (!queue || !queue->retryTimer) return;
    queue->retryTimer->setNextFireTime(runloop::Clock::now() + seconds(kRetryDelaySeconds));
    queue->retryTimerArmed = true;
}

void WiFiCommandQueueStopRetryTimer(WiFiCommandQueue* queue) {
    if (!queue || !queue->retryTimer) return;
    queue->retryTimer->setNextFireTime(runloop::Clock::now() + seconds(kNeverSeconds));
    queue->retryTimerArmed = false;
}
