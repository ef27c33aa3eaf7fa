#include "platform/energyledger/energyledger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"

namespace tessel::energyledger {
namespace {
namespace fs = std::filesystem;

constexpr const char* kCurrentName = "events.records";
constexpr const char* kPreviousName = "events.records.1";
constexpr const char* kLockName = "events.lock";
// Earlier builds kept every event in one property-list array, rewritten on
// each post; it is taken over once into the record log.
constexpr const char* kLegacyName = "events.plist";
// Where a legacy file that cannot be read is moved, so it is kept for a
// look but not read again on every post.
constexpr const char* kLegacyDamagedName = "events.plist.damaged";
constexpr size_t kLengthBytes = 4;

std::mutex& processLock() {
    static std::mutex* mu = new std::mutex();
    return *mu;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Serialises writers (and a reader against the switch of files) across
// processes. Each holder opens the lock file itself: a descriptor shared
// across fork would share the lock too.
class FileLock {
public:
    explicit FileLock(const fs::path& dir)
        : FileLock(::open((dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}
    // Locks a descriptor of the lock file that the caller opened (or -1).
    explicit FileLock(int fd) : fd_(fd) {
        if (fd_.get() >= 0 && ::flock(fd_.get(), LOCK_EX) != 0) fd_.reset(-1);
    }
    bool held() const { return fd_.get() >= 0; } // closing releases it

private:
    Fd fd_;
};

// One record: the entry's length and the entry; empty when it cannot be
// written.
std::vector<uint8_t> record(const prim::Dictionary& entry) {
    auto bytes = prim::writePlist(entry, prim::PlistFormat::Binary);
    if (!bytes || bytes->size() + kLengthBytes > kMaxEventsFileBytes) return {};
    const auto n = static_cast<uint32_t>(bytes->size());
    std::vector<uint8_t> out{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), bytes->begin(), bytes->end());
    return out;
}

// All of `bytes` at the end of `fd`, or nothing: a short write is cut off
// again, so a later record never follows a torn one.
bool appendAll(int fd, const std::vector<uint8_t>& bytes, off_t size) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (done > 0) (void)::ftruncate(fd, size);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

void addEvent(const prim::Ref<prim::Dictionary>& entry, std::vector<Event>& out) {
    if (!entry) return;
    Event e;
    if (auto c = entry->getInt("Category")) e.category = *c;
    if (auto n = entry->getString("Name")) e.name = *n;
    e.payload = entry->getDict("Payload");
    if (!e.payload) e.payload = prim::Dictionary::make();
    out.push_back(std::move(e));
}

prim::Ref<prim::Array> readLegacy(const fs::path& dir) {
    auto value = prim::readPlistFile(dir / kLegacyName);
    if (!value) return nullptr;
    return prim::cast<prim::Array>(*value);
}

// Takes the legacy array over as the current log, keeping the newest events
// that fit one file, and removes it. Called under the lock before every
// append, so the record files exist only once it has been taken over; a
// legacy file beside them is one whose removal was cut short.
void takeOverLegacy(const fs::path& dir) {
    const fs::path legacy = dir / kLegacyName;
    if (!present(legacy)) return;
    std::error_code ec;
    if (present(dir / kCurrentName) || present(dir / kPreviousName)) {
        fs::remove(legacy, ec);
        return;
    }
    auto events = readLegacy(dir);
    if (!events) {
        fs::rename(legacy, dir / kLegacyDamagedName, ec);
        return;
    }
    std::vector<std::vector<uint8_t>> records;
    size_t total = 0;
    for (size_t i = events->size(); i-- > 0;) {
        auto entry = events->get<prim::Dictionary>(i);
        if (!entry) continue;
        auto r = record(*entry);
        if (r.empty()) continue;
        if (total + r.size() > kMaxEventsFileBytes) break;
        total += r.size();
        records.push_back(std::move(r));
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(total);
    for (auto it = records.rbegin(); it != records.rend(); ++it) bytes.insert(bytes.end(), it->begin(), it->end());
    const fs::path temp = dir / (std::string(kCurrentName) + ".tmp");
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return;
    const bool written = appendAll(fd.get(), bytes, 0) && ::fsync(fd.get()) == 0;
    fd.reset(-1);
    if (!written || ::rename(temp.c_str(), (dir / kCurrentName).c_str()) != 0) {
        fs::remove(temp, ec);
        return;
    }
    fs::remove(legacy, ec);
}

// The bytes of a regular file of at most one log's size; empty otherwise.
std::vector<uint8_t> readLog(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st{};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::vector<uint8_t> bytes(std::min<size_t>(size_t(st.st_size), kMaxEventsFileBytes));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

size_t lengthAt(const std::vector<uint8_t>& bytes, size_t at) {
    return size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 | size_t(bytes[at + 3]);
}

// The entry of the record at `at`, when the record is whole and reads.
std::optional<prim::Ref<prim::Value>> entryAt(const std::vector<uint8_t>& bytes, size_t at) {
    const size_t n = lengthAt(bytes, at);
    if (n > bytes.size() - at - kLengthBytes) return std::nullopt;
    auto value = prim::readPlist(std::span<const uint8_t>(bytes.data() + at + kLengthBytes, n));
    if (!value) return std::nullopt;
    return *value;
}

// The next whole record from `from` on. A writer that dies in the middle of
// an append leaves a torn record, and later posts follow it; they are found
// again by their binary property list's header.
size_t nextRecord(const std::vector<uint8_t>& bytes, size_t from) {
    static constexpr uint8_t kHeader[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    for (size_t k = from; bytes.size() - k >= kLengthBytes + sizeof kHeader; ++k)
        if (std::memcmp(bytes.data() + k + kLengthBytes, kHeader, sizeof kHeader) == 0 && entryAt(bytes, k)) return k;
    return bytes.size();
}

void readRecords(const fs::path& path, std::vector<Event>& out) {
    const std::vector<uint8_t> bytes = readLog(path);
    size_t at = 0;
    while (bytes.size() - at >= kLengthBytes) {
        if (auto value = entryAt(bytes, at)) {
            addEvent(prim::cast<prim::Dictionary>(*value), out);
            at += kLengthBytes + lengthAt(bytes, at);
        } else {
            at = nextRecord(bytes, at + kLengthBytes);
        }
    }
}
} // namespace

fs::path eventsDirectory() { return paths::logDir() / "EnergyLedger"; }

fs::path eventsFilePath() { return eventsDirectory() / kCurrentName; }

// The current log, kept open between posts (under processLock): a post
// only checks that the file at the path is still this one, instead of
// opening it again. While it is open its inode cannot be reused, so the
// same identity is the same file.
struct CurrentLog {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;

    void reset(int next) {
        if (fd >= 0) ::close(fd);
        fd = next;
        struct stat st{};
        if (fd >= 0 && ::fstat(fd, &st) != 0) reset(-1);
        dev = st.st_dev;
        ino = st.st_ino;
    }
};

CurrentLog& currentLog() {
    static auto* log = new CurrentLog();
    return *log;
}

void logRegisteredEvent(int64_t category, const std::string& name, const prim::Ref<prim::Dictionary>& payload) {
    auto entry = prim::Dictionary::make();
    entry->set("Category", prim::num(category));
    entry->set("Name", prim::str(name));
    entry->set("Payload", payload ? payload : prim::Dictionary::make());
    const auto bytes = record(*entry);
    if (bytes.empty()) return;

    // The directory is made only when the lock cannot be opened in it, and
    // only below a root that is still there: a process still running once
    // its root was removed (its test ended, its system was torn down) must
    // not bring the root back to hold one event.
    const fs::path dir = paths::resolve("var/log/EnergyLedger");
    const fs::path lockPath = dir / kLockName;
    std::lock_guard<std::mutex> guard(processLock());
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0) {
        if (errno != ENOENT || !paths::ensureDirectory(dir)) return;
        lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    }
    FileLock lock(lockFd);
    if (!lock.held()) return;
    takeOverLegacy(dir);
    const fs::path current = dir / kCurrentName;
    CurrentLog& log = currentLog();
    struct stat st{};
    if (::stat(current.c_str(), &st) != 0 || log.fd < 0 || st.st_dev != log.dev || st.st_ino != log.ino) {
        log.reset(::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        if (log.fd < 0 || ::fstat(log.fd, &st) != 0) return;
    }
    off_t size = st.st_size;
    if (size_t(size) + bytes.size() > kMaxEventsFileBytes) {
        if (::rename(current.c_str(), (dir / kPreviousName).c_str()) != 0) return;
        log.reset(::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (log.fd < 0) return;
        size = 0;
    }
    (void)appendAll(log.fd, bytes, size);
}

std::vector<Event> readEvents() {
    std::vector<Event> out;
    const fs::path dir = eventsDirectory();
    std::lock_guard<std::mutex> guard(processLock());
    FileLock lock(dir);
    if (lock.held()) takeOverLegacy(dir);
    if (!present(dir / kCurrentName) && !present(dir / kPreviousName)) {
        // Not taken over (the directory cannot be written): read it as it is.
        if (auto legacy = present(dir / kLegacyName) ? readLegacy(dir) : nullptr)
            for (size_t i = 0; i < legacy->size(); ++i) addEvent(legacy->get<prim::Dictionary>(i), out);
        return out;
    }
    readRecords(dir / kPreviousName, out);
    readRecords(dir / kCurrentName, out);
    return out;
}

} // namespace tessel::energyledger

extern "C" void PLLogRegisteredEvent(int64_t category, const char* eventName, const tessel::prim::Dictionary* payload) {
    if (eventName == nullptr) return;
    auto copy = payload ? tessel::prim::Ref<tessel::prim::Dictionary>::retain(const_cast<tessel::prim::Dictionary*>(payload))
                        : tessel::prim::Dictionary::make();
    tessel::energyledger::logRegisteredEvent(category, eventName, copy);
}
