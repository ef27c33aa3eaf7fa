#include "platform/peerrelay/hub.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/base/unix_socket.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"
#include "platform/peerrelay/peerrelay.h"
#include "platform/peerrelay/wire.h"

namespace tessel::peerrelay {

struct PeerRelayHub::Impl : std::enable_shared_from_this<PeerRelayHub::Impl> {
    struct Client {
        hopwire::ConnectionPtr connection;
        std::string service, device; // empty until its hello
        std::string account;          // empty for a device of a pairing
    };
    struct Member {
        std::string device;
        hopwire::Ref<hopwire::Dictionary> properties;
    };
    struct Held {
        hopwire::Connection* sender;
        std::string id;
        Delivery delivery;
    };

    dispatch::QueuePtr queue = dispatch::Queue::create("com.corvex.peerrelay.hub");
    UniqueFd listenFd;
    dispatch::SourcePtr acceptSource;
    // Guarded by mu (the queue changes them; tests read them from elsewhere).
    mutable std::mutex mu;
    std::vector<Client> clients;
    std::vector<Held> held;
    std::vector<Delivery> delivered;
    DeliveryMode mode = DeliveryMode::Deliver;
    int64_t failureCode = 0;
    size_t sends = 0;
    // The devices signed into each account, per service (key: service, a
    // newline, the account), in the order they joined; kept while they are
    // away, until they leave.
    std::map<std::string, std::vector<Member>> members;

    static std::string rosterKey(const std::string& service, const std::string& account) {
        return service + "\n" + account;
    }
    bool isMember(const std::string& service, const std::string& account, const std::string& device) {
        auto it = members.find(rosterKey(service, account));
        if (it == members.end()) return false;
        return std::any_of(it->second.begin(), it->second.end(), [&](const Member& m) { return m.device == device; });
    }

    void accept() {
        for (;;) {
            UniqueFd fd = net::acceptUnix(listenFd.get());
            if (!fd) return;
            // Devices of this machine are processes of its user (or root).
            auto cred = net::peerCredentials(fd.get());
            if (!cred || (cred->uid != 0 && cred->uid != getuid())) continue;
            auto c = hopwire::Connection::createWithSocket(std::move(fd), queue);
            std::weak_ptr<Impl> weakSelf = weak_from_this();
            hopwire::Connection* raw = c.get();
            c->setEventHandler([weakSelf, raw](const hopwire::Ref<hopwire::Object>& event) {
                auto self = weakSelf.lock();
                if (!self) return;
                if (auto message = prim::cast<hopwire::Dictionary>(event))
                    self->handle(raw, *message);
                else
                    self->closed(raw);
            });
            {
                std::lock_guard lock(mu);
                clients.push_back({c, {}, {}, {}});
            }
            c->resume();
        }
    }

    Client* find(hopwire::Connection* raw) {
        for (auto& c : clients)
            if (c.connection.get() == raw) return &c;
        return nullptr;
    }
    Client* findDevice(const std::string& service, const std::string& device) {
        for (auto& c : clients)
            if (c.service == service && c.device == device) return &c;
        return nullptr;
    }

    // Tells every client of `service` which other devices are connected
    // (devices of an account: which other members the account has).
    void announce(const std::string& service) {
        for (auto& c : clients) {
            if (c.service != service) continue;
            if (!c.account.empty()) {
                announceMembers(c);
                continue;
            }
            auto list = hopwire::Array::make();
            for (auto& other : clients)
                if (other.service == service && other.device != c.device && !other.device.empty() &&
                    other.account.empty())
                    list->append(other.device);
            auto m = hopwire::Dictionary::make();
            m->setString(wire::kOp, wire::kOpNearby);
            m->set(wire::kDevices, list);
            c.connection->send(m);
        }
    }

    void announceMembers(Client& c) {
        auto list = hopwire::Array::make();
        auto it = members.find(rosterKey(c.service, c.account));
        if (it != members.end())
            for (const auto& m : it->second) {
                if (m.device == c.device) continue;
                auto entry = hopwire::Dictionary::make();
                if (m.properties)
                    for (const auto& [key, value] : *m.properties) entry->set(key, value);
                entry->setString(wire::kDevice, m.device);
                list->append(entry);
            }
        auto message = hopwire::Dictionary::make();
        message->setString(wire::kOp, wire::kOpMembers);
        message->set(wire::kDevices, list);
        c.connection->send(message);
    }

    void report(hopwire::Connection* sender, const std::string& id, bool success, int64_t code) {
        Client* c = find(sender);
        if (!c) return;
        auto m = hopwire::Dictionary::make();
        m->setString(wire::kOp, wire::kOpResult);
        m->setString(wire::kId, id);
        m->setBool(wire::kSuccess, success);
        m->setInt64(wire::kCode, code);
        c->connection->send(m);
    }

    void deliver(hopwire::Connection* sender, const std::string& id, Delivery d) {
        Client* from = find(sender);
        // Devices of an account reach only the account's members.
        if (from && !from->account.empty() && !isMember(from->service, from->account, d.to))
            return report(sender, id, false, kPeerRelayInvalidDestination);
        Client* to = findDevice(d.service, d.to);
        if (!to || (from && to->account != from->account))
            return report(sender, id, false, kPeerRelayDestinationUnreachable);
        auto m = hopwire::Dictionary::make();
        m->setString(wire::kOp, wire::kOpIncoming);
        m->setString(wire::kFrom, d.from);
        m->setData(wire::kData, d.data);
        to->connection->send(m);
        delivered.push_back(std::move(d));
        report(sender, id, true, 0);
    }

    void handle(hopwire::Connection* raw, const hopwire::Dictionary& m) {
        std::lock_guard lock(mu);
        Client* c = find(raw);
        if (!c) return;
        const char* op = m.getString(wire::kOp);
        const std::string opName = op ? op : "";
        if (opName == wire::kOpHello) {
            const char* service = m.getString(wire::kService);
            const char* device = m.getString(wire::kDevice);
            if (!service || !device || !*service || !*device || !c->device.empty()) return;
            // A device that connects again takes the place of its old connection.
            if (Client* old = findDevice(service, device)) {
                old->connection->cancel();
                old->service.clear();
                old->device.clear();
            }
            c = find(raw);
            c->service = service;
            c->device = device;
            if (const char* account = m.getString(wire::kAccount); account && *account) {
                c->account = account;
                auto& roster = members[rosterKey(c->service, c->account)];
                auto properties = m.get<hopwire::Dictionary>(wire::kProperties);
                auto known = std::find_if(roster.begin(), roster.end(), [&](const Member& e) { return e.device == device; });
                if (known != roster.end())
                    known->properties = properties;
                else
                    roster.push_back({device, properties});
            }
            announce(c->service);
            return;
        }
        if (opName == wire::kOpLeave && !c->account.empty()) {
            auto it = members.find(rosterKey(c->service, c->account));
            if (it != members.end())
                std::erase_if(it->second, [&](const Member& e) { return e.device == c->device; });
            const std::string service = c->service;
            // The device is gone from the account; its connection goes too.
            c->account.clear();
            c->service.clear();
            c->device.clear();
            c->connection->cancel();
            announce(service);
            return;
        }
        if (opName == wire::kOpSend && !c->device.empty()) {
            const char* id = m.getString(wire::kId);
            const char* to = m.getString(wire::kTo);
            auto data = m.getData(wire::kData);
            if (!id || !to) return;
            ++sends;
            Delivery d{c->service, c->device, to, std::vector<uint8_t>(data.begin(), data.end())};
            switch (mode) {
                case DeliveryMode::Deliver: deliver(raw, id, std::move(d)); break;
                case DeliveryMode::Hold: held.push_back({raw, id, std::move(d)}); break;
                case DeliveryMode::Drop: break;
                case DeliveryMode::Fail: report(raw, id, false, failureCode); break;
            }
        }
    }

    void closed(hopwire::Connection* raw) {
        std::lock_guard lock(mu);
        auto it = std::find_if(clients.begin(), clients.end(), [&](const Client& c) { return c.connection.get() == raw; });
        if (it == clients.end()) return;
        const std::string service = it->service;
        clients.erase(it);
        std::erase_if(held, [&](const Held& h) { return h.sender == raw; });
        if (!service.empty()) announce(service);
    }
};

std::unique_ptr<PeerRelayHub> PeerRelayHub::create(const std::filesystem::path& socketPath) {
    auto impl = std::make_shared<Impl>();
    impl->listenFd = net::listenSeqpacket(socketPath);
    if (!impl->listenFd) return nullptr;
    impl->acceptSource = dispatch::Source::createRead(impl->listenFd.get(), impl->queue);
    std::weak_ptr<Impl> weak = impl;
    impl->acceptSource->setEventHandler([weak] {
        if (auto self = weak.lock()) self->accept();
    });
    impl->acceptSource->activate();
    return std::unique_ptr<PeerRelayHub>(new PeerRelayHub(std::move(impl)));
}

PeerRelayHub::~PeerRelayHub() {
    if (impl_->acceptSource) impl_->acceptSource->cancel();
    impl_->queue->sync([impl = impl_] {
        std::vector<hopwire::ConnectionPtr> connections;
        {
            std::lock_guard lock(impl->mu);
            for (auto& c : impl->clients) connections.push_back(c.connection);
            impl->clients.clear();
            impl->held.clear();
        }
        for (auto& c : connections) c->cancel();
    });
}

void PeerRelayHub::setDeliveryMode(DeliveryMode mode, int64_t failureCode) {
    std::lock_guard lock(impl_->mu);
    impl_->mode = mode;
    impl_->failureCode = failureCode;
}

void PeerRelayHub::releaseHeld() {
    impl_->queue->sync([impl = impl_] {
        std::lock_guard lock(impl->mu);
        auto held = std::move(impl->held);
        impl->held.clear();
        for (auto& h : held) impl->deliver(h.sender, h.id, std::move(h.delivery));
    });
}

size_t PeerRelayHub::heldCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->held.size();
}

std::vector<Delivery> PeerRelayHub::heldDeliveries() const {
    std::lock_guard lock(impl_->mu);
    std::vector<Delivery> out;
    for (const auto& h : impl_->held) out.push_back(h.delivery);
    return out;
}

size_t PeerRelayHub::sendCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->sends;
}

std::vector<Delivery> PeerRelayHub::deliveries() const {
    std::lock_guard lock(impl_->mu);
    return impl_->delivered;
}

std::vector<std::string> PeerRelayHub::connectedDevices(const std::string& service) const {
    std::lock_guard lock(impl_->mu);
    std::vector<std::string> out;
    for (auto& c : impl_->clients)
        if (c.service == service && !c.device.empty()) out.push_back(c.device);
    return out;
}

} // namespace tessel::peerrelay
