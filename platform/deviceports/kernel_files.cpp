// The simulated kernel's files: where its state lives, the locked
// read-modify-write of a state plist, and the records of the processes that
// wrote them (an ended process's records are pruned on the next write).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/deviceports/internal.h"
#include "platform/primlib/plist.h"

namespace tessel::deviceports::detail {
namespace fs = std::filesystem;

// Paths only: readers must not create directories (a test's root may be
// going away); writers make what they need.
fs::path driversDir() { return paths::resolve("var/run/drivers"); }
fs::path overlayPath() { return paths::resolve("var/run/deviceports/properties.plist"); }
fs::path powerDir() { return paths::resolve("var/run/power"); }

fs::path endpointSocketPath(std::string_view endpoint) {
    return driversDir() / (std::string(endpoint) + ".sock");
}

fs::path publishedServicesPath(std::string_view endpoint) {
    return driversDir() / (std::string(endpoint) + ".services.plist");
}

prim::Ref<prim::Dictionary> readPlistDictionary(const fs::path& path) {
    auto r = prim::readPlistFile(path);
    if (r) {
        if (auto d = prim::cast<prim::Dictionary>(r.value())) return d;
    }
    return prim::Dictionary::make();
}

bool updateLockedPlist(const fs::path& path, const std::function<bool(prim::Dictionary& state)>& change) {
    paths::ensureDirectory(path.parent_path());
    fs::path lockPath = path;
    lockPath += ".lock";
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!lock) return false;
    int rc;
    do {
        rc = ::flock(lock.get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return false;
    auto state = readPlistDictionary(path);
    if (!change(*state)) return true;
    auto w = prim::writePlistFile(path, *state, prim::PlistFormat::Binary);
    if (!w) {
        registryLog().error("cannot write %{public}s: %{public}s", path, w.error()->description());
        return false;
    }
    return true;
}

bool processRuns(pid_t pid, unsigned long long startTime) {
    if (pid <= 0) return false;
    auto t = process::startTime(pid);
    return t && *t == startTime;
}

unsigned long long selfStartTime() {
    static const unsigned long long t = process::startTime(::getpid()).value_or(0);
    return t;
}

bool recordOfLiveProcess(const prim::Dictionary& record) {
    auto pid = record.getInt("pid");
    auto start = record.getInt("startTime");
    return pid && start && processRuns(static_cast<pid_t>(*pid), static_cast<unsigned long long>(*start));
}

bool recordOfThisProcess(const prim::Dictionary& record) {
    return record.getInt("pid") == static_cast<int64_t>(::getpid()) &&
           record.getInt("startTime") == static_cast<int64_t>(selfStartTime());
}

void pruneRecordsOfEndedProcesses(prim::Array& list) {
    for (size_t i = list.size(); i-- > 0;) {
        auto r = list.get<prim::Dictionary>(i);
        if (!r || !recordOfLiveProcess(*r)) list.removeAt(i);
    }
}

} // namespace tessel::deviceports::detail
