// The controller's timing events as time synchronisation takes them. The
// input is a list of events, each a byte naming it:
//   'g' GPIO toggle: host time (8 bytes), domain time (8 bytes), little-endian
//   'e' a packet enqueued
//   't' transmit complete: count, flags, then the packed records as the
//       controller sends them (11 bytes each)
//   'r' the delayed speed steps run
// against one manager of link 0x0042 on a host whose clock follows the
// toggles.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "bluetooth/server/audio/clockalign/audio_clock_align_manager.h"

using namespace kelp;

namespace {

struct Host : AudioClockAlignHost {
    uint64_t clock = 0;
    uint64_t context = 1;
    std::vector<std::function<void()>> later;
    uint64_t now() override { return clock; }
    float ticksToTime(uint64_t ticks, uint32_t unit) override {
        return unit == 0 ? float(ticks) / 1e9f : unit == 1 ? float(ticks) / 1e6f : unit == 2 ? float(ticks) / 1e3f : 0;
    }
    uint16_t linkHandle() override { return 0x0042; }
    void configureAudioSyncReport(uint8_t, uint8_t, uint16_t, uint8_t, uint8_t) override {}
    void setDeliverySpeed(uint16_t, float modifier) override {
        if (!(modifier >= 0.9f && modifier <= 1.1f)) __builtin_trap();
    }
    void addDeliveryStats(float, float) override {}
    bool lowLatencyMode() override { return false; }
    bool isCurrentClockAlignContext(uint64_t id) override { return id == context; }
    void runAfter(uint64_t, std::function<void()> block) override {
        if (later.size() < 64) later.push_back(std::move(block));
    }
};

uint64_t u64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Host host;
    AudioClockAlignManager manager(host, 5, 1, tessel::clockalign::ClockManager::sharedClockManager());
    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        if (op == 'g' && size - at >= 16) {
            const uint64_t h = u64(data + at);
            if (h > host.clock) host.clock = h;
            manager.gpioToggle(h, u64(data + at + 8), 0);
            at += 16;
        } else if (op == 'e') {
            manager.packetEnqueued();
        } else if (op == 't' && size - at >= 2) {
            const uint8_t count = data[at];
            const uint8_t flags = data[at + 1];
            at += 2;
            std::vector<AudioTxCompleteEntry> entries;
            if (!AudioTxCompleteEntry::parse(data + at, size - at, count, &entries)) break;
            at += size_t(count) * AudioTxCompleteEntry::kWireSize;
            manager.transmitComplete(count, flags, entries);
        } else if (op == 'r') {
            auto blocks = std::move(host.later);
            host.later.clear();
            for (auto& b : blocks) b();
        } else {
            break;
        }
    }
    return 0;
}
