// The sharing client's machinery: the framework queue that owns all library
// state, the connection to the daemon, the endpoint through which the
// daemon connects back with notifications, reply classification, result
// and notification delivery, and the validity check of client handles.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/hopwire/hopwire.h"
#include "platform/tethershare/protocol.h"
#include "wifi/daemon/tethershare/tethershare_internal.h"

using namespace tessel;
using hopwire::Dictionary;
using hopwire::Ref;
namespace ts = tessel::tethershare;

namespace tethershare_detail {
namespace {

// Everything below is the framework queue's.
struct LibraryState {
    std::optional<std::vector<TetherHubClient*>> clients; // not retained; exists while non-empty
    hopwire::ConnectionPtr daemon;
    hopwire::ListenerPtr listener;
    std::string endpointName;
    hopwire::ConnectionPtr notification;
    uint32_t serviceCounter = 0;
    uint32_t endpointCounter = 0;
};

LibraryState& state() {
    static LibraryState s;
    return s;
}

// "Closing" always means cancel, release and forget.
void closeDaemonConnection() {
    if (auto c = std::move(state().daemon)) c->cancel();
}
void closeListener() {
    if (auto l = std::move(state().listener)) l->cancel();
    state().endpointName.clear();
}
void closeNotificationConnection() {
    if (auto c = std::move(state().notification)) c->cancel();
}

std::string describe(const Ref<hopwire::Object>& event) { return event ? event->description() : std::string(); }

void onDaemonEvent(hopwire::Connection* connection, const Ref<hopwire::Object>& event) {
    if (auto error = prim::cast<hopwire::Error>(event)) {
        if (state().daemon.get() != connection) return;
        TetherHubErrorLog("hopwire connection %p to daemon error: %{public}s", connection, describe(error));
        closeDaemonConnection();
        return;
    }
    TetherHubErrorLog("unrecognized event");
}

bool sendNotification(const Dictionary& message);

void onNotificationEvent(hopwire::Connection* connection, const Ref<hopwire::Object>& event) {
    TetherHubInfoLog("received event on notification connection %{public}s", describe(event));
    if (auto error = prim::cast<hopwire::Error>(event)) {
        if (state().notification.get() == connection) {
            TetherHubInfoLog("error %p:%{public}s", connection, describe(error));
            closeNotificationConnection();
        }
        return;
    }
    auto message = prim::cast<Dictionary>(event);
    if (message && state().notification) {
        sendNotification(*message);
        return;
    }
    TetherHubNoticeLog("unknown event");
}

void onListenerEvent(hopwire::Listener* listener, const hopwire::ListenerEvent& e) {
    if (e.connection) {
        // Notifications are the daemon's alone: the peer must be the process
        // that serves our daemon connection, as the kernel names it.
        const auto& daemon = state().daemon;
        if (!daemon || daemon->peerPid() == 0 || e.connection->peerPid() != daemon->peerPid() ||
            e.connection->peerUid() != daemon->peerUid()) {
            TetherHubErrorLog("refusing notification connection from pid %d", int(e.connection->peerPid()));
            e.connection->cancel();
            return;
        }
        TetherHubInfoLog("new notification connection %p from daemon", e.connection.get());
        closeNotificationConnection();
        state().notification = e.connection;
        hopwire::Connection* raw = e.connection.get();
        e.connection->setTargetQueue(frameworkQueue());
        e.connection->setEventHandler([raw](const Ref<hopwire::Object>& event) { onNotificationEvent(raw, event); });
        e.connection->resume();
        return;
    }
    if (state().listener.get() != listener || !e.error) return;
    if (e.error->code() == hopwire::Error::kConnectionInvalid)
        TetherHubInfoLog("HOPWIRE_ERROR_CONNECTION_INVALID for %p", listener);
}

bool hopwireCreate() {
    auto& s = state();
    if (s.daemon) {
        TetherHubDebugLog("hopwire connection %p to daemon already exists", s.daemon.get());
        return true;
    }
    auto c = hopwire::Connection::createForService(ts::kServiceName, frameworkQueue());
    if (!c) {
        TetherHubErrorLog("unable to create connection to daemon %{public}s", ts::kServiceName);
        return false;
    }
    hopwire::Connection* raw = c.get();
    c->setEventHandler([raw](const Ref<hopwire::Object>& event) { onDaemonEvent(raw, event); });
    TetherHubInfoLog("connection %p to daemon created", raw);
    c->resume();
    s.daemon = std::move(c);
    return true;
}

bool hopwireEndPointCreate() {
    auto& s = state();
    if (s.listener) {
        TetherHubDebugLog("hopwire endpoint connection already exists");
        return true;
    }
    // The endpoint is a service of this process alone, named afresh each
    // time the library becomes active.
    std::string name = std::string(ts::kEndpointPrefix) + std::to_string(::getpid()) + "." +
                       std::to_string(++s.endpointCounter);
    auto l = hopwire::Listener::create(name, frameworkQueue());
    if (!l) {
        TetherHubErrorLog("unable to create hopwire endpoint connection");
        return false;
    }
    TetherHubInfoLog("listener connection %p created", l.get());
    hopwire::Listener* raw = l.get();
    l->setEventHandler([raw](const hopwire::ListenerEvent& e) { onListenerEvent(raw, e); });
    l->resume();
    s.listener = std::move(l);
    s.endpointName = std::move(name);
    return true;
}

bool sendNotification(const Dictionary& message) {
    auto& s = state();
    if (!s.clients || s.clients->empty()) {
        TetherHubErrorLog("received notification but no clients");
        return false;
    }
    auto response = hopwire::dict({{ts::kKeyClientResponse, message.getUInt64(ts::kKeyNotification)}});
    const size_t count = s.clients->size();
    for (size_t i = 0; i < count; ++i) {
        TetherHubClient* client = (*s.clients)[i];
        if (!client->queue || !client->handler) continue;
        auto held = prim::Ref<TetherHubClient>::retain(client);
        client->queue->async([held, response] {
            // Handled on the framework queue, where validity is decided.
            if (auto fq = frameworkQueue())
                fq->sync([&] {
                    if (validityCheck(held.get()) == 0) held->handler(ts::kEventNotification, response.get());
                });
        });
    }
    return true;
}

} // namespace

// ---- Log and framework queue ----------------------------------------------------------

const log::Logger& logger() {
    static const log::Logger l(ts::kServiceName, "framework.tetherhub");
    return l;
}

bool logFailed() { return false; }

dispatch::QueuePtr frameworkQueue() {
    static const dispatch::QueuePtr queue = [] {
        static const char anchor = 0;
        char label[64];
        std::snprintf(label, sizeof label, "com.corvex.framework.tetherhub.%p", static_cast<const void*>(&anchor));
        auto q = dispatch::Queue::create(label);
        if (!q) TetherHubErrorLog("creating framework queue failed %{public}s", std::strerror(errno));
        return q;
    }();
    return queue;
}

// ---- Framework queue ---------------------------------------------------------------------

int validityCheck(const TetherHubClient* client) {
    if (!client) {
        TetherHubNoticeLog("client handler is NULL");
        return 22;
    }
    if (!client->registered) return 22;
    const auto& list = state().clients;
    if (!list) {
        TetherHubNoticeLog("client list is empty");
        return 22;
    }
    if (list->empty()) {
        TetherHubNoticeLog("client is not added to the list");
        return 22;
    }
    if (std::find(list->begin(), list->end(), client) == list->end()) {
        TetherHubNoticeLog("unknown client");
        return 22;
    }
    return 0;
}

bool openConnectionsOrAppend(TetherHubClient* client) {
    auto& s = state();
    if (s.clients) {
        s.clients->push_back(client);
        return true;
    }
    s.clients.emplace();
    if (!hopwireCreate()) {
        TetherHubErrorLog("unable to create hopwire connnection to daemon");
        s.clients.reset();
        return false;
    }
    if (!hopwireEndPointCreate()) {
        TetherHubErrorLog("unable to create hopwire endpoint connection");
        closeDaemonConnection();
        s.clients.reset();
        return false;
    }
    s.clients->push_back(client);
    return true;
}

void removeClient(TetherHubClient* client) {
    auto& s = state();
    if (!s.clients) return;
    auto it = std::find(s.clients->begin(), s.clients->end(), client);
    if (it != s.clients->end()) s.clients->erase(it);
    if (!s.clients->empty()) return;
    if (s.daemon) TetherHubInfoLog("cleaning up connection %p to daemon", s.daemon.get());
    closeDaemonConnection();
    if (s.listener) TetherHubInfoLog("cleaning up listener connection %p", s.listener.get());
    closeListener();
    s.clients.reset();
}

bool setupAndSend(const Ref<Dictionary>& request, ReplyHandler onReply) {
    auto& s = state();
    if (request->getUInt64(ts::kKeyCode) == ts::kCreateClient) {
        if (!s.listener) return false;
        request->setString(ts::kKeyClientCommunication, s.endpointName);
    }
    if (!s.daemon) {
        TetherHubDebugLog("connection to daemon does not exist");
        return false;
    }
    // Only the connection the request went on is closed for its reply: a
    // late answer of an earlier connection leaves a newer one alone.
    hopwire::Connection* sentOn = s.daemon.get();
    auto closeIfCurrent = [sentOn] {
        if (state().daemon.get() == sentOn) closeDaemonConnection();
    };
    s.daemon->sendWithReply(request, frameworkQueue(), [onReply = std::move(onReply), closeIfCurrent](const Ref<hopwire::Object>& reply) {
        if (!reply) {
            closeIfCurrent();
            TetherHubErrorLog("NULL response from hopwire_connection_send_message_with_reply()");
            return onReply(nullptr);
        }
        if (auto d = prim::cast<Dictionary>(reply)) {
            if (d->getUInt64(ts::kKeyResponse) == ts::kResponseFailure) {
                TetherHubErrorLog("error: aborting HOPWIRE connection to daemon");
                closeIfCurrent();
            }
            return onReply(d);
        }
        if (auto error = prim::cast<hopwire::Error>(reply)) {
            TetherHubErrorLog("error: %{public}s", error->description());
            closeIfCurrent();
            return onReply(nullptr);
        }
        TetherHubErrorLog("unknown response");
        closeIfCurrent();
        onReply(nullptr);
    });
    return true;
}

void writeServiceIdentifier(TetherHubClient* client) {
    std::snprintf(client->serviceId, sizeof client->serviceId, "%s-%p-%u", "com.corvex.tetherhub",
                  static_cast<void*>(client), state().serviceCounter++);
}

void deliverResult(TetherHubClient* client, uint64_t code, const Ref<Dictionary>& reply) {
    const char* name = code == ts::kStartService ? "start service" : "stop service";
    TetherHubInfoLog("client %p %{public}s hopwire response received", client, name);
    // The reference the request took becomes the task's.
    auto held = prim::Ref<TetherHubClient>::adopt(client);
    if (validityCheck(client) != 0) return TetherHubDebugLog("client already destroyed");
    if (!client->queue || !client->handler) return TetherHubDebugLog("no queue or handler block to send response");
    if (reply && reply->getUInt64(ts::kKeyResponse) == ts::kResponseServiceGone)
        return TetherHubDebugLog("service object destroyed before service completed");
    const bool ok = reply && reply->getUInt64(ts::kKeyResponse) == ts::kResponseSuccess;
    auto response = hopwire::dict({{ts::kKeyClientResponse, ok ? ts::kResultSuccess : ts::kResultFailure}});
    client->queue->async([held, code, response, ok] {
        bool valid = false;
        if (auto fq = frameworkQueue())
            fq->sync([&] {
                valid = validityCheck(held.get()) == 0;
                if (code == ts::kStartService && !ok) held->serviceId[0] = 0;
            });
        if (valid) held->handler(static_cast<int32_t>(code), response.get());
    });
}

} // namespace tethershare_detail

TetherHubClient::~TetherHubClient() {
    handler = nullptr;
    queue.reset();
    TetherHubInfoLog("releasing client %p", static_cast<void*>(this));
}

int TetherHubLogCreate() { return tethershare_detail::logFailed() ? 12 : 0; }
