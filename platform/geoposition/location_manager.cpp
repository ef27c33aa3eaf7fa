#include "platform/geoposition/location_manager.h"

#include <algorithm>
#include <map>

#include <sys/stat.h>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"
#include "platform/primlib/values.h"

namespace tessel::geoposition {

// The positioning service of this process: the statuses it was told and
// the managers it serves.
struct Positioning {
    std::mutex mu;
    bool available = true;
    std::map<std::string, int32_t> statuses;
    std::vector<std::weak_ptr<LocationManager>> managers;

    static Positioning& shared() {
        static Positioning* p = new Positioning; // used by managers until the process ends
        return *p;
    }

    std::vector<std::shared_ptr<LocationManager>> live() {
        std::vector<std::shared_ptr<LocationManager>> out;
        std::lock_guard<std::mutex> g(mu);
        std::erase_if(managers, [](const auto& w) { return w.expired(); });
        for (const auto& w : managers)
            if (auto m = w.lock()) out.push_back(std::move(m));
        return out;
    }

    // Runs `call` with the manager's delegate on its run loop, if both
    // are still there then.
    template <typename F>
    static void deliver(const std::shared_ptr<LocationManager>& m, F call) {
        std::weak_ptr<LocationManager> weak = m;
        m->runLoop_->perform([weak, call] {
            auto strong = weak.lock();
            if (strong && strong->delegate_) call(*strong, *strong->delegate_);
        });
        m->runLoop_->wakeUp();
    }
};

std::shared_ptr<LocationManager> LocationManager::initWithEffectiveBundle(const std::string& bundlePath) {
    Positioning& p = Positioning::shared();
    std::shared_ptr<LocationManager> m(new LocationManager);
    m->bundle_ = bundlePath;
    m->runLoop_ = &runloop::RunLoop::current();
    std::lock_guard<std::mutex> g(p.mu);
    if (!p.available) return nullptr;
    p.managers.push_back(m);
    return m;
}

int32_t LocationManager::authorizationStatusForBundle(const std::string& bundlePath) {
    Positioning& p = Positioning::shared();
    std::lock_guard<std::mutex> g(p.mu);
    if (!p.available) return kAuthorizationStatusNotDetermined;
    auto it = p.statuses.find(bundlePath);
    return it == p.statuses.end() ? positioning::storedAuthorizationStatus(bundlePath) : it->second;
}

LocationManager::~LocationManager() = default;

void LocationManager::setDelegate(LocationManagerDelegate* delegate) { delegate_ = delegate; }

void LocationManager::setDesiredAccuracy(double accuracy) {
    std::lock_guard<std::mutex> g(mu_);
    accuracy_ = accuracy;
}

double LocationManager::desiredAccuracy() const {
    std::lock_guard<std::mutex> g(mu_);
    return accuracy_;
}

void LocationManager::startUpdatingLocation() {
    std::lock_guard<std::mutex> g(mu_);
    updating_ = true;
}

void LocationManager::stopUpdatingLocation() {
    std::lock_guard<std::mutex> g(mu_);
    updating_ = false;
}

bool LocationManager::isUpdating() const {
    std::lock_guard<std::mutex> g(mu_);
    return updating_;
}

namespace positioning {

void setAvailable(bool available) {
    Positioning& p = Positioning::shared();
    std::lock_guard<std::mutex> g(p.mu);
    p.available = available;
}

bool isAvailable() {
    Positioning& p = Positioning::shared();
    std::lock_guard<std::mutex> g(p.mu);
    return p.available;
}

void setAuthorizationStatus(const std::string& bundlePath, int32_t status) {
    Positioning& p = Positioning::shared();
    {
        std::lock_guard<std::mutex> g(p.mu);
        auto it = p.statuses.find(bundlePath);
        const int32_t before = it == p.statuses.end() ? kAuthorizationStatusNotDetermined : it->second;
        p.statuses[bundlePath] = status;
        if (before == status) return;
    }
    for (const auto& m : p.live()) {
        if (m->bundlePath() != bundlePath) continue;
        Positioning::deliver(m, [status](LocationManager& lm, LocationManagerDelegate& d) {
            d.locationManagerDidChangeAuthorizationStatus(lm, status);
        });
    }
}

void reportLocation(const Location& location) {
    Positioning& p = Positioning::shared();
    for (const auto& m : p.live()) {
        if (!m->isUpdating()) continue;
        Positioning::deliver(m, [location](LocationManager& lm, LocationManagerDelegate& d) {
            d.locationManagerDidUpdateLocations(lm, {location});
        });
    }
}

void reportError(int64_t code, const std::string& message) {
    auto error = prim::Error::make(kLocationErrorDomain, code, message);
    Positioning& p = Positioning::shared();
    for (const auto& m : p.live()) {
        if (!m->isUpdating()) continue;
        Positioning::deliver(m, [error](LocationManager& lm, LocationManagerDelegate& d) {
            d.locationManagerDidFailWithError(lm, error.get());
        });
    }
}

std::vector<Request> requests() {
    std::vector<Request> out;
    for (const auto& m : Positioning::shared().live())
        out.push_back(Request{m->bundlePath(), m->isUpdating(), m->desiredAccuracy()});
    return out;
}

void reset() {
    Positioning& p = Positioning::shared();
    std::lock_guard<std::mutex> g(p.mu);
    p.available = true;
    p.statuses.clear();
}

} // namespace positioning
namespace positioning {

std::filesystem::path authorizationFilePath() { return paths::resolve("var/db/geoposition/authorization.plist"); }

int32_t storedAuthorizationStatus(const std::string& bundlePath) {
    const auto path = authorizationFilePath();
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || st.st_uid != 0) return kAuthorizationStatusNotDetermined;
    auto read = prim::readPlistFile(path);
    if (!read.ok()) return kAuthorizationStatusNotDetermined;
    auto dict = prim::cast<prim::Dictionary>(*read);
    auto status = dict ? dict->getInt(bundlePath) : std::nullopt;
    // A number that is no status is no choice: cut to 32 bits, 2^32 + 3 would read as authorised.
    if (!status || *status < kAuthorizationStatusNotDetermined || *status > kAuthorizationStatusAuthorizedWhenInUse)
        return kAuthorizationStatusNotDetermined;
    return static_cast<int32_t>(*status);
}

} // namespace positioning
} // namespace tessel::geoposition
