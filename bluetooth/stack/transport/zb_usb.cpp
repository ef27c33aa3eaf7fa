#include "bluetooth/stack/transport/zb_usb.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/support/support.h"
#include "platform/deviceports/usb_host.h"
#include "platform/runloop/runloop.h"

namespace dp = tessel::deviceports;
namespace usb = tessel::deviceports::usb;

namespace {

constexpr uint8_t kScoAlternate = 2;
constexpr uint32_t kIsochReceiveRecords = 4;
constexpr uint32_t kIsochFramesPerRecord = 16;

// ---- Calls into the stack ---------------------------------------------------------------

uint8_t* stackGetPacket(void) { return ZB_Transport_Host().getPacket(); }
void stackDataError(ZB_STATUS status) { ZB_Transport_Host().dataErrorDetected(status); }
void stackFatalError(ZB_STATUS status) { ZB_Transport_Host().fatalErrorDetected(status); }
const ZB_USBCalls kStackCalls = {stackGetPacket, ZB_StackWrapper_DeliverPackets, stackDataError, stackFatalError};
std::atomic<const ZB_USBCalls*> gCalls{&kStackCalls};
const ZB_USBCalls& calls() { return *gCalls.load(); }

// Error reports from the completion context take the stack lock; the
// stack thread already holds it.
void dataErrorFromCompletion(ZB_STATUS status) {
    ZB_StackLock_Acquire();
    calls().dataError(status);
    ZB_StackLock_Release();
}
void fatalFromCompletion(ZB_STATUS status) {
    ZB_StackLock_Acquire();
    calls().fatalError(status);
    ZB_StackLock_Release();
}

std::atomic<uint32_t> gDeviceWaitMs{ZB_USB_DEVICE_WAIT_MS};

// ---- Record pool ------------------------------------------------------------------------

std::mutex gFreeMutex;
ZB_USBTransfer* gFreeHead = nullptr;
uint32_t gFreeCount = 0;
bool gPoolActive = false;

ZB_USBTransfer* newRecord() {
    auto* r = new (std::nothrow) ZB_USBTransfer{};
    if (!r) return nullptr;
    r->buffer = new (std::nothrow) uint8_t[ZB_USB_RECORD_CAPACITY];
    if (!r->buffer) {
        delete r;
        return nullptr;
    }
    r->capacity = ZB_USB_RECORD_CAPACITY;
    return r;
}
void deleteRecord(ZB_USBTransfer* r) {
    delete[] r->buffer;
    delete r;
}

void poolStart() {
    std::lock_guard<std::mutex> g(gFreeMutex);
    gPoolActive = true;
}
void poolStop() {
    ZB_USBTransfer* list;
    {
        std::lock_guard<std::mutex> g(gFreeMutex);
        gPoolActive = false;
        list = gFreeHead;
        gFreeHead = nullptr;
        gFreeCount = 0;
    }
    while (list) {
        ZB_USBTransfer* next = list->next;
        deleteRecord(list);
        list = next;
    }
}

// ---- Ready list and delivery thread --------------------------------------------------------

std::mutex gReadyMutex;
std::condition_variable gReadyCond;
ZB_USBTransfer* gReady[ZB_USB_READY_LIST_MAX];
uint32_t gReadyCount = 0;
bool gDeliveryStop = false;
bool gDeliveryStarted = false; // the thread told it is running
std::thread gDeliveryThread;

void readyPush(ZB_USBTransfer* r) {
    ZB_USBTransfer* lost[ZB_USB_READY_LIST_MAX];
    uint32_t lostCount = 0;
    {
        std::lock_guard<std::mutex> g(gReadyMutex);
        if (gReadyCount == ZB_USB_READY_LIST_MAX) {
            // Full: start over; the pending packets are lost (their records
            // go back to the pool).
            std::copy(gReady, gReady + gReadyCount, lost);
            lostCount = gReadyCount;
            gReadyCount = 0;
        }
        gReady[gReadyCount++] = r;
    }
    gReadyCond.notify_one();
    for (uint32_t i = 0; i < lostCount; ++i) ZB_USB_ReleaseRecord(lost[i]);
}

// Takes every ready packet at once and hands them to HCI.
void deliverTaken(ZB_USBTransfer** taken, uint32_t n) {
    if (!n) return;
    ZB_RxPacketRecord* records[ZB_USB_READY_LIST_MAX];
    for (uint32_t i = 0; i < n; ++i) {
        ZB_USBTransfer* t = taken[i];
        t->rx.packetType = t->kind;
        t->rx.bytes = t->buffer;
        t->rx.length = uint16_t(t->filled);
        records[i] = &t->rx;
    }
    calls().deliverPackets(records, int32_t(n));
}

void deliveryMain() {
    ZB_Thread_SetName("USBDelivery");
    {
        std::lock_guard<std::mutex> g(gReadyMutex);
        gDeliveryStarted = true;
    }
    gReadyCond.notify_all();
    ZB_USBTransfer* taken[ZB_USB_READY_LIST_MAX];
    while (true) {
        uint32_t n;
        {
            std::unique_lock<std::mutex> lock(gReadyMutex);
            gReadyCond.wait(lock, [] { return gDeliveryStop || gReadyCount > 0; });
            if (gDeliveryStop) return;
            n = gReadyCount;
            std::copy(gReady, gReady + n, taken);
            gReadyCount = 0;
        }
        deliverTaken(taken, n);
    }
}

void deliveryStart() {
    {
        std::lock_guard<std::mutex> g(gReadyMutex);
        gDeliveryStop = false;
        gDeliveryStarted = false;
        gReadyCount = 0;
    }
    gDeliveryThread = std::thread(deliveryMain);
    std::unique_lock<std::mutex> lock(gReadyMutex);
    gReadyCond.wait(lock, [] { return gDeliveryStarted; });
}

bool deliveryRunning() {
    std::lock_guard<std::mutex> g(gReadyMutex);
    return gDeliveryStarted && !gDeliveryStop;
}

// Frees packets that were never delivered.
void drainReady() {
    ZB_USBTransfer* left[ZB_USB_READY_LIST_MAX];
    uint32_t n;
    {
        std::lock_guard<std::mutex> g(gReadyMutex);
        n = gReadyCount;
        std::copy(gReady, gReady + n, left);
        gReadyCount = 0;
    }
    for (uint32_t i = 0; i < n; ++i) deleteRecord(left[i]);
}

// Stops the thread (the caller's stack lock is released while joining, as
// the thread may be waiting for it) and frees what was never delivered.
void deliveryStop(bool stackLockHeld) {
    {
        std::lock_guard<std::mutex> g(gReadyMutex);
        gDeliveryStop = true;
    }
    gReadyCond.notify_all();
    if (gDeliveryThread.joinable()) {
        if (stackLockHeld) ZB_StackLock_Release();
        gDeliveryThread.join();
        if (stackLockHeld) ZB_StackLock_Acquire();
    }
    {
        std::lock_guard<std::mutex> g(gReadyMutex);
        gDeliveryStarted = false;
    }
    drainReady();
}

// ---- Devices ---------------------------------------------------------------------------------

struct Endpoint {
    uint8_t interfaceNumber = 0;
    uint8_t alternate = 0;
    uint8_t type = 0;
    uint8_t direction = 0; // 1 in
    uint16_t maxPacket = 0;
    uint8_t number = 0;
    uint8_t address = 0;
    bool present = false;
};

struct DeviceRecord {
    std::string name;
    uint32_t location = 0;
    std::shared_ptr<usb::Device> device;
    std::atomic<bool> open{false};
    bool tried = false;
    uint8_t hciInterface = 0;
    uint8_t scoInterface = 1;
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::shared_ptr<usb::Interface> hci;
    std::shared_ptr<usb::Interface> sco;
    Endpoint interruptIn, bulkIn, bulkOut, isochIn, isochOut;
    uint64_t nextFrame = 0;
    uint32_t framesPerTransfer = 16;
    ZB_USBRxStream events{};
    ZB_USBRxStream acl{};
    std::vector<uint8_t> isochReceive[kIsochReceiveRecords];
    uint32_t eventReadSize = 0;
    uint32_t aclReadSize = 0;
    dp::NotificationId interest = 0;
};
using DevicePtr = std::shared_ptr<DeviceRecord>;

std::mutex gDeviceMutex;
std::condition_variable gDeviceCond;
std::vector<DevicePtr> gDevices;
DevicePtr gOpenDevice; // stack thread

std::mutex gNotifyMutex;
std::condition_variable gNotifyCond;
bool gNotifyReady = false;
tessel::runloop::RunLoop* gLoop = nullptr;
std::thread gNotifyThread;
std::atomic<bool> gStopping{false};

dp::Target loopTarget() { return dp::Target::runLoop(*gLoop); }

bool wantedClass(const dp::Entry& e) {
    const int64_t c = e.intProperty(usb::kDeviceClassKey).value_or(-1);
    return c == 0xE0 || c == 0xEF || c == 0xFF;
}

void deviceArrived(const std::shared_ptr<dp::NotificationPort>& port, const dp::Entry& e) {
    if (!wantedClass(e)) return;
    auto rec = std::make_shared<DeviceRecord>();
    if (usb::Device::create(e, &rec->device) != dp::kReturnSuccess) {
        ZB_Printf("USB: cannot create the device interface of %s\n", e.name().c_str());
        return;
    }
    rec->name = rec->device->name();
    rec->location = rec->device->location();
    rec->device->setEventTarget(loopTarget());
    std::weak_ptr<DeviceRecord> weak = rec;
    port->addInterestNotification(
        e,
        [weak](const dp::Entry&, uint32_t type, const std::vector<uint64_t>&, const std::vector<uint8_t>&) {
            if (type != dp::kMessageServiceIsTerminated) return;
            DevicePtr r = weak.lock();
            if (!r) return;
            // Gone: off the list; an open device stops taking packets
            // (its record lives on until terminate, as the stack thread
            // may be using it).
            r->open = false;
            std::lock_guard<std::mutex> g(gDeviceMutex);
            gDevices.erase(std::remove(gDevices.begin(), gDevices.end(), r), gDevices.end());
        },
        &rec->interest);
    {
        std::lock_guard<std::mutex> g(gDeviceMutex);
        if (gDevices.size() < ZB_USB_MAX_DEVICES) gDevices.push_back(rec);
    }
    gDeviceCond.notify_all();
}

void notifyMain() {
    ZB_Thread_SetName("USBNotification");
    auto& loop = tessel::runloop::RunLoop::current();
    auto port = dp::NotificationPort::create(dp::Target::runLoop(loop));

    // Look for our controller among the devices there are now, so that the
    // notification asks for its vendor and product.
    dp::Matching matching = dp::Matching::byClass(usb::kDeviceClassName);
    matching.withProperty(usb::kProductNameKey, ZB_USB_PRODUCT_NAME);
    for (const dp::Entry& e : dp::matchingServices(matching)) {
        if (!wantedClass(e)) continue;
        auto vid = e.property(usb::kVendorIdKey);
        auto pid = e.property(usb::kProductIdKey);
        if (vid && pid) matching.withProperty(usb::kVendorIdKey, vid).withProperty(usb::kProductIdKey, pid);
        break;
    }
    std::vector<dp::Entry> existing;
    dp::NotificationId id = 0;
    port->addMatchingNotification(
        dp::MatchEvent::FirstMatch, matching,
        [port](std::vector<dp::Entry> services) {
            if (gStopping) return;
            for (const auto& e : services) deviceArrived(port, e);
        },
        &id, &existing);
    {
        std::lock_guard<std::mutex> g(gNotifyMutex);
        gLoop = &loop;
        gNotifyReady = true;
    }
    gNotifyCond.notify_all();
    for (const auto& e : existing) deviceArrived(port, e);
    loop.run();
    port->destroy();
    // The loop ends with this thread: nobody may stop it after this.
    std::lock_guard<std::mutex> g(gNotifyMutex);
    gLoop = nullptr;
}

void notifyStart() {
    {
        std::lock_guard<std::mutex> g(gNotifyMutex);
        gNotifyReady = false;
        gLoop = nullptr;
    }
    gNotifyThread = std::thread(notifyMain);
    std::unique_lock<std::mutex> lock(gNotifyMutex);
    gNotifyCond.wait(lock, [] { return gNotifyReady; });
}

void notifyStop(bool stackLockHeld) {
    {
        // Under the lock: the thread clears the loop under it before the
        // loop goes with the thread.
        std::lock_guard<std::mutex> g(gNotifyMutex);
        if (gLoop) gLoop->stop();
    }
    if (gNotifyThread.joinable()) {
        // A completion on the loop may be waiting for the stack lock.
        if (stackLockHeld) ZB_StackLock_Release();
        gNotifyThread.join();
        if (stackLockHeld) ZB_StackLock_Acquire();
    }
    std::lock_guard<std::mutex> g(gNotifyMutex);
    gLoop = nullptr;
    gNotifyReady = false;
}

void releaseInterfaces(DeviceRecord& d) {
    if (d.hci) d.hci->close();
    if (d.sco) d.sco->close();
    d.hci.reset();
    d.sco.reset();
}

// Everything init started, in the order of terminate.
void stopEverything(bool stackLockHeld) {
    gStopping = true;
    deliveryStop(stackLockHeld);
    if (gOpenDevice) gOpenDevice->open = false;
    std::vector<DevicePtr> devices;
    {
        std::lock_guard<std::mutex> g(gDeviceMutex);
        devices.swap(gDevices);
    }
    if (gOpenDevice && std::find(devices.begin(), devices.end(), gOpenDevice) == devices.end())
        devices.push_back(gOpenDevice);
    // Closing ends the reads still waiting; their completions find the
    // transport stopping and do nothing.
    for (auto& d : devices)
        if (d->device) d->device->close();
    poolStop();
    notifyStop(stackLockHeld);
    // The loop has ended: nothing cuts any more.
    drainReady();
    for (auto& d : devices) {
        ZB_USB_ResetRxStream(&d->events);
        ZB_USB_ResetRxStream(&d->acl);
    }
    devices.clear();
    gOpenDevice.reset();
}

// ---- Reception ---------------------------------------------------------------------------

void submitEventRead(const DevicePtr& d);
void submitAclRead(const DevicePtr& d);

void readCompleted(const DevicePtr& d, ZB_USBRxStream* stream, dp::Return status, const std::vector<uint8_t>& bytes) {
    if (gStopping) return;
    const ZB_STATUS error = stream->kind == 4 ? ZB_HCITRANS_EVENT_DATA_ERROR : ZB_HCITRANS_ACL_DATA_ERROR;
    if (status != dp::kReturnSuccess) {
        // A failed pipe is not read again: the device is gone or broken.
        ZB_USB_ResetRxStream(stream);
        dataErrorFromCompletion(error);
        return;
    }
    if (!bytes.empty()) ZB_USB_CutTransfer(stream, bytes.data(), uint32_t(bytes.size()));
    if (!deliveryRunning() || gStopping) return;
    if (stream->kind == 4)
        submitEventRead(d);
    else
        submitAclRead(d);
}

void submitEventRead(const DevicePtr& d) {
    if (!d->hci) return;
    d->hci->readPipe(d->interruptIn.address, d->eventReadSize,
                     [d](dp::Return s, std::vector<uint8_t> b) { readCompleted(d, &d->events, s, b); });
}
void submitAclRead(const DevicePtr& d) {
    if (!d->hci) return;
    d->hci->readPipe(d->bulkIn.address, d->aclReadSize,
                     [d](dp::Return s, std::vector<uint8_t> b) { readCompleted(d, &d->acl, s, b); });
}

// ---- Opening a device ----------------------------------------------------------------------

Endpoint endpointOf(const usb::EndpointDescriptor& e, uint8_t interfaceNumber, uint8_t alternate) {
    Endpoint p;
    p.interfaceNumber = interfaceNumber;
    p.alternate = alternate;
    p.type = e.transferType;
    p.direction = (e.address & usb::kEndpointIn) ? 1 : 0;
    p.maxPacket = e.maxPacketSize;
    p.number = e.address & 0x0F;
    p.address = e.address;
    p.present = true;
    return p;
}

bool openHciInterface(DeviceRecord& d) {
    if (d.device->openInterface(d.hciInterface, &d.hci) != dp::kReturnSuccess) return false;
    for (const auto& e : d.hci->endpoints()) {
        Endpoint p = endpointOf(e, d.hciInterface, 0);
        if (p.type == usb::kTransferInterrupt && p.direction == 1)
            d.interruptIn = p;
        else if (p.type == usb::kTransferBulk && p.direction == 1)
            d.bulkIn = p;
        else if (p.type == usb::kTransferBulk && p.direction == 0)
            d.bulkOut = p;
        else if (p.type != usb::kTransferControl)
            return false;
    }
    return d.interruptIn.present && d.bulkIn.present && d.bulkOut.present && d.interruptIn.maxPacket &&
           d.bulkIn.maxPacket;
}

bool openScoInterface(DeviceRecord& d) {
    if (d.device->openInterface(d.scoInterface, &d.sco) != dp::kReturnSuccess) return false;
    if (d.sco->setAlternate(kScoAlternate) != dp::kReturnSuccess) return false;
    for (const auto& e : d.sco->endpoints()) {
        if (e.transferType != usb::kTransferIsochronous) continue;
        Endpoint p = endpointOf(e, d.scoInterface, kScoAlternate);
        (p.direction ? d.isochIn : d.isochOut) = p;
    }
    return d.isochIn.present && d.isochOut.present && d.isochOut.maxPacket;
}

bool isMakerProduct(uint16_t vendor, uint16_t product) {
    return vendor == ZB_USB_MAKER_VENDOR_ID &&
           std::find(std::begin(ZB_USB_MAKER_PRODUCTS), std::end(ZB_USB_MAKER_PRODUCTS), product) !=
               std::end(ZB_USB_MAKER_PRODUCTS);
}

bool tryDevice(DeviceRecord& d) {
    if (d.device->open() != dp::kReturnSuccess) return false;
    uint32_t frameTime = 0;
    const bool scoTiming = d.device->frameListTime(&frameTime) == dp::kReturnSuccess &&
                           (frameTime == 1000 || frameTime == 125);
    uint8_t count = 0;
    if (d.device->configurationCount(&count) != dp::kReturnSuccess) return false;
    for (uint8_t i = 0; i < count; ++i) {
        usb::ConfigurationDescriptor cfg;
        if (d.device->configuration(i, &cfg) != dp::kReturnSuccess) continue;
        if (d.device->setConfiguration(cfg.value) != dp::kReturnSuccess) continue;
        d.vendor = d.device->vendor();
        d.product = d.device->product();
        d.hciInterface = isMakerProduct(d.vendor, d.product) ? 2 : 0;
        d.scoInterface = isMakerProduct(d.vendor, d.product) ? 3 : 1;
        d.interruptIn = d.bulkIn = d.bulkOut = d.isochIn = d.isochOut = Endpoint{};
        bool hciOk = false, scoOk = false;
        for (const auto& ifc : cfg.interfaces) {
            if (ifc.alternate != 0) continue;
            if (ifc.number == d.hciInterface && !d.hci) {
                hciOk = openHciInterface(d);
                if (!hciOk) break;
            } else if (ifc.number == d.scoInterface && !d.sco && scoTiming) {
                scoOk = openScoInterface(d);
            }
        }
        if (hciOk && scoOk) {
            d.hci->setEventTarget(loopTarget());
            d.sco->setEventTarget(loopTarget());
            d.framesPerTransfer = 16 / (1000 / frameTime);
            for (auto& r : d.isochReceive) r.assign(size_t(kIsochFramesPerRecord) * d.isochIn.maxPacket, 0);
            return true;
        }
        releaseInterfaces(d);
    }
    return false;
}

// Waits for devices and opens the first one that works. Stack lock held
// (the notification thread does not need it).
bool openSomeDevice() {
    std::unique_lock<std::mutex> lock(gDeviceMutex);
    while (true) {
        DevicePtr next;
        for (auto& d : gDevices)
            if (!d->tried) {
                next = d;
                break;
            }
        if (next) {
            next->tried = true;
            lock.unlock();
            const bool ok = tryDevice(*next);
            if (ok) {
                gOpenDevice = next;
                next->open = true;
                return true;
            }
            releaseInterfaces(*next);
            ZB_Printf("USB: device %s (location 0x%08x) could not be used\n", next->name.c_str(), next->location);
            lock.lock();
            continue;
        }
        const auto wait = std::chrono::milliseconds(gDeviceWaitMs.load());
        const bool arrived = gDeviceCond.wait_for(lock, wait, [] {
            for (auto& d : gDevices)
                if (!d->tried) return true;
            return false;
        });
        if (!arrived) return false;
    }
}

ZB_STATUS usbInit(void) {
    // A start without a terminate before it begins from nothing.
    if (gNotifyThread.joinable() || gDeliveryThread.joinable()) stopEverything(true);
    gStopping = false;
    poolStart();
    deliveryStart();
    notifyStart();
    if (!openSomeDevice()) {
        ZB_Printf("USB: no Bluetooth USB device appeared\n");
        stopEverything(true);
        return ZB_FAIL;
    }
    DevicePtr d = gOpenDevice;
    ZB_USB_InitRxStream(&d->events, 4);
    ZB_USB_InitRxStream(&d->acl, 2);
    const uint32_t im = d->interruptIn.maxPacket, bm = d->bulkIn.maxPacket;
    d->eventReadSize = (256 / im + 1) * im;
    d->aclReadSize = (2048 + bm - 1) / bm * bm;
    bool ok = true;
    ok = ok && d->hci->readPipe(d->interruptIn.address, d->eventReadSize, [d](dp::Return s, std::vector<uint8_t> b) {
        readCompleted(d, &d->events, s, b);
    }) == dp::kReturnSuccess;
    ok = ok && d->hci->readPipe(d->bulkIn.address, d->aclReadSize, [d](dp::Return s, std::vector<uint8_t> b) {
        readCompleted(d, &d->acl, s, b);
    }) == dp::kReturnSuccess;
    if (!ok) {
        stopEverything(true);
        return ZB_FAIL;
    }
    return ZB_OK;
}

ZB_STATUS usbIsReady(void) { return ZB_OK; }

ZB_STATUS usbTerminate(void) {
    ZB_Printf("Strata USB Terminate...\n");
    stopEverything(true);
    return ZB_OK;
}

uint16_t usbMaxPacketSize(void) { return ZB_USB_MAX_PACKET; }

// ---- Sending ----------------------------------------------------------------------------------

ZB_STATUS submitFailed(ZB_USBTransfer* r) {
    ZB_USB_ReleaseRecord(r);
    calls().fatalError(ZB_HCITRANS_IO_ERROR);
    return ZB_HCITRANS_IO_ERROR;
}

usb::TransferCompletion releaseOnCompletion(ZB_USBTransfer* r) {
    return [r](dp::Return, std::vector<uint8_t>) { ZB_USB_ReleaseRecord(r); };
}

ZB_STATUS usbSendRequest(uint8_t packetType, uint16_t, uint16_t length) {
    if (length > ZB_USB_MAX_PACKET) ZB_SoftAssert();
    DevicePtr d = gOpenDevice;
    if (!d || !d->open) return ZB_HCITRANS_IO_ERROR;
    const uint8_t* packet = calls().getPacket();
    if (!packet) return ZB_HCI_TX_COMPLETE;
    if (packetType < 1 || packetType > 3) {
        calls().fatalError(ZB_STATUS_OUT_OF_MEMORY);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    const uint32_t header = packetType == 2 ? 4 : 3;
    const uint32_t size = header + length;
    ZB_USBTransfer* r = ZB_USB_TakeRecord();
    if (!r) {
        calls().fatalError(ZB_STATUS_OUT_OF_MEMORY);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    r->kind = packetType;
    r->headerLength = uint8_t(header);
    r->expected = size;
    // The record marks the transfer in flight; the bytes travel in the
    // transfer's own buffer, so a packet above the record's capacity is
    // not cut short.
    r->filled = std::min(size, r->capacity);
    std::memcpy(r->buffer, packet + 1, r->filled);
    std::vector<uint8_t> bytes(packet + 1, packet + 1 + size);

    dp::Return s;
    switch (packetType) {
    case 1: {
        usb::DeviceRequest req{ZB_USB_HCI_REQUEST_TYPE, ZB_USB_HCI_REQUEST, 0, d->hciInterface, uint16_t(size)};
        s = d->device->deviceRequest(req, std::move(bytes), releaseOnCompletion(r));
        break;
    }
    case 2: s = d->hci->writePipe(d->bulkOut.address, std::move(bytes), releaseOnCompletion(r)); break;
    default: {
        uint16_t frames[usb::kMaxIsochFrames];
        const uint32_t n = ZB_USB_IsochFrames(size, d->isochOut.maxPacket, frames, usb::kMaxIsochFrames);
        if (!n || !d->sco) return submitFailed(r);
        uint64_t bus = 0;
        if (d->device->busFrameNumber(&bus) != dp::kReturnSuccess) return submitFailed(r);
        const uint64_t start = ZB_USB_IsochStartFrame(d->nextFrame, bus);
        d->nextFrame = start + d->framesPerTransfer;
        s = d->sco->writeIsochPipe(d->isochOut.address, std::move(bytes), start,
                                   std::vector<uint16_t>(frames, frames + n), releaseOnCompletion(r));
        break;
    }
    }
    if (s != dp::kReturnSuccess) return submitFailed(r);
    return ZB_HCI_TX_COMPLETE;
}

ZB_STATUS usbPrepareForSleep(void) { return ZB_OK; }

ZB_STATUS driverInit(const char*) { return ZB_OK; }
ZB_STATUS driverClose(void) { return ZB_OK; }

} // namespace

const HciTransport_t ZB_USBTransport = {
    ZB_TRANSPORT_KIND_USB, "USB", usbInit, usbIsReady, usbTerminate, usbMaxPacketSize, usbSendRequest,
    nullptr, nullptr, usbPrepareForSleep, nullptr, nullptr, nullptr,
};
const HciDriver_t ZB_USBDriver = {
    ZB_DRIVER_KIND_USB, "USB", "auto", driverInit, nullptr, nullptr, driverClose, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

void ZB_USB_SetDeviceWaitMs(uint32_t ms) { gDeviceWaitMs = ms; }

// ---- Cutting -------------------------------------------------------------------------------

void ZB_USB_InitRxStream(ZB_USBRxStream* stream, uint8_t kind) {
    stream->kind = kind;
    stream->partial = nullptr;
    switch (kind) {
    case 4: stream->headerLength = 2, stream->maximum = 257; break;
    case 2: stream->headerLength = 4, stream->maximum = 65535; break;
    default: stream->headerLength = 3, stream->maximum = 258; break;
    }
}

void ZB_USB_ResetRxStream(ZB_USBRxStream* stream) {
    if (stream->partial) ZB_USB_ReleaseRecord(stream->partial);
    stream->partial = nullptr;
}

ZB_STATUS ZB_USB_CutTransfer(ZB_USBRxStream* stream, const uint8_t* bytes, uint32_t count) {
    const ZB_STATUS dataError = stream->kind == 4 ? ZB_HCITRANS_EVENT_DATA_ERROR : ZB_HCITRANS_ACL_DATA_ERROR;
    const uint32_t h = stream->headerLength, m = stream->maximum;
    uint32_t pos = 0;
    while (pos < count) {
        const uint32_t remaining = count - pos;
        ZB_USBTransfer* r = stream->partial;
        if (!r) {
            if (remaining < h) goto violation;
            const uint8_t* p = bytes + pos;
            uint32_t expected;
            switch (stream->kind) {
            case 4: expected = uint32_t(p[1]) + 2; break;
            case 2: expected = (uint32_t(p[2]) | uint32_t(p[3]) << 8) + 4; break;
            default: expected = uint32_t(p[2]) + 3; break;
            }
            if (expected < h || expected > m) goto violation;
            r = expected <= ZB_USB_RECORD_CAPACITY ? ZB_USB_TakeRecord() : nullptr;
            if (!r) {
                fatalFromCompletion(ZB_STATUS_OUT_OF_MEMORY);
                return ZB_STATUS_OUT_OF_MEMORY;
            }
            r->kind = stream->kind;
            r->headerLength = uint8_t(h);
            r->expected = expected;
            r->filled = 0;
            stream->partial = r;
        }
        const uint32_t missing = r->expected - r->filled;
        if (missing < 1 || missing > m) goto violation;
        const uint32_t n = std::min(missing, remaining);
        std::memcpy(r->buffer + r->filled, bytes + pos, n);
        r->filled += n;
        pos += n;
        if (r->filled == r->expected) {
            stream->partial = nullptr;
            readyPush(r);
        }
    }
    return ZB_OK;

violation:
    ZB_USB_ResetRxStream(stream);
    dataErrorFromCompletion(dataError);
    return dataError;
}

// ---- Record pool --------------------------------------------------------------------------

ZB_USBTransfer* ZB_USB_TakeRecord(void) {
    {
        std::lock_guard<std::mutex> g(gFreeMutex);
        if (!gPoolActive) return nullptr;
        if (ZB_USBTransfer* r = gFreeHead) {
            gFreeHead = r->next;
            --gFreeCount;
            r->next = nullptr;
            r->filled = 0;
            return r;
        }
    }
    return newRecord();
}

void ZB_USB_ReleaseRecord(ZB_USBTransfer* record) {
    if (!record) return;
    {
        std::lock_guard<std::mutex> g(gFreeMutex);
        if (gPoolActive && gFreeCount < ZB_USB_FREE_LIST_MAX) {
            record->next = gFreeHead;
            gFreeHead = record;
            ++gFreeCount;
            return;
        }
    }
    deleteRecord(record);
}

// ---- Isochronous scheduling ------------------------------------------------------------------

uint32_t ZB_USB_IsochFrames(uint32_t length, uint16_t maxPacket, uint16_t* frameLengths, uint32_t capacity) {
    if (!maxPacket || !length) return 0;
    const uint32_t n = (length + maxPacket - 1) / maxPacket;
    if (n > capacity) return 0;
    for (uint32_t i = 0; i + 1 < n; ++i) frameLengths[i] = maxPacket;
    frameLengths[n - 1] = uint16_t(length - (n - 1) * maxPacket);
    return n;
}

uint64_t ZB_USB_IsochStartFrame(uint64_t nextFrame, uint64_t busFrame) { return std::max(nextFrame, busFrame + 2); }

// ---- Seams ---------------------------------------------------------------------------------

void ZB_USB_SetCallsForTesting(const ZB_USBCalls* c) { gCalls = c ? c : &kStackCalls; }

void ZB_USB_StartRxForTesting(bool deliveryThread) {
    gStopping = false;
    poolStart();
    if (deliveryThread) deliveryStart();
}

void ZB_USB_StopRxForTesting(void) {
    deliveryStop(false);
    poolStop();
}

void ZB_USB_DeliverReadyForTesting(void) {
    ZB_USBTransfer* taken[ZB_USB_READY_LIST_MAX];
    uint32_t n;
    {
        std::lock_guard<std::mutex> g(gReadyMutex);
        n = gReadyCount;
        std::copy(gReady, gReady + n, taken);
        gReadyCount = 0;
    }
    deliverTaken(taken, n);
}

uint32_t ZB_USB_ReadyCountForTesting(void) {
    std::lock_guard<std::mutex> g(gReadyMutex);
    return gReadyCount;
}

uint32_t ZB_USB_FreeCountForTesting(void) {
    std::lock_guard<std::mutex> g(gFreeMutex);
    return gFreeCount;
}

// Delivered records come back here from the stack wrapper.
namespace {
std::atomic<ZB_USB_RxRecordSink> rxRecordSink{nullptr};
}

void ZB_USB_ReturnRxRecord(ZB_RxPacketRecord* record) {
    if (!record) return;
    if (ZB_USB_RxRecordSink sink = rxRecordSink.load()) {
        sink(record);
        return;
    }
    // Every record the transport hands over is the head of a transfer.
    ZB_USB_ReleaseRecord(reinterpret_cast<ZB_USBTransfer*>(record));
}
void ZB_USB_SetRxRecordSink(ZB_USB_RxRecordSink sink) { rxRecordSink.store(sink); }

// ---- Start-up hooks ----------------------------------------------------------------------

// Records the stack wrapper delivered come back to the transfer pool.
void ZB_USB_InstallHooks(void) {
    ZB_StackWrapper_SetRecordReturn(ZB_USB_ReturnRxRecord);
}

namespace {

const ZB_StartupHook kHooks(ZB_USB_InstallHooks);

} // namespace
