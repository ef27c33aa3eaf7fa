// The library side: data-provider connections, the settings observer and
// the user's side, each over its own connection to the hub.
#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/unix_socket.h"
#include "platform/hopwire/hopwire.h"
#include "platform/log/log.h"
#include "platform/noticehub/noticehub.h"
#include "platform/noticehub/provider_calls.h"
#include "platform/noticehub/wire.h"

namespace tessel::noticehub {

using namespace std::chrono_literals;


namespace {

// Carries a process's traffic with the notification hub. A provider registers through
// addDataProvider, which connects, waits for the hub to accept the service and then answers the
// hub's calls on a dispatch queue; proxy calls travel the other way and are kept while there is no
// registered connection. User-side functions build a request dictionary and share one lazily
// opened connection, waiting for the reply. The observer takes its data from notifysettings and
// hands it on through a second queue. Mutexes cover the shared state, and slow work such as
// waiting for replies or calling a delegate happens after they are released.
const log::Logger& clientLog() {
    static const log::Logger logger("com.corvex.noticehub", "Client");
    return logger;
}

// Connects to the hub of this root, starting it when nobody answers (or,
// without `start`, trying once).
UniqueFd connectToHub(std::chrono::seconds patience, bool start = true) {
    if (!start) return net::connectSeqpacket(paths::runDir() / hubSocketName());
    const auto socket = paths::runDir() / hubSocketName();
    // The deadline is looked at after an attempt, so even a patience of zero tries the socket
    // once. An empty descriptor is the only sign of failure.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // Due at once, so the first failed attempt launches the hub. With 15 seconds of patience,
    // launches can come at about 0, 3, 6, 9 and 12 seconds, while the socket is tried about every
    // 20 ms in between.
    auto nextStart = std::chrono::steady_clock::now();
    for (;;) {
        UniqueFd fd = net::connectSeqpacket(socket);
        if (fd || std::chrono::steady_clock::now() >= deadline) return fd;
        // Again every few seconds, in case a hub that was starting lost the
        // race for its lock and left.
        if (std::chrono::steady_clock::now() >= nextStart) {
            // The hub is given this process's root, so that it serves the same run directory in
            // which the loop looks for the socket.
            process::spawnDetached(paths::program("noticehubd"), {"--root", paths::root().string()});
            nextStart = std::chrono::steady_clock::now() + 3s;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// ---- Data providers ---------------------------------------------------------------------

class ProviderConnection;

// Holds its connection weakly: a provider may keep the proxy without keeping the connection object
// alive. Once that object is gone, the calls below quietly do nothing, and a handler passed in is
// dropped without running.
class Proxy final : public NHDataProviderProxy {
public:
    explicit Proxy(std::weak_ptr<ProviderConnection> owner) : owner_(std::move(owner)) {}
    void reloadDefaultSectionInfo() override;
    void invalidateBulletins() override;
    void reloadSectionParameters() override;
    void addBulletinInterrupt(const NHBulletinRequest& request, bool interrupt) override;
    void modifyBulletin(const NHBulletinRequest& request) override;
    void withdrawBulletinsWithRecordID(const std::string& recordID) override;
    void updateClearedInfoWithHandler(NHClearedInfoHandler handler) override;

private:
    std::weak_ptr<ProviderConnection> owner_;
};

// One registered service. A connection counts as usable once the hub has accepted the
// registration; until then connection_ is null and send() stores messages. Losing the hub leads
// through lost() and retryLater() back to connect(), until invalidate() stops the cycle.
class ProviderConnection final : public NHDataProviderConnection,
                                 public std::enable_shared_from_this<ProviderConnection> {
public:
    ProviderConnection(std::string serviceName, dispatch::QueuePtr queue)
        : serviceName_(std::move(serviceName)), queue_(queue ? std::move(queue) : dispatch::Queue::create("com.corvex.noticehub.provider")) {}

    const std::string& serviceName() const override { return serviceName_; }

    // Blocks the caller while connecting and registering, up to about 15 seconds for each. The
    // proxy is returned whatever the outcome, since its calls can wait in pending_. The provider
    // is held weakly, so the caller has to keep it alive.
    std::shared_ptr<NHDataProviderProxy> addDataProvider(std::shared_ptr<NHRemoteDataProvider> provider) override {
        {
            std::lock_guard<std::mutex> lock(m_);
            provider_ = provider;
            // Clearing the flag lets an object that was invalidated be registered again.
            invalid_ = false;
        }
        connect();
        return std::make_shared<Proxy>(weak_from_this());
    }

    void invalidate() override {
        hopwire::ConnectionPtr c;
        {
            std::lock_guard<std::mutex> lock(m_);
            invalid_ = true;
            provider_.reset();
            pending_.clear();
            handlers_.clear();
            // Moved out so that cancel() runs without m_, which lost() and received() take as
            // well. With invalid_ already set, a late event from this connection starts no retry.
            c = std::move(connection_);
        }
        if (c) c->cancel();
    }

    // Sends now, or once registered again.
    void send(hopwire::Ref<hopwire::Dictionary> message) {
        // Stamped here, so the proxy methods need not know the service name, and a stored message
        // is complete when connect() sends it later.
        message->set(wire::kService, serviceName_);
        hopwire::ConnectionPtr c;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (invalid_) return;
            if (!connection_) {
                // Only the newest calls matter once the hub asks again.
                if (pending_.size() >= wire::kMaxBulletins) pending_.pop_front();
                pending_.push_back(message);
                return;
            }
            // A copy keeps the connection alive through the send even if lost() or invalidate()
            // clears the member as soon as the lock is released.
            c = connection_;
        }
        c->send(message);
    }

    void queueHandler(NHClearedInfoHandler handler) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (invalid_ || !handler) return;
            // Stored before the request goes out: the hub's answering call can arrive on the queue
            // at once, and received() must then find the handler.
            handlers_.push_back(std::move(handler));
        }
        send(hopwire::dict({{wire::kOp, wire::kOpUpdateCleared}}));
    }

private:
    // Runs on the caller's thread the first time and on the global queue for retries. No lock is
    // held during the waits, so proxy calls made meanwhile are stored rather than blocked.
    void connect() {
        UniqueFd fd = connectToHub(15s);
        if (!fd) {
            clientLog().error("no notification hub for %{public}s; trying again", serviceName_);
            return retryLater();
        }
        auto c = hopwire::Connection::createWithSocket(std::move(fd), queue_);
        std::weak_ptr<ProviderConnection> weakSelf = weak_from_this();
        // The handler belongs to the connection, so a strong reference captured in it would keep
        // the connection alive through itself. The weak one still lets lost() tell which
        // connection failed.
        std::weak_ptr<hopwire::Connection> weakConnection = c;
        c->setEventHandler([weakSelf, weakConnection](const hopwire::Ref<hopwire::Object>& event) {
            auto self = weakSelf.lock();
            if (!self) return;
            // A dictionary is a message from the hub; anything else is taken as the end of the
            // connection.
            if (auto message = prim::cast<hopwire::Dictionary>(event)) return self->received(*message);
            self->lost(weakConnection.lock());
        });
        // Resumed after the handler is set, so that no event arrives without one.
        c->resume();
        auto reply = prim::cast<hopwire::Dictionary>(
            c->sendWithReplySync(hopwire::dict({{wire::kOp, wire::kOpRegister}, {wire::kService, serviceName_}}), 15s));
        if (!reply) {
            // The hub went away while registering: as when it goes later.
            c->cancel();
            return retryLater();
        }
        // A refusal is final: unlike a missing hub or a missing reply, it schedules no retry.
        // Calls made afterwards stay in pending_ until another addDataProvider succeeds.
        if (reply->getInt64(wire::kStatus) != kNHOK) {
            clientLog().error("the notification hub refused %{public}s: %{public}s", serviceName_,
                              statusText(static_cast<int32_t>(reply->getInt64(wire::kStatus))));
            c->cancel();
            return;
        }
        std::deque<hopwire::Ref<hopwire::Dictionary>> pending;
        size_t handlers = 0;
        {
            std::lock_guard<std::mutex> lock(m_);
            // invalidate() may have run during the waits above, when connection_ was still null
            // and there was nothing for it to cancel. The new connection is therefore dropped
            // here.
            if (invalid_) {
                c->cancel();
                return;
            }
            connection_ = c;
            pending.swap(pending_);
            // Counted under the same lock that publishes the connection. A handler queued later
            // sees connection_ set and sends its own request.
            handlers = handlers_.size();
        }
        // Handlers whose turn a hub that went away never gave ask again.
        std::erase_if(pending, [](const auto& m) {
            const char* op = m->getString(wire::kOp);
            return op && std::string_view(op) == wire::kOpUpdateCleared;
        });
        for (size_t i = 0; i < handlers; ++i)
            pending.push_back(hopwire::dict({{wire::kOp, wire::kOpUpdateCleared}, {wire::kService, serviceName_}}));
        for (auto& m : pending) c->send(m);
    }

    void retryLater() {
        // Weak, so that a waiting retry does not prolong the object's life. When the second is up,
        // the retry is dropped if the object was invalidated or another attempt has already
        // connected.
        std::weak_ptr<ProviderConnection> weakSelf = weak_from_this();
        dispatch::Queue::global()->asyncAfter(1s, [weakSelf] {
            auto self = weakSelf.lock();
            if (!self) return;
            {
                std::lock_guard<std::mutex> lock(self->m_);
                if (self->invalid_ || self->connection_) return;
            }
            self->connect();
        });
    }

    void lost(const hopwire::ConnectionPtr& c) {
        {
            std::lock_guard<std::mutex> lock(m_);
            // Acts just for the connection in use. A late event from a replaced connection, or
            // from one that never finished registering, must not discard a working one; connect()
            // deals with its own failures.
            if (invalid_ || !c || connection_ != c) return;
            connection_ = nullptr;
        }
        clientLog().notice("notification hub went away; registering %{public}s again", serviceName_);
        retryLater();
    }

    // A call of the hub, on the provider's queue.
    void received(const hopwire::Dictionary& message) {
        const char* op = message.getString(wire::kOp);
        if (!op || std::string_view(op) != wire::kOpCall) return;
        std::shared_ptr<NHRemoteDataProvider> provider;
        NHClearedInfoHandler handler;
        const char* method = message.getString(wire::kMethod);
        {
            std::lock_guard<std::mutex> lock(m_);
            provider = provider_.lock();
            if (method && std::string_view(method) == wire::kMethodClearedInfoHandler && !handlers_.empty()) {
                // Handlers are used first in, first out, one for each handler call of the hub.
                // That call names no particular handler, so the order of queueing is what matches
                // them up.
                handler = std::move(handlers_.front());
                handlers_.pop_front();
            }
        }
        auto reply = message.createReply();
        if (!reply) return;
        // If the provider has been destroyed, the reply still goes back without a result, so the
        // hub is not left waiting for it.
        if (provider) answerCall(*provider, message, handler, *reply);
        if (auto c = message.remoteConnection()) c->send(reply);
    }

    const std::string serviceName_;
    dispatch::QueuePtr queue_;
    // Guards the members below it. The name and the queue are set in the constructor and not
    // changed later, so they are read without it.
    std::mutex m_;
    std::weak_ptr<NHRemoteDataProvider> provider_;
    hopwire::ConnectionPtr connection_;
    // Calls made while no registration stands, oldest first and at most wire::kMaxBulletins.
    // Dropping an old request for a handler loses nothing, as connect() makes those anew from
    // handlers_.
    std::deque<hopwire::Ref<hopwire::Dictionary>> pending_;
    std::deque<NHClearedInfoHandler> handlers_;
    bool invalid_ = false;
};

void Proxy::reloadDefaultSectionInfo() {
    if (auto o = owner_.lock()) o->send(hopwire::dict({{wire::kOp, wire::kOpReloadDefaults}}));
}
void Proxy::invalidateBulletins() {
    if (auto o = owner_.lock()) o->send(hopwire::dict({{wire::kOp, wire::kOpInvalidate}}));
}
void Proxy::reloadSectionParameters() {
    if (auto o = owner_.lock()) o->send(hopwire::dict({{wire::kOp, wire::kOpReloadParameters}}));
}
void Proxy::addBulletinInterrupt(const NHBulletinRequest& request, bool interrupt) {
    if (auto o = owner_.lock())
        o->send(hopwire::dict({{wire::kOp, wire::kOpAdd}, {wire::kBulletin, wire::encodeBulletin(request)}, {wire::kInterrupt, interrupt}}));
}
void Proxy::modifyBulletin(const NHBulletinRequest& request) {
    if (auto o = owner_.lock()) o->send(hopwire::dict({{wire::kOp, wire::kOpModify}, {wire::kBulletin, wire::encodeBulletin(request)}}));
}
void Proxy::withdrawBulletinsWithRecordID(const std::string& recordID) {
    if (auto o = owner_.lock()) o->send(hopwire::dict({{wire::kOp, wire::kOpWithdraw}, {wire::kRecordID, recordID}}));
}
void Proxy::updateClearedInfoWithHandler(NHClearedInfoHandler handler) {
    if (auto o = owner_.lock()) o->queueHandler(std::move(handler));
}

// ---- The user's side --------------------------------------------------------------------

struct UserClient {
    std::mutex m;
    hopwire::ConnectionPtr connection;
    dispatch::QueuePtr queue = dispatch::Queue::create("com.corvex.noticehub.user");

    static UserClient& shared() {
        static UserClient* client = new UserClient; // lives as long as the process
        return *client;
    }

    // Gives the reply only when the hub reports kNHOK; otherwise null, with the reason in status.
    // Having no connection and getting no reply both read as kNHUnavailable. A null status is
    // allowed and loses just the reason.
    hopwire::Ref<hopwire::Dictionary> call(hopwire::Ref<hopwire::Dictionary> request, int32_t* status,
                                           bool startHub = true) {
        int32_t ignored = 0;
        if (!status) status = &ignored;
        hopwire::ConnectionPtr c;
        {
            // Held while connecting, so that threads calling at the same time end up with one
            // connection instead of opening one each.
            std::lock_guard<std::mutex> lock(m);
            if (!connection) {
                UniqueFd fd = connectToHub(15s, startHub);
                if (fd) {
                    connection = hopwire::Connection::createWithSocket(std::move(fd), queue);
                    std::weak_ptr<hopwire::Connection> weak = connection;
                    // Capturing this is sound because the shared object is never destroyed. The
                    // connection is captured weakly, as it owns the handler.
                    connection->setEventHandler([this, weak](const hopwire::Ref<hopwire::Object>& event) {
                        if (prim::cast<hopwire::Dictionary>(event)) return;
                        std::lock_guard<std::mutex> lock(m);
                        // Compared first, so that a late failure of an old connection does not
                        // clear the one that replaced it.
                        if (connection == weak.lock()) connection = nullptr;
                    });
                    connection->resume();
                }
            }
            // The lock is released before the wait for the reply. Otherwise one slow request would
            // hold up other callers for up to a minute and keep the event handler from clearing a
            // dead connection.
            c = connection;
        }
        if (!c) {
            *status = kNHUnavailable;
            return nullptr;
        }
        // Clearing and acting wait for the provider, which may take a while.
        auto reply = prim::cast<hopwire::Dictionary>(c->sendWithReplySync(request, 60s));
        // The request is not sent again, and the hub may have carried it out before the reply was
        // lost. kNHUnavailable therefore does not prove that nothing changed.
        if (!reply) {
            *status = kNHUnavailable;
            return nullptr;
        }
        *status = static_cast<int32_t>(reply->getInt64(wire::kStatus));
        return *status == kNHOK ? reply : nullptr;
    }
};

int32_t simpleCall(hopwire::Ref<hopwire::Dictionary> request) {
    int32_t status = kNHOK;
    UserClient::shared().call(std::move(request), &status);
    return status;
}

} // namespace

// Makes no contact with the hub; that begins with addDataProvider. An empty name gives null, and a
// null queue gives the connection a queue of its own.
std::shared_ptr<NHDataProviderConnection> NHDataProviderConnection::create(std::string serviceName, dispatch::QueuePtr queue) {
    if (serviceName.empty()) return nullptr;
    return std::make_shared<ProviderConnection>(std::move(serviceName), std::move(queue));
}

// An empty result means either that nothing is shown or that the call failed; status tells which.
// Entries that do not decode are left out, so the list can be shorter than the one the hub sent,
// even with kNHOK.
std::vector<ShownBulletin> copyShownBulletins(int32_t* status) {
    std::vector<ShownBulletin> out;
    auto reply = UserClient::shared().call(hopwire::dict({{wire::kOp, wire::kOpList}}), status);
    auto list = reply ? reply->getArray(wire::kBulletins) : nullptr;
    for (size_t i = 0; list && i < list->count(); ++i) {
        auto entry = list->getDictionary(i);
        if (!entry) continue;
        auto request = wire::decodeBulletin(entry->get(wire::kBulletin));
        if (!request) continue;
        ShownBulletin s;
        s.identifier = entry->getUInt64(wire::kId);
        // getString can give null, from which a std::string must not be built.
        s.serviceName = entry->getString(wire::kService) ? entry->getString(wire::kService) : "";
        s.interrupted = entry->getBool(wire::kInterrupted);
        s.request = std::move(*request);
        out.push_back(std::move(s));
    }
    return out;
}

int32_t clearBulletins(const std::vector<uint64_t>& identifiers) {
    auto ids = hopwire::Array::make();
    for (uint64_t id : identifiers) ids->append(id);
    return simpleCall(hopwire::dict({{wire::kOp, wire::kOpClear}, {wire::kIds, ids}}));
}

int32_t clearAllBulletins(const std::string& sectionID) {
    return simpleCall(hopwire::dict({{wire::kOp, wire::kOpClearAll}, {wire::kSection, sectionID}}));
}

// The bounds are passed on as given; their order is not checked here.
int32_t clearBulletinsInRange(const std::string& sectionID, Clock::time_point from, Clock::time_point to) {
    auto request = hopwire::dict({{wire::kOp, wire::kOpClearRange}, {wire::kSection, sectionID}});
    request->setDate(wire::kFrom, wire::timeToWire(from));
    request->setDate(wire::kTo, wire::timeToWire(to));
    return simpleCall(request);
}

int32_t performAction(uint64_t identifier, const std::string& actionID) {
    return simpleCall(hopwire::dict({{wire::kOp, wire::kOpAction}, {wire::kId, identifier}, {wire::kActionID, actionID}}));
}

// Null does not by itself mean failure: check status to tell a failed call from a reply without
// usable cleared info.
prim::Ref<prim::Dictionary> copyClearedInfo(const std::string& serviceName, int32_t* status) {
    auto reply = UserClient::shared().call(hopwire::dict({{wire::kOp, wire::kOpClearedInfo}, {wire::kService, serviceName}}), status);
    return reply ? wire::decodeClearedInfo(reply->get(wire::kClearedInfo)) : nullptr;
}

std::optional<NHSectionParameters> copySectionParameters(const std::string& serviceName, int32_t* status) {
    auto reply = UserClient::shared().call(hopwire::dict({{wire::kOp, wire::kOpParameters}, {wire::kService, serviceName}}), status);
    if (!reply) return std::nullopt;
    return wire::decodeSectionParameters(reply->get(wire::kParameters));
}

std::map<std::string, std::string> copySubsectionDisplayNames(const std::string& serviceName, int32_t* status) {
    std::map<std::string, std::string> out;
    auto reply = UserClient::shared().call(hopwire::dict({{wire::kOp, wire::kOpNames}, {wire::kService, serviceName}}), status);
    auto names = reply ? reply->getDictionary(wire::kNames) : nullptr;
    if (!names) return out;
    for (const auto& [id, name] : *names)
        if (auto s = prim::cast<hopwire::String>(name)) out[id] = s->value();
    return out;
}

namespace {
// Asks for a list with a request that has no arguments. Elements that are not strings are left
// out, so positions need not match those in the reply.
std::vector<std::string> stringList(const char* op, const char* key, int32_t* status) {
    std::vector<std::string> out;
    auto reply = UserClient::shared().call(hopwire::dict({{wire::kOp, op}}), status);
    auto list = reply ? reply->getArray(key) : nullptr;
    for (size_t i = 0; list && i < list->count(); ++i)
        if (const char* s = list->getString(i)) out.emplace_back(s);
    return out;
}
} // namespace

std::vector<std::string> copyOpenedURLs(int32_t* status) { return stringList(wire::kOpOpened, wire::kURLs, status); }
std::vector<std::string> copyRegisteredProviders(int32_t* status) { return stringList(wire::kOpProviders, wire::kProviders, status); }

NHSectionInfo NHEmptyDataProvider::defaultSectionInfo() {
    return defaultSectionInfoForType(kNHSectionInfoTypeSection, sectionID_);
}

int32_t setAlertSuppressionContexts(const std::string& sectionID, const std::set<std::string>& contexts) {
    auto list = hopwire::Array::make();
    for (const auto& c : contexts) list->append(c);
    // Only a hub that runs shows notifications to keep quiet: none is started.
    int32_t status = kNHOK;
    // With startHub false, an open connection is still used; without one, the socket is tried
    // once. If no hub answers, the caller gets kNHUnavailable and nothing is kept to be sent
    // later.
    UserClient::shared().call(
        hopwire::dict({{wire::kOp, wire::kOpSuppressAlerts}, {wire::kSection, sectionID}, {wire::kContexts, list}}),
        &status, false);
    return status;
}

// ---- The settings observer -------------------------------------------------

std::shared_ptr<NHObserver> NHObserver::create(dispatch::QueuePtr queue, dispatch::QueuePtr calloutQueue) {
    auto o = std::shared_ptr<NHObserver>(new NHObserver);
    o->queue_ = queue ? std::move(queue) : dispatch::Queue::create("com.corvex.noticehub.observer");
    // Comes after queue_ is set, because it falls back to that queue.
    o->calloutQueue_ = calloutQueue ? std::move(calloutQueue) : o->queue_;
    std::weak_ptr<NHObserver> weak = o;
    // The observer owns the watch and the watch owns this callback, so a strong reference here
    // would keep the observer from ever being destroyed.
    o->watch_ = notifysettings::watchAllSections(o->queue_, [weak](const std::string& sectionID) {
        auto self = weak.lock();
        if (!self) return;
        // The settings are read on queue_, and just the delegate call moves to calloutQueue_. A
        // section without settings produces no update.
        auto info = notifysettings::copySectionInfo(sectionID);
        if (!info) return;
        self->calloutQueue_->async([weak, info = std::move(*info)] {
            auto self = weak.lock();
            if (!self) return;
            std::shared_ptr<NHObserverDelegate> delegate;
            {
                std::lock_guard<std::mutex> lock(self->m_);
                // invalidate() may have run while this block was queued. An empty watch_ marks
                // that, and the update is dropped.
                if (!self->watch_) return;
                delegate = self->delegate_.lock();
            }
            // Called without m_, so the delegate may call setDelegate() or invalidate() from here,
            // both of which lock it.
            if (delegate) delegate->observerUpdateSectionInfo(*self, info);
        });
    });
    return o;
}

NHObserver::~NHObserver() { invalidate(); }

void NHObserver::setDelegate(std::weak_ptr<NHObserverDelegate> delegate) {
    std::lock_guard<std::mutex> lock(m_);
    delegate_ = std::move(delegate);
}

// Answers with the sections that have settings, in the order asked: of three identifiers with one
// unknown, two infos come back. Match results by their contents, not by position. The completion
// runs on the callout queue, and an empty one makes the call do nothing.
void NHObserver::getSectionInfoForSectionIDsWithCompletion(std::vector<std::string> sectionIDs,
                                                           std::function<void(std::vector<NHSectionInfo>)> completion) {
    if (!completion) return;
    // Copied so that the block does not refer to the observer. A request already queued is still
    // answered after the observer is invalidated or destroyed.
    auto callout = calloutQueue_;
    queue_->async([sectionIDs = std::move(sectionIDs), completion = std::move(completion), callout] {
        std::vector<NHSectionInfo> infos;
        for (const auto& id : sectionIDs)
            if (auto info = notifysettings::copySectionInfo(id)) infos.push_back(std::move(*info));
        callout->async([completion, infos = std::move(infos)] { completion(infos); });
    });
}

void NHObserver::invalidate() {
    // Declared outside the locked block, so the watch is destroyed after m_ is released. A second
    // call finds watch_ empty and does no harm, which the destructor relies on after an explicit
    // invalidate().
    std::unique_ptr<notifysettings::SectionWatch> watch;
    {
        std::lock_guard<std::mutex> lock(m_);
        watch = std::move(watch_);
        delegate_.reset();
    }
}


} // namespace tessel::noticehub
