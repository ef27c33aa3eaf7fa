// Bytes from a host: H4 framing into the core (commands, ACL and SCO data of
// any shape), with a connected peer on the air so that data paths run, and
// the H5 and H4DS framings on the same bytes.
#include <cstddef>
#include <cstdint>

#include "platform/btcontroller/air_hub.h"
#include "platform/btcontroller/core.h"
#include "platform/btcontroller/framing.h"
#include "platform/btcontroller/hci.h"

using namespace tessel::btc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    size_t sink = 0;
    ControllerConfig peerCfg;
    peerCfg.address = *parseAddress("00:00:00:00:00:0B");
    Core* peerPtr = nullptr;
    Core* corePtr = nullptr;
    AirRouter router([&](int c, std::span<const uint8_t> f) {
        Core* to = c == 0 ? corePtr : peerPtr;
        if (to) to->fromAir(f); // delivered at once; depth stays small as cores answer only requests
    });
    Core core({}, [&](uint8_t, std::span<const uint8_t> p) { sink += p.size(); },
              [&](std::span<const uint8_t> f) { router.route(0, f); });
    Core peer(peerCfg, [&](uint8_t, std::span<const uint8_t> p) { sink += p.size(); },
              [&](std::span<const uint8_t> f) { router.route(1, f); });
    corePtr = &core;
    peerPtr = &peer;
    router.route(0, core.helloFrame());
    router.route(1, peer.helloFrame());
    // The peer is connectable and discoverable, so pages and inquiries find it.
    const uint8_t scan[] = {0x1A, 0x0C, 0x01, 0x03};
    peer.fromHost(hci::kCommand, scan);

    H4Framer h4;
    h4.setSinks([&](uint8_t t, std::span<const uint8_t> p) { core.fromHost(t, p); }, {});
    h4.received(input);
    core.advanceTo(60000);
    peer.advanceTo(60000);

    auto h5 = makeFramer(LineFraming::H5);
    h5->setSinks([&](uint8_t, std::span<const uint8_t> p) { sink += p.size(); },
                 [&](std::span<const uint8_t> b) { sink += b.size(); });
    h5->advanceTo(0);
    h5->received(input);
    h5->advanceTo(1000);

    auto h4ds = makeFramer(LineFraming::H4DS);
    h4ds->setSinks([&](uint8_t, std::span<const uint8_t> p) { sink += p.size(); },
                   [&](std::span<const uint8_t> b) { sink += b.size(); });
    h4ds->received(input);
    h4ds->advanceTo(1000);
    return sink == size_t(-1);
}
