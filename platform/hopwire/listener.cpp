/*
 * Accepts connections on a service's checked-in socket and delivers them, and errors, through a
 * mailbox bound to the listener's queue. The first resume registers the socket with the I/O loop;
 * readiness events then accept connections in batches. Cancelling or failing closes the socket and
 * posts one final event, whose completion drops the reference that kept the listener alive. A
 * separate helper accepts from a given descriptor and wires the new connections to two callbacks.
 */
#include <sys/epoll.h>
#include <sys/socket.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/hopwire/hopwire.h"
#include "platform/hopwire/internal.h"
#include "platform/base/unix_socket.h"
#include "platform/warden/warden.h"

namespace tessel::hopwire {

using detail::IoLoop;
using detail::logger;

namespace {
constexpr int kAcceptBudget = 64;
}

struct Listener::Impl : detail::IoHandler, std::enable_shared_from_this<Listener::Impl> {
    Impl(std::string name, UniqueFd socket, dispatch::QueuePtr queue)
        : serviceName(std::move(name)), fd(std::move(socket)),
          mailbox(std::make_shared<detail::Mailbox<ListenerEvent>>(std::move(queue))) {}

    const std::string serviceName;
    std::mutex mu;
    UniqueFd fd;
    uint64_t ioToken = 0;
    bool activated = false;
    bool cancelled = false;
    bool retryScheduled = false;
    const std::shared_ptr<detail::Mailbox<ListenerEvent>> mailbox;
    // Weak, because the Listener owns this Impl; a strong reference would form a cycle.
    std::weak_ptr<Listener> owner;

    void onIo(uint32_t events) override {
        if (!(events & (EPOLLIN | EPOLLERR | EPOLLHUP))) return;
        std::lock_guard lock(mu);
        // An event fetched before remove() can still arrive afterwards. During activation the
        // caller holds mu, so an early event waits until ioToken is stored.
        if (cancelled || !ioToken) return;
        // The watch is edge-triggered, so connections left in the backlog bring no new event by
        // themselves. With 100 waiting, this call takes 64 and kicks; the next takes 36 and stops
        // at EAGAIN. Interrupted and aborted tries use up budget too.
        for (int i = 0; i < kAcceptBudget; ++i) {
            int s = ::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (s < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                int e = errno;
                logger().error("Hopwire listener \"%{public}s\" cannot accept: %{public}s", serviceName, std::strerror(e));
                mailbox->post(ListenerEvent{nullptr, Error::make(Error::kConnectionInterrupted,
                                                                 std::string("cannot accept: ") + std::strerror(e))});
                // Out of descriptors, most likely: try again a little later
                // rather than spin.
                scheduleRetryLocked(std::chrono::milliseconds(100));
                return;
            }
            auto c = detail::makeAcceptedConnection(UniqueFd(s), serviceName, mailbox->queue());
            mailbox->post(ListenerEvent{std::move(c), nullptr});
        }
        // More may be waiting; let other sockets have their turn first.
        IoLoop::instance().kick(ioToken);
    }

    void scheduleRetryLocked(dispatch::Duration delay) {
        // One timer at a time, so repeated failures do not pile up retries.
        if (retryScheduled) return;
        retryScheduled = true;
        // Weak, so a pending timer does not keep a dropped listener's state alive. The kick makes
        // a loop thread do the accepting.
        dispatch::Queue::global()->asyncAfter(delay, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->mu);
            self->retryScheduled = false;
            if (self->ioToken) IoLoop::instance().kick(self->ioToken);
        });
    }

    void activateLocked() {
        activated = true;
        if (cancelled) return;
        // From here the listener survives its creator dropping it. Held before add(), since a
        // failed add() goes to failLocked(), whose final event releases this entry.
        detail::KeepAlive::instance().hold(this, owner.lock());
        ioToken = IoLoop::instance().add(fd.get(), shared_from_this());
        if (!ioToken) {
            int e = errno;
            failLocked(std::string("cannot watch the socket: ") + std::strerror(e));
        }
    }

    void failLocked(const std::string& reason) {
        // The first reason wins; later calls post nothing.
        if (cancelled) return;
        cancelled = true;
        // Deregistered while the descriptor is still open: once closed, its number can be reused
        // by another socket.
        if (ioToken) IoLoop::instance().remove(ioToken, fd.get());
        ioToken = 0;
        fd.reset();
        mailbox->postFinal(ListenerEvent{nullptr, Error::make(Error::kConnectionInvalid, reason)},
                           [weak = weak_from_this()] {
                               // Releasing may destroy the Listener, whose destructor takes mu, so
                               // this must run without mu held.
                               if (auto impl = weak.lock()) detail::KeepAlive::instance().release(impl.get());
                           },
                           false);
    }
};

ListenerPtr Listener::create(std::string serviceName, dispatch::QueuePtr queue, int* status) {
    UniqueFd socket;
    auto st = warden::checkIn(serviceName, &socket);
    if (status) *status = st;
    if (st != warden::kSuccess || !socket) {
        logger().error("Cannot check in Hopwire service \"%{public}s\": %{public}s", serviceName, warden::statusText(st));
        return nullptr;
    }
    // The socket is ours now; accepting must never block the I/O thread.
    int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags >= 0) ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
    auto impl = std::make_shared<Impl>(std::move(serviceName), std::move(socket), std::move(queue));
    ListenerPtr l(new Listener(impl));
    impl->owner = l;
    return l;
}

Listener::~Listener() {
    {
        std::lock_guard lock(impl_->mu);
        // Set directly rather than through failLocked(), so destruction posts no final event.
        impl_->cancelled = true;
        if (impl_->ioToken) IoLoop::instance().remove(impl_->ioToken, impl_->fd.get());
        impl_->ioToken = 0;
        impl_->fd.reset();
    }
    impl_->mailbox->close();
}

const std::string& Listener::serviceName() const { return impl_->serviceName; }

void Listener::setEventHandler(ListenerEventHandler handler) { impl_->mailbox->setHandler(std::move(handler)); }

void Listener::resume() {
    std::lock_guard lock(impl_->mu);
    // Activation happens once, on the first resume; later resumes only reach the mailbox.
    if (!impl_->activated) impl_->activateLocked();
    if (!impl_->mailbox->resume())
        logger().error("Hopwire listener \"%{public}s\" resumed more often than suspended", impl_->serviceName);
}

// Pauses delivery only: the socket stays registered, so connections are still accepted and posted
// meanwhile.
void Listener::suspend() { impl_->mailbox->suspend(); }

void Listener::cancel() {
    std::lock_guard lock(impl_->mu);
    impl_->failLocked("cancelled");
}

void acceptConnections(int listenFd, const dispatch::QueuePtr& queue, const ConnectionMessageHandler& message,
                       const ConnectionClosedHandler& closed) {
    for (;;) {
        UniqueFd fd = net::acceptUnix(listenFd);
        if (!fd) return;
        auto c = Connection::createWithSocket(std::move(fd), queue);
        Connection* raw = c.get();
        // Weak: the connection keeps its handler until its last event.
        std::weak_ptr<Connection> weakConnection = c;
        c->setEventHandler([message, closed, raw, weakConnection](const Ref<Object>& event) {
            // A Dictionary goes to message only while the connection still exists; every other
            // event goes to closed, with the plain pointer.
            if (auto m = prim::cast<Dictionary>(event)) {
                if (auto connection = weakConnection.lock()) message(*connection, *m);
                return;
            }
            closed(raw);
        });
        c->resume();
    }
}

} // namespace tessel::hopwire
