// An in-process stand-in for the driver process that records every request
// the library sends (record, data and nested buffers, as the client
// stand-in ships them) and answers through a handler the test sets. It
// serves the request and event sockets under the test's TESSEL_ROOT, so the
// library runs unchanged over the client stand-in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/wifidriver/wifidriver.h"
#include "wifi/driverapi/corvex80211_requests.h"

namespace dreq_test {

using Bytes = std::vector<uint8_t>;

struct Call {
    uint32_t command = 0;
    tessel::wifidriver::Request request{};
    std::vector<Bytes> segments; // 0: the data buffer; then nested buffers
    bool isSet() const { return command == tessel::wifidriver::kSetCommand; }
    const Bytes& data() const { return segments.at(0); }
};

// Returns 0 or the errno the caller gets; may change request.value,
// request.length and the segments (the answer).
using Handler = std::function<int32_t(Call& call)>;

class RequestCapture {
public:
    RequestCapture();
    ~RequestCapture();
    void setHandler(Handler handler);
    std::vector<Call> calls() const;
    std::vector<Call> calls(uint32_t type) const;
    void clear();
    // Sends a kernel event message to every event socket connected so far.
    void sendEvent(const char* interfaceName, uint32_t event, const Bytes& payload = {});
    // A session opened over this driver, bound to "en0" without a request
    // (every capability bit set unless `capabilities` says otherwise).
    CorvexSession* session();
    void setCapabilities(std::initializer_list<uint32_t> bits);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

uint32_t le32(const Bytes& b, size_t off);
uint32_t le16(const Bytes& b, size_t off);

} // namespace dreq_test
