/*
 * Keeps scenes by identifier and drives their updates, reporting the stages to observers. An
 * update goes will-update, will-commit, settings stored, did-commit; a newly made scene is
 * announced before that. A transaction finds or launches its application and then runs such an
 * update for it, and a scene is destroyed when its client process exits. The system service passes
 * requests to a delegate on the main queue. Observers and delegates are held weakly and called
 * with the lock released, so they may call back in.
 */
#include "platform/foredeck/foredeck_scenes.h"

#include <algorithm>

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace tessel::foredeck {
namespace {

const log::Logger& sceneLog() {
    static const log::Logger logger("com.corvex.foredeck", "scene");
    return logger;
}

// Prunes the list it is given and returns strong references, so the observers stay alive while a
// caller loops over them. The result of lock() is tested because an entry can still expire after
// the sweep.
template <class T>
std::vector<std::shared_ptr<T>> live(std::vector<std::weak_ptr<T>>& list) {
    std::vector<std::shared_ptr<T>> out;
    std::erase_if(list, [](const auto& w) { return w.expired(); });
    for (const auto& w : list)
        if (auto s = w.lock()) out.push_back(std::move(s));
    return out;
}

template <class T>
void removeFrom(std::vector<std::weak_ptr<T>>& list, const T* item) {
    std::erase_if(list, [&](const auto& w) {
        auto s = w.lock();
        return !s || s.get() == item;
    });
}

// Ends a scene with its client's process.
class SceneClientWatcher final : public FDApplicationProcessObserver {
public:
    // Keeps the identifier instead of the scene: the scene owns its watcher, and a strong
    // reference back would keep both alive.
    explicit SceneClientWatcher(std::string identifier) : identifier_(std::move(identifier)) {}
    void applicationProcessDidExit(const FDProcessPtr& process) override {
        dispatch::Queue::main()->async([id = identifier_, process] {
            auto scene = FDSceneManager::sharedInstance().sceneWithIdentifier(id);
            // By now a new scene may stand under the same identifier. If process A exits while the
            // scene belongs to process B, the comparison fails and B's scene stays.
            if (scene && scene->clientProcess() == process) FDSceneManager::sharedInstance().destroyScene(id);
        });
    }

private:
    std::string identifier_;
};

} // namespace

// Equal settings give an empty key set, on which clientUpdatedSettings stays silent. A setting
// that is not compared here would change without the delegate hearing of it.
FDSceneClientSettingsDiff diffClientSettings(const FDSceneClientSettings& before, const FDSceneClientSettings& after) {
    FDSceneClientSettingsDiff d;
    if (before.idleTimerDisabled != after.idleTimerDisabled) d.changedKeys.insert(kClientSettingIdleTimerDisabled);
    if (before.preferredLevel != after.preferredLevel) d.changedKeys.insert(kClientSettingPreferredLevel);
    if (before.preferredSceneHostIdentifier != after.preferredSceneHostIdentifier)
        d.changedKeys.insert(kClientSettingPreferredSceneHost);
    return d;
}

// ---- FDScene ---------------------------------------------------------------------

FDScene::FDScene(std::string identifier, FDProcessPtr client)
    : identifier_(std::move(identifier)), client_(std::move(client)) {}

FDSceneSettings FDScene::settings() const {
    std::lock_guard<std::mutex> g(mu_);
    return settings_;
}

FDSceneClientSettings FDScene::clientSettings() const {
    std::lock_guard<std::mutex> g(mu_);
    return clientSettings_;
}

// sceneForUpdate_ calls this with the manager's mutex held, which fixes the lock order as manager
// first, then scene. Code that holds a scene's mu_ must not call manager methods that lock.
FDProcessPtr FDScene::clientProcess() const {
    std::lock_guard<std::mutex> g(mu_);
    return client_;
}

void FDScene::updateSettings(const FDSceneSettings& settings, const FDTransitionContextPtr& transitionContext) {
    auto& manager = FDSceneManager::sharedInstance();
    // Gives null once the scene is destroyed, or another object once the identifier was taken
    // over; both fail the comparison below. The lookup comes before mu_ is taken, which keeps the
    // lock order.
    auto self = manager.sceneWithIdentifier(identifier_);
    if (self.get() != this) {
        // A scene that is gone keeps what it is told, but nobody hears of it.
        std::lock_guard<std::mutex> g(mu_);
        settings_ = settings;
        return;
    }
    manager.updateSceneSettings(self, settings, transitionContext);
}

// ---- FDSceneManager ----------------------------------------------------------------

FDSceneManager& FDSceneManager::sharedInstance() {
    static FDSceneManager* manager = new FDSceneManager(); // lives as long as the process
    return *manager;
}

void FDSceneManager::setDelegate(const std::shared_ptr<FDSceneManagerDelegate>& delegate) {
    std::lock_guard<std::mutex> g(mu_);
    delegate_ = delegate;
}

std::shared_ptr<FDSceneManagerDelegate> FDSceneManager::delegate() const {
    std::lock_guard<std::mutex> g(mu_);
    return delegate_.lock();
}

void FDSceneManager::addObserver(const std::shared_ptr<FDSceneManagerObserver>& observer) {
    if (!observer) return;
    std::lock_guard<std::mutex> g(mu_);
    observers_list_.push_back(observer);
}

void FDSceneManager::removeObserver(const FDSceneManagerObserver* observer) {
    std::lock_guard<std::mutex> g(mu_);
    removeFrom(observers_list_, observer);
}

// live() prunes what it gets, so this const method hands it a copy. The update methods ask for a
// new snapshot at each stage, so an observer added during a will callback hears the matching did
// callback.
std::vector<std::shared_ptr<FDSceneManagerObserver>> FDSceneManager::observers_() const {
    std::lock_guard<std::mutex> g(mu_);
    auto copy = observers_list_;
    return live(copy);
}

FDScenePtr FDSceneManager::sceneWithIdentifier(const std::string& identifier) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = scenes_.find(identifier);
    return it == scenes_.end() ? nullptr : it->second;
}

std::vector<FDScenePtr> FDSceneManager::scenes() const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<FDScenePtr> out;
    for (const auto& [id, s] : scenes_) out.push_back(s);
    return out;
}

// Numbers rise in the order they are taken, not in commit order. A transaction takes its number
// when it is constructed: with the counter at 4 it gets 5, a direct update made before it runs
// gets 6, and observers see 6 committed before 5.
uint64_t FDSceneManager::nextTransactionID_() {
    std::lock_guard<std::mutex> g(mu_);
    return ++transactionID_;
}

// A missing scene is created, and one whose client differs from the given client is replaced by a
// new object. With a null client an existing scene is returned as it is, whatever its client.
FDScenePtr FDSceneManager::sceneForUpdate_(const std::string& identifier, const FDProcessPtr& client) {
    FDScenePtr scene;
    bool created = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        auto& slot = scenes_[identifier];
        if (!slot || (client && slot->clientProcess() != client)) {
            slot = std::make_shared<FDScene>(identifier, client);
            created = true;
        }
        scene = slot;
    }
    if (created) {
        if (client) {
            // The process holds observers weakly, so the reference stored in the scene is what
            // keeps the watcher alive, and it goes away with the scene.
            auto watcher = std::make_shared<SceneClientWatcher>(identifier);
            {
                std::lock_guard<std::mutex> g(scene->mu_);
                scene->clientWatcher_ = watcher;
            }
            client->addObserver(watcher);
        }
        for (auto& o : observers_()) o->sceneManagerDidCreateSceneWithClient(*this, scene);
    }
    return scene;
}

// Callers announce will-update first. The settings are stored between the two loops, so a
// will-commit observer still reads the old ones and a did-commit observer the new ones. The
// transaction number is passed on to observers and not checked.
void FDSceneManager::commit_(const FDScenePtr& scene, const FDSceneSettings& settings, uint64_t transactionID) {
    for (auto& o : observers_()) o->sceneManagerWillCommitUpdateForScene(*this, scene);
    {
        std::lock_guard<std::mutex> g(scene->mu_);
        scene->settings_ = settings;
    }
    for (auto& o : observers_()) o->sceneManagerDidCommitUpdateForSceneTransactionIDSuccess(*this, scene, transactionID, true);
}

// Passes no client, so a newly made scene gets no process watcher. The client settings are in
// place before the will-update call, and storing them here does not reach the delegate.
FDScenePtr FDSceneManager::createHostSceneWithIdentifier(const std::string& identifier, const FDSceneSettings& settings,
                                                         const FDSceneClientSettings& clientSettings) {
    auto scene = sceneForUpdate_(identifier, nullptr);
    {
        std::lock_guard<std::mutex> g(scene->mu_);
        scene->clientSettings_ = clientSettings;
    }
    for (auto& o : observers_()) o->sceneManagerWillUpdateScene(*this, scene);
    commit_(scene, settings, nextTransactionID_());
    return scene;
}

void FDSceneManager::clientUpdatedSettings(const std::string& identifier, const FDSceneClientSettings& clientSettings) {
    auto scene = sceneWithIdentifier(identifier);
    if (!scene) return;
    FDSceneClientSettings old;
    {
        // Reading the old value and storing the new one under one lock makes concurrent calls
        // compare against the value they replaced.
        std::lock_guard<std::mutex> g(scene->mu_);
        old = scene->clientSettings_;
        scene->clientSettings_ = clientSettings;
    }
    auto diff = diffClientSettings(old, clientSettings);
    if (diff.changedKeys.empty()) return;
    if (auto d = delegate()) d->sceneManagerSceneDidUpdateClientSettingsWithDiff(*this, scene, diff, old, nullptr);
}

void FDSceneManager::updateSceneSettings(const FDScenePtr& scene, const FDSceneSettings& settings,
                                         const FDTransitionContextPtr& transitionContext) {
    (void)transitionContext;
    if (!scene) return;
    for (auto& o : observers_()) o->sceneManagerWillUpdateScene(*this, scene);
    commit_(scene, settings, nextTransactionID_());
}

// Will-destroy observers can still look the scene up; did-destroy observers cannot, though the
// local reference keeps the object alive for them. A second call for the same identifier finds
// nothing and sends nothing. The client process is not ended.
void FDSceneManager::destroyScene(const std::string& identifier) {
    auto scene = sceneWithIdentifier(identifier);
    if (!scene) return;
    for (auto& o : observers_()) o->sceneManagerWillDestroyScene(*this, scene);
    {
        std::lock_guard<std::mutex> g(mu_);
        scenes_.erase(identifier);
    }
    for (auto& o : observers_()) o->sceneManagerDidDestroyScene(*this, scene);
}

// Sends no destroy callbacks. The transaction counter is not reset, so numbers do not repeat
// between cases.
void FDSceneManager::resetForTesting() {
    std::lock_guard<std::mutex> g(mu_);
    scenes_.clear();
    observers_list_.clear();
    delegate_.reset();
}

// ---- Transactions --------------------------------------------------------------------

FDApplicationSceneUpdateTransaction::FDApplicationSceneUpdateTransaction(std::string bundleIdentifier,
                                                                         ExecutionContextProvider provider)
    : bundleIdentifier_(std::move(bundleIdentifier)), provider_(std::move(provider)),
      transactionID_(FDSceneManager::sharedInstance().nextTransactionID_()) {}

FDApplicationSceneUpdateTransactionPtr FDApplicationSceneUpdateTransaction::create(std::string bundleIdentifier,
                                                                                   ExecutionContextProvider provider) {
    return std::make_shared<FDApplicationSceneUpdateTransaction>(std::move(bundleIdentifier), std::move(provider));
}

void FDApplicationSceneUpdateTransaction::addObserver(const std::shared_ptr<FDSceneUpdateTransactionObserver>& observer) {
    if (observer) observerList_.push_back(observer);
}

std::vector<std::shared_ptr<FDSceneUpdateTransactionObserver>> FDApplicationSceneUpdateTransaction::observers_() const {
    auto copy = observerList_;
    return live(copy);
}

// Just records the update for run_; a second call replaces the first. Like the observers and the
// completion it is stored without a lock, so set it before begin().
void FDApplicationSceneUpdateTransaction::updateSceneWithIdentifier(const std::string& identifier,
                                                                    const FDSceneParameters& parameters,
                                                                    const FDTransitionContextPtr& transitionContext) {
    (void)transitionContext;
    update_ = std::make_pair(identifier, parameters);
}

void FDApplicationSceneUpdateTransaction::setCompletionBlock(std::function<void(bool)> completion) {
    completion_ = std::move(completion);
}

void FDApplicationSceneUpdateTransaction::begin() {
    if (begun_) return;
    begun_ = true;
    // The transaction holds itself until it has run.
    dispatch::Queue::main()->async([self = shared_from_this()] { self->run_(); });
}

// With a scene update the order is will-launch, did-launch, will-update, the transaction's
// will-commit, the manager's will-commit and did-commit, the transaction's did-commit, the
// completion and last did-complete.
void FDApplicationSceneUpdateTransaction::run_() {
    auto finish = [this](bool success) {
        if (completion_) completion_(success);
        for (auto& o : observers_()) o->transactionDidComplete(*this, success);
    };
    auto& pm = FDProcessManager::sharedInstance();
    // Processes are listed in launch order and a later match overwrites an earlier one, so the
    // newest running process is used.
    for (auto& p : pm.processesForBundleIdentifier(bundleIdentifier_))
        if (p->isRunning() && !p->isSystemApplication()) process_ = p;
    if (process_) {
        // The application already runs: observers still get its process.
        for (auto& o : observers_()) o->transactionWillLaunchProcess(*this, process_);
        for (auto& o : observers_()) o->transactionDidLaunchProcess(*this, process_, nullptr);
    } else {
        // The provider is asked only when a launch is needed; without one the defaults apply,
        // intent 0 and no extra arguments.
        FDProcessExecutionContext context = provider_ ? provider_() : FDProcessExecutionContext{};
        prim::Ref<prim::Error> error;
        // The callback runs before the fork, so observers get a process without a pid. For an
        // unregistered application launchApplication returns earlier: will-launch is skipped, and
        // did-launch comes with a null process and the error.
        auto process = pm.launchApplication(bundleIdentifier_, context, [this](const FDProcessPtr& p) {
            for (auto& o : observers_()) o->transactionWillLaunchProcess(*this, p);
        }, &error);
        for (auto& o : observers_()) o->transactionDidLaunchProcess(*this, process, error);
        if (!process) {
            sceneLog().error("Transaction %llu for %{public}s could not launch: %{public}s",
                             (unsigned long long)transactionID_, bundleIdentifier_,
                             error ? error->description() : std::string("?"));
            finish(false);
            return;
        }
        process_ = process;
    }
    if (update_) {
        auto& sm = FDSceneManager::sharedInstance();
        auto scene = sm.sceneForUpdate_(update_->first, process_);
        for (auto& o : sm.observers_()) o->sceneManagerWillUpdateScene(sm, scene);
        for (auto& o : observers_()) o->transactionWillCommitSceneUpdate(*this);
        sm.commit_(scene, update_->second.settings, transactionID_);
        for (auto& o : observers_()) o->transactionDidCommitSceneUpdate(*this);
    }
    finish(true);
}

// ---- Workspace -------------------------------------------------------------------------

void executeWorkspaceEvent(FDWorkspaceEvent event) {
    if (!event.handler) return;
    dispatch::Queue::main()->async([event = std::move(event)] {
        sceneLog().debug("Workspace event %{public}s", event.name);
        event.handler();
    });
}

// ---- System service ------------------------------------------------------------------

FDSystemService& FDSystemService::sharedInstance() {
    static FDSystemService* service = new FDSystemService(); // lives as long as the process
    return *service;
}

void FDSystemService::setDelegate(const std::shared_ptr<FDSystemServiceDelegate>& delegate) {
    std::lock_guard<std::mutex> g(mu_);
    delegate_ = delegate;
}

std::shared_ptr<FDSystemServiceDelegate> FDSystemService::delegate() const {
    std::lock_guard<std::mutex> g(mu_);
    return delegate_.lock();
}

void FDSystemService::openApplication(const FDOpenApplicationRequest& request,
                                      std::function<void(prim::Ref<prim::Error>)> completion) {
    // mutable lets the completion be moved on; in a const lambda std::move would copy it. The
    // delegate is looked up when the block runs, so one set after the call can still take the
    // request.
    dispatch::Queue::main()->async([this, request, completion = std::move(completion)]() mutable {
        auto d = delegate();
        if (!d) {
            if (completion)
                completion(prim::makeError(kOpenApplicationErrorDomain, kOpenApplicationErrorNoHandler,
                                           "No system application takes open requests."));
            return;
        }
        d->systemServiceHandleOpenApplicationRequestWithCompletion(*this, request, std::move(completion));
    });
}

// With no delegate the result function is not called; openApplication is the one request that
// answers with an error then.
void FDSystemService::canActivateApplication(const std::string& bundleIdentifier, std::function<void(uint64_t)> result) {
    dispatch::Queue::main()->async([this, bundleIdentifier, result = std::move(result)]() mutable {
        if (auto d = delegate()) d->systemServiceCanActivateApplicationWithResult(*this, bundleIdentifier, std::move(result));
    });
}

void FDSystemService::isPasscodeLockedOrBlocked(std::function<void(bool)> result) {
    dispatch::Queue::main()->async([this, result = std::move(result)]() mutable {
        if (auto d = delegate()) d->systemServiceIsPasscodeLockedOrBlockedWithResult(*this, std::move(result));
    });
}

void FDSystemService::handleActions(const std::vector<std::string>& actions, const std::string& origin,
                                    std::function<void(bool)> result) {
    dispatch::Queue::main()->async([this, actions, origin, result = std::move(result)]() mutable {
        if (auto d = delegate()) d->systemServiceHandleActionsOriginWithResult(*this, actions, origin, std::move(result));
    });
}

void FDSystemService::dataReset(std::function<void(bool)> completion) {
    dispatch::Queue::main()->async([this, completion = std::move(completion)]() mutable {
        if (auto d = delegate()) d->systemServiceDataResetCompletion(*this, std::move(completion));
    });
}

// Does not end this process itself; it hands the relaunch flag to the delegate.
void FDSystemService::prepareForExit(bool relaunch) {
    dispatch::Queue::main()->async([this, relaunch] {
        if (auto d = delegate()) d->systemServicePrepareForExitAndRelaunch(*this, relaunch);
    });
}

// ---- Keyboard arbiter ----------------------------------------------------------------

void launchKeyboardArbiterForHomeScreenShell() {
    // The check and the creation share one main-queue block, so two calls in a row make one scene:
    // the second block finds the first one's and returns.
    dispatch::Queue::main()->async([] {
        auto& sm = FDSceneManager::sharedInstance();
        if (sm.sceneWithIdentifier(kKeyboardSceneIdentifier)) return;
        FDSceneSettings settings;
        settings.level = 1;
        FDSceneClientSettings client;
        client.preferredLevel = 1;
        sm.createHostSceneWithIdentifier(kKeyboardSceneIdentifier, settings, client);
    });
}

} // namespace tessel::foredeck
