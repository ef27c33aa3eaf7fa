#include "bluetooth/server/pairing/pin_code.h"

#include <cstring>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/pairing/pairing_device.h"
#include "bluetooth/stack/security/security.h"

namespace kelp {

PinCode::PinCode() = default;

PinCode::PinCode(const char* text) { assign(text); }

PinCode& PinCode::operator=(const char* text) {
    assign(text);
    return *this;
}

void PinCode::assign(const char* text) {
    if (text == nullptr) return;
    size_t length = 0;
    while (length < kMaxLength && text[length] != '\0') ++length;
    std::memcpy(bytes_, text, length);
    length_ = uint8_t(length);
}

std::string PinCode::toString() const { return std::string(reinterpret_cast<const char*>(bytes_), length_); }

bool PinCode::operator<(const PinCode& other) const {
    if (length_ != other.length_) return length_ < other.length_;
    return std::memcmp(bytes_, other.bytes_, length_) < 0;
}

PairingAttempt::PairingAttempt(Device* device, int32_t kind) : device_(device), kind_(kind) {
    ZB_Time_Now(&created_);
}

namespace {
// The stack replies carry the device's address; a record without a device
// has nobody to answer.
const uint8_t* addressOf(Device* device) { return device ? PairingDevice::address(device).data() : nullptr; }
} // namespace

PinCodeAttempt::PinCodeAttempt(Device* device, uint8_t parameter)
    : PairingAttempt(device, kPinCode), parameter_(parameter) {}

void PinCodeAttempt::clear() {
    device_ = nullptr;
    created_ = ZB_Time{};
    parameter_ = 0;
    replied_ = false;
    pin_.clear();
}

void PinCodeAttempt::acceptWithPinCode(const PinCode& pin) {
    if (replied_) return;
    pin_ = pin;
    replied_ = true;
    const uint8_t* address = addressOf(device_);
    if (address == nullptr) return;
    StackLockGuard stack;
    ZB_SECMGR_PinCode(1, address, pin_.data(), pin_.length());
}

void PinCodeAttempt::reject() {
    if (replied_) return;
    replied_ = true;
    const uint8_t* address = addressOf(device_);
    if (address == nullptr) return;
    StackLockGuard stack;
    ZB_SECMGR_PinCode(0, address, nullptr, 0);
}

ConfirmationAttempt::ConfirmationAttempt(Device* device, int32_t value, bool numericComparison)
    : PairingAttempt(device, kConfirmation), value_(value), numericComparison_(numericComparison) {}

void ConfirmationAttempt::clear() {
    device_ = nullptr;
    value_ = 0;
    numericComparison_ = true;
}

void ConfirmationAttempt::accept() {
    const uint8_t* address = addressOf(device_);
    if (address == nullptr) return;
    StackLockGuard stack;
    ZB_SECMGR_UserConfirmationReply(1, address);
}

void ConfirmationAttempt::reject() {
    const uint8_t* address = addressOf(device_);
    if (address == nullptr) return;
    StackLockGuard stack;
    ZB_SECMGR_UserConfirmationReply(0, address);
}

PasskeyAttempt::PasskeyAttempt(Device* device, uint32_t passkey) : PairingAttempt(device, kPasskey), passkey_(passkey) {}

void PasskeyAttempt::clear() {
    device_ = nullptr;
    passkey_ = 0;
}

void PasskeyAttempt::accept() {
    const uint8_t* address = addressOf(device_);
    if (address == nullptr) return;
    StackLockGuard stack;
    ZB_SECMGR_PasskeyReply(passkey_ != 0 ? 1 : 0, address, passkey_);
}

void PasskeyAttempt::reject() {
    const uint8_t* address = addressOf(device_);
    if (address == nullptr) return;
    StackLockGuard stack;
    ZB_SECMGR_PasskeyReply(0, address, 0);
}

} // namespace kelp
