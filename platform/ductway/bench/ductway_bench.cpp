// Bytes through a Ductway channel beside a raw socketpair carrying the same
// bytes, in the same run: one thread fills the transmit ring (a sync every
// half ring), takes the slots on the other port and gives them back, as the
// pipe platform and its client do; the baseline writes the same chunks to
// one end of a socketpair and reads them from the other.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/ductway/ductway.h"

using namespace tessel::ductway;

namespace {

constexpr size_t kChunk = 2048;
constexpr size_t kTotal = 8 << 20;

struct Pair {
    std::unique_ptr<Controller> controller = Controller::create();
    Uuid instance{};
    std::unique_ptr<Channel> provider, client;

    Pair() {
        Uuid id{};
        controller->registerProvider(NexusAttributes{}, "bench", 0, &id);
        controller->allocInstance(id, &instance);
        controller->bindPortToPid(instance, kProviderPort, ::getpid());
        controller->bindPortToPid(instance, kClientPort, ::getpid());
        ChannelAttributes attributes;
        attributes.set(ChannelAttribute::NoAutoSync, 1);
        provider = Channel::open(instance, kProviderPort, attributes);
        client = Channel::open(instance, kClientPort, attributes);
    }
};

void BM_DuctwayChannel(benchmark::State& state) {
    Pair pair;
    if (!pair.provider || !pair.client) {
        state.SkipWithError("no channel");
        return;
    }
    std::vector<uint8_t> source(kChunk, 0x5A), sink(kChunk);
    Ring& tx = pair.provider->txRing();
    Ring& rx = pair.client->rxRing();
    const uint32_t batch = tx.slotCount() / 2;
    for (auto _ : state) {
        size_t moved = 0;
        while (moved < kTotal) {
            for (uint32_t i = 0; i < batch; ++i) {
                uint8_t* slot = tx.nextFreeSlot();
                std::memcpy(slot, source.data(), kChunk);
                tx.commitSlot(kChunk);
            }
            pair.provider->sync(Channel::Direction::Transmit);
            uint32_t length = 0;
            uint32_t taken = 0;
            while (const uint8_t* slot = rx.filledSlot(taken, &length)) {
                std::memcpy(sink.data(), slot, length);
                moved += length;
                ++taken;
            }
            rx.consume(taken);
            pair.client->sync(Channel::Direction::Receive);
        }
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
    state.SetLabel("vs BM_RawSocketpair; goal <= 3x");
}
BENCHMARK(BM_DuctwayChannel)->Unit(benchmark::kMillisecond);

void BM_RawSocketpair(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("no socketpair");
        return;
    }
    std::vector<uint8_t> source(kChunk, 0x5A), sink(kChunk);
    const size_t batch = 16;
    for (auto _ : state) {
        size_t moved = 0;
        while (moved < kTotal) {
            for (size_t i = 0; i < batch; ++i) (void)!::write(fds[0], source.data(), kChunk);
            for (size_t i = 0; i < batch; ++i) {
                size_t got = 0;
                while (got < kChunk) {
                    const ssize_t n = ::read(fds[1], sink.data() + got, kChunk - got);
                    if (n <= 0) break;
                    got += size_t(n);
                }
                moved += got;
            }
        }
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_RawSocketpair)->Unit(benchmark::kMillisecond);

} // namespace
