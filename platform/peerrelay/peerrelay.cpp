#include "platform/peerrelay/peerrelay.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>

#include "platform/bangleregistry/bangleregistry.h"
#include "platform/base/paths.h"
#include "platform/base/unix_socket.h"
#include "platform/hopwire/hopwire.h"
#include "platform/peerrelay/wire.h"
#include "platform/primlib/plist.h"

namespace tessel::peerrelay {

using prim::Ref;

namespace {

constexpr auto kReconnectDelay = std::chrono::milliseconds(250);

Ref<prim::Error> relayError(PeerRelayError code, std::string message) {
    return prim::makeError(kPeerRelayErrorDomain, code, std::move(message));
}

std::string newIdentifier() { return prim::UUID::random()->string(); }

PeerRelayDevice pairedDevice(std::string identifier) {
    PeerRelayDevice d;
    d.identifier = std::move(identifier);
    d.isDefaultPairedDevice = true;
    return d;
}

constexpr auto kAccountPoll = std::chrono::milliseconds(250);

std::filesystem::path accountConfigPath() { return paths::resolve("Library/PeerRelay/Account.plist"); }

// What a member says of itself on the hub, and back.
hopwire::Ref<hopwire::Dictionary> propertiesOf(const PeerRelayDevice& d) {
    auto p = hopwire::Dictionary::make();
    p->setString(wire::kName, d.name);
    p->setString(wire::kModel, d.modelIdentifier);
    p->setString(wire::kProduct, d.productName);
    p->setString(wire::kVersion, d.productVersion);
    p->setString(wire::kBuild, d.productBuildVersion);
    p->setBool(wire::kNimbra, d.supportsNimbraPairing);
    return p;
}

PeerRelayDevice memberOf(const hopwire::Dictionary& m) {
    auto text = [&](const char* key) {
        const char* v = m.getString(key);
        return std::string(v ? v : "");
    };
    PeerRelayDevice d;
    d.identifier = d.uniqueID = text(wire::kDevice);
    d.name = text(wire::kName);
    d.modelIdentifier = text(wire::kModel);
    d.productName = text(wire::kProduct);
    d.productVersion = text(wire::kVersion);
    d.productBuildVersion = text(wire::kBuild);
    d.supportsNimbraPairing = m.getBool(wire::kNimbra);
    return d;
}

} // namespace

bool PeerRelayAccountConfig::operator==(const PeerRelayAccountConfig& o) const {
    const auto& a = account;
    const auto& b = o.account;
    const auto& d = device;
    const auto& e = o.device;
    return a.loginID == b.loginID && a.accountType == b.accountType && a.isActive == b.isActive &&
           a.canSend == b.canSend && hub == o.hub && d.uniqueID == e.uniqueID && d.name == e.name &&
           d.modelIdentifier == e.modelIdentifier && d.productName == e.productName &&
           d.productVersion == e.productVersion && d.productBuildVersion == e.productBuildVersion &&
           d.supportsNimbraPairing == e.supportsNimbraPairing;
}

std::optional<PeerRelayAccountConfig> copyAccountConfig() {
    std::error_code ec;
    const auto path = accountConfigPath();
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    auto read = prim::readPlistFile(path);
    if (!read) return std::nullopt;
    auto dict = prim::cast<prim::Dictionary>(read.value());
    if (!dict) return std::nullopt;
    PeerRelayAccountConfig c;
    auto text = [&](const char* key) { return dict->getString(key).value_or(""); };
    c.account.loginID = text("LoginID");
    c.account.accountType = dict->getInt("AccountType").value_or(1);
    c.account.isActive = dict->getBool("Active").value_or(true);
    c.account.canSend = dict->getBool("CanSend").value_or(true);
    c.hub = text("Hub");
    c.device.uniqueID = c.device.identifier = text("DeviceID");
    c.device.name = text("DeviceName");
    c.device.modelIdentifier = text("ModelIdentifier");
    c.device.productName = text("ProductName");
    c.device.productVersion = text("ProductVersion");
    c.device.productBuildVersion = text("ProductBuildVersion");
    c.device.supportsNimbraPairing = dict->getBool("SupportsNimbraPairing").value_or(true);
    if (c.account.loginID.empty() || c.device.uniqueID.empty() || c.hub.empty()) return std::nullopt;
    return c;
}

bool writeAccountConfig(const PeerRelayAccountConfig& c) {
    auto dict = prim::Dictionary::make();
    dict->set("LoginID", c.account.loginID);
    dict->set("AccountType", c.account.accountType);
    dict->set("Active", c.account.isActive);
    dict->set("CanSend", c.account.canSend);
    dict->set("Hub", c.hub.string());
    dict->set("DeviceID", c.device.uniqueID);
    dict->set("DeviceName", c.device.name);
    dict->set("ModelIdentifier", c.device.modelIdentifier);
    dict->set("ProductName", c.device.productName);
    dict->set("ProductVersion", c.device.productVersion);
    dict->set("ProductBuildVersion", c.device.productBuildVersion);
    dict->set("SupportsNimbraPairing", c.device.supportsNimbraPairing);
    const auto path = accountConfigPath();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return prim::writePlistFile(path, *dict, prim::PlistFormat::XML, 0600).ok();
}

bool removeAccountConfig() {
    std::error_code ec;
    std::filesystem::remove(accountConfigPath(), ec);
    return !ec;
}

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
    // Account services: where the sign-in is read, the sign-in connected
    // with, its account object, the other members, and a connection that
    // said "leave" and is kept until the hub closes it.
    std::function<std::optional<PeerRelayAccountConfig>()> accountSource;
    std::optional<PeerRelayAccountConfig> signIn;
    PeerRelayAccountRef account;
    std::vector<PeerRelayDevice> members;
    hopwire::ConnectionPtr leaving;
    // Set at the first members report: the account's devices are known.
    bool membersKnown = false;
    bool devicesKnownLocked() const;
    std::condition_variable membersCv;

    using Call = std::function<void(PeerRelayServiceDelegate&, PeerRelayService&)>;

    // Messages of the account that came in before any delegate was added,
    // in their order: the service keeps them for the first delegate, as the
    // identity service keeps a device's messages until its client listens.
    // At most kHeldMessages; the oldest go first.
    static constexpr size_t kHeldMessages = 64;
    std::vector<Call> held;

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
        return {pairedDevice(pairing->pairedDevice)};
    }

    void connectLater() {
        std::weak_ptr<Impl> weak = weak_from_this();
        queue->asyncAfter(kReconnectDelay, [weak] {
            if (auto self = weak.lock()) self->connect();
        });
    }

    void connect() {
        if (accountSource) return followAccount();
        auto p = fixedPairing ? fixedPairing : bangleregistry::copyPairing();
        {
            std::lock_guard lock(mu);
            if (stopped) return;
            pairing = p;
        }
        if (!p) return connectLater();
        auto c = open(p->hub);
        if (!c) return connectLater();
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

    // A connection to the hub whose events come to this service.
    hopwire::ConnectionPtr open(const std::filesystem::path& hub) {
        UniqueFd fd = net::connectSeqpacket(hub);
        if (!fd) return nullptr;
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
        return c;
    }

    // Account services, every kAccountPoll: a changed sign-in is reported
    // (after leaving the account's hub when signed out), and a signed-in
    // device connects when it is not connected.
    void followAccount() {
        {
            std::lock_guard lock(mu);
            if (stopped) return;
        }
        auto now = accountSource();
        bool changed;
        {
            std::lock_guard lock(mu);
            changed = now != signIn;
        }
        if (changed) accountChanged(now);
        hopwire::ConnectionPtr current;
        {
            std::lock_guard lock(mu);
            current = connection;
        }
        if (!current && now && now->account.isActive) {
            if (auto c = open(now->hub)) {
                auto hello = hopwire::Dictionary::make();
                hello->setString(wire::kOp, wire::kOpHello);
                hello->setString(wire::kService, service);
                hello->setString(wire::kDevice, now->device.uniqueID);
                hello->setString(wire::kAccount, now->account.loginID);
                hello->set(wire::kProperties, propertiesOf(now->device));
                if (c->send(hello)) {
                    std::lock_guard lock(mu);
                    connection = c;
                } else {
                    c->cancel();
                }
            }
        }
        std::weak_ptr<Impl> weak = weak_from_this();
        queue->asyncAfter(kAccountPoll, [weak] {
            if (auto self = weak.lock()) self->followAccount();
        });
    }

    void accountChanged(const std::optional<PeerRelayAccountConfig>& now) {
        hopwire::ConnectionPtr old;
        bool membersGone = false;
        std::vector<PeerRelayAccountRef> accountsNow;
        {
            std::lock_guard lock(mu);
            old = std::move(connection);
            connection.reset();
            const bool sameMembership = now && signIn && now->account.loginID == signIn->account.loginID &&
                                        now->device.uniqueID == signIn->device.uniqueID && now->account.isActive;
            if (!sameMembership && !members.empty()) {
                members.clear();
                membersGone = true;
            }
            signIn = now;
            account = now ? std::make_shared<const PeerRelayAccount>(now->account) : nullptr;
            if (account) accountsNow.push_back(account);
            if (old && !sameMembership) leaving = old;
        }
        membersCv.notify_all(); // a sign-out ends a wait for the devices
        if (old) {
            bool left = false;
            if (leaving == old) {
                // Out of the account: the hub forgets this device and closes the connection.
                auto leave = hopwire::Dictionary::make();
                leave->setString(wire::kOp, wire::kOpLeave);
                left = old->send(leave);
            }
            if (!left) {
                std::lock_guard lock(mu);
                if (leaving == old) leaving.reset();
                old->cancel();
            }
        }
        toDelegates([accountsNow](PeerRelayServiceDelegate& d, PeerRelayService& s) {
            d.serviceActiveAccountsChanged(s, accountsNow);
        });
        if (membersGone)
            toDelegates([](PeerRelayServiceDelegate& d, PeerRelayService& s) { d.serviceDevicesChanged(s, s.devices()); });
    }

    void lost(hopwire::Connection* raw) {
        std::vector<Registration> now;
        {
            std::lock_guard lock(mu);
            if (leaving.get() == raw) leaving.reset();
            // An account's members stay its members while this device is away.
            if (accountSource) {
                if (connection.get() == raw) connection.reset();
                return;
            }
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
                    if (id && pairing && pairing->pairedDevice == id) devices.push_back(pairedDevice(id));
                }
            }
            toDelegatesSetting([&] { nearby = devices; }, [devices](PeerRelayServiceDelegate& d, PeerRelayService& s) {
                d.serviceNearbyDevicesChanged(s, devices);
            });
        } else if (opName == wire::kOpMembers && accountSource) {
            std::vector<PeerRelayDevice> devices;
            if (auto list = m.getArray(wire::kDevices))
                for (size_t i = 0; i < list->count(); ++i)
                    if (auto entry = list->getDictionary(i)) {
                        PeerRelayDevice d = memberOf(*entry);
                        if (!d.uniqueID.empty()) devices.push_back(std::move(d));
                    }
            // Each report hands over the members as they are when it is
            // delivered, so that no report is older than what devices()
            // answered before it.
            toDelegatesSetting(
                [&] {
                    members = devices;
                    membersKnown = true;
                },
                [](PeerRelayServiceDelegate& d, PeerRelayService& s) { d.serviceDevicesChanged(s, s.devices()); });
            membersCv.notify_all();
        } else if (opName == wire::kOpIncoming && accountSource) {
            const char* from = m.getString(wire::kFrom);
            if (!from) return;
            std::string login;
            {
                std::lock_guard lock(mu);
                const bool member = std::any_of(members.begin(), members.end(),
                                                [&](const PeerRelayDevice& d) { return d.uniqueID == from; });
                if (!member || !signIn) return;
                login = signIn->account.loginID;
            }
            // A message is a property list; anything else is not one of ours.
            auto read = prim::readPlist(m.getData(wire::kData));
            if (!read) return;
            auto message = prim::cast<prim::Dictionary>(read.value());
            if (!message) return;
            std::string sender = from;
            Call deliver = [message, sender, login](PeerRelayServiceDelegate& d, PeerRelayService& s) {
                d.serviceAccountIncomingMessageFromID(s, login, *message, sender);
            };
            {
                std::lock_guard lock(mu);
                if (delegates.empty()) {
                    if (held.size() == kHeldMessages) held.erase(held.begin());
                    held.push_back(std::move(deliver));
                    return;
                }
            }
            toDelegates(std::move(deliver));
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

std::shared_ptr<PeerRelayService> PeerRelayService::initWithAccountService(std::string serviceIdentifier) {
    return initWithAccountServiceFrom(std::move(serviceIdentifier), [] { return copyAccountConfig(); });
}

std::shared_ptr<PeerRelayService> PeerRelayService::initWithAccountServiceFrom(
    std::string serviceIdentifier, std::function<std::optional<PeerRelayAccountConfig>()> source) {
    if (serviceIdentifier.empty() || !paths::isSafeComponent(serviceIdentifier) || !source) return nullptr;
    auto impl = std::make_shared<Impl>();
    impl->service = std::move(serviceIdentifier);
    impl->accountSource = std::move(source);
    std::shared_ptr<PeerRelayService> service(new PeerRelayService(impl));
    impl->owner = service.get();
    // The sign-in as it is now, so that accounts() answers from the start.
    impl->signIn = impl->accountSource();
    if (impl->signIn) impl->account = std::make_shared<const PeerRelayAccount>(impl->signIn->account);
    impl->queue->async([impl] { impl->connect(); });
    return service;
}

// Called with the lock held. A device signed out (or inactive) has no
// account devices: that much is known without the hub.
bool PeerRelayService::Impl::devicesKnownLocked() const {
    return !accountSource || membersKnown || !signIn || !signIn->account.isActive;
}

bool PeerRelayService::devicesKnown() const {
    std::lock_guard lock(impl_->mu);
    return impl_->devicesKnownLocked();
}

bool PeerRelayService::waitForDevices(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->membersCv.wait_for(lock, timeout, [&] { return impl_->devicesKnownLocked(); });
}

PeerRelayService::~PeerRelayService() {
    hopwire::ConnectionPtr c;
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopped = true;
        impl_->delegates.clear();
        c = std::move(impl_->connection);
        if (impl_->leaving) impl_->leaving->cancel();
        impl_->leaving.reset();
    }
    if (c) c->cancel();
    // A sign-in being read (the caller's source) finishes before this returns.
    if (!impl_->queue->isCurrent()) impl_->queue->sync([] {});
}

const std::string& PeerRelayService::serviceIdentifier() const { return impl_->service; }

void PeerRelayService::addDelegateQueue(PeerRelayServiceDelegate* delegate, dispatch::QueuePtr queue) {
    if (!delegate || !queue) return;
    std::lock_guard lock(impl_->mu);
    impl_->delegates.push_back({delegate, std::move(queue)});
    // What the other delegates already heard of this connection; posted
    // under the lock so that no later report overtakes it.
    if (impl_->accountSource) {
        std::vector<Impl::Registration> added{impl_->delegates.back()};
        if (impl_->membersKnown)
            impl_->post(added, [](PeerRelayServiceDelegate& d, PeerRelayService& s) { d.serviceDevicesChanged(s, s.devices()); });
        // After the members, so that their senders are known devices.
        for (auto& call : impl_->held) impl_->post(added, std::move(call));
        impl_->held.clear();
        return;
    }
    if (!impl_->connection || !impl_->pairing) return;
    std::vector<Impl::Registration> added{impl_->delegates.back()};
    std::vector<PeerRelayDevice> devices{pairedDevice(impl_->pairing->pairedDevice)};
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
    if (impl_->accountSource) {
        std::lock_guard lock(impl_->mu);
        return impl_->members;
    }
    auto p = impl_->fixedPairing ? impl_->fixedPairing : bangleregistry::copyPairing();
    if (!p) return {};
    return {pairedDevice(p->pairedDevice)};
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

std::vector<PeerRelayAccountRef> PeerRelayService::accounts() const {
    std::lock_guard lock(impl_->mu);
    if (!impl_->account) return {};
    return {impl_->account};
}

std::optional<PeerRelayDevice> PeerRelayService::deviceForFromID(const std::string& fromID) const {
    std::lock_guard lock(impl_->mu);
    for (const auto& d : impl_->members)
        if (d.uniqueID == fromID) return d;
    return std::nullopt;
}

std::string PeerRelayService::localDeviceUniqueID() const {
    std::lock_guard lock(impl_->mu);
    return impl_->signIn ? impl_->signIn->device.uniqueID : std::string();
}

bool PeerRelayService::sendMessageToDestinationsPriorityOptionsIdentifierError(
    const prim::Dictionary& message, const std::set<std::string>& destinations, int64_t, const prim::Dictionary*,
    std::string* identifier, Ref<prim::Error>* error) {
    auto refuse = [&](PeerRelayError code, const char* text) {
        if (identifier) identifier->clear();
        if (error) *error = relayError(code, text);
        return false;
    };
    hopwire::ConnectionPtr c;
    bool member = false;
    {
        std::lock_guard lock(impl_->mu);
        c = impl_->connection;
        if (destinations.size() == 1)
            member = std::any_of(impl_->members.begin(), impl_->members.end(),
                                 [&](const PeerRelayDevice& d) { return d.uniqueID == *destinations.begin(); });
    }
    if (!impl_->accountSource || !c) return refuse(kPeerRelayNotConnected, "not connected");
    if (!member) return refuse(kPeerRelayInvalidDestination, "destination is not a device of the account");
    auto bytes = prim::writePlist(message, prim::PlistFormat::Binary);
    if (!bytes) return refuse(kPeerRelayInvalidDestination, "message is not a property list");
    if (bytes->size() > kPeerRelayMaxPayload) return refuse(kPeerRelayMessageTooLarge, "payload too large");
    const std::string id = newIdentifier();
    auto m = hopwire::Dictionary::make();
    m->setString(wire::kOp, wire::kOpSend);
    m->setString(wire::kId, id);
    m->setString(wire::kTo, *destinations.begin());
    m->setData(wire::kData, *bytes);
    if (!c->send(m)) return refuse(kPeerRelayNotConnected, "not connected");
    if (identifier) *identifier = id;
    if (error) *error = nullptr;
    return true;
}

std::string PeerRelayCopyIDForDevice(const PeerRelayDevice& device) { return device.identifier; }

std::string PeerRelayCopyForDevice(const PeerRelayDevice& device) {
    return device.uniqueID.empty() ? std::string() : device.identifier;
}

} // namespace tessel::peerrelay
