// Client bytes through a pipe platform socket pair into a stack write that
// completes at once, beside a raw socketpair carrying the same bytes to a
// reader thread, in the same run:
//
//   BM_RawSocketPair / BM_PipePlatformToStack
//
// Both write the same 256 KiB per iteration in 2,000-byte writes from the
// benchmark thread and wait until the far side has taken every byte. The
// pipe platform's path adds its serial queue, the read source, the stack
// lock around every write and the stack's answer 412. `x_raw` is the pipe
// platform's time over the baseline's.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bluetooth/server/pipes/pipe_platform.h"

namespace {

constexpr size_t kChunk = 2000;
constexpr size_t kPerIteration = 256 * 1024;
double g_rawNsPerIteration = 0;

std::mutex g_mu;
std::condition_variable g_cv;
size_t g_taken = 0;

void addTaken(size_t n) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_taken += n;
    g_cv.notify_all();
}

void waitTaken(size_t total) {
    std::unique_lock<std::mutex> lock(g_mu);
    g_cv.wait(lock, [&] { return g_taken >= total; });
}

// The stack side: every write is sent at once.
ZB_STATUS completesAtOnce(BT_CL_WRITE_COMPLETE_CB, ZB_HCI_CONNECTION*, uint16_t, uint8_t*, uint16_t size, uint8_t) {
    addTaken(size);
    return ZB_STATUS_SEND_COMPLETE;
}

void writeIteration(int fd, const std::vector<uint8_t>& chunk) {
    for (size_t sent = 0; sent < kPerIteration; sent += kChunk) {
        const size_t n = std::min(kChunk, kPerIteration - sent);
        size_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(fd, chunk.data() + done, n - done);
            if (w > 0) done += size_t(w);
        }
    }
}

void BM_RawSocketPair(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return state.SkipWithError("socketpair");
    g_taken = 0;
    std::thread reader([fd = fds[0]] {
        std::vector<uint8_t> buffer(kelp::PipePlatform::kBufferSize);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0) return;
            addTaken(size_t(n));
        }
    });
    const std::vector<uint8_t> chunk(kChunk, 0x5A);
    size_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        writeIteration(fds[1], chunk);
        total += kPerIteration;
        waitTaken(total);
    }
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    state.SetBytesProcessed(int64_t(total));
    if (state.iterations() > 0)
        g_rawNsPerIteration = double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()) /
                              double(state.iterations());
}

void BM_PipePlatformToStack(benchmark::State& state) {
    kelp::PipePlatform* platform = kelp::PipePlatform::instance();
    kelp::PipeStackWriter writer;
    writer.sendPipeData = completesAtOnce;
    platform->setStackWriterForTesting(&writer);
    int socket = -1;
    if (platform->addPipe(nullptr, 0x40, &socket, 0, false) != 0) return state.SkipWithError("addPipe");
    g_taken = 0;
    const std::vector<uint8_t> chunk(kChunk, 0x5A);
    size_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        writeIteration(socket, chunk);
        total += kPerIteration;
        waitTaken(total);
    }
    const double ns = double(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    if (state.iterations() > 0 && g_rawNsPerIteration > 0)
        state.counters["x_raw"] = ns / double(state.iterations()) / g_rawNsPerIteration;
    platform->removePipe(0x40);
    platform->setStackWriterForTesting(nullptr);
    state.SetBytesProcessed(int64_t(total));
    state.SetLabel("vs BM_RawSocketPair; goal <= 3x");
}

} // namespace

BENCHMARK(BM_RawSocketPair)->UseRealTime();
BENCHMARK(BM_PipePlatformToStack)->UseRealTime();
