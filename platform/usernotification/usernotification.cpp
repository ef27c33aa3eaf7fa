/*
 * Posts alerts to the hub over one connection per process, started on demand, and brings each
 * answer back to the poster's run loop. create() sends the request and records the alert under the
 * hub's identifier. The answer later arrives on the client's queue, where received() looks the
 * alert up and deliver() stores the result and signals its sources; perform() then runs the
 * callback on the run loop's thread. Listing and answering as the user go through the same
 * connection. Client, notification and source each have their own mutex, and none is held while
 * calling into an object that takes another.
 */
#include "platform/usernotification/usernotification.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/unix_socket.h"
#include "platform/hopwire/hopwire.h"
#include "platform/usernotification/wire.h"

namespace tessel::usernotification {
namespace {

using namespace std::chrono_literals;

// The process's one connection to the hub, and the alerts it posted.
struct Client {
    // Guards `connection`, `posted` and `early`. Release it before deliver() or before dropping
    // what may be the last pointer to an alert, since ~UserNotification can call cancel(), which
    // locks it again.
    std::mutex m;
    hopwire::ConnectionPtr connection;
    dispatch::QueuePtr queue = dispatch::Queue::create("com.corvex.usernotification.client");
    // Weak, so that the map does not keep an alert on screen after its poster has let go of it.
    std::map<uint64_t, std::weak_ptr<UserNotification>> posted;
    // Answers that came before their poster had recorded the alert's id.
    struct Early {
        uint32_t flags;
        prim::Ref<prim::Dictionary> response;
    };
    std::map<uint64_t, Early> early;

    // Never deleted, so an alert destroyed while the process exits can still reach it through
    // cancel().
    static Client& shared() {
        static Client* client = new Client; // lives as long as the process
        return *client;
    }

    hopwire::ConnectionPtr connect() {
        // Held for the whole wait, up to about 15 seconds, so that threads calling at the same
        // time share one connection instead of each starting a hub.
        std::lock_guard<std::mutex> lock(m);
        if (connection) return connection;
        const auto socket = paths::runDir() / hubSocketName();
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        // The first start is due at once. If nobody answers, further ones follow after about 3, 6,
        // 9 and 12 seconds, before the deadline at 15.
        auto nextStart = std::chrono::steady_clock::now();
        UniqueFd fd;
        for (;;) {
            fd = net::connectSeqpacket(socket);
            if (fd || std::chrono::steady_clock::now() >= deadline) break;
            // Nobody answers: start the hub (again every few seconds, in case
            // one that was starting lost the race for its lock and left).
            if (std::chrono::steady_clock::now() >= nextStart) {
                // Passes on this process's root, so the new hub serves the same root whose socket
                // this loop is trying.
                process::spawnDetached(paths::program("usernotificationd"), {"--root", paths::root().string()});
                nextStart = std::chrono::steady_clock::now() + 3s;
            }
            std::this_thread::sleep_for(20ms);
        }
        if (!fd) return nullptr;
        auto c = hopwire::Connection::createWithSocket(std::move(fd), queue);
        // The handler belongs to the connection, so a strong reference in it would keep the
        // connection alive through itself.
        std::weak_ptr<hopwire::Connection> weak = c;
        c->setEventHandler([this, weak](const hopwire::Ref<hopwire::Object>& event) {
            // An event that is not a dictionary is taken as the end of the connection.
            if (auto message = prim::cast<hopwire::Dictionary>(event)) return received(*message);
            lost(weak.lock());
        });
        c->resume();
        connection = c;
        return c;
    }

    void received(const hopwire::Dictionary& message) {
        // getString() may give null, which a string_view must not be built from.
        if (std::string_view(message.getString(wire::kOp) ? message.getString(wire::kOp) : "") != wire::kOpResponse)
            return;
        const uint64_t id = static_cast<uint64_t>(message.getInt64(wire::kId));
        // Keeps the two response bits only: 7 would become 3, kCancelResponse.
        const uint32_t flags = static_cast<uint32_t>(message.getInt64(wire::kResponse)) & kResponseMask;
        auto response = prim::cast<prim::Dictionary>(hopwire::toPrim(message.getDictionary(wire::kDictionary)));
        UserNotificationPtr n;
        {
            std::lock_guard<std::mutex> lock(m);
            auto it = posted.find(id);
            if (it == posted.end()) {
                // create() takes such an entry up once it knows its identifier. The limit bounds
                // answers that nobody claims, such as one that crossed a cancel on its way.
                if (early.size() < 1024) early[id] = {flags, response};
                return;
            }
            n = it->second.lock();
            // An alert gets one answer, so its entry goes with the first.
            posted.erase(it);
        }
        if (n) n->deliver(flags, response);
    }

    // The hub went away: what it showed is gone, as when the system
    // dismisses an alert.
    void lost(const hopwire::ConnectionPtr& c) {
        std::map<uint64_t, std::weak_ptr<UserNotification>> orphans;
        {
            std::lock_guard<std::mutex> lock(m);
            // A late event from a connection that was already replaced must not dismiss alerts
            // posted over the newer one.
            if (c && connection != c) return;
            connection = nullptr;
            // Taken out under the lock and delivered after it, so a new connect() starts with an
            // empty map.
            orphans.swap(posted);
            early.clear();
        }
        for (auto& [id, weak] : orphans)
            if (auto n = weak.lock()) n->deliver(kCancelResponse, nullptr);
    }

    // Null means that no usable reply came, with kUnavailable in `*status`. Otherwise `*status` is
    // the hub's own verdict, so a refusal such as kInvalidContents comes with a non-null reply and
    // callers must check both. It blocks: up to about 15 seconds to connect and another 15 for the
    // reply.
    hopwire::Ref<hopwire::Object> call(const hopwire::Ref<hopwire::Dictionary>& request, int32_t* status) {
        auto c = connect();
        if (!c) {
            *status = kUnavailable;
            return nullptr;
        }
        auto reply = c->sendWithReplySync(request, 15s);
        auto dict = prim::cast<hopwire::Dictionary>(reply);
        if (!dict) {
            *status = kUnavailable;
            return nullptr;
        }
        *status = static_cast<int32_t>(dict->getInt64(wire::kStatus));
        return reply;
    }
};

} // namespace

// ---- UserNotification ---------------------------------------------------------------

UserNotificationPtr UserNotification::create(double timeout, uint32_t flags, const prim::Dictionary& contents,
                                             int32_t* error) {
    int32_t ignored = 0;
    if (!error) error = &ignored;
    *error = kOK;
    // Written as a negated >= so that NaN is refused along with negative values; `timeout < 0`
    // would let it through.
    if (!isValidContents(contents) || !(timeout >= 0)) {
        *error = kInvalidContents;
        return nullptr;
    }
    // A secret never leaves this process as an initial value.
    auto shown = prim::cast<prim::Dictionary>(contents.deepCopy());
    // Works on the deep copy, so the caller's dictionary keeps its values.
    wire::blankSecureValues(*shown, flags);
    auto request = hopwire::dict({{wire::kOp, wire::kOpPost},
                                  {wire::kContents, hopwire::fromPrim(shown)},
                                  {wire::kFlags, int64_t(flags)},
                                  {wire::kTimeout, timeout}});
    Client& client = Client::shared();
    // The constructor is private, which rules out make_shared. If the post fails, identifier_ is
    // still 0 and the destructor sends no cancel.
    auto n = UserNotificationPtr(new UserNotification);
    auto reply = prim::cast<hopwire::Dictionary>(client.call(request, error));
    if (!reply || *error != kOK) {
        if (*error == kOK) *error = kUnavailable;
        return nullptr;
    }
    n->identifier_ = static_cast<uint64_t>(reply->getInt64(wire::kId));
    std::optional<Client::Early> answered;
    {
        // The look into `early` and the entry in `posted` happen under one lock. received()
        // therefore either left the answer for us here or will find the alert; it cannot slip in
        // between.
        std::lock_guard<std::mutex> lock(client.m);
        if (auto it = client.early.find(n->identifier_); it != client.early.end()) {
            answered = std::move(it->second);
            client.early.erase(it);
        } else {
            client.posted[n->identifier_] = n;
        }
    }
    if (answered) n->deliver(answered->flags, answered->response);
    return n;
}

// A RunLoopSource holds its notification, so the alert stays up while a source exists, even after
// the poster drops its own pointer.
UserNotification::~UserNotification() {
    // An alert nobody holds any more is taken down.
    if (identifier_ && !answered_ && !cancelled_) cancel();
}

bool UserNotification::hasResponse() const {
    std::lock_guard<std::mutex> lock(m_);
    return answered_;
}

// 0 before an answer, which is also kDefaultResponse; hasResponse() tells the two apart.
uint32_t UserNotification::responseFlags() const {
    std::lock_guard<std::mutex> lock(m_);
    return flags_;
}

prim::Ref<prim::Dictionary> UserNotification::responseDictionary() const {
    std::lock_guard<std::mutex> lock(m_);
    return response_;
}

// With ["ann", "x"] under `key`, index 1 gives "x" and index 2 null. With a lone "ann", index 0
// gives "ann" and any other index null.
prim::Ref<prim::String> UserNotification::responseValue(std::string_view key, size_t index) const {
    auto response = responseDictionary();
    if (!response) return nullptr;
    auto value = response->get(key);
    if (auto s = prim::cast<prim::String>(value)) return index == 0 ? s : nullptr;
    if (auto a = prim::cast<prim::Array>(value)) return index < a->size() ? a->get<prim::String>(index) : nullptr;
    return nullptr;
}

int32_t UserNotification::cancel() {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (answered_ || cancelled_) return kOK;
        // Set before the hub is told, so an answer already on its way is dropped by deliver().
        cancelled_ = true;
    }
    Client& client = Client::shared();
    hopwire::ConnectionPtr c;
    {
        std::lock_guard<std::mutex> lock(client.m);
        client.posted.erase(identifier_);
        // Uses the connection as it is rather than connect(): with no hub there is nothing to take
        // down, and a cancel should not start one.
        c = client.connection;
    }
    if (c) c->send(hopwire::dict({{wire::kOp, wire::kOpCancel}, {wire::kId, int64_t(identifier_)}}));
    return kOK;
}

// The first outcome wins: after an answer or a cancel, later calls change nothing. Sources are
// collected under the lock and signalled after it, when the stored answer can already be read.
void UserNotification::deliver(uint32_t flags, prim::Ref<prim::Dictionary> response) {
    std::vector<std::shared_ptr<RunLoopSource>> sources;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (answered_ || cancelled_) return;
        answered_ = true;
        flags_ = flags;
        response_ = std::move(response);
        for (auto& w : sources_)
            if (auto s = w.lock()) sources.push_back(std::move(s));
    }
    for (auto& s : sources) s->signal();
}

std::shared_ptr<RunLoopSource> UserNotification::createRunLoopSource(ResponseCallback callback, int order) {
    auto source = std::make_shared<RunLoopSource>(shared_from_this(), std::move(callback), order);
    bool already = false;
    {
        std::lock_guard<std::mutex> lock(m_);
        // Adding the source and reading answered_ under one lock means an answer is not missed:
        // deliver() either finds the source in the list or has already set answered_. The list is
        // weak because the source holds the notification.
        sources_.push_back(source);
        already = answered_;
    }
    if (already) source->signal();
    return source;
}

// ---- RunLoopSource ------------------------------------------------------------------

RunLoopSource::RunLoopSource(UserNotificationPtr notification, ResponseCallback callback, int order)
    : notification_(std::move(notification)), callback_(std::move(callback)) {
    // The run loop holds the source; the source must not hold itself.
    source_ = runloop::Source::create([this] { perform(); }, order);
}

// A run loop may still hold source_, whose callback uses a plain `this`; invalidating it keeps
// perform() from running on a destroyed object.
RunLoopSource::~RunLoopSource() { source_->invalidate(); }

void RunLoopSource::scheduleWithRunLoop(runloop::RunLoop& loop, const runloop::Mode& mode) {
    {
        std::lock_guard<std::mutex> lock(m_);
        // Each loop is listed once, however many modes it is scheduled in. These are plain
        // pointers, so a loop must still exist whenever signal() runs.
        if (std::find(loops_.begin(), loops_.end(), &loop) == loops_.end()) loops_.push_back(&loop);
    }
    loop.addSource(source_, mode);
    // The answer may have come before the source had a loop to wake, so the loop is woken to look
    // at it now.
    loop.wakeUp();
}

void RunLoopSource::unscheduleFromRunLoop(runloop::RunLoop& loop, const runloop::Mode& mode) {
    loop.removeSource(source_, mode);
}

void RunLoopSource::invalidate() {
    source_->invalidate();
    std::lock_guard<std::mutex> lock(m_);
    loops_.clear();
}

bool RunLoopSource::isValid() const { return source_->isValid(); }

void RunLoopSource::signal() {
    // Signal first, then wake: a loop woken earlier could find nothing to do and go back to sleep.
    source_->signal();
    std::lock_guard<std::mutex> lock(m_);
    for (auto* loop : loops_) loop->wakeUp();
}

void RunLoopSource::perform() {
    {
        std::lock_guard<std::mutex> lock(m_);
        // Makes the callback run once, even when the source is signalled again or scheduled on
        // several loops.
        if (fired_) return;
        fired_ = true;
    }
    // The callback may drop the last reference to this source.
    auto keep = shared_from_this();
    auto n = notification_;
    // Called without the lock, so the callback may call invalidate() on this source.
    if (callback_ && n) callback_(*n, n->responseFlags());
}

// ---- As the user ----------------------------------------------------------------------

std::vector<ShownAlert> copyShownAlerts(int32_t* status) {
    int32_t ignored = 0;
    if (!status) status = &ignored;
    std::vector<ShownAlert> out;
    // Goes through connect(), so listing starts a hub when none is running.
    auto reply = prim::cast<hopwire::Dictionary>(
        Client::shared().call(hopwire::dict({{wire::kOp, wire::kOpList}}), status));
    if (!reply || *status != kOK) return out;
    auto alerts = reply->getArray(wire::kAlerts);
    for (size_t i = 0; alerts && i < alerts->count(); ++i) {
        auto a = prim::cast<hopwire::Dictionary>(alerts->get(i));
        if (!a) continue;
        ShownAlert s;
        s.identifier = static_cast<uint64_t>(a->getInt64(wire::kId));
        s.pid = static_cast<pid_t>(a->getInt64(wire::kPid));
        s.process = a->getString(wire::kProcess) ? a->getString(wire::kProcess) : "";
        s.flags = static_cast<uint32_t>(a->getInt64(wire::kFlags));
        s.timeout = a->getDouble(wire::kTimeout);
        s.contents = prim::cast<prim::Dictionary>(hopwire::toPrim(a->getDictionary(wire::kContents)));
        // Callers can use `contents` without a null check.
        if (!s.contents) s.contents = prim::Dictionary::make();
        out.push_back(std::move(s));
    }
    return out;
}

// Only the low two bits of `response` are sent, so 6 goes out as 2, kOtherResponse. The poster's
// answer travels separately, as a message from the hub, even when poster and user are the same
// process; kOK here does not mean its callback has run.
int32_t respond(uint64_t identifier, uint32_t response, const std::vector<std::string>& textFieldValues) {
    auto values = hopwire::Array::make();
    for (const auto& v : textFieldValues) values->append(v);
    int32_t status = kOK;
    Client::shared().call(hopwire::dict({{wire::kOp, wire::kOpRespond},
                                         {wire::kId, int64_t(identifier)},
                                         {wire::kResponse, int64_t(response & kResponseMask)},
                                         {wire::kValues, values}}),
                          &status);
    return status;
}

} // namespace tessel::usernotification
