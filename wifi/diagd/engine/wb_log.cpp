#include "wifi/diagd/engine/wb_log.h"

#include <atomic>
#include <cstdarg>
#include <filesystem>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace tessel::brisance {

namespace {

std::atomic<bool> gVerbose{false};

const log::Logger& daemonLog() {
    static const log::Logger logger("com.corvex.wifibrisance", "daemon");
    return logger;
}

} // namespace

void WBSetVerboseLogging(bool verbose) { gVerbose = verbose; }
bool WBVerboseLogging() { return gVerbose; }

std::string WBFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        out.assign(buffer.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

void WBLogLine(const char* file, int line, std::string text) {
    std::string base = std::filesystem::path(file).filename().string();
    dispatch::Queue::main()->async([base = std::move(base), line, text = std::move(text)] {
        const auto level = gVerbose ? log::Level::Default : log::Level::Debug;
        daemonLog().log(level, "### (%{public}s:%d) %{public}s", base.c_str(), line, text.c_str());
    });
}

} // namespace tessel::brisance
