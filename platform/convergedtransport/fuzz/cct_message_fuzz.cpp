// Messages from the controller to the converged transport library: reads,
// failures, holds, events and time-sync records, on open and unknown pipes.
#include <cstdlib>
#include <initializer_list>

#include "platform/convergedtransport/converged_transport.h"
#include "platform/convergedtransport/converged_transport_internal.h"

namespace {

void onRead(void*, uint32_t, uint8_t* buffer, uint32_t length) {
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < length; ++i) sink = sink ^ buffer[i];
    std::free(buffer);
}
void onComplete(void*, uint32_t) {}
void onEvent(void*, uint32_t, const char* reason, uint32_t) {
    volatile size_t n = 0;
    while (reason[n]) n = n + 1;
}
void onClock(void*, const CorvexConvergedTransportClockAlignEvent*) {}
void inlineAsync(void*, void (*work)(void*), void* arg) { work(arg); }

bool setUp() {
    for (uint32_t pipe : {2u, 3u, 4u}) {
        CorvexConvergedTransportParameters p;
        CorvexConvergedTransportInitParameters(&p);
        p.pipe = pipe;
        p.options |= kCorvexConvergedTransportOptionReads;
        p.read = onRead;
        p.complete = onComplete;
        tessel::cct::markPipeOpenForTesting(p);
    }
    // The boot-image pipe and the bring-up tool's HCI pipe keep their
    // packets for Read.
    for (uint32_t pipe : {1u, 5u}) {
        CorvexConvergedTransportParameters p;
        CorvexConvergedTransportInitParameters(&p);
        p.pipe = pipe;
        tessel::cct::markPipeOpenForTesting(p);
    }
    static int queue;
    CorvexConvergedTransportRegisterEventBlockQ(&queue, inlineAsync, onEvent, nullptr);
    CorvexConvergedTransportRegisterClockAlignEventBlockQ(&queue, inlineAsync, onClock, nullptr);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    (void)ready;
    if (size > tessel::cct::kMaxMessage) return 0;
    tessel::cct::handleControllerMessage(-1, data, size);
    return 0;
}
