// Kernel event messages as the driver (or anything that reaches the event
// socket) may send them: every event number, any payload, any claimed size.
// The message's interface name is set to the session's so that the decoders
// are reached; the driver requests some events make answer with failure or
// with bytes taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_events.h"
#include "wifi/driverapi/corvex80211_requests.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t used = 0;
};

// Answers from the rest of the input, or a failure once it is used up.
int32_t transport(void* context, uint32_t, Corvex80211Request* request) {
    auto* in = static_cast<Input*>(context);
    if (in->used >= in->size) return 5;
    uint8_t control = in->data[in->used++];
    if (control & 1) return 16;
    request->value = control >> 1;
    auto* buffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(request->data));
    if (buffer && request->length) {
        size_t n = std::min<size_t>({request->length, in->size - in->used, 64});
        std::memcpy(buffer, in->data + in->used, n);
        in->used += n;
    }
    return 0;
}

void ignore(int32_t, CorvexSessionRef, uint32_t, void* data, uint32_t length, void*) {
    // Touch what a raw event hands out, so a bad length shows.
    if (data && length != 8) {
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < length; ++i) sum = uint8_t(sum + static_cast<uint8_t*>(data)[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 40) return 0;
    std::vector<uint8_t> message(data, data + std::min<size_t>(size, kCorvex80211EventMaxRead));
    std::memset(message.data() + 24, 0, 16);
    std::memcpy(message.data() + 24, "en0", 3);
    Input in{data, size, message.size()};
    CorvexSession session;
    session.requestSocket = 0;
    std::memcpy(session.interfaceName, "en0", 3);
    std::memset(session.monitoredEvents, 0xFF, sizeof(session.monitoredEvents));
    session.eventCallback = &ignore;
    _setRequestTransport(&session, &transport, &in);
    // Some messages find an asynchronous scan or association pending.
    if (data[16] & 1) {
        session.scanThread = std::this_thread::get_id();
        session.scanPending = data[16] & 2;
        session.scansLeft = 1;
    }
    if (data[16] & 4) {
        session.associationParameters = tessel::prim::Dictionary::make();
        session.associationThread = std::this_thread::get_id();
    }
    _eventRead(&session, message.data(), message.size());
    session.requestSocket = -1;
    return 0;
}
