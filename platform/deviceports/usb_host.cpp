#include "platform/deviceports/usb_host.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/deviceports/driver.h"
#include "platform/deviceports/user_client.h"

namespace tessel::deviceports::usb {

namespace {

// Method selectors of the device interface.
enum : uint32_t {
    kSelOpen = 0,
    kSelClose = 1,
    kSelConfigCount = 2,
    kSelConfig = 3,          // (index) -> value, alternate settings
    kSelInterface = 4,       // (index, k) -> number, alternate, class, subclass, protocol, endpoints
    kSelEndpoint = 5,        // (index, k, e) -> address, type, max packet, interval
    kSelSetConfig = 6,       // (value)
    kSelOpenInterface = 7,   // (number)
    kSelSetAlternate = 8,    // (number, alternate)
    kSelCloseInterface = 9,  // (number)
    kSelControl = 10,        // (type, request, value, index, length) + OUT data -> IN data
    kSelRead = 11,           // (address, capacity) -> bytes; waits for data
    kSelWrite = 12,          // (address) + bytes
    kSelIsochWrite = 13,     // (address, frame, lengths...) + bytes
    kSelFrameNumber = 14,    // -> frame
    kSelFrameListTime = 15,  // -> microseconds
};

constexpr uint32_t kControlWorker = 0x100;

// Runs one pipe's transfers in order on a thread of its own, since a user
// client call waits for its reply.
class Worker {
public:
    Worker() : thread_([this] { run(); }) {}
    ~Worker() { stop(); }
    void post(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }
    // Runs what is queued, then ends.
    void stop() {
        {
            std::lock_guard<std::mutex> g(mutex_);
            stopping_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

void complete(const Target& target, const TransferCompletion& completion, Return status, std::vector<uint8_t> bytes) {
    if (!completion) return;
    if (target.valid())
        target.submit([completion, status, bytes = std::move(bytes)]() mutable { completion(status, std::move(bytes)); });
    else
        completion(status, std::move(bytes));
}

const InterfaceDescriptor* findInterface(const ConfigurationDescriptor& c, uint8_t number, uint8_t alternate) {
    for (const auto& i : c.interfaces)
        if (i.number == number && i.alternate == alternate) return &i;
    return nullptr;
}

} // namespace

// ---- Host side --------------------------------------------------------------------------

struct Device::Impl {
    Entry service;
    std::shared_ptr<UserClient> client;
    mutable std::mutex mutex;
    Target target;
    bool open = false;
    bool haveConfig = false;
    ConfigurationDescriptor config;
    std::map<uint32_t, std::unique_ptr<Worker>> workers;
    bool closed = false;

    Worker* worker(uint32_t key) {
        std::lock_guard<std::mutex> g(mutex);
        if (closed) return nullptr;
        auto& w = workers[key];
        if (!w) w = std::make_unique<Worker>();
        return w.get();
    }
    Return simple(uint32_t selector, std::vector<uint64_t> in, std::vector<uint64_t>* out = nullptr,
                  uint32_t outMax = 0) {
        CallResult r = client->call(selector, in, {}, outMax, 0);
        if (r.ok() && out) {
            if (r.scalars.size() != outMax) return kReturnIPCError;
            *out = std::move(r.scalars);
        }
        return r.status;
    }
};

struct Interface::Impl {
    std::shared_ptr<Device::Impl> device;
    uint8_t number = 0;
    mutable std::mutex mutex;
    uint8_t alternate = 0;
    Target target;
    bool open = true;

    Target eventTarget() const {
        std::lock_guard<std::mutex> g(mutex);
        if (target.valid()) return target;
        std::lock_guard<std::mutex> g2(device->mutex);
        return device->target;
    }
};

Return Device::create(const Entry& service, std::shared_ptr<Device>* out) {
    if (!out || !service.valid() || !service.conformsTo(kDeviceClassName)) return kReturnBadArgument;
    std::shared_ptr<UserClient> client;
    Return r = UserClient::open(service, 0, &client);
    if (r != kReturnSuccess) return r;
    auto d = std::shared_ptr<Device>(new Device());
    d->impl_ = std::make_shared<Impl>();
    d->impl_->service = service;
    d->impl_->client = std::move(client);
    *out = std::move(d);
    return kReturnSuccess;
}

Device::~Device() { close(); }

std::string Device::name() const {
    std::string n = impl_->service.name();
    return n.empty() ? "unknown" : n;
}
uint32_t Device::location() const { return uint32_t(impl_->service.intProperty(kLocationIdKey).value_or(0)); }
uint16_t Device::vendor() const { return uint16_t(impl_->service.intProperty(kVendorIdKey).value_or(0)); }
uint16_t Device::product() const { return uint16_t(impl_->service.intProperty(kProductIdKey).value_or(0)); }
const Entry& Device::service() const { return impl_->service; }

void Device::setEventTarget(Target target) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->target = std::move(target);
}

Return Device::open() {
    Return r = impl_->simple(kSelOpen, {});
    if (r == kReturnSuccess) {
        std::lock_guard<std::mutex> g(impl_->mutex);
        impl_->open = true;
    }
    return r;
}

void Device::close() {
    std::map<uint32_t, std::unique_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        if (impl_->closed) return;
        impl_->closed = true;
        impl_->open = false;
        workers.swap(impl_->workers);
    }
    // Closing the connection ends the calls still waiting, so the workers
    // can finish.
    impl_->client->close();
    workers.clear();
}

bool Device::isOpen() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->open;
}

Return Device::configurationCount(uint8_t* count) {
    std::vector<uint64_t> out;
    Return r = impl_->simple(kSelConfigCount, {}, &out, 1);
    if (r == kReturnSuccess && count) *count = uint8_t(out[0]);
    return r;
}

Return Device::configuration(uint8_t index, ConfigurationDescriptor* result) {
    if (!result) return kReturnBadArgument;
    std::vector<uint64_t> c;
    Return r = impl_->simple(kSelConfig, {index}, &c, 2);
    if (r != kReturnSuccess) return r;
    ConfigurationDescriptor cfg;
    cfg.value = uint8_t(c[0]);
    for (uint64_t k = 0; k < c[1] && k < 256; ++k) {
        std::vector<uint64_t> i;
        if ((r = impl_->simple(kSelInterface, {index, k}, &i, 6)) != kReturnSuccess) return r;
        InterfaceDescriptor ifc{uint8_t(i[0]), uint8_t(i[1]), uint8_t(i[2]), uint8_t(i[3]), uint8_t(i[4]), {}};
        for (uint64_t e = 0; e < i[5] && e < 32; ++e) {
            std::vector<uint64_t> ep;
            if ((r = impl_->simple(kSelEndpoint, {index, k, e}, &ep, 4)) != kReturnSuccess) return r;
            ifc.endpoints.push_back({uint8_t(ep[0]), uint8_t(ep[1]), uint16_t(ep[2]), uint8_t(ep[3])});
        }
        cfg.interfaces.push_back(std::move(ifc));
    }
    *result = std::move(cfg);
    return kReturnSuccess;
}

Return Device::setConfiguration(uint8_t value) {
    uint8_t count = 0;
    Return r = configurationCount(&count);
    if (r != kReturnSuccess) return r;
    for (uint8_t i = 0; i < count; ++i) {
        ConfigurationDescriptor c;
        if ((r = configuration(i, &c)) != kReturnSuccess) return r;
        if (c.value != value) continue;
        if ((r = impl_->simple(kSelSetConfig, {value})) != kReturnSuccess) return r;
        std::lock_guard<std::mutex> g(impl_->mutex);
        impl_->config = std::move(c);
        impl_->haveConfig = true;
        return kReturnSuccess;
    }
    return kReturnNotFound;
}

Return Device::openInterface(uint8_t number, std::shared_ptr<Interface>* out) {
    if (!out) return kReturnBadArgument;
    Return r = impl_->simple(kSelOpenInterface, {number});
    if (r != kReturnSuccess) return r;
    auto i = std::shared_ptr<Interface>(new Interface());
    i->impl_ = std::make_shared<Interface::Impl>();
    i->impl_->device = impl_;
    i->impl_->number = number;
    *out = std::move(i);
    return kReturnSuccess;
}

Return Device::deviceRequest(const DeviceRequest& request, std::vector<uint8_t> data, TransferCompletion completion) {
    const bool in = request.requestType & 0x80;
    if (!in && data.size() != request.length) return kReturnBadArgument;
    Worker* w = impl_->worker(kControlWorker);
    if (!w) return kReturnNotOpen;
    auto d = impl_;
    w->post([d, request, in, data = std::move(data), completion = std::move(completion)] {
        const uint64_t s[] = {request.requestType, request.request, request.value, request.index, request.length};
        CallResult r = d->client->call(kSelControl, s, in ? std::span<const uint8_t>() : std::span<const uint8_t>(data),
                                       0, in ? request.length : 0);
        Target t;
        {
            std::lock_guard<std::mutex> g(d->mutex);
            t = d->target;
        }
        complete(t, completion, r.status, std::move(r.structure));
    });
    return kReturnSuccess;
}

Return Device::busFrameNumber(uint64_t* frame) {
    std::vector<uint64_t> out;
    Return r = impl_->simple(kSelFrameNumber, {}, &out, 1);
    if (r == kReturnSuccess && frame) *frame = out[0];
    return r;
}

Return Device::frameListTime(uint32_t* microseconds) {
    std::vector<uint64_t> out;
    Return r = impl_->simple(kSelFrameListTime, {}, &out, 1);
    if (r == kReturnSuccess && microseconds) *microseconds = uint32_t(out[0]);
    return r;
}

Interface::~Interface() = default;
uint8_t Interface::number() const { return impl_->number; }
uint8_t Interface::alternate() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->alternate;
}

std::vector<EndpointDescriptor> Interface::endpoints() const {
    const uint8_t alt = alternate();
    std::lock_guard<std::mutex> g(impl_->device->mutex);
    if (!impl_->device->haveConfig) return {};
    const InterfaceDescriptor* i = findInterface(impl_->device->config, impl_->number, alt);
    return i ? i->endpoints : std::vector<EndpointDescriptor>{};
}

void Interface::setEventTarget(Target target) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->target = std::move(target);
}

Return Interface::setAlternate(uint8_t alternate) {
    Return r = impl_->device->simple(kSelSetAlternate, {impl_->number, alternate});
    if (r == kReturnSuccess) {
        std::lock_guard<std::mutex> g(impl_->mutex);
        impl_->alternate = alternate;
    }
    return r;
}

Return Interface::readPipe(uint8_t address, uint32_t capacity, TransferCompletion completion) {
    if (!(address & kEndpointIn) || capacity == 0 || capacity > kMaxStructureSize) return kReturnBadArgument;
    Worker* w = impl_->device->worker(address);
    if (!w) return kReturnNotOpen;
    auto i = impl_;
    w->post([i, address, capacity, completion = std::move(completion)] {
        const uint64_t s[] = {address, capacity};
        CallResult r = i->device->client->call(kSelRead, s, {}, 0, capacity);
        complete(i->eventTarget(), completion, r.status, std::move(r.structure));
    });
    return kReturnSuccess;
}

Return Interface::writePipe(uint8_t address, std::vector<uint8_t> bytes, TransferCompletion completion) {
    if ((address & kEndpointIn) || bytes.size() > kMaxStructureSize) return kReturnBadArgument;
    Worker* w = impl_->device->worker(address);
    if (!w) return kReturnNotOpen;
    auto i = impl_;
    w->post([i, address, bytes = std::move(bytes), completion = std::move(completion)] {
        const uint64_t s[] = {address};
        CallResult r = i->device->client->call(kSelWrite, s, bytes);
        complete(i->eventTarget(), completion, r.status, {});
    });
    return kReturnSuccess;
}

Return Interface::writeIsochPipe(uint8_t address, std::vector<uint8_t> bytes, uint64_t frameStart,
                                 std::vector<uint16_t> frameLengths, TransferCompletion completion) {
    if ((address & kEndpointIn) || frameLengths.empty() || frameLengths.size() > kMaxIsochFrames ||
        bytes.size() > kMaxStructureSize)
        return kReturnBadArgument;
    size_t total = 0;
    for (uint16_t l : frameLengths) total += l;
    if (total != bytes.size()) return kReturnBadArgument;
    Worker* w = impl_->device->worker(address);
    if (!w) return kReturnNotOpen;
    auto i = impl_;
    std::vector<uint64_t> s{address, frameStart};
    for (uint16_t l : frameLengths) s.push_back(l);
    w->post([i, s = std::move(s), bytes = std::move(bytes), completion = std::move(completion)] {
        CallResult r = i->device->client->call(kSelIsochWrite, s, bytes);
        complete(i->eventTarget(), completion, r.status, {});
    });
    return kReturnSuccess;
}

void Interface::close() {
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        if (!impl_->open) return;
        impl_->open = false;
    }
    impl_->device->simple(kSelCloseInterface, {impl_->number});
}

// ---- Device side ------------------------------------------------------------------------

struct DeviceServer::Impl {
    explicit Impl(std::string endpoint) : server(std::move(endpoint)) {}
    DriverServer server;
    DeviceDescription description;
    DeviceHandlers handlers;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    struct PendingRead {
        uint64_t client;
        uint32_t capacity;
        PendingReply reply;
    };
    struct ClientState {
        int config = -1; // index into description.configurations
        std::map<uint8_t, uint8_t> interfaces; // open interface -> alternate
    };
    mutable std::mutex mutex;
    uint64_t owner = 0; // the client that opened the device
    std::map<uint64_t, ClientState> clients;
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> inData;
    std::map<uint8_t, std::deque<PendingRead>> reads;

    uint64_t frameNumber() const {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        return uint64_t(us.count()) / (description.frameListTime ? description.frameListTime : 1000);
    }

    // The endpoint `address` of an interface the client has open, when it
    // is of one of the types asked for. Called with the mutex held.
    const EndpointDescriptor* endpointFor(uint64_t client, uint8_t address, uint32_t typeMask) const {
        auto c = clients.find(client);
        if (c == clients.end() || owner != client || c->second.config < 0) return nullptr;
        const auto& cfg = description.configurations[size_t(c->second.config)];
        for (const auto& [number, alt] : c->second.interfaces) {
            const InterfaceDescriptor* i = findInterface(cfg, number, alt);
            if (!i) continue;
            for (const auto& e : i->endpoints)
                if (e.address == address && (typeMask & (1u << e.transferType))) return &e;
        }
        return nullptr;
    }

    // Pairs queued bytes with waiting reads. Called with the mutex held;
    // the replies are sent after it is released.
    void match(uint8_t address, std::vector<std::pair<PendingReply, std::vector<uint8_t>>>& done) {
        auto& data = inData[address];
        auto& waiting = reads[address];
        while (!data.empty() && !waiting.empty()) {
            PendingRead r = std::move(waiting.front());
            waiting.pop_front();
            auto& front = data.front();
            if (front.size() <= r.capacity) {
                done.emplace_back(std::move(r.reply), std::move(front));
                data.pop_front();
            } else {
                done.emplace_back(std::move(r.reply), std::vector<uint8_t>(front.begin(), front.begin() + r.capacity));
                front.erase(front.begin(), front.begin() + r.capacity);
            }
        }
    }
    static void send(std::vector<std::pair<PendingReply, std::vector<uint8_t>>>& done) {
        for (auto& [reply, bytes] : done) reply.complete(kReturnSuccess, MethodOutput{{}, std::move(bytes)});
    }

    void registerMethods();
};

DeviceServer::DeviceServer(std::string endpoint, DeviceDescription description, DeviceHandlers handlers)
    : impl_(std::make_shared<Impl>(std::move(endpoint))) {
    impl_->description = std::move(description);
    impl_->handlers = std::move(handlers);
    impl_->registerMethods();
}

DeviceServer::~DeviceServer() { stop(); }

void DeviceServer::Impl::registerMethods() {
    // The server thread is stopped before the state goes.
    Impl* self = this;
    auto sync = [&](uint32_t selector, uint32_t scalars, uint32_t structMax,
                    std::function<Return(const MethodCall&, MethodOutput&)> fn) {
        server.registerMethod({.selector = selector, .scalarInputs = scalars, .structureInputMax = structMax,
                               .handler = std::move(fn), .asyncHandler = {}});
    };
    server.setCloseHandler([self](const ClientInfo& c) {
        std::lock_guard<std::mutex> g(self->mutex);
        self->clients.erase(c.id);
        for (auto& [address, waiting] : self->reads)
            for (auto it = waiting.begin(); it != waiting.end();)
                it = it->client == c.id ? waiting.erase(it) : it + 1;
        if (self->owner == c.id) {
            // The next host starts clean.
            self->owner = 0;
            self->inData.clear();
        }
    });
    sync(kSelOpen, 0, 0, [self](const MethodCall& call, MethodOutput&) {
        std::lock_guard<std::mutex> g(self->mutex);
        if (self->owner && self->owner != call.client.id) return kReturnExclusiveAccess;
        self->owner = call.client.id;
        self->clients[call.client.id];
        return kReturnSuccess;
    });
    sync(kSelClose, 0, 0, [self](const MethodCall& call, MethodOutput&) {
        std::lock_guard<std::mutex> g(self->mutex);
        if (self->owner != call.client.id) return kReturnNotOpen;
        self->owner = 0;
        self->clients.erase(call.client.id);
        self->inData.clear();
        return kReturnSuccess;
    });
    sync(kSelConfigCount, 0, 0, [self](const MethodCall&, MethodOutput& out) {
        out.scalars = {self->description.configurations.size()};
        return kReturnSuccess;
    });
    sync(kSelConfig, 1, 0, [self](const MethodCall& call, MethodOutput& out) {
        const auto& cs = self->description.configurations;
        if (call.scalars[0] >= cs.size()) return kReturnNotFound;
        const auto& c = cs[call.scalars[0]];
        out.scalars = {c.value, c.interfaces.size()};
        return kReturnSuccess;
    });
    sync(kSelInterface, 2, 0, [self](const MethodCall& call, MethodOutput& out) {
        const auto& cs = self->description.configurations;
        if (call.scalars[0] >= cs.size() || call.scalars[1] >= cs[call.scalars[0]].interfaces.size())
            return kReturnNotFound;
        const auto& i = cs[call.scalars[0]].interfaces[call.scalars[1]];
        out.scalars = {i.number, i.alternate, i.interfaceClass, i.subClass, i.protocol, i.endpoints.size()};
        return kReturnSuccess;
    });
    sync(kSelEndpoint, 3, 0, [self](const MethodCall& call, MethodOutput& out) {
        const auto& cs = self->description.configurations;
        const auto& s = call.scalars;
        if (s[0] >= cs.size() || s[1] >= cs[s[0]].interfaces.size() || s[2] >= cs[s[0]].interfaces[s[1]].endpoints.size())
            return kReturnNotFound;
        const auto& e = cs[s[0]].interfaces[s[1]].endpoints[s[2]];
        out.scalars = {e.address, e.transferType, e.maxPacketSize, e.interval};
        return kReturnSuccess;
    });
    sync(kSelSetConfig, 1, 0, [self](const MethodCall& call, MethodOutput&) {
        std::lock_guard<std::mutex> g(self->mutex);
        if (self->owner != call.client.id) return kReturnNotOpen;
        const auto& cs = self->description.configurations;
        for (size_t i = 0; i < cs.size(); ++i) {
            if (cs[i].value != call.scalars[0]) continue;
            auto& st = self->clients[call.client.id];
            st.config = int(i);
            st.interfaces.clear();
            return kReturnSuccess;
        }
        return kReturnBadArgument;
    });
    sync(kSelOpenInterface, 1, 0, [self](const MethodCall& call, MethodOutput&) {
        std::lock_guard<std::mutex> g(self->mutex);
        if (self->owner != call.client.id) return kReturnNotOpen;
        auto& st = self->clients[call.client.id];
        if (st.config < 0) return kReturnNotReady;
        if (call.scalars[0] > 0xFF ||
            !findInterface(self->description.configurations[size_t(st.config)], uint8_t(call.scalars[0]), 0))
            return kReturnNotFound;
        st.interfaces[uint8_t(call.scalars[0])] = 0;
        return kReturnSuccess;
    });
    sync(kSelSetAlternate, 2, 0, [self](const MethodCall& call, MethodOutput&) {
        std::lock_guard<std::mutex> g(self->mutex);
        if (self->owner != call.client.id) return kReturnNotOpen;
        auto& st = self->clients[call.client.id];
        auto it = call.scalars[0] <= 0xFF ? st.interfaces.find(uint8_t(call.scalars[0])) : st.interfaces.end();
        if (it == st.interfaces.end()) return kReturnNotOpen;
        if (call.scalars[1] > 0xFF || !findInterface(self->description.configurations[size_t(st.config)], it->first,
                                                     uint8_t(call.scalars[1])))
            return kReturnNotFound;
        it->second = uint8_t(call.scalars[1]);
        return kReturnSuccess;
    });
    sync(kSelCloseInterface, 1, 0, [self](const MethodCall& call, MethodOutput&) {
        std::lock_guard<std::mutex> g(self->mutex);
        auto c = self->clients.find(call.client.id);
        if (c == self->clients.end() || call.scalars[0] > 0xFF) return kReturnNotOpen;
        return c->second.interfaces.erase(uint8_t(call.scalars[0])) ? kReturnSuccess : kReturnNotOpen;
    });
    sync(kSelControl, 5, 0xFFFF, [self](const MethodCall& call, MethodOutput& out) {
        {
            std::lock_guard<std::mutex> g(self->mutex);
            if (self->owner != call.client.id) return kReturnNotOpen;
        }
        const auto& s = call.scalars;
        if (s[0] > 0xFF || s[1] > 0xFF || s[2] > 0xFFFF || s[3] > 0xFFFF || s[4] > 0xFFFF) return kReturnBadArgument;
        DeviceRequest req{uint8_t(s[0]), uint8_t(s[1]), uint16_t(s[2]), uint16_t(s[3]), uint16_t(s[4])};
        const bool in = req.requestType & 0x80;
        if (in ? !call.structure.empty() : call.structure.size() != req.length) return kReturnBadArgument;
        if (!self->handlers.control) return kReturnUnsupported;
        std::vector<uint8_t> reply;
        Return r = self->handlers.control(req, call.structure, in ? &reply : nullptr);
        if (r == kReturnSuccess && in) {
            if (reply.size() > req.length || reply.size() > call.structureOutputMax) return kReturnOverrun;
            out.structure = std::move(reply);
        }
        return r;
    });
    server.registerMethod({.selector = kSelRead, .scalarInputs = 2, .structureInputMax = 0, .handler = {},
                           .asyncHandler = [self](const MethodCall& call, PendingReply reply) {
                               const uint64_t address = call.scalars[0], capacity = call.scalars[1];
                               std::vector<std::pair<PendingReply, std::vector<uint8_t>>> done;
                               {
                                   std::lock_guard<std::mutex> g(self->mutex);
                                   if (address > 0xFF || capacity == 0 || capacity > call.structureOutputMax ||
                                       !self->endpointFor(call.client.id, uint8_t(address),
                                                          (1u << kTransferBulk) | (1u << kTransferInterrupt)) ||
                                       !(address & kEndpointIn)) {
                                       reply.complete(kReturnBadArgument);
                                       return;
                                   }
                                   self->reads[uint8_t(address)].push_back(
                                       {call.client.id, uint32_t(capacity), std::move(reply)});
                                   self->match(uint8_t(address), done);
                               }
                               send(done);
                           }});
    sync(kSelWrite, 1, uint32_t(kMaxStructureSize), [self](const MethodCall& call, MethodOutput&) {
        const uint64_t address = call.scalars[0];
        {
            std::lock_guard<std::mutex> g(self->mutex);
            if (address > 0xFF || (address & kEndpointIn) ||
                !self->endpointFor(call.client.id, uint8_t(address), (1u << kTransferBulk) | (1u << kTransferInterrupt)))
                return kReturnBadArgument;
        }
        if (!self->handlers.write) return kReturnUnsupported;
        return self->handlers.write(uint8_t(address), call.structure);
    });
    server.registerMethod(
        {.selector = kSelIsochWrite, .scalarInputs = kAnyScalarCount, .structureInputMax = uint32_t(kMaxStructureSize),
         .handler =
             [self](const MethodCall& call, MethodOutput&) {
                 const auto& s = call.scalars;
                 if (s.size() < 3 || s.size() > 2 + kMaxIsochFrames || s[0] > 0xFF || (s[0] & kEndpointIn))
                     return kReturnBadArgument;
                 std::vector<uint16_t> lengths;
                 size_t total = 0;
                 for (size_t i = 2; i < s.size(); ++i) {
                     if (s[i] > 0xFFFF) return kReturnBadArgument;
                     lengths.push_back(uint16_t(s[i]));
                     total += s[i];
                 }
                 {
                     std::lock_guard<std::mutex> g(self->mutex);
                     const EndpointDescriptor* e =
                         self->endpointFor(call.client.id, uint8_t(s[0]), 1u << kTransferIsochronous);
                     if (!e || total != call.structure.size()) return kReturnBadArgument;
                     for (uint16_t l : lengths)
                         if (l > e->maxPacketSize) return kReturnBadArgument;
                 }
                 if (!self->handlers.isochWrite) return kReturnUnsupported;
                 return self->handlers.isochWrite(uint8_t(s[0]), s[1], lengths, call.structure);
             },
         .asyncHandler = {}});
    sync(kSelFrameNumber, 0, 0, [self](const MethodCall&, MethodOutput& out) {
        out.scalars = {self->frameNumber()};
        return kReturnSuccess;
    });
    sync(kSelFrameListTime, 0, 0, [self](const MethodCall&, MethodOutput& out) {
        out.scalars = {self->description.frameListTime};
        return kReturnSuccess;
    });
}

bool DeviceServer::start() {
    const auto& d = impl_->description;
    auto props = prim::Dictionary::make();
    props->set(kVendorNameKey, d.vendorName);
    props->set(kProductNameKey, d.productName);
    props->set(kVendorIdKey, d.idVendor);
    props->set(kProductIdKey, d.idProduct);
    props->set(kDeviceClassKey, d.deviceClass);
    props->set(kLocationIdKey, d.locationId);
    ServiceDefinition def;
    def.name = d.name.empty() ? d.productName : d.name;
    def.className = kDeviceClassName;
    def.properties = props;
    if (!impl_->server.publishService(std::move(def))) return false;
    return impl_->server.start();
}

void DeviceServer::stop() { impl_->server.stop(); }

void DeviceServer::sendIn(uint8_t address, std::vector<uint8_t> bytes) {
    if (bytes.empty()) return;
    std::vector<std::pair<PendingReply, std::vector<uint8_t>>> done;
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        impl_->inData[address].push_back(std::move(bytes));
        impl_->match(address, done);
    }
    Impl::send(done);
}

void DeviceServer::clearIn() {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->inData.clear();
}

bool DeviceServer::hostOpen() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->owner != 0;
}

uint64_t DeviceServer::frameNumber() const { return impl_->frameNumber(); }

} // namespace tessel::deviceports::usb
