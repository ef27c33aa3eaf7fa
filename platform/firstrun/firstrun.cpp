/*
 * Setup is pending as long as one file exists, so each query asks the disk and nothing is cached
 * in the process.
 */
#include "platform/firstrun/firstrun.h"

#include <filesystem>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/notify/notify.h"

namespace tessel::firstrun {

namespace {
std::filesystem::path markPath() { return paths::resolve("Library/FirstRun/NeedsToRun"); }
} // namespace

bool BYFirstRunNeedsToRun() {
    std::error_code ec;
    return std::filesystem::exists(markPath(), ec);
}

bool markNeedsToRun() {
    std::error_code ec;
    std::filesystem::create_directories(markPath().parent_path(), ec);
    std::ofstream(markPath()).flush();
    return BYFirstRunNeedsToRun();
}

bool finish() {
    std::error_code ec;
    // Removing a mark that is already gone sets no error, so the notification is posted then too.
    std::filesystem::remove(markPath(), ec);
    if (ec) return false;
    return notify::post(BYFirstRunFinishedStrataNotification) == notify::kOK;
}

} // namespace tessel::firstrun
