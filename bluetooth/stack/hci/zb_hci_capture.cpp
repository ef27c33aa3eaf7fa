// Controller debug capture and the stack's platform utilities.
#include "bluetooth/stack/hci/zb_hci_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "bluetooth/stack/hci/zb_hci_layers.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/deviceports/user_client.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace {

namespace dp = tessel::deviceports;

// ---- Core dump state (stack lock held) ----------------------------------------------

bool coreDumpEnabled = false;
bool coreDumpInProgress = false;
ZB_DispatchHandle abortTimer = 0;
bool abortTimerArmed = false;
std::string coreDumpFile;

uint8_t identifierTemplate[16];
uint8_t identifierKey[16];

void writeAll(int fd, const uint8_t* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void reportComplete() {
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_HCI, "Hardward Core dump complete, reporting to daemon");
    ZB_HCI_TO_DEVMGR(hardwareError, ZB_OS_COREDUMP_HW_ERROR);
}

void abortTimerFired(ZB_DispatchArg*) {
    abortTimerArmed = false;
    reportComplete();
}

std::string localTimeText(const char* layout) {
    int64_t seconds = 0;
    int32_t micros = 0;
    ZB_Time_GetLocalSeconds(&seconds, &micros);
    time_t t = static_cast<time_t>(seconds);
    struct tm parts {};
    gmtime_r(&t, &parts); // the local seconds are already shifted
    char text[64];
    strftime(text, sizeof text, layout, &parts);
    return text;
}

// The product types of the devices whose UART wake line needs special
// handling; a setting of the device description, none by default.
constexpr const char* kWakeLineModelsTrait = "BluetoothWakeLineModels";

const tessel::log::Logger& debugLog() { return tessel::log::defaultLogger(); }

bool assertion(bool condition, const char* what) {
    if (!condition) debugLog().fault("IOBTDebug::%s: assertion failed", what);
    return condition;
}

// ---- Bring-up client --------------------------------------------------------------------

} // namespace

// ---- UART log ---------------------------------------------------------------------------------

void ZB_OS_DumpUartLog(void) {
    int64_t seconds = 0;
    int32_t micros = 0;
    ZB_Time_GetLocalSeconds(&seconds, &micros);
    const std::string device = tessel::paths::resolve("dev/uart.log").string();
    int in = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return;
    const std::string target = std::string(ZB_OS_LogDirectory()) + "/" + ZB_LOG_FILES_UART_LOG;
    ZB_OS_EnsureLogDirectory();
    int out = ZB_OS_OpenLogFile(target.c_str());
    if (out < 0) {
        ::close(in);
        return;
    }
    char line[64];
    int n = snprintf(line, sizeof line, "START DUMP : %d.%d\n", static_cast<int>(seconds), static_cast<int>(micros));
    writeAll(out, reinterpret_cast<const uint8_t*>(line), static_cast<size_t>(n));
    uint8_t buffer[1024];
    for (;;) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        writeAll(out, buffer, static_cast<size_t>(got));
    }
    ::close(in);
    ::close(out);
}

// ---- Firmware core dump ------------------------------------------------------------------------

void ZB_OS_SetCoreDumpEnabled(bool enabled) { coreDumpEnabled = enabled; }
bool ZB_OS_CoreDumpEnabled(void) { return coreDumpEnabled; }
bool ZB_OS_CoreDumpInProgress(void) { return coreDumpInProgress; }

void ZB_OS_ResetCoreDumpForTesting(void) {
    if (abortTimerArmed) ZB_Dispatch_CancelFunc(abortTimer);
    abortTimerArmed = false;
    coreDumpInProgress = false;
    coreDumpEnabled = false;
    if (!coreDumpFile.empty()) ::unlink(coreDumpFile.c_str());
    coreDumpFile.clear();
}

void ZB_OS_CoreDumpChunk(const uint8_t* bytes, size_t length) {
    if (!coreDumpEnabled || (!bytes && length)) return;
    if (abortTimerArmed) {
        ZB_Dispatch_CancelFunc(abortTimer);
        abortTimerArmed = false;
    }
    const bool last = length > 6 && bytes[2] == 0x1B && bytes[3] == 3 && bytes[6] == 0xFF;
    if (last) {
        reportComplete();
    } else if (ZB_Dispatch_RegisterTimedFunc(abortTimerFired, nullptr, ZB_OS_COREDUMP_ABORT_TICKS, &abortTimer) ==
               ZB_OK) {
        abortTimerArmed = true;
    } else {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_HCI, "Could not register timeout for CoreDump abort.\n");
    }
    if (!coreDumpInProgress) {
        coreDumpInProgress = true;
        ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_HCI, "Hardware Core dump starts\n");
    }
    if (coreDumpFile.empty())
        coreDumpFile = std::string(ZB_OS_LogDirectory()) + "/kelpd-FWCOREDUMP_" + localTimeText("%Y_%m_%d_%H_%M_%S") +
                       ".log";
    ZB_OS_EnsureLogDirectory();
    int fd = ZB_OS_OpenLogFile(coreDumpFile.c_str());
    if (fd < 0) return;
    writeAll(fd, bytes, length);
    ::close(fd);
}

// ---- Device identifiers ----------------------------------------------------------------------------

void ZB_OS_SetIdentifierKeys(const uint8_t* blockTemplate, const uint8_t* key) {
    if (blockTemplate) std::memcpy(identifierTemplate, blockTemplate, 16);
    if (key) std::memcpy(identifierKey, key, 16);
}

void ZB_OS_UuidFromAddress(uint8_t* out, const uint8_t* input, size_t length) {
    if (!out) return;
    if (length == 0 || !input) {
        // A random (version 4) UUID.
        ZB_RandomBytes(out, 16);
        out[6] = static_cast<uint8_t>((out[6] & 0x0F) | 0x40);
        out[8] = static_cast<uint8_t>((out[8] & 0x3F) | 0x80);
        return;
    }
    uint8_t block[16];
    std::memcpy(block, identifierTemplate, 16);
    std::memcpy(block, input, length > 16 ? 16 : length);
    if (ZB_AES128_Encrypt(identifierKey, 16, block, 16, out, 16) != ZB_OK) ZB_FatalError(ZB_STATUS_INTERNAL_ERROR);
}

// ---- Platform ----------------------------------------------------------------------------------------

bool ZB_OS_IsWakeLineModel(void) {
    auto product = tessel::devicetraits::productType();
    if (!product || product->empty()) return false;
    auto models = tessel::devicetraits::stringTrait(kWakeLineModelsTrait);
    if (!models) return false;
    // A comma-separated list of product types.
    size_t start = 0;
    while (start <= models->size()) {
        size_t end = models->find(',', start);
        if (end == std::string::npos) end = models->size();
        if (models->compare(start, end - start, *product) == 0) return true;
        start = end + 1;
    }
    return false;
}

// ---- IOBTDebug -------------------------------------------------------------------------------------------

std::unique_ptr<IOBTDebug> IOBTDebug::create() {
    std::unique_ptr<IOBTDebug> object(new IOBTDebug());
    if (!object->init()) return nullptr;
    return object;
}

bool IOBTDebug::init() {
    std::lock_guard<std::mutex> g(mutex_);
    debugLog().notice("IOBTDebug::%s: \n", "init");
    dp::Entry service = dp::matchingService(dp::Matching::byName("BTDebug"));
    if (!service.valid()) {
        debugLog().error("IOBTDebug::%s: could not get matching service\n", "init");
        return false;
    }
    dp::Return r = dp::UserClient::open(service, 0, &connection_);
    if (r != dp::kReturnSuccess) {
        debugLog().error("IOBTDebug::%s: could not open service: 0x%x\n", "init", r);
        connection_.reset();
        return false;
    }
    return true;
}

IOBTDebug::~IOBTDebug() {
    std::lock_guard<std::mutex> g(mutex_);
    debugLog().notice("IOBTDebug::%s: \n", "~IOBTDebug");
    if (connection_) connection_->close();
    connection_.reset();
    if (port_) {
        if (assertion(queue_ != nullptr, "~IOBTDebug")) {
            auto port = port_;
            queue_->sync([port] { port->destroy(); });
        }
        port_.reset();
    } else {
        assertion(queue_ == nullptr, "~IOBTDebug");
    }
    // Blocks still queued (completion callbacks) keep the queue alive.
    queue_.reset();
    debugLog().notice("IOBTDebug::%s: --done\n", "~IOBTDebug");
}

bool IOBTDebug::setNotificationPort() {
    if (port_) return true;
    if (!assertion(queue_ == nullptr, "setNotificationPort")) return false;
    queue_ = tessel::dispatch::Queue::create("com.corvex.BTDebug.IOBTDebug");
    if (!assertion(queue_ != nullptr, "setNotificationPort")) return false;
    port_ = dp::NotificationPort::create(dp::Target::queue(queue_));
    return assertion(port_ != nullptr, "setNotificationPort");
}

uint32_t IOBTDebug::coreDump(uint32_t size, const char* path, Callback callback, void* context) {
    std::lock_guard<std::mutex> g(mutex_);
    debugLog().notice("IOBTDebug::%s: size %u\n", "coreDump", size);
    if (!callback) debugLog().error("IOBTDebug::%s: no callback\n", "coreDump");
    if (!setNotificationPort() || !port_) {
        debugLog().error("IOBTDebug::%s: no async port\n", "coreDump");
        return dp::kReturnNotReady;
    }
    if (!connection_) return dp::kReturnNotOpen;
    const std::string text = path ? path : "";
    std::vector<uint8_t> structure(text.begin(), text.end());
    structure.push_back(0);
    // The user client has no asynchronous methods: the call runs on the
    // object's queue and its result goes to the callback there.
    auto connection = connection_;
    queue_->async([connection, size, structure = std::move(structure), callback, context] {
        const uint64_t scalar = size;
        dp::CallResult r = connection->call(0, {&scalar, 1}, structure);
        if (callback) callback(context, r.status);
    });
    return dp::kReturnSuccess;
}

uint32_t IOBTDebug::enableLogging(uint32_t bufferSize, uint32_t numReads, const BTDebugLogType* logTypes,
                                  const uint32_t* values, uint32_t count) {
    std::lock_guard<std::mutex> g(mutex_);
    if (count == 0 || count > 3 || !logTypes || !values) return dp::kReturnBadArgument;
    debugLog().notice("IOBTDebug::%s: bufferSize %u, numReads %u, numLogs %u\n", "enableLogging", bufferSize, numReads,
                      count);
    if (!connection_) return dp::kReturnNotOpen;
    std::vector<uint8_t> pairs;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) pairs.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (uint32_t i = 0; i < count; ++i) {
        put32(static_cast<uint32_t>(logTypes[i]));
        put32(values[i]);
    }
    const uint64_t scalars[2] = {bufferSize, numReads};
    return connection_->call(1, scalars, pairs).status;
}

uint32_t IOBTDebug::disableLogging() {
    std::lock_guard<std::mutex> g(mutex_);
    debugLog().notice("IOBTDebug::%s: \n", "disableLogging");
    if (!connection_) return dp::kReturnNotOpen;
    return connection_->call(2).status;
}

uint32_t IOBTDebug::dumpLogs(const char* path) {
    std::lock_guard<std::mutex> g(mutex_);
    debugLog().notice("IOBTDebug::%s: \n", "dumpLogs");
    if (!connection_) return dp::kReturnNotOpen;
    const std::string text = path ? path : "";
    std::vector<uint8_t> structure(text.begin(), text.end());
    structure.push_back(0);
    return connection_->call(3, {}, structure).status;
}
