// Easy pairing of one accessory with the phone and its companion device:
// the agent asks both whether they are paired with each other and, when
// they are not, hands both the same fresh link key. One agent per
// accessory control connection; its delegate (the profile) does the
// sending. A run: idle (nothing pending) -> two pair status answers ->
// done, or two link key store answers -> done.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "bluetooth/server/core/sync.h"

namespace kelp {

using BdAddr = std::array<uint8_t, 6>;

// Pair status answers and easy pairing results.
inline constexpr uint8_t kEasyPairPaired = 2, kEasyPairNotPaired = 1;
inline constexpr uint8_t kEasyPairResultNew = 0, kEasyPairResultAlreadyPaired = 1, kEasyPairResultFailed = 2;

class EasyPairDelegate {
public:
    virtual ~EasyPairDelegate() = default;
    // Ask `target` whether it is paired with `device`.
    virtual void sendPairStatusRequest(const BdAddr& target, const BdAddr& device) = 0;
    // Give `target` the link key to use with `device`; the key is valid
    // during the call only.
    virtual void sendStoreLinkKeyRequest(const BdAddr& target, const BdAddr& device, const uint8_t* key,
                                         uint8_t length) = 0;
    virtual void easyPairResult(const BdAddr& first, const BdAddr& second, uint8_t result) = 0;
};

class EasyPairAgent {
public:
    // `companion` is the first address, `accessory` the second.
    EasyPairAgent(const BdAddr& companion, const BdAddr& accessory, EasyPairDelegate* delegate);
    virtual ~EasyPairAgent() = default;
    EasyPairAgent(const EasyPairAgent&) = delete;
    EasyPairAgent& operator=(const EasyPairAgent&) = delete;

    // False while a run is going on or without a delegate.
    bool start();
    void pairStatusResponse(const BdAddr& from, const BdAddr& about, uint8_t status);
    void linkKeyStoreResult(const BdAddr& from, const BdAddr& about, bool failed);

    uint8_t pending();
    const BdAddr& firstAddress() const { return first_; }
    const BdAddr& secondAddress() const { return second_; }

    // The device's name when the device manager knows it, else the
    // address text.
    static std::string displayName(const BdAddr& address);

private:
    Mutex lock_;
    BdAddr first_;
    uint8_t firstStatus_ = 0;
    BdAddr second_;
    uint8_t secondStatus_ = 0;
    EasyPairDelegate* delegate_;
    uint8_t pending_ = 0;
    bool failed_ = false;
};

} // namespace kelp
