// For the migrators' system tests: one run of a migrator bundle through the
// data-migration host stand-in (the upgrademover program) on the test's root.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/paths.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"

namespace tessel::quillcommon {

struct MigratorRun {
    int status = -1;
    std::string output; // the host's lines
    std::string log;    // what this run added to the host's log
};

// `bundle`: the bundle's file name beside the programs ("quillmove.so").
inline MigratorRun runMigratorBundle(std::string_view bundle) {
    const auto logFile = paths::logDir() / "upgrademover.log";
    const size_t before = testing::readFile(logFile).size();
    auto run = testing::HelperProcess::run("upgrademover", {(paths::binDir() / bundle).string()}, std::chrono::seconds(120));
    return {run.status, run.output, testing::readFile(logFile).substr(before)};
}

// How often `what` occurs in `text`, without overlaps.
inline size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

} // namespace tessel::quillcommon
