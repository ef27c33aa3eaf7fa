// Stack manager controller settings while the stack runs: discoverability
// and connectability, the EIR, the local name, blacklist mode, the test
// modes, RSSI, role-switch policy, the coexistence commands and the
// reactions to sleep, wake and the system monitor's changes.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>

#include "bluetooth/server/core/app_hooks.h"
#include "bluetooth/server/core/controller_hooks.h"
#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/fault_recovery.h"
#include "bluetooth/server/core/device_hooks.h"
#include "bluetooth/server/core/le_hooks.h"
#include "bluetooth/server/core/local_device.h"
#include "bluetooth/server/core/pairing_hooks.h"
#include "bluetooth/server/core/service_hooks.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/stack_manager.h"

#include "platform/primlib/values.h"
#include "bluetooth/server/core/system_settings.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/vsc/vsc.h"
#include "platform/deviceports/power.h"
#include "platform/log/log.h"

namespace kelp {

namespace {

// Applies controller settings and test modes while the stack is ready. A discoverability or
// connectability change stores the wanted value and posts a task to the root queue; changeStep
// issues the command or asks to be retried, and a completion callback later records the confirmed
// state and notifies the local device. The local name, RSSI and device-under-test steps are
// synchronous instead: the caller holds the completion-slot user lock, arms the slot, sends under
// the stack lock and waits once that lock is released. The EIR is rebuilt as a whole from the
// current name, services and monitor state. Sleep, wake and coexistence calls go straight to the
// stack or the controller object.
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.StackManager");

// Delay before changeTask tries again after finding the stack in flux or another change still
// unanswered.
constexpr uint64_t kChangeRetryMs = 100;

bool internalBuild() { return DebugSettings::instance()->isInternalBuild(); }

// ---- EIR writer, bounded to the buffer ----------------------------------------------------

// Appends whole structures only; a structure that does not fit is dropped
// (its list shortened first where it is a list), so the result is always
// well-formed and never longer than the buffer.
class EirWriter {
public:
    explicit EirWriter(uint8_t* out) : out_(out) {}
    size_t left() const { return kEirSize - used_; }
    size_t used() const { return used_; }
    // type plus data; false (nothing written) when it does not fit.
    bool put(uint8_t type, const uint8_t* data, size_t length) {
        // A structure takes length + 2 bytes, but its own length byte counts only the type and the
        // data, so two limits apply. 16 bytes of data need 18 free bytes and store 17 as the
        // length byte. Data above 254 bytes is refused because the length byte could not hold the
        // sum.
        if (length + 2 > left() || length + 1 > 255) return false;
        out_[used_++] = uint8_t(length + 1);
        out_[used_++] = type;
        // The empty 32-bit UUID list passes a null pointer with length 0, and memcpy must not be
        // given null even for zero bytes.
        if (length) std::memcpy(out_ + used_, data, length);
        used_ += length;
        return true;
    }
    uint8_t* cursor() { return out_ + used_; }
    void advance(size_t n) { used_ += n; }

private:
    uint8_t* out_;
    size_t used_ = 0;
};

// Appends 16 bytes to the list, least significant first as the EIR needs them. The text must be
// well formed, since digits are not checked. For a UUID ending in "1FD3", bytes[15] is 0xD3 and
// goes in first, followed by 0x1F.
void putUuid128(std::vector<uint8_t>& list, const char* text) {
    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", written byte-reversed.
    uint8_t bytes[16];
    int n = 0;
    for (const char* p = text; *p && n < 16; ++p) {
        if (*p == '-') continue;
        // Setting bit 0x20 folds upper case to lower case, so both 'E' and 'e' give 14.
        auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        bytes[n++] = uint8_t((hex(p[0]) << 4) | hex(p[1]));
        // Each byte uses two characters: this step takes the second digit and the loop header
        // moves on to the next pair or dash.
        ++p;
    }
    for (int i = 15; i >= 0; --i) list.push_back(bytes[i]);
}

// ---- Completion callbacks (stack thread; re-posted to the root queue) -----------------------

void discoverabilityDone(ZB_STATUS status);
void connectabilityDone(ZB_STATUS status, uint8_t state);
// Completes the slot directly on the calling thread. Posting it to the root queue would make a
// blocked waiter depend on that queue being free.
void nameWritten(ZB_STATUS status) { StackManager::completeOperation(status); }
void eirWritten(ZB_STATUS status) {
    if (status != ZB_OK) kLog.error("Could not set EIR : %{bluetooth:ZB_STATUS}u", status);
}
void slotStatus(ZB_STATUS status) { StackManager::completeOperation(status); }
// Hands the reading over together with the status, so that readRSSI finds both once its wait ends.
// The value is narrowed to the signed byte that readRSSI returns.
void rssiRead(ZB_STATUS status, ZB_HCI_CONNECTION*, int32_t value) {
    ProcessCompletionSlot().completeWithValue(status, int8_t(value));
}
void leTestEnded(ZB_STATUS status, uint16_t packets);
void ignoreStatus(ZB_STATUS) {}
void pageScanDone(ZB_STATUS status, uint8_t) {
    if (status != ZB_OK) kLog.error("_pageScanConnectivityCB failed with status %{bluetooth:ZB_STATUS}u", status);
}

std::string wakeReason() {
    // The system control "kern.wakereason" has no stand-in on Linux; the
    // power stand-in's last wake reason would go here.
    return {};
}

} // namespace

// Friend access for the completion callbacks.
struct StackManagerHooks {
    // The callback carries no mode, so the new state comes from discoverableRequested_, which
    // changeStep saved when it sent the command. A failure leaves discoverable_ as it was.
    // Listeners get event 0 for success or 1 for failure.
    static void discoverabilityCompleted(StackManager* m, ZB_STATUS status) {
        int32_t event = 0;
        {
            MutexGuard guard(m->stateMutex_);
            if (status != ZB_OK) {
                kLog.error("Failed to set local device discoverability - current state is %{public}s",
                           m->discoverable_ ? "discoverable" : "not discoverable");
                event = 1;
            } else {
                m->discoverable_ = m->discoverableRequested_;
                kLog.notice("Local device is now %{public}s", m->discoverable_ ? "discoverable" : "not discoverable");
            }
            // Cleared on failure as well as on success; a flag left set would make changeStep
            // postpone further changes of both kinds every 100 ms without end.
            m->changePending_ = false;
        }
        // Sent after the mutex is released, so that a listener may call back into methods that
        // take it.
        LocalDevice::instance()->notifyStatusEvent(2, event);
    }
    // Works like the discoverability completion, except that the controller's answer brings the
    // resulting state with it and no requested value has to be remembered.
    static void connectabilityCompleted(StackManager* m, ZB_STATUS status, bool state) {
        int32_t event = 0;
        {
            MutexGuard guard(m->stateMutex_);
            if (status != ZB_OK) {
                kLog.error("Failed to set local device connectability - current state is %{public}s",
                           m->connectable_ ? "connectable" : "not connectable");
                event = 1;
            } else {
                m->connectable_ = state;
                kLog.notice("Local device is now %{public}s", m->connectable_ ? "connectable" : "not connectable");
            }
            m->changePending_ = false;
        }
        LocalDevice::instance()->notifyStatusEvent(3, event);
    }
    // Runs when the controller has answered the end command. The flag is lowered before the
    // notification, so a listener that reacts by starting another test is not refused as already
    // running.
    static void leTestEnded(StackManager* m, ZB_STATUS status, uint16_t packets) {
        {
            MutexGuard guard(m->stateMutex_);
            m->leTestRunning_ = false;
        }
        kLog.notice("LE test mode stopped : %{bluetooth:ZB_STATUS}u, packets = %d", status, int(packets));
        LocalDevice::instance()->notifyLeTestStopped(int32_t(status), packets);
    }
};

namespace {

// Leaves the stack thread before taking the state mutex or telling listeners; the status is
// captured by value because the callback has returned by the time the task runs.
void discoverabilityDone(ZB_STATUS status) {
    GetRootQueue()->async([status] { StackManagerHooks::discoverabilityCompleted(StackManager::instance(), status); });
}
void connectabilityDone(ZB_STATUS status, uint8_t state) {
    GetRootQueue()->async(
        [status, state] { StackManagerHooks::connectabilityCompleted(StackManager::instance(), status, state != 0); });
}
// Unlike the two callbacks above, this one does its work on the calling thread and does not post
// to the root queue.
void leTestEnded(ZB_STATUS status, uint16_t packets) {
    StackManagerHooks::leTestEnded(StackManager::instance(), status, packets);
}

} // namespace

// ---- Discoverability and connectability ------------------------------------------------------

ZB_STATUS StackManager::applyDiscoverability() {
    {
        MutexGuard guard(stateMutex_);
        if (state_ != STACK_READY) {
            kLog.error("Ignoring discoverability change request as stack is not %{public}s",
                       state_ == STACK_BUSY ? "ready" : "running");
            return kStackNotReady;
        }
        // Blacklist mode overrides the wish of every session. The value is only stored here; the
        // posted task compares it with the confirmed state and sends a command if they differ.
        // ZB_OK therefore means that the change was accepted, and its outcome arrives as status
        // event 2.
        discoverableWanted_ = !blacklistMode_ && LocalDevice::instance()->anySessionWantsDiscoverable();
    }
    GetRootQueue()->async([this] { changeTask(true); });
    return ZB_OK;
}

ZB_STATUS StackManager::applyConnectability() {
    {
        MutexGuard guard(stateMutex_);
        if (state_ != STACK_READY) {
            kLog.error("Ignoring connectability change request as stack is not %{public}s",
                       state_ == STACK_BUSY ? "ready" : "running");
            return kStackNotReady;
        }
        // Pairing can require connectability even when no session asks for it. Blacklist mode
        // plays no part here, in contrast to discoverability.
        connectableWanted_ =
            LocalDevice::instance()->anySessionWantsConnectable() || CorePairing::wantsConnectable();
    }
    GetRootQueue()->async([this] { changeTask(false); });
    return ZB_OK;
}

// Repeats changeStep until it reports true. The wanted value is read again at each try, so when
// several requests pile up behind a pending command, the last wish wins and tasks that find
// nothing left to do just report the state as already reached.
void StackManager::changeTask(bool discoverability) {
    if (!changeStep(discoverability))
        GetRootQueue()->asyncAfter(kChangeRetryMs, [this, discoverability] { changeTask(discoverability); });
}

// True when done, false to be retried.
bool StackManager::changeStep(bool discoverability) {
    const char* what = discoverability ? "discoverability" : "connectability";
    const int32_t eventKind = discoverability ? 2 : 3;
    // -1 means there is nothing to report yet, because a command is on its way and its completion
    // will send the event.
    int32_t event = -1;
    {
        MutexGuard guard(stateMutex_);
        // In flux is temporary, so the change is retried; a stack that is off gets no retry, and
        // the request ends with event 111.
        if (state_ == STACK_BUSY) {
            kLog.notice("Delaying %{public}s change event as stack is %{public}s", what, "in flux");
            return false;
        }
        if (state_ == STACK_OFF) {
            kLog.error("Cancelling %{public}s change event as stack is not running", what);
            // One flag covers both kinds: a connectability command still unanswered also holds
            // back a discoverability change, and the other way round.
            event = kStackNotReady;
        } else if (changePending_) {
            kLog.notice("Delaying %{public}s change event as stack is %{public}s", what, "busy");
            return false;
        } else {
            const bool current = discoverability ? discoverable_ : connectable_;
            const bool wanted = discoverability ? discoverableWanted_ : connectableWanted_;
            if (current == wanted) {
                const char* text = discoverability ? (wanted ? "discoverable" : "not discoverable")
                                                   : (wanted ? "connectable" : "not connectable");
                kLog.notice("Local device state is already %{public}s", text);
                // Separate codes tell listeners that no command was needed: 122 already
                // discoverable, 123 already not discoverable, 120 already connectable, 121 already
                // not connectable.
                event = discoverability ? (wanted ? 122 : 123) : (wanted ? 120 : 121);
            } else {
                // The state mutex must not be held while the stack lock is taken and the stack
                // called. `wanted` was copied before this point, so a request arriving in the gap
                // cannot alter the command being sent; that request has its own task.
                guard.unlock();
                ZB_STATUS status;
                {
                    StackLockGuard lock;
                    const StackManagerStackOps& ops = CurrentStackManagerStackOps();
                    status = discoverability ? ops.setDiscoverability(discoverabilityDone, wanted ? 2 : 0)
                                             : ops.setConnectability(connectabilityDone, wanted ? 1 : 0);
                }
                guard.lock();
                if (status != ZB_OK) {
                    const char* text = discoverability ? (wanted ? "discoverable" : "not discoverable")
                                                       : (wanted ? "connectable" : "not connectable");
                    kLog.error("Failed to make local device %{private}s with result %{bluetooth:ZB_STATUS}u", text,
                               status);
                    event = 1;
                } else {
                    // Set only once the stack has accepted the command, since only then will a
                    // completion come to clear it.
                    changePending_ = true;
                    // discoverableWanted_ may change before the answer arrives, so the value
                    // actually sent is kept apart for the completion. Connectability gets its
                    // state from the callback and needs no such copy.
                    if (discoverability) discoverableRequested_ = wanted;
                }
            }
        }
    }
    if (event >= 0) LocalDevice::instance()->notifyStatusEvent(uint32_t(eventKind), event);
    return true;
}

// Gives the state last confirmed by the controller, not the one wanted or pending. It succeeds
// whatever the stack's state, and a null `out` is tolerated.
ZB_STATUS StackManager::isDiscoverable(bool* out) {
    MutexGuard guard(stateMutex_);
    if (out) *out = discoverable_;
    return ZB_OK;
}

ZB_STATUS StackManager::isConnectable(bool* out) {
    MutexGuard guard(stateMutex_);
    if (out) *out = connectable_;
    return ZB_OK;
}

// ---- EIR -----------------------------------------------------------------------------------------

size_t StackManager::buildEIR(uint8_t out[kEirSize]) {
    // The zero fill matters beyond tidiness: a zero length byte marks the end of the significant
    // part of an EIR, so the unused tail must stay zero.
    std::memset(out, 0, kEirSize);
    EirWriter writer(out);
    PlatformCapabilities* caps = PlatformCapabilities::instance();
    SystemMonitor* monitor = SystemSettings::instance();
    DebugSettings* debug = DebugSettings::instance();

    // The name is shortened to what leaves room for nothing else rather than
    // overflow the buffer.
    const char* name = LocalNameBuffer();
    // The bound is 238 bytes, but the name buffer holds at most 131 characters, so the name
    // structure takes at most 133 of the 240 bytes and leaves at least 107 for the rest.
    size_t nameLength = std::min(std::strlen(name), kEirSize - 2);
    writer.put(0x09, reinterpret_cast<const uint8_t*>(name), nameLength);

    // The first entry is unconditional, so the 16-bit list starts out non-empty. With every
    // service enabled it grows to nine entries, which take 20 bytes as a structure.
    std::vector<uint16_t> uuids{0x1200};
    auto want16 = [&](uint32_t mask, uint16_t uuid, const char* text) {
        if (!caps->isServiceSupported(mask)) return;
        kLog.debug("%{public}s", text);
        uuids.push_back(uuid);
    };
    want16(kServiceHandsfree, 0x111F, "Advertising HFP AG");
    want16(kServicePhonebook, 0x112F, "Advertising PBAP Server");
    want16(kServiceA2dp, 0x110A, "Advertising A2DP Source");
    want16(kServiceAvrcp, 0x110C, "Advertising AVRCP Target");
    {
        bool enabled = false;
        uint8_t clients = 0, maxClients = 0;
        // The network access point is advertised only while tethering is really on, not merely
        // supported. This is why tetheringChanged has the EIR rewritten.
        if (caps->isServiceSupported(kServiceNetSharing) &&
            monitor->getTetheringState(enabled, clients, maxClients) == 0 && enabled) {
            kLog.debug("Advertising PAN-NAP");
            uuids.push_back(0x1116);
        }
    }
    // Support alone is not enough here; at least one service must also be registered with the
    // local device.
    if (caps->isServiceSupported(kServiceD2d) && LocalDevice::instance()->getServiceCount() > 0) {
        kLog.debug("Advertising PAN-U");
        uuids.push_back(0x1115);
    }
    want16(kServiceMap, 0x1132, "Advertising MAP Server");
    bool gattSdp = false;
    // The debug setting is consulted only on internal builds, so on other builds it cannot bring
    // the GATT entry into the list.
    if (internalBuild() && debug->getBool("CATT", "EnableSdp", &gattSdp) && gattSdp &&
        caps->isServiceSupported(kServiceGatt)) {
        kLog.debug("Advertising GATT Source");
        uuids.push_back(0x1801);
    }
    {
        std::vector<uint8_t> list;
        for (uint16_t uuid : uuids) {
            // EIR data is little-endian, so 0x111F is stored as 1F 11.
            list.push_back(uint8_t(uuid));
            list.push_back(uint8_t(uuid >> 8));
        }
        while (!list.empty() && !writer.put(0x03, list.data(), list.size())) list.resize(list.size() - 2);
    }
    // An empty list of 32-bit UUIDs, the two bytes 01 05, states that there are none.
    writer.put(0x05, nullptr, 0);

    {
        std::vector<uint8_t> list;
        // The source and sink entries exclude each other. With the dashlink gateway, at most three
        // 128-bit UUIDs are listed, 50 bytes as a structure. Together with the longest name (133),
        // nine short UUIDs (20) and the empty list (2), that makes 205 bytes and leaves 35 for the
        // manufacturer data.
        bool sink = false;
        debug->getBool("WQlink", "enableSink", &sink);
        if (caps->isServiceSupported(kServiceWqlink) && !sink) {
            kLog.debug("Advertising WQlink");
            putUuid128(list, "00000000-DECA-FADE-DECA-DEAFDECACAFE");
            putUuid128(list, "02030302-1D19-415F-86F2-22A2106A0A77");
        }
        if (sink && caps->isServiceSupported(kServiceWqlinkSink)) {
            kLog.debug("Advertising WQlink Sink and dashlink");
            putUuid128(list, "00000000-DECA-FADE-DECA-DEAFDECACAFF");
            putUuid128(list, "EC884348-CD41-40A2-9727-575D50BF1FD3");
        }
        bool allowed = false;
        if (caps->isServiceSupported(kServiceWirelessDashlink) && monitor->isDashlinkAllowed(allowed) == 0 && allowed) {
            kLog.debug("Advertising  Dashlink Gateway");
            putUuid128(list, "2D8D2466-E14D-451C-88BC-7301ABEA291A");
        }
        while (!writer.put(0x07, list.data(), list.size()) && !list.empty()) list.resize(list.size() - 16);
    }

    // Manufacturer data: company id, the registered-services record, then
    // the service manager's data, only as far as the buffer holds it.
    if (writer.left() >= 2 + 2) {
        // The record and the service manager's data are gathered in a local buffer first, because
        // their joint length has to be known before the structure header can be written.
        uint8_t* start = writer.cursor();
        uint8_t data[kEirSize];
        const uint16_t company = DeviceIdVendorId();
        uint32_t length = 0;
        data[length++] = uint8_t(company);
        data[length++] = uint8_t(company >> 8);
        uint8_t record[kServicesRecordSize] = {};
        size_t recordLength = 0;
        // When the local device returns false, the full record size is sent from the buffer, which
        // was zeroed beforehand, so the field keeps its place in the data.
        if (!LocalDevice::instance()->getServicesRecord(record, &recordLength)) recordLength = kServicesRecordSize;
        recordLength = std::min(recordLength, kServicesRecordSize);
        std::memcpy(data + length, record, recordLength);
        length += uint32_t(recordLength);
        // Room for the service manager's data: it appends into a scratch
        // buffer of its own size, then as much as fits is kept.
        uint8_t scratch[1024];
        uint16_t extraLength = 0;
        CoreServices::eirData(scratch, &extraLength, sizeof scratch);
        const uint32_t extra = std::min<uint32_t>(extraLength, sizeof scratch);
        // The two bytes taken off are the structure's own length and type. With 60 bytes left,
        // room is 58; if the company id and the record used 12 of them, at most 46 bytes of the
        // service manager's data are copied.
        const uint32_t room = uint32_t(writer.left() - 2);
        const uint32_t copyExtra = std::min<uint32_t>(extra, room > length ? room - length : 0);
        std::memcpy(data + length, scratch, copyExtra);
        length += copyExtra;
        // Covers the case where the id and the record alone exceed the room: the tail is cut off,
        // so that put accepts the structure instead of dropping it whole.
        length = std::min<uint32_t>(length, room);
        (void)start;
        writer.put(0xFF, data, length);
    }
    return writer.used();
}

ZB_STATUS StackManager::writeEIR() {
    // Static storage keeps the buffer valid after this call returns, while the write may still be
    // in progress.
    static uint8_t eir[kEirSize];
    {
        MutexGuard guard(stateMutex_);
        // Extended inquiry response came with Bluetooth 2.1, LMP version 4, so older controllers
        // are skipped. That case and a stack that is not ready both count as success, which lets
        // callers post a write without checking first.
        if (state_ != STACK_READY || CurrentStackManagerStackOps().controllerVersion() <= 3) return ZB_OK;
        buildEIR(eir);
    }
    StackLockGuard lock;
    ZB_STATUS status = CurrentStackManagerStackOps().writeEIR(eirWritten, 1, eir);
    if (status != ZB_OK) kLog.error("ZB_HCI_WriteEIR failed: %{bluetooth:ZB_STATUS}u", status);
    return status;
}

// Moves the rebuild to the root queue, so listener callbacks do not build the EIR on their own
// thread. It always returns ZB_OK; a failed write is only logged.
ZB_STATUS StackManager::postWriteEIR() {
    GetRootQueue()->async([this] { writeEIR(); });
    return ZB_OK;
}

// ---- Local name ------------------------------------------------------------------------------------

void StackManager::hostnameChanged(std::string name) {
    {
        MutexGuard guard(stateMutex_);
        if (state_ != STACK_READY) {
            // The new name itself is not kept here, only the fact that a change was missed.
            reapplyPending_ = true;
            kLog.error("Stack is not ready");
            return;
        }
    }
    {
        MutexGuard guard(identityMutex_);
        // An unchanged name causes no controller traffic. localName_ is updated only after a
        // confirmed write, so a name whose write failed does not match here and is tried again on
        // the next notification.
        if (localName_ == name) return;
    }
    // The completion slot is shared by the whole process. Holding this lock from arming to the end
    // of the wait keeps another synchronous command from taking this one's answer.
    std::lock_guard<std::recursive_mutex> user(CompletionSlotUserLock());
    SetLocalNameBuffer(name);
    {
        StackLockGuard lock;
        // Arming must come before the command, because the answer can arrive before this thread
        // reaches the wait.
        ProcessCompletionSlot().arm();
        ZB_STATUS status = CurrentStackManagerStackOps().writeLocalName(nameWritten, LocalNameBuffer());
        if (status != ZB_OK) {
            kLog.error("Failed to change local name with result %{bluetooth:ZB_STATUS}u", status);
            ProcessCompletionSlot().complete(status);
            return;
        }
    }
    // The stack lock went out of scope above, so the stack is not held up while the answer is
    // outstanding.
    if (waitForCompletion() != ZB_OK) return;
    // The EIR carries the name from the same buffer, so it is out of date as soon as the name has
    // changed. It is posted only after the controller has taken the name.
    postWriteEIR();
    MutexGuard guard(identityMutex_);
    // Copied from the buffer and not from the argument, so it matches what was sent even if the
    // name had to be shortened.
    localName_ = LocalNameBuffer();
    kLog.notice("Local device name changed to \"%{public}s\"", localName_);
}

// ---- Blacklist mode ----------------------------------------------------------------------------------

void StackManager::armBlacklistExpiry(double expiry) {
    {
        StackLockGuard lock;
        ZB_DEVMGR_EnableBlacklist();
    }
    const double now = double(time(nullptr));
    // `expiry` is an absolute time in epoch seconds, and one already past fires at once. Blacklist
    // mode switched on at 22:00 expires at 05:00, seven hours later, giving 25,200,000 ms;
    // switched on at 01:00 it lasts 28 hours, because the expiry falls on the next calendar day.
    const double delay = std::max(0.0, expiry - now);
    // The launcher's activity stand-in: a timer on the root queue with the
    // activity's one-minute grace folded into its leeway.
    GetRootQueue()->asyncAfter(uint64_t(delay * 1000.0), [] {
        kLog.notice("Timeout passed.  Resetting the blacklist");
        DaemonServer::instance()->setBlacklistEnabledTime(0);
        StackLockGuard lock;
        ZB_DEVMGR_DisableBlacklist();
    });
}

void StackManager::setBlacklistMode(bool on) {
    if (on == blacklistMode_) {
        kLog.notice("Blacklist already %s", on ? "enabled" : "disabled");
        return;
    }
    if (state_ != STACK_READY) {
        kLog.notice("Ignore set blacklist mode due to stack not ready");
        return;
    }
    kLog.notice("blacklist mode %s", on ? "enabled" : "disabled");
    // Must be set before applyDiscoverability at the end, which derives the wanted discoverability
    // from it.
    blacklistMode_ = on;
    LocalDevice::instance()->notifyStatusEvent(10, 0);
    if (on) {
        const double now = double(time(nullptr));
        // The stored time counts from the platform's reference date, so the Unix time is shifted
        // first; armBlacklistExpiry works in Unix time and gets `now` unshifted. A stored 0 means
        // that no blacklist period is running.
        DaemonServer::instance()->setBlacklistEnabledTime(now - tessel::prim::Date::kReferenceToUnix);
        armBlacklistExpiry(BlacklistExpiry(now));
    } else {
        DaemonServer::instance()->setBlacklistEnabledTime(0);
        StackLockGuard lock;
        ZB_DEVMGR_DisableBlacklist();
    }
    CoreApps::setBlacklist(on);
    CoreLe::blacklistModeChanged(on);
    // Switching on takes the device out of discoverable mode whatever the sessions want; switching
    // off goes back to their current wish.
    applyDiscoverability();
}

// ---- Device-under-test mode ------------------------------------------------------------------------------

ZB_STATUS StackManager::enterDeviceUnderTestMode() {
    kLog.notice("Putting device into test mode");
    if (!isReady()) {
        kLog.error("Stack is not ready");
        return kStackNotReady;
    }
    // Held across all the steps, so no other synchronous command can slip in between the reset and
    // the final enable.
    std::lock_guard<std::recursive_mutex> user(CompletionSlotUserLock());
    // One synchronous step; any failure ends the daemon.
    auto step = [](const char* sendText, const char* doneText, auto send) {
        ZB_STATUS status;
        {
            StackLockGuard lock;
            ProcessCompletionSlot().arm();
            status = send();
        }
        if (status != ZB_OK) {
            kLog.error(sendText, status);
            ZB_FatalError(408);
        }
        status = waitForCompletion();
        if (status != ZB_OK) {
            kLog.error(doneText, status);
            ZB_FatalError(408);
        }
    };
    // The reset comes first because it returns the controller to its defaults; run later, it would
    // wipe out the scan and filter settings that test mode relies on.
    step("ZB_HCI_Reset failed with result %{bluetooth:ZB_STATUS}u",
         "ZB_HCI_Reset callback failed with result %{bluetooth:ZB_STATUS}u", [] { return ZB_HCI_Reset(slotStatus); });
    {
        StackLockGuard lock;
        LE_ResetControllerState(1);
    }
    // 3 enables both inquiry scan and page scan, so that a tester can find the device and connect
    // to it.
    step("ZB_HCICMD_WriteScanEnable failed with result %{bluetooth:ZB_STATUS}u",
         "ZB_HCICMD_WriteScanEnable callback failed with result %{bluetooth:ZB_STATUS}u",
         [] { return ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_SCAN_ENABLE, ZB_HCI_CB(slotStatus), 3); });
    step("Failed to set event filter with result %{bluetooth:ZB_STATUS}u",
         "ZB_HCI_SetEventFilter callback failed with result %{bluetooth:ZB_STATUS}u", [] {
             // Filter type 2 with condition 0 covers connection requests from all devices, and the
             // flag makes the controller accept them by itself, so the tester's connection needs
             // no host decision.
             const uint8_t autoAccept = 2;
             return ZB_HCI_SetEventFilter(slotStatus, 2, 0, 1, &autoAccept);
         });
    step("Failed to enable DUT mode with result %{bluetooth:ZB_STATUS}u",
         "ZB_HCI_EnableDeviceUnderTestMode callback failed with result %{bluetooth:ZB_STATUS}u",
         [] { return ZB_HCI_EnableDeviceUnderTestMode(slotStatus); });
    {
        StackLockGuard lock;
        ZB_DEVMGR_SetTestMode(1);
    }
    MutexGuard guard(stateMutex_);
    // Raised only after every step has been confirmed, so the query never reports a half-finished
    // switch.
    deviceUnderTestMode_ = true;
    return ZB_OK;
}

ZB_STATUS StackManager::isInDeviceUnderTestMode(bool* out) {
    MutexGuard guard(stateMutex_);
    if (out) *out = deviceUnderTestMode_;
    return ZB_OK;
}

// ---- LE test modes ----------------------------------------------------------------------------------------

bool StackManager::isLeTestRunning() {
    MutexGuard guard(stateMutex_);
    return leTestRunning_;
}

// Returns 111 when the stack is not ready and also when the controller call fails, and 1 when a
// test is already running. The state mutex is released while `start` runs and taken again to raise
// the flag.
ZB_STATUS StackManager::startLeTest(const char* kind, const std::function<ZB_STATUS(uint8_t channel)>& start,
                                    uint32_t frequencyMHz) {
    kLog.notice("Putting device into LE %{public}s test mode", kind);
    {
        MutexGuard guard(stateMutex_);
        if (state_ != STACK_READY) {
            kLog.error("Stack is not ready");
            return kStackNotReady;
        }
        if (leTestRunning_) {
            kLog.error("LE Test is already running.");
            return 1;
        }
    }
    // Frequencies below 2402 MHz have no channel.
    const uint8_t channel = frequencyMHz >= 2402 ? uint8_t((frequencyMHz - 2402) / 2) : 0xFF;
    ZB_STATUS status;
    {
        StackLockGuard lock;
        // LE channels are 2 MHz apart from 2402 MHz: 2402 gives 0, 2440 gives 19 and 2480 gives
        // 39. An odd frequency falls to the channel below, so 2403 gives 0 as well.
        status = start(channel);
    }
    if (status != ZB_OK) {
        kLog.error("Failed to enable LE %{public}s Test mode with result %{bluetooth:ZB_STATUS}u", kind, status);
        return kStackNotReady;
    }
    MutexGuard guard(stateMutex_);
    leTestRunning_ = true;
    return ZB_OK;
}

ZB_STATUS StackManager::startLeTransmitterTest(uint32_t frequencyMHz, uint8_t length, uint8_t payload) {
    // Capturing by reference is sound because startLeTest calls the function before it returns and
    // does not store it.
    return startLeTest("TX", [&](uint8_t channel) { return LE_TestTransmitterStart(channel, length, payload); },
                       frequencyMHz);
}

ZB_STATUS StackManager::startLeReceiverTest(uint32_t frequencyMHz) {
    return startLeTest("RX", [](uint8_t channel) { return LE_TestReceiverStart(channel); }, frequencyMHz);
}

ZB_STATUS StackManager::stopLeTest() {
    kLog.notice("Stopping LE test mode");
    {
        MutexGuard guard(stateMutex_);
        if (state_ != STACK_READY) {
            kLog.error("Stack is not ready");
            return kStackNotReady;
        }
        if (!leTestRunning_) {
            kLog.error("LE Test is not running.");
            return 1;
        }
    }
    ZB_STATUS status;
    {
        StackLockGuard lock;
        status = LE_TestEnd(leTestEnded);
    }
    if (status != ZB_OK) {
        kLog.error("Failed to stop LE Test mode with result %{bluetooth:ZB_STATUS}u", status);
        return kStackNotReady;
    }
    // Success means only that the end command was accepted. The running flag falls, and the packet
    // count is reported, when the leTestEnded callback arrives.
    return ZB_OK;
}

// ---- RSSI and role switch -------------------------------------------------------------------------------

ZB_STATUS StackManager::readRSSI(uint16_t handle, int8_t* out) {
    if (handle == 0 || out == nullptr) return 1;
    std::lock_guard<std::recursive_mutex> user(CompletionSlotUserLock());
    {
        StackLockGuard lock;
        uint8_t address[6];
        ZB_HCI_CONNECTION* connection = nullptr;
        ZB_STATUS status = ZB_HCI_GetConnectionAddr(handle, address);
        // The caller knows only the numeric handle while the read needs the connection object, so
        // the lookup goes through the address. Everything up to the send stays under one stack
        // lock, so the connection cannot change between lookup and use.
        if (status == ZB_OK) status = ZB_DEVMGR_GetAclHandleFromAddr(address, &connection);
        if (status == ZB_OK) {
            ProcessCompletionSlot().arm();
            status = ZB_HCI_ReadRSSI(rssiRead, connection);
        }
        if (status != ZB_OK) {
            kLog.error("Issuing readRSSI failed with status %{bluetooth:ZB_STATUS}u", status);
            // Puts the slot back for the next user, since no answer will come; the lookups may
            // also have failed before it was armed.
            ProcessCompletionSlot().reset();
            return 1;
        }
    }
    // The value is read while the user lock is still held; otherwise the next synchronous command
    // could overwrite it.
    ZB_STATUS status = waitForCompletion();
    if (status != ZB_OK) {
        kLog.error("readRSSI return status %{bluetooth:ZB_STATUS}u", status);
        return 1;
    }
    *out = ProcessCompletionSlot().value;
    return ZB_OK;
}

// Each rule is applied independently, and a failure is logged without stopping the later ones. The
// log calls pass the literal text "device", so no name or address of the remote gets into the log.
void StackManager::applyRoleSwitchPolicy(Device* device) {
    if (device == nullptr) return;
    const BdAddr address = CoreDevices::address(device);
    const DeviceLinkQuirks quirks = CorePairing::linkQuirks(device);
    StackLockGuard lock;
    if (quirks.listed) {
        if (quirks.noRoleSwitch) {
            kLog.notice("Invoking roleswitch disable for %{private}s", "device");
            if (ZB_STATUS s = ZB_DEVMGR_DisableRoleSwitch(address.data(), 1); s != ZB_OK)
                kLog.error("Disabling roleswitch for %{private}s failed with %{bluetooth:ZB_STATUS}u", "device", s);
        }
        if (quirks.longSupervision) {
            kLog.notice("Setting extended LSTO for %{private}s to 10000ms", "device");
            if (ZB_STATUS s = ZB_DEVMGR_SetLinkSupervisionTimeout(address.data(), 10000); s != ZB_OK)
                kLog.error("Setting extended LSTO for %{private}s failed with %{bluetooth:ZB_STATUS}u", "device", s);
        }
    }
    // Some devices are recognised by name alone; the match is exact, including case, and does not
    // depend on the quirk list.
    if (CoreDevices::name(device) == "INTEGRATED HANDSFREE") {
        kLog.notice("Name matched, invoking roleswitch disable for %{private}s", "device");
        if (ZB_STATUS s = ZB_DEVMGR_DisableRoleSwitch(address.data(), 1); s != ZB_OK)
            kLog.error("Disabling roleswitch for %{private}s failed with %{bluetooth:ZB_STATUS}u", "device", s);
    }
    const uint32_t services = CoreServices::supportedServices(device);
    kLog.notice("Device %{private}s services are %x", "device", services);
    // Either service bit is enough.
    if (services & (0x80 | 0x20000)) {
        if (ZB_STATUS s = ZB_DEVMGR_AcceptRoleSwitchOnSingleConnection(address.data(), 1); s != ZB_OK)
            kLog.error("Set accept roleswitch for single connection failed for %{private}s failed with "
                       "%{bluetooth:ZB_STATUS}u",
                       "device", s);
    }
    uint32_t cod = 0;
    if (CoreDevices::cachedClassOfDevice(device, &cod)) {
        // Bits 8 to 12 of the class of device hold the major class: 0x100 is a computer and 0x200
        // a phone. For example 0x5A020C masks to 0x200 and matches. Without a cached class the
        // rule is skipped.
        const uint32_t major = cod & 0x1F00;
        if (major == 0x200 || major == 0x100) {
            if (ZB_STATUS s = ZB_DEVMGR_DisableRoleSwitchOnSingleConnection(address.data(), 1); s != ZB_OK)
                kLog.error("Set disable roleswitch for single connection failed for %{private}s failed with "
                           "%{bluetooth:ZB_STATUS}u",
                           "device", s);
        }
    }
}

// ---- Coexistence commands ---------------------------------------------------------------------------------

namespace {

// Low byte first, the byte order of HCI parameters: 0x1234 is appended as 34 12.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// The chipset id, or 0 without a controller (no range includes 0).
uint32_t chipset() {
    CoreController* controller = CoreControllers::instance();
    return controller ? controller->chipsetId : 0;
}

} // namespace

ZB_STATUS StackManager::setMwsExternalFrameConfig(const MwsExternalFrameConfig& record) {
    MutexGuard guard(stateMutex_);
    if (state_ != STACK_READY) {
        kLog.error("Stack is not ready");
        return kStackNotReady;
    }
    const uint32_t chip = chipset();
    if (chip < 1 || chip > 3999 || chip == 5) return 1;
    // Checked before the loops below, which would otherwise read past the 32-entry arrays.
    if (record.periodCount > 32) return 1;
    std::vector<uint8_t> bytes;
    put16(bytes, record.frameDuration);
    put16(bytes, record.syncAssertOffset);
    put16(bytes, record.syncAssertJitter);
    bytes.push_back(record.periodCount);
    // All durations come first and then all types, not in pairs. Two periods give 7 + 4 + 2 = 13
    // bytes, and the maximum of 32 gives 103, which fits the one-byte length.
    for (uint8_t i = 0; i < record.periodCount; ++i) put16(bytes, record.periodDurations[i]);
    for (uint8_t i = 0; i < record.periodCount; ++i) bytes.push_back(record.periodTypes[i]);
    StackLockGuard lock;
    return ZB_HCI_SetExternalFrameConfiguration(ignoreStatus, uint8_t(bytes.size()), bytes.data()) == ZB_OK ? 0 : 1;
}

ZB_STATUS StackManager::setMwsChannelParameters(const MwsChannelParameters& record) {
    MutexGuard guard(stateMutex_);
    if (state_ != STACK_READY) {
        kLog.error("Stack is not ready");
        return kStackNotReady;
    }
    const uint32_t chip = chipset();
    // An unsupported or absent chipset returns 0 here and sends nothing, whereas the other three
    // coexistence commands return 1 in that case.
    if (chip < 1 || chip > 3999 || chip == 5) return 0;
    std::vector<uint8_t> bytes;
    bytes.push_back(record.enable);
    put16(bytes, record.rxCenterFrequency);
    put16(bytes, record.txCenterFrequency);
    put16(bytes, record.rxBandwidth);
    put16(bytes, record.txBandwidth);
    bytes.push_back(record.channelType);
    StackLockGuard lock;
    return ZB_HCI_SetMwsChannelParameters(ignoreStatus, uint8_t(bytes.size()), bytes.data()) == ZB_OK ? 0 : 1;
}

ZB_STATUS StackManager::setMwsSignaling(const MwsSignaling& record) {
    MutexGuard guard(stateMutex_);
    if (state_ != STACK_READY) {
        kLog.error("Stack is not ready");
        return kStackNotReady;
    }
    const uint32_t chip = chipset();
    if (chip < 1 || chip > 3999) return 1;
    std::vector<uint8_t> bytes;
    // Fifteen 16-bit values always make 30 bytes.
    for (uint16_t v : record.values) put16(bytes, v);
    StackLockGuard lock;
    return ZB_HCI_SetMwsSignaling(ignoreStatus, uint8_t(bytes.size()), bytes.data()) == ZB_OK ? 0 : 1;
}

ZB_STATUS StackManager::setMwsScanFrequencyTable(const MwsScanFrequencyTable& record) {
    MutexGuard guard(stateMutex_);
    if (state_ != STACK_READY) {
        kLog.error("Stack is not ready");
        return kStackNotReady;
    }
    const uint32_t chip = chipset();
    // The lower bound is 4 here, against 1 in the other coexistence commands, and chipset 5 is not
    // excluded.
    if (chip < 4 || chip > 3999) return 1;
    if (record.count > 16) return 1;
    StackLockGuard lock;
    // One count byte plus a low and a high 16-bit value for each entry: 3 entries give 13 bytes
    // and the limit of 16 gives 65.
    return ZB_HCI_SetMwsScanFrequencyTable(ignoreStatus, uint8_t(1 + 4 * record.count), record.count, record.low,
                                           record.high) == ZB_OK
               ? 0
               : 1;
}

// ---- Sleep and wake -------------------------------------------------------------------------------------------

bool StackManager::canSystemSleep() {
    // The question is not a mere query: it runs the device manager's sniff call for all links, and
    // the result of that call is the answer.
    StackLockGuard lock;
    return ZB_DEVMGR_SniffAllLinks();
}

void StackManager::systemWillSleep() {
    CoreController* controller = CoreControllers::instance();
    if (internalBuild() && lmpRouting_ && controller && controller->chipsetId <= 12) {
        // The ACL size follows the routing only if the controller accepted the command, so the two
        // stay in step; systemHasPoweredOn does the reverse under the same conditions.
        if (controller->enableLmpRouting(0) == BT_VSC_RESULT_OK) setAclSizeForRouting(false);
    }
    ZB_STATUS prepared;
    {
        StackLockGuard lock;
        uint8_t scenario = 0;
        ZB_STATUS status = ZB_DEVMGR_GetConnectabilitySpeedScenario(&scenario);
        if (status != ZB_OK) {
            kLog.error("GetCachedDeviceConnectabilitySpeedScenario failed with status %{bluetooth:ZB_STATUS}u", status);
        } else if (scenario != 2) {
            status = ZB_DEVMGR_SetConnectabilitySpeedScenario(pageScanDone, 2);
            if (status != ZB_OK)
                kLog.error("SetLocalDeviceConnectabilitySpeedScenario failed with status %{bluetooth:ZB_STATUS}u",
                           status);
        }
        prepared = ZB_StackWrapper_PrepareSleep();
    }
    if (controller) controller->writeRemoteApLocalState(0, true);
    // The wait comes after the stack lock is released, so the stack can go on working during the
    // 500 ms in which the controller may still give its consent.
    if (prepared == ZB_BUSY_FAIL) {
        kLog.notice("Waiting for 'YOU MAY SLEEP'");
        ZB_SleepMs(500);
    }
}

void StackManager::systemHasPoweredOn() {
    const std::string reason = wakeReason();
    const bool bluetoothWake =
        reason.find("bluetooth") != std::string::npos || reason.find("AP.BT.") != std::string::npos;
    CoreController* controller = CoreControllers::instance();
    if (internalBuild() && lmpRouting_ && controller && controller->chipsetId <= 12) {
        if (controller->enableLmpRouting(1) == BT_VSC_RESULT_OK) setAclSizeForRouting(true);
    }
    uint8_t lastType = 0;
    {
        StackLockGuard lock;
        ZB_StackWrapper_Wake(bluetoothWake);
        uint16_t length = 0;
        const uint8_t* packet = ZB_HCIIfc_GetLastPacket(&length);
        // The packet memory belongs to the HCI layer, so only its type byte is copied out while
        // the stack lock is held.
        if (packet && length > 0) lastType = packet[0];
    }
    if (controller) controller->writeRemoteApLocalState(1, true);
    if (bluetoothWake) {
        // The type byte follows the HCI transport numbering; it stays 0 when there was no packet,
        // which is reported as "Unknown".
        const char* detail = lastType == 2 ? "ACL Data" : lastType == 3 ? "SCO Data" : lastType == 4 ? "HCI Event"
                                                                                                  : "Unknown";
        tessel::deviceports::claimSystemWakeEvent("bluetooth", detail);
    }
}

// ---- Other listener operations ------------------------------------------------------------------------------

void StackManager::tetheringChanged(bool enabled, uint8_t connectedClients, uint8_t) {
    if (!isReady()) {
        MutexGuard guard(stateMutex_);
        reapplyPending_ = true;
        kLog.error("Stack is not ready");
        return;
    }
    postWriteEIR();
    StackLockGuard lock;
    // The master role is preferred only while at least one client is connected; tethering that is
    // on with no clients clears the preference.
    ZB_DEVMGR_SetPreferMasterRole(enabled && connectedClients > 0 ? 1 : 0);
}

void StackManager::dashlinkChanged(bool) {
    if (!isReady()) {
        kLog.notice("Ignoring Dashlink state change notification as stack is not ready");
        return;
    }
    // The EIR lists the dashlink gateway only while it is allowed, so it has to be rebuilt. The
    // argument is ignored because buildEIR asks the monitor for the current value.
    postWriteEIR();
}

void StackManager::microphoneChanged(bool on) {
    // Without a controller object the change is dropped.
    if (CoreController* controller = CoreControllers::instance()) controller->setPowerLdoDuringSleep(on ? 1 : 0);
}

void StackManager::callStateChanged(uint32_t state) {
    DaemonServer::instance()->setCallState(uint8_t(state));
    // The coexistence value is the call state; the daemon's LTE flag follows it.
    DaemonServer::instance()->setLteFlag(state != 0);
    // The daemon's record is updated first and also when there is no controller. The full state
    // value goes to the controller, while the LTE flag only tells zero from non-zero;
    // transmitStateChanged passes just 1 or 0.
    if (CoreController* controller = CoreControllers::instance()) controller->sendLteVsc(state, true);
}

} // namespace kelp
