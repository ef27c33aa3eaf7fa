// Loading the largest built-in patch into a simulated controller over its
// pseudo-terminal, record by record with an acknowledgement each, beside a
// plain write of the same bytes through a pseudo-terminal in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_bcm.h"
#include "bluetooth/tool/chipwright_catalog.h"
#include "platform/base/paths.h"
#include "platform/btcontroller/controller.h"

extern char** environ;

namespace {

struct Setup {
    std::string patchPath;
    std::vector<uint8_t> wire; // the records as they go over the line, indicators included
    pid_t controller = -1;

    Setup() {
        // The benchmark's own scratch root, which the controller inherits.
        const std::string dir = tessel::paths::root().string();
        const chipwright::FirmwareCatalogEntry* largest = nullptr;
        for (size_t i = 0; i < chipwright::catalog_count(); ++i) {
            const auto* e = chipwright::catalog_entry(i);
            if (e->image_bytes && (!largest || e->image_size > largest->image_size)) largest = e;
        }
        patchPath = dir + "/largest.hcd";
        std::ofstream(patchPath, std::fstream::binary)
            .write(reinterpret_cast<const char*>(largest->image_bytes), largest->image_size);
        for (int32_t at = 0; at < largest->image_size;) {
            const int32_t n = 3 + largest->image_bytes[at + 2];
            wire.push_back(0x01);
            wire.insert(wire.end(), largest->image_bytes + at, largest->image_bytes + at + n);
            at += n;
        }
        const std::string program = tessel::paths::program("btcontroller").string();
        const char* argv[] = {program.c_str(), "--id", "benchchip", "--pty", "h4", "--no-air", "--chipset", "100", nullptr};
        if (::posix_spawn(&controller, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            std::abort();
        for (int i = 0; i < 500 && chipwright::uart_open("benchchip", 115200) != 0; ++i) ::usleep(10000);
        if (!chipwright::chipwright_device.is_open) std::abort();
    }
    ~Setup() { stop(); }
    void stop() {
        if (controller > 0) {
            ::kill(controller, SIGTERM);
            ::waitpid(controller, nullptr, 0);
            controller = -1;
        }
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_LoadLargestPatchOverPty(benchmark::State& state) {
    state.SetLabel("vs BM_PlainWriteOverPty; goal <= 1.5x");
    Setup& s = setup();
    for (auto _ : state) {
        if (chipwright::bcm_load_hcd_file(s.patchPath.c_str()) != 0) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.wire.size()));
}
// Real time on both sides: the download waits on the controller between
// records, which a CPU-time figure would leave out.
BENCHMARK(BM_LoadLargestPatchOverPty)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the same bytes written through a pseudo-terminal whose other
// end a thread drains, with the same final drain.
void BM_PlainWriteOverPty(benchmark::State& state) {
    Setup& s = setup();
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        uint8_t buf[4096];
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::read(master, buf, sizeof buf) <= 0) break;
        }
    });
    for (auto _ : state) {
        if (chipwright::uart_write(slave, s.wire.data(), s.wire.size(), s.wire.size()) != 0)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.wire.size()));
    stop = true;
    drain.join();
    ::close(slave);
    ::close(master);
}
BENCHMARK(BM_PlainWriteOverPty)->Unit(benchmark::kMillisecond)->UseRealTime();

// The controller must not outlive the run (the root it lives in is removed).
struct StopAtExit {
    ~StopAtExit() { setup().stop(); }
} stopAtExit;

} // namespace


