// A stream of media packets (RTP header, SBC payload header, five SBC
// frames of a tone) through AVDTP_SendMediaPacket, beside the same packets
// written with ZB_L2CAP_WriteMBUF on the same media channel in the same run:
// AVDTP's share of the send path is the difference. Each write completes
// through the dispatcher before the next; the channel's transmit queue is
// emptied after every batch (no controller takes the frames).
#include <benchmark/benchmark.h>

#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/l2cap/tests/l2cap_open_channel.h"
#include "bluetooth/stack/profiles/avdtp/avdtp.h"
#include "bluetooth/stack/profiles/avdtp/fuzz/avdtp_fuzz_setup.h"
#include "bluetooth/stack/profiles/avdtp/tests/system/sbc_tone.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr int kBatch = 8;   // packets between two emptyings of the queue
constexpr int kFrames = 5;  // SBC frames per packet

struct Setup {
    bool ok = false;
    uint16_t stream = 0;
    uint16_t mediaCid = 0;
    ZB_AVDTP_MEDIA_PACKET packet{};
    std::vector<uint8_t> frames;
    uint8_t codec[4];
    ZB_AVDTP_CAP caps[3];
};

// Built once: AVDTP with a streaming stream on a basic-mode media channel
// of an ACL link.
Setup& setup() {
    static Setup s = [] {
        Setup s;
        uint8_t seid = 0;
        uint16_t handle = 0;
        if (!avdtp_fuzz::bringUp(true, false, 672, s.codec, s.caps, &seid, &handle)) return s;
        const uint8_t address[6] = {0, 0x1B, 0xDC, 0, 0, 1};
        ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(address, ZB_HCI_CONN_CONNECTED);
        if (acl == nullptr) return s;
        acl->acl.refCount = 1;
        s.mediaCid = l2cap_test::openBasicChannelForTesting(acl, 0x0077, 895, kBatch + 1);
        if (s.mediaCid == 0) return s;
        if (ZB_AVDTP_FastConnectSetConfig(handle, 1, seid, s.caps, 2, &s.stream, s.mediaCid) != ZB_OK) return s;
        // The sink starts the stream; the module answers it itself.
        const uint8_t start[3] = {0x00, 0x07, uint8_t(seid << 2)};
        ZB_AVDTP_SignalingRecvIndForTesting(avdtp_fuzz::kCid, start, sizeof start);
        avdtp_fuzz::pump();
        if (ZB_AVDTP_StreamStateForTesting(s.stream) != 4) return s;
        avdtp_test::SbcTone tone(avdtp_test::kSbcConfig, sizeof avdtp_test::kSbcConfig);
        s.frames = tone.frames(kFrames);
        if (s.frames.empty()) return s;
        s.packet.rtpHeader[0] = 0x80;
        s.packet.rtpHeader[1] = 0x60;
        s.packet.payloadHeader = kFrames;
        s.packet.length = uint16_t(s.frames.size());
        s.packet.payload = s.frames.data();
        s.ok = true;
        return s;
    }();
    return s;
}

int64_t packetBytes(const Setup& s) { return int64_t(sizeof s.packet.rtpHeader) + 1 + s.packet.length; }

void BM_AvdtpSendMediaPacket(benchmark::State& state) {
    state.SetLabel("vs BM_L2capWriteMbufBaseline; goal <= 3x");
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("AVDTP stream bring-up failed");
        return;
    }
    uint16_t seq = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            ++seq;
            s.packet.rtpHeader[2] = uint8_t(seq >> 8);
            s.packet.rtpHeader[3] = uint8_t(seq);
            const ZB_STATUS status = AVDTP_SendMediaPacket(s.stream, &s.packet);
            if (status != ZB_OK) {
                state.SkipWithError("AVDTP_SendMediaPacket refused a packet");
                return;
            }
            ZB_Dispatch_Run(); // the write's completion frees the buffer
        }
        BT_L2CAP_Queue_Flush(s.mediaCid);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBatch * packetBytes(s));
}
BENCHMARK(BM_AvdtpSendMediaPacket);

bool gWritten = false;
void written(uint16_t, ZB_MBUF*, uint16_t, ZB_STATUS) { gWritten = true; }

void BM_L2capWriteMbufBaseline(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("AVDTP stream bring-up failed");
        return;
    }
    uint8_t rtp[12];
    for (size_t i = 0; i < sizeof rtp; ++i) rtp[i] = s.packet.rtpHeader[i];
    uint8_t payloadHeader = kFrames;
    ZB_MBUF_Storage storage{};
    ZB_MBUF* buffer = &storage.header;
    uint16_t seq = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            ++seq;
            rtp[2] = uint8_t(seq >> 8);
            rtp[3] = uint8_t(seq);
            ZB_MBUF_Init(buffer, 3);
            ZB_MBUF_Append(buffer, rtp, sizeof rtp, ZB_MBUF_REF);
            ZB_MBUF_Append(buffer, &payloadHeader, 1, ZB_MBUF_REF);
            ZB_MBUF_Append(buffer, s.frames.data(), uint16_t(s.frames.size()), ZB_MBUF_REF);
            gWritten = false;
            if (ZB_L2CAP_WriteMBUF(written, s.mediaCid, nullptr, buffer, false) != ZB_OK) {
                state.SkipWithError("ZB_L2CAP_WriteMBUF refused a packet");
                return;
            }
            ZB_Dispatch_Run();
            if (!gWritten) {
                state.SkipWithError("the write did not complete");
                return;
            }
            ZB_MBUF_Reset(buffer);
        }
        BT_L2CAP_Queue_Flush(s.mediaCid);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBatch * packetBytes(s));
}
BENCHMARK(BM_L2capWriteMbufBaseline);

} // namespace
