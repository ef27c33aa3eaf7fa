// Crash-report files as the crash item reads them: the bytes become one
// ".ips" report of a fresh reports folder, and what lands in the crash
// folder must be exactly the report after its first line feed, or nothing
// when it has none.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "wifi/diagd/tools/wb_syslogs_items.h"
#include "wifi/diagd/tools/wb_syslogs_texts.h"

using namespace tessel::brisance;
namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "crash-report-fuzz.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        fs::create_directories(fs::path(pattern) / "in");
        fs::create_directories(fs::path(pattern) / "out");
        std::atexit([] { std::error_code ec; fs::remove_all(scratch(), ec); });
        return fs::path(pattern);
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const fs::path report = scratch() / "in/report.ips", crash = scratch() / "out/report.crash";
    std::error_code ec;
    fs::remove(crash, ec);
    {
        std::ofstream out(report, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    const auto written = WBCopyRecentCrashReports(scratch() / "in", scratch() / "out", WBSecondsSince1970);
    const size_t lineFeed = bytes.find('\n');
    if (lineFeed == std::string::npos) {
        if (!written.empty() || fs::exists(crash)) __builtin_trap();
        return 0;
    }
    if (written.size() != 1 || written[0] != "report.crash") __builtin_trap();
    std::ifstream in(crash, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (body != bytes.substr(lineFeed + 1)) __builtin_trap();
    return 0;
}
