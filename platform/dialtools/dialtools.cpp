#include "platform/dialtools/dialtools.h"

#include <algorithm>
#include <map>

#include "platform/base/paths.h"
#include "platform/notify/notify.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::dialtools {
namespace {

// Posted after every change of the state file.
constexpr const char* kChangedNotification = "com.corvex.dialtools.changed";

std::mutex gFileLock; // writers of this process; the file itself is replaced atomically

prim::Ref<prim::Dictionary> readState() {
    auto r = prim::readPlistFile(statePath());
    if (r) {
        if (auto d = prim::cast<prim::Dictionary>(r.value())) return d;
    }
    return prim::dict({});
}

bool writeState(const prim::Dictionary& d) {
    if (!paths::ensureDirectory(statePath().parent_path())) return false;
    return static_cast<bool>(prim::writePlistFile(statePath(), d, prim::PlistFormat::XML));
}

prim::Ref<prim::Array> arrayOf(prim::Dictionary& state, const char* key) {
    auto a = state.getArray(key);
    if (!a) {
        a = prim::array({});
        state.set(key, a);
    }
    return a;
}

Call callOf(const prim::Dictionary& d) {
    Call c;
    c.uniqueProxyIdentifier = d.getString("uid").value_or("");
    c.status = static_cast<int32_t>(d.getInt("status").value_or(0));
    c.isConnected = d.getBool("connected").value_or(false);
    c.hasSentInvitation = d.getBool("invitationSent").value_or(false);
    c.isOutgoing = d.getBool("outgoing").value_or(false);
    c.isConferenced = d.getBool("conferenced").value_or(false);
    if (auto h = d.getString("handle")) c.handle = Handle{*h};
    c.displayName = d.getString("name");
    c.model.supportsHolding = d.getBool("supportsHolding").value_or(true);
    c.model.supportsUngrouping = d.getBool("supportsUngrouping").value_or(true);
    c.model.supportsDTMF = d.getBool("supportsDTMF").value_or(true);
    return c;
}

std::vector<Call> readCalls(const prim::Dictionary& state) {
    std::vector<Call> out;
    if (auto a = state.getArray("calls"))
        for (size_t i = 0; i < a->size(); ++i)
            if (auto d = prim::cast<prim::Dictionary>(a->at(i))) out.push_back(callOf(*d));
    return out;
}

// Runs `change` on the state under the lock, writes it and posts the
// change; false when `change` refuses or the write fails.
bool update(const std::function<bool(prim::Dictionary&)>& change) {
    {
        std::lock_guard<std::mutex> g(gFileLock);
        auto state = readState();
        if (!change(*state)) return false;
        if (!writeState(*state)) return false;
    }
    return notify::post(kChangedNotification) == notify::kOK;
}

// The entry of the call, or null.
prim::Ref<prim::Dictionary> findCall(prim::Dictionary& state, const std::string& uid) {
    auto a = state.getArray("calls");
    if (!a || uid.empty()) return nullptr;
    for (size_t i = 0; i < a->size(); ++i) {
        auto d = prim::cast<prim::Dictionary>(a->at(i));
        if (d && d->getString("uid").value_or("") == uid) return d;
    }
    return nullptr;
}

void removeCall(prim::Dictionary& state, const std::string& uid) {
    auto a = state.getArray("calls");
    if (!a) return;
    auto kept = prim::array({});
    for (size_t i = 0; i < a->size(); ++i) {
        auto d = prim::cast<prim::Dictionary>(a->at(i));
        if (d && d->getString("uid").value_or("") != uid) kept->append(d);
    }
    state.set("calls", kept);
}

void forEachCall(prim::Dictionary& state, const std::function<void(prim::Dictionary&)>& block) {
    auto a = state.getArray("calls");
    if (!a) return;
    for (size_t i = 0; i < a->size(); ++i)
        if (auto d = prim::cast<prim::Dictionary>(a->at(i))) block(*d);
}

int32_t statusOf(const prim::Dictionary& d) { return static_cast<int32_t>(d.getInt("status").value_or(0)); }

std::string addCall(bool outgoing, const std::optional<std::string>& handle, const std::optional<std::string>& name) {
    std::string uid = prim::UUID::random()->string();
    bool ok = update([&](prim::Dictionary& state) {
        auto entry = prim::dict({{"uid", uid},
                                 {"status", outgoing ? kCallStatusSending : kCallStatusRinging},
                                 {"outgoing", outgoing}});
        if (handle) entry->set("handle", *handle);
        if (name) entry->set("name", *name);
        arrayOf(state, "calls")->append(entry);
        return true;
    });
    return ok ? uid : std::string();
}

bool changeCall(const std::string& uid, const std::function<void(prim::Dictionary&, prim::Dictionary&)>& change) {
    return update([&](prim::Dictionary& state) {
        auto call = findCall(state, uid);
        if (!call) return false;
        change(state, *call);
        return true;
    });
}

void record(prim::Dictionary& state, const Request& r) {
    arrayOf(state, "requests")
        ->append(prim::dict({{"op", r.op},
                             {"uid", r.uid},
                             {"other", r.other},
                             {"source", r.source},
                             {"handle", r.handle},
                             {"provider", r.provider},
                             {"behavior", r.behavior},
                             {"key", r.key}}));
}

bool sameCall(const Call& a, const Call& b) {
    return a.status == b.status && a.isConnected == b.isConnected && a.hasSentInvitation == b.hasSentInvitation &&
           a.isOutgoing == b.isOutgoing && a.isConferenced == b.isConferenced;
}

std::optional<std::string> handleValue(const Call& c) {
    if (!c.handle) return std::nullopt;
    return c.handle->value;
}

class Center final : public CallCenter, public std::enable_shared_from_this<Center> {
public:
    explicit Center(dispatch::QueuePtr queue) : queue_(std::move(queue)) {}
    ~Center() override {
        if (token_ != 0) notify::cancel(token_);
    }

    void start() {
        for (const Call& c : readCalls(*readState())) seen_[c.uniqueProxyIdentifier] = c;
        std::weak_ptr<Center> weak = shared_from_this();
        notify::registerDispatch(kChangedNotification, &token_, queue_, [weak](int) {
            if (auto self = weak.lock()) self->changed();
        });
    }

    std::vector<CallPtr> currentAudioAndVideoCalls() override {
        std::vector<CallPtr> out;
        for (const Call& c : readCalls(*readState())) out.push_back(std::make_shared<Call>(c));
        return out;
    }
    CallPtr audioOrVideoCallWithStatus(int32_t status) override {
        auto all = audioAndVideoCallsWithStatus(status);
        return all.empty() ? nullptr : all.front();
    }
    std::vector<CallPtr> audioAndVideoCallsWithStatus(int32_t status) override {
        std::vector<CallPtr> out;
        for (auto& c : currentAudioAndVideoCalls())
            if (c->status == status) out.push_back(c);
        return out;
    }
    CallPtr callWithUniqueProxyIdentifier(const std::string& identifier) override {
        for (auto& c : currentAudioAndVideoCalls())
            if (c->uniqueProxyIdentifier == identifier) return c;
        return nullptr;
    }

    void answerWithRequest(const AnswerRequest& request) override {
        if (!request.call) return;
        const std::string uid = request.call->uniqueProxyIdentifier;
        update([&](prim::Dictionary& state) {
            Request r{.op = "answer", .uid = uid, .source = request.sourceIdentifier, .behavior = request.behavior};
            record(state, r);
            auto call = findCall(state, uid);
            if (!call || statusOf(*call) != kCallStatusRinging) return true;
            if (request.behavior == kAnswerBehaviorHoldAndAnswer)
                forEachCall(state, [](prim::Dictionary& d) {
                    if (statusOf(d) == kCallStatusActive) d.set("status", kCallStatusHeld);
                });
            call->set("status", kCallStatusActive);
            call->set("connected", true);
            return true;
        });
    }
    void disconnectCall(const CallPtr& call) override {
        if (!call) return;
        const std::string uid = call->uniqueProxyIdentifier;
        update([&](prim::Dictionary& state) {
            record(state, Request{.op = "disconnect", .uid = uid});
            removeCall(state, uid);
            return true;
        });
    }
    void disconnectCurrentCallAndActivateHeld() override {
        update([&](prim::Dictionary& state) {
            record(state, Request{.op = "disconnectCurrentAndActivateHeld"});
            std::vector<std::string> ended;
            forEachCall(state, [&](prim::Dictionary& d) {
                if (statusOf(d) == kCallStatusActive) ended.push_back(d.getString("uid").value_or(""));
            });
            for (const auto& uid : ended) removeCall(state, uid);
            forEachCall(state, [](prim::Dictionary& d) {
                if (statusOf(d) == kCallStatusHeld) d.set("status", kCallStatusActive);
            });
            return true;
        });
    }
    void holdCall(const CallPtr& call) override { setStatus("hold", call, kCallStatusActive, kCallStatusHeld); }
    void unholdCall(const CallPtr& call) override { setStatus("unhold", call, kCallStatusHeld, kCallStatusActive); }
    void swapCalls() override {
        update([&](prim::Dictionary& state) {
            record(state, Request{.op = "swap"});
            forEachCall(state, [](prim::Dictionary& d) {
                int32_t s = statusOf(d);
                if (s == kCallStatusActive) d.set("status", kCallStatusHeld);
                if (s == kCallStatusHeld) d.set("status", kCallStatusActive);
            });
            return true;
        });
    }
    bool canGroupCallWithCall(const CallPtr& call, const CallPtr& other) override {
        return call && other && call->uniqueProxyIdentifier != other->uniqueProxyIdentifier &&
               readState()->getBool("groupingAllowed").value_or(true);
    }
    void groupCallWithOtherCall(const CallPtr& call, const CallPtr& other) override {
        if (!call || !other) return;
        update([&](prim::Dictionary& state) {
            record(state, Request{.op = "group", .uid = call->uniqueProxyIdentifier,
                                  .other = other->uniqueProxyIdentifier});
            for (const auto* uid : {&call->uniqueProxyIdentifier, &other->uniqueProxyIdentifier})
                if (auto d = findCall(state, *uid)) {
                    d->set("status", kCallStatusActive);
                    d->set("conferenced", true);
                }
            return true;
        });
    }
    void ungroupCall(const CallPtr& call) override {
        if (!call) return;
        const std::string uid = call->uniqueProxyIdentifier;
        update([&](prim::Dictionary& state) {
            record(state, Request{.op = "ungroup", .uid = uid});
            // The call stays active on its own; the rest of the conference waits on hold.
            forEachCall(state, [&](prim::Dictionary& d) {
                if (d.getBool("conferenced").value_or(false) && d.getString("uid").value_or("") != uid)
                    d.set("status", kCallStatusHeld);
            });
            if (auto d = findCall(state, uid)) d->set("conferenced", false);
            return true;
        });
    }
    void playDTMFToneForKey(const CallPtr& call, char key) override {
        if (!call) return;
        update([&](prim::Dictionary& state) {
            record(state, Request{.op = "dtmf", .uid = call->uniqueProxyIdentifier, .key = std::string(1, key)});
            return true;
        });
    }
    bool isHoldAndAnswerAllowed() override { return readState()->getBool("holdAndAnswerAllowed").value_or(false); }
    void launchAppForDialRequest(const DialRequest& request, std::function<void(bool)> completion) override {
        std::string uid = prim::UUID::random()->string();
        bool ok = update([&](prim::Dictionary& state) {
            record(state, Request{.op = "dial",
                                  .uid = uid,
                                  .source = request.audioSourceIdentifier,
                                  .handle = request.handle.value,
                                  .provider = request.provider ? request.provider->identifier : ""});
            arrayOf(state, "calls")
                ->append(prim::dict({{"uid", uid},
                                     {"status", kCallStatusSending},
                                     {"outgoing", true},
                                     {"handle", request.handle.value}}));
            return true;
        });
        if (completion) queue_->async([completion, ok] { completion(ok); });
    }
    const CallProviderManager& callProviderManager() const override { return providers_; }

private:

    void setStatus(const char* op, const CallPtr& call, int32_t from, int32_t to) {
        if (!call) return;
        const std::string uid = call->uniqueProxyIdentifier;
        update([&](prim::Dictionary& state) {
            record(state, Request{.op = op, .uid = uid});
            auto d = findCall(state, uid);
            if (d && statusOf(*d) == from) d->set("status", to);
            return true;
        });
    }

    // Posts the notifications of what changed since the last look, on the queue.
    void changed() {
        std::map<std::string, Call> now;
        for (const Call& c : readCalls(*readState())) now[c.uniqueProxyIdentifier] = c;
        auto& center = NotificationCenter::defaultCenter();
        for (auto& [uid, old] : seen_) {
            if (now.count(uid)) continue;
            Call gone = old;
            gone.status = kCallStatusDisconnected;
            gone.isConnected = false;
            center.post(kCallStatusChangedNotification, this, std::make_shared<Call>(gone));
        }
        for (auto& [uid, c] : now) {
            auto it = seen_.find(uid);
            auto ptr = std::make_shared<Call>(c);
            if (it == seen_.end()) {
                center.post(kCallStatusChangedNotification, this, ptr);
                continue;
            }
            const Call& old = it->second;
            if (!old.hasSentInvitation && c.hasSentInvitation) center.post(kCallInvitationSentNotification, this, ptr);
            if (!old.isConnected && c.isConnected) center.post(kCallConnectedNotification, this, ptr);
            if (handleValue(old) != handleValue(c) || old.displayName != c.displayName)
                center.post(kCallerIDChangedNotification, this, ptr);
            if (!sameCall(old, c)) center.post(kCallStatusChangedNotification, this, ptr);
        }
        seen_ = std::move(now);
    }

    dispatch::QueuePtr queue_;
    int token_ = 0;
    std::map<std::string, Call> seen_; // on the queue
    CallProviderManager providers_;
};

} // namespace

std::filesystem::path statePath() { return paths::runDir() / "dialtools" / "calls.plist"; }

std::shared_ptr<CallProvider> CallProviderManager::providerWithIdentifier(const std::string& identifier) const {
    if (identifier.empty()) return nullptr;
    if (identifier == kTelephonyProviderIdentifier) return telephonyProvider();
    auto list = readState()->getArray("providers");
    if (list)
        for (size_t i = 0; i < list->size(); ++i)
            if (auto s = prim::cast<prim::String>(list->at(i)); s && s->value() == identifier)
                return std::make_shared<CallProvider>(CallProvider{identifier});
    return nullptr;
}

std::shared_ptr<CallProvider> CallProviderManager::telephonyProvider() const {
    return std::make_shared<CallProvider>(CallProvider{kTelephonyProviderIdentifier});
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

void NotificationCenter::addObserver(const void* observer, const std::string& name, Handler handler,
                                     const void* object) {
    if (!observer || !handler) return;
    std::lock_guard<std::recursive_mutex> g(lock_);
    entries_.push_back(Entry{observer, name, object, std::make_shared<Handler>(std::move(handler))});
}

void NotificationCenter::removeObserver(const void* observer) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::erase_if(entries_, [&](const Entry& e) { return e.observer == observer; });
}

void NotificationCenter::post(const std::string& name, const void* sender, const CallPtr& call) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::vector<Entry> round = entries_;
    for (const Entry& e : round) {
        if (e.name != name || (e.object && e.object != sender)) continue;
        // An observer removed by an earlier one of this round hears no more.
        bool present = std::any_of(entries_.begin(), entries_.end(),
                                   [&](const Entry& x) { return x.handler == e.handler; });
        if (present) (*e.handler)(call);
    }
}

bool CallCenter::isAvailable() { return !readState()->getBool("unavailable").value_or(false); }

std::shared_ptr<CallCenter> CallCenter::callCenterWithQueue(dispatch::QueuePtr queue) {
    if (!queue) return nullptr;
    auto center = std::make_shared<Center>(std::move(queue));
    center->start();
    return center;
}

std::string addIncomingCall(const std::optional<std::string>& handle, const std::optional<std::string>& name) {
    return addCall(false, handle, name);
}

std::string addOutgoingCall(const std::optional<std::string>& handle, const std::optional<std::string>& name) {
    return addCall(true, handle, name);
}

bool setInvitationSent(const std::string& uid) {
    return changeCall(uid, [](prim::Dictionary&, prim::Dictionary& c) { c.set("invitationSent", true); });
}

bool answerCall(const std::string& uid) {
    return changeCall(uid, [](prim::Dictionary&, prim::Dictionary& c) {
        c.set("status", kCallStatusActive);
        c.set("connected", true);
    });
}

bool holdCall(const std::string& uid) {
    return changeCall(uid, [](prim::Dictionary&, prim::Dictionary& c) { c.set("status", kCallStatusHeld); });
}

bool endCall(const std::string& uid) {
    return changeCall(uid, [&](prim::Dictionary& state, prim::Dictionary&) { removeCall(state, uid); });
}

bool setCallStatus(const std::string& uid, int32_t status, std::optional<bool> connected) {
    return changeCall(uid, [&](prim::Dictionary&, prim::Dictionary& c) {
        c.set("status", status);
        if (connected) c.set("connected", *connected);
    });
}

bool setConferenced(const std::string& uid, bool conferenced) {
    return changeCall(uid, [&](prim::Dictionary&, prim::Dictionary& c) { c.set("conferenced", conferenced); });
}

bool setCallModel(const std::string& uid, const CallModel& model) {
    return changeCall(uid, [&](prim::Dictionary&, prim::Dictionary& c) {
        c.set("supportsHolding", model.supportsHolding);
        c.set("supportsUngrouping", model.supportsUngrouping);
        c.set("supportsDTMF", model.supportsDTMF);
    });
}

bool setHoldAndAnswerAllowed(bool allowed) {
    return update([&](prim::Dictionary& s) {
        s.set("holdAndAnswerAllowed", allowed);
        return true;
    });
}

bool setAvailable(bool available) {
    return update([&](prim::Dictionary& s) {
        s.set("unavailable", !available);
        return true;
    });
}

bool setProviders(const std::vector<std::string>& identifiers) {
    return update([&](prim::Dictionary& s) {
        auto a = prim::array({});
        for (const auto& id : identifiers) a->append(id);
        s.set("providers", a);
        return true;
    });
}

std::vector<Request> requests() {
    std::vector<Request> out;
    auto a = readState()->getArray("requests");
    if (!a) return out;
    for (size_t i = 0; i < a->size(); ++i) {
        auto d = prim::cast<prim::Dictionary>(a->at(i));
        if (!d) continue;
        out.push_back(Request{.op = d->getString("op").value_or(""),
                              .uid = d->getString("uid").value_or(""),
                              .other = d->getString("other").value_or(""),
                              .source = d->getString("source").value_or(""),
                              .handle = d->getString("handle").value_or(""),
                              .provider = d->getString("provider").value_or(""),
                              .behavior = d->getInt("behavior").value_or(0),
                              .key = d->getString("key").value_or("")});
    }
    return out;
}

std::vector<Call> calls() { return readCalls(*readState()); }

bool reset() {
    return update([](prim::Dictionary& s) {
        for (const char* key : {"calls", "requests", "holdAndAnswerAllowed", "unavailable", "providers",
                                "groupingAllowed"})
            s.remove(key);
        return true;
    });
}

} // namespace tessel::dialtools
