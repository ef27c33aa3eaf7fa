#include "platform/peerrelay/peerrelay.h"

#include <chrono>
#include <optional>

#include "platform/bangleregistry/bangleregistry.h"
#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"
#include "platform/hopwire/hopwire.h"
#include "platform/peerrelay/wire.h"

namespace tessel::peerrelay {

using prim::Ref;

namespace {

constexpr auto kReconnectDelay = std::chrono::milliseconds(250);

Ref<prim::Error> relayError(PeerRelayError code, std::string message) {
    return prim::makeError(kPeerRelayErrorDomain, code, std::move(message));
}

std::string newIdentifier() { return prim::UUID::random()->string(); }

} // namespace

struct PeerRelayService::Impl : std::enable_shared_from_this<PeerRelayService::Impl> {
    struct Registration {
        PeerRelayServiceDelegate* delegate;
        dispatch::QueuePtr queue;
    };

    std::string service;
    PeerRelayService* owner = nullptr;
    dispatch::QueuePtr queue = dispatch::Queue::create("com.corvex.peerrelay.service");
    mutable std::mutex mu;
    std::vector<Registration> delegates;
    hopwire::ConnectionPtr connection; // while connected (hello sent)
    std::optional<bangleregistry::Pairing> pairing;
    std::optional<bangleregistry::Pairing> fixedPairing; // a test's second device
    bool stopped = false;
    // The latest nearby report since the connection, for a delegate added
    // after it (the service starts connecting before any delegate is added).
    std::optional<std::vector<PeerRelayDevice>> nearby;

    using Call = std::function<void(PeerRelayServiceDelegate&, PeerRelayService&)>;

    // Runs `call` for each delegate on its queue, unless it was removed meanwhile.
    void toDelegates(Call call) {
        std::vector<Registration> now;
        {
            std::lock_guard lock(mu);
            now = delegates;
        }
        post(now, std::move(call));
    }
    // The same, with the state it reports set under the lock the delegates
    // are read with: a delegate added meanwhile hears it either from here or
    // from addDelegateQueue, once.
    void toDelegatesSetting(const std::function<void()>& set, Call call) {
        std::vector<Registration> now;
        {
            std::lock_guard lock(mu);
            set();
            now = delegates;
        }
        post(now, std::move(call));
    }

    void post(const std::vector<Registration>& to, const Call& call) {
        std::weak_ptr<Impl> weak = weak_from_this();
        for (const auto& r : to) {
            r.queue->async([weak, r, call] {
                auto self = weak.lock();
                if (!self) return;
                {
                    std::lock_guard lock(self->mu);
                    bool still = false;
                    for (const auto& d : self->delegates) still |= d.delegate == r.delegate;
                    if (!still || self->stopped) return;
                }
                call(*r.delegate, *self->owner);
            });
        }
    }

    std::vector<PeerRelayDevice> pairedDevices() const {
        std::lock_guard lock(mu);
        if (!pairing) return {};
        return {PeerRelayDevice{pairing->pairedDevice, true}};
    }

    void connectLater() {
        std::weak_ptr<Impl> weak = weak_from_this();
        queue->asyncAfter(kReconnectDelay, [weak] {
            if (auto self = weak.lock()) self->connect();
        });
    }

    void connect() {
        auto p = fixedPairing ? fixedPairing : bangleregistry::copyPairing();
        {
            std::lock_guard lock(mu);
            if (stopped) return;
            pairing = p;
        }
        if (!p) return connectLater();
        UniqueFd fd = net::connectSeqpacket(p->hub);
        if (!fd) return connectLater();
        auto c = hopwire::Connection::createWithSocket(std::move(fd), queue);
        std::weak_ptr<Impl> weak = weak_from_this();
        hopwire::Connection* raw = c.get();
        c->setEventHandler([weak, raw](const hopwire::Ref<hopwire::Object>& event) {
            auto self = weak.lock();
            if (!self) return;
            if (auto m = prim::cast<hopwire::Dictionary>(event))
                self->handle(*m);
            else
                self->lost(raw);
        });
        c->resume();
        auto hello = hopwire::Dictionary::make();
        hello->setString(wire::kOp, wire::kOpHello);
        hello->setString(wire::kService, service);
        hello->setString(wire::kDevice, p->localDevice);
        if (!c->send(hello)) {
            c->cancel();
            return connectLater();
        }
        auto devices = pairedDevices();
        toDelegatesSetting(
            [&] {
                connection = c;
                nearby.reset();
            },
            [devices](PeerRelayServiceDelegate& d, PeerRelayService& s) { d.serviceDevicesChanged(s, devices); });
    }

    void lost(hopwire::Connection* raw) {
        std::vector<Registration> now;
        {
            std::lock_guard lock(mu);
            if (connection.get() != raw) return;
            connection.reset();
            nearby.reset();
            if (stopped) return;
            now = delegates;
        }
        post(now, [](PeerRelayServiceDelegate& d, PeerRelayService& s) { d.serviceNearbyDevicesChanged(s, {}); });
        connectLater();
    }

    void handle(const hopwire::Dictionary& m) {
        const char* op = m.getString(wire::kOp);
        const std::string opName = op ? op : "";
        if (opName == wire::kOpNearby) {
            std::vector<PeerRelayDevice> devices;
            if (auto list = m.getArray(wire::kDevices)) {
                for (size_t i = 0; i < list->count(); ++i) {
                    const char* id = list->getString(i);
                    std::lock_guard lock(mu);
                    // Only the paired device counts; others sharing the hub are strangers.
                    if (id && pairing && pairing->pairedDevice == id) devices.push_back({id, true});
                }
            }
            toDelegatesSetting([&] { nearby = devices; }, [devices](PeerRelayServiceDelegate& d, PeerRelayService& s) {
                d.serviceNearbyDevicesChanged(s, devices);
            });
        } else if (opName == wire::kOpIncoming) {
            const char* from = m.getString(wire::kFrom);
            auto bytes = m.getData(wire::kData);
            {
                std::lock_guard lock(mu);
                if (!from || !pairing || pairing->pairedDevice != from) return;
            }
            auto data = std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end());
            std::string sender = from;
            toDelegates([data, sender](PeerRelayServiceDelegate& d, PeerRelayService& s) {
                d.serviceAccountIncomingDataFromIDContext(s, "", *data, sender, nullptr);
            });
        } else if (opName == wire::kOpResult) {
            const char* id = m.getString(wire::kId);
            if (!id) return;
            const bool success = m.getBool(wire::kSuccess);
            const int64_t code = m.getInt64(wire::kCode);
            std::string identifier = id;
            Ref<prim::Error> error = success ? nullptr : prim::makeError(kPeerRelayErrorDomain, code, "delivery failed");
            toDelegates([identifier, success, error](PeerRelayServiceDelegate& d, PeerRelayService& s) {
                d.serviceAccountIdentifierDidSendWithSuccessError(s, "", identifier, success, error.get());
            });
        }
    }
};

std::shared_ptr<PeerRelayService> PeerRelayService::initWithService(std::string serviceIdentifier) {
    return initWithServiceForPairing(std::move(serviceIdentifier), std::nullopt);
}

std::shared_ptr<PeerRelayService> PeerRelayService::initWithServiceForPairing(
    std::string serviceIdentifier, std::optional<bangleregistry::Pairing> pairing) {
    if (serviceIdentifier.empty() || !paths::isSafeComponent(serviceIdentifier)) return nullptr;
    auto impl = std::make_shared<Impl>();
    impl->service = std::move(serviceIdentifier);
    impl->fixedPairing = std::move(pairing);
    std::shared_ptr<PeerRelayService> service(new PeerRelayService(impl));
    impl->owner = service.get();
    impl->queue->async([impl] { impl->connect(); });
    return service;
}

PeerRelayService::~PeerRelayService() {
    hopwire::ConnectionPtr c;
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopped = true;
        impl_->delegates.clear();
        c = std::move(impl_->connection);
    }
    if (c) c->cancel();
}

const std::string& PeerRelayService::serviceIdentifier() const { return impl_->service; }

void PeerRelayService::addDelegateQueue(PeerRelayServiceDelegate* delegate, dispatch::QueuePtr queue) {
    if (!delegate || !queue) return;
    std::lock_guard lock(impl_->mu);
    impl_->delegates.push_back({delegate, std::move(queue)});
    // What the other delegates already heard of this connection; posted
    // under the lock so that no later report overtakes it.
    if (!impl_->connection || !impl_->pairing) return;
    std::vector<Impl::Registration> added{impl_->delegates.back()};
    std::vector<PeerRelayDevice> devices{PeerRelayDevice{impl_->pairing->pairedDevice, true}};
    impl_->post(added, [devices](PeerRelayServiceDelegate& d, PeerRelayService& s) { d.serviceDevicesChanged(s, devices); });
    if (auto nearby = impl_->nearby)
        impl_->post(added, [nearby = *nearby](PeerRelayServiceDelegate& d, PeerRelayService& s) {
            d.serviceNearbyDevicesChanged(s, nearby);
        });
}

void PeerRelayService::removeDelegate(PeerRelayServiceDelegate* delegate) {
    std::lock_guard lock(impl_->mu);
    std::erase_if(impl_->delegates, [&](const Impl::Registration& r) { return r.delegate == delegate; });
}

std::vector<PeerRelayDevice> PeerRelayService::devices() const {
    auto p = impl_->fixedPairing ? impl_->fixedPairing : bangleregistry::copyPairing();
    if (!p) return {};
    return {PeerRelayDevice{p->pairedDevice, true}};
}

bool PeerRelayService::sendDataToDestinationsPriorityOptionsIdentifierError(
    std::span<const uint8_t> data, const std::set<std::string>& destinations, int64_t, const prim::Dictionary*,
    std::string* identifier, Ref<prim::Error>* error) {
    auto refuse = [&](PeerRelayError code, const char* message) {
        if (identifier) identifier->clear();
        if (error) *error = relayError(code, message);
        return false;
    };
    if (data.size() > kPeerRelayMaxPayload) return refuse(kPeerRelayMessageTooLarge, "payload too large");
    hopwire::ConnectionPtr c;
    std::string paired;
    {
        std::lock_guard lock(impl_->mu);
        c = impl_->connection;
        if (impl_->pairing) paired = impl_->pairing->pairedDevice;
    }
    if (!c || paired.empty()) return refuse(kPeerRelayNotConnected, "not connected");
    if (destinations.size() != 1 || *destinations.begin() != paired)
        return refuse(kPeerRelayInvalidDestination, "destination is not the paired device");
    const std::string id = newIdentifier();
    auto m = hopwire::Dictionary::make();
    m->setString(wire::kOp, wire::kOpSend);
    m->setString(wire::kId, id);
    m->setString(wire::kTo, paired);
    m->setData(wire::kData, data);
    if (!c->send(m)) return refuse(kPeerRelayNotConnected, "not connected");
    if (identifier) *identifier = id;
    if (error) *error = nullptr;
    return true;
}

std::string PeerRelayCopyIDForDevice(const PeerRelayDevice& device) { return device.identifier; }

} // namespace tessel::peerrelay
