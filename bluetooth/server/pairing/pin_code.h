// The PIN code of classic legacy pairing and the records of one request of
// the stack's classic security manager that waits for the host's answer
// (a PIN code, a user confirmation or numeric comparison, a passkey shown).
// A record knows how to give the stack its positive or negative answer;
// nothing else in the daemon sends those replies for classic pairing.
#pragma once

#include <cstdint>
#include <string>

#include "bluetooth/stack/support/support.h"

namespace kelp {

class Device;

// At most 16 bytes and a length; the bytes are not terminated. Ordered by
// length, then by the meaningful bytes, so that it can key a map of tries.
class PinCode {
public:
    static constexpr uint8_t kMaxLength = 16;

    PinCode();
    // A null text gives an empty PIN code; longer texts are cut at 16 bytes.
    explicit PinCode(const char* text);
    PinCode(const PinCode& other) = default;
    PinCode& operator=(const PinCode& other) = default;
    PinCode& operator=(const char* text);

    void assign(const char* text);
    void clear() { length_ = 0; }
    const uint8_t* data() const { return bytes_; }
    uint8_t length() const { return length_; }
    // Exactly `length` bytes.
    std::string toString() const;

    bool operator<(const PinCode& other) const;
    bool operator==(const PinCode& other) const { return !(*this < other) && !(other < *this); }

private:
    uint8_t bytes_[kMaxLength] = {};
    uint8_t length_ = 0;
};

// One pending request. Kinds: 0 none (the base), 1 PIN code, 2
// confirmation, 3 passkey display. Every answer is one stack call made
// under the stack lock, taken for that call only; its status is not read.
class PairingAttempt {
public:
    static constexpr int32_t kNone = 0, kPinCode = 1, kConfirmation = 2, kPasskey = 3;

    virtual ~PairingAttempt() = default;
    virtual void clear() {}
    virtual uint32_t timeoutSeconds() const { return 30; }
    virtual void reject() {}
    virtual void accept() {}
    virtual int32_t kind() const { return kind_; }

    Device* device() const { return device_; }
    const ZB_Time& created() const { return created_; }

protected:
    PairingAttempt(Device* device, int32_t kind);
    PairingAttempt(const PairingAttempt& other) = default;
    PairingAttempt& operator=(const PairingAttempt& other) = default;

    Device* device_ = nullptr; // not owned
    ZB_Time created_{};
    int32_t kind_ = kNone;
};

// Answered once: after the first answer every later one is ignored. Copies
// keep their own flag.
class PinCodeAttempt : public PairingAttempt {
public:
    PinCodeAttempt(Device* device, uint8_t parameter);
    PinCodeAttempt(const PinCodeAttempt& other) = default;

    void clear() override;
    void reject() override;
    // The positive answer, with this PIN.
    void acceptWithPinCode(const PinCode& pin);

    uint8_t parameter() const { return parameter_; }
    bool replied() const { return replied_; }
    const PinCode& pinCode() const { return pin_; }

private:
    uint8_t parameter_ = 0;
    bool replied_ = false;
    PinCode pin_;
};

// No replied flag: every call sends one answer.
class ConfirmationAttempt : public PairingAttempt {
public:
    ConfirmationAttempt(Device* device, int32_t value, bool numericComparison);
    ConfirmationAttempt(const ConfirmationAttempt& other) = default;

    void clear() override;
    void accept() override;
    void reject() override;

    int32_t value() const { return value_; }
    bool isNumericComparison() const { return numericComparison_; }

private:
    int32_t value_ = 0;
    bool numericComparison_ = true;
};

class PasskeyAttempt : public PairingAttempt {
public:
    PasskeyAttempt(Device* device, uint32_t passkey);
    PasskeyAttempt(const PasskeyAttempt& other) = default;

    void clear() override;
    // Positive with the passkey, negative when the passkey is 0.
    void accept() override;
    void reject() override;

    uint32_t passkey() const { return passkey_; }

private:
    uint32_t passkey_ = 0;
};

} // namespace kelp
