// A minute of SBC (44.1 kHz stereo, bitpool 53: 119-byte frames, encoded
// once with libsbc) through the plug-in's output ring into RTP-sized
// packets of 7 frames, as the media path takes it: each frame written as a
// record (the plug-in's part) and read back into the packet (the daemon's),
// with the ring's header checks and atomic fill on both. With RTP, each
// packet is also stamped from the media clock and made into the RTP packet
// the stack sends (header, frame count), as the send path does.
//
// Beside each, in the same run, the same frames through a plain
// single-producer single-consumer ring of length-prefixed records (atomic
// head and tail) into the same packets; with RTP, each packet stamped on a
// plain running time line and its RTP header and frame count written by
// hand. Before timing, a minute through each is checked to give the same
// packets byte for byte.
#include <benchmark/benchmark.h>
#include <sbc/sbc.h>

#include <algorithm>
#include <atomic>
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

// Ours: the output ring with both ends attached to one region (as the
// plug-in and the daemon attach theirs), the media clock and the stack's
// packet maker.
class RingPath {
public:
    RingPath() : region_(static_cast<uint8_t*>(::operator new(kRegionSize, std::align_val_t(64)))) {
        kelp::BT::AudioRingBuffer::initialize(region_, kRegionSize);
        writer_.attach(region_, kRegionSize);
        reader_.attach(region_, kRegionSize);
        clock_.readRequested(0);
    }
    ~RingPath() { ::operator delete(region_, std::align_val_t(64)); }
    RingPath(const RingPath&) = delete;
    RingPath& operator=(const RingPath&) = delete;

    void writeFrame(const uint8_t* frame, size_t length) { writer_.writeRecord(frame, length); }
    void readFrame(uint8_t* out, size_t length) { reader_.readRecord(out, length); }
    void makePacket(uint64_t now, uint32_t frames, uint8_t* packet, size_t payloadLength) {
        const uint64_t timestamp = clock_.stamp(now, nullptr);
        kelp::A2DPMediaPacket::make(sequence_++, timestamp, frames, packet + kRtpHeader, payloadLength, &media_);
        benchmark::DoNotOptimize(&media_);
    }
    // The packet as it goes out: the made header and frame count, then
    // the payload it points at.
    void appendPacket(std::vector<uint8_t>* out, const uint8_t*, size_t) const {
        out->insert(out->end(), media_.rtpHeader, media_.rtpHeader + sizeof media_.rtpHeader);
        out->push_back(media_.payloadHeader);
        out->insert(out->end(), media_.payload, media_.payload + media_.length);
    }

private:
    static constexpr size_t kRegionSize = kelp::BT::AudioRingBuffer::kHeaderSize + kRingCapacity;
    uint8_t* region_;
    kelp::BT::AudioRingBuffer writer_, reader_;
    kelp::A2DPMediaClock clock_{kelp::HostTimebase{1, 1}};
    ZB_AVDTP_MEDIA_PACKET media_{};
    uint16_t sequence_ = 1;
};

// A single-producer single-consumer byte ring of records (a 16-bit
// little-endian length, then the bytes). Head and tail count the bytes ever
// written and read; only the producer moves head and only the consumer
// tail. The capacity is a power of two.
class PlainRecordRing {
public:
    explicit PlainRecordRing(size_t capacity) : data_(capacity), mask_(capacity - 1) {}

    bool write(const uint8_t* bytes, size_t n) {
        if (n > 0xFFFF) return false;
        const uint64_t head = head_.load(std::memory_order_relaxed);
        const uint64_t tail = tail_.load(std::memory_order_acquire);
        if (data_.size() - (head - tail) < n + 2) return false;
        const uint8_t length[2] = {uint8_t(n), uint8_t(n >> 8)};
        put(head, length, 2);
        put(head + 2, bytes, n);
        head_.store(head + 2 + n, std::memory_order_release);
        return true;
    }

    // One record into `out`: its length, or 0 when the ring is empty or the
    // record does not fit `outSize` (then it is dropped).
    size_t read(uint8_t* out, size_t outSize) {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        const uint64_t head = head_.load(std::memory_order_acquire);
        if (head - tail < 2) return 0;
        uint8_t length[2];
        get(tail, length, 2);
        const size_t n = length[0] | size_t(length[1]) << 8;
        if (n > outSize) {
            tail_.store(tail + 2 + n, std::memory_order_release);
            return 0;
        }
        get(tail + 2, out, n);
        tail_.store(tail + 2 + n, std::memory_order_release);
        return n;
    }

private:
    // Copies in and out, in two pieces where the bytes wrap.
    void put(uint64_t at, const uint8_t* src, size_t n) {
        const size_t offset = size_t(at & mask_);
        if (offset + n <= data_.size()) {
            std::memcpy(data_.data() + offset, src, n);
            return;
        }
        const size_t first = data_.size() - offset;
        std::memcpy(data_.data() + offset, src, first);
        std::memcpy(data_.data(), src + first, n - first);
    }
    void get(uint64_t at, uint8_t* dst, size_t n) const {
        const size_t offset = size_t(at & mask_);
        if (offset + n <= data_.size()) {
            std::memcpy(dst, data_.data() + offset, n);
            return;
        }
        const size_t first = data_.size() - offset;
        std::memcpy(dst, data_.data() + offset, first);
        std::memcpy(dst + first, data_.data(), n - first);
    }

    std::vector<uint8_t> data_;
    size_t mask_;
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) std::atomic<uint64_t> tail_{0};
};

// The plain side: that ring, a running time line in microseconds (ticks are
// nanoseconds), and the RTP header (version 2, payload type 96, no
// sources; timestamp in milliseconds) and SBC frame count written in front
// of the frames.
class PlainPath {
public:
    void writeFrame(const uint8_t* frame, size_t length) { ring_.write(frame, length); }
    void readFrame(uint8_t* out, size_t length) { ring_.read(out, length); }
    void makePacket(uint64_t now, uint32_t frames, uint8_t* packet, size_t) {
        micros_ += (now - lastTicks_) / 1000;
        lastTicks_ = now;
        const uint32_t timestamp = uint32_t(micros_ / 1000);
        uint8_t* h = packet;
        h[0] = 0x80;
        h[1] = 0x60;
        h[2] = uint8_t(sequence_ >> 8);
        h[3] = uint8_t(sequence_);
        h[4] = uint8_t(timestamp >> 24);
        h[5] = uint8_t(timestamp >> 16);
        h[6] = uint8_t(timestamp >> 8);
        h[7] = uint8_t(timestamp);
        h[8] = h[9] = h[10] = h[11] = 0;
        h[12] = uint8_t(frames);
        ++sequence_;
    }
    void appendPacket(std::vector<uint8_t>* out, const uint8_t* packet, size_t payloadLength) const {
        out->insert(out->end(), packet, packet + kRtpHeader + payloadLength);
    }

private:
    PlainRecordRing ring_{kRingCapacity};
    uint64_t lastTicks_ = 0;
    uint64_t micros_ = 0;
    uint16_t sequence_ = 1;
};

// One packet: the frames from `f` on (7, or what is left) through `path`
// into `packet`; with `rtp` it is stamped 20.32 ms (of 1 ns ticks) after
// the last and made. Its payload length.
template <typename Path>
size_t framesToPacket(Path& path, const Minute& m, size_t f, uint8_t* packet, bool rtp, uint64_t* now) {
    const size_t n = std::min(kFramesPerPacket, m.frames - f);
    for (size_t k = 0; k < n; ++k) path.writeFrame(m.bytes.data() + (f + k) * m.frameLength, m.frameLength);
    for (size_t k = 0; k < n; ++k) path.readFrame(packet + kRtpHeader + k * m.frameLength, m.frameLength);
    if (rtp) {
        *now += 20317000;
        path.makePacket(*now, uint32_t(n), packet, n * m.frameLength);
    }
    benchmark::DoNotOptimize(packet);
    return n * m.frameLength;
}

template <typename Path>
void framesToPackets(benchmark::State& state, bool rtp) {
    const Minute& m = minuteOfSBC();
    Path path;
    std::vector<uint8_t> packet(kRtpHeader + kFramesPerPacket * m.frameLength);
    uint64_t now = 0;
    for (auto _ : state)
        for (size_t f = 0; f < m.frames; f += kFramesPerPacket) framesToPacket(path, m, f, packet.data(), rtp, &now);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.bytes.size()));
}

// A minute through fresh paths of both kinds side by side: every packet the
// same, with `rtp` its header and frame count too.
bool samePackets(const Minute& m, bool rtp) {
    RingPath ours;
    PlainPath plain;
    std::vector<uint8_t> ourPacket(kRtpHeader + kFramesPerPacket * m.frameLength), plainPacket(ourPacket.size());
    std::vector<uint8_t> ourBytes, plainBytes;
    uint64_t ourNow = 0, plainNow = 0;
    for (size_t f = 0; f < m.frames; f += kFramesPerPacket) {
        const size_t length = framesToPacket(ours, m, f, ourPacket.data(), rtp, &ourNow);
        if (framesToPacket(plain, m, f, plainPacket.data(), rtp, &plainNow) != length) return false;
        ourBytes.clear();
        plainBytes.clear();
        if (rtp) {
            ours.appendPacket(&ourBytes, ourPacket.data(), length);
            plain.appendPacket(&plainBytes, plainPacket.data(), length);
        } else {
            ourBytes.assign(ourPacket.begin() + kRtpHeader, ourPacket.begin() + kRtpHeader + length);
            plainBytes.assign(plainPacket.begin() + kRtpHeader, plainPacket.begin() + kRtpHeader + length);
        }
        if (ourBytes != plainBytes) return false;
    }
    return m.frames > 0;
}

void BM_RingFramesToPackets(benchmark::State& state) {
    framesToPackets<RingPath>(state, false);
    state.SetLabel("vs BM_PlainRingFramesToPackets; goal <= 3x");
}
void BM_RingFramesToRtpPackets(benchmark::State& state) {
    framesToPackets<RingPath>(state, true);
    state.SetLabel("vs BM_PlainRingFramesToRtpPackets; goal <= 3x");
}

void plainFramesToPackets(benchmark::State& state, bool rtp) {
    if (!samePackets(minuteOfSBC(), rtp)) {
        state.SkipWithError("the plain ring's packets differ from the output ring's");
        return;
    }
    framesToPackets<PlainPath>(state, rtp);
}
void BM_PlainRingFramesToPackets(benchmark::State& state) { plainFramesToPackets(state, false); }
void BM_PlainRingFramesToRtpPackets(benchmark::State& state) { plainFramesToPackets(state, true); }

} // namespace

BENCHMARK(BM_RingFramesToPackets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingFramesToRtpPackets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRingFramesToPackets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRingFramesToRtpPackets)->Unit(benchmark::kMillisecond);
