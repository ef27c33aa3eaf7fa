// The log collectors' shared file work: the with-output wrappers that run
// one system tool and append its framed output to a buffer, copies and
// gzip-compressed archives (by the system tool when it is installed, else
// by the platform archive library), and the selection of existing log
// files newest first within count, size and age budgets.
//
// Paths are the system's (below TESSEL_ROOT). Every operation blocks its
// caller until its tools have ended; tools start on the task queue given
// at construction (a concurrent queue). No state is kept between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "wifi/diagd/tools/wb_task_util.h"

namespace tessel::brisance {

// The separator line of a framed tool output: 68 EM DASHes and a line feed.
const std::string& WBToolOutputSeparator();

// A name as one component of a file name in an output directory: every
// "/" becomes "_".
std::string WBFileNameComponent(const std::string& name);

class WBLogFiles {
public:
    // `temporaryDirectory` makes a new, uniquely named scratch directory
    // and gives its system path (none when it cannot); without one, a
    // directory below "/tmp" is made.
    using TemporaryDirectory = std::function<std::optional<std::string>()>;
    explicit WBLogFiles(dispatch::QueuePtr taskQueue, TemporaryDirectory temporaryDirectory = {});

    // The clock that ages are measured against (seconds since 1970); the
    // system clock unless set.
    using Clock = std::function<double()>;
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // With-output wrappers: on success append separator, "<tool> <args> \n",
    // separator, (netstat, ifconfig, ndp, arp only) the timing line
    // "BEGIN: HH:mm:ss.SSS, END: HH:mm:ss.SSS\n" and a separator, the
    // tool's output and a line feed. A failed run appends nothing.
    void netstatWithOutput(std::string& output, const Args& arguments) const;
    void ifconfigWithOutput(std::string& output, const Args& arguments) const;
    void ndpWithOutput(std::string& output, const Args& arguments) const;
    void arpWithOutput(std::string& output, const Args& arguments) const;
    void securityWithOutput(std::string& output, const Args& arguments) const;
    void wifiTestToolWithOutput(std::string& output, const Args& arguments) const;

    // Copies a file or a folder with its contents; a file copied onto an
    // existing folder goes inside it under its own name. By "/usr/bin/ditto"
    // when it is installed, else by the archive library (which never fills
    // `error`). Copies run without a time limit (callers pass 0).
    bool dittoSource(const std::string& source, const std::string& destination, double timeout,
                     WBError* error = nullptr) const;
    bool dittoUsingTool(const std::string& source, const std::string& destination, double timeout,
                        WBError* error = nullptr) const;
    bool dittoUsingPayloadArchive(const std::string& source, const std::string& destination,
                                  WBError* error = nullptr) const;

    // Packs a file or a folder into one gzip-compressed archive: a tar
    // archive of paths relative to the folder ("./...") by "/usr/bin/tar"
    // when it is installed, else a cpio archive whose top entry is the
    // folder itself (the library form never fills `error`).
    bool tarballWithSource(const std::string& source, const std::string& destination, WBError* error = nullptr) const;
    bool tarballUsingTool(const std::string& source, const std::string& destination, WBError* error = nullptr) const;
    bool tarballUsingPayloadArchive(const std::string& source, const std::string& destination,
                                    WBError* error = nullptr) const;

    // Full paths of the entries of `directories` (searched in order, one
    // level) that are young enough (either date within `maxAge` seconds)
    // and whose names pass the tests, newest first by the later of their
    // creation and modification dates. A name is taken once: the first
    // accepted entry of that name hides later ones.
    std::vector<std::string> mostRecentInDirectories(const std::vector<std::string>& directories,
                                                     const std::optional<std::regex>& include,
                                                     const std::optional<std::regex>& exclude, double maxAge) const;
    std::vector<std::string> mostRecentInDirectories(const std::vector<std::string>& directories,
                                                     const std::optional<std::string>& matchingPrefix,
                                                     const std::optional<std::string>& matchingSuffix,
                                                     const std::optional<std::string>& excludingPrefix,
                                                     const std::optional<std::string>& excludingSuffix,
                                                     double maxAge) const;

    // Copies (or, with `compress`, archives as "<name>.tgz") the listed
    // entries newest first into `outputDirectory`, never over an existing
    // file, and stops at the first one that would break `maxCount` or
    // `maxSize` (both compared unsigned; that one is removed again). A
    // folder is first copied to a scratch directory and handed to
    // `contentFilter` when one is given. Gives the names written, in order.
    using ContentFilter = std::function<void(const std::string& folder)>;
    std::vector<std::string> collectFilesInDirectories(const std::vector<std::string>& directories,
                                                       const std::optional<std::regex>& include,
                                                       const std::optional<std::regex>& exclude, double maxAge,
                                                       int64_t maxCount, int64_t maxSize,
                                                       const std::string& outputDirectory, bool compress,
                                                       uint64_t* remainingSize = nullptr,
                                                       const ContentFilter& contentFilter = {}) const;
    // One file into `outputDirectory`: none when the destination exists,
    // the write fails, or what was written is larger than `maxSize` or
    // older (both dates) than `maxAge`.
    std::optional<std::string> collectFileAtURL(const std::string& file, const std::string& outputDirectory,
                                                double maxAge, int64_t maxSize, bool compress,
                                                uint64_t* remainingSize = nullptr) const;

private:
    enum class Timing { With, Without };
    void withOutput(const char* tool, Timing timing, std::string& output, const Args& arguments,
                    void (*run)(double, const Args&, const Q&, WBToolErrorBlock, WBToolCompleteBlock)) const;
    std::optional<std::string> makeTemporaryDirectory() const;
    dispatch::QueuePtr taskQueue_;
    double now() const;
    TemporaryDirectory temporaryDirectory_;
    Clock clock_;
};

// Unpacks a gzip-compressed archive (`source`, a host path) into the
// existing folder `destination` (likewise): with "/usr/bin/tar" when it is installed, else, for the
// cpio form, with the archive library. The error, or none.
WBError WBExtractArchive(const std::string& source, const std::string& destination, const dispatch::QueuePtr& taskQueue);

} // namespace tessel::brisance
