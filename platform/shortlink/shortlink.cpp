/*
 * Turns each query into a request message to the daemon and the reply into a value, opening a
 * session first when there is none. Public queries take mu_ and pass through __connect, which
 * attaches, takes the local device and registers for callbacks, and __call, which ends the session
 * when no answer comes. The methods with leading underscores expect mu_ to be held already. A
 * second thread receives the status callbacks and posts notifications to the shared queue; it must
 * not take mu_, because __disconnect joins it while holding that lock.
 */
#include "platform/shortlink/shortlink.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/process.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mach/bootstrap.h"
#include "platform/mach/port.h"
#include "platform/shortlink/shortlink_wire.h"

namespace tessel::shortlink {

using namespace tessel::mach;

namespace {
// What the daemon hands back with each status callback: our own tags.
constexpr uint64_t kStatusCallbackTag = 0x5e7751;
constexpr uint64_t kCallbackContext = 0x5e7752;
// Applies to each request, not to a whole query; listing devices sends several requests for each
// one, all with mu_ held.
constexpr MsgTimeout kCallTimeoutMs = 10000;
// The receiving thread looks at receiving_ between polls, so this also bounds how long an idle
// receiver delays the join in __disconnect.
constexpr MsgTimeout kReceivePollMs = 200;
constexpr uint32_t kTextCapacity = 256;

// The extra word makes up for the division rounding down. Counting in 8-byte words keeps the
// buffer aligned for the header laid over it.
size_t bufferWords() { return (wire::kMaxMessageSize + kMaxTrailerSize) / 8 + 1; }

// Copies what arrived (and its region), then releases the message's rights
// and regions.
void takeMessage(const MessageHeader* h, std::vector<uint8_t>& message, std::vector<uint8_t>& region) {
    const auto* p = reinterpret_cast<const uint8_t*>(h);
    // The copy is capped at the largest message the readers expect, whatever size the header
    // gives.
    message.assign(p, p + std::min<size_t>(h->size, wire::kMaxMessageSize));
    region.clear();
    if (auto r = wire::answerRegion(message); r && r->address && r->size)
        region.assign(reinterpret_cast<const uint8_t*>(uintptr_t(r->address)),
                      reinterpret_cast<const uint8_t*>(uintptr_t(r->address)) + r->size);
    // Has to come last: the region's address points at memory that arrived with the message and is
    // released here.
    msgDestroy(h);
}
// With TESSEL_SHORTLINK_SEEDS naming a directory, each answer is also
// written there as a seed of the answer readers' fuzz target: the region's
// length in words, the message, the region.
void recordSeed(const std::vector<uint8_t>& message, const std::vector<uint8_t>& region) {
    static const char* dir = std::getenv("TESSEL_SHORTLINK_SEEDS");
    // The length is stored in one byte as 4-byte words, so only multiples of 4 up to 1020 bytes
    // fit. A list of three handles is 24 bytes and is stored as 6.
    if (!dir || region.size() > 255 * 4 || region.size() % 4) return;
    static std::atomic<int> next{0};
    std::ofstream out(std::filesystem::path(dir) / ("answer_" + std::to_string(::getpid()) + "_" + std::to_string(next++)),
                      std::ofstream::binary);
    out.put(char(region.size() / 4));
    out.write(reinterpret_cast<const char*>(message.data()), std::streamsize(message.size()));
    out.write(reinterpret_cast<const char*>(region.data()), std::streamsize(region.size()));
}
} // namespace

// Takes queueLock_ and not mu_, so changing the queue does not wait for a running query. A null
// queue makes post() use the main queue.
void SettingsClient::setSharedInstanceQueue(dispatch::QueuePtr queue) {
    auto& m = sharedInstance();
    std::lock_guard lock(m.queueLock_);
    m.queue_ = std::move(queue);
}

SettingsClient& SettingsClient::sharedInstance() {
    // Kept for the life of the process: callbacks may arrive at any time.
    static SettingsClient* manager = new SettingsClient();
    return *manager;
}

SettingsClient::~SettingsClient() {
    std::lock_guard lock(mu_);
    __disconnect(false);
}

// Runs both under mu_ and on the receiving thread without it, so it relies on queueLock_ alone.
// Posting asynchronously keeps observers from running inside a query. The name is copied into a
// string that the queued block owns.
void SettingsClient::post(const char* name) {
    dispatch::QueuePtr queue;
    {
        std::lock_guard lock(queueLock_);
        queue = queue_ ? queue_ : dispatch::Queue::main();
    }
    std::string n = name;
    queue->async([n] { gnd::GndNotificationCenter::defaultCenter().postNotificationName(n); });
}

std::optional<SettingsClient::Answer> SettingsClient::__exchange(const std::vector<uint8_t>& request,
                                                                     MsgTimeout timeoutMs) {
    // After a disconnect in the middle of a query, the remaining requests end here at once instead
    // of each waiting for a timeout.
    if (!server_) return std::nullopt;
    // One buffer carries the request out and the reply in, so it is sized for the larger of the
    // two.
    std::vector<uint64_t> buffer(std::max(bufferWords(), request.size() / 8 + 1), 0);
    std::memcpy(buffer.data(), request.data(), request.size());
    auto* h = reinterpret_cast<MessageHeader*>(buffer.data());
    // Keeps the complex flag that build() set and fills in the port rights: a copy of the send
    // right to the daemon, and a send-once right to reply_ for its answer.
    h->bits = (h->bits & ~kMsgBitsPortsMask) | msgBits(kCopySend, kMakeSendOnce);
    h->remotePort = server_;
    h->localPort = reply_;
    if (msg(h, kSendMsg | kSendTimeout | kRcvMsg | kRcvTimeout, MsgSize(request.size()), MsgSize(buffer.size() * 8),
            reply_, timeoutMs) != kSuccess)
        return std::nullopt;
    Answer answer;
    takeMessage(h, answer.message, answer.region);
    recordSeed(answer.message, answer.region);
    return answer;
}

std::optional<SettingsClient::Answer> SettingsClient::__call(const std::vector<uint8_t>& request) {
    // When this returns nothing, session_ and device_ have been cleared, so a caller must not go
    // on using a handle it took from them earlier.
    auto answer = __exchange(request, kCallTimeoutMs);
    // The daemon went away (or stopped answering): unavailable until a
    // later query reaches it again.
    if (!answer) __disconnect(true);
    return answer;
}

bool SettingsClient::__connect() {
    if (session_ && device_) return true;
    PortName server = kPortNull;
    if (bootstrapLookUp(wire::kServiceName, &server) != kSuccess) return false;
    // Stored in the member straight away so that __disconnect can release it on each failure path
    // below.
    server_ = server;
    if (portAllocate(kRightReceive, &reply_) != kSuccess || portAllocateWithSend(&callback_) != kSuccess) {
        __disconnect(false);
        return false;
    }
    // The attach moves our send right to the callback port to the daemon.
    auto attached = __call(wire::Request(wire::kAttach)
                               .port(callback_, kMoveSend)
                               .text(process::name())
                               .u64(0)
                               .u64(0)
                               .build());
    auto a = attached ? wire::attachAnswer(attached->message) : std::nullopt;
    if (!a) {
        __disconnect(false);
        return false;
    }
    liveness_ = a->liveness;
    // Once this is set, a failure below also sends a detach, because __disconnect does so for a
    // nonzero session.
    session_ = a->session;
    auto got = __call(wire::Request(wire::kLocalDeviceGetDefault).u64(session_).build());
    auto device = got ? wire::u64Answer(got->message) : std::nullopt;
    // A zero handle counts as no device, since zero is what device_ holds while disconnected.
    if (!device || !*device) {
        __disconnect(false);
        return false;
    }
    device_ = *device;
    // The request holds only the table's address, so the table has to live until the call returns.
    const uint64_t table[3] = {kStatusCallbackTag, 0, 0};
    auto added = __call(wire::Request(wire::kLocalDeviceAddCallbacks)
                            .region(table, sizeof table)
                            .u64(device_)
                            .u64(kCallbackContext)
                            .build());
    if (!added || wire::returnCode(added->message) != 0) {
        __disconnect(false);
        return false;
    }
    // Set before the thread starts; otherwise its loop could see false and end at once. The thread
    // gets its own copy of the port name, so it does not read callback_ while __disconnect changes
    // it.
    receiving_ = true;
    receiver_ = std::thread([this, port = callback_] { receiveCallbacks(port); });
    post(kBluetoothAvailabilityChangedNotification);
    return true;
}

void SettingsClient::__disconnect(bool announce) {
    // Read before the handles are cleared: a change is announced only if a device was held. A
    // second call finds everything zero and does nothing more, so __connect can call this after
    // __call already has.
    const bool wasAvailable = device_ != 0;
    // Best effort: a daemon that is gone has ended the session already.
    if (session_) (void)__exchange(wire::Request(wire::kDetach).u64(session_).build(), 1000);
    receiving_ = false;
    // The receiver must have stopped before its port is destroyed below.
    if (receiver_.joinable()) receiver_.join();
    if (callback_) portDestroy(callback_);
    if (reply_) portDestroy(reply_);
    if (liveness_) portDeallocate(liveness_);
    if (server_) portDeallocate(server_);
    callback_ = reply_ = liveness_ = server_ = 0;
    session_ = device_ = 0;
    if (announce && wasAvailable) post(kBluetoothAvailabilityChangedNotification);
}

void SettingsClient::receiveCallbacks(PortName port) {
    std::vector<uint64_t> buffer(bufferWords(), 0);
    while (receiving_) {
        auto* h = reinterpret_cast<MessageHeader*>(buffer.data());
        KernReturn kr = msg(h, kRcvMsg | kRcvTimeout, 0, MsgSize(buffer.size() * 8), port, kReceivePollMs);
        // An empty poll is the normal idle case and just leads back to the check of receiving_.
        if (kr == kRcvTimedOut) continue;
        if (kr != kSuccess) break;
        std::vector<uint8_t> message, region;
        takeMessage(h, message, region);
        auto event = wire::localDeviceEvent(message);
        if (!event) continue;
        switch (*event) {
        case wire::kEventPowerChanged: post(kBluetoothPowerChangedNotification); break;
        case wire::kEventConnectabilityChanged: post(kBluetoothConnectabilityChangedNotification); break;
        // Three events share one notification, so observers have to query for the state that
        // changed.
        case wire::kEventDiscoverabilityChanged:
        case wire::kEventDiscoveryStarted:
        case wire::kEventDiscoveryStopped: post(kBluetoothDiscoveryStateChangedNotification); break;
        case wire::kEventAdvertisingChanged: post(kBluetoothAdvertisingStateChangedNotification); break;
        default: break;
        }
    }
}

void SettingsClient::disconnect() {
    std::lock_guard lock(mu_);
    __disconnect(true);
}

bool SettingsClient::available() {
    std::lock_guard lock(mu_);
    return __connect();
}

std::optional<uint32_t> SettingsClient::__localU32(uint32_t routine) {
    if (!__connect()) return std::nullopt;
    wire::Request r(routine);
    r.u64(device_);
    // The power routine takes the module as a further argument; the other routines used here take
    // just the device.
    if (routine == wire::kLocalDeviceGetModulePower) r.u32(wire::kModuleBluetooth);
    auto answer = __call(r.build());
    return answer ? wire::u32Answer(answer->message) : std::nullopt;
}

bool SettingsClient::__localSet(wire::Request request) {
    auto answer = __call(request.build());
    return answer && wire::returnCode(answer->message) == 0;
}

bool SettingsClient::setPowered(bool on) {
    std::lock_guard lock(mu_);
    if (!__connect()) return false;
    // The chained setters return an lvalue reference, so the move spares a copy of the request.
    // device_ is read here, after __connect has filled it in.
    return __localSet(std::move(wire::Request(wire::kLocalDeviceSetModulePower).u64(device_).u32(wire::kModuleBluetooth).u32(on ? 1 : 0)));
}

bool SettingsClient::setDiscoverable(bool on) {
    std::lock_guard lock(mu_);
    if (!__connect()) return false;
    return __localSet(std::move(wire::Request(wire::kLocalDeviceSetDiscoverable).u64(device_).u32(on ? 1 : 0)));
}

PowerState SettingsClient::powerState() {
    std::lock_guard lock(mu_);
    auto power = __localU32(wire::kLocalDeviceGetModulePower);
    if (power == wire::kModulePowerOn) return kPowerStateOn;
    if (power == wire::kModulePowerOff) return kPowerStateOff;
    // A missing answer equals neither constant, so a failed query ends up here together with any
    // other power value.
    return kPowerStateUnknown;
}

std::optional<std::string> SettingsClient::localAddress() {
    std::lock_guard lock(mu_);
    if (!__connect()) return std::nullopt;
    auto answer = __call(wire::Request(wire::kLocalDeviceGetAddressString).u64(device_).u32(kTextCapacity).build());
    return answer ? wire::textAnswer(answer->message) : std::nullopt;
}

bool SettingsClient::isDiscoverable() {
    std::lock_guard lock(mu_);
    return __localU32(wire::kLocalDeviceGetDiscoverable) == wire::kFlagYes;
}

bool SettingsClient::connectable() {
    std::lock_guard lock(mu_);
    return __localU32(wire::kLocalDeviceGetConnectable) == wire::kFlagYes;
}

bool SettingsClient::deviceScanningInProgress() {
    std::lock_guard lock(mu_);
    auto scanning = __localU32(wire::kLocalDeviceIsScanning);
    return scanning && *scanning != 0;
}

std::optional<std::vector<uint64_t>> SettingsClient::__localList(uint32_t routine) {
    if (!__connect()) return std::nullopt;
    auto answer = __call(wire::Request(routine).u64(device_).u32(wire::kMaxListCount).build());
    return answer ? wire::listAnswer(answer->message, answer->region) : std::nullopt;
}

// Sends one request per property. One that fails leaves its field empty, false or zero, and the
// device is still returned.
BluetoothDevicePtr SettingsClient::__describe(uint64_t handle) {
    auto device = std::make_shared<BluetoothDevice>();
    device->handle = handle;
    auto u32 = [&](uint32_t routine) -> std::optional<uint32_t> {
        auto answer = __call(wire::Request(routine).u64(handle).build());
        return answer ? wire::u32Answer(answer->message) : std::nullopt;
    };
    auto text = [&](uint32_t routine) -> std::optional<std::string> {
        auto answer = __call(wire::Request(routine).u64(handle).u32(kTextCapacity).build());
        return answer ? wire::textAnswer(answer->message) : std::nullopt;
    };
    device->name = text(wire::kDeviceGetName);
    device->address = text(wire::kDeviceGetAddressString);
    device->paired = u32(wire::kDeviceIsPaired).value_or(0) != 0;
    device->connected = u32(wire::kDeviceIsConnected).value_or(0) != 0;
    const uint32_t cod = u32(wire::kDeviceGetClassOfDevice).value_or(0);
    // Both parts come from one value: by the bit ranges given for the fields, a class of 0x0404
    // has major 4 and minor 1.
    device->majorClass = wire::majorDeviceClass(cod);
    device->minorClass = wire::minorDeviceClass(cod);
    device->type = u32(wire::kDeviceGetDeviceClass).value_or(0);
    return device;
}

// An empty result means either no devices or no usable answer. If the daemon is lost during a
// description, that partly filled device is still added before the loop stops.
std::vector<BluetoothDevicePtr> SettingsClient::devicesOf(uint32_t routine) {
    std::lock_guard lock(mu_);
    std::vector<BluetoothDevicePtr> out;
    auto handles = __localList(routine);
    if (!handles) return out;
    for (uint64_t h : *handles) {
        if (!session_) break; // the daemon went away mid-list
        out.push_back(__describe(h));
    }
    return out;
}

std::vector<BluetoothDevicePtr> SettingsClient::connectedDevices() {
    return devicesOf(wire::kLocalDeviceGetConnectedDevices);
}

std::vector<BluetoothDevicePtr> SettingsClient::pairedDevices() { return devicesOf(wire::kLocalDeviceGetPairedDevices); }

} // namespace tessel::shortlink
