#include "bluetooth/server/pipes/pipe_platform.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/clients/signposts.h"
#include "bluetooth/stack/companion/transport_switch.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

namespace dispatch = tessel::dispatch;

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Pipe");

// Holds the stack lock for one call into the stack.
class StackCall {
public:
    StackCall() { ZB_StackLock_Acquire(); }
    ~StackCall() { ZB_StackLock_Release(); }
    StackCall(const StackCall&) = delete;
    StackCall& operator=(const StackCall&) = delete;
};

ZB_STATUS sendPipeDataDefault(BT_CL_WRITE_COMPLETE_CB ready, ZB_HCI_CONNECTION* connection, uint16_t pipeId,
                              uint8_t* data, uint16_t size, uint8_t owned) {
    return BT_CL_SendData(ready, connection, pipeId, data, size, owned);
}

ZB_STATUS writeChannelDefault(ZB_L2CAP_WRITE_COMPLETE_CB ready, uint16_t cid, const uint8_t* address,
                              const uint8_t* data, uint16_t size) {
    return ZB_L2CAP_WriteMBUFToAddr(ready, cid, address, data, size);
}

ZB_STATUS maxWriteSizeDefault(ZB_HCI_CONNECTION* connection, uint32_t* size) {
    return BT_TS_GetMaxWriteSize(connection, size);
}

// The controller's tag on the link's identity address and the daemon's flag.
int32_t setIsoLinkPriorityDefault(ZB_HCI_CONNECTION* connection, bool high) {
    DaemonServer::instance()->setLePipeActive(high);
    uint8_t address[6];
    {
        StackCall stack;
        // Seven bytes: the address type, then the address.
        const uint8_t* typed = ZB_HCI_LeConnectionAddr(connection);
        if (typed == nullptr) return ZB_HCI_NO_SUCH_CONNECTION;
        std::memcpy(address, typed + 1, sizeof address);
    }
    BluetoothController* controller = BluetoothController::instance();
    if (controller == nullptr) return BT_VSC_RESULT_NOT_SUPPORTED;
    // The controller's answer is waited for, so not under the stack lock.
    return controller->writeHighPriorityConnection(address, 0, 8, high, false, true);
}

// Client reads on companion-link pipes land in a buffer of the transport
// switch, sized for the link the pipe runs on now (LE or classic). Without
// a buffer the switch still says how much the link takes at a time.
ZB_STATUS allocWriteBufferDefault(ZB_HCI_CONNECTION* connection, uint8_t** buffer, uint16_t* size) {
    uint32_t given = 0;
    *buffer = nullptr;
    const ZB_STATUS status = BT_TS_AllocWriteBuffer(connection, buffer, &given);
    *size = uint16_t(std::min<uint32_t>(given, 0xFFFF));
    if (status != ZB_OK && *buffer != nullptr) {
        BT_TS_FreeWriteBuffer(*buffer);
        *buffer = nullptr;
    }
    return status;
}

void freeWriteBufferDefault(ZB_HCI_CONNECTION*, uint8_t* buffer) { BT_TS_FreeWriteBuffer(buffer); }

PipeStackWriter defaultWriter() {
    PipeStackWriter writer;
    writer.sendPipeData = sendPipeDataDefault;
    writer.writeChannel = writeChannelDefault;
    writer.maxWriteSize = maxWriteSizeDefault;
    writer.setIsoLinkPriority = setIsoLinkPriorityDefault;
    writer.allocWriteBuffer = allocWriteBufferDefault;
    writer.freeWriteBuffer = freeWriteBufferDefault;
    return writer;
}

} // namespace

void PipePlatform::PipeSource::run() {
    if (running || !source) return;
    if (!started) {
        source->activate();
        started = true;
    } else {
        source->resume();
    }
    running = true;
}

void PipePlatform::PipeSource::stop() {
    if (!running) return;
    source->suspend();
    running = false;
}

// A suspended source never delivers its cancellation, so it runs first;
// the caller is on the pipe queue, so no event handler runs in between.
void PipePlatform::PipeSource::cancel() {
    if (!source) return;
    run();
    source->cancel();
    source.reset();
    running = false;
}

PipePlatform* PipePlatform::instance() {
    static PipePlatform* platform = new PipePlatform();
    return platform;
}

PipePlatform::PipePlatform() : writer_(defaultWriter()) {
    // Pipe traffic gets its own user-interactive threads, apart from the
    // daemon's other work.
    auto root = dispatch::Queue::create("com.corvex.KelpClient.Pipe.root", dispatch::QueueKind::Concurrent,
                                        dispatch::Queue::global(dispatch::QoS::UserInteractive));
    queue_ = dispatch::Queue::create("com.corvex.KelpClient.Pipe", dispatch::QueueKind::Serial, root);
    createNexus();
}

void PipePlatform::runSync(const dispatch::Block& block) {
    if (queue_->isCurrent()) {
        block();
        return;
    }
    queue_->sync(block);
}

PipePlatform::PlatformPipe* PipePlatform::find(uint16_t pipeId) {
    auto it = pipes_.find(pipeId);
    return it == pipes_.end() ? nullptr : it->second.get();
}

void PipePlatform::setStackWriterForTesting(const PipeStackWriter* writer) {
    runSync([&] { writer_ = writer != nullptr ? *writer : defaultWriter(); });
}

size_t PipePlatform::pipeCount() {
    size_t count = 0;
    runSync([&] { count = pipes_.size(); });
    return count;
}

bool PipePlatform::readSuspendedForTesting(uint16_t pipeId) {
    return pipeValueForTesting<bool>(pipeId, [](PlatformPipe& pipe) { return pipe.readSuspended; });
}

void PipePlatform::flushQueueForTesting() { runSync([] {}); }

// ---- Creation and removal -----------------------------------------------------------------

int32_t PipePlatform::addPipe(ZB_HCI_CONNECTION* connection, uint16_t pipeId, int* socket, uint32_t priority,
                              bool unreliable) {
    int32_t result = kOk;
    runSync([&] { result = createSocketPipe(0, connection, pipeId, socket, priority, unreliable, 0); });
    return result;
}

int32_t PipePlatform::addL2capChannelPipe(ZB_HCI_CONNECTION* connection, uint16_t cid, pid_t pid, uint16_t outMtu,
                                          int* socket) {
    int32_t result = kOk;
    runSync([&] {
        result = createSocketPipe(1, connection, cid, socket, kPriorityLow, false, outMtu);
        kLog.notice("cid:%d pid:%d outMTU:%d sock:%d", int(cid), int(pid), int(outMtu),
                    result == kOk && socket != nullptr ? *socket : -1);
    });
    return result;
}

int32_t PipePlatform::addDuctwayPipe(ZB_HCI_CONNECTION* connection, uint16_t pipeId, pid_t clientPid,
                                     uint8_t instanceId[16], uint32_t priority, uint16_t* outMtu, bool unreliable,
                                     uint32_t terminus) {
    kLog.notice("Registering ductway pipe for pipeID:0x%4x pid:%d", unsigned(pipeId), int(clientPid));
    int32_t result = kNoNexus;
    runSync([&] {
        if (!nexus_) return;
        if (outMtu != nullptr) *outMtu = 0;
        result = createDuctwayPipe(connection, pipeId, clientPid, instanceId, priority, outMtu, unreliable, terminus);
    });
    return result;
}

int32_t PipePlatform::createSocketPipe(uint32_t kind, ZB_HCI_CONNECTION* connection, uint16_t pipeId, int* socket,
                                       uint32_t priority, bool unreliable, uint16_t outMtu) {
    if (pipes_.count(pipeId) != 0) return kExists;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        kLog.error("Failed to create socket pair for pipe 0x%04x with result %d", unsigned(pipeId), errno);
        return kResourceFailure;
    }
    const int daemonEnd = fds[0];
    const int clientEnd = fds[1];
    ::fcntl(daemonEnd, F_SETFL, ::fcntl(daemonEnd, F_GETFL) | O_NONBLOCK);

    auto pipe = std::make_unique<PlatformPipe>();
    pipe->readSource.source = dispatch::Source::createRead(daemonEnd, queue_);
    if (!pipe->readSource.source) {
        kLog.error("Failed to create read dispatch source for pipe 0x%04x with result %d", unsigned(pipeId), errno);
        ::close(daemonEnd);
        ::close(clientEnd);
        return kResourceFailure;
    }
    pipe->writeSource.source = dispatch::Source::createWrite(daemonEnd, queue_);
    if (!pipe->writeSource.source) {
        kLog.error("Failed to create write dispatch source for pipe 0x%04x with result %d", unsigned(pipeId),
                   errno);
        pipe->readSource.source.reset();
        ::close(daemonEnd);
        ::close(clientEnd);
        return kResourceFailure;
    }
    // The daemon's end is closed once both sources are cancelled, so a
    // handler already running never sees a closed descriptor.
    auto group = dispatch::Group::create();
    group->enter();
    group->enter();
    pipe->readSource.source->setCancelHandler([group] { group->leave(); });
    pipe->writeSource.source->setCancelHandler([group] { group->leave(); });
    group->notify(queue_, [daemonEnd] { ::close(daemonEnd); });
    pipe->readSource.source->setEventHandler([this, daemonEnd] { onSocketReadable(daemonEnd); });
    pipe->writeSource.source->setEventHandler([this, pipeId] { drainPendingWrites(pipeId); });

    pipe->kind = kind;
    pipe->connection = connection;
    pipe->descriptor = daemonEnd;
    pipe->clientDescriptor = clientEnd;
    pipe->priority = priority;
    pipe->unreliable = unreliable;
    pipe->outMtu = outMtu;
    pipe->readSource.run();
    pipes_[pipeId] = std::move(pipe);
    sockets_[daemonEnd] = pipeId;
    if (socket != nullptr) *socket = clientEnd;
    return kOk;
}

void PipePlatform::removePipe(uint16_t pipeId) {
    runSync([&] {
        auto it = pipes_.find(pipeId);
        if (it == pipes_.end()) return;
        std::unique_ptr<PlatformPipe> pipe = std::move(it->second);
        pipes_.erase(it);
        sockets_.erase(pipe->descriptor);
        if (pipe->channel) {
            tearDownDuctway(*pipe);
            return;
        }
        pipe->readSource.cancel();
        pipe->writeSource.cancel();
        if (pipe->clientDescriptor >= 0) ::close(pipe->clientDescriptor);
        pipe->clientDescriptor = -1;
        pipe->pendingWrites.clear();
    });
}

bool PipePlatform::hasIsoPipe(ZB_HCI_CONNECTION* connection) {
    bool iso = false;
    runSync([&] {
        for (auto& [id, pipe] : pipes_)
            if (pipe->connection == connection && pipe->priority == kPriorityIso) iso = true;
    });
    return iso;
}

// ---- Client to stack ------------------------------------------------------------------------

void PipePlatform::stackReady(uint16_t pipeId, ZB_MBUF* /*buffer*/, uint16_t /*length*/, ZB_STATUS /*status*/) {
    PipePlatform* platform = instance();
    platform->queue_->async([platform, pipeId] { platform->onStackReady(pipeId); });
}

void PipePlatform::onSocketReadable(int descriptor) {
    auto socketIt = sockets_.find(descriptor);
    if (socketIt == sockets_.end()) return;
    const uint16_t pipeId = socketIt->second;
    PlatformPipe* pipe = find(pipeId);
    if (pipe == nullptr || pipe->readSuspended) return;
    if (pipe->channel) kLog.debug("Fired from dispatch read source");
    if (!pumpToStack(pipeId, *pipe)) {
        kLog.debug("Stack is now full on pipe 0x%04x - stopping read source", unsigned(pipeId));
        setReadSuspended(*pipe, true);
    }
}

void PipePlatform::onStackReady(uint16_t pipeId) {
    PlatformPipe* pipe = find(pipeId);
    if (pipe == nullptr) {
        kLog.error("Got stack ready for data event for non-existant pipe 0x%04x", unsigned(pipeId));
        return;
    }
    kLog.notice("Stack is ready for more data");
    const bool more = pumpToStack(pipeId, *pipe);
    // A ready event for a pipe that still reads must not resume it twice.
    if (more && pipe->readSuspended) {
        kLog.notice("Starting the read source for the pipe");
        setReadSuspended(*pipe, false);
    } else if (!more && !pipe->readSuspended) {
        setReadSuspended(*pipe, true);
    }
}

bool PipePlatform::pumpToStack(uint16_t pipeId, PlatformPipe& pipe) {
    if (pipe.channel) return pumpDuctwayToStack(pipeId, pipe);
    uint8_t local[kBufferSize];
    for (;;) {
        uint8_t* buffer = local;
        size_t readSize = kBufferSize;
        bool stackBuffer = false;
        if (pipe.kind == 1) {
            readSize = std::min<size_t>(pipe.outMtu, kBufferSize);
            kLog.notice("MAX buffer size for the L2CAP Channel is %d getWriteBufferUsed=%d", int(readSize), 0);
        } else if (writer_.allocWriteBuffer != nullptr) {
            uint8_t* given = nullptr;
            uint16_t size = 0;
            ZB_STATUS status;
            {
                StackCall stack;
                status = writer_.allocWriteBuffer(pipe.connection, &given, &size);
            }
            if (status == ZB_OK && given != nullptr) {
                buffer = given;
                stackBuffer = true;
                readSize = std::min<size_t>(size, kBufferSize);
            } else {
                kLog.error("Failed to get a buffer from the stack for pipe 0x%04x with result %{bluetooth:ZB_STATUS}u, "
                           "default size %d",
                           unsigned(pipeId), unsigned(status), int(size));
                if (size != 0) readSize = std::min<size_t>(size, kBufferSize);
            }
        }
        auto releaseStackBuffer = [&] {
            if (!stackBuffer || writer_.freeWriteBuffer == nullptr) return;
            StackCall stack;
            writer_.freeWriteBuffer(pipe.connection, buffer);
        };
        if (readSize == 0) {
            releaseStackBuffer();
            return true;
        }
        const ssize_t got = ::read(pipe.descriptor, buffer, readSize);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            releaseStackBuffer();
            return true;
        }
        if (got == 0) {
            kLog.error("Read zero bytes from socket on pipe 0x%04x", unsigned(pipeId));
            releaseStackBuffer();
            return false;
        }
        if (got < 0) {
            kLog.error("Received error %d from socket on pipe 0x%04x", errno, unsigned(pipeId));
            releaseStackBuffer();
            return false;
        }
        ZB_STATUS status;
        {
            StackCall stack;
            if (pipe.kind == 1)
                status = writer_.writeChannel(stackReady, pipeId, nullptr, buffer, uint16_t(got));
            else
                status = writer_.sendPipeData(stackReady, pipe.connection, pipeId, buffer, uint16_t(got),
                                              stackBuffer ? 1 : 0);
        }
        if (status == ZB_STATUS_SEND_COMPLETE) continue;
        if (status == ZB_OK) return false;
        kLog.error("Failed to transmit data from socket on pipe 0x%04x with result %{bluetooth:ZB_STATUS}u",
                   unsigned(pipeId), unsigned(status));
        return false;
    }
}

void PipePlatform::setReadSuspended(PlatformPipe& pipe, bool suspended) {
    if (suspended) {
        pipe.readSuspended = true;
        kLog.debug("Read Source Suspend");
        pipe.readSource.stop();
        ZB_Time_Now(&pipe.suspendedAt);
        return;
    }
    pipe.readSource.run();
    pipe.readSuspended = false;
    ZB_Time now{};
    ZB_Time_Now(&now);
    const uint32_t ms = ZB_Time_DiffMs(&pipe.suspendedAt, &now);
    const auto level = ms < 5000 ? tessel::log::Level::Debug : tessel::log::Level::Default;
    kLog.log(level, "Read Source Resume.  Suspended for %lld.%03lld seconds", (long long)(ms / 1000),
             (long long)(ms % 1000));
}

// ---- Stack to client ------------------------------------------------------------------------

void PipePlatform::post(std::unique_ptr<Packet> packet) {
    queue_->async([this, raw = packet.release()] { queueForClient(std::unique_ptr<Packet>(raw)); });
}

void PipePlatform::deliverPipeData(uint16_t pipeId, const uint8_t* data, size_t length, bool stackLockHeld) {
    auto packet = std::make_unique<Packet>();
    packet->pipeId = pipeId;
    packet->bytes.assign(data, data + length);
    // The Brindle mode's controller keeps its own pipe statistics.
    const BluetoothController* controller = BluetoothController::instance();
    if (ZB_IsInternalBuild() && (controller == nullptr || !controller->supportsBrindleMode())) {
        if (stackLockHeld) {
            BT_CL_LogPipeStatistics(pipeId);
        } else {
            StackCall stack;
            BT_CL_LogPipeStatistics(pipeId);
        }
    }
    post(std::move(packet));
}

void PipePlatform::deliverChannelData(uint16_t cid, const uint8_t* data, size_t length) {
    kLog.debug("Received %zu bytes on pipe id:%04X", length, unsigned(cid));
    SignpostSessionEvent(kSignpostPipeDataReceived, nullptr);
    auto packet = std::make_unique<Packet>();
    packet->pipeId = cid;
    packet->bytes.assign(data, data + length);
    post(std::move(packet));
}

void PipePlatform::queueForClient(std::unique_ptr<Packet> packet) {
    PlatformPipe* pipe = find(packet->pipeId);
    if (pipe == nullptr) {
        kLog.error("Dropping stack data for non-existant pipe 0x%04x", unsigned(packet->pipeId));
        return;
    }
    if (!pipe->pendingWrites.empty()) {
        pipe->pendingWrites.push_back(std::move(packet));
        return;
    }
    if (writeToClient(packet->pipeId, *pipe, packet->bytes.data(), packet->bytes.size())) return;
    kLog.debug("Socket is now full on pipe 0x%04x - starting write source", unsigned(packet->pipeId));
    pipe->pendingWrites.push_back(std::move(packet));
    pipe->writeSource.run();
}

void PipePlatform::drainPendingWrites(uint16_t pipeId) {
    PlatformPipe* pipe = find(pipeId);
    if (pipe == nullptr) return;
    while (!pipe->pendingWrites.empty()) {
        Packet& head = *pipe->pendingWrites.front();
        if (!writeToClient(pipeId, *pipe, head.bytes.data(), head.bytes.size())) return;
        pipe->pendingWrites.pop_front();
    }
    kLog.debug("Socket queue is now empty on pipe 0x%04x - stopping write source", unsigned(pipeId));
    pipe->writeSource.stop();
}

bool PipePlatform::writeToClient(uint16_t pipeId, PlatformPipe& pipe, const uint8_t* data, size_t length) {
    if (pipe.channel) return writeDuctwayToClient(pipeId, pipe, data, length);
    SignpostSessionEvent(kSignpostPipeDataWritten, nullptr);
    kLog.debug("Writing %zu bytes to pipe %#06x", length, unsigned(pipeId));
    if (pipe.writeOffset >= length) {
        pipe.writeOffset = 0;
        return true;
    }
    // MSG_NOSIGNAL: a client that went away must not end the daemon.
    const ssize_t sent =
        ::send(pipe.descriptor, data + pipe.writeOffset, length - pipe.writeOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            kLog.error("Failed to send data to socket on pipe 0x%04x with result %d", unsigned(pipeId), errno);
        return false;
    }
    pipe.writeOffset += size_t(sent);
    if (pipe.writeOffset < length) return false;
    pipe.writeOffset = 0;
    return true;
}

// ---- State dump -----------------------------------------------------------------------------

void PipePlatform::stateDump() {
    runSync([&] {
        kLog.notice("statedump: ---------- Pipe Platform-specific ----------");
        kLog.notice("statedump: Pipes:");
        for (auto& [id, pipe] : pipes_) {
            kLog.notice("statedump:    0x%04x", unsigned(id));
            kLog.notice("statedump:       Socket reads suspended: %{public}s", pipe->readSuspended ? "Yes" : "No");
            kLog.notice("statedump:       Pending writes: %lu", (unsigned long)pipe->pendingWrites.size());
            kLog.notice("statedump:       Write offset: %zu", pipe->writeOffset);
            kLog.notice("statedump:       outMTU: %d", int(pipe->outMtu));
            kLog.notice("statedump:       %sReliable", pipe->unreliable ? "Non-" : "");
        }
        kLog.notice("statedump: Sockets:");
        for (auto& [fd, id] : sockets_) {
            kLog.notice("statedump:    %d → 0x%04x", fd, unsigned(id));
            // A Ductway channel's descriptor has no socket options to show.
            if (PlatformPipe* pipe = find(id); pipe != nullptr && pipe->channel) continue;
            int unread = 0, rcvbuf = 0, rcvlow = 0, unsent = 0, sndbuf = 0, sndlow = 0;
            socklen_t len = sizeof(int);
            bool ok = ::ioctl(fd, FIONREAD, &unread) == 0;
            ok = ok && ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len) == 0;
            len = sizeof(int);
            ok = ok && ::getsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &rcvlow, &len) == 0;
            ok = ok && ::ioctl(fd, SIOCOUTQ, &unsent) == 0;
            len = sizeof(int);
            ok = ok && ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len) == 0;
            len = sizeof(int);
            ok = ok && ::getsockopt(fd, SOL_SOCKET, SO_SNDLOWAT, &sndlow, &len) == 0;
            if (!ok) continue;
            kLog.notice("statedump:       Read buffer size: %d of %d", unread, rcvbuf);
            kLog.notice("statedump:       Read low watermark: %d", rcvlow);
            kLog.notice("statedump:       Write buffer size: %d of %d", unsent, sndbuf);
            kLog.notice("statedump:       Write low watermark: %d", sndlow);
        }
    });
}

// ---- Ductway pipes --------------------------------------------------------------------------

namespace {

constexpr uint32_t kSlotBufferSize = 2048;
constexpr uint32_t kIsoBufferSize = 675;
constexpr uint32_t kRxBufferSize = 4096;
constexpr uint16_t kIsoMtu = 675;
constexpr uint16_t kHdrMtu = 2570;
constexpr uint16_t kMtu = 2031;
// BT_TS_GetMaxWriteSize: the LE link's own size, no other transport.
constexpr ZB_STATUS kNoAlternateTransport = 5007;
constexpr uint32_t kFallbackWriteSize = 1015;

uint64_t rawNowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

const char* priorityName(uint32_t priority) {
    switch (priority) {
    case 0: return "low";
    case 1: return "medium";
    case 2: return "high";
    case 3: return "iso";
    default: return "unknown";
    }
}

} // namespace

bool PipePlatform::FlushPolicy::shouldFlush(uint64_t now, uint64_t n) {
    const bool flushNow = lenAvg == 0 || ivalAvg == 0 || lastFlushTime == 0;
    if (iso) return true;
    const uint64_t scaledLen = (uint64_t(lenAvg) << lenShift) - lenAvg;
    lenAvg = lenAvg == 0 ? uint32_t(n) : uint32_t((n + scaledLen) >> lenShift);
    const uint64_t interval = now - lastWriteTime;
    lastWriteTime = now;
    ivalAvg = ivalAvg == 0 ? ivalThreshold : (interval + (ivalAvg << ivalShift) - ivalAvg) >> ivalShift;
    return flushNow || ivalAvg > ivalThreshold || lenAvg <= lenThreshold || heldPackets >= txFlushThreshold ||
           now - lastFlushTime > maxHold;
}

uint64_t PipePlatform::FlushPolicy::deadlineNs() const {
    return std::clamp<uint64_t>(2 * ivalAvg, 1000000ull, 20000000ull);
}

void PipePlatform::createNexus() {
    DebugSettings* settings = DebugSettings::instance();
    if (settings->isInternalBuild()) {
        uint32_t value = 0;
        if (settings->getUInt("Pipe", "TxSlotSize", &value) && value != 0) {
            txSlotSize_ = value;
            kLog.notice("Setting custom Ductway TxSlotSize to %llu", (unsigned long long)txSlotSize_);
        }
        value = 0;
        if (settings->getUInt("Pipe", "RxSlotSize", &value) && value != 0) {
            rxSlotSize_ = value;
            kLog.notice("Setting custom Ductway RxSlotSize to %llu", (unsigned long long)rxSlotSize_);
        }
    }
    nexus_ = tessel::ductway::Controller::create();
    if (!nexus_) {
        kLog.error("Failed to create a nexus provider");
        return;
    }
    kLog.notice("Creating nexus with NEXUS_ATTR_SLOT_BUF_SIZE: %llu, NEXUS_ATTR_RX_RINGS: %llu, NEXUS_ATTR_TX_RINGS: "
                "%llu, NEXUS_ATTR_TX_SLOTS: %llu, NEXUS_ATTR_RX_SLOTS: %llu",
                (unsigned long long)kSlotBufferSize, 1ull, 1ull, (unsigned long long)txSlotSize_,
                (unsigned long long)rxSlotSize_);
    tessel::ductway::NexusAttributes attributes;
    attributes.slotBufferSize = kSlotBufferSize;
    attributes.rxRings = 1;
    attributes.txRings = 1;
    attributes.txSlots = txSlotSize_;
    attributes.rxSlots = rxSlotSize_;
    char name[64] = "com.corvex.bluetooth.Pipe";
    const int status = nexus_->registerProvider(attributes, name, 0, &providerId_);
    // Without a provider no instance can be made: Ductway pipes then fail
    // with 4, socket pipes are not touched.
    if (status != 0) kLog.error("Failed to register the nexus provider with result %d", status);
}

PipePlatform::~PipePlatform() {
    if (nexus_) nexus_->deregisterProvider(providerId_);
    nexus_.reset();
    pipes_.clear();
    sockets_.clear();
}

void PipePlatform::setDuctwayAvailableForTesting(bool available) {
    runSync([&] {
        if (available == bool(nexus_)) return;
        if (!available) {
            nexus_->deregisterProvider(providerId_);
            nexus_.reset();
        } else {
            createNexus();
        }
    });
}

uint32_t PipePlatform::heldPacketsForTesting(uint16_t pipeId) {
    return pipeValueForTesting<uint32_t>(pipeId, [](PlatformPipe& pipe) { return pipe.flush.heldPackets; });
}

bool PipePlatform::flushTimerArmedForTesting(uint16_t pipeId) {
    return pipeValueForTesting<bool>(pipeId, [](PlatformPipe& pipe) { return pipe.timerArmed; });
}

int32_t PipePlatform::createDuctwayPipe(ZB_HCI_CONNECTION* connection, uint16_t pipeId, pid_t clientPid,
                                        uint8_t instanceId[16], uint32_t priority, uint16_t* outMtu,
                                        bool unreliable, uint32_t terminus) {
    namespace ductway = tessel::ductway;
    if (pipes_.count(pipeId) != 0) return kExists;
    ductway::Uuid instance{};
    if (nexus_->allocInstance(providerId_, &instance) != 0) return kResourceFailure;
    // Whatever fails from here on gives the instance back.
    auto fail = [&] {
        nexus_->freeInstance(instance);
        return kResourceFailure;
    };
    if (nexus_->bindPortToPid(instance, ductway::kProviderPort, ::getpid()) != 0 ||
        nexus_->bindPortToPid(instance, ductway::kClientPort, clientPid) != 0)
        return fail();
    ductway::ChannelAttributes attributes;
    attributes.set(ductway::ChannelAttribute::NoAutoSync, 1);
    std::shared_ptr<ductway::Channel> channel = ductway::Channel::open(instance, ductway::kProviderPort, attributes);
    if (!channel) return fail();
    const int descriptor = channel->descriptor();

    auto pipe = std::make_unique<PlatformPipe>();
    pipe->readSource.source = dispatch::Source::createRead(descriptor, queue_);
    if (!pipe->readSource.source) {
        kLog.error("Failed to create read dispatch source for pipe 0x%04x with result %d", unsigned(pipeId), errno);
        return fail();
    }
    pipe->writeSource.source = dispatch::Source::createWrite(descriptor, queue_);
    if (!pipe->writeSource.source) {
        kLog.error("Failed to create write dispatch source for pipe 0x%04x with result %d", unsigned(pipeId),
                   errno);
        pipe->readSource.source.reset();
        return fail();
    }
    pipe->flushTimer.source = dispatch::Source::createTimer(queue_);
    if (!pipe->flushTimer.source) {
        pipe->readSource.source.reset();
        pipe->writeSource.source.reset();
        return fail();
    }
    // The channel (and its descriptor) and then the instance go once both
    // sources are cancelled: both watch the one descriptor, so it stays
    // open until neither can fire.
    auto group = dispatch::Group::create();
    group->enter();
    group->enter();
    pipe->readSource.source->setCancelHandler([group] { group->leave(); });
    pipe->writeSource.source->setCancelHandler([group] { group->leave(); });
    group->notify(queue_, [this, instance, held = channel]() mutable {
        held.reset();
        if (nexus_) nexus_->freeInstance(instance);
    });
    pipe->readSource.source->setEventHandler([this, descriptor] { onSocketReadable(descriptor); });
    pipe->writeSource.source->setEventHandler([this, pipeId] { drainPendingWrites(pipeId); });
    pipe->flushTimer.source->setEventHandler([this, pipeId] { onFlushTimer(pipeId); });

    const bool iso = priority == kPriorityIso;
    pipe->kind = 0;
    pipe->connection = connection;
    pipe->instanceId = instance;
    pipe->channel = channel;
    pipe->txRing = &channel->txRing();
    pipe->rxRing = &channel->rxRing();
    pipe->descriptor = descriptor;
    pipe->clientDescriptor = descriptor;
    pipe->txSlots = channel->txSlotCount();
    pipe->rxSlots = channel->rxSlotCount();
    pipe->flush.txFlushThreshold = pipe->txSlots / 2;
    pipe->rxSyncThreshold = pipe->rxSlots / 2;
    pipe->flush.iso = iso;
    pipe->rxBuffer.resize(iso ? kIsoBufferSize : kRxBufferSize);
    pipe->priority = priority;
    pipe->readSource.run();
    PlatformPipe& made = *pipe;
    pipes_[pipeId] = std::move(pipe);
    sockets_[descriptor] = pipeId;

    uint16_t mtu = 0;
    uint32_t custom = 0;
    bool hdr = false;
    {
        StackCall stack;
        hdr = BT_CL_PeerSupportsHdr(connection);
    }
    if (DebugSettings::instance()->getUInt("Pipe", "overrideMTUSize", &custom) && custom >= 1 && custom <= 65535) {
        mtu = uint16_t(custom);
        kLog.error("Setting custom MTU size of  %u", unsigned(custom));
    } else {
        mtu = iso ? kIsoMtu : hdr ? kHdrMtu : kMtu;
    }
    kLog.notice("Successfully created nexus instance %{public}s for pipeID:%d with priority=%s outMTU=%d %sERTM "
                "HDR=%d terminus=%d",
                ductway::uuidText(instance).c_str(), int(pipeId), priorityName(priority), int(mtu),
                unreliable ? "No " : "", hdr ? 1 : 0, int(terminus));
    if (instanceId != nullptr) std::memcpy(instanceId, instance.data(), instance.size());
    if (outMtu != nullptr) *outMtu = mtu;
    made.outMtu = mtu;
    made.unreliable = unreliable;
    if (iso) {
        made.unreliable = true;
        const int32_t result = writer_.setIsoLinkPriority(connection, true);
        kLog.notice("Tag iso link as high priority with result %d", int(result));
    }
    return kOk;
}

void PipePlatform::tearDownDuctway(PlatformPipe& pipe) {
    if (pipe.priority == kPriorityIso) {
        const int32_t result = writer_.setIsoLinkPriority(pipe.connection, false);
        kLog.notice("Untag iso link as high priority with result %d", int(result));
    }
    pipe.readSource.cancel();
    pipe.writeSource.cancel();
    // A cancelled timer never fires again, so no event reaches a pipe of
    // the same id made later.
    pipe.flushTimer.cancel();
    pipe.timerArmed = false;
    pipe.txRing = nullptr;
    pipe.rxRing = nullptr;
    pipe.channel.reset();
    pipe.pendingWrites.clear();
    pipe.rxBuffer.clear();
    pipe.rxUsed = 0;
}

bool PipePlatform::pumpDuctwayToStack(uint16_t pipeId, PlatformPipe& pipe) {
    tessel::ductway::Ring& rx = *pipe.rxRing;
    const bool iso = pipe.priority == kPriorityIso;
    const uint32_t capacity = uint32_t(pipe.rxBuffer.size());
    uint32_t copied = 0; // slots taken into rxBuffer this pass
    bool answer = true;
    for (;;) {
        // Slots in order while they fit; an iso pipe sends one slot per
        // stack write.
        for (;;) {
            if (iso && pipe.rxUsed > 0) break;
            uint32_t length = 0;
            const uint8_t* slot = rx.filledSlot(copied, &length);
            if (slot == nullptr) break;
            if (length > capacity) {
                // Larger than the iso assembly buffer: it could never be
                // taken and would hold up every slot behind it.
                kLog.error("Dropping a %u-byte receive slot larger than the %u-byte buffer of pipe 0x%04x",
                           unsigned(length), unsigned(capacity), unsigned(pipeId));
                ++copied;
                continue;
            }
            if (length > capacity - pipe.rxUsed) break;
            std::memcpy(pipe.rxBuffer.data() + pipe.rxUsed, slot, length);
            pipe.rxUsed += length;
            ++copied;
        }
        if (pipe.rxUsed == 0) break;
        uint32_t size = 0;
        ZB_STATUS status;
        {
            StackCall stack;
            status = writer_.maxWriteSize(pipe.connection, &size);
        }
        if ((status != ZB_OK && status != kNoAlternateTransport) || size == 0) size = kFallbackWriteSize;
        const uint32_t n = std::min<uint32_t>({size, pipe.rxUsed, 0xFFFFu});
        {
            StackCall stack;
            status = writer_.sendPipeData(stackReady, pipe.connection, pipeId, pipe.rxBuffer.data(), uint16_t(n), 0);
        }
        ++pipe.rxWritesSinceSync;
        if (status == ZB_STATUS_SEND_COMPLETE || status == ZB_OK) {
            std::memmove(pipe.rxBuffer.data(), pipe.rxBuffer.data() + n, pipe.rxUsed - n);
            pipe.rxUsed -= n;
            if (status == ZB_STATUS_SEND_COMPLETE) continue;
            answer = false;
            break;
        }
        kLog.error("Failed to transmit data from socket on pipe 0x%04x with result %{bluetooth:ZB_STATUS}u",
                   unsigned(pipeId), unsigned(status));
        answer = false;
        break;
    }
    rx.consume(copied);
    if (iso || pipe.rxWritesSinceSync >= pipe.rxSyncThreshold || rx.peerFreeSlotCount() <= 1) {
        pipe.channel->sync(tessel::ductway::Channel::Direction::Receive);
        pipe.rxWritesSinceSync = 0;
    }
    // A client that went away leaves the channel readable for good: stop
    // reading once what it sent has gone to the stack.
    if (answer && rx.availableSlotCount() == 0 && pipe.channel->peerGone()) {
        kLog.error("The client closed the ductway channel of pipe 0x%04x", unsigned(pipeId));
        return false;
    }
    return answer;
}

bool PipePlatform::writeDuctwayToClient(uint16_t pipeId, PlatformPipe& pipe, const uint8_t* data, size_t length) {
    tessel::ductway::Ring& tx = *pipe.txRing;
    const size_t n = length - std::min(pipe.writeOffset, length);
    bool complete = true;
    while (pipe.writeOffset < length) {
        uint8_t* slot = tx.nextFreeSlot();
        if (slot == nullptr) {
            kLog.error("Failed to grab a slot for data");
            complete = false;
            break;
        }
        const size_t chunk = std::min<size_t>(length - pipe.writeOffset, tx.slotBufferSize());
        std::memcpy(slot, data + pipe.writeOffset, chunk);
        tx.commitSlot(uint32_t(chunk));
        pipe.writeOffset += chunk;
        ++pipe.flush.heldPackets;
    }
    if (complete) pipe.writeOffset = 0;
    const uint64_t now = rawNowNs();
    const bool flush = pipe.flush.shouldFlush(now, n);
    if (!complete || flush) {
        pipe.flush.heldPackets = 0;
        pipe.flush.lastFlushTime = now;
        setFlushTimer(pipe, false);
        pipe.channel->sync(tessel::ductway::Channel::Direction::Transmit);
    } else {
        setFlushTimer(pipe, true);
    }
    (void)pipeId;
    return complete;
}

void PipePlatform::setFlushTimer(PlatformPipe& pipe, bool arm) {
    if (arm) {
        const uint64_t deadline = pipe.flush.deadlineNs();
        pipe.flushTimer.source->setTimer(dispatch::timeFromNow(std::chrono::nanoseconds(deadline)),
                                         dispatch::Duration::zero(), std::chrono::milliseconds(10));
        kLog.debug("%{public}s: lenAvg %u, ivalAvg %llu ms, deadline %llu ms", pipe.timerArmed ? "RE-ARMED" : "ARMED",
                   unsigned(pipe.flush.lenAvg), (unsigned long long)(pipe.flush.ivalAvg / 1000000),
                   (unsigned long long)(deadline / 1000000));
        pipe.flushTimer.run();
        pipe.timerArmed = true;
        return;
    }
    if (!pipe.timerArmed) return;
    kLog.debug("DISARMED: lenAvg %u, ivalAvg %llu ms", unsigned(pipe.flush.lenAvg),
               (unsigned long long)(pipe.flush.ivalAvg / 1000000));
    pipe.flushTimer.stop();
    pipe.timerArmed = false;
}

void PipePlatform::onFlushTimer(uint16_t pipeId) {
    PlatformPipe* pipe = find(pipeId);
    if (pipe == nullptr || !pipe->channel) return;
    setFlushTimer(*pipe, false);
    kLog.debug("TIMER: flushing %u held up packets", unsigned(pipe->flush.heldPackets));
    if (pipe->flush.heldPackets == 0) return;
    pipe->flush.heldPackets = 0;
    pipe->flush.lastFlushTime = rawNowNs();
    pipe->channel->sync(tessel::ductway::Channel::Direction::Transmit);
}

} // namespace kelp
