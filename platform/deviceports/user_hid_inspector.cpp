// The user HID devices' socket. A request runs on its connection's thread;
// a get or set request waits there for the creator's callback, as the HID
// layer's own request would.
#include "platform/deviceports/user_hid_inspector.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"
#include "platform/deviceports/user_hid.h"

namespace tessel::deviceports {
namespace {

constexpr size_t kMaxLine = 2 * UserHidDevice::kMaxReport + 128;

std::string toHex(const uint8_t* data, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0xF]);
    }
    return out;
}

bool fromHex(const std::string& text, std::vector<uint8_t>* out) {
    out->clear();
    if (text == "-") return true;
    if (text.size() % 2 != 0 || text.size() > 2 * UserHidDevice::kMaxReport) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

bool parseNumber(const std::string& text, unsigned long max, unsigned long* out) {
    if (text.empty() || text.size() > 10) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

std::shared_ptr<UserHidDevice> findDevice(const std::string& id) {
    unsigned long n = 0;
    if (!parseNumber(id, 0xFFFFFFFFul, &n)) return nullptr;
    for (auto& device : copyUserHidDevices())
        if (device->id() == n) return device;
    return nullptr;
}

std::string answer(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) return "error";
    if (w[0] == "list" && w.size() == 1) {
        std::string out = "devices";
        for (auto& device : copyUserHidDevices()) out += " " + std::to_string(device->id());
        return out;
    }
    if (w.size() < 2) return "error";
    auto device = findDevice(w[1]);
    if (!device) return "error";
    if (w[0] == "property" && w.size() == 3) {
        auto props = device->properties();
        if (auto s = props->getString(w[2])) return "property string " + toHex(reinterpret_cast<const uint8_t*>(s->data()), s->size());
        if (auto b = props->getBool(w[2])) return std::string("property bool ") + (*b ? "1" : "0");
        if (auto n = props->getInt(w[2])) return "property number " + std::to_string(*n);
        if (auto d = props->getData(w[2])) {
            auto bytes = d->vector();
            return "property data " + toHex(bytes.data(), bytes.size());
        }
        return "property none";
    }
    if (w[0] == "reports" && w.size() == 2) {
        std::string out = "reports";
        for (const auto& r : device->copyInputReports()) out += " " + toHex(r.data.data(), r.data.size());
        return out;
    }
    unsigned long type = 0, reportId = 0, size = 0;
    if (w[0] == "get" && w.size() == 5 && parseNumber(w[2], 2, &type) && parseNumber(w[3], 255, &reportId) &&
        parseNumber(w[4], UserHidDevice::kMaxReport, &size)) {
        std::vector<uint8_t> buffer(size + 1);
        size_t length = size;
        const Return r = device->requestGetReport(uint32_t(type), uint32_t(reportId), buffer.data(), &length);
        if (length > size) length = size;
        return "get " + std::to_string(r) + " " + (r == kReturnSuccess && length > 0 ? toHex(buffer.data(), length) : "-");
    }
    std::vector<uint8_t> data;
    if (w[0] == "set" && w.size() == 5 && parseNumber(w[2], 2, &type) && parseNumber(w[3], 255, &reportId) &&
        fromHex(w[4], &data)) {
        const Return r = device->requestSetReport(uint32_t(type), uint32_t(reportId), data.data(), data.size());
        return "set " + std::to_string(r);
    }
    return "error";
}

void serve(UniqueFd connection) {
    std::string pending;
    char chunk[512];
    for (;;) {
        const ssize_t n = ::read(connection.get(), chunk, sizeof chunk);
        if (n <= 0) return;
        pending.append(chunk, size_t(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string reply = answer(pending.substr(0, end)) + "\n";
            pending.erase(0, end + 1);
            if (!net::writeAll(connection.get(), reply.data(), reply.size())) return;
        }
        if (pending.size() > kMaxLine) return; // no line end in sight
    }
}

void acceptLoop(UniqueFd listener) {
    for (;;) {
        pollfd p{listener.get(), POLLIN, 0};
        if (::poll(&p, 1, -1) <= 0) continue;
        UniqueFd connection = net::acceptUnix(listener.get());
        if (!connection) continue;
        // The system's HID layer runs as this user or as root.
        auto peer = net::peerCredentials(connection.get());
        if (!peer || (peer->uid != ::getuid() && peer->uid != 0)) continue;
        std::thread(serve, std::move(connection)).detach();
    }
}

} // namespace

std::filesystem::path userHidSocketPath(pid_t pid) {
    return paths::resolve("run/deviceports/userhid-" + std::to_string(pid) + ".sock");
}

void startUserHidInspector() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto path = userHidSocketPath(::getpid());
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
        UniqueFd listener = net::listenUnix(path);
        if (!listener) return;
        std::thread(acceptLoop, std::move(listener)).detach();
    });
}

std::optional<std::string> inspectUserHid(pid_t pid, const std::string& request, int timeoutMs) {
    UniqueFd fd = net::connectUnix(userHidSocketPath(pid));
    if (!fd) return std::nullopt;
    const std::string line = request + "\n";
    if (!net::writeAll(fd.get(), line.data(), line.size())) return std::nullopt;
    std::string reply;
    char c;
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
        if (::read(fd.get(), &c, 1) != 1) return std::nullopt;
        if (c == '\n') return reply;
        reply.push_back(c);
        if (reply.size() > kMaxLine) return std::nullopt;
    }
}

} // namespace tessel::deviceports
