#include "bluetooth/server/services/pan/pan_network_interface.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "bluetooth/server/services/service.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "platform/deviceports/ethernet.h"
#include "platform/log/log.h"
#include "platform/netstate/network_configuration.h"
#include "platform/netstate/network_services.h"
#include "platform/tetherhub/tetherhub.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.PAN");

// The system reads at most an Ethernet header and 1500 octets per frame.
constexpr size_t kMaxReadFrame = 1514;
constexpr int kThreadPriority = 50;
constexpr int kNameTries = 51;
constexpr int kP2PMaxTransferUnit = 1000;

bool isUnicast(const uint8_t* frame) { return (frame[0] & 0x01) == 0; }

// How long a writer watches a full queue before it sleeps: a few frame
// writes into the interface.
constexpr auto kRoomWatch = std::chrono::microseconds(20);

inline void relaxCpu() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

PanNetworkInterface::LocalAddressSource gLocalAddress = ZB_DEVMGR_GetCachedLocalBdAddr;

} // namespace

// ---- PacketQueue ----

void PacketQueue::reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    read_ = write_ = count_ = 0;
    closed_ = false;
}

// A full queue frees a slot as soon as its reader has passed on one frame,
// a couple of microseconds; a writer that slept at once would cost both
// threads a wake-up for every frame for as long as the queue runs full.
// So it watches the queue a little longer than that before it sleeps.
void PacketQueue::awaitRoomBriefly() const {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + kRoomWatch;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (closed_.load(std::memory_order_acquire) || count_.load(std::memory_order_acquire) < kSlots) return;
            relaxCpu();
        }
        if (Clock::now() >= until) return;
    }
}

PacketQueue::Slot* PacketQueue::reserve() {
    if (count_.load(std::memory_order_acquire) == kSlots) awaitRoomBriefly();
    std::unique_lock<std::mutex> guard(mutex_);
    condition_.wait(guard, [&] { return closed_ || count_ < kSlots; });
    return closed_ ? nullptr : &slots_[write_];
}

// Only the change that ends a wait wakes: the reader waits only on an empty
// queue and the writer only on a full one. The wake comes after the unlock,
// so the woken thread does not block again at once on the mutex.
void PacketQueue::commit(uint16_t length) {
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closed_ || count_ == kSlots) return;
        slots_[write_].length = length;
        write_ = (write_ + 1) % kSlots;
        wasEmpty = count_++ == 0;
    }
    // Both ends wait on the one condition, so the wake reaches all.
    if (wasEmpty) condition_.notify_all();
}

PacketQueue::Slot* PacketQueue::front() {
    std::unique_lock<std::mutex> guard(mutex_);
    condition_.wait(guard, [&] { return closed_ || count_ > 0; });
    return closed_ ? nullptr : &slots_[read_];
}

void PacketQueue::pop() {
    bool wasFull = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (count_ == 0) return;
        read_ = (read_ + 1) % kSlots;
        wasFull = count_-- == kSlots;
    }
    if (wasFull) condition_.notify_all();
}

void PacketQueue::close() {
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    condition_.notify_all();
}

bool PacketQueue::closed() {
    std::lock_guard<std::mutex> guard(mutex_);
    return closed_;
}

// ---- PanNetworkInterface ----

PanNetworkInterface::PanNetworkInterface(int32_t role, int32_t instance, Service* owner)
    : role_(role), owner_(owner), instance_(instance) {}

PanNetworkInterface::~PanNetworkInterface() = default;

const char* PanNetworkInterface::roleName(int32_t role) {
    switch (role) {
    case kPanRoleUser: return "Bluetooth PAN";
    case kPanRoleAccessPoint: return "Bluetooth PAN-NAP";
    case kPanRoleDeviceToDevice: return "Bluetooth P2P";
    default: return nullptr;
    }
}

void PanNetworkInterface::hardwareAddress(const uint8_t local[6], int32_t instance, uint8_t out[6]) {
    std::memcpy(out, local, 6);
    if (instance == 0) return;
    out[0] |= 0x02; // locally administered: never the controller's own address
    if (instance == 1) return;
    out[1] = uint8_t(uint32_t(instance) >> 8);
    out[2] = uint8_t(instance);
}

std::string PanNetworkInterface::interfaceNameFor(int32_t role, int32_t instance) {
    static const char* const kPrefixes[] = {"btpan", "btnap", "btp2p"};
    const char* prefix = role >= 0 && role <= 2 ? kPrefixes[role] : "btx";
    return tessel::deviceports::ethernetInterfaceName(std::string(prefix) +
                                                      std::to_string(uint32_t(instance) & 0xFFFF));
}

void PanNetworkInterface::rewriteDestination(uint8_t* frame, size_t length, const uint8_t address[6]) {
    if (length < PAN_ETHERNET_HEADER || !isUnicast(frame)) return;
    std::memcpy(frame, address, 6);
}

std::string PanNetworkInterface::interfaceName() {
    std::lock_guard<std::mutex> guard(mutex_);
    return run_ && run_->ethernet ? run_->ethernet->name() : std::string();
}

void PanNetworkInterface::setLocalAddressSourceForTesting(LocalAddressSource source) {
    gLocalAddress = source != nullptr ? source : ZB_DEVMGR_GetCachedLocalBdAddr;
}

void PanNetworkInterface::setDestinationRewrite(bool enabled) {
    std::lock_guard<std::mutex> guard(rewriteMutex_);
    rewrite_ = enabled;
}

bool PanNetworkInterface::createEthernetInterface(std::shared_ptr<tessel::deviceports::EthernetInterface>* out) {
    uint8_t local[6];
    if (gLocalAddress(local) != ZB_OK) {
        kLog.error("Could not get local address");
        return false;
    }
    uint8_t address[6];
    hardwareAddress(local, instance_, address);
    const char* roleText = roleName(role_);
    if (roleText == nullptr) return false;
    std::string why;
    auto ethernet = tessel::deviceports::EthernetInterface::open(interfaceNameFor(role_, instance_), &why);
    if (!ethernet) {
        kLog.error("%{public}s interface: %{public}s", roleText, why);
        return false;
    }
    if (!ethernet->setHardwareAddress(address)) kLog.error("Could not set the address of %{public}s", ethernet->name());
    if (role_ == kPanRoleDeviceToDevice && !ethernet->setMtu(kP2PMaxTransferUnit)) {
        kLog.error("Could not set the transfer unit of %{public}s", ethernet->name());
    }
    *out = std::move(ethernet);
    return true;
}

int32_t PanNetworkInterface::start(StackReceiveCallback callback) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (callback == nullptr) {
        kLog.error("No callback defined");
        return kPanCallbackError;
    }
    if (callback_.load() != nullptr) {
        kLog.error("Callback already defined");
        return kPanCallbackError;
    }
    {
        std::lock_guard<std::mutex> flow(flowMutex_);
        waitingForStack_ = false;
    }
    auto run = std::make_shared<Run>();
    if (!createEthernetInterface(&run->ethernet)) {
        kLog.error("Could not get interface");
        return kPanInterfaceFailed;
    }
    if (role_ == kPanRoleAccessPoint) {
        std::string why;
        sharing_ = tessel::tetherhub::Client::create(&why);
        if (!sharing_ || !sharing_->moreHostsAllowed()) {
            kLog.error(sharing_ ? "THQ doesn't allow more connections" : "Failed to create a THQ client");
            sharing_.reset();
            return kPanSharingUnavailable;
        }
    }
    run->outgoing.reset();
    run->incoming.reset();
    run_ = run;
    callback_.store(callback);
    interfaceUsers_ = 2;
    startThread(&PanNetworkInterface::interfaceThread, run);
    startThread(&PanNetworkInterface::bluetoothSenderThread, run);
    startThread(&PanNetworkInterface::networkWriterThread, run);
    return 0;
}

void PanNetworkInterface::startThread(void (PanNetworkInterface::*body)(std::shared_ptr<Run>),
                                      std::shared_ptr<Run> run) {
    retain();
    ++threads_;
    std::thread thread([this, body, run = std::move(run)]() mutable {
        // Round-robin needs the privilege; without it the thread runs at
        // the normal policy.
        sched_param param{};
        param.sched_priority = kThreadPriority;
        (void)pthread_setschedparam(pthread_self(), SCHED_RR, &param);
        (this->*body)(std::move(run));
        --threads_;
        release();
    });
    thread.detach();
}

int32_t PanNetworkInterface::stop() {
    std::unique_lock<std::mutex> guard(mutex_);
    if (callback_.load() == nullptr) return kPanNotStarted;
    callback_.store(nullptr);
    if (role_ == kPanRoleAccessPoint && sharing_) {
        if (!sharing_->setHosts(tessel::tetherhub::kHostTypeBluetooth, 0)) kLog.error("Error unregistering the last host");
        if (!sharing_->stopService()) kLog.error("Error stopping THQ");
        sharing_.reset();
    }
    {
        std::lock_guard<std::mutex> flow(flowMutex_);
        waitingForStack_ = false;
        flowCondition_.notify_all();
    }
    std::shared_ptr<Run> run = run_;
    run->outgoing.close();
    run->incoming.close();
    if (run->ethernet) {
        (void)run->ethernet->setLinkUp(false);
        run->ethernet->interrupt();
    }
    while (interfaceUsers_ > 0) {
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        run->ethernet->interrupt();
        guard.lock();
    }
    // The interface closes here, not with the last thread of the run: a
    // start right after a stop makes an interface of the same name, which
    // the system refuses while the old one is still open.
    run_.reset();
    run->ethernet.reset();
    return 0;
}

int32_t PanNetworkInterface::addSharingHost() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!sharing_) return 0;
    if (!sharing_->moreHostsAllowed()) {
        kLog.error("THQ doesn't allow more connections");
        return kPanSharingFull;
    }
    if (!sharing_->addHost(tessel::tetherhub::kHostTypeBluetooth)) {
        kLog.error("Failed to add a host");
        return kPanSharingHostFailed;
    }
    return 0;
}

int32_t PanNetworkInterface::removeSharingHost() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (sharing_) (void)sharing_->removeHost(tessel::tetherhub::kHostTypeBluetooth);
    return 0;
}

bool PanNetworkInterface::linkUp() {
    std::lock_guard<std::mutex> guard(mutex_);
    return run_ && run_->ethernet && run_->ethernet->setLinkUp(true);
}

int32_t PanNetworkInterface::sendToNetwork(const uint8_t* frame, uint16_t length) {
    std::shared_ptr<Run> run;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        run = run_;
    }
    // A run exists only with its interface; a stop closes the interface
    // after taking the run away.
    if (frame == nullptr || length == 0 || !run) return kPanFrameRefused;
    if (length > PacketQueue::kSlotSize) {
        kLog.error("Dropping a frame of %u octets", unsigned(length));
        return 0;
    }
    PacketQueue::Slot* slot = run->incoming.reserve();
    if (slot == nullptr) return 0; // stopped meanwhile: the frame goes nowhere
    std::memcpy(slot->bytes, frame, length);
    run->incoming.commit(length);
    return 0;
}

size_t PanNetworkInterface::framesForStackForTesting() {
    std::lock_guard<std::mutex> guard(mutex_);
    return run_ ? run_->outgoing.depth() : 0;
}

void PanNetworkInterface::stackReady() {
    std::lock_guard<std::mutex> flow(flowMutex_);
    waitingForStack_ = !waitingForStack_;
    flowCondition_.notify_all();
}

void PanNetworkInterface::reportFailure() {
    if (owner_ == nullptr) return;
    Service* owner = owner_;
    owner->dispatch([owner] { owner->disconnectAll(); });
}

void PanNetworkInterface::interfaceThread(std::shared_ptr<Run> run) {
    std::unique_lock<std::mutex> guard(mutex_);
    std::string name;
    for (int attempt = 0; run->ethernet && attempt < kNameTries && name.empty(); ++attempt) {
        name = run->ethernet->name();
        if (name.empty()) {
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            guard.lock();
        }
    }
    // A stop that came first leaves nothing to share, configure or read.
    bool runLoop = !run->outgoing.closed();
    if (runLoop && role_ == kPanRoleAccessPoint) {
        const std::string shortName = name.substr(0, 15);
        if (shortName.empty()) {
            kLog.error("Failed to get the interface name");
            runLoop = false;
        } else if (!sharing_ || !sharing_->startService(tessel::tetherhub::kServiceTypeShared,
                                                         tessel::tetherhub::kNatTypeShared,
                                                         tessel::tetherhub::kDeviceTypeBluetooth, shortName)) {
            kLog.error("Failed to start THQ");
            runLoop = false;
        } else if (!sharing_->addHost(tessel::tetherhub::kHostTypeBluetooth)) {
            kLog.error("Failed to add a host");
            runLoop = false;
        }
        if (!runLoop) reportFailure();
    } else if (runLoop && !name.empty()) {
        guard.unlock();
        configureNetworkService(name);
        guard.lock();
    }
    if (runLoop && run->ethernet) {
        guard.unlock();
        readPackets(*run);
        guard.lock();
    }
    --interfaceUsers_;
}

void PanNetworkInterface::readPackets(Run& run) {
    while (PacketQueue::Slot* slot = run.outgoing.reserve()) {
        const ssize_t n = run.ethernet->readFrame(slot->bytes, kMaxReadFrame, -1);
        if (n < 0) return;
        if (n == 0) continue; // woken: the queue tells whether to go on
        if (n < PAN_ETHERNET_HEADER) continue;
        {
            std::lock_guard<std::mutex> guard(rewriteMutex_);
            if (rewrite_ && isUnicast(slot->bytes)) std::memcpy(rewriteAddress_, slot->bytes + 6, 6);
        }
        run.outgoing.commit(uint16_t(n));
    }
}

void PanNetworkInterface::bluetoothSenderThread(std::shared_ptr<Run> run) {
    while (PacketQueue::Slot* slot = run->outgoing.front()) {
        ZB_StackLock_Acquire();
        StackReceiveCallback callback = callback_.load();
        // A stop since the frame was taken ends this run's sender, even
        // when a later start set a callback again.
        if (callback == nullptr || run->outgoing.closed()) {
            if (callback == nullptr) kLog.error("BTStackReceiveCallBack is NULL");
            ZB_StackLock_Release();
            return;
        }
        const ZB_STATUS status = callback(slot->bytes, slot->length);
        if (status != ZB_OK) {
            kLog.error("BTStackReceiveCallBack returned error %d", int(status));
        } else {
            std::lock_guard<std::mutex> flow(flowMutex_);
            waitingForStack_ = !waitingForStack_;
        }
        ZB_StackLock_Release();
        // The stack may still point at the slot's bytes until it is ready
        // again (its link busy), so the slot stays taken until then.
        {
            std::unique_lock<std::mutex> flow(flowMutex_);
            flowCondition_.wait(flow, [&] { return !waitingForStack_ || run->outgoing.closed(); });
        }
        sched_yield();
        run->outgoing.pop();
    }
}

void PanNetworkInterface::networkWriterThread(std::shared_ptr<Run> run) {
    while (PacketQueue::Slot* slot = run->incoming.front()) {
        {
            std::lock_guard<std::mutex> guard(rewriteMutex_);
            if (rewrite_) rewriteDestination(slot->bytes, slot->length, rewriteAddress_);
        }
        if (!run->ethernet->writeFrame(slot->bytes, slot->length)) kLog.error("ZB_NETIFC_Write() failed with %d", errno);
        run->incoming.pop();
    }
    std::lock_guard<std::mutex> guard(mutex_);
    --interfaceUsers_;
}

void PanNetworkInterface::configureNetworkService(const std::string& name) {
    namespace ns = tessel::netstate;
    auto prefs = ns::Preferences::create("BT-PAN");
    if (!prefs) {
        kLog.error("No preferences for the network service of %{public}s", name);
        return;
    }
    if (!prefs->lock(true)) {
        prefs->synchronize();
        if (auto locked = prefs->lock(true); !locked) {
            kLog.error("Could not lock the network preferences: %lld", (long long)locked.error()->code());
            return;
        }
    }
    const bool deviceToDevice = role_ == kPanRoleDeviceToDevice;
    [&] {
        const std::string setID = ns::currentNetworkSetID(*prefs);
        if (setID.empty()) {
            kLog.error("No current network set");
            return;
        }
        int64_t error = 0;
        if (!ns::establishDefaultInterfaceConfiguration(*prefs, setID, name, "Ethernet", roleName(role_), &error) &&
            error != 0) {
            kLog.error("Could not configure %{public}s: %lld", name, (long long)error);
            return;
        }
        std::string serviceID;
        for (const std::string& id : ns::networkServiceIDs(*prefs)) {
            for (const std::string& member : ns::serviceInterfaceChain(*prefs, id)) {
                if (member == name) serviceID = id;
            }
            if (!serviceID.empty()) break;
        }
        if (serviceID.empty()) {
            kLog.error("No service");
            return;
        }
        if (!ns::setProtocolConfigMethod(*prefs, serviceID, ns::kNetworkProtocolIPv4, ns::kConfigMethodKey,
                                         deviceToDevice ? ns::kIPv4ConfigMethodLinkLocal : ns::kIPv4ConfigMethodDHCP,
                                         &error) ||
            !ns::setProtocolConfigMethod(*prefs, serviceID, ns::kNetworkProtocolIPv6, ns::kConfigMethodKey,
                                         deviceToDevice ? ns::kIPv6ConfigMethodLinkLocal
                                                        : ns::kIPv6ConfigMethodAutomatic,
                                         &error)) {
            kLog.error("Could not set the configuration method: %lld", (long long)error);
            return;
        }
        for (const std::string& set : ns::networkSetIDs(*prefs)) {
            if (ns::setContainsService(*prefs, set, serviceID)) continue;
            if (!ns::addServiceToSet(*prefs, set, serviceID, &error)) {
                kLog.error("Could not add the service to a set: %lld", (long long)error);
                return;
            }
        }
        if (!prefs->commitChanges()) {
            kLog.error("Could not commit the network configuration");
            return;
        }
        if (!prefs->applyChanges()) kLog.error("Could not apply the network configuration");
    }();
    (void)prefs->unlock();
}

} // namespace kelp
