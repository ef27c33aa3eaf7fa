// Monitor-mode captures (tcpdump -I). There is no radio here: the simulated
// driver plays it, and the capture writes what the interface hears on the
// channel it was tuned to (platform/wifidriver/air_capture.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/paths.h"
#include "platform/systools/systools.h"
#include "platform/wifidriver/air_capture.h"

namespace tessel::systools {

namespace {

constexpr int kUsage = 64;

// The capture file: a system path, so an absolute one is taken below the
// root unless it already is there.
std::filesystem::path outputPath(const std::string& path) {
    const auto root = paths::root().string();
    if (path.rfind(root + "/", 0) == 0 || !std::filesystem::path(path).is_absolute()) return path;
    return paths::root() / std::filesystem::path(path).relative_path();
}

bool wholeNumber(const std::string& text, long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    *out = std::strtol(text.c_str(), &end, 10);
    return end && *end == 0;
}

} // namespace

std::optional<MonitorCapture> monitorCaptureArguments(const Args& args, std::string* why) {
    auto refuse = [&](std::string text) -> std::optional<MonitorCapture> {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    MonitorCapture c;
    bool monitor = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        long n = 0;
        if (a == "-I") {
            monitor = true;
        } else if (a == "-i" && hasValue) {
            c.interfaceName = args[++i];
        } else if (a == "-w" && hasValue) {
            c.file = args[++i];
        } else if (a == "-G" && hasValue) {
            if (!wholeNumber(args[++i], &n) || n < 1) return refuse("invalid rotation time " + args[i]);
            c.seconds = double(n);
        } else if (a == "-W" && hasValue) {
            // One file is all a monitor-mode capture here writes.
            if (!wholeNumber(args[++i], &n) || n != 1) return refuse("only -W 1 is supported");
        } else {
            return refuse("unsupported argument " + a);
        }
    }
    if (!monitor) return refuse("not a monitor-mode capture");
    if (c.interfaceName.empty()) return refuse("no interface (-i)");
    if (c.file.empty() || c.file == "-") return refuse("no capture file (-w)");
    return c;
}

int monitorModeCapture(const Args& args) {
    std::string why;
    auto c = monitorCaptureArguments(args, &why);
    if (!c) {
        std::fprintf(stderr, "tcpdump: %s\n", why.c_str());
        return kUsage;
    }
    std::fprintf(stderr,
                 "tcpdump: listening on %s, link-type IEEE802_11_RADIO (802.11 plus radiotap header), snapshot length "
                 "262144 bytes\n",
                 c->interfaceName.c_str());
    std::fflush(stderr);
    auto result = wifidriver::captureAir(c->interfaceName, c->seconds, outputPath(c->file));
    if (result.status != 0) {
        std::fprintf(stderr, "tcpdump: %s\n", result.error.c_str());
        return result.status;
    }
    std::fprintf(stderr, "%zu packets captured\n%zu packets received by filter\n0 packets dropped by kernel\n",
                 result.frames, result.frames);
    return 0;
}

} // namespace tessel::systools
