/*
 * Sends requests to a named service over one connection and hands replies and events back through
 * callbacks. A public method builds a WBClientRequest, wraps its reply callback in an adapter that
 * picks the typed results out of the reply, and passes both to send. send takes the connection
 * from State::current, which makes one on first use and again after an invalidation. Events come
 * the other way, through State::deliver to the delegate. State is shared and the connection's
 * handlers hold it only weakly, so a late callback finds either a live State or none.
 */
#include "wifi/diagd/client/wb_client.h"

#include <mutex>
#include <utility>

#include "platform/log/log.h"

namespace tessel::brisance {

using prim::Ref;

namespace {

// Never destroyed: a connection's end is reported on the client's queue,
// which may still run while the process exits.
const log::Logger& clientLog() {
    static const log::Logger* logger = new log::Logger("com.corvex.wifibrisance", "client");
    return *logger;
}

// An empty vector gives an empty array, not null. Order and duplicates are kept.
Ref<prim::Array> numberList(const std::vector<int64_t>& ids) {
    auto a = prim::Array::make();
    for (int64_t id : ids) a->append(prim::Number::fromInt(id));
    return a;
}

template <typename T>
Ref<prim::Array> objectList(const std::vector<Ref<T>>& objects) {
    // Null entries are left out, so the array can be shorter than the vector and positions in the
    // two need not match.
    auto a = prim::Array::make();
    for (const auto& o : objects)
        if (o) a->append(o);
    return a;
}

// Reply argument `index` as T, null when absent or of another class.
template <typename T>
Ref<T> argument(const hopwire::Arguments& args, size_t index) {
    return index < args.size() ? prim::cast<T>(args[index]) : nullptr;
}

template <typename T>
std::vector<Ref<T>> listArgument(const hopwire::Arguments& args, size_t index) {
    // A missing argument, or one that is not an array, gives an empty list, the same as an array
    // with nothing in it. Elements that get<T> returns as null are skipped rather than kept as
    // null entries.
    std::vector<Ref<T>> out;
    auto a = argument<prim::Array>(args, index);
    if (!a) return out;
    for (size_t i = 0; i < a->size(); ++i)
        if (auto o = a->get<T>(i)) out.push_back(std::move(o));
    return out;
}

// Absent and non-number arguments read as 0.0, so a caller cannot tell them from a real zero.
double numberArgument(const hopwire::Arguments& args, size_t index) {
    auto n = argument<prim::Number>(args, index);
    return n ? n->doubleValue() : 0.0;
}

} // namespace

namespace WBClientRequests {
// The builders below only pair a selector with its arguments and send nothing. Arguments go by
// position, so the order in each list is part of the protocol, and a null peer or uuid still takes
// up its place.
WBClientRequest startBrowsing() { return {kWBStartBrowsing, {}}; }
WBClientRequest stopBrowsing() { return {kWBStopBrowsing, {}}; }
WBClientRequest startMonitoringEvents(const std::vector<int64_t>& eventIDs) {
    return {kWBStartMonitoringEvents, {numberList(eventIDs)}};
}
WBClientRequest stopMonitoringEvents(const std::vector<int64_t>& eventIDs) {
    return {kWBStopMonitoringEvents, {numberList(eventIDs)}};
}
WBClientRequest queryPeerCache() { return {kWBQueryPeerCache, {}}; }
WBClientRequest queryLocalPeer() { return {kWBQueryLocalPeer, {}}; }
WBClientRequest queryStatus(Ref<WBPeer> peer) { return {kWBQueryStatus, {std::move(peer)}}; }
WBClientRequest runDiagnosticsTests(const std::optional<std::vector<Ref<WBDiagnosticsTestRequest>>>& tests,
                                    Ref<WBPeer> peer, Ref<prim::UUID> uuid) {
    // No test list becomes a null first argument, while an empty list becomes an empty array, so
    // the two stay distinct on the wire.
    return {kWBRunDiagnostics, {tests ? objectList(*tests) : nullptr, std::move(peer), std::move(uuid)}};
}
WBClientRequest queryDebugConfiguration(Ref<WBPeer> peer) { return {kWBQueryDebugConfiguration, {std::move(peer)}}; }
WBClientRequest setDebugConfiguration(Ref<WBDebugConfiguration> configuration, Ref<WBPeer> peer) {
    return {kWBSetDebugConfiguration, {std::move(configuration), std::move(peer)}};
}
WBClientRequest collectLogItems(const std::vector<Ref<WBLogItemRequest>>& items, bool compress, Ref<WBPeer> peer,
                                Ref<prim::UUID> uuid) {
    return {kWBCollectLogItems, {objectList(items), prim::boolean(compress), std::move(peer), std::move(uuid)}};
}
WBClientRequest runWiFiSniffer(Ref<WBWiFiChannel> channel, double duration, Ref<WBPeer> peer, Ref<prim::UUID> uuid) {
    return {kWBRunWiFiSniffer,
            {std::move(channel), prim::Number::fromDouble(duration), std::move(peer), std::move(uuid)}};
}
WBClientRequest runPerformanceTest(Ref<WBPerfConfiguration> configuration, Ref<prim::UUID> uuid) {
    return {kWBRunPerformanceTest, {std::move(configuration), std::move(uuid)}};
}
WBClientRequest cancelRequest(Ref<prim::UUID> uuid) { return {kWBCancelRequest, {std::move(uuid)}}; }
WBClientRequest cancelAllRequests() { return {kWBCancelAllRequests, {}}; }
WBClientRequest log(const std::string& text, bool timestamp) {
    return {kWBLog, {prim::String::make(text), prim::boolean(timestamp)}};
}
} // namespace WBClientRequests

// Held through a shared_ptr, because weak_from_this in current() gives the handlers an empty
// reference otherwise and they would then do nothing. The delegate, name and queue are set in the
// client's constructor and only read afterwards.
struct WBClient::State : std::enable_shared_from_this<WBClient::State> {
    WBClientDelegate delegate;
    std::string serviceName;
    dispatch::QueuePtr queue;
    // Built once for each State and given to every connection that current() makes.
    hopwire::InterfacePtr requests = WBHopwireRequestInterface();
    hopwire::InterfacePtr events = WBHopwireEventInterface();

    // Guards `connection` only. Delegate callbacks run without it, so they may make new requests,
    // which lock it again in current().
    mutable std::mutex mu;
    hopwire::InterfaceConnectionPtr connection; // null until first use and after invalidation

    // Picks the delegate callback by selector and passes the arguments by position. Arguments that
    // are missing or of another class arrive as null (the number as 0.0), so a callback must be
    // ready for that. An unknown selector, or one whose callback is not set, is ignored.
    void deliver(const std::string& selector, const hopwire::Arguments& args) {
        if (selector == kWBReceivedEvent) {
            if (delegate.receivedEvent) delegate.receivedEvent(argument<WBEvent>(args, 0));
        } else if (selector == kWBCompletedDiagnosticsTest) {
            if (delegate.completedDiagnosticsTest)
                delegate.completedDiagnosticsTest(argument<WBDiagnosticsTestResult>(args, 0),
                                                  argument<WBDiagnosticsTestRequest>(args, 1),
                                                  argument<WBPeer>(args, 2), numberArgument(args, 3),
                                                  argument<prim::UUID>(args, 4));
        } else if (selector == kWBCollectedLogItem) {
            if (delegate.collectedLogItem)
                delegate.collectedLogItem(argument<WBLogItemReceipt>(args, 0), argument<WBLogItemRequest>(args, 1),
                                          argument<WBPeer>(args, 2), numberArgument(args, 3),
                                          argument<prim::UUID>(args, 4));
        } else if (selector == kWBUpdatedPerformanceTest) {
            if (delegate.updatedPerformanceTest)
                delegate.updatedPerformanceTest(argument<WBPerfUpdate>(args, 0), argument<prim::UUID>(args, 1));
        }
    }

    // The current connection, made when there is none.
    hopwire::InterfaceConnectionPtr current() {
        // Held while the connection is set up, so that two threads making the first request at
        // once end up with the same connection.
        std::lock_guard lock(mu);
        if (connection) return connection;
        auto platform = hopwire::Connection::createForService(serviceName, queue);
        auto c = hopwire::InterfaceConnection::make(platform);
        c->setRemoteInterface(requests);
        c->setExportedInterface(events);
        // State owns the connection and the connection owns these handlers; a strong reference
        // here would be a cycle that keeps State alive after the client is gone.
        std::weak_ptr<State> weak = weak_from_this();
        c->setExportedObject([weak](const std::string& selector, hopwire::Arguments args, hopwire::ReplyBlock) {
            if (auto self = weak.lock()) self->deliver(selector, args);
        });
        // An interruption leaves `connection` in place, so later requests go on using the same
        // one. Only invalidation makes current() build another.
        c->setInterruptionHandler([weak] {
            auto self = weak.lock();
            if (!self) return;
            clientLog().info("connection to %{public}s interrupted", self->serviceName.c_str());
            if (self->delegate.interrupted) self->delegate.interrupted();
        });
        // The handler holds its connection until the end is delivered (it
        // is dropped once it has run), so that a connection the client let
        // go of still reports its end.
        c->setInvalidationHandler([weak, raw = c.get(), keep = c]() mutable {
            // Gives up the handler's own reference first, before the early return, so the
            // connection is let go even when State is already gone. From here on `raw` may point
            // to a dead object and is only compared, never followed.
            keep.reset();
            auto self = weak.lock();
            if (!self) return;
            {
                // Only the connection in use is forgotten: an older one may
                // end after a new one was made.
                std::lock_guard lock(self->mu);
                if (self->connection.get() == raw) self->connection = nullptr;
            }
            clientLog().info("connection to %{public}s invalidated", self->serviceName.c_str());
            if (self->delegate.invalidated) self->delegate.invalidated();
        });
        // Comes after the interfaces and handlers are set, so that no event or end can arrive
        // before there is something to take it. The connection is stored last, once it is ready
        // for use.
        c->resume();
        connection = c;
        return c;
    }
};

// No connection is made here; the first request does that. A null queue is replaced by one of the
// client's own.
WBClient::WBClient(WBClientDelegate delegate, std::string serviceName, dispatch::QueuePtr queue)
    : state_(std::make_shared<State>()) {
    state_->delegate = std::move(delegate);
    state_->serviceName = std::move(serviceName);
    state_->queue = queue ? std::move(queue) : dispatch::Queue::create("com.corvex.wifibrisance.client");
}

// Once State is gone the weak references in the handlers fail to lock, so an end that is reported
// later no longer reaches the delegate.
WBClient::~WBClient() { invalidate(); }

void WBClient::invalidate() {
    hopwire::InterfaceConnectionPtr c;
    {
        // The connection is taken out under the lock but ended outside it, because the
        // invalidation handler locks the same mutex. The client stays usable: the next request
        // finds no connection and makes a new one. A second call finds nothing to end.
        std::lock_guard lock(state_->mu);
        c = std::move(state_->connection);
        state_->connection = nullptr;
    }
    if (c) c->invalidate();
}

void WBClient::send(WBClientRequest request,
                    std::function<void(Ref<prim::Error>, const hopwire::Arguments&)> done) {
    // Both the reply and the error callback need `done`, so they share one copy of it.
    auto shared = std::make_shared<decltype(done)>(std::move(done));
    state_->current()->invoke(
        request.selector, request.arguments,
        [shared](hopwire::Arguments reply) {
            // Argument 0 of a reply is the error, null on success, and results start at 1. `done`
            // gets the whole reply, so the adapters below count from the same zero.
            auto e = argument<gnd::GndErrorValue>(reply, 0);
            (*shared)(e ? e->error() : nullptr, reply);
        },
        [shared](Ref<prim::Error> error) { (*shared)(std::move(error), {}); });
}

namespace {
// The three adapters accept an empty callback, so a caller who does not care about the outcome can
// pass none.
auto errorOnly(WBClient::ErrorReply reply) {
    return [reply = std::move(reply)](Ref<prim::Error> e, const hopwire::Arguments&) {
        if (reply) reply(std::move(e));
    };
}
template <typename T>
auto objectAt1(WBClient::ObjectReply<T> reply) {
    return [reply = std::move(reply)](Ref<prim::Error> e, const hopwire::Arguments& args) {
        // A result that is absent or of another class gives a null object even when the error is
        // null too, so a caller has to check both.
        if (reply) reply(std::move(e), argument<T>(args, 1));
    };
}
template <typename T>
auto listAt1(WBClient::ListReply<T> reply) {
    return [reply = std::move(reply)](Ref<prim::Error> e, const hopwire::Arguments& args) {
        // An empty list alone does not tell failure from nothing found; the error does.
        if (reply) reply(std::move(e), listArgument<T>(args, 1));
    };
}
} // namespace

void WBClient::startBrowsing(ErrorReply reply) { send(WBClientRequests::startBrowsing(), errorOnly(std::move(reply))); }
void WBClient::stopBrowsing(ErrorReply reply) { send(WBClientRequests::stopBrowsing(), errorOnly(std::move(reply))); }
void WBClient::startMonitoringEvents(const std::vector<int64_t>& eventIDs, ErrorReply reply) {
    send(WBClientRequests::startMonitoringEvents(eventIDs), errorOnly(std::move(reply)));
}
void WBClient::stopMonitoringEvents(const std::vector<int64_t>& eventIDs, ErrorReply reply) {
    send(WBClientRequests::stopMonitoringEvents(eventIDs), errorOnly(std::move(reply)));
}
void WBClient::queryPeerCache(ListReply<WBPeer> reply) {
    send(WBClientRequests::queryPeerCache(), listAt1<WBPeer>(std::move(reply)));
}
void WBClient::queryLocalPeer(ObjectReply<WBPeer> reply) {
    send(WBClientRequests::queryLocalPeer(), objectAt1<WBPeer>(std::move(reply)));
}
void WBClient::queryStatus(Ref<WBPeer> peer, ObjectReply<WBStatus> reply) {
    send(WBClientRequests::queryStatus(std::move(peer)), objectAt1<WBStatus>(std::move(reply)));
}
void WBClient::runDiagnosticsTests(const std::optional<std::vector<Ref<WBDiagnosticsTestRequest>>>& tests,
                                   Ref<WBPeer> peer, Ref<prim::UUID> uuid, ListReply<WBDiagnosticsTestResult> reply) {
    send(WBClientRequests::runDiagnosticsTests(tests, std::move(peer), std::move(uuid)),
         listAt1<WBDiagnosticsTestResult>(std::move(reply)));
}
void WBClient::queryDebugConfiguration(Ref<WBPeer> peer, ObjectReply<WBDebugConfiguration> reply) {
    send(WBClientRequests::queryDebugConfiguration(std::move(peer)), objectAt1<WBDebugConfiguration>(std::move(reply)));
}
void WBClient::setDebugConfiguration(Ref<WBDebugConfiguration> configuration, Ref<WBPeer> peer, ErrorReply reply) {
    send(WBClientRequests::setDebugConfiguration(std::move(configuration), std::move(peer)),
         errorOnly(std::move(reply)));
}
void WBClient::collectLogItems(const std::vector<Ref<WBLogItemRequest>>& items, bool compress, Ref<WBPeer> peer,
                               Ref<prim::UUID> uuid, LogItemsReply reply) {
    send(WBClientRequests::collectLogItems(items, compress, std::move(peer), std::move(uuid)),
         [reply = std::move(reply)](Ref<prim::Error> e, const hopwire::Arguments& args) {
             if (reply)
                 reply(std::move(e), listArgument<WBLogItemReceipt>(args, 1), argument<gnd::GndURLValue>(args, 2));
         });
}
void WBClient::runWiFiSniffer(Ref<WBWiFiChannel> channel, double duration, Ref<WBPeer> peer, Ref<prim::UUID> uuid,
                              URLReply reply) {
    send(WBClientRequests::runWiFiSniffer(std::move(channel), duration, std::move(peer), std::move(uuid)),
         [reply = std::move(reply)](Ref<prim::Error> e, const hopwire::Arguments& args) {
             // Here the URL is the first result and so sits at 1, not at 2 as in collectLogItems.
             if (reply) reply(std::move(e), argument<gnd::GndURLValue>(args, 1));
         });
}
void WBClient::runPerformanceTest(Ref<WBPerfConfiguration> configuration, Ref<prim::UUID> uuid,
                                  ObjectReply<WBPerfResult> reply) {
    send(WBClientRequests::runPerformanceTest(std::move(configuration), std::move(uuid)),
         objectAt1<WBPerfResult>(std::move(reply)));
}
void WBClient::cancelRequest(Ref<prim::UUID> uuid, ErrorReply reply) {
    send(WBClientRequests::cancelRequest(std::move(uuid)), errorOnly(std::move(reply)));
}
void WBClient::cancelAllRequests(ErrorReply reply) {
    send(WBClientRequests::cancelAllRequests(), errorOnly(std::move(reply)));
}
void WBClient::log(const std::string& text, bool timestamp, ErrorReply reply) {
    send(WBClientRequests::log(text, timestamp), errorOnly(std::move(reply)));
}

} // namespace tessel::brisance
