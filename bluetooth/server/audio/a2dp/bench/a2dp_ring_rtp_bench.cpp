// A minute of SBC (44.1 kHz stereo, bitpool 53: 119-byte frames, encoded
// once with libsbc) through the plug-in's output ring into RTP-sized
// packets of 7 frames, as the media path takes it, beside a plain memcpy of
// the same frames into the same packets, in the same run:
//
//   BM_MemcpyFramesToPackets / BM_RingFramesToPackets / BM_RingFramesToRtpPackets
//
// The last also stamps each packet from the media clock and makes the RTP
// packet the stack sends (header, frame count), as the send path does.
//
// The ring side writes each frame as a record (the plug-in's part) and
// reads it back into the packet (the daemon's), with the ring's header
// checks and atomic fill on both. `x_memcpy` is its time over the
// baseline's.
#include <benchmark/benchmark.h>
#include <sbc/sbc.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "bluetooth/server/audio/a2dp/a2dp_media_clock.h"
#include "bluetooth/server/audio/a2dp/a2dp_media_packet.h"
#include "bluetooth/server/audio/devices/audio_ring_buffer.h"

namespace {

constexpr size_t kFramesPerPacket = 7;
constexpr size_t kRtpHeader = 13; // RTP header and the SBC media payload header
constexpr size_t kRingCapacity = 64 * 1024;
double g_memcpyNsPerIteration = 0;

struct Minute {
    std::vector<uint8_t> bytes;
    size_t frameLength = 0;
    size_t frames = 0;
};

const Minute& minuteOfSBC() {
    static const Minute minute = [] {
        Minute m;
        sbc_t sbc;
        sbc_init(&sbc, 0);
        sbc.frequency = SBC_FREQ_44100;
        sbc.mode = SBC_MODE_JOINT_STEREO;
        sbc.subbands = SBC_SB_8;
        sbc.blocks = SBC_BLK_16;
        sbc.allocation = SBC_AM_LOUDNESS;
        sbc.bitpool = 53;
        sbc.endian = SBC_LE;
        const size_t codesize = sbc_get_codesize(&sbc);
        m.frameLength = sbc_get_frame_length(&sbc);
        const size_t samples = 44100 * 60;
        std::vector<int16_t> pcm(samples * 2);
        for (size_t i = 0; i < samples; ++i)
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / 44100));
        const auto* in = reinterpret_cast<const uint8_t*>(pcm.data());
        const size_t inBytes = pcm.size() * sizeof(int16_t);
        std::vector<uint8_t> frame(m.frameLength);
        for (size_t off = 0; off + codesize <= inBytes; off += codesize) {
            ssize_t written = 0;
            if (sbc_encode(&sbc, in + off, codesize, frame.data(), frame.size(), &written) <= 0) break;
            m.bytes.insert(m.bytes.end(), frame.begin(), frame.begin() + written);
            ++m.frames;
        }
        sbc_finish(&sbc);
        return m;
    }();
    return minute;
}

void BM_MemcpyFramesToPackets(benchmark::State& state) {
    const Minute& m = minuteOfSBC();
    std::vector<uint8_t> packet(kRtpHeader + kFramesPerPacket * m.frameLength);
    size_t packets = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t f = 0; f < m.frames; f += kFramesPerPacket) {
            const size_t n = std::min(kFramesPerPacket, m.frames - f);
            for (size_t k = 0; k < n; ++k)
                std::memcpy(packet.data() + kRtpHeader + k * m.frameLength, m.bytes.data() + (f + k) * m.frameLength,
                            m.frameLength);
            benchmark::DoNotOptimize(packet.data());
            ++packets;
        }
        g_memcpyNsPerIteration = double(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.bytes.size()));
    state.counters["packets"] = double(packets) / double(state.iterations());
}

// With `rtp`, each packet is also stamped and made into the stack's packet.
void ringFramesToPackets(benchmark::State& state, bool rtp) {
    const Minute& m = minuteOfSBC();
    const size_t regionSize = kelp::BT::AudioRingBuffer::kHeaderSize + kRingCapacity;
    auto* region = static_cast<uint8_t*>(::operator new(regionSize, std::align_val_t(64)));
    kelp::BT::AudioRingBuffer::initialize(region, regionSize);
    kelp::BT::AudioRingBuffer writer, reader;
    writer.attach(region, regionSize);
    reader.attach(region, regionSize);
    std::vector<uint8_t> packet(kRtpHeader + kFramesPerPacket * m.frameLength);
    double ns = 0;
    kelp::A2DPMediaClock clock(kelp::HostTimebase{1, 1});
    clock.readRequested(0);
    ZB_AVDTP_MEDIA_PACKET media{};
    uint16_t sequence = 1;
    uint64_t now = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t f = 0; f < m.frames; f += kFramesPerPacket) {
            const size_t n = std::min(kFramesPerPacket, m.frames - f);
            for (size_t k = 0; k < n; ++k)
                writer.writeRecord(m.bytes.data() + (f + k) * m.frameLength, m.frameLength);
            for (size_t k = 0; k < n; ++k)
                reader.readRecord(packet.data() + kRtpHeader + k * m.frameLength, m.frameLength);
            if (rtp) {
                // 20.32 ms of ticks (1 ns each) a packet.
                now += 20317000;
                const uint64_t timestamp = clock.stamp(now, nullptr);
                kelp::A2DPMediaPacket::make(sequence++, timestamp, uint32_t(n), packet.data() + kRtpHeader,
                                            n * m.frameLength, &media);
                benchmark::DoNotOptimize(&media);
            }
            benchmark::DoNotOptimize(packet.data());
        }
        ns += double(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.bytes.size()));
    if (state.iterations() > 0 && g_memcpyNsPerIteration > 0)
        state.counters["x_memcpy"] = ns / double(state.iterations()) / g_memcpyNsPerIteration;
    ::operator delete(region, std::align_val_t(64));
}

void BM_RingFramesToPackets(benchmark::State& state) {
    ringFramesToPackets(state, false);
    state.SetLabel("vs BM_MemcpyFramesToPackets");
}
void BM_RingFramesToRtpPackets(benchmark::State& state) {
    ringFramesToPackets(state, true);
    state.SetLabel("vs BM_MemcpyFramesToPackets");
}

} // namespace

BENCHMARK(BM_MemcpyFramesToPackets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingFramesToPackets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingFramesToRtpPackets)->Unit(benchmark::kMillisecond);
