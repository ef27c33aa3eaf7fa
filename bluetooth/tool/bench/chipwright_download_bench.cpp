// Loading the largest built-in patch into a simulated controller over its
// pseudo-terminal, record by record with an acknowledgement each, beside a
// raw writer doing the same exchange with the same controller in the same
// run: the download-mode command and its Command Complete, the same 50 ms
// pause after it, then each record and its Command Complete.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_bcm.h"
#include "bluetooth/tool/chipwright_catalog.h"
#include "platform/base/paths.h"
#include "platform/btcontroller/controller.h"
#include "platform/kernctl/kernctl.h"

extern char** environ;

namespace {

struct Setup {
    std::string patchPath;
    std::vector<uint8_t> wire; // the records as they go over the line, indicators included
    std::vector<size_t> recordStarts; // where each record begins in `wire`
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
            recordStarts.push_back(wire.size());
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
    state.SetLabel("vs BM_RawDownloadOverPty; goal <= 1.5x");
    Setup& s = setup();
    for (auto _ : state) {
        if (chipwright::bcm_load_hcd_file(s.patchPath.c_str()) != 0) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.wire.size()));
}
// Real time on both sides: the download waits on the controller between
// records, which a CPU-time figure would leave out.
BENCHMARK(BM_LoadLargestPatchOverPty)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads one HCI event from the line into `event` (code, length,
// parameters); false on a closed line or no event within five seconds.
bool readEvent(int fd, uint8_t* event, size_t size) {
    size_t need = 3, got = 0;
    uint8_t packet[260];
    while (got < need) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        ssize_t n = ::read(fd, packet + got, need - got);
        if (n <= 0) return false;
        got += size_t(n);
        if (got >= 3 && need == 3) need = 3 + packet[2];
    }
    if (packet[0] != 0x04 || need - 1 > size) return false;
    std::memcpy(event, packet + 1, need - 1);
    return true;
}

// Whether the next event is a successful Command Complete for `opcode`.
bool commandComplete(int fd, uint16_t opcode) {
    uint8_t e[258];
    return readEvent(fd, e, sizeof e) && e[0] == 0x0E && e[1] >= 4 && e[3] == uint8_t(opcode) &&
           e[4] == uint8_t(opcode >> 8) && e[5] == 0;
}

// Baseline: the same exchange written straight to the controller's
// terminal: the download-mode command, its Command Complete, the same 50 ms
// pause the download makes after it, then each record followed by its
// Command Complete.
void BM_RawDownloadOverPty(benchmark::State& state) {
    Setup& s = setup();
    const int fd = ::open(tessel::kernctl::terminalFor("benchchip").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return state.SkipWithError("no terminal");
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    static const uint8_t kStart[4] = {0x01, 0x2E, 0xFC, 0x00};
    for (auto _ : state) {
        bool ok = ::write(fd, kStart, sizeof kStart) == ssize_t(sizeof kStart) && commandComplete(fd, 0xFC2E);
        ::usleep(50000);
        for (size_t i = 0; ok && i < s.recordStarts.size(); ++i) {
            const uint8_t* record = s.wire.data() + s.recordStarts[i];
            const size_t length = 4 + record[3];
            ok = ::write(fd, record, length) == ssize_t(length) && commandComplete(fd, uint16_t(record[1] | record[2] << 8));
        }
        if (!ok) state.SkipWithError("raw download failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.wire.size()));
    ::close(fd);
}
BENCHMARK(BM_RawDownloadOverPty)->Unit(benchmark::kMillisecond)->UseRealTime();

// The controller must not outlive the run (the root it lives in is removed).
struct StopAtExit {
    ~StopAtExit() { setup().stop(); }
} stopAtExit;

} // namespace


