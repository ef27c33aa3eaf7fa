/*
 * Keeps a separate preferences file for each paired watch, announces which keys should be sent to
 * the watch, and stores which applications mirror the phone's settings. An accessor is tied to the
 * device paired when it was made. Pushes carry key names without values and go to the registered
 * observers; nothing here sends them any further.
 */
#include "platform/banglemail/bangle_preferences_sync.h"

#include "platform/bangleregistry/bangleregistry.h"

namespace tessel::banglemail {

namespace {
constexpr const char* kMirroringDomain = "com.corvex.pairdeck.mirroring";

// Device identifiers become one path component.
std::string safeComponent(std::string text) {
    // These names would point at a directory instead of naming an entry in it. With no paired
    // device the empty identifier lands here too.
    if (text.empty() || text == "." || text == "..") return "none";
    for (char& c : text)
        if (c == '/' || c == '\0') c = '_';
    return text;
}
} // namespace

std::shared_ptr<BPSDomainAccessor> BPSDomainAccessor::make(const std::string& domain) {
    auto pairing = bangleregistry::copyPairing();
    std::string device = pairing ? pairing->pairedDevice : std::string();
    auto file = prefs::Domain::openFile(std::filesystem::path("Library/BanglePreferencesSync") /
                                        safeComponent(device) / (safeComponent(domain) + ".plist"),
                                        0600);
    if (!file) return nullptr;
    // The constructor is private, which rules out std::make_shared. The device name is moved only
    // now, after the path has been built from it.
    return std::shared_ptr<BPSDomainAccessor>(new BPSDomainAccessor(std::move(device), *file));
}

prim::Ref<prim::Value> BPSDomainAccessor::objectForKey(std::string_view key) const { return file_->copyValue(key); }

void BPSDomainAccessor::setObjectForKey(std::string_view key, prim::ValueArg value) {
    (void)file_->setValue(key, std::move(value));
}

void BPSDomainAccessor::synchronize() { (void)file_->synchronize(); }

BPSPreferencesSyncManager& BPSPreferencesSyncManager::shared() {
    static BPSPreferencesSyncManager manager;
    return manager;
}

void BPSPreferencesSyncManager::synchronizeBangleDomainKeys(const std::string& domain, std::vector<std::string> keys) {
    push({BPSPush::Kind::BangleDomain, domain, std::move(keys)});
}

void BPSPreferencesSyncManager::synchronizeUserDefaultsDomainKeys(const std::string& domain,
                                                                  std::vector<std::string> keys) {
    push({BPSPush::Kind::UserDefaultsDomain, domain, std::move(keys)});
}

// Tokens start at 1 and rise under the lock, so 0 can serve a caller as "not registered".
uint64_t BPSPreferencesSyncManager::addObserver(Observer observer) {
    std::lock_guard lock(mu_);
    observers_.emplace_back(next_, std::move(observer));
    return next_++;
}

void BPSPreferencesSyncManager::removeObserver(uint64_t token) {
    std::lock_guard lock(mu_);
    std::erase_if(observers_, [&](const auto& o) { return o.first == token; });
}

// Observers are copied under the lock and called after it is released, in order of registration,
// on the pushing thread. An observer may therefore add or remove observers without deadlock, but
// one removed during a push can still receive that push.
void BPSPreferencesSyncManager::push(BPSPush p) {
    std::vector<Observer> observers;
    {
        std::lock_guard lock(mu_);
        for (const auto& o : observers_) observers.push_back(o.second);
    }
    for (const auto& o : observers) o(p);
}

bool PSIsBangleMirroringDomain(const std::string& bundleIdentifier) {
    auto domain = prefs::Domain::open(kMirroringDomain);
    return domain && (*domain)->getBool(bundleIdentifier).value_or(false);
}

// True only when the value was both set and synchronized. Turning mirroring off stores an explicit
// false and does not remove the key.
bool PSSetBangleMirroringDomain(const std::string& bundleIdentifier, bool mirroring) {
    auto domain = prefs::Domain::open(kMirroringDomain);
    if (!domain || !(*domain)->setValue(bundleIdentifier, prim::Boolean::get(mirroring))) return false;
    return static_cast<bool>((*domain)->synchronize());
}

} // namespace tessel::banglemail
