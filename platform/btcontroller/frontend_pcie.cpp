// The PCIe front-end: the controller behind the converged transport
// library's stand-in. The library connects to <TESSEL_ROOT>/var/run/btpcie.sock
// (SOCK_SEQPACKET, one message per packet, converged_transport.h) and opens
// pipes 2 (commands and events), 3 (ACL) and 4 (SCO). One host at a time;
// a host that connects while one is attached waits until it leaves.
//
// Pipe 1 reaches the chip's boot ROM: it opens only while the chip is
// powered and runs no firmware, and takes one whole image there, in pieces,
// then its length. The image is checked (length as announced, not empty,
// at most 4 MiB) and recorded: the status shows its SHA-256 and size, and
// the chip runs it until it loses power or its function is reset.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/base/paths.h"
#include "platform/btcontroller/bringup.h"
#include "platform/btcontroller/controller.h"
#include "platform/btcontroller/frontend.h"
#include "platform/btcontroller/hci.h"
#include "platform/convergedtransport/converged_transport.h"

namespace tessel::btc {

namespace {

using namespace tessel::cct;

constexpr uint8_t kBootPipe = 1;
constexpr uint8_t kHciPipe = 2;
constexpr uint8_t kAclPipe = 3;
constexpr uint8_t kScoPipe = 4;

constexpr size_t kMaxImage = 4u << 20;
// What the boot ROM answers.
constexpr uint32_t kBootAccepted = 0;
constexpr uint32_t kBootNotWaiting = 1; // powered off, or the firmware runs
constexpr uint32_t kBootBadSize = 2;
constexpr uint32_t kBootRefused = 3;    // refused on request (pcie-refuse-images)

void putLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
}

std::string le32String(uint32_t v) {
    std::string s;
    putLe32(s, v);
    return s;
}

class PcieFrontEnd : public DeviceFrontEnd {
public:
    ~PcieFrontEnd() override { close(); }

    bool open(const ControllerOptions&, std::string* error) override {
        path_ = tessel::paths::runDir() / kSocketName;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string p = path_.string();
        if (p.size() >= sizeof address.sun_path) return *error = "socket path too long", false;
        std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
        listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd_ < 0) return *error = std::strerror(errno), false;
        ::unlink(p.c_str());
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 4) != 0) {
            *error = std::string("cannot listen on ") + p + ": " + std::strerror(errno);
            ::close(listenFd_);
            listenFd_ = -1;
            return false;
        }
        return true;
    }

    void toHost(uint8_t type, std::span<const uint8_t> packet) override {
        const uint8_t pipe = type == hci::kEvent ? kHciPipe : type == hci::kAcl ? kAclPipe : type == hci::kSco ? kScoPipe : 0;
        if (!pipe || !powered_ || !(openPipes_ & (1u << pipe))) return;
        send(kOpData, pipe, std::string(packet.begin(), packet.end()));
    }

    int pollFd() const override { return hostFd_ >= 0 ? hostFd_ : listenFd_; }

    void service() override {
        if (hostFd_ < 0) {
            hostFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            openPipes_ = 0;
            image_.clear();
            return;
        }
        uint8_t message[kMaxMessage];
        ssize_t n = ::recv(hostFd_, message, sizeof message, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            ::close(hostFd_);
            hostFd_ = -1;
            openPipes_ = 0;
            image_.clear();
            return;
        }
        if (n < 2) return;
        const uint8_t op = message[0], pipe = message[1];
        if (pipe >= 16) return;
        const std::span<const uint8_t> body(message + 2, size_t(n) - 2);
        switch (op) {
        case kOpOpen:
            if (pipe == kBootPipe) {
                const uint32_t status = powered_ && !firmwareRunning_ ? kBootAccepted : kBootNotWaiting;
                if (status == kBootAccepted) openPipes_ |= 1u << pipe;
                image_.clear();
                imageTooLong_ = false;
                send(kOpOpenDone, pipe, le32String(status));
                break;
            }
            openPipes_ |= 1u << pipe;
            break;
        case kOpClose:
            openPipes_ &= ~(1u << pipe);
            if (pipe == kBootPipe) image_.clear();
            break;
        case kOpImage:
            if (pipe != kBootPipe || !(openPipes_ & (1u << pipe))) break;
            // Never more than the largest image is kept.
            if (image_.size() + body.size() > kMaxImage) imageTooLong_ = true;
            else image_.append(body.begin(), body.end());
            break;
        case kOpImageEnd:
            if (pipe == kBootPipe && (openPipes_ & (1u << pipe))) imageEnd(body);
            // Only the boot ROM takes images: a host that sent one elsewhere
            // hears so at once rather than waiting for an answer.
            else send(kOpImageDone, pipe, le32String(kBootNotWaiting));
            break;
        case kOpData:
            if (!powered_ || !toCore_) break;
            if (pipe == kHciPipe) toCore_(hci::kCommand, body);
            else if (pipe == kAclPipe) toCore_(hci::kAcl, body);
            else if (pipe == kScoPipe) toCore_(hci::kSco, body);
            break;
        default: break; // hold acknowledgements and the unknown
        }
    }

    std::optional<std::string> control(const std::vector<std::string>& w) override {
        if (w.empty()) return std::nullopt;
        if (w[0] == "pcie-event") {
            // pcie-event fatal|nonfatal|reset [delay=MS] REASON...
            if (w.size() < 3) return "error: pcie-event fatal|nonfatal|reset [delay=MS] REASON";
            uint8_t kind;
            if (w[1] == "fatal") kind = uint8_t(kCorvexConvergedTransportEventFatal);
            else if (w[1] == "nonfatal") kind = uint8_t(kCorvexConvergedTransportEventNonFatal);
            else if (w[1] == "reset") kind = uint8_t(kCorvexConvergedTransportEventReset);
            else return "error: pcie-event fatal|nonfatal|reset [delay=MS] REASON";
            size_t first = 2;
            uint32_t delay = 0;
            if (w[2].rfind("delay=", 0) == 0) {
                delay = uint32_t(std::strtoul(w[2].c_str() + 6, nullptr, 10));
                first = 3;
            }
            std::string reason;
            for (size_t i = first; i < w.size(); ++i) reason += (reason.empty() ? "" : " ") + w[i];
            std::string body(1, char(kind));
            putLe32(body, delay);
            body += reason;
            return send(kOpEvent, 0, body) ? "ok" : "error: no host";
        }
        if (w[0] == "pcie-timesync") {
            CorvexConvergedTransportClockAlignEvent e{};
            e.hostTimeNs = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
            e.controllerTimeUs = e.hostTimeNs / 1000;
            e.sequence = ++timeSyncSequence_;
            std::string body(reinterpret_cast<const char*>(&e), sizeof e);
            return send(kOpClockAlign, 0, body) ? "ok" : "error: no host";
        }
        if (w[0] == "pcie-read-error" || w[0] == "pcie-write-error") {
            // The pipe's next read fails, or its next write completes with STATUS.
            uint8_t pipe = 0;
            if (w.size() == 3) pipe = w[1] == "hci" ? kHciPipe : w[1] == "acl" ? kAclPipe : w[1] == "sco" ? kScoPipe : 0;
            if (!pipe) return "error: " + w[0] + " hci|acl|sco STATUS";
            std::string body;
            putLe32(body, uint32_t(std::strtoul(w[2].c_str(), nullptr, 0)));
            return send(w[0] == "pcie-read-error" ? kOpReadError : kOpWriteError, pipe, body) ? "ok" : "error: no host";
        }
        if (w[0] == "pcie-refuse-images") {
            // The boot ROM refuses the next N images.
            if (w.size() != 2) return "error: pcie-refuse-images N";
            refuseImages_ = uint32_t(std::strtoul(w[1].c_str(), nullptr, 10));
            return "ok";
        }
        if (w[0] == "pcie-function-reset") {
            // The Bluetooth function starts again from its boot ROM.
            firmwareRunning_ = false;
            return "ok";
        }
        if (w[0] == "pcie-hold") {
            if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) return "error: pcie-hold on|off";
            return send(kOpHold, 0, std::string(1, char(w[1] == "on"))) ? "ok" : "error: no host";
        }
        return std::nullopt;
    }

    void powerChanged(bool on) override {
        powered_ = on;
        // Without power the chip forgets its firmware.
        if (!on) firmwareRunning_ = false;
    }

    std::string status() const override {
        std::string s = firmwareRunning_ ? " pcie-firmware running" : " pcie-firmware boot";
        s += imageSha256_.empty() ? " pcie-image none" : " pcie-image " + imageSha256_ + " " + std::to_string(imageSize_);
        s += " pcie-images-refused " + std::to_string(imagesRefused_);
        return s;
    }

    void close() override {
        if (hostFd_ >= 0) ::close(hostFd_);
        if (listenFd_ >= 0) {
            ::close(listenFd_);
            ::unlink(path_.c_str());
        }
        hostFd_ = listenFd_ = -1;
    }

private:
    // The image is complete: the chip runs it when it is what was announced.
    void imageEnd(std::span<const uint8_t> body) {
        uint32_t status = kBootAccepted;
        const uint32_t announced =
            body.size() >= 4 ? uint32_t(body[0]) | uint32_t(body[1]) << 8 | uint32_t(body[2]) << 16 | uint32_t(body[3]) << 24 : 0;
        if (body.size() < 4 || imageTooLong_ || image_.empty() || announced != image_.size()) status = kBootBadSize;
        else if (refuseImages_ > 0) {
            --refuseImages_;
            status = kBootRefused;
        }
        if (status == kBootAccepted) {
            imageSha256_ = sha256Hex(reinterpret_cast<const uint8_t*>(image_.data()), image_.size());
            imageSize_ = image_.size();
            firmwareRunning_ = true;
        } else {
            ++imagesRefused_;
        }
        image_.clear();
        imageTooLong_ = false;
        send(kOpImageDone, kBootPipe, le32String(status));
    }

    bool send(uint8_t op, uint8_t pipe, const std::string& body) {
        if (hostFd_ < 0 || body.size() > kMaxMessage - 2) return false;
        std::string message;
        message.push_back(char(op));
        message.push_back(char(pipe));
        message += body;
        return ::send(hostFd_, message.data(), message.size(), MSG_NOSIGNAL) == ssize_t(message.size());
    }

    std::filesystem::path path_;
    int listenFd_ = -1;
    int hostFd_ = -1;
    uint32_t openPipes_ = 0;
    bool powered_ = true;
    uint32_t timeSyncSequence_ = 0;
    // The boot ROM and the image it was given.
    bool firmwareRunning_ = false;
    std::string image_;
    bool imageTooLong_ = false;
    std::string imageSha256_;
    size_t imageSize_ = 0;
    uint32_t refuseImages_ = 0;
    uint32_t imagesRefused_ = 0;
};

} // namespace

std::unique_ptr<DeviceFrontEnd> makePcieFrontEnd() { return std::make_unique<PcieFrontEnd>(); }

} // namespace tessel::btc
