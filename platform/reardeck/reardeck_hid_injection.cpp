#include "platform/reardeck/reardeck_hid_injection.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"
#include "platform/dispatch/dispatch.h"
#include "platform/reardeck/reardeck_user_events.h"
#include "platform/touchviews/tv_application.h"

namespace tessel::reardeck {

namespace {

constexpr uint8_t kMagic[4] = {'H', 'I', 'D', '1'};
constexpr uint32_t kFlagDown = 1u << 0;
constexpr uint32_t kFlagLongPress = 1u << 1;
constexpr uint32_t kKnownFlags = kFlagDown | kFlagLongPress;
constexpr uint32_t kMax16 = 0xFFFF;

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

class Service final : public HIDInjectionService, public std::enable_shared_from_this<Service> {
public:
    explicit Service(UniqueFd listener) : listener_(std::make_shared<UniqueFd>(std::move(listener))) {}

    void begin() {
        queue_ = dispatch::Queue::create("com.corvex.reardeck.hid-injection");
        accept_ = dispatch::Source::createRead(listener_->get(), queue_);
        // The listening socket closes once its source is cancelled.
        accept_->setCancelHandler([listener = listener_] { listener->reset(); });
        std::weak_ptr<Service> weak = shared_from_this();
        accept_->setEventHandler([weak] {
            if (auto self = weak.lock()) self->acceptOne();
        });
        accept_->activate();
    }

    void stop() override {
        std::lock_guard lock(mu_);
        stopped_ = true;
        // The descriptor closes later, on the queue, once its source is
        // cancelled; until then a sender could still connect and be told
        // its events went. Shut for reading, it refuses them now.
        if (accept_ && *listener_) ::shutdown(listener_->get(), SHUT_RD);
        if (accept_) accept_->cancel();
        accept_.reset();
        for (auto& [fd, source] : connections_) source->cancel();
        connections_.clear();
    }

    ~Service() override { stop(); }

private:
    void acceptOne() {
        UniqueFd peer = net::acceptUnix(listener_->get());
        if (!peer) return;
        auto creds = net::peerCredentials(peer.get());
        // Only the shell's own user may press its buttons.
        if (!creds || creds->uid != getuid()) return;
        net::setNonBlocking(peer.get(), true);
        const int fd = peer.get();
        // The descriptor closes once its source is cancelled.
        auto owned = std::make_shared<UniqueFd>(std::move(peer));
        auto source = dispatch::Source::createRead(fd, queue_);
        std::weak_ptr<Service> weak = shared_from_this();
        source->setEventHandler([weak, fd] {
            if (auto self = weak.lock()) self->readFrom(fd);
        });
        source->setCancelHandler([owned] { owned->reset(); });
        std::lock_guard lock(mu_);
        if (stopped_) return;
        connections_[fd] = source;
        source->activate();
    }

    void readFrom(int fd) {
        for (;;) {
            uint8_t buf[kHIDEventRecordSize + 1];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            if (n <= 0) {
                close(fd);
                return;
            }
            // A record that is not well formed ends the connection.
            auto event = decodeHIDEvent({buf, static_cast<size_t>(n)});
            if (!event) {
                close(fd);
                return;
            }
            dispatch::Queue::main()->async([e = *event] { injectHIDEvent(e); });
        }
    }

    void close(int fd) {
        std::lock_guard lock(mu_);
        if (auto it = connections_.find(fd); it != connections_.end()) {
            it->second->cancel();
            connections_.erase(it);
        }
    }

    std::shared_ptr<UniqueFd> listener_;
    dispatch::QueuePtr queue_;
    dispatch::SourcePtr accept_;
    std::mutex mu_;
    bool stopped_ = false;
    std::map<int, dispatch::SourcePtr> connections_;
};

} // namespace

void injectHIDEvent(const foredeck::FDHIDEvent& event) {
    userEventOccurred();
    dispatch::Queue::main()->async([event] {
        auto app = std::dynamic_pointer_cast<foredeck::FDSystemApplication>(tv::TVApplication::sharedApplication());
        if (app) app->dispatchHIDEvent(event);
    });
}

std::array<uint8_t, kHIDEventRecordSize> encodeHIDEvent(const foredeck::FDHIDEvent& event) {
    std::array<uint8_t, kHIDEventRecordSize> out{};
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    put32(out.data() + 4, event.type);
    put32(out.data() + 8, event.usagePage);
    put32(out.data() + 12, event.usage);
    put32(out.data() + 16, event.phase);
    put32(out.data() + 20, (event.down ? kFlagDown : 0) | (event.longPress ? kFlagLongPress : 0));
    return out;
}

std::optional<foredeck::FDHIDEvent> decodeHIDEvent(std::span<const uint8_t> bytes) {
    if (bytes.size() != kHIDEventRecordSize) return std::nullopt;
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    foredeck::FDHIDEvent event;
    event.type = get32(bytes.data() + 4);
    event.usagePage = get32(bytes.data() + 8);
    event.usage = get32(bytes.data() + 12);
    event.phase = get32(bytes.data() + 16);
    const uint32_t flags = get32(bytes.data() + 20);
    if (event.usagePage > kMax16 || event.usage > kMax16 || (flags & ~kKnownFlags) != 0) return std::nullopt;
    event.down = (flags & kFlagDown) != 0;
    event.longPress = (flags & kFlagLongPress) != 0;
    return event;
}

std::filesystem::path hidInjectionSocketPath() { return paths::runDir() / "reardeck" / "hid-injection.sock"; }

std::shared_ptr<HIDInjectionService> HIDInjectionService::start() {
    const auto path = hidInjectionSocketPath();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    UniqueFd listener = net::listenSeqpacket(path);
    if (!listener) return nullptr;
    ::chmod(path.c_str(), 0600);
    auto service = std::make_shared<Service>(std::move(listener));
    service->begin();
    return service;
}

bool sendHIDEvents(std::span<const foredeck::FDHIDEvent> events) {
    UniqueFd fd = net::connectSeqpacket(hidInjectionSocketPath());
    if (!fd) return false;
    for (const auto& e : events) {
        const auto record = encodeHIDEvent(e);
        if (::send(fd.get(), record.data(), record.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(record.size()))
            return false;
    }
    return true;
}

} // namespace tessel::reardeck
