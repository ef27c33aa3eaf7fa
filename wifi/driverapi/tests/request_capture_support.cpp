#include "wifi/driverapi/tests/request_capture_support.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/base/unix_socket.h"
#include "platform/wifidriver/protocol.h"

namespace dreq_test {

using namespace tessel;
namespace proto = tessel::wifidriver::proto;

uint32_t le32(const Bytes& b, size_t off) { return proto::getU32(b, off); }
uint32_t le16(const Bytes& b, size_t off) { return proto::getU16(b, off); }

struct RequestCapture::Impl {
    UniqueFd requests, events;
    int wake = -1;
    std::thread thread;
    mutable std::mutex lock;
    std::vector<Call> calls;
    std::vector<int> clients;      // request connections
    std::vector<int> eventClients; // event connections
    Handler handler;
    CorvexSession* session = nullptr;

    void serve() {
        for (;;) {
            std::vector<pollfd> fds = {{wake, POLLIN, 0}, {requests.get(), POLLIN, 0}, {events.get(), POLLIN, 0}};
            std::vector<int> snapshot;
            {
                std::lock_guard<std::mutex> g(lock);
                snapshot = clients;
            }
            for (int c : snapshot) fds.push_back({c, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                UniqueFd c = net::acceptUnix(requests.get());
                if (c) {
                    std::lock_guard<std::mutex> g(lock);
                    clients.push_back(c.release());
                }
            }
            if (fds[2].revents & POLLIN) {
                UniqueFd c = net::acceptUnix(events.get());
                if (c) {
                    std::lock_guard<std::mutex> g(lock);
                    eventClients.push_back(c.release());
                }
            }
            for (size_t i = 3; i < fds.size(); ++i)
                if (fds[i].revents) serveOne(fds[i].fd);
        }
    }

    void drop(int fd) {
        std::lock_guard<std::mutex> g(lock);
        std::erase(clients, fd);
        ::close(fd);
    }

    void serveOne(int fd) {
        uint8_t lenBytes[4];
        if (!net::readAll(fd, lenBytes, 4)) return drop(fd);
        uint32_t len = proto::getU32(lenBytes, 0);
        if (len > proto::kMaxFrame) return drop(fd);
        Bytes body(len);
        if (!net::readAll(fd, body.data(), len)) return drop(fd);
        auto frame = proto::decodeClientFrame(body);
        if (!frame) return drop(fd);
        proto::Frame answer;
        answer.request = frame->request;
        answer.segments = frame->segments;
        if (frame->opOrStatus == proto::kOpControl) {
            Call call{frame->command, frame->request, frame->segments};
            Handler h;
            {
                std::lock_guard<std::mutex> g(lock);
                calls.push_back(call);
                h = handler;
            }
            int32_t status = h ? h(call) : 0;
            answer.opOrStatus = uint32_t(status);
            answer.request = call.request;
            answer.segments = call.segments;
        } else {
            answer.opOrStatus = ENOTSUP;
            answer.segments.assign(1, Bytes());
        }
        Bytes out = proto::encodeDriverFrame(answer);
        if (!net::writeAll(fd, out.data(), out.size())) drop(fd);
    }
};

RequestCapture::RequestCapture() : impl_(std::make_unique<Impl>()) {
    impl_->requests = net::listenUnix(proto::requestSocketPath());
    impl_->events = net::listenSeqpacket(proto::eventSocketPath());
    impl_->wake = eventfd(0, EFD_CLOEXEC);
    impl_->thread = std::thread([this] { impl_->serve(); });
}

RequestCapture::~RequestCapture() {
    if (impl_->session) Corvex80211Close(impl_->session);
    uint64_t one = 1;
    (void)!::write(impl_->wake, &one, sizeof one);
    impl_->thread.join();
    for (int c : impl_->clients) ::close(c);
    for (int c : impl_->eventClients) ::close(c);
    ::close(impl_->wake);
}

void RequestCapture::setHandler(Handler handler) {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->handler = std::move(handler);
}

std::vector<Call> RequestCapture::calls() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->calls;
}

std::vector<Call> RequestCapture::calls(uint32_t type) const {
    std::vector<Call> out;
    for (auto& c : calls())
        if (c.request.type == type) out.push_back(c);
    return out;
}

void RequestCapture::clear() {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->calls.clear();
}

void RequestCapture::sendEvent(const char* interfaceName, uint32_t event, const Bytes& payload) {
    Bytes msg(40 + payload.size());
    proto::putU32(msg, 0, uint32_t(msg.size()));
    proto::putU32(msg, 4, 1);
    proto::putU32(msg, 8, 6);
    proto::putU32(msg, 12, 1);
    proto::putU32(msg, 20, event);
    std::strncpy(reinterpret_cast<char*>(msg.data() + 24), interfaceName, 15);
    if (!payload.empty()) std::memcpy(msg.data() + 40, payload.data(), payload.size());
    std::lock_guard<std::mutex> g(impl_->lock);
    for (int c : impl_->eventClients) (void)::send(c, msg.data(), msg.size(), MSG_NOSIGNAL);
}

CorvexSession* RequestCapture::session() {
    if (!impl_->session) {
        CorvexSession* s = nullptr;
        if (Corvex80211Open(&s) != 0) return nullptr;
        std::strcpy(s->interfaceName, "en0");
        std::memset(s->capabilities, 0xFF, sizeof s->capabilities);
        impl_->session = s;
    }
    return impl_->session;
}

void RequestCapture::setCapabilities(std::initializer_list<uint32_t> bits) {
    CorvexSession* s = session();
    std::memset(s->capabilities, 0, sizeof s->capabilities);
    for (uint32_t b : bits) s->capabilities[b / 8] |= uint8_t(1u << (b % 8));
}

} // namespace dreq_test
