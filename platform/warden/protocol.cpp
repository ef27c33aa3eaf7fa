#include "platform/warden/protocol.h"


#include <cstdio>
#include <cstring>

#include "platform/base/paths.h"
#include "platform/warden/warden.h"

namespace tessel::warden::detail {
namespace fs = std::filesystem;

bool isValidName(std::string_view name) {
    return name.size() <= kMaxNameLength && paths::isSafeComponent(name);
}

DecodeResult decodeRequest(const unsigned char* data, size_t size, Request* out) {
    RequestHeader h{};
    if (size < sizeof h || size > kMaxRequestSize) return DecodeResult::kMalformed;
    std::memcpy(&h, data, sizeof h);
    if (h.magic != kMagic || h.nameLength != size - sizeof h ||
        (h.op != kOpCheckIn && h.op != kOpLookUp && h.op != kOpAwait && h.op != kOpRunning))
        return DecodeResult::kMalformed;
    out->op = Op(h.op);
    out->name.assign(reinterpret_cast<const char*>(data + sizeof h), h.nameLength);
    return isValidName(out->name) ? DecodeResult::kOk : DecodeResult::kBadName;
}

std::string encodeRequest(Op op, std::string_view name) {
    RequestHeader h{kMagic, op, uint32_t(name.size())};
    std::string packet(reinterpret_cast<const char*>(&h), sizeof h);
    packet.append(name);
    return packet;
}

fs::path controlSocketPath() { return paths::runDir() / "warden.sock"; }
fs::path instanceLockPath() { return paths::runDir() / "warden.lock"; }
fs::path startLockPath() { return paths::runDir() / "warden.start.lock"; }

fs::path servicesDir() {
    fs::path dir = paths::runDir() / "services";
    paths::ensureDirectory(dir);
    return dir;
}

std::string serviceSocketName(std::string_view name) {
    constexpr size_t kShort = 60;
    if (name.size() <= kShort && name[0] != '~') return std::string(name);
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ull;
    char buf[24];
    std::snprintf(buf, sizeof buf, "~%016llx", static_cast<unsigned long long>(h));
    return buf;
}

fs::path serviceSocketPath(std::string_view name) { return servicesDir() / serviceSocketName(name); }

} // namespace tessel::warden::detail
