#include "platform/netstate/netstate.h"

namespace tessel::netstate {

const char* statusText(int64_t status) {
    switch (status) {
    case kOK: return "success";
    case kNoKey: return "no key";
    case kStoreUnavailable: return "store unavailable";
    case kInvalidKey: return "invalid key";
    case kInvalidPattern: return "invalid pattern";
    case kInvalidValue: return "invalid value";
    case kTooLarge: return "request too large";
    case kStoreFull: return "store full";
    case kProtocolError: return "protocol error";
    case kInvalidArgument: return "invalid argument";
    default: return "unknown error";
    }
}

namespace {
std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}
} // namespace

std::string networkGlobalEntityKey(std::string_view domain, std::string_view entity) {
    return join({domain, "Network", "Global", entity});
}

std::string networkInterfaceKey(std::string_view domain) { return join({domain, "Network", "Interface"}); }

std::string networkInterfaceEntityKey(std::string_view domain, std::string_view interface, std::string_view entity) {
    return join({domain, "Network", "Interface", interface, entity});
}

std::string networkServiceEntityKey(std::string_view domain, std::string_view serviceID, std::string_view entity) {
    return join({domain, "Network", "Service", serviceID, entity});
}

} // namespace tessel::netstate
