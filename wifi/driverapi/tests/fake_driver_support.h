// A session whose driver is a table of handlers in the test process, so the
// library's dispatch, records and completions can be checked without the
// simulated driver program.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_events.h"
#include "wifi/driverapi/corvex80211_requests.h"

namespace corvex_test {

struct SentRequest {
    uint32_t command;
    uint32_t type;
    uint32_t value;
    uint32_t length;
    std::vector<uint8_t> data;
};

// Handlers get the record (value and length writable) and its buffer.
using Handler = std::function<int32_t(uint32_t command, Corvex80211Request& request, uint8_t* data)>;

class FakeDriver {
public:
    std::map<uint32_t, Handler> handlers; // by request number; missing: 102
    std::vector<SentRequest> sent;

    size_t countOf(uint32_t type) const {
        size_t n = 0;
        for (const auto& s : sent) n += s.type == type;
        return n;
    }

    static int32_t transport(void* context, uint32_t command, Corvex80211Request* request) {
        auto* self = static_cast<FakeDriver*>(context);
        auto* data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(request->data));
        SentRequest s{command, request->type, request->value, request->length, {}};
        if (data && request->length) s.data.assign(data, data + request->length);
        self->sent.push_back(std::move(s));
        auto it = self->handlers.find(request->type);
        if (it == self->handlers.end()) return 102;
        return it->second(command, *request, data);
    }
};

// A bound session ("en0") over `driver`; capability read answered with zeros.
CorvexSession* makeSession(FakeDriver& driver, const char* name = "en0");
void destroySession(CorvexSession* session);

// A kernel event message for `name` with `payload`.
std::vector<uint8_t> eventMessage(uint32_t event, const std::vector<uint8_t>& payload, const char* name = "en0");

inline void put32(std::vector<uint8_t>& b, size_t offset, uint32_t v) {
    if (b.size() < offset + 4) b.resize(offset + 4);
    std::memcpy(b.data() + offset, &v, 4);
}
inline void put16(std::vector<uint8_t>& b, size_t offset, uint16_t v) {
    if (b.size() < offset + 2) b.resize(offset + 2);
    std::memcpy(b.data() + offset, &v, 2);
}

} // namespace corvex_test
