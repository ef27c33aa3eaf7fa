/*
 * Selects, copies, archives and unpacks log files, and gathers the output of network tools as
 * framed text. The work is synchronous: a tool is started with callbacks and the calling thread
 * blocks on a Waiter until one of them signals. Copies and archives use the system tool when it
 * can be launched and the archive library otherwise. The collecting methods list candidates newest
 * first, write each to the output directory, and only then measure it against the limits, removing
 * what does not fit. Tools and library get system paths, while direct file calls get host paths.
 */
#include "wifi/diagd/tools/wb_log_files.h"

#include "platform/base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <semaphore>
#include <set>

#include "platform/foundation/gnd_task.h"
#include "platform/payloadarchive/payload_archive.h"
#include "wifi/diagd/engine/wb_log.h"
#include "wifi/diagd/engine/wb_peer_files.h"

namespace tessel::brisance {

namespace fs = std::filesystem;
namespace pa = payloadarchive;

namespace {

// File system calls made by this process need the host form. The same string goes unconverted to
// the tools and the library, so the two forms must not be mixed.
fs::path hostPath(const std::string& path) { return gnd::GndTask::systemPath(path); }

std::string joinArguments(const Args& arguments) {
    std::string text;
    // Each argument is followed by a space, the last one too: "-r" and "-n" give "-r -n ".
    for (const auto& a : arguments) text += a + " ";
    return text;
}

// "HH:mm:ss.SSS" of the local time now.
std::string clockTime() {
    const auto now = std::chrono::system_clock::now();
    // Seconds and milliseconds come from one reading, so they cannot straddle a second: 1234567 ms
    // splits into 1234 s and 567 ms.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const time_t seconds = time_t(ms / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  int(ms % 1000));
    return text;
}

double secondsNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Seconds since 1970 of the platform's reference date, 2001-01-01 UTC: the
// date of an entry whose dates cannot be read.
constexpr double kReferenceDate = 978307200;

// With both dates at the reference date, an unreadable entry looks very old and fails the age
// test, unless the permitted age reaches back to 2001.
struct Dates {
    double created = kReferenceDate; // seconds since 1970
    double modified = kReferenceDate;
    double latest() const { return std::max(created, modified); }
};

double seconds(const statx_timestamp& t) { return double(t.tv_sec) + double(t.tv_nsec) / 1e9; }

// A file system without creation dates gives the modification date for both.
std::optional<Dates> datesOf(const fs::path& path) {
    struct statx sx{};
    // A symbolic link is judged by its own dates, not by those of its target, so a dangling link
    // still has dates.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::nullopt;
    Dates d;
    d.modified = seconds(sx.stx_mtime);
    // The mask tells whether the file system supplied a creation date. Without the test, a missing
    // one would read as 1970.
    d.created = (sx.stx_mask & STATX_BTIME) ? seconds(sx.stx_btime) : d.modified;
    return d;
}

bool youngEnough(const Dates& d, double now, double maxAge) {
    // One recent date is enough. With a maximum age of 3600, a file created 100 seconds ago but
    // last modified 5000 seconds ago is accepted, and a date in the future gives a negative age
    // and passes too.
    return now - d.created <= maxAge || now - d.modified <= maxAge;
}

std::optional<uint64_t> sizeOf(const fs::path& path) {
    struct stat st{};
    // As with the dates, a link is measured itself and not followed.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return uint64_t(st.st_size);
}

void removeWritten(const fs::path& path) {
    std::error_code ec;
    // The error code form keeps a failed removal from throwing; a path that does not exist is no
    // error.
    fs::remove_all(path, ec);
}

bool entryExists(const fs::path& path) {
    std::error_code ec;
    // Looking at the link itself makes a dangling link count as present, so its name is not taken
    // for a free one.
    return fs::exists(fs::symlink_status(path, ec));
}

// Waits for one tool run; its blocks run on the run's own serial queue.
class Waiter {
public:
    void signal() { done_.release(); }
    void wait() { done_.acquire(); }

private:
    // Starts at zero, so wait() blocks until signal(), and a signal that comes first is
    // remembered. Use one Waiter for one run, as a second release without a wait between would
    // exceed what a binary semaphore may hold.
    std::binary_semaphore done_{0};
};

// Starts one tool run and waits for its end. A failure is logged with its
// code and kept; it goes to `error` when one is asked for. True on success.
bool runToolAndWait(const std::function<void(WBToolErrorBlock, WBToolCompleteBlock)>& start,
                    const std::function<void(long code)>& logFailure, WBError* error) {
    Waiter waiter;
    WBError slot;
    // The blocks refer to locals of this function, which is valid only because wait() below holds
    // the frame until one has signalled. `start` must therefore lead to exactly one of the two
    // blocks being called.
    start(
        [&](const WBError& e) {
            logFailure(long(e ? e->code() : 0));
            // A non-null slot is what marks failure after the wait, so a failure reported without
            // an error object gets a substitute. It has to be stored before the signal, which
            // releases the waiting thread to read it.
            slot = e ? e : WBTaskError(kWBTaskErrorNoTool, "the tool failed");
            waiter.signal();
        },
        [&](const std::string&, const std::string&) { waiter.signal(); });
    waiter.wait();
    // The caller's `error` is written only on failure; on success it keeps its earlier value.
    if (slot && error) *error = slot;
    return !slot;
}

// The library's copy or archive of `source` to `destination`.
bool payloadArchiveCopy(const std::string& source, const std::string& destination, bool archive) {
    std::error_code ec;
    fs::create_directories(hostPath(fs::path(destination).parent_path().string()), ec);
    pa::PayloadArchiveCopier* copier = pa::PayloadArchiveCopierNew();
    if (!copier) return false;
    pa::PayloadArchiveCopierSetFatalErrorHandler(
        copier, [](pa::PayloadArchiveCopier*, const char* text) { WB_LOG("%s", text); });
    bool result = false;
    const fs::path from = hostPath(source);
    // A missing source gives false without calling the copier. The copier is still freed, since
    // both cases reach the common exit below.
    if (entryExists(from)) {
        auto options = prim::Dictionary::make();
        options->set("copyResources", true);
        options->set("copyExtendedAttributes", true);
        if (archive) {
            options->set("createCPIO", true);
            options->set("compressCPIO", "gzip");
            options->set("keepParent", fs::is_directory(from, ec));
        }
        // The library reports success as 0, and it gets the system paths, not the host path used
        // for the checks.
        result = pa::PayloadArchiveCopierCopyWithOptions(copier, source.c_str(), destination.c_str(), options) == 0;
    }
    pa::PayloadArchiveCopierFree(copier);
    return result;
}

} // namespace

const std::string& WBToolOutputSeparator() {
    static const std::string separator = [] {
        std::string s;
        // The rule is 68 em dashes and a line feed. In UTF-8 each dash takes three bytes, so the
        // string is 205 bytes long.
        for (int i = 0; i < 68; ++i) s += "\u2014";
        return s + "\n";
    }();
    return separator;
}

std::string WBFileNameComponent(const std::string& name) {
    std::string component = name;
    // A name such as "a/b" becomes "a_b", so it stays a single component when joined to a
    // directory.
    std::replace(component.begin(), component.end(), '/', '_');
    return component;
}

WBLogFiles::WBLogFiles(dispatch::QueuePtr taskQueue, TemporaryDirectory temporaryDirectory)
    : taskQueue_(std::move(taskQueue)), temporaryDirectory_(std::move(temporaryDirectory)) {}

// A clock that is set replaces the system clock. It must count seconds since 1970, because its
// value is compared with file dates in that unit.
double WBLogFiles::now() const { return clock_ ? clock_() : secondsNow(); }

// One routine frames every tool here: the tool's runner comes in as a function pointer, and the
// calling thread waits for it. Output is appended to what the string already holds, so successive
// calls build one report. A failed run is logged and adds nothing, not even its header.
void WBLogFiles::withOutput(const char* tool, Timing timing, std::string& output, const Args& arguments,
                            void (*run)(double, const Args&, const Q&, WBToolErrorBlock, WBToolCompleteBlock)) const {
    const std::string argumentText = joinArguments(arguments);
    const std::string& separator = WBToolOutputSeparator();
    std::string header = separator + tool + " " + argumentText + "\n" + separator;
    const std::string start = clockTime();
    Waiter waiter;
    run(
        10, arguments, taskQueue_,
        [&](const WBError& error) {
            WB_LOG("FAILED run %s %s, returned error %ld", tool, argumentText.c_str(), long(error ? error->code() : 0));
            waiter.signal();
        },
        [&](const std::string& out, const std::string&) {
            // The line is added in the completion block because the end time is known only there;
            // the start time was taken before the launch.
            if (timing == Timing::With) header += "BEGIN: " + start + ", END: " + clockTime() + "\n" + separator;
            output += header;
            output += out;
            output += "\n";
            waiter.signal();
        });
    waiter.wait();
}

void WBLogFiles::netstatWithOutput(std::string& output, const Args& arguments) const {
    withOutput("netstat", Timing::With, output, arguments, netstatWithTimeoutArgumentsQueueErrorBlockCompleteBlock);
}

void WBLogFiles::ifconfigWithOutput(std::string& output, const Args& arguments) const {
    withOutput("ifconfig", Timing::With, output, arguments, ifconfigWithTimeoutArgumentsQueueErrorBlockCompleteBlock);
}

void WBLogFiles::ndpWithOutput(std::string& output, const Args& arguments) const {
    withOutput("ndp", Timing::With, output, arguments, ndpWithTimeoutArgumentsQueueErrorBlockCompleteBlock);
}

void WBLogFiles::arpWithOutput(std::string& output, const Args& arguments) const {
    withOutput("arp", Timing::With, output, arguments, arpWithTimeoutArgumentsQueueErrorBlockCompleteBlock);
}

void WBLogFiles::securityWithOutput(std::string& output, const Args& arguments) const {
    withOutput("security", Timing::Without, output, arguments,
               securityWithTimeoutArgumentsQueueErrorBlockCompleteBlock);
}

void WBLogFiles::wifiTestToolWithOutput(std::string& output, const Args& arguments) const {
    // The static string keeps the characters behind c_str() alive through the call and is computed
    // just once.
    static const std::string name = fs::path(kWBWiFiTestToolPath).filename().string();
    withOutput(name.c_str(), Timing::Without, output, arguments,
               wifiTestToolWithTimeoutArgumentsQueueErrorBlockCompleteBlock);
}

bool WBLogFiles::dittoSource(const std::string& source, const std::string& destination, double timeout,
                             WBError* error) const {
    // Only the tool route can fill `error`. The library route ignores it, so the returned bool is
    // the one result that holds for both.
    if (checkLaunchPath("/usr/bin/ditto")) return dittoUsingTool(source, destination, timeout, error);
    return dittoUsingPayloadArchive(source, destination, error);
}

// Copies run without a time limit, whatever the caller passed (every
// caller passes 0).
bool WBLogFiles::dittoUsingTool(const std::string& source, const std::string& destination, double /*timeout*/,
                                WBError* error) const {
    return runToolAndWait(
        [&](WBToolErrorBlock failed, WBToolCompleteBlock done) {
            dittoWithSourceDestinationTimeoutQueueErrorBlockCompleteBlock(source, destination, 0, taskQueue_,
                                                                          std::move(failed), std::move(done));
        },
        [&](long code) {
            WB_LOG("FAILED to ditto %s-->%s, returned error %ld", source.c_str(), destination.c_str(), code);
        },
        error);
}

bool WBLogFiles::dittoUsingPayloadArchive(const std::string& source, const std::string& destination,
                                          WBError*) const {
    return payloadArchiveCopy(source, destination, false);
}

bool WBLogFiles::tarballWithSource(const std::string& source, const std::string& destination, WBError* error) const {
    // The same choice as for copies, made on each call by whether tar can be launched, and with
    // the same rule that only the tool route fills `error`.
    if (checkLaunchPath("/usr/bin/tar")) return tarballUsingTool(source, destination, error);
    return tarballUsingPayloadArchive(source, destination, error);
}

bool WBLogFiles::tarballUsingTool(const std::string& source, const std::string& destination, WBError* error) const {
    return runToolAndWait(
        [&](WBToolErrorBlock failed, WBToolCompleteBlock done) {
            tarWithSourceDestinationTimeoutQueueErrorBlockCompleteBlock(source, destination, 0, taskQueue_,
                                                                        std::move(failed), std::move(done));
        },
        [&](long code) { WB_LOG("FAILED to tarball %s, returned error %ld", destination.c_str(), code); }, error);
}

bool WBLogFiles::tarballUsingPayloadArchive(const std::string& source, const std::string& destination,
                                            WBError*) const {
    return payloadArchiveCopy(source, destination, true);
}

namespace {

using NameTest = std::function<bool(const std::string&)>;

std::vector<std::string> listMostRecent(const std::vector<std::string>& directories, double now, double maxAge,
                                        const NameTest& nameTest) {
    std::vector<std::pair<double, std::string>> accepted;
    std::set<std::string> names;
    for (const auto& directory : directories) {
        std::error_code ec;
        fs::directory_iterator it(hostPath(directory), ec), end;
        // A directory that cannot be opened sets `ec` and is passed over, and an error while
        // stepping ends that directory alone. The others are still listed.
        for (; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const Dates dates = datesOf(it->path()).value_or(Dates{});
            if (!youngEnough(dates, now, maxAge)) continue;
            if (!nameTest(name)) continue;
            // Names are claimed only after the age and name tests, so a rejected entry does not
            // hide a namesake in a later directory. If the first directory has an old "a.log" and
            // the second a recent one, the second is listed; if both pass, the first wins.
            if (!names.insert(name).second) continue;
            accepted.emplace_back(dates.latest(), directory + "/" + name);
        }
    }
    // Newest first, by the later of the two dates. The stable sort keeps entries with equal dates
    // in the order in which they were found, and so in directory order.
    std::stable_sort(accepted.begin(), accepted.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> result;
    result.reserve(accepted.size());
    for (auto& [date, path] : accepted) result.push_back(std::move(path));
    return result;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
    // The length test must come first: for a name shorter than the suffix the unsigned subtraction
    // would wrap and compare() would throw.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

std::vector<std::string> WBLogFiles::mostRecentInDirectories(const std::vector<std::string>& directories,
                                                             const std::optional<std::regex>& include,
                                                             const std::optional<std::regex>& exclude,
                                                             double maxAge) const {
    return listMostRecent(directories, now(), maxAge, [&](const std::string& name) {
        // The search finds the expression anywhere in the name, so an expression has to carry its
        // own anchors to match the whole. An absent expression sets no condition, and exclusion
        // wins over inclusion.
        if (include && !std::regex_search(name, *include)) return false;
        if (exclude && std::regex_search(name, *exclude)) return false;
        return true;
    });
}

std::vector<std::string> WBLogFiles::mostRecentInDirectories(const std::vector<std::string>& directories,
                                                             const std::optional<std::string>& matchingPrefix,
                                                             const std::optional<std::string>& matchingSuffix,
                                                             const std::optional<std::string>& excludingPrefix,
                                                             const std::optional<std::string>& excludingSuffix,
                                                             double maxAge) const {
    return listMostRecent(directories, now(), maxAge, [&](const std::string& name) {
        // Every condition that is given must hold. With the matching prefix "wifi" and the
        // excluded suffix ".tgz", "wifi-1.log" is kept, while "wifi-1.tgz" and "scan.log" are
        // dropped.
        if (matchingPrefix && !startsWith(name, *matchingPrefix)) return false;
        if (matchingSuffix && !endsWith(name, *matchingSuffix)) return false;
        if (excludingPrefix && startsWith(name, *excludingPrefix)) return false;
        if (excludingSuffix && endsWith(name, *excludingSuffix)) return false;
        return true;
    });
}

std::optional<std::string> WBLogFiles::makeTemporaryDirectory() const {
    // A supplied maker takes over entirely, and its failure is not made up for by the default
    // below.
    if (temporaryDirectory_) return temporaryDirectory_();
    std::error_code ec;
    fs::create_directories(hostPath("/tmp"), ec);
    std::string pattern = (hostPath("/tmp") / "WiFiBrisance.XXXXXX").string();
    // mkdtemp creates the directory and writes the chosen letters over the X characters in place,
    // so the final name is read back from `pattern`.
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    // The system form is returned, since callers join names to it and hand the result to the
    // tools.
    return "/tmp/" + fs::path(pattern).filename().string();
}

std::vector<std::string> WBLogFiles::collectFilesInDirectories(const std::vector<std::string>& directories,
                                                               const std::optional<std::regex>& include,
                                                               const std::optional<std::regex>& exclude,
                                                               double maxAge, int64_t maxCount, int64_t maxSize,
                                                               const std::string& outputDirectory, bool compress,
                                                               uint64_t* remainingSize,
                                                               const ContentFilter& contentFilter) const {
    const auto listed = mostRecentInDirectories(directories, include, exclude, maxAge);
    uint64_t count = 0, total = 0;
    std::optional<std::string> scratch;
    bool scratchTried = false;
    std::vector<std::string> written;
    for (const auto& path : listed) {
        std::string source = path;
        std::error_code ec;
        if (contentFilter && fs::is_directory(hostPath(path), ec)) {
            // One scratch directory serves all folders of this call. It is made when the first
            // folder needs it and tried only once, so a failure is not repeated for each folder.
            if (!scratchTried) {
                scratchTried = true;
                scratch = makeTemporaryDirectory();
            }
            // Without a place to stage it, the folder is taken unfiltered.
            if (scratch) {
                // The staged copy keeps the folder's own name, since the output name is taken from
                // the source path further down.
                const std::string staged = *scratch + "/" + fs::path(path).filename().string();
                if (dittoSource(path, staged, 0)) {
                    // The filter changes the staged copy, so the original folder keeps its
                    // content.
                    contentFilter(staged);
                    source = staged;
                }
            }
        }
        std::string name = fs::path(source).filename().string();
        if (compress) name += ".tgz";
        const std::string destination = outputDirectory + "/" + name;
        const fs::path written_at = hostPath(destination);
        // A name already present in the output directory is skipped and neither counted nor
        // listed. This also ensures that the removal below deals only with something this call
        // wrote.
        if (entryExists(written_at)) continue;
        const bool ok = compress ? tarballWithSource(source, destination) : dittoSource(source, destination, 0);
        if (!ok) continue;
        const uint64_t size = sizeOf(written_at).value_or(0);
        // The size of an archive is known only once it is written, so the limits are tested
        // afterwards. With a maximum size of 100 and entries of 60, 50 and 10, the second would
        // bring the total to 110: it is removed and the loop ends, so the third is not tried and
        // 40 remains.
        if (count + 1 > uint64_t(maxCount) || total + size > uint64_t(maxSize)) {
            removeWritten(written_at);
            break;
        }
        ++count;
        total += size;
        written.push_back(name);
    }
    // Staged folders are needed until their copy or archive is written, so the scratch directory
    // goes only after the loop.
    if (scratch) removeWritten(hostPath(*scratch));
    // The total grows only after passing the size test, so it cannot exceed the maximum and this
    // subtraction cannot wrap.
    if (remainingSize) *remainingSize = uint64_t(maxSize) - total;
    return written;
}

std::optional<std::string> WBLogFiles::collectFileAtURL(const std::string& file, const std::string& outputDirectory,
                                                        double maxAge, int64_t maxSize, bool compress,
                                                        uint64_t* remainingSize) const {
    // Taken before the copy starts, so the time spent copying does not age the file. An archive
    // finished 3 seconds later has an age of -3 and passes any limit from 0 up.
    const double now = this->now();
    std::string name = fs::path(file).filename().string();
    if (compress) name += ".tgz";
    const std::string destination = outputDirectory + "/" + name;
    const fs::path at = hostPath(destination);
    // An existing file of that name is left alone and the result is none, the same answer as for a
    // failed copy or a file outside the limits.
    if (entryExists(at)) return std::nullopt;
    const bool ok = compress ? tarballWithSource(file, destination) : dittoSource(file, destination, 0);
    if (!ok) return std::nullopt;
    const uint64_t size = sizeOf(at).value_or(0);
    Dates dates = datesOf(at).value_or(Dates{});
    // A copy carries the file's dates, but the file system gives every new
    // file a creation date of its own: the copy is as old as the file. An
    // archive is new, and so young enough.
    if (!compress)
        if (auto original = datesOf(hostPath(file))) dates = *original;
    // Size and age are judged together after writing, and a rejected result is removed so that
    // nothing unlisted stays in the output directory. `remainingSize` is left untouched on this
    // path.
    if (size > uint64_t(maxSize) || !youngEnough(dates, now, maxAge)) {
        removeWritten(at);
        return std::nullopt;
    }
    if (remainingSize) *remainingSize = uint64_t(maxSize) - size;
    return name;
}

WBError WBExtractArchive(const std::string& source, const std::string& destination, const dispatch::QueuePtr& taskQueue) {
    // The tools and the library take system paths (below the root); the
    // engine hands the host's.
    auto systemForm = [](const std::string& host) {
        // With the root "/r", "/r/tmp/a.tgz" is relative as "tmp/a.tgz" and becomes "/tmp/a.tgz".
        // A path outside the root starts with ".." and is returned as it came, as is one with no
        // relative form, such as a relative path against an absolute root.
        const fs::path relative = fs::path(host).lexically_relative(paths::root());
        if (relative.empty() || *relative.begin() == "..") return host;
        return (fs::path("/") / relative).string();
    };
    if (checkLaunchPath("/usr/bin/tar")) {
        // The archive comes from another device and tar would follow its
        // names and links out of the folder, so a member that could land
        // outside refuses the whole archive, as tar's own fatal status 2.
        const std::string from = systemForm(source), into = systemForm(destination);
        // The check has to come before tar starts, so a refused archive leaves nothing unpacked.
        // It opens the file itself and so needs the host form again.
        if (!WBArchiveUnpacksInside(gnd::GndTask::systemPath(from))) {
            constexpr long kTarFatal = 2;
            WB_LOG("FAILED to untarball %s, returned error %ld", source.c_str(), kTarFatal);
            return prim::Error::make(kWBPosixErrorDomain, kTarFatal, source + ": members would unpack outside");
        }
        WBError error;
        // The returned bool is not needed: `error` stays null on success and is set on failure,
        // which is just what this function returns.
        runToolAndWait(
            [&](WBToolErrorBlock failed, WBToolCompleteBlock done) {
                untarWithSourceDestinationTimeoutQueueErrorBlockCompleteBlock(from, into, 0, taskQueue,
                                                                              std::move(failed), std::move(done));
            },
            [&](long code) { WB_LOG("FAILED to untarball %s, returned error %ld", source.c_str(), code); }, &error);
        return error;
    }
    std::error_code ec;
    // The arguments are host paths already, so they are used directly here and converted only for
    // the copier call.
    fs::create_directories(fs::path(destination).parent_path(), ec);
    pa::PayloadArchiveCopier* copier = pa::PayloadArchiveCopierNew();
    if (!copier) return WBTaskError(kWBTaskErrorNoTool, "no archive copier");
    pa::PayloadArchiveCopierSetFatalErrorHandler(
        copier, [](pa::PayloadArchiveCopier*, const char* text) { WB_LOG("%s", text); });
    auto options = prim::Dictionary::make();
    options->set("extractCPIO", true);
    options->set("compressCPIO", "gzip");
    options->set("copyResources", true);
    options->set("copyExtendedAttributes", true);
    options->set("keepParent", fs::is_directory(source, ec));
    const int result = pa::PayloadArchiveCopierCopyWithOptions(copier, systemForm(source).c_str(),
                                                               systemForm(destination).c_str(), options);
    pa::PayloadArchiveCopierFree(copier);
    // Null means success on this route too, and the library's own result becomes the code of the
    // error otherwise.
    return result == 0 ? nullptr : prim::Error::make("com.corvex.wifibrisance.error", result, "cannot extract the archive");
}

} // namespace tessel::brisance
