// A client's message, as the connection decodes it, into the attribute
// service's dispatcher: the gate, check-in and check-out, and the handlers
// (scans, tags, clock alignment, debug commands, L2CAP channels and the
// rest) with whatever arguments come.
#include <cstddef>
#include <cstdint>

#include "bluetooth/server/clients/fuzz/fuzz_session_pair.h"
#include "bluetooth/server/clients/le_hopwire_session.h"

namespace {
using namespace kelp;

// One session for the whole run; its peer drops everything it is sent.
LeHopwireSession* session() {
    static LeHopwireSession* s = [] {
        AppManager::instance()->setPowerStateSource([] { return 1; });
        return new LeHopwireSession(0, fuzzing::serverEndOfPair(), tessel::dispatch::Queue::create("session"));
    }();
    return s;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    return kelp::fuzzing::receiveFrame(session(), bytes, size);
}
