/*
 * Reads look in the stored preference domain first and fall back to an in-memory dictionary of
 * registered values; the typed getters all fetch through objectForKey and convert what it finds. A
 * write goes to the domain and is synchronized in the same call. The standard instance is made on
 * first use under one process-wide mutex, and replacing it moves the old object to a list that is
 * not emptied, so references handed out earlier stay valid. If the domain cannot be opened, the
 * object still serves registered values, and writes return false.
 */
#include "platform/foundation/gnd_user_defaults.h"

#include "platform/foundation/gnd_notification_center.h"
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/log/log.h"

namespace tessel::gnd {
namespace {

const log::Logger kLog("com.corvex.foundation", "defaults");

// Guards the standard domain's name, the standard instance and the retired list together.
std::mutex& standardMutex() {
    static auto* mu = new std::mutex();
    return *mu;
}
std::string& standardDomain() {
    static auto* domain = new std::string("com.corvex.quillon"); // outlives static destructors
    return *domain;
}
// Never destroyed: work still queued when the process exits (a background
// merge writing its settings) must not meet freed defaults.
std::unique_ptr<GndUserDefaults>& standardInstance() {
    static auto* instance = new std::unique_ptr<GndUserDefaults>();
    return *instance;
}

std::vector<std::unique_ptr<GndUserDefaults>>& retiredInstances() {
    static auto* retired = new std::vector<std::unique_ptr<GndUserDefaults>>();
    return *retired;
}

} // namespace

void GndUserDefaults::retireStandardInstanceLocked() {
    auto& instance = standardInstance();
    // Nothing to retire before first use or right after an earlier retirement.
    if (!instance) return;
    if (instance->store_ && instance->observer_) instance->store_->removeObserver(instance->observer_);
    instance->observer_ = 0;
    // Moving out leaves the shared pointer null, which is what makes the next
    // standardUserDefaults() build a new instance.
    retiredInstances().push_back(std::move(instance));
}

GndUserDefaults& GndUserDefaults::standardUserDefaults() {
    std::lock_guard lock(standardMutex());
    auto& instance = standardInstance();
    if (!instance) instance = std::make_unique<GndUserDefaults>(standardDomain());
    return *instance;
}

// Name and instance change under one lock, so no thread can build an instance from the old name in
// between. Setting the same name again still replaces the instance.
void GndUserDefaults::setStandardDomain(const std::string& domain) {
    std::lock_guard lock(standardMutex());
    standardDomain() = domain;
    retireStandardInstanceLocked();
}

void GndUserDefaults::resetStandardUserDefaultsForTesting() {
    std::lock_guard lock(standardMutex());
    retireStandardInstanceLocked();
}

GndUserDefaults::GndUserDefaults(const std::string& domain, const std::string& user)
    : domain_(domain), registered_(prim::Dictionary::make()) {
    auto opened = prefs::Domain::open(domain, user);
    if (!opened) {
        kLog.error("user defaults %{public}s: %{public}s", domain, opened.error()->description());
        return;
    }
    store_ = *opened;
    // The block holds a bare `this`, so the observer has to be removed before the object goes
    // away; the destructor does that.
    observer_ = store_->addObserver(dispatch::Queue::main(), [this](const std::vector<std::string>&) {
        GndNotificationCenter::defaultCenter().postNotificationName(kGndUserDefaultsDidChangeNotification, this);
    });
}

GndUserDefaults::~GndUserDefaults() {
    if (store_ && observer_) store_->removeObserver(observer_);
}

void GndUserDefaults::registerDefaults(const prim::Ref<prim::Dictionary>& defaults) {
    if (!defaults) return;
    std::lock_guard lock(mu_);
    // Merges key by key: a key registered again takes the new value and the others stay. The deep
    // copy keeps later changes to the caller's values out.
    for (const auto& [key, value] : *defaults) registered_->set(key, prim::deepCopy(value));
}

prim::Ref<prim::Value> GndUserDefaults::objectForKey(std::string_view key) const {
    if (store_) {
        if (auto v = store_->copyValue(key)) return v;
    }
    // mu_ covers only registered_, so the store is asked without it. The answer is a copy, as a
    // caller could otherwise change the registered value outside the lock.
    std::lock_guard lock(mu_);
    auto v = registered_->get(key);
    return v ? prim::deepCopy(v) : nullptr;
}

bool GndUserDefaults::hasValueForKey(std::string_view key) const { return store_ && store_->copyValue(key); }

bool GndUserDefaults::boolForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (!v) return false;
    if (auto b = prim::cast<prim::Boolean>(v)) return b->value();
    if (auto n = prim::cast<prim::Number>(v)) return n->doubleValue() != 0;
    if (auto s = prim::cast<prim::String>(v)) {
        std::string t = s->value();
        // The cast matters: tolower is undefined for a negative char, which UTF-8 bytes can be.
        for (auto& c : t) c = char(::tolower(static_cast<unsigned char>(c)));
        return t == "yes" || t == "true" || t == "1";
    }
    return false;
}

int64_t GndUserDefaults::integerForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (auto n = prim::cast<prim::Number>(v)) return n->int64Value();
    if (auto b = prim::cast<prim::Boolean>(v)) return b->value() ? 1 : 0;
    // Parses the leading digits: "12 new" gives 12 and "YES" gives 0, although boolForKey reads
    // "YES" as true.
    if (auto s = prim::cast<prim::String>(v)) return std::strtoll(s->value().c_str(), nullptr, 10);
    return 0;
}

double GndUserDefaults::doubleForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (auto n = prim::cast<prim::Number>(v)) return n->doubleValue();
    if (auto b = prim::cast<prim::Boolean>(v)) return b->value() ? 1 : 0;
    if (auto s = prim::cast<prim::String>(v)) return std::strtod(s->value().c_str(), nullptr);
    return 0;
}

std::optional<std::string> GndUserDefaults::stringForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (auto s = prim::cast<prim::String>(v)) return s->value();
    if (auto n = prim::cast<prim::Number>(v)) return n->description();
    return std::nullopt;
}

prim::Ref<prim::Array> GndUserDefaults::arrayForKey(std::string_view key) const {
    // A value of another type answers null, just like a missing key.
    return prim::cast<prim::Array>(objectForKey(key));
}

prim::Ref<prim::Dictionary> GndUserDefaults::dictionaryForKey(std::string_view key) const {
    return prim::cast<prim::Dictionary>(objectForKey(key));
}

bool GndUserDefaults::setObjectForKey(prim::ValueArg value, std::string_view key) {
    if (!store_) return false;
    auto set = store_->setValue(key, std::move(value));
    if (!set) {
        kLog.error("user defaults %{public}s: %{public}s not stored: %{public}s", domain_, std::string(key),
                   set.error()->description());
        return false;
    }
    // False can thus also mean that the domain took the value but synchronizing it failed.
    return synchronize();
}

bool GndUserDefaults::synchronize() {
    if (!store_) return false;
    auto r = store_->synchronize();
    if (!r) kLog.error("user defaults %{public}s: %{public}s", domain_, r.error()->description());
    return bool(r);
}

} // namespace tessel::gnd
