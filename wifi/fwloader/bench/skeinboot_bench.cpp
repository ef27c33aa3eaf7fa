// Normalising a 64 KiB NVRAM text (entries, blank runs, TABs, comments and
// removed keys, as board files have them) beside the same normalising
// written plainly: one pass over the bytes with a table of what each byte
// is and a switch on the state, in place. memcpy of the same bytes is the
// floor under both: what reading the file into the buffer costs at least.
//
// The goal is against the plain one-pass normaliser, not memcpy: every
// byte has to be classed and most of them moved, which a copy does not
// do, so a normaliser cannot come near memcpy; the plain loop is what a
// programmer would write otherwise, and ours has no reason to cost more.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "wifi/fwloader/FirmwareLoader/skeinboot_normalize.h"

namespace {

const std::string& nvramText() {
    static const std::string text = [] {
        std::string t;
        for (int i = 0; t.size() < 64 * 1024; ++i) {
            t += "# block " + std::to_string(i) + "\n";
            t += "boardtype=0x" + std::to_string(1000 + i) + "\n";
            t += "  pa2ga" + std::to_string(i % 4) + "=0xff2a,0x1b5e,0xfd2b   \n";
            t += "ccode=US\t# country\n";
            t += "macaddr=00:90:4c:12:34:" + std::to_string(i % 90 + 10) + "\n";
            t += "rxgainerr2ga" + std::to_string(i % 3) + "=63,31,31\r\n";
        }
        t.resize(64 * 1024);
        t.back() = '\n';
        return t;
    }();
    return text;
}

void NormalizeNVRAM64KiB(benchmark::State& state) {
    state.SetLabel("vs NormalizeNVRAM64KiB_TableDriven_Baseline; goal <= 3x");
    const std::string& text = nvramText();
    std::vector<uint8_t> buffer(text.size() + 2);
    size_t length = 0;
    for (auto _ : state) {
        std::memcpy(buffer.data(), text.data(), text.size());
        benchmark::DoNotOptimize(normalizeNVRAM(buffer.data(), text.size(), &length));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["normalized_bytes"] = double(length);
}

// The same bytes copied, without the normalising: what reading the file
// into the buffer costs at least. The other side pays this copy too.
void NormalizeNVRAM64KiB_Baseline(benchmark::State& state) {
    const std::string& text = nvramText();
    std::vector<uint8_t> buffer(text.size() + 2);
    for (auto _ : state) {
        std::memcpy(buffer.data(), text.data(), text.size());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// The plain normaliser: byte by byte, a table lookup and a switch on the
// state, with the same rules (and the same refusals) as ours.
namespace plain {

enum Class : uint8_t { Text, Control, Space, Tab, End, Hash, High };

constexpr std::array<uint8_t, 256> kClasses = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = c > 0x7f ? High : c == '#' ? Hash : c == ' ' ? Space : c == '\t' ? Tab
             : c == 0 || c == '\n' || c == '\r' ? End : c < ' ' ? Control : Text;
    return t;
}();

constexpr std::string_view kRemoved[] = {"macaddr", "nocrc", "il0macaddr", "nvramver", "moduleid"};

bool normalize(uint8_t* buffer, size_t readLength, size_t* length) {
    if (readLength < 3) return false;
    enum { Between, InEntry, Comment } state = Between;
    size_t w = 0, start = 0;
    bool blank = false;
    auto endEntry = [&] {
        const std::string_view entry(reinterpret_cast<const char*>(buffer + start), w - start);
        bool removed = false;
        for (auto key : kRemoved) removed = removed || entry.starts_with(key);
        if (removed)
            w = start;
        else if (blank)
            buffer[w - 1] = 0;
        else
            buffer[w++] = 0;
        blank = false;
    };
    for (size_t r = 0; r < readLength; ++r) {
        const uint8_t c = buffer[r];
        const uint8_t cls = kClasses[c];
        if (cls == High) return false;
        switch (state) {
        case Between:
            if (cls == Hash) state = Comment;
            else if (cls == Text) {
                start = w;
                buffer[w++] = c;
                state = InEntry;
            }
            break;
        case InEntry:
            switch (cls) {
            case Text:
            case Control: buffer[w++] = c; blank = false; break;
            case Space: if (!blank) buffer[w++] = c; blank = true; break;
            case Tab: blank = false; break;
            case Hash: endEntry(); state = Comment; break;
            default: endEntry(); state = Between; break;
            }
            break;
        case Comment:
            if (cls == End) state = Between;
            break;
        }
    }
    if (state == InEntry) endEntry();
    if (w <= 2) return false;
    if (buffer[w - 1] != 0) buffer[w++] = 0;
    if (buffer[w - 2] != 0) buffer[w++] = 0;
    *length = w;
    return true;
}

} // namespace plain

void NormalizeNVRAM64KiB_TableDriven_Baseline(benchmark::State& state) {
    state.SetLabel("vs NormalizeNVRAM64KiB_Baseline; floor");
    const std::string& text = nvramText();
    std::vector<uint8_t> buffer(text.size() + 2), ours(text.size() + 2);
    size_t length = 0, oursLength = 0;
    // Both sides must give the same bytes, or the comparison means nothing.
    std::memcpy(buffer.data(), text.data(), text.size());
    std::memcpy(ours.data(), text.data(), text.size());
    if (!plain::normalize(buffer.data(), text.size(), &length) ||
        !normalizeNVRAM(ours.data(), text.size(), &oursLength) || length != oursLength ||
        std::memcmp(buffer.data(), ours.data(), length) != 0) {
        state.SkipWithError("the plain normaliser's output differs from ours");
        return;
    }
    for (auto _ : state) {
        std::memcpy(buffer.data(), text.data(), text.size());
        benchmark::DoNotOptimize(plain::normalize(buffer.data(), text.size(), &length));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["normalized_bytes"] = double(length);
}

} // namespace

BENCHMARK(NormalizeNVRAM64KiB);
BENCHMARK(NormalizeNVRAM64KiB_Baseline);
BENCHMARK(NormalizeNVRAM64KiB_TableDriven_Baseline);
