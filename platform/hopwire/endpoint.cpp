#include "platform/hopwire/endpoint.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/hopwire/internal.h"

namespace tessel::hopwire {

using detail::logger;

namespace {

// Connection requests are one byte with one descriptor: the listener's end
// of a socket pair the client made.
constexpr char kConnectByte = 'c';

bool isSeqpacketUnixSocket(int fd) {
    int type = 0, domain = 0;
    socklen_t len = sizeof(type);
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET) return false;
    len = sizeof(domain);
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_UNIX) return false;
    return true;
}

} // namespace

AnonymousListenerPtr AnonymousListener::create(dispatch::QueuePtr queue) {
    if (!queue) queue = dispatch::Queue::global();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        logger().error("Cannot make an anonymous Hopwire listener: %{public}s", std::strerror(errno));
        return nullptr;
    }
    auto listener = AnonymousListenerPtr(new AnonymousListener(queue));
    listener->inbound_ = UniqueFd(fds[0]);
    // Nothing is ever read from the endpoint's own end, so nobody can
    // answer a client through it.
    ::shutdown(fds[1], SHUT_RD);
    listener->endpoint_ = Fd::adopt(UniqueFd(fds[1]));
    if (!listener->endpoint_) return nullptr;
    listener->source_ = dispatch::Source::createRead(listener->inbound_.get(), queue);
    std::weak_ptr<AnonymousListener> weak = listener;
    listener->source_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->drain();
    });
    return listener;
}

AnonymousListener::~AnonymousListener() {
    std::lock_guard lock(mu_);
    if (source_ && !cancelled_) {
        // The descriptor must outlive the source: the cancel handler owns it.
        auto fd = std::make_shared<UniqueFd>(std::move(inbound_));
        source_->setEventHandler({});
        source_->setCancelHandler([fd] {});
        if (!resumed_) source_->activate();
        source_->cancel();
    }
}

void AnonymousListener::setEventHandler(ListenerEventHandler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
}

void AnonymousListener::resume() {
    std::lock_guard lock(mu_);
    if (resumed_ || cancelled_) return;
    resumed_ = true;
    source_->activate();
}

void AnonymousListener::cancel() {
    ListenerEventHandler handler;
    {
        std::lock_guard lock(mu_);
        if (cancelled_) return;
        cancelled_ = true;
        // Dropping our copy of the endpoint and the inbound end makes every
        // later connect fail at once on the client's side.
        endpoint_ = nullptr;
        auto fd = std::make_shared<UniqueFd>(std::move(inbound_));
        source_->setCancelHandler([fd] {});
        if (!resumed_) source_->activate();
        source_->cancel();
        handler = std::move(handler_);
    }
    if (handler) {
        queue_->async([handler] { handler(ListenerEvent{nullptr, Error::make(Error::kConnectionInvalid, "listener cancelled")}); });
    }
}

Ref<Fd> AnonymousListener::endpoint() const {
    std::lock_guard lock(mu_);
    return endpoint_;
}

size_t AnonymousListener::acceptedCount() const {
    std::lock_guard lock(mu_);
    return accepted_;
}

void AnonymousListener::drain() {
    for (;;) {
        ListenerEventHandler handler;
        int inbound;
        {
            std::lock_guard lock(mu_);
            if (cancelled_ || !inbound_) return;
            handler = handler_;
            inbound = inbound_.get();
        }
        char byte = 0;
        iovec iov{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        ssize_t n = ::recvmsg(inbound, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            return; // drained (EAGAIN) or gone
        }
        std::vector<UniqueFd> received;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const int* fds = reinterpret_cast<const int*>(CMSG_DATA(c));
            for (size_t i = 0; i < count; ++i) received.emplace_back(fds[i]);
        }
        // A request is exactly one byte with exactly one connected seqpacket
        // socket; anything else is dropped with what came with it.
        if (n != 1 || byte != kConnectByte || (msg.msg_flags & MSG_CTRUNC) || received.size() != 1 ||
            !isSeqpacketUnixSocket(received[0].get())) {
            logger().error("Anonymous Hopwire listener dropped a malformed connection request");
            continue;
        }
        auto connection = Connection::createWithSocket(std::move(received[0]), queue_);
        if (!connection) continue;
        {
            std::lock_guard lock(mu_);
            ++accepted_;
        }
        if (handler) handler(ListenerEvent{connection, nullptr});
    }
}

bool isEndpoint(const Ref<Object>& value) {
    auto fd = prim::cast<Fd>(value);
    return fd && isSeqpacketUnixSocket(fd->get());
}

bool detail::sendEndpointRequest(int endpointFd, char byte, int fd) {
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    ssize_t n;
    do {
        n = ::sendmsg(endpointFd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

ConnectionPtr connectToEndpoint(const Ref<Object>& endpoint, dispatch::QueuePtr targetQueue) {
    if (!isEndpoint(endpoint)) return nullptr;
    auto fd = prim::cast<Fd>(endpoint);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    UniqueFd ours(pair[0]), theirs(pair[1]);
    const bool sent = detail::sendEndpointRequest(fd->get(), kConnectByte, theirs.get());
    if (!sent) logger().info("Hopwire endpoint refused a connection: %{public}s", std::strerror(errno));
    // Closing our copy of their end either leaves the listener the only
    // holder or, when the request never went, ends the connection at once:
    // it shows as invalid, like a listener that went away.
    theirs.reset();
    return Connection::createWithSocket(std::move(ours), std::move(targetQueue));
}

} // namespace tessel::hopwire
