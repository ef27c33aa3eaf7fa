// A scripted peer below RFCOMM for the unit tests: the L2CAP channel, the
// policy manager and the device manager as fakes, and helpers that speak
// the peer's side of the RFCOMM frames.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "bluetooth/stack/rfcomm/zb_rfcomm.h"
#include "bluetooth/stack/rfcomm/zb_rfcomm_frame.h"
#include "bluetooth/stack/support/support.h"

namespace rfcomm_test {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kAddress[6] = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
inline constexpr uint16_t kCid = 0x0141;

struct Lower {
    std::vector<Bytes> sent;        // every frame handed to L2CAP, in order
    std::deque<ZB_MBUF*> inFlight;  // frames L2CAP has not completed yet
    int connects = 0, disconnects = 0, forcedDisconnects = 0, purges = 0, freedChannels = 0, aclReleases = 0;
    std::vector<bool> accepts;
    uint16_t nextCid = kCid;
    uint16_t acceptMtu = 0;
    ZB_STATUS writeStatus = ZB_OK;
    ZB_STATUS policyStatus = ZB_OK;
    std::vector<uint32_t> policyPending;
    uint32_t nextPolicy = 100;
};
extern Lower g_lower;
extern uint64_t g_nowMs;

// Installs the fakes, a test clock and a fresh dispatcher.
void SetUpStack();
void TearDownStack();
// Advances the test clock and runs due dispatcher work.
void AdvanceTicks(uint32_t ticks);
// Completes every frame L2CAP holds and answers every pending policy check,
// until nothing is left.
void Pump();

// The peer's frames on a session where this side's initiator flag is
// `localInitiator`.
Bytes PeerFrame(bool localInitiator, uint8_t dlci, uint8_t control, bool pf, const Bytes& info = {},
                int credits = -1);
Bytes PeerMux(bool localInitiator, uint8_t type, bool isCommand, const Bytes& values);
void Receive(const Bytes& frame, uint16_t cid = kCid);

// Decoded sent frame i (credit flow assumed so credit frames parse).
ZB_RFCOMM_PARSED_FRAME Parsed(size_t i);
// The multiplexer type octet and values of sent frame i (a UIH on DLCI 0).
Bytes MuxOf(size_t i);
size_t CountSent(uint8_t dlci, uint8_t control);

// What owner callbacks saw.
struct Owner {
    struct Confirm {
        uint16_t handle, frameSize;
        ZB_STATUS status;
    };
    std::vector<Confirm> confirms;
    std::vector<std::pair<uint16_t, ZB_STATUS>> disconnects;
    std::vector<Bytes> data;
    std::vector<uint16_t> indications; // connect indications: link handles
    std::vector<std::pair<uint16_t, ZB_STATUS>> writes;
    std::vector<void*> contextsSeen; // GetLinkInfo inside disconnect indications
};
extern Owner g_owner;
extern const ZB_RFCOMM_INDICATIONS kIndications;
void OnConfirm(uint16_t handle, uint16_t frameSize, ZB_STATUS status);
void OnConnectInd(const uint8_t* address, uint8_t channel, uint16_t frameSize, uint16_t handle);
void OnWriteBuffer(uint16_t handle, const uint8_t* data, uint16_t length, ZB_STATUS status);
void OnWriteMbuf(uint16_t handle, ZB_MBUF* buffer, ZB_STATUS status);

// Brings up an outgoing session and link to `channel` (this side the
// initiator) with credit flow and `peerCredits` initial credits; answers
// the link handle.
uint16_t OpenOutgoingLink(uint8_t channel, uint16_t frameSize = 127, uint8_t peerCredits = 7,
                          uint32_t bufferSize = 127 * 4);
// Brings up a session the peer opened (this side the responder).
void OpenIncomingSession(uint16_t cid = kCid);

} // namespace rfcomm_test
