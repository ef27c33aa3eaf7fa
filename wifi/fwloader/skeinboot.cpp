/*
 * Loads firmware, NVRAM and optional tables into up to two matching Wi-Fi driver services, each on
 * a detached thread, and ends the process with the outcome as its exit status. skeinbootMain
 * prepares sandbox, options, logging, signals and a guard timer; discoverServices then starts the
 * loads and runs the main run loop until they finish or time runs out. A load works in its own
 * LoaderSlot and reports through that slot's atomics, then stops the main loop. The shared state
 * is one Process object, whose mainLoop must be set before signals are routed or a load starts.
 */
#include "wifi/fwloader/skeinboot.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/drivertracetap/drivertracetap.h"
#include "platform/hopwire/interface.h"
#include "platform/netstate/preferences.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/sandbox/sandbox.h"
#include "wifi/fwloader/FirmwareLoader/skeinboot_normalize.h"
#include "wifi/fwloader/WiFiUserClient.h"
#include "wifi/fwloader/skeinboot_files.h"
#include "wifi/fwloader/skeinboot_log.h"

namespace skeinboot {

namespace dp = tessel::deviceports;
namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
using namespace tessel::wifidriver::legacy;

namespace {

constexpr const char* kWiFiPreferencesFile = "com.corvex.wifi.plist";
constexpr const char* kPreferencesClient = "com.corvex.skeinboot";
constexpr const char* kManagedPreferences = "Library/Managed Preferences/mobile/com.corvex.skeinboot.plist";
constexpr const char* kLoggingEnabledKey = "LoggingEnabled";
constexpr const char* kFirmwareOverrideKey = "wifi-fw-path";
constexpr const char* kNVRAMOverrideKey = "wifi-nvram-path";
constexpr int64_t kMinTableSize = 0x21;
constexpr int64_t kMaxTableSize = 0x3fff;
// The wait for loads ends at 300 seconds and the guard fires at 360, so the guard matters when
// discovery has overrun its own limit.
constexpr auto kDriverWait = std::chrono::seconds(300);
constexpr auto kGuardDelay = std::chrono::seconds(360);
constexpr size_t kSlotCount = 2;

enum SlotState : uint32_t { kSlotFree = 0, kSlotRunning = 1, kSlotFinished = 2 };

// One load's working state. The main thread fills in `service` and starts the thread; from then on
// the non-atomic fields belong to that thread, and the main thread looks at `state` and `result`
// alone.
struct LoaderSlot {
    std::thread thread;
    dp::Entry service;
    // 1 is failure and 0 success. It starts as failure, so a load that returns early at some step
    // needs no code to report it.
    std::atomic<uint32_t> result{1};
    std::atomic<uint32_t> state{kSlotFree};
    prim::Ref<WiFiUserClient> userClient;
    prim::Ref<prim::Array> requestedFiles;
    prim::Ref<prim::Dictionary> fileExtensions;
    prim::Ref<prim::Dictionary> requestedFilesOverride;
    std::string nvramPath, firmwarePath, regulatoryPath, txCapPath;
    std::vector<uint8_t> nvram; // file size + 2 bytes
    // Length of the normalised text at the front of `nvram`. The vector itself stays at file size
    // + 2, so its size() is not the amount to copy.
    size_t nvramLength = 0;
    // This load's sizes and indexes: two loads never share them.
    MappingRequest request{};
};

struct Process {
    Options options;
    std::atomic<int32_t> exitStatus{1};
    // A plain integer, because it is touched on the main thread only. It grows and is not lowered
    // when a load finishes, so slots are not used twice.
    uint32_t slotsInUse = 0;
    runloop::RunLoop* mainLoop = nullptr;
    runloop::TimerPtr guardTimer;
    // Tells the guard's stop of the run loop apart from the stop a finished load makes.
    std::atomic<bool> guardFired{false};
    bool transactionOpen = false;
    LoaderSlot slots[kSlotCount];
    int signalPipe[2] = {-1, -1};
    runloop::FdSourcePtr signalSource;
};

Process& process() {
    // Allocated once and not destroyed, so detached loader threads can go on using their slots
    // until the process ends.
    static auto* p = new Process();
    return *p;
}

// Used when the named profile cannot be applied. It denies by default, so under it a new path,
// service or device class that the loader needs must be added here; firmware files, for instance,
// are readable under two directory trees only.
const char* const kInlineProfile =
    "(version 1)\n"
    "(deny default)\n"
    "(allow file-read-metadata (literal \"/Library/Preferences\") (literal \"/var\"))\n"
    "(allow file-read-data\n"
    "  (literal \"/private/var/preferences/NetStateStore/com.corvex.wifi.plist\")\n"
    "  (literal \"/Library/Managed Preferences/mobile/com.corvex.skeinboot.plist\"))\n"
    "(allow mach-lookup (global-name \"com.corvex.system.logger\")\n"
    "  (global-name \"com.corvex.system.notification_center\") (global-name \"com.corvex.drivertraced\"))\n"
    "(allow ipc-posix-shm-read-data (ipc-posix-name \"corvex.shm.notification_center\"))\n"
    "(allow sysctl-read)\n"
    "(allow device-open (device-user-client-class \"CorvexBCMWLANUserClient\"))\n"
    "(allow file-read* (regex #\"^/usr/share/firmware/wifi/.*$\") (regex #\"^/CorvexInternal/.*$\"))\n"
    "(allow file-read* file-write* (literal \"/private/var/logs/skeinboot.log\"))\n"
    "(allow file-read-metadata (regex #\"^/private/var/db/timezone/.*$\"))\n"
    "(allow file-read-data (regex #\"^/usr/share/zoneinfo.default/.*$\"))\n";

void applySandbox() {
    std::string error;
    if (tessel::sandbox::initWithNamedProfile("skeinboot", &error) == 0) return;
    std::fprintf(stderr, "skeinboot sandbox_init: \"%s\", attempting default compiled profile\n", error.c_str());
    SKEINBOOT_LOG("Sandboxing init issue, couldn't find profile in default paths, attempting default compiled profile");
    // Cleared so that a message after the second attempt does not carry the first attempt's text.
    error.clear();
    if (tessel::sandbox::initWithProfileText(kInlineProfile, &error) == 0) {
        std::fprintf(stderr, "skeinboot sandbox_init: Success\n");
        SKEINBOOT_LOG("Sandboxing init issue resolved: \"Success\"");
    } else {
        std::fprintf(stderr, "skeinboot sandbox_init: \"%s\" \nskeinboot failed to run, check profile\n", error.c_str());
        SKEINBOOT_LOG("Sandboxing init issue failed, skeinboot failed to run, check profile");
    }
}

bool containsMfg(const std::string& path) {
    // Written as i + 3 <= size because size - 3 would wrap around for a path shorter than three
    // characters. The whole path is searched, directories included, so both "/a/MFG/fw.bin" and
    // "/a/fw_mfg.bin" match. The casts matter since tolower is undefined for negative char values.
    for (size_t i = 0; i + 3 <= path.size(); ++i)
        if (std::tolower((unsigned char)path[i]) == 'm' && std::tolower((unsigned char)path[i + 1]) == 'f' &&
            std::tolower((unsigned char)path[i + 2]) == 'g')
            return true;
    return false;
}

// Bytes in the platform's 8-bit Western encoding as text, one character
// per byte; a C string's terminator ends it.
std::string textFromData(const prim::Data& data) {
    std::string out;
    for (uint8_t b : data.bytes()) {
        if (b == 0) break;
        if (b < 0x80) {
            out += char(b);
        } else {
            // Bytes from 0x80 up become two UTF-8 bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 |
            // 0x29 = 0xA9.
            out += char(0xc0 | (b >> 6));
            out += char(0x80 | (b & 0x3f));
        }
    }
    return out;
}

// A path from the driver's override dictionary, when it holds data there.
std::optional<std::string> overridePath(const prim::Dictionary* overrides, const char* key) {
    // A missing dictionary and a value that is not data both count as no override, so the search
    // goes on to the requested files. Data that starts with a NUL is an override with an empty
    // path, which ends the load.
    auto data = overrides ? overrides->getData(key) : nullptr;
    if (!data) return std::nullopt;
    return textFromData(*data);
}

// The firmware or NVRAM path, first that applies: the option's, the
// driver's override when it is data, the first requested file that exists.
// `index`: the requested entry's (0 for the option or the override).
std::optional<std::string> resolvePath(const LoaderSlot& slot, const std::string& option, const char* overrideKey,
                                       const char* kind, int32_t* index) {
    *index = 0;
    // An option's path is returned without looking at the file; one that does not exist fails
    // later, when its size or contents are read.
    if (!option.empty()) return option;
    // An override past the limit names no file: the load has no path.
    if (auto path = overridePath(slot.requestedFilesOverride.get(), overrideKey))
        return path->size() > kMaxPathLength ? std::nullopt : path;
    int32_t found = -1;
    auto path = findRequestedFile(slot.requestedFiles.get(), kind, &found);
    // The index is stored on success only, so a search that finds nothing leaves it at 0 and not
    // at -1.
    if (path) *index = found;
    return path;
}

void printResolved(const char* kind, const std::string& path) {
    std::printf("Resolved to %s file path: \"%s\"\n", kind, path.c_str());
    std::fflush(stdout);
}

// A regulatory or TxCap table: printed with -f; when there is one, kept for
// the slot with its size, which must lie in 33..16,383 bytes. False fails
// the load; no table at all does not.
bool takeTable(const char* kind, const std::optional<std::string>& path, std::string* slotPath, uint64_t* size) {
    // Comes before the checks below, so -f prints an empty path for a table that was not found.
    if (process().options.printOnly) printResolved(kind, path.value_or(""));
    if (!path || path->empty()) return true;
    *slotPath = *path;
    SKEINBOOT_LOG("full path %s is %s\n", kind, slotPath->c_str());
    int64_t bytes = 0;
    if (!getFileSize(*slotPath, &bytes)) return false;
    // Both limits are accepted sizes: 33 bytes pass and 32 fail, 16,383 pass and 16,384 fail.
    if (bytes < kMinTableSize || bytes > kMaxTableSize) {
        SKEINBOOT_ERROR("Error: %s file %s has %lld bytes\n", kind, slotPath->c_str(), (long long)bytes);
        return false;
    }
    *size = uint64_t(bytes);
    return true;
}

// Steps 2 to 12 of a load; returning is the finish.
void load(LoaderSlot& slot) {
    // Each plain return below is a failure, as the caller set `result` to 1 beforehand; the places
    // that succeed store 0 first. Cleanup is left to skeinbootThread, so a return at any step
    // releases what was taken so far.
    const Options& opt = process().options;

    WiFiUserClient* created = WiFiUserClientCreate(slot.service);
    if (!created) return;
    // The slot takes over the reference that the create call handed out. `created` is a shorthand
    // that stays valid as long as the slot holds the client.
    slot.userClient = prim::Ref<WiFiUserClient>::adopt(created);
    if (WiFiUserClientOpenConnection(created, kConnectionType) != dp::kReturnSuccess ||
        WiFiUserClientOpen(created) != dp::kReturnSuccess) {
        SKEINBOOT_ERROR("Failed to open the Wi-Fi user client of %s\n", slot.service.name().c_str());
        slot.userClient.reset();
        return;
    }
    // From here the client's destructor sends the driver the close method as well.
    created->opened = true;

    slot.requestedFiles = prim::cast<prim::Array>(slot.service.property(kRequestedFilesKey));
    if (!slot.requestedFiles) {
        SKEINBOOT_ERROR("No %s on %s\n", kRequestedFilesKey, slot.service.name().c_str());
        return;
    }
    slot.fileExtensions = prim::cast<prim::Dictionary>(slot.service.property(kFileExtensionsKey));
    slot.requestedFilesOverride = prim::cast<prim::Dictionary>(slot.service.property(kRequestedFilesOverrideKey));
    MappingRequest& request = slot.request;
    // Starts from a fresh request, so sizes and indexes that a step below does not fill in keep
    // their defaults.
    request = MappingRequest{};

    // Firmware.
    auto path = resolvePath(slot, opt.firmwarePath, kFirmwareOverrideKey, "Firmware", &request.firmwareIndex);
    if (opt.printOnly) printResolved("Firmware", path.value_or(""));
    if (!path || path->empty()) return;
    slot.firmwarePath = *path;
    SKEINBOOT_LOG("full path firmwareName is %s\n", slot.firmwarePath.c_str());
    int64_t firmwareSize = 0;
    // This check also runs with -f, so printing the paths fails for a firmware file whose size
    // cannot be read.
    if (!getFileSize(slot.firmwarePath, &firmwareSize)) return;
    request.firmwareSize = uint64_t(firmwareSize);

    // NVRAM.
    path = resolvePath(slot, opt.nvramPath, kNVRAMOverrideKey, "NVRAM", &request.nvramIndex);
    if (opt.printOnly) printResolved("NVRAM", path.value_or(""));
    if (!path || path->empty()) return;
    slot.nvramPath = *path;
    SKEINBOOT_LOG("full path NVRAM is %s\n", slot.nvramPath.c_str());
    {
        // Errors of the NVRAM file are printed for whoever runs the loader.
        int fd = -1;
        int64_t size = 0;
        if (!openFile(slot.nvramPath, &fd, &size, Report::Print)) return;
        try {
            // The two extra bytes are room for the NULs that normalizeNVRAM may append: a text
            // with nothing to remove and no line end at its close grows by exactly two.
            slot.nvram.assign(size_t(size) + 2, 0);
        } catch (const std::exception&) {
            std::printf("Error, cannot malloc %lld bytes for normalize nvfile\n", (long long)size + 2);
            ::close(fd);
            return;
        }
        const bool read = readWhole(fd, slot.nvramPath, slot.nvram.data(), size_t(size), Report::Print);
        ::close(fd);
        if (!read) return;
        const size_t done = size_t(size);
        // A file the driver cannot take (too short, not 7-bit text) is not
        // loaded at all.
        if (!normalizeNVRAM(slot.nvram.data(), done, &slot.nvramLength)) {
            SKEINBOOT_ERROR("Error: %s is not an NVRAM text file\n", slot.nvramPath.c_str());
            return;
        }
        // The driver is told the normalised length, not the file's size, since the normalised
        // bytes are what gets copied into its buffer.
        request.nvramLength = slot.nvramLength;
    }
    std::fflush(stdout);

    // Regulatory table.
    request.regulatoryIndex = -1;
    // Manufacturing firmware gets no table unless one is named by option. Otherwise there are
    // three sources, and the first that applies is final: the option, the name built from the
    // driver's file extensions, or the plain search. If the extensions exist but yield no name,
    // the plain search is not tried and the load goes on without a table.
    if (!opt.manufacturing || opt.regulatoryGiven) {
        path.reset();
        int32_t regulatoryIndex = -1;
        if (opt.regulatoryGiven) {
            path = opt.regulatoryPath;
            regulatoryIndex = 0;
        } else if (slot.fileExtensions) {
            // Only the first requested entry is used here, which is why a name built from it
            // reports index 0.
            auto first = slot.requestedFiles->empty() ? nullptr : slot.requestedFiles->get<prim::Dictionary>(0);
            auto value = first ? first->getString("Regulatory") : std::nullopt;
            if (value && (path = createFileNameWithKeyAndExtension(*value, slot.fileExtensions.get())))
                regulatoryIndex = 0;
        } else {
            path = findRequestedFile(slot.requestedFiles.get(), "Regulatory", &regulatoryIndex);
        }
        if (!takeTable("Regulatory", path, &slot.regulatoryPath, &request.regulatorySize)) return;
        // The index goes out only with a table that was kept. An empty -R value sets
        // regulatoryIndex to 0 but leaves the path empty, so the request keeps its -1.
        if (!slot.regulatoryPath.empty()) request.regulatoryIndex = regulatoryIndex;
    }

    // TxCap table.
    if (!opt.manufacturing || opt.txCapGiven) {
        path.reset();
        int32_t txCapIndex = -1;
        if (opt.txCapGiven)
            path = opt.txCapPath;
        else
            path = findRequestedFile(slot.requestedFiles.get(), "TxCap", &txCapIndex);
        if (!takeTable("TxCap", path, &slot.txCapPath, &request.txCapSize)) return;
    }

    // Naming any file by option forces a load just as -r does, so a driver that already has
    // firmware gets the named files anyway. The test is on non-empty paths for firmware and NVRAM,
    // but on the given flags for the tables, where even an empty value counts.
    const bool optionForcesLoad = !opt.firmwarePath.empty() || !opt.nvramPath.empty() || opt.regulatoryGiven ||
                                  opt.txCapGiven || opt.force;
    auto loaded = prim::cast<prim::Boolean>(slot.service.property(kFirmwareLoadedKey));
    // Placed after the paths are resolved so that -f still prints them for a driver that is
    // already loaded. Firmware already in place counts as success.
    if (loaded && loaded->value() && !optionForcesLoad) {
        SKEINBOOT_LOG("Already loaded, bailing\n");
        slot.result = 0;
        return;
    }
    // Last stop before the driver is asked for buffers: with -f everything up to here has run,
    // including opening the user client and checking the files.
    if (opt.printOnly) {
        slot.result = 0;
        return;
    }

    // On return the addresses are usable in this process and the lengths are the capacities of the
    // driver's buffers. As each buffer is filled, its length is replaced by the amount of data in
    // it.
    MappingRecord record{};
    const dp::Return prepared = WiFiUserClientPrepareMapping(created, request, &record);
    SKEINBOOT_LOG("WiFiUserClientPrepareMapping return %x firmwarebuffer len %lld nvrambuffer len %lld reg len %lld",
                  prepared, (long long)record.firmwareLength, (long long)record.nvramLength,
                  (long long)record.regulatoryLength);
    if (prepared != dp::kReturnSuccess) return;

    // Passed in as the buffer's capacity; the value left in it after the copy becomes the record's
    // length.
    uint64_t length = record.firmwareLength;
    if (!copyDataFromFile(slot.firmwarePath, reinterpret_cast<void*>(uintptr_t(record.firmwareAddress)), &length))
        return;
    record.firmwareLength = length;
    // A table the search did not find has nothing to copy.
    if (record.regulatoryLength != 0 && !slot.regulatoryPath.empty()) {
        length = record.regulatoryLength;
        if (!copyDataFromFile(slot.regulatoryPath, reinterpret_cast<void*>(uintptr_t(record.regulatoryAddress)),
                              &length))
            return;
        record.regulatoryLength = length;
    }
    if (record.txCapAddress != 0 && !slot.txCapPath.empty()) {
        length = record.txCapLength;
        if (!copyDataFromFile(slot.txCapPath, reinterpret_cast<void*>(uintptr_t(record.txCapAddress)), &length))
            return;
        record.txCapLength = length;
    }
    // The NVRAM comes from memory, not through copyDataFromFile, so its buffer is checked here.
    // The driver knew the length from the request, but its stated capacity is what bounds the
    // memcpy.
    if (record.nvramAddress == 0 || slot.nvramLength > record.nvramLength) {
        SKEINBOOT_ERROR("Error: NVRAM of %lld bytes does not fit the driver's buffer of %lld\n",
                        (long long)slot.nvramLength, (long long)record.nvramLength);
        return;
    }
    std::memcpy(reinterpret_cast<void*>(uintptr_t(record.nvramAddress)), slot.nvram.data(), slot.nvramLength);
    record.nvramLength = slot.nvramLength;
    record.manufacturing = opt.manufacturing ? 1 : 0;
    record.regulatoryGiven = opt.regulatoryGiven ? 1 : 0;
    record.txCapGiven = opt.txCapGiven ? 1 : 0;
    const dp::Return completed = WiFiUserClientCompleteMapping(created, record);
    SKEINBOOT_LOG("WiFiUserClientCompleteMapping return %x", completed);
    // The single place where a real upload becomes a success: the driver has to accept the filled
    // record, not just share its buffers.
    if (completed == dp::kReturnSuccess) slot.result = 0;
}

void skeinbootThread(LoaderSlot* slot) {
    slot->result = 1;
    slot->state = kSlotRunning;
    load(*slot);
    // The finish: everything the load took goes back.
    slot->nvram.clear();
    slot->nvram.shrink_to_fit();
    // Drops the slot's reference to the client, whose destructor closes the connection. This has
    // to come before the slot is marked finished, since the main thread may end the process as
    // soon as it sees that.
    slot->userClient.reset();
    slot->requestedFiles.reset();
    slot->fileExtensions.reset();
    slot->requestedFilesOverride.reset();
    slot->nvramPath.clear();
    slot->firmwarePath.clear();
    slot->regulatoryPath.clear();
    slot->txCapPath.clear();
    slot->service = {};
    // The order of these last two steps matters. The stop wakes the main thread, which then checks
    // the states; if the stop came first it could still see this slot running and go back to
    // waiting with no further stop to wake it.
    slot->state = kSlotFinished;
    process().mainLoop->stop();
}

// Called directly for services that already exist and by the notification port for later ones,
// both on the main thread.
void serviceMatched(const std::vector<dp::Entry>& services) {
    Process& p = process();
    for (const auto& service : services) {
        // Matching is by service class, so services of other drivers can arrive here and are
        // passed over.
        if (service.bundleIdentifier() != kDriverBundle) continue;
        SKEINBOOT_LOG("Loading FW!");
        // With both slots taken, a third service is ignored even if the first two loads have
        // already finished.
        if (p.slotsInUse >= kSlotCount) {
            SKEINBOOT_LOG("No free interface slot, ignoring service..");
            continue;
        }
        LoaderSlot& slot = p.slots[p.slotsInUse];
        slot.state = kSlotRunning;
        // Stored before the thread starts, because the thread reads it without a lock.
        slot.service = service;
        slot.thread = std::thread(skeinbootThread, &slot);
        // Nothing joins the loads. Completion is seen through `state`, so a load stuck in a driver
        // call cannot block the exit.
        slot.thread.detach();
        ++p.slotsInUse;
    }
}

bool everyStartedSlotFinished() {
    Process& p = process();
    for (uint32_t i = 0; i < p.slotsInUse; ++i)
        if (p.slots[i].state != kSlotFinished) return false;
    return true;
}

void discoverServices() {
    Process& p = process();
    SKEINBOOT_LOG("Going to discover services \n");
    auto port = dp::NotificationPort::create(dp::Target::runLoop(*p.mainLoop));
    if (!port) {
        SKEINBOOT_ERROR("Failed to create notification port\n");
        return;
    }
    std::vector<dp::Entry> existing;
    dp::NotificationId id = 0;
    if (port->addMatchingNotification(dp::MatchEvent::FirstMatch, dp::Matching::byClass(kServiceClass), serviceMatched,
                                      &id, &existing) != dp::kReturnSuccess) {
        SKEINBOOT_ERROR("Failed to add matching notification\n");
        port->destroy();
        return;
    }
    // Services present at registration come back in `existing` and are handed on here, by the same
    // route as later arrivals.
    serviceMatched(existing);
    SKEINBOOT_LOG("Waiting for firmware to load\n");
    // Each finished load stops the run loop; the wait goes on while another
    // started load still runs, so that it is neither cut off nor counted.
    const auto deadline = runloop::Clock::now() + kDriverWait;
    for (;;) {
        // The limit is one deadline for the whole wait, not for each run of the loop: if a first
        // load finishes at 40 seconds, the second has the remaining 260.
        const auto left = deadline - runloop::Clock::now();
        if (left <= runloop::Duration::zero()) {
            SKEINBOOT_LOG("Runloop timed out\n");
            break;
        }
        const auto r = p.mainLoop->runInMode(runloop::kDefaultMode, left);
        if (r == runloop::RunResult::TimedOut) {
            SKEINBOOT_LOG("Runloop timed out\n");
            break;
        }
        // A guard stop ends the wait even while loads are running; the final status then counts
        // those as failed.
        if (p.guardFired || r == runloop::RunResult::Finished) break;
        if (p.slotsInUse > 0 && everyStartedSlotFinished()) break;
    }
    port->destroy();
    int32_t status = 0;
    // One failed or unfinished slot makes the status 1, however the others ended. The returns
    // above leave exitStatus at the 1 set at startup.
    for (uint32_t i = 0; i < p.slotsInUse; ++i)
        if (p.slots[i].state != kSlotFinished || p.slots[i].result != 0) status = 1;
    p.exitStatus = status;
    SKEINBOOT_LOG("skeinbootThread exiting with %d\n", status);
}

[[noreturn]] void shutdownLoader() {
    Process& p = process();
    // Ignored first, so that another signal cannot interrupt the shutdown halfway.
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) std::signal(s, SIG_IGN);
    SKEINBOOT_LOG("Shutting down\n");
    p.options.firmwarePath.clear();
    p.options.nvramPath.clear();
    p.options.regulatoryPath.clear();
    p.options.txCapPath.clear();
    closeLogFile();
    if (p.transactionOpen) tessel::hopwire::processTransactionEnd();
    p.transactionOpen = false;
    // _exit does not flush stdio buffers, so output still held there would be lost without these
    // two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    // Loader threads still inside a driver call end with the process.
    ::_exit(p.exitStatus);
}

void onSignal(int signo) {
    // A handler may call only async-signal-safe functions, and write is one. The number travels as
    // one byte so that the reader can tell SIGHUP from the rest.
    const unsigned char byte = (unsigned char)signo;
    (void)!::write(process().signalPipe[1], &byte, 1);
}

// The handler only notes the signal; the shutdown runs on the main thread.
void routeSignals() {
    Process& p = process();
    // The pipe must exist before the handlers are installed, as they write to it. Being
    // non-blocking serves both ends: a full pipe cannot hang the handler, and the read loop below
    // ends once the pipe is empty. If no pipe can be made, the signals keep the handling they had.
    if (::pipe2(p.signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    p.signalSource = runloop::FdSource::create(p.signalPipe[0], uint32_t(runloop::FdEvent::Readable), [](uint32_t) {
        unsigned char byte = 0;
        while (::read(process().signalPipe[0], &byte, 1) == 1)
            if (byte != SIGHUP) shutdownLoader();
    });
    p.mainLoop->addFdSource(p.signalSource, runloop::kCommonModes);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

void startDriverTraceCapture() {
    SKEINBOOT_LOG("Asking the driver trace capture service to start logging");
    // The library is loaded at run time, so a system without it just logs an error and the
    // firmware load carries on. The handle is not closed, which keeps the library's code mapped
    // after this returns.
    void* lib = ::dlopen(tessel::drivertracetap::libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        SKEINBOOT_ERROR("Error: DriverTraceTap is not available (%s)", ::dlerror());
        return;
    }
    auto create = reinterpret_cast<DriverTraceTapCreateFn>(::dlsym(lib, tessel::drivertracetap::kCreateSymbol));
    auto start = reinterpret_cast<DriverTraceTapStartFn>(::dlsym(lib, tessel::drivertracetap::kStartSymbol));
    // A missing create symbol gives a null tap and ends in the same error as a failed creation.
    DriverTraceTapRef* tap = create ? create(nullptr) : nullptr;
    if (!tap || !start) {
        SKEINBOOT_ERROR("Error: DriverTraceTap capture control could not be made");
    } else if (int r = start(tap); r != 0) {
        SKEINBOOT_ERROR("Error: DriverTraceTap did not start logging (%d)", r);
    }
    std::free(tap);
}

} // namespace

bool parseOptions(int argc, char* const* argv, Options* options) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0') break; // operands end the options
        if (std::strcmp(arg, "--") == 0) break;
        // Letters can share a word: "-rf" sets both flags, and "-fF path" sets printOnly and then
        // takes the next argument as the firmware path.
        for (const char* c = arg + 1; *c; ++c) {
            if (*c == 'f') {
                o.printOnly = true;
            } else if (*c == 'r') {
                o.force = true;
            } else if (*c == 'F' || *c == 'N' || *c == 'R' || *c == 'T') {
                const char which = *c;
                std::string value;
                // The value is the rest of the word if there is any, otherwise the next argument:
                // "-F/a/fw.bin" and "-F /a/fw.bin" are equal. An option left without a value at
                // the end of the line is refused.
                if (c[1] != '\0') {
                    value = c + 1;
                } else if (i + 1 < argc) {
                    value = argv[++i];
                } else {
                    return false;
                }
                if (value.size() > kMaxPathLength) return false;
                switch (which) {
                case 'F':
                    o.firmwarePath = value;
                    // Set anew by each -F, so with several of them the last path decides this as
                    // well.
                    o.manufacturing = containsMfg(value);
                    break;
                case 'N': o.nvramPath = value; break;
                case 'R':
                    o.regulatoryPath = value;
                    // The flag is separate from the path so that an empty value still counts as
                    // given: -R with "" turns the table search off and loads no table.
                    o.regulatoryGiven = true;
                    break;
                default:
                    o.txCapPath = value;
                    o.txCapGiven = true;
                    break;
                }
                break; // the argument took the rest of this word
            } else {
                return false;
            }
        }
    }
    *options = std::move(o);
    return true;
}

std::string usageText() {
    const std::string d(20, ' ');
    return "\nUsage:\n\n"
           "  -F <filename> [\"mfg\"]\n" +
           d + "uploads firmware data from a file \n" + d +
           "<filename>  specifies the path to a binary image of firmware.\n" + d +
           "\"mfg\" denotes a manufacturing firmware; if given the driver will omit initial setup after writing the "
           "firmware.\n"
           "  -N <filename>     uploads nvram data from a file\n" +
           d + "<filename>  specifies the path to a text file of NVRAM data\n" +
           "  -R <filename>     uploads regulatory table from a file\n" + d +
           "<filename>  specifies the path to a text file of clmb data\n" +
           "  -T <filename>     uploads tx cap table from a file\n" + d +
           "<filename>  specifies the path to a text file of cap tx table\n" +
           "  -f                Prints the file paths for Firmware image and NVRAM file (doesn't perform an upload).\n"
           "  -r                Force to load Firmware\n"
           "\n";
}

bool loggingValueEnabled(const prim::Value* value) {
    if (!value) return false;
    if (auto* b = dynamic_cast<const prim::Boolean*>(value)) return b->value();
    if (auto* n = dynamic_cast<const prim::Number*>(value)) return n->int64Value() != 0;
    if (auto* s = dynamic_cast<const prim::String*>(value)) {
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(s->value().c_str(), &end, 10);
        // A string needs a leading number other than zero: "1" and "12abc" enable logging, while
        // "0", "yes" and a number too large for long long do not.
        return end != s->value().c_str() && errno == 0 && v != 0;
    }
    return false;
}

void skeinbootMain(int argc, char** argv) {
    runloop::RunLoop::setMainThread();
    // Comes before the options and preferences are read, so those and everything after run under
    // the profile.
    applySandbox();
    Process& p = process();
    // Failure is the starting value; discoverServices replaces it once its wait has ended, so a
    // shutdown by signal or without a guard timer exits with 1.
    p.exitStatus = 1;
    p.slotsInUse = 0;
    if (!parseOptions(argc, argv, &p.options)) {
        std::fputs(usageText().c_str(), stdout);
        std::fflush(stdout);
        ::_exit(1);
    }

    if (auto prefs = tessel::netstate::Preferences::create(kPreferencesClient, kWiFiPreferencesFile)) {
        auto value = prefs->getValue(kLoggingEnabledKey);
        if (loggingValueEnabled(value.get()) && !logFileOpen()) {
            openLogFile();
            SKEINBOOT_LOG("skeinboot logging enabled, re-directing skeinboot logs..");
        }
    }
    if (auto managed = prim::readPlistFile(tessel::paths::resolve(kManagedPreferences)); managed.ok()) {
        auto dict = prim::cast<prim::Dictionary>(managed.value());
        if (dict && loggingValueEnabled(dict->get(kLoggingEnabledKey).get())) startDriverTraceCapture();
    }

    // Set before the calls below because the signal source, the notification port and the loader
    // threads all reach the run loop through this pointer.
    p.mainLoop = &runloop::RunLoop::main();
    routeSignals();
    tessel::hopwire::processTransactionBegin();
    p.transactionOpen = true;
    // Runs once, as its repeat interval is zero. It stops the loop and leaves the exit to the
    // normal path below, so the status is still worked out from the slots.
    p.guardTimer = runloop::Timer::create(runloop::Clock::now() + kGuardDelay, runloop::Duration::zero(),
                                          [](runloop::Timer&) {
                                              process().guardFired = true;
                                              runloop::RunLoop::current().stop();
                                          });
    if (!p.guardTimer) shutdownLoader();
    p.mainLoop->addTimer(p.guardTimer);

    discoverServices();
    p.mainLoop->removeTimer(p.guardTimer);
    shutdownLoader();
}

} // namespace skeinboot
