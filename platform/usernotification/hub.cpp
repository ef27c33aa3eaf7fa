#include "platform/usernotification/hub.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/unix_socket.h"
#include "platform/hopwire/hopwire.h"
#include "platform/usernotification/usernotification.h"
#include "platform/usernotification/wire.h"

namespace tessel::usernotification {
namespace fs = std::filesystem;

namespace {

// More than any screen shows; a poster past it is refused.
constexpr size_t kMaxAlerts = 256;

std::string processName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

} // namespace

struct Hub::Impl : std::enable_shared_from_this<Impl> {
    struct Alert {
        hopwire::Connection* poster = nullptr; // the connection that posted it (identity only)
        std::weak_ptr<hopwire::Connection> posterConnection;
        pid_t pid = 0;
        std::string process;
        uint32_t flags = 0;
        double timeout = 0;
        hopwire::Ref<hopwire::Dictionary> contents;
        size_t fieldCount = 0;
    };

    dispatch::QueuePtr queue = dispatch::Queue::create("com.corvex.usernotificationd");
    UniqueFd listenFd;
    dispatch::SourcePtr acceptSource;
    uint64_t nextId = 1;
    std::map<uint64_t, Alert> alerts;

    // A poster that is gone takes its alerts with it.
    void closed(hopwire::Connection* connection) {
        std::erase_if(alerts, [&](const auto& entry) { return entry.second.poster == connection; });
    }

    void reply(const hopwire::Dictionary& request, hopwire::Connection& connection, int32_t status,
               const hopwire::Ref<hopwire::Dictionary>& extra = nullptr) {
        auto r = request.createReply();
        if (!r) return;
        if (extra)
            for (const auto& [key, value] : *extra) r->set(key, value);
        r->setInt64(wire::kStatus, status);
        connection.send(r);
    }

    // Only the user's side answers: processes of the hub's own user, or root.
    static bool mayAnswer(const hopwire::Connection& connection) {
        return connection.peerUid() == ::getuid() || connection.peerUid() == 0;
    }

    void handle(hopwire::Connection& connection, const hopwire::Dictionary& message) {
        const std::string_view op = message.getString(wire::kOp) ? message.getString(wire::kOp) : "";
        if (op == wire::kOpPost) return post(connection, message);
        if (op == wire::kOpCancel) {
            auto it = alerts.find(static_cast<uint64_t>(message.getInt64(wire::kId)));
            if (it != alerts.end() && it->second.poster == &connection) alerts.erase(it);
            return;
        }
        if (op == wire::kOpList) return list(connection, message);
        if (op == wire::kOpRespond) return respond(connection, message);
        reply(message, connection, kInvalidContents);
    }

    void post(hopwire::Connection& connection, const hopwire::Dictionary& message) {
        auto contents = prim::cast<prim::Dictionary>(hopwire::toPrim(message.getDictionary(wire::kContents)));
        const double timeout = message.getDouble(wire::kTimeout);
        if (!contents || !isValidContents(*contents) || !(timeout >= 0) || timeout > 1e9 ||
            alerts.size() >= kMaxAlerts)
            return reply(message, connection, kInvalidContents);
        Alert a;
        a.poster = &connection;
        a.posterConnection = connection.shared_from_this();
        a.pid = connection.peerPid();
        a.process = processName(a.pid);
        a.flags = static_cast<uint32_t>(message.getInt64(wire::kFlags));
        a.timeout = timeout;
        // Whatever a poster sent for a secure field is not kept.
        wire::blankSecureValues(*contents, a.flags);
        if (auto titles = contents->getArray(kTextFieldTitlesKey)) a.fieldCount = titles->size();
        else if (contents->getString(kTextFieldTitlesKey)) a.fieldCount = 1;
        a.contents = prim::cast<hopwire::Dictionary>(hopwire::fromPrim(contents));
        const uint64_t id = nextId++;
        alerts.emplace(id, std::move(a));
        if (timeout > 0) {
            std::weak_ptr<Impl> weakSelf = weak_from_this();
            queue->asyncAfter(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(timeout)),
                              [weakSelf, id] {
                                  if (auto self = weakSelf.lock()) self->answer(id, kCancelResponse, nullptr);
                              });
        }
        reply(message, connection, kOK, hopwire::dict({{wire::kId, int64_t(id)}}));
    }

    void list(hopwire::Connection& connection, const hopwire::Dictionary& message) {
        if (!mayAnswer(connection)) return reply(message, connection, kNotAllowed);
        auto out = hopwire::Array::make();
        for (const auto& [id, a] : alerts)
            out->append(hopwire::dict({{wire::kId, int64_t(id)},
                                       {wire::kPid, int64_t(a.pid)},
                                       {wire::kProcess, a.process},
                                       {wire::kFlags, int64_t(a.flags)},
                                       {wire::kTimeout, a.timeout},
                                       {wire::kContents, a.contents}}));
        reply(message, connection, kOK, hopwire::dict({{wire::kAlerts, out}}));
    }

    void respond(hopwire::Connection& connection, const hopwire::Dictionary& message) {
        if (!mayAnswer(connection)) return reply(message, connection, kNotAllowed);
        const uint64_t id = static_cast<uint64_t>(message.getInt64(wire::kId));
        auto it = alerts.find(id);
        if (it == alerts.end()) return reply(message, connection, kUnknownAlert);
        hopwire::Ref<hopwire::Dictionary> response;
        if (it->second.fieldCount > 0) {
            auto typed = hopwire::Array::make();
            auto values = message.getArray(wire::kValues);
            for (size_t i = 0; i < it->second.fieldCount; ++i) {
                const char* v = values && i < values->count() ? values->getString(i) : nullptr;
                typed->append(v ? v : "");
            }
            response = hopwire::dict({{kTextFieldValuesKey, typed}});
        }
        answer(id, static_cast<uint32_t>(message.getInt64(wire::kResponse)) & kResponseMask, response);
        reply(message, connection, kOK);
    }

    // The answer goes to the poster and the alert leaves the screen; what
    // was typed is not kept here.
    void answer(uint64_t id, uint32_t response, const hopwire::Ref<hopwire::Dictionary>& dictionary) {
        auto it = alerts.find(id);
        if (it == alerts.end()) return;
        auto poster = it->second.posterConnection.lock();
        alerts.erase(it);
        if (!poster) return;
        auto m = hopwire::dict({{wire::kOp, wire::kOpResponse}, {wire::kId, int64_t(id)}, {wire::kResponse, int64_t(response)}});
        if (dictionary) m->set(wire::kDictionary, dictionary);
        poster->send(m);
    }
};

std::unique_ptr<Hub> Hub::create(const fs::path& socketPath) {
    auto impl = std::make_shared<Hub::Impl>();
    impl->listenFd = net::listenSeqpacket(socketPath);
    if (!impl->listenFd) return nullptr;
    impl->acceptSource =
        hopwire::serveConnections(impl->listenFd.get(), impl->queue, std::weak_ptr<Hub::Impl>(impl));
    return std::unique_ptr<Hub>(new Hub(std::move(impl)));
}

Hub::~Hub() {
    if (impl_->acceptSource) impl_->acceptSource->cancel();
    // Drop the state on its own queue, after any handler still running.
    auto impl = std::move(impl_);
    impl->queue->sync([&] { impl->alerts.clear(); });
}

int hubMain(int argc, char** argv) {
    return process::runRootHub(argc, argv, "usernotificationd", hubLockName().c_str(), hubSocketName().c_str(),
                               [](const fs::path& socket) { return std::shared_ptr<void>(Hub::create(socket)); });
}

} // namespace tessel::usernotification
