// Arbitrary request bytes through the session interface's demultiplexer,
// without ports: the decoder must answer every malformed request with an
// interface code and never read outside the message.
//
// Input: byte 0 picks the routine id (0xfa300 + byte, so ids past the
// table are tried too), byte 1 the trailer (format, short or full); the
// rest is the message from its first byte. Out-of-line descriptors get
// real buffers of their stated size (capped), port names are cleared.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bluetooth/server/clients/bt_session_api.h"
#include "bluetooth/server/clients/routines.h"
#include "bluetooth/server/clients/session_server.h"
#include "bluetooth/server/core/session_wire.h"
#include "platform/mach/mig.h"
#include "platform/mach/port.h"

using namespace tessel::mach;

namespace {
constexpr uint32_t kMaxRegion = 4096;

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    // Regions are the harness's own buffers: it frees them itself.
    kelp::session::setRegionReleaserForTesting([](uint64_t, uint32_t) {});
    BTSession session = 0;
    BTSessionAttach("fuzz", &session);
    BTLocalDevice device = 0;
    BTLocalDeviceGetDefault(session, &device);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUp();
    if (size < 2) return 0;
    const MsgId id = kelp::wire::kFirstRoutine + data[0];
    const uint8_t trailerKind = data[1];
    data += 2;
    size -= 2;
    size = std::min<size_t>(size, kelp::wire::kMaxMessageSize);
    if (size < sizeof(MessageHeader)) return 0;

    std::vector<uint8_t> message(kelp::wire::padded(uint32_t(size)) + sizeof(AuditTrailer), 0);
    std::memcpy(message.data(), data, size);
    auto* h = reinterpret_cast<MessageHeader*>(message.data());
    h->size = MsgSize(size);
    h->id = id;
    h->remotePort = kPortNull;
    h->localPort = kPortNull;

    // Descriptors as the kernel would leave them: regions mapped, ports named.
    std::vector<std::vector<uint8_t>> regions;
    if (isComplex(h->bits) && size >= 28) {
        uint32_t count = kelp::wire::get<uint32_t>(message.data(), 24);
        size_t pos = 28;
        for (uint32_t i = 0; i < count && i < 4 && pos + 12 <= size; ++i) {
            uint8_t type = message[pos + 11];
            if (type == kPortDescriptor) {
                kelp::wire::put<uint32_t>(message.data(), pos, 0);
                pos += sizeof(PortDescriptor);
            } else if (pos + sizeof(OOLDescriptor) <= size) {
                auto d = kelp::wire::get<OOLDescriptor>(message.data(), pos);
                d.size = std::min(d.size, kMaxRegion);
                regions.emplace_back(d.size ? d.size : 1, 0xa5);
                d.address = d.size ? uint64_t(uintptr_t(regions.back().data())) : 0;
                kelp::wire::put(message.data(), pos, d);
                pos += sizeof(OOLDescriptor);
            } else {
                break;
            }
        }
    }

    AuditTrailer t{};
    t.type = (trailerKind & 1) ? 1 : kTrailerFormat0;
    t.size = (trailerKind & 2) ? 20 : sizeof(AuditTrailer);
    t.audit.val[5] = uint32_t(getpid());
    std::memcpy(message.data() + kelp::wire::padded(uint32_t(size)), &t, sizeof t);

    std::vector<uint64_t> reply((kelp::wire::kMaxMessageSize + 64) / 8, 0);
    auto* r = reinterpret_cast<MessageHeader*>(reply.data());
    kelp::SessionServerDemux(h, r);
    if (r->size > kelp::wire::kMaxMessageSize) std::abort();
    if (isComplex(r->bits) && r->size == kelp::wire::kListReplySize) {
        auto d = kelp::wire::get<OOLDescriptor>(reply.data(), 28);
        if (d.address) vmDeallocate(d.address, d.size);
    }
    return 0;
}
