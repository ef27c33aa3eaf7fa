#include "platform/netstate/reachability.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/base/paths.h"

namespace tessel::netstate {

namespace {
const std::string& globalIPv4() {
    static const std::string key = networkGlobalEntityKey(kDomainState, "IPv4");
    return key;
}
const std::string& globalDNS() {
    static const std::string key = networkGlobalEntityKey(kDomainState, "DNS");
    return key;
}

// An IPv4 address in host order; none for anything else.
std::optional<uint32_t> ipv4(std::string_view text) {
    std::string s(text);
    in_addr a{};
    if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

std::vector<uint32_t> ipv4List(const prim::Dictionary* entity, std::string_view key) {
    std::vector<uint32_t> out;
    auto list = entity ? entity->getArray(key) : nullptr;
    if (!list) return out;
    for (const auto& item : *list) {
        auto s = prim::cast<prim::String>(item);
        auto a = s ? ipv4(s->value()) : std::nullopt;
        out.push_back(a.value_or(0));
    }
    return out;
}

// The first IPv4 address the hosts file gives `name`.
std::optional<uint32_t> fromHostsFile(std::string_view name, std::string_view hostsText) {
    std::istringstream lines{std::string(hostsText)};
    std::string line;
    while (std::getline(lines, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string address, alias;
        if (!(words >> address)) continue;
        auto a = ipv4(address);
        if (!a) continue;
        while (words >> alias)
            if (alias.size() == name.size() && ::strncasecmp(alias.c_str(), name.data(), name.size()) == 0) return a;
    }
    return std::nullopt;
}
} // namespace

uint32_t reachabilityFromResolverAndRoutes(std::string_view host, const prim::Dictionary* globalIPv4State,
                                           const prim::Dictionary* globalDNSState,
                                           const prim::Dictionary* interfaceIPv4, std::string_view hostsText) {
    std::optional<uint32_t> address = ipv4(host);
    if (!address && host.size() == 9 && ::strncasecmp(std::string(host).c_str(), "localhost", 9) == 0)
        address = 0x7f000001u;
    if (!address) address = fromHostsFile(host, hostsText);
    if (!address) {
        auto servers = globalDNSState ? globalDNSState->getArray("ServerAddresses") : nullptr;
        if (!servers || servers->empty()) return 0;
    }
    constexpr uint32_t kLocal = kReachabilityReachable | kReachabilityIsLocalAddress | kReachabilityIsDirect;
    if (address && (*address >> 24) == 127) return kLocal;
    const auto primary = globalIPv4State ? globalIPv4State->getString("PrimaryInterface") : std::nullopt;
    if (!primary || primary->empty()) return 0;
    if (address) {
        const auto addresses = ipv4List(interfaceIPv4, "Addresses");
        const auto masks = ipv4List(interfaceIPv4, "SubnetMasks");
        for (size_t i = 0; i < addresses.size(); ++i) {
            if (addresses[i] == *address) return kLocal;
            if (i < masks.size() && masks[i] != 0 && (addresses[i] & masks[i]) == (*address & masks[i]))
                return kReachabilityReachable | kReachabilityIsDirect;
        }
    }
    const auto router = globalIPv4State->getString("Router");
    return router && !router->empty() ? uint32_t(kReachabilityReachable) : 0;
}

std::shared_ptr<Reachability> Reachability::createWithName(std::string host, ReachabilityMode mode) {
    if (host.empty()) return nullptr;
    return std::shared_ptr<Reachability>(new Reachability(std::move(host), mode));
}

uint32_t Reachability::flagsFromResolverAndRoutes(Session& session) {
    auto read = [&](const std::string& key) -> prim::Ref<prim::Dictionary> {
        auto value = session.copyValue(key);
        return value ? prim::cast<prim::Dictionary>(value.value()) : nullptr;
    };
    auto ipv4State = read(globalIPv4());
    auto dnsState = read(globalDNS());
    const auto primary = ipv4State ? ipv4State->getString("PrimaryInterface") : std::nullopt;
    prim::Ref<prim::Dictionary> interface;
    if (primary && !primary->empty()) interface = read(networkInterfaceEntityKey(kDomainState, *primary, "IPv4"));
    std::string hosts;
    if (FILE* f = std::fopen(paths::resolve("etc/hosts").c_str(), "r")) {
        char buf[4096];
        size_t n;
        // A hosts file is small; more than 1 MiB is not read further.
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && hosts.size() < (1u << 20)) hosts.append(buf, n);
        std::fclose(f);
    }
    return reachabilityFromResolverAndRoutes(host_, ipv4State.get(), dnsState.get(), interface.get(), hosts);
}

Reachability::~Reachability() { unschedule(); }

uint32_t Reachability::flags() {
    SessionPtr session;
    {
        std::lock_guard lock(mu_);
        session = session_;
    }
    if (!session) session = Session::create("Reachability");
    if (mode_ == ReachabilityMode::ResolverAndRoutes) return flagsFromResolverAndRoutes(*session);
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
    std::vector<std::string> keys = {globalIPv4()};
    std::vector<std::string> patterns;
    if (mode_ == ReachabilityMode::ResolverAndRoutes) {
        keys.push_back(globalDNS());
        patterns.push_back(networkInterfaceEntityKey(kDomainState, kAnyComponent, "IPv4"));
    }
    if (!session->setNotificationKeys(std::move(keys), std::move(patterns)) || !session->setDispatchQueue(queue))
        return false;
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
