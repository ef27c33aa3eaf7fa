#include "platform/netstate/reachability.h"

namespace tessel::netstate {

namespace {
const std::string& globalIPv4() {
    static const std::string key = networkGlobalEntityKey(kDomainState, "IPv4");
    return key;
}
} // namespace

std::shared_ptr<Reachability> Reachability::createWithName(std::string host) {
    if (host.empty()) return nullptr;
    return std::shared_ptr<Reachability>(new Reachability(std::move(host)));
}

Reachability::~Reachability() { unschedule(); }

uint32_t Reachability::flags() {
    SessionPtr session;
    {
        std::lock_guard lock(mu_);
        session = session_;
    }
    if (!session) session = Session::create("Reachability");
    auto value = session->copyValue(globalIPv4());
    if (!value) return 0;
    auto dict = prim::cast<prim::Dictionary>(value.value());
    const auto primary = dict ? dict->getString("PrimaryInterface") : std::nullopt;
    return primary && !primary->empty() ? kReachabilityReachable : 0;
}

void Reachability::setCallback(std::function<void(uint32_t)> callback) {
    std::lock_guard lock(mu_);
    callback_ = std::move(callback);
}

bool Reachability::scheduleWithQueue(dispatch::QueuePtr queue) {
    if (!queue) return false;
    std::weak_ptr<Reachability> weak = weak_from_this();
    auto session = Session::create("Reachability", [weak](Session&, const std::vector<std::string>&) {
        if (auto self = weak.lock()) self->changed();
    });
    if (!session->setNotificationKeys({globalIPv4()}, {}) || !session->setDispatchQueue(queue)) return false;
    {
        std::lock_guard lock(mu_);
        session_ = session;
    }
    queue->async([weak] {
        if (auto self = weak.lock()) self->changed();
    });
    return true;
}

void Reachability::unschedule() {
    SessionPtr session;
    {
        std::lock_guard lock(mu_);
        session = std::move(session_);
    }
    if (session) (void)session->setDispatchQueue(nullptr);
}

void Reachability::changed() {
    std::function<void(uint32_t)> callback;
    {
        std::lock_guard lock(mu_);
        if (!session_) return;
        callback = callback_;
    }
    if (callback) callback(flags());
}

} // namespace tessel::netstate
