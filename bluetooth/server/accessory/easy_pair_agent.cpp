/*
 * Runs easy pairing as a two-phase exchange driven by incoming answers. start() asks both devices
 * for their pair status, and the second status answer either ends the run or sends both the same
 * random link key, whose two store results then end it. One counter of outstanding answers serves
 * both phases and, when zero, marks the agent idle. The lock guards that state and stays held
 * during delegate calls.
 */
#include "bluetooth/server/accessory/easy_pair_agent.h"

#include <algorithm>

#include "bluetooth/server/accessory/accessory_key_neighbours.h"
#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GLVM");

} // namespace

// The delegate pointer is kept but never deleted here, so the delegate has to outlive the agent.
EasyPairAgent::EasyPairAgent(const BdAddr& companion, const BdAddr& accessory, EasyPairDelegate* delegate)
    : first_(companion), second_(accessory), delegate_(delegate) {}

std::string EasyPairAgent::displayName(const BdAddr& address) {
    // A known device with an empty name also falls through to the address text.
    if (Device* d = DeviceManager::instance()->getDevice(address, false)) {
        std::string name = d->getName();
        if (!name.empty()) return name;
    }
    return BDAddrToString(address);
}

uint8_t EasyPairAgent::pending() {
    MutexGuard guard(lock_);
    return pending_;
}

bool EasyPairAgent::start() {
    MutexGuard guard(lock_);
    kLog.debug("start: already running..? %{public}s", pending_ != 0 ? "Yes" : "No");
    if (pending_ != 0 || delegate_ == nullptr) return false;
    kLog.debug("sending pair status request to \"%s\" for device \"%s\" ", displayName(first_), displayName(second_));
    delegate_->sendPairStatusRequest(first_, second_);
    kLog.debug("sending pair status request to \"%s\"  for device \"%s\" ", displayName(second_), displayName(first_));
    delegate_->sendPairStatusRequest(second_, first_);
    // Raised only after both sends, but still under the lock, so an answer arriving on another
    // thread waits until the counter reads 2.
    pending_ += 2;
    failed_ = false;
    return true;
}

void EasyPairAgent::pairStatusResponse(const BdAddr& from, const BdAddr& about, uint8_t status) {
    MutexGuard guard(lock_);
    kLog.notice("received pair status response \"%{public}s\" from device \"%s\"",
                status == kEasyPairPaired ? "Paired" : "Not paired", displayName(from));
    // An answer while idle belongs to no run: counting it would wrap the
    // counter and make the next run wait for answers that never come.
    if (pending_ == 0) return;
    if (from == first_) {
        firstStatus_ = status;
        --pending_;
    } else if (from == second_) {
        secondStatus_ = status;
        --pending_;
    } else {
        return;
    }
    if (pending_ != 0 || delegate_ == nullptr) return;
    // Only 2 on both sides passes: 2 & 2 is 2, while 2 & 1 is 0 and 1 & 1 is 1.
    if ((firstStatus_ & secondStatus_) == kEasyPairPaired) {
        kLog.notice("Devices \"%s\" and \"%s\" are already paired", displayName(first_), displayName(second_));
        delegate_->easyPairResult(from, about, kEasyPairResultAlreadyPaired);
        return;
    }
    kLog.notice("Generate linkkey to pair between \"%s\" and \"%s\"", displayName(first_), displayName(second_));
    uint8_t key[16] = {};
    if (GetAccessoryKeyNeighbours().randomBytes(key, sizeof key) != 0) {
        // Without random bytes there is no key worth giving either side.
        kLog.error("Could not generate a link key for easy pairing");
        // The counter is already 0 here, so a later start() is accepted.
        delegate_->easyPairResult(first_, second_, kEasyPairResultFailed);
        return;
    }
    delegate_->sendStoreLinkKeyRequest(first_, second_, key, sizeof key);
    delegate_->sendStoreLinkKeyRequest(second_, first_, key, sizeof key);
    std::fill(std::begin(key), std::end(key), uint8_t(0));
    // Reopens the count for the two store results; until both arrive, start() returns false.
    pending_ += 2;
}

void EasyPairAgent::linkKeyStoreResult(const BdAddr& from, const BdAddr& about, bool failed) {
    MutexGuard guard(lock_);
    kLog.notice("Received link key store result \"%{public}s\" from device \"%s\" ", failed ? "Fail" : "Success",
                displayName(from));
    if (pending_ == 0) return;
    // One failure sticks for the run: fail then success still reports kEasyPairResultFailed.
    // start() clears it.
    failed_ = failed_ || failed;
    const bool last = pending_ == 1;
    --pending_;
    if (last && delegate_ != nullptr)
        delegate_->easyPairResult(from, about, failed_ ? kEasyPairResultFailed : kEasyPairResultNew);
}

} // namespace kelp
