// HCI trace files. Records are assembled on the caller's thread and written
// in order on the serial queue "HCI Tracing"; the file state lives on that
// queue, the record settings under `settingsMutex`.
#include "bluetooth/stack/hci/zb_hci_trace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/zb_hci_capture.h"
#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hostlink/hostlink.h"
#include "platform/log/log.h"

namespace {

namespace dispatch = tessel::dispatch;

using Record = std::vector<uint8_t>;

const tessel::log::Logger& traceLog() {
    static const tessel::log::Logger logger(ZB_LOG_SUBSYSTEM, "HCI");
    return logger;
}

// Never destroyed: work on other queues (a settings reload, say) may still
// trace while the process exits.
dispatch::QueuePtr& traceQueue() {
    static auto* queue = new dispatch::QueuePtr(
        dispatch::Queue::create("HCI Tracing", dispatch::QueueKind::Serial, dispatch::Queue::global(dispatch::QoS::Utility)));
    return *queue;
}

// Runs `block` on the queue and waits for it (and everything queued before).
template <class F>
void onQueue(F&& block) {
    traceQueue()->sync([&] { block(); });
}

// ---- State of the queue ----------------------------------------------------------

struct FileState {
    std::string logDirectory;
    std::string currentPath;
    int fd = -1;
    uint64_t bytesWritten = 0;
    HciTrace_CaptureSend capture = nullptr;
};
// The state below is never destroyed: work on the queues may still trace
// while the process exits.
FileState& file = *new FileState; // on the queue only

// Read by record writers on any thread.
std::atomic<bool> fileOpen{false};
std::atomic<bool> captureAttached{false};
// settings.hasSleepBuffer, for the packet paths to ask without the lock.
std::atomic<bool> sleepBuffered{false};
std::atomic<uint32_t> terminateCount{0};

// ---- Record settings, any thread -------------------------------------------------------

struct Settings {
    bool rawAudio = false;
    bool hid = false;
    uint32_t fileSize = HCITRACE_DEFAULT_FILE_SIZE;
    uint32_t numTraces = HCITRACE_DEFAULT_NUM_TRACES;
    uint16_t audioCid = 0;
    // Local wall clock minus the stack clock.
    int64_t offsetSeconds = 0;
    int32_t offsetMs = 0;
    bool offsetPerRecord = false; // while the system sleeps
    std::vector<uint8_t> header;  // assembled note records
    std::vector<uint8_t> sleepBuffer;
    size_t sleepUsed = 0;
    bool hasSleepBuffer = false;
    HciTrace_NewFileHook newFileHook = nullptr;
    std::string lastError;
};
std::mutex& settingsMutex = *new std::mutex;
Settings& settings = *new Settings;

void computeOffset(int64_t* seconds, int32_t* ms) {
    int64_t localSeconds = 0;
    int32_t localMicros = 0;
    ZB_Time_GetLocalSeconds(&localSeconds, &localMicros);
    ZB_Time now{};
    ZB_Time_Now(&now);
    int64_t s = localSeconds - now.seconds;
    int32_t m = localMicros / 1000 - now.milliseconds;
    if (m < 0) {
        m += 1000;
        s -= 1;
    }
    *seconds = s;
    *ms = m;
}

// Settings lock held.
void cacheOffset() { computeOffset(&settings.offsetSeconds, &settings.offsetMs); }

void putBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Settings lock held.
Record assemble(const uint8_t* payload, size_t length, uint8_t type) {
    int64_t offSeconds = settings.offsetSeconds;
    int32_t offMs = settings.offsetMs;
    if (settings.offsetPerRecord) computeOffset(&offSeconds, &offMs);
    ZB_Time now{};
    ZB_Time_Now(&now);
    uint32_t micros = static_cast<uint32_t>(now.milliseconds + offMs) * 1000;
    int64_t seconds = static_cast<int64_t>(now.seconds) + offSeconds;
    if (micros >= 1000000) {
        micros -= 1000000;
        seconds += 1;
    }
    Record r(HCITRACE_RECORD_HEADER + length);
    putBe32(r.data(), static_cast<uint32_t>(length + 9));
    putBe32(r.data() + 4, static_cast<uint32_t>(seconds));
    putBe32(r.data() + 8, micros);
    r[12] = type;
    if (length) std::memcpy(r.data() + HCITRACE_RECORD_HEADER, payload, length);
    return r;
}

// ---- On the queue ----------------------------------------------------------------------

void writeAll(const uint8_t* bytes, size_t length) {
    if (file.fd < 0) return;
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(file.fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // not retried
        done += static_cast<size_t>(n);
        file.bytesWritten += static_cast<uint64_t>(n);
    }
}

void sendCapture(const uint8_t* record, size_t length) {
    if (!file.capture) return;
    std::vector<uint8_t> framed(2 + length);
    framed[0] = static_cast<uint8_t>(length);
    framed[1] = static_cast<uint8_t>(length >> 8);
    std::memcpy(framed.data() + 2, record, length);
    file.capture(framed.data(), framed.size());
}

void closeFile() {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    fileOpen.store(false);
}

bool openCurrent() {
    if (file.currentPath.empty()) return false;
    ZB_OS_EnsureLogDirectory();
    int fd = ZB_OS_OpenLogFile(file.currentPath.c_str());
    if (fd < 0) return false;
    struct stat st {};
    file.bytesWritten = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    file.fd = fd;
    fileOpen.store(true);
    return true;
}

// Local time of the wall clock as "yyyy-MM-dd_HH-mm-ss" (or another
// strftime layout); the local seconds are already shifted, so they are
// broken down without a time zone.
std::string localTimeText(const char* layout) {
    int64_t seconds = 0;
    int32_t micros = 0;
    ZB_Time_GetLocalSeconds(&seconds, &micros);
    time_t t = static_cast<time_t>(seconds);
    struct tm parts {};
    gmtime_r(&t, &parts);
    char text[64];
    strftime(text, sizeof text, layout, &parts);
    return text;
}

// A rename target that does not replace an earlier trace: rotations and
// stops within one second would otherwise overwrite each other. A taken
// path gets "-1", "-2"... before its extension.
std::string freePath(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const size_t cut = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? dot : path.size();
    std::string candidate = path;
    for (int n = 1; ::access(candidate.c_str(), F_OK) == 0 && n < 1000; ++n)
        candidate = path.substr(0, cut) + "-" + std::to_string(n) + path.substr(cut);
    return candidate;
}

// Cuts a stopped trace down to its newest whole records that fit in `limit`
// bytes: what led up to the stop matters most, and the file must still read
// record by record.
bool keepNewestRecords(const char* path, uint32_t limit) {
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    bool ok = n == 0;
    if (ok && bytes.size() > limit) {
        // Record starts, walked from the front; a torn last record is
        // dropped with the old ones.
        size_t cut = bytes.size();
        for (size_t at = 0; at + 4 <= bytes.size();) {
            if (bytes.size() - at <= limit) {
                cut = at;
                break;
            }
            const uint32_t rest = (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) |
                                  (uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
            if (rest < 9 || rest > bytes.size() - at - 4) break;
            at += 4 + rest;
        }
        ok = ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
        for (size_t done = cut; ok && done < bytes.size();) {
            ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) done += static_cast<size_t>(w);
        }
    }
    ::close(fd);
    return ok;
}

std::string freeName(const std::string& directory, const std::string& stem) {
    return freePath(directory + "/" + stem + ".tscb");
}

// Birth time where the file system keeps one, else the change time.
bool createdAt(int dirFd, const char* name, struct timespec* out) {
    struct statx sx {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &sx) != 0) return false;
    const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    out->tv_sec = t.tv_sec;
    out->tv_nsec = t.tv_nsec;
    return true;
}

void removeOldest(uint32_t numTraces) {
    DIR* dir = ::opendir(file.logDirectory.c_str());
    if (!dir) {
        traceLog().error("Failed to open directory");
        return;
    }
    uint32_t count = 0;
    std::string oldest;
    struct timespec oldestTime {};
    while (struct dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, "kelpd-hci", 9) != 0) continue;
        struct timespec t {};
        if (!createdAt(::dirfd(dir), e->d_name, &t)) {
            traceLog().error("Failed to stat file");
            continue;
        }
        ++count;
        if (oldest.empty() || t.tv_sec < oldestTime.tv_sec ||
            (t.tv_sec == oldestTime.tv_sec && t.tv_nsec < oldestTime.tv_nsec)) {
            oldest = e->d_name;
            oldestTime = t;
        }
    }
    if (numTraces != 0 && count > numTraces && !oldest.empty())
        ::unlinkat(::dirfd(dir), oldest.c_str(), 0);
    ::closedir(dir);
}

// Returns false when the record must be dropped.
bool rotate() {
    traceLog().notice("Rotate log file");
    closeFile();
    std::string target = freeName(file.logDirectory, "kelpd-hci-" + localTimeText("%Y-%m-%d_%H-%M-%S"));
    ::rename(file.currentPath.c_str(), target.c_str());
    uint32_t numTraces;
    HciTrace_NewFileHook hook;
    std::vector<uint8_t> header;
    {
        std::lock_guard<std::mutex> g(settingsMutex);
        numTraces = settings.numTraces;
        hook = settings.newFileHook;
        header = settings.header;
    }
    removeOldest(numTraces);
    if (!openCurrent()) {
        traceLog().error("Failed to open new file for writing");
        return false;
    }
    file.bytesWritten = 0;
    if (hook) hook();
    if (!header.empty()) writeAll(header.data(), header.size());
    return true;
}

void writeQueued(const Record& r) {
    if (file.fd >= 0) {
        uint32_t fileSize;
        {
            std::lock_guard<std::mutex> g(settingsMutex);
            fileSize = settings.fileSize;
        }
        bool keep = true;
        if (file.bytesWritten > fileSize) keep = rotate();
        if (keep) writeAll(r.data(), r.size());
    }
    if (captureAttached.load()) sendCapture(r.data(), r.size());
}

// ---- Capture service: TraceScribe attaching over the host pairing service ----------------

constexpr const char* kCaptureServiceName = "com.corvex.bluetooth.BTTraceScribe";

// Both on the queue only, never destroyed (see `file`).
std::unique_ptr<tessel::hostlink::Service>& captureService = *new std::unique_ptr<tessel::hostlink::Service>;
std::shared_ptr<tessel::hostlink::Connection>& captureConnection = *new std::shared_ptr<tessel::hostlink::Connection>;

void endCapture() {
    file.capture = nullptr;
    captureAttached.store(false);
    if (captureConnection) captureConnection->close();
    captureConnection.reset();
}

// The capture connection's send, on the queue: a computer that went away
// ends the capture.
void sendToComputer(const uint8_t* bytes, size_t length) {
    if (captureConnection && !captureConnection->send(bytes, length)) endCapture();
}

void attachCapture(HciTrace_CaptureSend send, std::shared_ptr<tessel::hostlink::Connection> connection);

// Internal builds only; once checked in the service stays for the process.
void offerCaptureService() {
    if (captureService || !ZB_IsInternalBuild()) return;
    const int status = tessel::hostlink::Service::checkIn(
        kCaptureServiceName,
        [](std::shared_ptr<tessel::hostlink::Connection> connection) {
            attachCapture(sendToComputer, std::move(connection));
        },
        &captureService);
    if (status != tessel::hostlink::kSuccess)
        traceLog().error("Error starting Bluetooth TraceScribe Hopwire service, error: %d", status);
}

bool startOnQueue() {
    traceLog().notice("Start logging");
    if (file.fd >= 0 && !file.currentPath.empty() && ::access(file.currentPath.c_str(), F_OK) == 0) return true;
    closeFile();
    if (!openCurrent()) {
        traceLog().error("Failed to open file for writing");
        return false;
    }
    {
        std::lock_guard<std::mutex> g(settingsMutex);
        cacheOffset();
    }
    offerCaptureService();
    return true;
}

std::string defaultLogDirectory() { return ZB_OS_LogDirectory(); }

std::once_flag logDirectoryOnce;
std::string& logDirectory = *new std::string;

// ---- Packet records ---------------------------------------------------------------------

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint8_t sentType(uint8_t packetType) {
    switch (packetType) {
    case 1: return HCITRACE_CMD_SENT;
    case 2: return HCITRACE_ACL_SENT;
    case 3: return HCITRACE_SCO_SENT;
    case 4: return HCITRACE_EVENT_RECEIVED;
    case 5:
    case 6: return HCITRACE_POWER_NOTE;
    default: return HCITRACE_OTHER;
    }
}

uint8_t receivedType(uint8_t packetType) {
    switch (packetType) {
    case 1:
    case 4: return HCITRACE_EVENT_RECEIVED;
    case 2: return HCITRACE_ACL_RECEIVED;
    case 3: return HCITRACE_SCO_RECEIVED;
    case 7: return HCITRACE_QMX_RECEIVED;
    case 8: return HCITRACE_DEBUG_RECEIVED;
    default: return HCITRACE_OTHER;
    }
}

// A HID input report that is only traced in part while HID tracing is off.
bool isHidReport(const uint8_t* p, size_t n) {
    if (n <= 9 || p[8] < 0xA0 || p[8] > 0xA3) return false;
    if (p[9] == 0x11 && n == 11 && (p[10] & ~0x10) == 0) return true;
    if (p[9] == 1 && (n == 18 || n == 19) && p[11] == 0) return true;
    return false;
}

void noteRecord(const char* text, uint8_t type) {
    if (!text) return;
    HciTrace_Write(reinterpret_cast<const uint8_t*>(text), std::strlen(text), type);
}

size_t nameLength(const char* name) { return name ? strnlen(name, HCITRACE_MAX_NAME) : 0; }

} // namespace

// ---- Log directory (shared with the controller debug capture) ------------------------------

void ZB_OS_InitLogDirectory(void) {
    std::call_once(logDirectoryOnce, [] { logDirectory = ZB_LogFiles_Directory(); });
}

const char* ZB_OS_LogDirectory(void) {
    ZB_OS_InitLogDirectory();
    return logDirectory.c_str();
}

bool ZB_OS_EnsureLogDirectory(void) {
    const std::filesystem::path dir = ZB_OS_LogDirectory();
    // Only the last level is private: Library/Logs is shared with other logs.
    if (!tessel::paths::ensureDirectory(dir.parent_path()) || !tessel::paths::ensureDirectory(dir, 0700))
        return false;
    return ::chmod(dir.c_str(), 0700) == 0;
}

int ZB_OS_OpenLogFile(const char* path) {
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // A file an earlier run made readable to all is narrowed as well.
    if (fd >= 0) ::fchmod(fd, 0600);
    return fd;
}

// ---- Control ----------------------------------------------------------------------------

bool HciTrace_Init(const char* path) {
    bool ok = true;
    onQueue([&] {
        traceLog().notice("Init sniff %s gLogPath:%s", path ? path : "(null)", file.logDirectory.c_str());
        file.logDirectory = defaultLogDirectory();
        if (file.currentPath.empty()) {
            if (path && *path) {
                file.currentPath = path;
            } else {
                ZB_OS_EnsureLogDirectory();
                file.currentPath = file.logDirectory + "/" + HCITRACE_LATEST_NAME;
            }
        }
        offerCaptureService();
    });
    return ok;
}

bool HciTrace_Configure(bool rawAudio, bool hid, uint32_t fileSize, uint32_t numTraces) {
    onQueue([&] {
        std::lock_guard<std::mutex> g(settingsMutex);
        auto onOff = [](bool b) { return b ? "enabled" : "disabled"; };
        traceLog().notice(
            "Change HCI config settings to rawAudio:%s->%s HID:%s->%s fileSize:%dMB->%dMB #ofTraces:%d->%d",
            onOff(settings.rawAudio), onOff(rawAudio), onOff(settings.hid), onOff(hid),
            static_cast<int>(settings.fileSize / 1000000), static_cast<int>(fileSize / 1000000),
            static_cast<int>(settings.numTraces), static_cast<int>(numTraces));
        settings.rawAudio = rawAudio;
        settings.hid = hid;
        settings.fileSize = fileSize;
        settings.numTraces = numTraces;
    });
    return true;
}

bool HciTrace_Start(void) {
    bool ok = false;
    onQueue([&] { ok = startOnQueue(); });
    return ok;
}

bool HciTrace_Stop(const char* directory, char* outName, size_t outCapacity, uint32_t sizeLimit) {
    bool ok = false;
    onQueue([&] {
        traceLog().notice("Stop logging");
        if (file.fd < 0) return;
        closeFile();
        ZB_Time now{};
        ZB_Time_Now(&now);
        char name[1024];
        snprintf(name, sizeof name, "%s/kelpd-hci-%d.tscb",
                 directory && *directory ? directory : file.logDirectory.c_str(), static_cast<int>(now.seconds));
        // Named by the second: a second stop within it gets its own name.
        const std::string target = freePath(name);
        if (::rename(file.currentPath.c_str(), target.c_str()) != 0) return;
        if (sizeLimit != 0 && !keepNewestRecords(target.c_str(), sizeLimit)) {
            traceLog().error("Failed to limit %s to %u bytes", target.c_str(), sizeLimit);
            return;
        }
        if (outName && outCapacity) {
            size_t n = strnlen(target.c_str(), 255);
            if (n >= outCapacity) n = outCapacity - 1;
            std::memcpy(outName, target.c_str(), n);
            outName[n] = '\0';
        }
        endCapture();
        ok = true;
    });
    return ok;
}

bool HciTrace_StopAndRotate(const char* targetPath) {
    bool ok = false;
    onQueue([&] {
        traceLog().notice("Stop and rotate logging");
        if (file.fd < 0) return;
        closeFile();
        ok = targetPath && ::rename(file.currentPath.c_str(), freePath(targetPath).c_str()) == 0;
    });
    return ok;
}

void HciTrace_Terminate(void) {
    terminateCount.fetch_add(1);
    onQueue([&] {
        traceLog().notice("Terminate sniff");
        closeFile();
        file.currentPath.clear();
        endCapture();
    });
}

bool HciTrace_SetHeader(const char* text) {
    {
        std::lock_guard<std::mutex> g(settingsMutex);
        settings.header.clear();
    }
    if (!text) return true;
    if (std::strlen(text) > HCITRACE_MAX_HEADER) return false;
    traceLog().debug("Set header to %s", text);
    std::string all(text);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) {
            const auto* line = reinterpret_cast<const uint8_t*>(all.data() + start);
            HciTrace_Write(line, end - start, HCITRACE_NOTE);
            std::lock_guard<std::mutex> g(settingsMutex);
            Record r = assemble(line, end - start, HCITRACE_NOTE);
            settings.header.insert(settings.header.end(), r.begin(), r.end());
        }
        start = end + 1;
    }
    return true;
}

bool HciTrace_IsActive(void) { return fileOpen.load() || captureAttached.load(); }

void HciTrace_SetNewFileHook(HciTrace_NewFileHook hook) {
    std::lock_guard<std::mutex> g(settingsMutex);
    settings.newFileHook = hook;
}

void HciTrace_SetAudioCid(uint16_t cid) {
    std::lock_guard<std::mutex> g(settingsMutex);
    settings.audioCid = cid;
}

// ---- Records ------------------------------------------------------------------------------

void HciTrace_Write(const uint8_t* payload, size_t length, uint8_t type) {
    if (!payload) length = 0;
    const bool toQueue = fileOpen.load() || captureAttached.load();
    Record r;
    {
        std::lock_guard<std::mutex> g(settingsMutex);
        if (!toQueue && !settings.hasSleepBuffer) return;
        r = assemble(payload, length, type);
        if (settings.hasSleepBuffer && r.size() <= settings.sleepBuffer.size() - settings.sleepUsed) {
            std::memcpy(settings.sleepBuffer.data() + settings.sleepUsed, r.data(), r.size());
            settings.sleepUsed += r.size();
        }
    }
    if (toQueue) traceQueue()->async([r = std::move(r)] { writeQueued(r); });
}

void HciTrace_PacketSent(uint16_t handleOrOpcode, const uint8_t* bytes, size_t length, uint8_t packetType) {
    // Nothing records the packet: building its copy would be the greater
    // part of sending it, and taking the lock to learn so, after the bytes
    // were just copied, about as much again.
    if (!fileOpen.load() && !captureAttached.load() && !sleepBuffered.load()) return;
    if (!bytes) length = 0;
    const uint8_t type = sentType(packetType);
    bool rawAudio;
    uint16_t audioCid;
    {
        std::lock_guard<std::mutex> g(settingsMutex);
        if (!fileOpen.load() && !captureAttached.load() && !settings.hasSleepBuffer) return;
        rawAudio = settings.rawAudio;
        audioCid = settings.audioCid;
    }
    std::vector<uint8_t> p;
    switch (type) {
    case HCITRACE_CMD_SENT: {
        // Command parameters never exceed 255 bytes; keep the record consistent
        // with its one-byte length if a caller passes more.
        size_t n = length > 255 ? 255 : length;
        p = {static_cast<uint8_t>(handleOrOpcode), static_cast<uint8_t>(handleOrOpcode >> 8), static_cast<uint8_t>(n)};
        p.insert(p.end(), bytes, bytes + n);
        break;
    }
    case HCITRACE_ACL_SENT: {
        size_t n = length > 0xFFFF ? 0xFFFF : length;
        p = {static_cast<uint8_t>(handleOrOpcode), static_cast<uint8_t>(handleOrOpcode >> 8), static_cast<uint8_t>(n),
             static_cast<uint8_t>(n >> 8)};
        size_t keep = n;
        if (n >= 4 && audioCid != 0 && !rawAudio && le16(bytes + 2) == audioCid && keep > 20) keep = 20;
        p.insert(p.end(), bytes, bytes + keep);
        break;
    }
    case HCITRACE_SCO_SENT: {
        size_t n = length > 255 ? 255 : length;
        p = {static_cast<uint8_t>(handleOrOpcode), static_cast<uint8_t>(handleOrOpcode >> 8), static_cast<uint8_t>(n)};
        if (rawAudio) p.insert(p.end(), bytes, bytes + n);
        break;
    }
    default:
        if (length) p.assign(bytes, bytes + length);
        break;
    }
    HciTrace_Write(p.data(), p.size(), type);
}

void HciTrace_PacketReceived(const uint8_t* bytes, size_t length, uint8_t packetType) {
    if (!bytes) length = 0;
    const uint8_t type = receivedType(packetType);
    bool rawAudio, hid;
    {
        std::lock_guard<std::mutex> g(settingsMutex);
        rawAudio = settings.rawAudio;
        hid = settings.hid;
    }
    size_t keep = length;
    if (type == HCITRACE_ACL_RECEIVED && !hid && isHidReport(bytes, length)) keep = 8;
    if (type == HCITRACE_SCO_RECEIVED && !rawAudio && keep > 3) keep = 3;
    HciTrace_Write(bytes, keep, type);
}

void HciTrace_LogNote(const char* text) { noteRecord(text, HCITRACE_NOTE); }

void HciTrace_LogError(const char* text) {
    {
        std::lock_guard<std::mutex> g(settingsMutex);
        settings.lastError = text ? text : "";
    }
    noteRecord(text, HCITRACE_ERROR_NOTE);
}

void HciTrace_PowerNote(const char* text) { noteRecord(text, HCITRACE_POWER_NOTE); }

void HciTrace_Sleep(void) {
    HciTrace_PowerNote("AP Sleep");
    bool hadBuffer;
    {
        std::lock_guard<std::mutex> g(settingsMutex);
        settings.offsetPerRecord = true;
        hadBuffer = settings.hasSleepBuffer;
        settings.sleepBuffer.assign(HCITRACE_SLEEP_BUFFER, 0);
        settings.sleepUsed = 0;
        settings.hasSleepBuffer = true;
        sleepBuffered.store(true);
    }
    if (hadBuffer)
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_SUPPORT, "Received sleep with a sleep buffer already allocated");
}

void HciTrace_Wake(bool wokenByBluetooth) {
    std::vector<uint8_t> buffer;
    bool hadBuffer;
    {
        std::lock_guard<std::mutex> g(settingsMutex);
        hadBuffer = settings.hasSleepBuffer;
        buffer.assign(settings.sleepBuffer.begin(), settings.sleepBuffer.begin() + static_cast<long>(settings.sleepUsed));
        settings.sleepBuffer.clear();
        settings.sleepUsed = 0;
        settings.hasSleepBuffer = false;
        sleepBuffered.store(false);
        settings.offsetPerRecord = false;
        cacheOffset();
    }
    if (hadBuffer && wokenByBluetooth) {
        ZB_EnergyLedgerValue v{};
        v.type = ZB_EL_BYTES;
        v.size = static_cast<uint16_t>(buffer.size());
        v.value.ptr = buffer.data();
        ZB_EnergyLedger_Event("BluetoothWakeTrace", "HCITrace", &v);
    }
    HciTrace_PowerNote(wokenByBluetooth ? "AP Wake - Bluetooth" : "AP Wake - Other");
}

void HciTrace_ClassicDevice(const uint8_t* address, const char* name, uint8_t codec) {
    if (!address) return;
    ZB_HCI_CONNECTION* c = ZB_HCI_AclConnectionFromAddr(address);
    const uint16_t handle = c ? ZB_HCI_HandleFromConnection(c) : 0;
    const size_t n = nameLength(name);
    std::vector<uint8_t> p = {0, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                              static_cast<uint8_t>(n)};
    p.insert(p.end(), name, name + n);
    p.insert(p.end(), address, address + 6);
    p.push_back(codec);
    const std::string shown(name ? name : "", n);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_HCI, "Classic Device: handle 0x%x, Name %s, Addr %:, codec %d", handle,
                shown.c_str(), address, codec);
    HciTrace_Write(p.data(), p.size(), HCITRACE_DEVICE_INFO);
}

void HciTrace_LeDevice(const uint8_t* typedAddress, const char* name, const uint8_t* identifier) {
    if (!typedAddress || !identifier) return;
    ZB_HCI_CONNECTION* c = ZB_HCI_LeConnectionFromAddr(typedAddress);
    const uint16_t handle = c ? ZB_HCI_HandleFromConnection(c) : 0;
    const size_t n = nameLength(name);
    std::vector<uint8_t> p = {1, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                              static_cast<uint8_t>(n)};
    p.insert(p.end(), name, name + n);
    p.insert(p.end(), typedAddress, typedAddress + 6);
    p.insert(p.end(), identifier, identifier + 16);
    const std::string shown(name ? name : "", n);
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_HCI, "LE Device: handle 0x%x, Name %s, Addr %:, pUUID %@", handle,
                shown.c_str(), typedAddress, identifier, 16);
    HciTrace_Write(p.data(), p.size(), HCITRACE_DEVICE_INFO);
}

void HciTrace_DeviceBlock(const uint8_t* bytes, size_t length, uint8_t subtype) {
    if (!bytes || length == 0) return;
    std::vector<uint8_t> p(bytes, bytes + length);
    p[0] = subtype;
    HciTrace_Write(p.data(), p.size(), HCITRACE_DEVICE_INFO);
    const uint8_t end = 0xFF;
    HciTrace_Write(&end, 1, HCITRACE_DEVICE_INFO);
}

void HciTrace_LogCachedAttribute(const uint8_t* bytes, size_t length) {
    if (!HciTrace_IsActive()) return;
    HciTrace_DeviceBlock(bytes, length, 3);
}

// ---- Seams ---------------------------------------------------------------------------------

uint32_t HciTrace_TerminateCount(void) { return terminateCount.load(); }

const char* HciTrace_LastError(void) {
    std::lock_guard<std::mutex> g(settingsMutex);
    // Stays valid until the next HciTrace_LogError; enough for tests.
    return settings.lastError.c_str();
}

const char* HciTrace_CurrentPath(void) {
    static thread_local std::string copy;
    onQueue([&] { copy = file.currentPath; });
    return copy.c_str();
}

void HciTrace_Flush(void) {
    onQueue([] {});
}

void HciTrace_ResetForTesting(void) {
    onQueue([] {
        closeFile();
        endCapture();
        file = FileState{};
    });
    std::lock_guard<std::mutex> g(settingsMutex);
    settings = Settings{};
}

namespace {

// The attach handling of the capture service: a file is started when none
// is open, and the computer gets the new-file hook's records and the header
// first. A second computer replaces the first.
void attachCapture(HciTrace_CaptureSend send, std::shared_ptr<tessel::hostlink::Connection> connection) {
    if (!fileOpen.load()) HciTrace_Start();
    HciTrace_NewFileHook hook;
    std::vector<uint8_t> header;
    {
        std::lock_guard<std::mutex> g(settingsMutex);
        hook = settings.newFileHook;
        header = settings.header;
    }
    onQueue([&] {
        traceLog().notice("Started TraceScribe sniffing");
        endCapture();
        file.capture = send;
        captureConnection = std::move(connection);
        captureAttached.store(true);
        if (hook) hook();
        // The header is a run of assembled records; each goes out framed.
        size_t at = 0;
        while (at + HCITRACE_RECORD_HEADER <= header.size()) {
            uint32_t rest = (uint32_t(header[at]) << 24) | (uint32_t(header[at + 1]) << 16) |
                            (uint32_t(header[at + 2]) << 8) | header[at + 3];
            size_t size = 4 + static_cast<size_t>(rest);
            if (at + size > header.size()) break;
            sendCapture(header.data() + at, size);
            at += size;
        }
    });
}

} // namespace

void HciTrace_AttachCaptureForTesting(HciTrace_CaptureSend send) {
    if (!send) {
        onQueue([] { endCapture(); });
        return;
    }
    attachCapture(send, nullptr);
}

// ---- Start-up hooks ----------------------------------------------------------------------

// Fatal paths close the trace, the stack dump notes fatal errors in it, and
// sleep and wake are noted, from start-up on.
void HciTrace_InstallHooks(void) {
    ZB_CaptureDiagnostics_SetTraceCloser(HciTrace_Terminate);
    ZB_StackDump_SetErrorRecorder(HciTrace_LogError);
    ZB_StackWrapper_SetSleepNotes(HciTrace_Sleep, HciTrace_Wake);
}

namespace {

const ZB_StartupHook kHooks(HciTrace_InstallHooks);

} // namespace
