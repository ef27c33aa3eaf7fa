// The small services beside the compose controller: URL protocol
// registration, popover managers, sounds, the address-book manager and the
// spring animation.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/composesheet/mf_cardfile_manager.h"
#include "platform/composesheet/mf_message_url_protocol.h"
#include "platform/composesheet/mf_popover_manager.h"
#include "platform/touchviews/tv_view.h"
#include "platform/composesheet/mf_sound_controller.h"
#include "platform/composesheet/mf_spring_animation.h"
#include "platform/log/log.h"

namespace tessel::compose {

namespace {
std::atomic<bool> gProtocolRegistered{false};

std::mutex gPopoverMutex;
// Allocated once and not deleted, so calls made during static destruction still find a live map.
// Hold gPopoverMutex while using the returned reference.
std::map<const void*, std::shared_ptr<MFMailPopoverManager>>& popoverManagers() {
    static auto* m = new std::map<const void*, std::shared_ptr<MFMailPopoverManager>>;
    return *m;
}

std::mutex gSoundMutex;
// Kept for the life of the process like the popover map; gSoundMutex must be held while using it.
std::vector<MFSoundPlay>& soundPlays() {
    static auto* v = new std::vector<MFSoundPlay>;
    return *v;
}

const log::Logger& soundLog() {
    static const log::Logger l("com.corvex.mail", "Sound");
    return l;
}
} // namespace

// ---- MFMessageURLProtocol

void MFMessageURLProtocol::registerClass() { gProtocolRegistered = true; }
void MFMessageURLProtocol::unregisterClass() { gProtocolRegistered = false; }
bool MFMessageURLProtocol::isRegistered() { return gProtocolRegistered; }

bool MFMessageURLProtocol::canInitWithURL(std::string_view url) {
    std::string_view scheme = MFMessageScheme;
    // The colon must follow the scheme directly, so a longer scheme with the same beginning does
    // not match. The size test comes first because it keeps both this index and the comparison
    // below within the URL.
    if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
    return std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// ---- MFMailPopoverManager

std::shared_ptr<MFMailPopoverManager> MFMailPopoverManager::managerForWindowCreateIfNeeded(const void* window,
                                                                                           bool createIfNeeded) {
    if (!window) return nullptr;
    std::lock_guard lock(gPopoverMutex);
    auto& m = popoverManagers();
    auto it = m.find(window);
    // The map owns the manager, so callers for the same window share one until it is removed, even
    // if none of them keeps it.
    if (it != m.end()) return it->second;
    if (!createIfNeeded) return nullptr;
    auto manager = std::make_shared<MFMailPopoverManager>(window);
    m.emplace(window, manager);
    return manager;
}

// The key is a bare address. Call this when the window goes away, or a new window at the same
// address would be given the old manager.
void MFMailPopoverManager::removeManagerForWindow(const void* window) {
    std::lock_guard lock(gPopoverMutex);
    popoverManagers().erase(window);
}

void MFMailPopoverManager::presentPopoverWithIdentifier(std::string identifier, std::function<void()> onDismiss) {
    // The previous popover's dismiss block runs here, before the new identifier and block are
    // stored over the old ones.
    dismissCurrentPopoverAnimated(false);
    current_ = std::move(identifier);
    onDismiss_ = std::move(onDismiss);
}

void MFMailPopoverManager::dismissCurrentPopoverAnimated(bool) {
    if (!current_) return;
    // State is cleared before the block runs, so a block that dismisses again finds nothing to do,
    // and one that presents another popover does not have it wiped afterwards.
    current_.reset();
    auto block = std::move(onDismiss_);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    onDismiss_ = nullptr;
    if (block) block();
}

void MFMailPopoverManager::addPassthroughViewProvider(const std::shared_ptr<MFPassthroughViewProvider>& provider) {
    if (!provider) return;
    // A provider added twice is kept once, or its views would be listed twice.
    for (const auto& kept : providers_)
        if (kept.lock() == provider) return;
    providers_.push_back(provider);
}

void MFMailPopoverManager::removePassthroughViewProvider(const MFPassthroughViewProvider* provider) {
    // Entries whose provider is gone are swept out in the same pass, so a null argument removes
    // just those.
    std::erase_if(providers_, [provider](const std::weak_ptr<MFPassthroughViewProvider>& kept) {
        auto alive = kept.lock();
        return !alive || alive.get() == provider;
    });
}

std::vector<std::shared_ptr<tv::TVView>> MFMailPopoverManager::passthroughViews() const {
    std::vector<std::shared_ptr<tv::TVView>> views;
    // Providers are asked only while a popover is showing; their views come back in the order the
    // providers were added.
    if (!current_) return views;
    for (const auto& kept : providers_)
        if (auto provider = kept.lock())
            for (auto& v : provider->passthroughViews())
                if (v) views.push_back(std::move(v));
    return views;
}

// ---- MFSoundController

void MFSoundController::playSentMailSound() {
    std::lock_guard lock(gSoundMutex);
    // Plays pile up in the list until clearRecordedPlays() empties it.
    soundPlays().push_back({"sent-mail", 0, {}});
    soundLog().info("play sent-mail sound");
}

void MFSoundController::playNewMailSoundStyleForAccount(int64_t style, const std::string& accountIdentifier) {
    std::lock_guard lock(gSoundMutex);
    soundPlays().push_back({"new-mail", style, accountIdentifier});
    soundLog().info("play new-mail sound style %lld for %{public}s", static_cast<long long>(style), accountIdentifier);
}

std::vector<MFSoundPlay> MFSoundController::recordedPlays() {
    std::lock_guard lock(gSoundMutex);
    return soundPlays();
}

void MFSoundController::clearRecordedPlays() {
    std::lock_guard lock(gSoundMutex);
    soundPlays().clear();
}

// ---- MFCardfileManager

MFCardfileManager& MFCardfileManager::sharedManager() {
    // Never destroyed, because cardfile() hands the manager's raw pointer to change callbacks that
    // may fire at any later time.
    static auto* m = new MFCardfileManager;
    return *m;
}

void MFCardfileManager::addClient(const std::shared_ptr<MFCardfileManagerClient>& client) {
    if (!client) return;
    std::lock_guard lock(mutex_);
    for (auto& w : clients_)
        if (w.lock() == client) return;
    clients_.push_back(client);
}

void MFCardfileManager::removeClient(const std::shared_ptr<MFCardfileManagerClient>& client) {
    std::lock_guard lock(mutex_);
    // Also drops clients that have died, whichever client is being removed.
    std::erase_if(clients_, [&](const auto& w) {
        auto c = w.lock();
        return !c || c == client;
    });
}

size_t MFCardfileManager::clientCount() const {
    std::lock_guard lock(mutex_);
    // Dead clients may stay in the list until the next sweep, so they are left out of the count
    // here.
    return std::count_if(clients_.begin(), clients_.end(), [](const auto& w) { return !w.expired(); });
}

std::vector<std::string> MFCardfileManager::meCardEmailAddresses() const {
    std::lock_guard lock(mutex_);
    return meAddresses_;
}

void MFCardfileManager::setMeCardEmailAddresses(std::vector<std::string> addresses) {
    {
        // The scope ends before the clients are told: addressBookDidChange() takes the same
        // non-recursive mutex and would deadlock if it were still held.
        std::lock_guard lock(mutex_);
        meAddresses_ = std::move(addresses);
    }
    addressBookDidChange();
}

void MFCardfileManager::addressBookDidChange() {
    // Strong references keep each client alive through its call. Working from this copy lets a
    // client add or remove clients from its callback; one removed after the copy is made still
    // gets this call.
    std::vector<std::shared_ptr<MFCardfileManagerClient>> live;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(clients_, [](const auto& w) { return w.expired(); });
        for (auto& w : clients_)
            if (auto c = w.lock()) live.push_back(std::move(c));
    }
    for (auto& c : live) c->cardfileManagerDidChange();
}

cardfile::CrdCardfileRef MFCardfileManager::cardfile() {
    std::unique_lock lock(mutex_);
    if (cardfile_) return cardfile_;
    lock.unlock();
    // Opened outside the lock: reading the store must not hold up clients
    // being added or told of changes.
    std::string error;
    auto opened = cardfile::CrdCardfileCreateWithOptions(0, &error);
    if (!opened) return nullptr;
    lock.lock();
    // Two callers can both open the store while the lock is free. The later one drops its own copy
    // and returns the stored one before registering callbacks, so a change is not reported through
    // both.
    if (cardfile_) return cardfile_; // another caller won
    cardfile_ = opened;
    // Released before registering, since the callback leads to addressBookDidChange(), which locks
    // mutex_ itself.
    lock.unlock();
    auto changed = [](const cardfile::CrdCardfileRef&, void* context) {
        static_cast<MFCardfileManager*>(context)->addressBookDidChange();
    };
    cardfile::CrdCardfileRegisterChangeCallback(opened, changed, this);
    cardfile::CrdCardfileRegisterExternalChangeCallback(opened, changed, this);
    return opened;
}

bool MFCardfileManager::isCardfileLoaded() const {
    std::lock_guard lock(mutex_);
    return cardfile_ != nullptr;
}

// ---- MFSpringAnimation

std::shared_ptr<MFSpringAnimation> MFSpringAnimation::springAnimationWithKeyPathFromValueToValue(std::string keyPath,
                                                                                                double fromValue,
                                                                                                double toValue) {
    return std::make_shared<MFSpringAnimation>(std::move(keyPath), fromValue, toValue);
}

// Evaluates the damped spring in closed form as a displacement from toValue, so any time can be
// asked for in any order without stepping.
double MFSpringAnimation::valueAtTime(double t) const {
    const double x0 = fromValue() - toValue();
    // The comparisons are negated so that NaN fails them too. Unusable parameters jump to toValue
    // for any t above 0; with usable ones, a t of 0 or less gives fromValue.
    if (!(mass > 0) || !(stiffness > 0) || !(damping >= 0) || !std::isfinite(mass) || !std::isfinite(stiffness) ||
        !std::isfinite(damping) || !std::isfinite(velocity) || !std::isfinite(x0) || !(t > 0))
        return t > 0 || !std::isfinite(x0) ? toValue() : fromValue();
    // m x'' + c x' + k x = 0 with x(0) = from - to and x'(0) = velocity.
    const double w0 = std::sqrt(stiffness / mass);
    // The damping ratio picks the branch. With mass 1 and stiffness 100, w0 is 10: damping 10
    // gives 0.5 and oscillates, 20 gives 1 and is critical, 30 gives 1.5 and creeps in without
    // oscillating.
    const double zeta = damping / (2.0 * std::sqrt(stiffness * mass));
    const double v0 = velocity;
    double x;
    // The narrow band around 1 goes to the critical formula, because wd here and r1 - r2 below
    // would approach zero as divisors.
    if (zeta < 1.0 - 1e-9) {
        const double wd = w0 * std::sqrt(1.0 - zeta * zeta);
        x = std::exp(-zeta * w0 * t) * (x0 * std::cos(wd * t) + (v0 + zeta * w0 * x0) / wd * std::sin(wd * t));
    } else if (zeta <= 1.0 + 1e-9) {
        x = std::exp(-w0 * t) * (x0 + (v0 + w0 * x0) * t);
    } else {
        const double s = std::sqrt(zeta * zeta - 1.0);
        const double r1 = -w0 * (zeta - s), r2 = -w0 * (zeta + s);
        // c1 and c2 solve c1 + c2 = x0 and r1 * c1 + r2 * c2 = v0, the starting position and
        // velocity.
        const double c1 = (v0 - r2 * x0) / (r1 - r2);
        const double c2 = x0 - c1;
        x = c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
    }
    return std::isfinite(x) ? toValue() + x : toValue();
}

double MFSpringAnimation::settlingDuration() const {
    const double distance = std::fabs(fromValue() - toValue());
    // The band is a thousandth of the distance: 0.1 for a move from 0 to 100 at rest. The velocity
    // term gives a band when both ends are equal: velocity 50 makes it 0.0005.
    const double limit = std::max(distance, std::fabs(velocity) * 0.01) * 1e-3;
    if (limit == 0 || !std::isfinite(limit)) return 0;
    // Stepped at 240 Hz up to a minute: the last time it was outside the band.
    constexpr double kStep = 1.0 / 240.0;
    double last = 0;
    // The scan does not stop at the first sample inside the band, since an oscillating spring can
    // leave it again. One still moving after a minute reports about 60.
    for (double t = kStep; t <= 60.0; t += kStep)
        if (std::fabs(valueAtTime(t) - toValue()) > limit) last = t;
    return last;
}

void MFSpringAnimation::finish(bool finished) {
    if (finishedCalled_) return;
    // Set before the completion runs, so a completion that calls finish() again does not run
    // twice. Moving it to a local also releases its captures on return.
    finishedCalled_ = true;
    if (auto c = std::move(completion)) c(finished);
}

} // namespace tessel::compose
