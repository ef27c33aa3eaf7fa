#include "platform/deviceports/user_client.h"

#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/deviceports/internal.h"

namespace tessel::deviceports {

namespace detail {
const log::Logger& userClientLog() {
    static const log::Logger l("com.tessel.deviceports", "UserClient");
    return l;
}
} // namespace detail

using namespace detail;

// ---- MemoryMapping ----------------------------------------------------------

MemoryMapping::MemoryMapping(MemoryMapping&& o) noexcept
    : address_(std::exchange(o.address_, nullptr)), size_(std::exchange(o.size_, 0)) {}

MemoryMapping& MemoryMapping::operator=(MemoryMapping&& o) noexcept {
    if (this != &o) {
        if (address_) ::munmap(address_, size_);
        address_ = std::exchange(o.address_, nullptr);
        size_ = std::exchange(o.size_, 0);
    }
    return *this;
}

MemoryMapping::~MemoryMapping() {
    if (address_) ::munmap(address_, size_);
}

// ---- Connection -------------------------------------------------------------

struct UserClient::Impl {
    UniqueFd fd;
    std::string endpoint;
    std::mutex sendMutex;

    struct Pending {
        bool done = false;
        wire::Body reply;
        UniqueFd fd;
    };

    std::mutex mutex;
    std::condition_variable cv;
    std::unordered_map<uint32_t, std::shared_ptr<Pending>> pending;
    uint32_t nextRequest = 1;
    bool closed = false;
    bool dead = false;
    Return deadStatus = kReturnNotResponding;
    uint64_t clientId = 0;
    // Someone is reading the socket: the reader thread, or a caller
    // reading for its own reply, which so needs no hand-off from the
    // reader thread. One at a time, so that what arrives is handed on in
    // the order sent.
    bool reading = false;
    // The reader thread waits for input in `poller` (level-triggered).
    // While a caller reads for its reply the socket's input is not watched
    // there (`watched`), so the reader thread does not wake for that reply;
    // an end of the connection still wakes it.
    UniqueFd poller;
    bool watched = true;

    Target target;
    std::function<void(const DriverNotification&)> handler;
    std::shared_ptr<std::atomic<bool>> handlerLive;

    std::thread reader;

    void die(Return status) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!dead) {
            dead = true;
            deadStatus = status;
        }
        cv.notify_all();
    }

    // Reads one message and hands it on: a notification to the handler, a
    // reply to its caller. `wait`: blocks until one comes; otherwise
    // returns at once when none waits. The caller is the reader. False
    // when the connection ended.
    bool readOne(bool wait) {
        // The reader's own; one reader per thread at a time.
        thread_local std::vector<uint8_t> buffer;
        bool truncated = false;
        UniqueFd received;
        ssize_t n = receiveMessage(fd.get(), buffer, wire::kMaxFrameSize, truncated, &received,
                                   wait ? 0 : MSG_DONTWAIT);
        if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) {
            die(kReturnNotResponding);
            return false;
        }
        wire::DecodeError err = wire::DecodeError::None;
        auto frame = truncated ? std::nullopt : wire::decode(buffer, &err);
        if (!frame) {
            userClientLog().error("driver %{public}s sent a malformed frame (%{public}s); connection dropped",
                                  endpoint, truncated ? "too large" : wire::decodeErrorName(err));
            die(kReturnIPCError);
            ::shutdown(fd.get(), SHUT_RDWR);
            return false;
        }
        if (auto* note = std::get_if<wire::Notification>(&frame->body)) {
            deliver(*note);
            return true;
        }
        std::lock_guard<std::mutex> lock(mutex);
        auto it = pending.find(frame->requestId);
        if (it == pending.end()) return true; // the caller gave up (time-out)
        it->second->reply = std::move(frame->body);
        it->second->fd = std::move(received);
        it->second->done = true;
        pending.erase(it);
        cv.notify_all();
        return true;
    }

    void watchLocked(bool input) {
        if (input == watched) return;
        epoll_event ev{};
        ev.events = input ? EPOLLIN : 0u;
        if (::epoll_ctl(poller.get(), EPOLL_CTL_MOD, fd.get(), &ev) == 0) watched = input;
    }

    // Makes the caller the reader (under `mutex`), when nobody reads.
    bool startReadingLocked() {
        if (reading) return false;
        reading = true;
        watchLocked(false);
        return true;
    }

    // The reader lets go (under `mutex`); what waits is the reader
    // thread's again.
    void stopReadingLocked() {
        reading = false;
        watchLocked(true);
        cv.notify_all();
    }

    // Reads what nobody else reads: notifications, and replies while no
    // caller reads for its own.
    void readLoop() {
        for (;;) {
            epoll_event ev{};
            int n = ::epoll_wait(poller.get(), &ev, 1, -1);
            if (n < 0 && errno != EINTR) {
                die(kReturnNotResponding);
                return;
            }
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (closed || dead) return;
                if (n <= 0) continue;
                if (reading) {
                    // A caller reads what came (or the connection ended
                    // under it); once it lets go, what is left shows again.
                    cv.wait(lock, [&] { return !reading || closed || dead; });
                    continue;
                }
                reading = true;
            }
            bool alive = readOne(false);
            std::lock_guard<std::mutex> lock(mutex);
            reading = false;
            cv.notify_all();
            if (!alive) return;
        }
    }

    void deliver(wire::Notification& note) {
        std::function<void(const DriverNotification&)> h;
        Target t;
        std::shared_ptr<std::atomic<bool>> live;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!handler || closed) return;
            h = handler;
            t = target;
            live = handlerLive;
        }
        auto n = std::make_shared<DriverNotification>();
        n->type = note.type;
        n->scalars = std::move(note.scalars);
        n->data = std::move(note.data);
        t.submit([h = std::move(h), n, live] {
            if (live->load()) h(*n);
        });
    }

    // Sends `body` and waits for its reply (until `deadline`, when given).
    // Without a deadline the caller reads the socket itself while nobody
    // else does, handing on what comes before its reply; it takes the
    // socket before the request goes, so that its reply reaches no other
    // reader first.
    Return transact(wire::Body body, wire::Body& reply, UniqueFd* fdOut,
                    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
        auto p = std::make_shared<Pending>();
        uint32_t id;
        bool mine = false; // this caller reads the socket
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed) return kReturnNotOpen;
            if (dead) return deadStatus;
            id = nextRequest++;
            if (nextRequest == 0) nextRequest = 1;
            pending[id] = p;
            if (!deadline) mine = startReadingLocked();
        }
        auto forget = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            pending.erase(id);
            if (mine) stopReadingLocked();
        };
        auto bytes = wire::encode(wire::Frame{id, std::move(body)});
        if (bytes.empty()) {
            forget();
            return kReturnMessageTooLarge;
        }
        bool sent;
        {
            std::lock_guard<std::mutex> lock(sendMutex);
            sent = sendMessage(fd.get(), bytes);
        }
        if (!sent) {
            forget();
            std::lock_guard<std::mutex> lock(mutex);
            return closed ? kReturnNotOpen : kReturnNotResponding;
        }
        std::unique_lock<std::mutex> lock(mutex);
        auto ready = [&] { return p->done || closed || dead; };
        if (deadline) {
            if (!cv.wait_until(lock, *deadline, ready)) {
                pending.erase(id);
                return kReturnTimeout;
            }
        } else {
            while (!ready()) {
                if (!mine && !(mine = startReadingLocked())) {
                    cv.wait(lock, [&] { return ready() || !reading; });
                    continue;
                }
                lock.unlock();
                readOne(true);
                lock.lock();
            }
            if (mine) stopReadingLocked();
        }
        if (!p->done) {
            pending.erase(id);
            return closed ? kReturnNotOpen : deadStatus;
        }
        reply = std::move(p->reply);
        if (fdOut) *fdOut = std::move(p->fd);
        return kReturnSuccess;
    }

    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed) return;
            closed = true;
            if (handlerLive) handlerLive->store(false);
            cv.notify_all();
        }
        if (fd) ::shutdown(fd.get(), SHUT_RDWR);
        if (reader.joinable()) {
            if (reader.get_id() == std::this_thread::get_id())
                reader.detach();
            else
                reader.join();
        }
    }
};

Return UserClient::open(const Entry& service, uint32_t type, std::shared_ptr<UserClient>* out,
                        std::chrono::milliseconds openTimeout) {
    if (type == kInterestConnectionType) return kReturnBadArgument;
    return openInternal(service, type, out, openTimeout);
}

Return UserClient::openInternal(const Entry& service, uint32_t type, std::shared_ptr<UserClient>* out,
                                std::chrono::milliseconds openTimeout) {
    if (!out || !service.valid()) return kReturnBadArgument;
    out->reset();
    std::string endpoint = service.endpoint();
    if (endpoint.empty()) return kReturnUnsupported;
    auto impl = std::make_shared<Impl>();
    impl->endpoint = endpoint;
    impl->fd = connectSeqpacket(endpointSocketPath(endpoint));
    if (!impl->fd) {
        userClientLog().info("no driver serves %{public}s: %{public}s", endpoint, std::strerror(errno));
        return kReturnNotResponding;
    }
    sizeBuffers(impl->fd.get());
    impl->poller.reset(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event ev{};
    ev.events = EPOLLIN;
    if (!impl->poller || ::epoll_ctl(impl->poller.get(), EPOLL_CTL_ADD, impl->fd.get(), &ev) != 0) {
        userClientLog().error("cannot watch the connection to %{public}s: %{public}s", endpoint, std::strerror(errno));
        return kReturnNoResources;
    }
    Impl* raw = impl.get();
    impl->reader = std::thread([raw] { raw->readLoop(); });

    wire::Body reply;
    Return r = impl->transact(wire::Open{type, service.name()}, reply, nullptr,
                              std::chrono::steady_clock::now() + openTimeout);
    if (r == kReturnSuccess) {
        auto* o = std::get_if<wire::OpenReply>(&reply);
        if (!o)
            r = kReturnIPCError;
        else if (o->status != kReturnSuccess)
            r = o->status;
        else
            impl->clientId = o->clientId;
    }
    if (r != kReturnSuccess) {
        impl->close();
        return r;
    }
    auto uc = std::shared_ptr<UserClient>(new UserClient());
    uc->impl_ = std::move(impl);
    uc->service_ = service;
    *out = std::move(uc);
    return kReturnSuccess;
}

UserClient::~UserClient() {
    if (impl_) impl_->close();
}

CallResult UserClient::call(uint32_t selector, std::span<const uint64_t> scalars, std::span<const uint8_t> structure,
                            uint32_t scalarOutputMax, uint32_t structureOutputMax) {
    CallResult result;
    if (scalars.size() > kMaxScalarCount || structure.size() > kMaxStructureSize || scalarOutputMax > kMaxScalarCount ||
        structureOutputMax > kMaxStructureSize) {
        result.status = kReturnMessageTooLarge;
        return result;
    }
    wire::Call c;
    c.selector = selector;
    c.scalars.assign(scalars.begin(), scalars.end());
    c.structure.assign(structure.begin(), structure.end());
    c.scalarOutputMax = scalarOutputMax;
    c.structureOutputMax = structureOutputMax;
    wire::Body reply;
    result.status = impl_->transact(std::move(c), reply, nullptr);
    if (result.status != kReturnSuccess) return result;
    auto* r = std::get_if<wire::CallReply>(&reply);
    if (!r || r->scalars.size() > scalarOutputMax || r->structure.size() > structureOutputMax) {
        result.status = kReturnIPCError;
        return result;
    }
    result.status = r->status;
    result.scalars = std::move(r->scalars);
    result.structure = std::move(r->structure);
    return result;
}

Return UserClient::callMethod(uint32_t selector, const uint64_t* scalarInput, uint32_t scalarInputCount,
                              const void* structureInput, size_t structureInputSize, uint64_t* scalarOutput,
                              uint32_t* scalarOutputCount, void* structureOutput, size_t* structureOutputSize) {
    if ((scalarInputCount && !scalarInput) || (structureInputSize && !structureInput)) return kReturnBadArgument;
    uint32_t scalarCap = scalarOutputCount ? *scalarOutputCount : 0;
    size_t structCap = structureOutputSize ? *structureOutputSize : 0;
    if ((scalarCap && !scalarOutput) || (structCap && !structureOutput)) return kReturnBadArgument;
    if (structCap > kMaxStructureSize) structCap = kMaxStructureSize; // a large buffer is fine; only this much can come
    auto r = call(selector, std::span<const uint64_t>(scalarInput, scalarInputCount),
                  std::span<const uint8_t>(static_cast<const uint8_t*>(structureInput), structureInputSize), scalarCap,
                  static_cast<uint32_t>(structCap));
    if (scalarOutputCount) *scalarOutputCount = static_cast<uint32_t>(r.scalars.size());
    if (structureOutputSize) *structureOutputSize = r.structure.size();
    if (!r.scalars.empty()) std::memcpy(scalarOutput, r.scalars.data(), r.scalars.size() * sizeof(uint64_t));
    if (!r.structure.empty()) std::memcpy(structureOutput, r.structure.data(), r.structure.size());
    return r.status;
}

void UserClient::setNotificationHandler(Target target, std::function<void(const DriverNotification&)> handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->handlerLive) impl_->handlerLive->store(false);
    impl_->handlerLive = std::make_shared<std::atomic<bool>>(true);
    impl_->target = target.valid() ? std::move(target) : Target();
    impl_->handler = impl_->target.valid() ? std::move(handler) : nullptr;
}

Return UserClient::mapMemory(uint32_t memoryType, MemoryMapping* out) {
    if (!out) return kReturnBadArgument;
    wire::Body reply;
    UniqueFd memFd;
    Return r = impl_->transact(wire::MapMemory{memoryType}, reply, &memFd);
    if (r != kReturnSuccess) return r;
    auto* m = std::get_if<wire::MapMemoryReply>(&reply);
    if (!m) return kReturnIPCError;
    if (m->status != kReturnSuccess) return m->status;
    // Mapping past the end of the object would fault on first touch.
    struct stat st {};
    if (!memFd || m->size == 0 || ::fstat(memFd.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) < m->size)
        return kReturnIPCError;
    void* p = ::mmap(nullptr, static_cast<size_t>(m->size), PROT_READ | PROT_WRITE, MAP_SHARED, memFd.get(), 0);
    if (p == MAP_FAILED) return kReturnNoMemory;
    MemoryMapping mapping;
    mapping.address_ = p;
    mapping.size_ = static_cast<size_t>(m->size);
    *out = std::move(mapping);
    return kReturnSuccess;
}

void UserClient::close() { impl_->close(); }

bool UserClient::isOpen() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return !impl_->closed && !impl_->dead;
}

uint64_t UserClient::clientId() const { return impl_->clientId; }
const Entry& UserClient::service() const { return service_; }

} // namespace tessel::deviceports
