// Has the stand-in media service (kelpserv-avrcp-test) send `events`, one
// way, to every other client (the agents), through a connection of the
// caller's own; false when the service did not answer.
#pragma once

#include "bluetooth/server/clients/hopwire_service_connection.h"

namespace kelp::testing {

inline bool emitMediaServiceEvents(const tessel::hopwire::Ref<tessel::hopwire::Array>& events) {
    namespace hw = tessel::hopwire;
    HopwireServiceConnection tester(nullptr, nullptr, "com.corvex.Kelpserv.avrcp");
    tester.resume();
    bool answered = false;
    tester.sendMessageSync("TestEmit", hw::dict({{"kEvents", events}}),
                           [&](const hw::Ref<hw::Object>& r) { answered = !tessel::prim::cast<hw::Error>(r); });
    tester.cancel();
    return answered;
}

} // namespace kelp::testing
