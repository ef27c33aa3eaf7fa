#include "platform/deviceports/driver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/unix_socket.h"
#include "platform/deviceports/internal.h"
#include "platform/primlib/plist.h"

namespace tessel::deviceports {

namespace detail {
const log::Logger& driverLog() {
    static const log::Logger l("com.tessel.deviceports", "Driver");
    return l;
}
} // namespace detail

using namespace detail;
namespace fs = std::filesystem;

namespace {

struct Client {
    ClientInfo info;
    UniqueFd fd;
    bool opened = false;
    bool interest = false;
    std::mutex sendMutex;
    bool gone = false; // set (under sendMutex) before the descriptor closes
};

// Sends one frame to a client; false when it is gone or does not read.
bool sendFrame(Client& c, const wire::Frame& frame, int attachFd = -1, int timeoutMs = 1000) {
    auto bytes = wire::encode(frame);
    if (bytes.empty()) return false;
    std::lock_guard<std::mutex> lock(c.sendMutex);
    if (c.gone) return false;
    if (sendMessage(c.fd.get(), bytes, attachFd, timeoutMs)) return true;
    // A client that cannot take its reply is broken; the server thread
    // sees the shutdown and drops it.
    if (errno == EAGAIN) ::shutdown(c.fd.get(), SHUT_RDWR);
    return false;
}

bool validEndpoint(std::string_view e) { return e.size() <= 200 && paths::isSafeComponent(e); }

bool validParent(std::string_view p) {
    return p.starts_with("/") || p.starts_with("IOService:/") || p.starts_with("IODeviceTree:/");
}

} // namespace

// ---- ServiceDefinition ------------------------------------------------------------

prim::Ref<prim::Dictionary> ServiceDefinition::toDictionary() const {
    auto d = prim::Dictionary::make();
    d->set("name", name);
    if (!className.empty()) d->set("class", className);
    if (!superclasses.empty()) {
        auto a = prim::Array::make();
        for (const auto& s : superclasses) a->append(s);
        d->set("superclasses", a);
    }
    if (!bundle.empty()) d->set("bundle", bundle);
    d->set("parent", parent.empty() ? std::string("/") : parent);
    if (!endpoint.empty()) d->set("endpoint", endpoint);
    if (properties) d->set("properties", prim::deepCopy(properties));
    return d;
}

// ---- PendingReply -----------------------------------------------------------

struct PendingReply::State {
    std::weak_ptr<Client> client;
    ClientInfo info;
    uint32_t requestId = 0;
    uint32_t scalarOutputMax = 0;
    uint32_t structureOutputMax = 0;
    std::atomic<bool> done{false};

    void send(Return status, MethodOutput output) {
        if (done.exchange(true)) return;
        auto c = client.lock();
        if (!c) return;
        wire::CallReply r;
        r.status = status;
        if (output.scalars.size() > scalarOutputMax || output.structure.size() > structureOutputMax) {
            if (status == kReturnSuccess) r.status = kReturnOverrun;
        } else {
            r.scalars = std::move(output.scalars);
            r.structure = std::move(output.structure);
        }
        if (!sendFrame(*c, wire::Frame{requestId, std::move(r)}))
            driverLog().error("reply to client %llu (pid %d) could not be sent", info.id, info.pid);
    }
    ~State() {
        if (!done) send(kReturnNoCompletion, {});
    }
};

void PendingReply::complete(Return status, MethodOutput output) const {
    if (state_) state_->send(status, std::move(output));
}

const ClientInfo& PendingReply::client() const {
    static const ClientInfo none;
    return state_ ? state_->info : none;
}

// ---- Server -----------------------------------------------------------------

struct DriverServer::Impl {
    std::string endpoint;

    mutable std::mutex mutex;
    std::map<uint64_t, std::shared_ptr<Client>> clients;
    std::unordered_map<uint32_t, MethodDefinition> methods;
    std::function<Return(const ClientInfo&, uint32_t)> openHandler;
    std::function<void(const ClientInfo&)> closeHandler;
    std::function<Return(const ClientInfo&, uint32_t, UniqueFd&, uint64_t&)> memoryHandler;
    std::vector<ServiceDefinition> services;
    bool running = false;

    UniqueFd lockFd, listenFd, wakeFd;
    std::thread thread;
    std::atomic<bool> stopping{false};
    uint64_t nextClientId = 1;
    // Which start of this process's servers published the services: a
    // service published again after a stop is a new service, with
    // properties of its own, as one of a restarted driver is.
    uint64_t instance = 0;

    void writePublished() {
        std::vector<ServiceDefinition> copy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            copy = services;
        }
        fs::path path = publishedServicesPath(endpoint);
        if (copy.empty()) {
            ::unlink(path.c_str());
        } else {
            auto d = prim::Dictionary::make();
            d->set("pid", static_cast<int64_t>(::getpid()));
            d->set("startTime", static_cast<int64_t>(process::startTime(::getpid()).value_or(0)));
            d->set("instance", static_cast<int64_t>(instance));
            d->set("endpoint", endpoint);
            auto arr = prim::Array::make();
            for (const auto& s : copy) arr->append(s.toDictionary());
            d->set("services", arr);
            auto w = prim::writePlistFile(path, *d, prim::PlistFormat::Binary);
            if (!w) driverLog().error("cannot publish the services of %{public}s: %{public}s", endpoint,
                                      w.error()->description());
        }
        invalidateSnapshot();
        pokeWatcher();
    }

    void drop(const std::shared_ptr<Client>& c) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            clients.erase(c->info.id);
        }
        {
            std::lock_guard<std::mutex> lock(c->sendMutex);
            c->gone = true;
            c->fd.reset();
        }
        std::function<void(const ClientInfo&)> h;
        {
            std::lock_guard<std::mutex> lock(mutex);
            h = closeHandler;
        }
        if (c->opened && !c->interest && h) h(c->info);
    }

    void accept() {
        for (;;) {
            int raw = ::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (raw < 0) {
                if (errno == EINTR) continue;
                return; // EAGAIN, or a transient failure: poll tells us again
            }
            auto c = std::make_shared<Client>();
            c->fd.reset(raw);
            sizeBuffers(raw);
            auto cred = net::peerCredentials(raw);
            if (!cred) continue; // cannot tell who it is: refuse
            std::lock_guard<std::mutex> lock(mutex);
            c->info.id = nextClientId++;
            c->info.pid = cred->pid;
            c->info.uid = cred->uid;
            c->info.gid = cred->gid;
            clients[c->info.id] = c;
        }
    }

    void reply(Client& c, uint32_t id, Return status, MethodOutput out = {}, uint32_t scalarMax = 0,
               uint32_t structMax = 0) {
        wire::CallReply r;
        r.status = status;
        if (out.scalars.size() > scalarMax || out.structure.size() > structMax) {
            if (status == kReturnSuccess) r.status = kReturnOverrun;
        } else {
            r.scalars = std::move(out.scalars);
            r.structure = std::move(out.structure);
        }
        sendFrame(c, wire::Frame{id, std::move(r)});
    }

    void handleCall(const std::shared_ptr<Client>& c, uint32_t id, wire::Call& call) {
        if (!c->opened) return reply(*c, id, kReturnNotOpen);
        if (c->interest) return reply(*c, id, kReturnNotPermitted);
        MethodDefinition def;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = methods.find(call.selector);
            if (it == methods.end()) return reply(*c, id, kReturnUnsupported);
            def = it->second;
        }
        bool scalarsFit = def.scalarInputs == kAnyScalarCount || call.scalars.size() == def.scalarInputs;
        if (!scalarsFit || call.structure.size() > def.structureInputMax) return reply(*c, id, kReturnBadArgument);
        MethodCall mc;
        mc.client = c->info;
        mc.selector = call.selector;
        mc.scalars = std::move(call.scalars);
        mc.structure = std::move(call.structure);
        mc.scalarOutputMax = call.scalarOutputMax;
        mc.structureOutputMax = call.structureOutputMax;
        if (def.asyncHandler) {
            PendingReply pr;
            pr.state_ = std::make_shared<PendingReply::State>();
            pr.state_->client = c;
            pr.state_->info = c->info;
            pr.state_->requestId = id;
            pr.state_->scalarOutputMax = call.scalarOutputMax;
            pr.state_->structureOutputMax = call.structureOutputMax;
            try {
                def.asyncHandler(mc, pr);
            } catch (const std::exception& e) {
                driverLog().error("method %u of %{public}s threw: %{public}s", call.selector, endpoint, e.what());
                pr.complete(kReturnInternalError);
            } catch (...) {
                pr.complete(kReturnInternalError);
            }
            return;
        }
        MethodOutput out;
        Return status;
        try {
            status = def.handler ? def.handler(mc, out) : kReturnUnsupported;
        } catch (const std::exception& e) {
            driverLog().error("method %u of %{public}s threw: %{public}s", call.selector, endpoint, e.what());
            status = kReturnInternalError;
            out = {};
        } catch (...) {
            status = kReturnInternalError;
            out = {};
        }
        reply(*c, id, status, std::move(out), call.scalarOutputMax, call.structureOutputMax);
    }

    void handleMap(Client& c, uint32_t id, uint32_t type) {
        std::function<Return(const ClientInfo&, uint32_t, UniqueFd&, uint64_t&)> h;
        {
            std::lock_guard<std::mutex> lock(mutex);
            h = memoryHandler;
        }
        wire::MapMemoryReply r;
        UniqueFd fd;
        uint64_t size = 0;
        if (!c.opened)
            r.status = kReturnNotOpen;
        else if (c.interest || !h)
            r.status = kReturnUnsupported;
        else
            r.status = h(c.info, type, fd, size);
        if (r.status == kReturnSuccess && (!fd || size == 0)) r.status = kReturnInternalError;
        if (r.status == kReturnSuccess) r.size = size;
        sendFrame(c, wire::Frame{id, r}, r.status == kReturnSuccess ? fd.get() : -1);
    }

    // False when the client must be dropped.
    bool handle(const std::shared_ptr<Client>& c, wire::Frame& frame) {
        if (auto* o = std::get_if<wire::Open>(&frame.body)) {
            wire::OpenReply r;
            r.clientId = c->info.id;
            if (c->opened) {
                r.status = kReturnStillOpen;
            } else if (o->type == kInterestConnectionType) {
                c->opened = c->interest = true;
                c->info.type = o->type;
            } else {
                std::function<Return(const ClientInfo&, uint32_t)> h;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    h = openHandler;
                }
                ClientInfo info = c->info;
                info.type = o->type;
                r.status = h ? h(info, o->type) : kReturnSuccess;
                if (r.status == kReturnSuccess) {
                    c->opened = true;
                    c->info.type = o->type;
                }
            }
            sendFrame(*c, wire::Frame{frame.requestId, r});
            return true;
        }
        if (auto* call = std::get_if<wire::Call>(&frame.body)) {
            handleCall(c, frame.requestId, *call);
            return true;
        }
        if (auto* m = std::get_if<wire::MapMemory>(&frame.body)) {
            handleMap(*c, frame.requestId, m->memoryType);
            return true;
        }
        // Replies and notifications go the other way.
        driverLog().error("client %llu (pid %d) of %{public}s sent a frame only a driver sends; dropped", c->info.id,
                          c->info.pid, endpoint);
        return false;
    }

    void readClient(const std::shared_ptr<Client>& c, std::vector<uint8_t>& buffer) {
        bool truncated = false;
        UniqueFd stray; // clients have no business sending descriptors
        ssize_t n = receiveMessage(c->fd.get(), buffer, wire::kMaxFrameSize, truncated, &stray);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) return drop(c);
        wire::DecodeError err = wire::DecodeError::None;
        auto frame = truncated ? std::nullopt : wire::decode(buffer, &err);
        if (!frame) {
            driverLog().error("client %llu (pid %d) of %{public}s sent a malformed frame (%{public}s); dropped",
                              c->info.id, c->info.pid, endpoint, truncated ? "too large" : wire::decodeErrorName(err));
            return drop(c);
        }
        if (!handle(c, *frame)) drop(c);
    }

    void loop() {
        std::vector<uint8_t> buffer;
        // Kept from one wait to the next, so that a request costs no allocation.
        std::vector<std::shared_ptr<Client>> snapshot;
        std::vector<pollfd> fds;
        while (!stopping) {
            snapshot.clear();
            fds.clear();
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (auto& [id, c] : clients) snapshot.push_back(c);
            }
            fds.push_back({wakeFd.get(), POLLIN, 0});
            fds.push_back({listenFd.get(), POLLIN, 0});
            for (auto& c : snapshot) fds.push_back({c->fd.get(), POLLIN, 0});
            int rc = ::poll(fds.data(), fds.size(), -1);
            if (rc < 0) {
                if (errno == EINTR) continue;
                driverLog().fault("poll failed: %{public}s", std::strerror(errno));
                return;
            }
            if (fds[0].revents) {
                uint64_t v;
                [[maybe_unused]] ssize_t ignored = ::read(wakeFd.get(), &v, sizeof v);
            }
            if (stopping) return;
            if (fds[1].revents & POLLIN) accept();
            for (size_t i = 0; i < snapshot.size(); ++i)
                if (fds[i + 2].revents) readClient(snapshot[i], buffer);
        }
    }
};

DriverServer::DriverServer(std::string endpoint) : impl_(std::make_shared<Impl>()) {
    impl_->endpoint = std::move(endpoint);
}

DriverServer::~DriverServer() { stop(); }

void DriverServer::setOpenHandler(std::function<Return(const ClientInfo&, uint32_t)> handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->openHandler = std::move(handler);
}

void DriverServer::setCloseHandler(std::function<void(const ClientInfo&)> handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->closeHandler = std::move(handler);
}

void DriverServer::registerMethod(MethodDefinition def) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->methods[def.selector] = std::move(def);
}

void DriverServer::setMemoryHandler(
    std::function<Return(const ClientInfo&, uint32_t, UniqueFd&, uint64_t&)> handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->memoryHandler = std::move(handler);
}

bool DriverServer::start() {
    Impl& d = *impl_;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.running) return true;
    }
    if (!validEndpoint(d.endpoint)) {
        driverLog().error("endpoint name \"%{public}s\" is not a safe file name", d.endpoint);
        return false;
    }
    paths::ensureDirectory(driversDir());
    d.lockFd = process::tryLockFile(driversDir() / (d.endpoint + ".lock"));
    if (!d.lockFd) {
        driverLog().error("another driver serves %{public}s", d.endpoint);
        return false;
    }
    d.listenFd = listenSeqpacket(endpointSocketPath(d.endpoint));
    d.wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!d.listenFd || !d.wakeFd) {
        driverLog().error("cannot serve %{public}s: %{public}s", d.endpoint, std::strerror(errno));
        d.listenFd.reset();
        d.wakeFd.reset();
        d.lockFd.reset();
        return false;
    }
    d.stopping = false;
    {
        static std::atomic<uint64_t> starts{0};
        std::lock_guard<std::mutex> lock(d.mutex);
        d.running = true;
        d.instance = ++starts;
    }
    d.writePublished();
    Impl* raw = impl_.get();
    d.thread = std::thread([raw] { raw->loop(); });
    driverLog().info("serving %{public}s", d.endpoint);
    return true;
}

void DriverServer::stop() {
    Impl& d = *impl_;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (!d.running) return;
        d.running = false;
    }
    d.stopping = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(d.wakeFd.get(), &one, sizeof one);
    if (d.thread.joinable()) d.thread.join();
    std::vector<std::shared_ptr<Client>> all;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        for (auto& [id, c] : d.clients) all.push_back(c);
    }
    for (auto& c : all) d.drop(c);
    ::unlink(endpointSocketPath(d.endpoint).c_str());
    ::unlink(publishedServicesPath(d.endpoint).c_str());
    invalidateSnapshot();
    pokeWatcher();
    d.listenFd.reset();
    d.wakeFd.reset();
    d.lockFd.reset();
}

bool DriverServer::running() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->running;
}

const std::string& DriverServer::endpoint() const { return impl_->endpoint; }

bool DriverServer::publishService(ServiceDefinition def) {
    if (def.name.size() > 255 || !paths::isSafeComponent(def.name)) return false;
    if (!def.endpoint.empty() && !validEndpoint(def.endpoint)) return false;
    if (def.parent.empty()) def.parent = "/";
    if (!validParent(def.parent)) return false;
    for (const auto& s : def.superclasses)
        if (s.empty()) return false;
    bool running;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->services.push_back(std::move(def));
        running = impl_->running;
    }
    if (running) impl_->writePublished();
    return true;
}

void DriverServer::unpublishServices() {
    bool running;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->services.clear();
        running = impl_->running;
    }
    if (running) impl_->writePublished();
}

namespace {
wire::Notification makeNotification(uint32_t type, std::vector<uint64_t>& scalars, std::vector<uint8_t>& data) {
    wire::Notification n;
    n.type = type;
    n.scalars = std::move(scalars);
    n.data = std::move(data);
    return n;
}
bool fits(const std::vector<uint64_t>& scalars, const std::vector<uint8_t>& data) {
    return scalars.size() <= kMaxScalarCount && data.size() <= kMaxStructureSize;
}
} // namespace

Return DriverServer::notify(uint64_t clientId, uint32_t type, std::vector<uint64_t> scalars, std::vector<uint8_t> data) {
    if (!fits(scalars, data)) return kReturnMessageTooLarge;
    std::shared_ptr<Client> c;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        auto it = impl_->clients.find(clientId);
        if (it == impl_->clients.end() || !it->second->opened || it->second->interest) return kReturnNotFound;
        c = it->second;
    }
    return sendFrame(*c, wire::Frame{0, makeNotification(type, scalars, data)}, -1, 100) ? kReturnSuccess
                                                                                         : kReturnNoSpace;
}

namespace {
void broadcast(DriverServer::Impl& d, bool interest, uint32_t type, std::vector<uint64_t>& scalars,
               std::vector<uint8_t>& data) {
    if (!fits(scalars, data)) return;
    std::vector<std::shared_ptr<Client>> targets;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        for (auto& [id, c] : d.clients)
            if (c->opened && c->interest == interest) targets.push_back(c);
    }
    wire::Frame f{0, makeNotification(type, scalars, data)};
    for (auto& c : targets) sendFrame(*c, f, -1, 100);
}
} // namespace

void DriverServer::notifyAll(uint32_t type, std::vector<uint64_t> scalars, std::vector<uint8_t> data) {
    broadcast(*impl_, false, type, scalars, data);
}

void DriverServer::messageInterested(uint32_t type, std::vector<uint64_t> scalars, std::vector<uint8_t> data) {
    broadcast(*impl_, true, type, scalars, data);
}

std::vector<ClientInfo> DriverServer::clients() const {
    std::vector<ClientInfo> out;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto& [id, c] : impl_->clients)
        if (c->opened && !c->interest) out.push_back(c->info);
    return out;
}

} // namespace tessel::deviceports
