// WiFiCommandQueue: opaque records in first-in first-out order, each with a
// process-wide sequence number, and one owner callback that runs the head
// record, through a run-loop source or directly. The head stays queued until
// its owner dequeues it; the dequeue starts the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/primlib/object.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

struct WiFiCommandQueue;

// The owner's callback: runs the head record. The queue does not act on the
// result.
using WiFiCommandQueueCallback = int32_t (*)(WiFiCommandQueue* queue, void* context);

inline constexpr int32_t kWiFiCommandQueueErrorRefused = -3902;
// Commands started inside the call that finished the previous one, at most.
inline constexpr long kWiFiCommandQueueRecurseLimit = 10;

struct WiFiCommandQueue final : tessel::prim::Object {
    static tessel::prim::TypeID staticTypeID();
    tessel::prim::TypeID typeID() const override { return staticTypeID(); }
    ~WiFiCommandQueue() override;

    // Blobs: 8-byte sequence number (host order) then the payload; head first.
    // An entry emptied by Remove is dropped at once.
    std::vector<std::vector<uint8_t>> records;
    long capacity = 0; // 0: no limit
    WiFiCommandQueueCallback callback = nullptr;
    void* context = nullptr; // not owned
    tessel::runloop::SourcePtr source;
    tessel::runloop::RunLoop* runLoop = nullptr; // not owned; null while unscheduled
    tessel::prim::Ref<tessel::prim::String> runLoopMode;
    tessel::runloop::TimerPtr retryTimer;
    bool retryTimerArmed = false;
    bool transactionOpen = false; // a process transaction is held while records exist
};

tessel::prim::TypeID WiFiCommandQueueGetTypeID();
WiFiCommandQueue* WiFiCommandQueueCreate(const void* allocator, long capacity);
// The next record of any queue gets 1 again, as in a new process. For tests.
void WiFiCommandQueueResetSequenceForTesting();
void WiFiCommandQueueSetCallback(WiFiCommandQueue* queue, WiFiCommandQueueCallback callback, void* context);
void WiFiCommandQueueScheduleWithRunLoop(WiFiCommandQueue* queue, tessel::runloop::RunLoop* runLoop,
                                         const tessel::prim::String* mode);
void WiFiCommandQueueUnscheduleFromRunLoop(WiFiCommandQueue* queue, tessel::runloop::RunLoop* runLoop,
                                           const tessel::prim::String* mode);
long WiFiCommandQueueGetCount(const WiFiCommandQueue* queue);
// 0 or -3902 (null payload, zero length, queue full).
int32_t WiFiCommandQueueEnqueue(WiFiCommandQueue* queue, const void* bytes, size_t length, uint64_t* sequence);
// The head payload (valid until the record is removed) and its size; 0 or
// -3902. `length` in: room the caller has; out: the payload size.
int32_t WiFiCommandQueuePeek(WiFiCommandQueue* queue, void** payload, size_t* length, uint64_t* sequence);
// Copies the head into the buffer when it fits, removes it in any case and
// starts the next record; the peek result.
int32_t WiFiCommandQueueDequeue(WiFiCommandQueue* queue, void* buffer, size_t length, uint64_t* sequence);
// Removes the record with that number (copied out when a buffer is given);
// 0 or -3902. Does not signal.
int32_t WiFiCommandQueueRemove(WiFiCommandQueue* queue, void* buffer, size_t length, uint64_t sequence);
void WiFiCommandQueueSignal(WiFiCommandQueue* queue, int deferred);
void WiFiCommandQueueStartRetryTimer(WiFiCommandQueue* queue);
void WiFiCommandQueueStopRetryTimer(WiFiCommandQueue* queue);
