// The security manager's out-of-band pairing and private mode. Sessions
// generate this device's out-of-band data for a peer, switch out-of-band
// pairing on for one device or all, and answer the stack's out-of-band
// request with their generated data or the peer's; the stack runs the
// Secure Connections procedure. Private mode holds the local address for a
// number of seconds and ends by itself. Key material never reaches a log.
#include <cstring>
#include <mutex>
#include <string>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/le/le_device_manager.h"
#include "bluetooth/server/le/le_security_manager.h"
#include "bluetooth/stack/le/le_stack.h"
#include "bluetooth/stack/security/security.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
// Tracks per session and device whether out-of-band pairing is wanted and which locally generated
// data belongs to it, and mirrors the wanted state into the stack's device flags. generateOobData
// and setOobPairingEnabled fill oobEntries_, respondToOobPairingRequest reads the data back to
// answer a request, and sessionRemoved wipes it. Private mode is a small state machine on
// privateModeTimeout_ and privateModeRenewPending_, driven by renewPrivateMode and the timer it
// queues. lock_ guards both sets of state and, where the stack lock is needed too, is taken first.
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.LE.Security");

constexpr const char* kNoRootKeys = "We dont have any root keys, so we can't pair.";
constexpr const char* kPrivateModeTag = "PrivateModeDevice";
constexpr ZB_STATUS kNotInTable = 120;
// Stands in for the command's result in the log when no command has been installed.
constexpr int32_t kCommandNotSent = 1;
// One tag byte and 16 value bytes. The second block therefore starts at 17, and two blocks make 34
// bytes.
constexpr size_t kOobBlockSize = 17;

// The zero identifier is the wildcard key in oobEntries_. setStackOobFlag turns it into a null
// address, so it must not stand for a single device.
const LeDeviceUuid kAllDevices{};

std::string text(const LeDeviceUuid& device) { return LeDeviceUuidString(device); }

LeHook<int32_t(bool)>& phyCommand() {
    static auto* hook = new LeHook<int32_t(bool)>(); // outlives the queues that call it at exit
    return *hook;
}

// The stack's record of locally generated data and back.
LeOobData fromStack(const LE_SMP_OOB_DATA& data) {
    LeOobData out;
    std::memcpy(out.random.data(), data.r, 16);
    std::memcpy(out.confirm.data(), data.c, 16);
    std::memcpy(out.publicKey.data(), data.publicKey, 64);
    std::memcpy(out.privateKey.data(), data.privateKey, 96);
    return out;
}
void toStack(const LeOobData& data, LE_SMP_OOB_DATA* out) {
    std::memcpy(out->r, data.random.data(), 16);
    std::memcpy(out->c, data.confirm.data(), 16);
    std::memcpy(out->publicKey, data.publicKey.data(), 64);
    std::memcpy(out->privateKey, data.privateKey.data(), 96);
}
} // namespace

// ---- The serialized form -----------------------------------------------------------------------

std::vector<uint8_t> LeOobData::serialize() const {
    // Writes 'r' at 0 with the random value at 1 to 16, then 'c' at 17 with the confirm value at
    // 18 to 33. The public and private keys are left out, so a parsed copy can't stand in for the
    // generated entry.
    std::vector<uint8_t> out;
    out.reserve(kSerializedSize);
    out.push_back('r');
    out.insert(out.end(), random.begin(), random.end());
    out.push_back('c');
    out.insert(out.end(), confirm.begin(), confirm.end());
    return out;
}

// Resets the object before checking the input, so a rejected buffer leaves no values from an
// earlier parse behind.
bool LeOobData::parse(const uint8_t* bytes, size_t length) {
    *this = LeOobData{};
    if (bytes == nullptr || length != kSerializedSize) {
        kLog.error("Ignoring serialized OOB data of invalid length %u", unsigned(length));
        return false;
    }
    // The tag, not the position, decides the field, so the two blocks may come in either order.
    for (size_t offset : {size_t{0}, kOobBlockSize}) {
        const uint8_t* block = bytes + offset;
        if (block[0] == 'c')
            std::memcpy(confirm.data(), block + 1, 16);
        else if (block[0] == 'r')
            std::memcpy(random.data(), block + 1, 16);
    }
    return true;
}

// ---- Out-of-band entries -----------------------------------------------------------------------

ZB_STATUS LeSecurityManager::setStackOobFlag(const LeDeviceUuid& device, bool enabled, bool own) {
    if (device == kAllDevices) {
        StackLockGuard stack;
        return LE_SMP_SetDeviceFlag(nullptr, enabled ? 1 : 0);
    }
    uint8_t typed[7];
    // The address is looked up before the stack lock is taken, which keeps the device manager's
    // work outside that lock. disableOobPairingLocked calls with own false first and true as its
    // second attempt.
    LeAddressToStackBytes(devices()->getAddress(device, own), typed);
    StackLockGuard stack;
    return LE_SMP_SetDeviceFlag(typed, enabled ? 1 : 0);
}

std::optional<LeOobData> LeSecurityManager::generateOobData(void* session, const LeDeviceUuid& device) {
    MutexGuard guard(lock_);
    LE_SMP_OOB_DATA generated{};
    ZB_STATUS status;
    {
        // The stack lock covers just the generation; lock_ stays held so that the entry is filed
        // in the same step as seen by other sessions.
        StackLockGuard stack;
        status = LE_SMP_GenerateOobData(&generated);
    }
    if (status != ZB_OK) {
        kLog.error("Failed to generate OOB data for device \"%{public}s\" with result %{bluetooth:ZB_STATUS}u",
                   text(device).c_str(), unsigned(status));
        LeWipeKeyMaterial(&generated, sizeof generated);
        return std::nullopt;
    }
    // The subscripts create missing session and device entries. Doing this after the status check
    // means a failed generation adds nothing and leaves earlier data usable.
    OobEntry& entry = oobEntries_[session][device];
    if (entry.generated) {
        kLog.error("Overwriting previously generated OOB data for device \"%{public}s\" on session \"%p\"",
                   text(device).c_str(), session);
        // Assigning the new pointer below only frees the old object, so its key bytes have to be
        // overwritten first.
        LeWipeKeyMaterial(entry.generated.get(), sizeof(LeOobData));
    }
    kLog.notice("Generated OOB data for device \"%{public}s\" on session \"%p\"", text(device).c_str(), session);
    entry.generated = std::make_unique<LeOobData>(fromStack(generated));
    LeWipeKeyMaterial(&generated, sizeof generated);
    // The caller sends r and C to its client; the keys stay here.
    LeOobData answer;
    // Just r and C are copied out. respondToOobPairingRequest later takes the full set from the
    // entry, which is why the entry must outlive this call.
    answer.random = entry.generated->random;
    answer.confirm = entry.generated->confirm;
    return answer;
}

void LeSecurityManager::setOobPairingEnabled(void* session, const std::optional<LeDeviceUuid>& device,
                                             bool enabled) {
    MutexGuard guard(lock_);
    const LeDeviceUuid key = device.value_or(kAllDevices);
    auto& entries = oobEntries_[session];
    // Set before either branch runs. When switching off, the scan in disableOobPairingLocked then
    // no longer counts this session as wanting the flag.
    entries[key].enabled = enabled;
    if (enabled) {
        if (key == kAllDevices)
            kLog.notice("Enabling out-of-band pairing for all devices");
        else
            kLog.notice("Enabling out-of-band pairing for device \"%{public}s\"", text(key).c_str());
        // A full table (104) leaves the entry recording enabled.
        if (setStackOobFlag(key, true, false) != ZB_OK)
            kLog.error("Failed to enable OOB pairing for device \"%{public}s\"", text(key).c_str());
        return;
    }
    // An entry with generated data survives being switched off, since a later answer may still
    // need that data. One without it has nothing left to record, and a session without entries
    // goes too; the entries reference is dead after that erase.
    if (!entries[key].generated) entries.erase(key);
    if (entries.empty()) oobEntries_.erase(session);
    disableOobPairingLocked(key);
}

void LeSecurityManager::disableOobPairingLocked(const LeDeviceUuid& device) {
    ZB_STATUS status;
    if (device == kAllDevices) {
        // The stack's default goes off whatever other sessions hold.
        kLog.notice("Disabling out-of-band pairing for all devices");
        status = setStackOobFlag(device, false, false);
    } else {
        // The stack holds one flag per device, shared by the sessions. If A and B both enabled a
        // device and A switches it off, the scan finds B and returns with the flag still on; when
        // B follows, nobody is found and the flag goes off.
        for (const auto& [session, entries] : oobEntries_) {
            auto entry = entries.find(device);
            if (entry != entries.end() && entry->second.enabled) return;
        }
        kLog.notice("Disabling out-of-band pairing for device \"%{public}s\"", text(device).c_str());
        status = setStackOobFlag(device, false, false);
        // Enabled before its identity was known: filed under its own address.
        if (status == kNotInTable) status = setStackOobFlag(device, false, true);
    }
    if (status != ZB_OK)
        kLog.error("Failed to disable OOB pairing for device \"%{public}s\" with status %d", text(device).c_str(),
                   int(status));
}

void LeSecurityManager::reenableOobPairingLocked() {
    for (const auto& [session, entries] : oobEntries_)
        for (const auto& [device, entry] : entries)
            if (setStackOobFlag(device, true, false) != ZB_OK)
                kLog.error("Failed to re-enable OOB pairing for device \"%s\"", text(device).c_str());
}

void LeSecurityManager::sessionRemoved(void* session) {
    MutexGuard guard(lock_);
    auto found = oobEntries_.find(session);
    if (found == oobEntries_.end()) return;
    // The entries are taken out of oobEntries_ before the loop. Left in place, this session's own
    // enabled entries would be found by disableOobPairingLocked and keep the flags on after the
    // session is gone.
    std::map<LeDeviceUuid, OobEntry> entries = std::move(found->second);
    oobEntries_.erase(found);
    for (auto& [device, entry] : entries) {
        if (entry.generated) LeWipeKeyMaterial(entry.generated.get(), sizeof(LeOobData));
        disableOobPairingLocked(device);
    }
}

bool LeSecurityManager::isOobEnabled(const LeDeviceUuid& device) {
    MutexGuard guard(lock_);
    // One session is enough, whether it enabled this device or all devices. An entry that holds
    // only generated data does not count.
    for (const auto& [session, entries] : oobEntries_)
        for (const LeDeviceUuid& key : {device, kAllDevices})
            if (auto entry = entries.find(key); entry != entries.end() && entry->second.enabled) return true;
    return false;
}

void LeSecurityManager::respondToOobPairingRequest(void* session, const LeDeviceUuid& device, bool accept,
                                                   const std::optional<LeOobData>& peer) {
    {
        // The answer is recorded before the root key and started_ checks, so it is on record even
        // when nothing is sent to the stack. The lock is dropped again before the device lookups
        // below.
        MutexGuard guard(lock_);
        LePairingResponse response{device, accept, 0, peer.value_or(LeOobData{})};
        // The record keeps no private key. The reply to the stack needs just the peer's random and
        // confirm values, which it reads from peer itself.
        response.oob->privateKey = {};
        recordResponseLocked(std::move(response));
    }
    if (!hasRootKeys()) {
        kLog.error("%s", kNoRootKeys);
        return;
    }
    if (!started_) return;
    const uint64_t address = devices()->getAddress(device, false);
    const std::string name = text(device);
    const std::string addressText = LeAddressToString(address);
    if (!accept) {
        kLog.notice("Rejecting out-of-band pairing request from device \"%{public}s\" (%{private}s)", name.c_str(),
                    addressText.c_str());
        cancelPairing(address, name.c_str());
        return;
    }
    uint8_t typed[7];
    LeAddressToStackBytes(address, typed);
    // Held to the end of the method because local points into an entry that generateOobData or
    // sessionRemoved could otherwise wipe and free while it is being copied.
    MutexGuard guard(lock_);
    const LeOobData* local = nullptr;
    if (auto entries = oobEntries_.find(session); entries != oobEntries_.end()) {
        // Data generated for this very device wins over data generated for all devices. Only the
        // answering session's entries are searched.
        for (const LeDeviceUuid& key : {device, kAllDevices}) {
            auto entry = entries->second.find(key);
            if (entry != entries->second.end() && entry->second.generated) {
                local = entry->second.generated.get();
                break;
            }
        }
    }
    ZB_STATUS status;
    if (local != nullptr) {
        kLog.notice("Accepting out-of-band pairing request from device \"%{public}s\" (%{private}s) with locally "
                    "generated key bundle",
                    name.c_str(), addressText.c_str());
        LE_SMP_OOB_DATA own{};
        // Locally generated data takes precedence: the peer's values, if given, are not passed
        // along, and both of their arguments are null.
        toStack(*local, &own);
        {
            StackLockGuard stack;
            status = LE_SMP_OobDataReply(typed, nullptr, nullptr, &own);
        }
        LeWipeKeyMaterial(&own, sizeof own);
    } else {
        kLog.notice("Accepting out-of-band pairing request from device \"%{public}s\" (%{private}s) with remote keys",
                    name.c_str(), addressText.c_str());
        StackLockGuard stack;
        status = LE_SMP_OobDataReply(typed, peer ? peer->random.data() : nullptr,
                                     peer ? peer->confirm.data() : nullptr, nullptr);
    }
    if (status != ZB_OK) {
        // The peer is never left waiting.
        kLog.error("Failed to accept pairing for device \"%{public}s\" (%{private}s) with result "
                   "%{bluetooth:ZB_STATUS}u - cancelling...",
                   name.c_str(), addressText.c_str(), unsigned(status));
        // Both reply branches have released the stack lock by now, and cancelPairing takes it for
        // itself.
        cancelPairing(address, name.c_str());
    }
}

// ---- Private mode ------------------------------------------------------------------------------

void LeSecurityManager::setBlacklisted2MPhyCommand(std::function<int32_t(bool)> command) {
    phyCommand().set(std::move(command));
}

void LeSecurityManager::after(uint64_t ms, std::function<void()> work) {
    std::function<void()> guarded = lifetime_.guard(std::move(work));
    // A scheduler_, when set, takes the place of the shared queue and gets the same delay in
    // milliseconds.
    if (scheduler_)
        scheduler_(ms, std::move(guarded));
    else
        GetShoalkitQueue()->asyncAfter(ms, std::move(guarded));
}

void LeSecurityManager::setPrivateModeEnabled(bool enabled) {
    kLog.notice("setPrivateModeEnabled %d", int(enabled));
    // Works on a copy of the installed command and calls it before the stack lock is taken, so the
    // command does not run under that lock. Its result is logged and has no influence on the stack
    // call.
    const std::function<int32_t(bool)> command = phyCommand().get();
    const int32_t result = command ? command(enabled) : kCommandNotSent;
    kLog.notice("enable2MBPHYForBlacklistedDevices %d returned %d", int(enabled), int(result));
    StackLockGuard stack;
    // Switching it off makes the stack renew its private address.
    const ZB_STATUS status = LE_GAP_EnablePrivateMode(enabled ? 1 : 0);
    if (status != ZB_OK) kLog.error("EnablePrivateMode returned %{bluetooth:ZB_STATUS}u", unsigned(status));
}

void LeSecurityManager::queuePrivateModeTimerLocked() {
    // The seconds are read when the timer is queued. A later change to privateModeTimeout_ does
    // not move a timer already running.
    after(uint64_t(privateModeTimeout_) * 1000, [this] { privateModeTimerFired(); });
}

void LeSecurityManager::renewPrivateMode(uint16_t seconds) {
    MutexGuard guard(lock_);
    // A timeout of 0 means "off": its timer would find private mode ended
    // and leave the stack in it for good.
    if (seconds == 0) {
        kLog.error("Ignoring a request for private mode of 0 seconds");
        return;
    }
    // The first renewal during a running period only stores the new length. With 30 seconds
    // started at 0 and 60 requested at 10, no timer is added; the running one fires at 30, sees
    // the pending mark and queues 60 more, so private mode ends at 90, not at 70.
    if (privateModeTimeout_ != 0 && !privateModeRenewPending_) {
        kLog.error("Request to renew private mode by : %d seconds", int(seconds));
        privateModeRenewPending_ = true;
        privateModeTimeout_ = seconds;
        return;
    }
    privateModeTimeout_ = seconds;
    setPrivateModeEnabled(true);
    queuePrivateModeTimerLocked();
}

void LeSecurityManager::privateModeTimerFired() {
    MutexGuard guard(lock_);
    // Zero is the mark for "off", so a timer that arrives after the end touches neither the tags
    // nor the stack.
    if (privateModeTimeout_ == 0) {
        kLog.notice("Private mode has already been disabled. Nothing more to do here");
        return;
    }
    if (privateModeRenewPending_) {
        kLog.notice("Renew private mode.");
        // privateModeTimeout_ already holds the renewed length, so the next timer uses it. The
        // stack is still in private mode and needs no second call.
        queuePrivateModeTimerLocked();
        privateModeRenewPending_ = false;
        return;
    }
    kLog.notice("Disable private mode.");
    // Cleared under lock_ together with the switch-off, so the next renewPrivateMode starts a new
    // period instead of waiting for a timer that has already fired.
    privateModeTimeout_ = 0;
    for (const LeDeviceUuid& device : getPairedDevices()) devices()->removeTag(device, kPrivateModeTag);
    setPrivateModeEnabled(false);
}

uint16_t LeSecurityManager::privateModeTimeout() {
    MutexGuard guard(lock_);
    return privateModeTimeout_;
}

bool LeSecurityManager::privateModeRenewPending() {
    MutexGuard guard(lock_);
    return privateModeRenewPending_;
}

} // namespace kelp
