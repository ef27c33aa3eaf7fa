/*
 * Accepts local socket connections on a background thread and passes them to a handler as shared
 * Connection objects, which guard their descriptor with a mutex. checkIn() obtains the listener
 * from warden and starts the thread; destroying the Service stops it through a pipe. The client
 * side connects by name or opens the device description file.
 */
#include "platform/hostlink/hostlink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/unix_socket.h"
#include "platform/deviceports/deviceports.h"
#include "platform/warden/warden.h"

namespace tessel::hostlink {

// The lock is held during ::send, so close() waits for a blocked send and cannot drop the
// descriptor under it. A short send also ends the connection, and later calls return false.
bool Connection::send(const void* bytes, size_t length) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!fd_) return false;
    for (;;) {
        ssize_t n = ::send(fd_.get(), bytes, length, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(length)) return true;
        if (n < 0 && errno == EINTR) continue;
        // The computer went away: the connection ends here.
        fd_.reset();
        return false;
    }
}

void Connection::close() {
    std::lock_guard<std::mutex> guard(mutex_);
    fd_.reset();
}

bool Connection::isOpen() {
    std::lock_guard<std::mutex> guard(mutex_);
    return bool(fd_);
}

int Service::checkIn(const std::string& name, AttachHandler onAttach, std::unique_ptr<Service>* out) {
    if (!out || !onAttach) return warden::kFailed;
    out->reset();
    if (!warden::launcherRunning()) return warden::kNoLauncher;
    UniqueFd listener;
    if (int st = warden::checkIn(name, &listener); st != warden::kSuccess) return st;
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return warden::kFailed;
    UniqueFd wakeRead(wake[0]);
    out->reset(new Service(std::move(listener), UniqueFd(wake[1]), std::move(onAttach)));
    Service* service = out->get();
    // The read end crosses into the thread as a plain int and is wrapped again there, so it closes
    // when run() returns.
    service->thread_ = std::thread([service, fd = wakeRead.release()] {
        UniqueFd owned(fd);
        service->run(owned.get());
    });
    return kSuccess;
}

Service::Service(UniqueFd listener, UniqueFd wake, AttachHandler onAttach)
    : listener_(std::move(listener)), wakeWrite_(std::move(wake)), onAttach_(std::move(onAttach)) {}

Service::~Service() {
    wakeWrite_.reset(); // the thread sees the pipe's end
    // Must follow the reset above: poll() in run() has no timeout, so joining first could wait
    // forever. A handler still running is waited for.
    if (thread_.joinable()) thread_.join();
}

void Service::run(int wakeRead) {
    for (;;) {
        pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        UniqueFd peer = net::acceptUnix(listener_.get());
        if (!peer) continue;
        net::setNonBlocking(peer.get(), false);
        onAttach_(std::make_shared<Connection>(std::move(peer)));
    }
}

int attach(const std::string& name, UniqueFd* connection) { return warden::connect(name, connection); }

int openDeviceConnection(std::unique_ptr<DeviceConnection>* out) {
    if (!out) return kAgentUnreachable;
    out->reset();
    UniqueFd record(::open(deviceports::descriptionPath().c_str(), O_RDONLY | O_CLOEXEC));
    if (!record) return kAgentUnreachable;
    *out = std::make_unique<DeviceConnection>(std::move(record));
    return kSuccess;
}

} // namespace tessel::hostlink
