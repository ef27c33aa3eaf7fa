// The serial driver POSIX and the virtual controller driver VIRT.
//
// Both read on a detached receive thread and deliver under the stack lock.
// Stopping: close sets the stop flag, fires the stop event (a pipe the
// receive thread polls beside its device, in place of the platform's user
// event), waits on a condition bound to the stack lock until the thread
// acknowledges, and only then closes the descriptors, so that no
// descriptor number is reused under a thread still reading it.
#include "bluetooth/stack/transport/zb_uart_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/zb_serial_port.h"
#include "platform/base/paths.h"

namespace {

void logLine(const char* format, const char* a, const char* b = nullptr) {
    ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, format, a, b);
}

// One driver's receive side and buffers.
struct DriverState {
    int readFd = -1;
    int writeFd = -1;
    ZB_StopEvent stop;
    std::atomic<bool> stopFlag{false};
    bool stopped = false; // under the stack lock
    ZB_Cond cond;
    bool condReady = false;
    std::atomic<uint32_t> wanted{ZB_UART_BUFFER_SIZE};
    // The virtual controller's files: a descriptor that never blocks, read a
    // whole buffer at a time (the H4 machine takes any number of packets in
    // one delivery) and read again before waiting while reads come back
    // full, so that a controller that keeps sending costs one read per
    // buffer rather than a wait and a read per header and per payload.
    bool wholeReads = false;
    const char* threadName = "";
    const char* readFailure = "";
    uint8_t tx[ZB_UART_BUFFER_SIZE];
    uint8_t rx[ZB_UART_BUFFER_SIZE];
};

DriverState gSerial;
DriverState gVirt;

std::mutex infoMutex;
ZB_PosixDriverInfo gInfo{};

void* receiveLoop(void* arg) {
    DriverState* s = static_cast<DriverState*>(arg);
    ZB_Thread_SetName(s->threadName);
    int error = 0;
    bool wait = true;
    while (!s->stopFlag.load()) {
        if (wait) {
            int ready = ZB_Serial_WaitReadable(s->readFd, &s->stop);
            if (ready <= 0) {
                error = ready < 0 ? errno : 0;
                if (ready == 0 && !s->stopFlag.load()) ZB_SoftAssert();
                break;
            }
        }
        uint32_t want = std::min<uint32_t>(s->wanted.load(), ZB_UART_BUFFER_SIZE);
        if (want == 0 || s->wholeReads) want = ZB_UART_BUFFER_SIZE;
        ssize_t n = ::read(s->readFd, s->rx, want);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            wait = true;
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        // A short read emptied the file: the next read waits first.
        wait = !s->wholeReads || uint32_t(n) < want;
        ZB_StackLock_Acquire();
        // Nothing is delivered once close has begun.
        if (!s->stopFlag.load()) s->wanted.store(ZB_Transport_DeliverBytes(s->rx, uint32_t(n)));
        ZB_StackLock_Release();
    }
    if (!s->stopFlag.load()) logLine(s->readFailure, error ? std::strerror(error) : "end of file");
    // Acknowledged on every way out, so that a later close never waits for
    // a thread that has already gone.
    ZB_StackLock_Acquire();
    s->stopped = true;
    ZB_Cond_Signal(&s->cond);
    ZB_StackLock_Release();
    return nullptr;
}

// Starts the receive thread and hands the transmit buffer over.
void startReceiving(DriverState* s) {
    s->stopFlag.store(false);
    s->stopped = false;
    s->wanted.store(ZB_UART_BUFFER_SIZE);
    if (!s->condReady) s->condReady = ZB_Cond_Init(&s->cond);
    pthread_t thread;
    if (!ZB_Thread_Create(&thread, receiveLoop, s)) ZB_FatalError(ZB_STATUS_NO_RESOURCES);
    // Needs privileges the daemon may lack; the thread runs either way.
    ZB_Thread_SetPriority(thread, 63);
    ZB_Transport_TxDone(s->tx, ZB_UART_BUFFER_SIZE, ZB_HCITRANS_INITIALIZING);
}

// Caller holds the stack lock.
void stopReceiving(DriverState* s) {
    s->stopFlag.store(true);
    ZB_StopEvent_Trigger(&s->stop);
    while (!s->stopped) ZB_StackLock_CondWait(&s->cond);
    if (s->readFd >= 0) ::close(s->readFd);
    if (s->writeFd >= 0 && s->writeFd != s->readFd) ::close(s->writeFd);
    s->readFd = s->writeFd = -1;
    ZB_StopEvent_Close(&s->stop);
    ZB_Cond_Destroy(&s->cond);
    s->condReady = false;
}

ZB_STATUS writeBytes(DriverState* s, const uint8_t* bytes, uint16_t length, const char* failure) {
    if (bytes != s->tx || length > ZB_UART_BUFFER_SIZE) ZB_SoftAssert();
    if (s->writeFd < 0) return ZB_HCITRANS_IO_ERROR;
    if (length == 0) return ZB_HCI_TX_COMPLETE;
    if (!ZB_Serial_WriteAll(s->writeFd, bytes, length)) {
        logLine(failure, std::strerror(errno));
        return ZB_HCITRANS_IO_ERROR;
    }
    return ZB_HCI_TX_COMPLETE;
}

// "dev/uart.bluetooth" for the default control, "dev/<name>" for another.
bool controlDevice(const std::string& name, std::string* path) {
    if (name == ZB_UART_DEFAULT_CONTROL) {
        *path = tessel::paths::resolve("dev/uart.bluetooth").string();
        return true;
    }
    if (!tessel::paths::isSafeComponent(name)) return false;
    *path = tessel::paths::resolve("dev/" + name).string();
    return true;
}

// ---- POSIX -------------------------------------------------------------------------

ZB_STATUS posixOpenSerial(int mode, const char* argument) {
    uint32_t speed = ZB_GetTransportBaudRate();
    std::string control = ZB_UART_DEFAULT_CONTROL;
    if (argument) {
        std::string arg(argument, strnlen(argument, 255));
        size_t comma = arg.find(',');
        control = arg.substr(0, comma);
        if (comma != std::string::npos) speed = uint32_t(std::strtoul(arg.c_str() + comma + 1, nullptr, 0));
    }
    if (mode < 0 || mode > 2) return ZB_STATUS_INVALID_PARAMETERS;
    if (gSerial.readFd >= 0) {
        logLine("connect(%s) failed (error = %s)\n", control.c_str(), "already open");
        return ZB_HCITRANS_CANNOT_CONNECT_TO_DEVICE;
    }
    std::string device;
    if (!controlDevice(control, &device)) {
        logLine("ioctl(CTLIOCGINFO, %s) failed (error = %s)\n", control.c_str(), std::strerror(EINVAL));
        return ZB_HCITRANS_CANNOT_CONNECT_TO_DEVICE;
    }
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        logLine("connect(%s) failed (error = %s)\n", control.c_str(), std::strerror(errno));
        return ZB_HCITRANS_CANNOT_CONNECT_TO_DEVICE;
    }
    ZB_STATUS status = ZB_Serial_Configure(fd, mode, speed);
    if (status != ZB_OK || !ZB_StopEvent_Open(&gSerial.stop)) {
        ::close(fd);
        return status == ZB_OK ? ZB_HCITRANS_CANNOT_CONNECT_TO_DEVICE : status;
    }
    {
        std::lock_guard<std::mutex> guard(infoMutex);
        gInfo.open = true;
        gInfo.channel = control == ZB_UART_DEFAULT_CONTROL;
        gInfo.speed = speed;
        gInfo.mode = mode;
        std::snprintf(gInfo.device, sizeof gInfo.device, "%s", device.c_str());
    }
    gSerial.readFd = gSerial.writeFd = fd;
    gSerial.threadName = "RxLoop";
    gSerial.readFailure = "KQ3UART read failed: %s\n";
    startReceiving(&gSerial);
    return ZB_OK;
}

ZB_STATUS posixClose(void) {
    if (gSerial.readFd < 0) return ZB_OK;
    stopReceiving(&gSerial);
    std::lock_guard<std::mutex> guard(infoMutex);
    gInfo.open = false;
    return ZB_OK;
}

ZB_STATUS posixWrite(const uint8_t* bytes, uint16_t length) {
    return writeBytes(&gSerial, bytes, length, "KQ3UART write failed: %s");
}

// ---- VIRT --------------------------------------------------------------------------

ZB_STATUS virtOpenPath(const char* argument) {
    if (!argument) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, ZB_MODULE_TRANSPORT, "Need to know what VirtualCTRL to open, options cannot be NULL");
        return ZB_FAIL;
    }
    if (gVirt.readFd >= 0) {
        logLine("failed to open %s", argument);
        return ZB_HCITRANS_CANNOT_CONNECT_TO_DEVICE;
    }
    // The documented form is an absolute path below the root; a relative
    // one is taken below the root.
    std::string base = argument[0] == '/' ? std::string(argument) : tessel::paths::resolve(argument).string();
    std::string in = base + "-in";
    std::string out = base + "-out";
    // Non-blocking so that a missing controller fails the open instead of
    // hanging it; writes block again afterwards.
    int w = ::open(in.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (w < 0) {
        logLine("open(%s) failed (error = %s)", in.c_str(), std::strerror(errno));
        logLine("failed to open %s", argument);
        return ZB_HCITRANS_CANNOT_CONNECT_TO_DEVICE;
    }
    fcntl(w, F_SETFL, fcntl(w, F_GETFL) & ~O_NONBLOCK);
    int r = ::open(out.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (r < 0) {
        logLine("open(%s) failed (error = %s)", out.c_str(), std::strerror(errno));
        logLine("failed to open %s", argument);
        ::close(w);
        return ZB_HCITRANS_CANNOT_CONNECT_TO_DEVICE;
    }
    if (!ZB_StopEvent_Open(&gVirt.stop)) {
        ::close(w);
        ::close(r);
        return ZB_HCITRANS_CANNOT_CONNECT_TO_DEVICE;
    }
    gVirt.writeFd = w;
    gVirt.readFd = r;
    gVirt.wholeReads = true;
    gVirt.threadName = "RxLoopVirtual";
    gVirt.readFailure = "VirtualCTRL read failed: %s\n";
    startReceiving(&gVirt);
    return ZB_OK;
}

ZB_STATUS virtClose(void) {
    if (gVirt.readFd < 0) return ZB_OK;
    stopReceiving(&gVirt);
    return ZB_OK;
}

ZB_STATUS virtWrite(const uint8_t* bytes, uint16_t length) {
    return writeBytes(&gVirt, bytes, length, "VirtualCTRL write failed: %s");
}

// ---- Accessory-protocol records ----------------------------------------------------------

const ZB_AccessoryChannelConfig kAccessoryConfig = {1013, 0xFFFF, 5000, {}};

const ZB_UUID128 kAccessoryService = {
    0x74EC2172u, {0x0B, 0xAD, 0x4D, 0x01, 0x8F, 0x77, 0x99, 0x7B, 0x2B, 0xE0, 0x72, 0x2A}};

const ZB_AccessoryChannelParams kAccessoryParams = {3, 4, &kAccessoryService};

} // namespace

const HciDriver_t ZB_PosixDriver = {
    ZB_DRIVER_KIND_POSIX, "POSIX", nullptr, nullptr, posixOpenSerial, nullptr, posixClose, posixWrite,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const HciDriver_t ZB_VirtDriver = {
    ZB_DRIVER_KIND_VIRT, "VIRT", nullptr, nullptr, nullptr, virtOpenPath, virtClose, virtWrite,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

ZB_PosixDriverInfo ZB_PosixDriver_Info(void) {
    std::lock_guard<std::mutex> guard(infoMutex);
    return gInfo;
}

const ZB_AccessoryChannelConfig* AccessoryChannelConfig(void) { return &kAccessoryConfig; }
const ZB_AccessoryChannelParams* AccessoryChannelParams(void) { return &kAccessoryParams; }
