// Foredeck's scene manager, its application scene-update transactions and
// workspace events, and ForedeckServices' system service: how the system
// application is asked to open applications and how it starts them.
//
// Everything that calls into the system application (delegates, observers,
// workspace event handlers) runs on the main queue.
//
//   auto tx = FDApplicationSceneUpdateTransaction::create("com.corvex.Diagnostics",
//       [] { FDProcessExecutionContext c; c.launchIntent = 4; return c; });
//   tx->addObserver(observer);
//   tx->updateSceneWithIdentifier("com.corvex.Diagnostics", parameters, nullptr);
//   tx->setCompletionBlock([](bool ok) { ... });
//   tx->begin();
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foredeck/foredeck_processes.h"
#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::foredeck {

// The highest level a scene may have.
inline constexpr double kSceneLevelMaximum = 10000000.0;
// The keyboard scene that the keyboard arbiter hosts for the home-screen shell.
inline constexpr const char* kKeyboardSceneIdentifier = "com.corvex.InputUI";
// The kind of scene an application shows.
inline constexpr const char* kApplicationSceneKind = "application";
// The identity of the main display.
inline constexpr const char* kMainDisplayIdentity = "main";

struct FDRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const FDRect&) const = default;
};

// What the host decides for a scene.
struct FDSceneSettings {
    FDRect frame;
    double level = 1.0;
    int64_t interfaceOrientation = 1; // portrait
    bool backgrounded = false;
    std::string displayIdentity = kMainDisplayIdentity;
    bool operator==(const FDSceneSettings&) const = default;
};

// What the scene's client asks for.
struct FDSceneClientSettings {
    double preferredLevel = 0;
    std::string preferredSceneHostIdentifier;
    bool idleTimerDisabled = false;
    bool operator==(const FDSceneClientSettings&) const = default;
};

// The client-setting keys a diff names.
inline constexpr const char* kClientSettingIdleTimerDisabled = "idleTimerDisabled";
inline constexpr const char* kClientSettingPreferredLevel = "preferredLevel";
inline constexpr const char* kClientSettingPreferredSceneHost = "preferredSceneHostIdentifier";
struct FDSceneClientSettingsDiff {
    std::set<std::string> changedKeys;
    bool contains(const std::string& key) const { return changedKeys.count(key) != 0; }
};
FDSceneClientSettingsDiff diffClientSettings(const FDSceneClientSettings& before, const FDSceneClientSettings& after);

// A transition context; an animation fence is not simulated.
struct FDTransitionContext {
    bool application = false; // made for an application scene
};
using FDTransitionContextPtr = std::shared_ptr<FDTransitionContext>;

class FDScene {
public:
    const std::string& identifier() const { return identifier_; }
    FDSceneSettings settings() const;
    FDSceneClientSettings clientSettings() const;
    // The process of the scene's client; null for a scene of the host.
    FDProcessPtr clientProcess() const;
    // Changes the host's settings (the level, ...).
    void updateSettings(const FDSceneSettings& settings, const FDTransitionContextPtr& transitionContext);
    std::string description() const { return "<FDScene " + identifier_ + ">"; }

    FDScene(std::string identifier, FDProcessPtr client);

private:
    friend class FDSceneManager;
    std::string identifier_;
    mutable std::mutex mu_;
    FDSceneSettings settings_;
    FDSceneClientSettings clientSettings_;
    FDProcessPtr client_;
    std::shared_ptr<FDApplicationProcessObserver> clientWatcher_; // ends the scene with its client
};
using FDScenePtr = std::shared_ptr<FDScene>;

class FDSceneManager;

class FDSceneManagerDelegate {
public:
    virtual ~FDSceneManagerDelegate() = default;
    virtual void sceneManagerSceneDidUpdateClientSettingsWithDiff(FDSceneManager&, const FDScenePtr&,
                                                                  const FDSceneClientSettingsDiff&,
                                                                  const FDSceneClientSettings& /*oldClientSettings*/,
                                                                  const FDTransitionContextPtr&) {}
    virtual void sceneManagerSceneDidReceiveActions(FDSceneManager&, const FDScenePtr&,
                                                    const std::vector<std::string>& actions) { (void)actions; }
    virtual int64_t sceneManagerHostingPolicyForScene(FDSceneManager&, const FDScenePtr&) { return 0; }
    virtual FDTransitionContextPtr sceneManagerCreateDefaultTransitionContextForScene(FDSceneManager&,
                                                                                      const FDScenePtr&) {
        return nullptr;
    }
};

class FDSceneManagerObserver {
public:
    virtual ~FDSceneManagerObserver() = default;
    virtual void sceneManagerDidCreateSceneWithClient(FDSceneManager&, const FDScenePtr&) {}
    virtual void sceneManagerWillUpdateScene(FDSceneManager&, const FDScenePtr&) {}
    virtual void sceneManagerWillCommitUpdateForScene(FDSceneManager&, const FDScenePtr&) {}
    virtual void sceneManagerDidCommitUpdateForSceneTransactionIDSuccess(FDSceneManager&, const FDScenePtr&,
                                                                         uint64_t transactionID, bool success) {
        (void)transactionID; (void)success;
    }
    virtual void sceneManagerWillDestroyScene(FDSceneManager&, const FDScenePtr&) {}
    virtual void sceneManagerDidDestroyScene(FDSceneManager&, const FDScenePtr&) {}
};

class FDSceneManager {
public:
    static FDSceneManager& sharedInstance();

    // The delegate and observers are held weakly; called on the main queue.
    void setDelegate(const std::shared_ptr<FDSceneManagerDelegate>& delegate);
    std::shared_ptr<FDSceneManagerDelegate> delegate() const;
    void addObserver(const std::shared_ptr<FDSceneManagerObserver>& observer);
    void removeObserver(const FDSceneManagerObserver* observer);

    FDScenePtr sceneWithIdentifier(const std::string& identifier) const;
    std::vector<FDScenePtr> scenes() const;

    // A scene of the host itself (the keyboard): made and committed at once.
    FDScenePtr createHostSceneWithIdentifier(const std::string& identifier, const FDSceneSettings& settings,
                                             const FDSceneClientSettings& clientSettings);
    // The client changes its settings (an application asking to keep the
    // display awake, the keyboard preferring a level): the delegate hears
    // of the difference. Must run on the main thread (tests drive it there).
    void clientUpdatedSettings(const std::string& identifier, const FDSceneClientSettings& clientSettings);
    // The host updates a scene's settings: observers see will-update,
    // will-commit and did-commit (with a fresh transaction id).
    void updateSceneSettings(const FDScenePtr& scene, const FDSceneSettings& settings,
                             const FDTransitionContextPtr& transitionContext);
    void destroyScene(const std::string& identifier);

    // Forgets scenes, delegate and observers (tests, between cases).
    void resetForTesting();

private:
    friend class FDApplicationSceneUpdateTransaction;
    uint64_t nextTransactionID_();
    FDScenePtr sceneForUpdate_(const std::string& identifier, const FDProcessPtr& client);
    std::vector<std::shared_ptr<FDSceneManagerObserver>> observers_() const;
    void commit_(const FDScenePtr& scene, const FDSceneSettings& settings, uint64_t transactionID);

    mutable std::mutex mu_;
    std::weak_ptr<FDSceneManagerDelegate> delegate_;
    std::vector<std::weak_ptr<FDSceneManagerObserver>> observers_list_;
    std::map<std::string, FDScenePtr> scenes_;
    uint64_t transactionID_ = 0;
};

// The scene update of one launch.
struct FDSceneParameters {
    std::string sceneKind = kApplicationSceneKind;
    std::string displayIdentity = kMainDisplayIdentity;
    FDSceneSettings settings;
};

class FDApplicationSceneUpdateTransaction;
using FDApplicationSceneUpdateTransactionPtr = std::shared_ptr<FDApplicationSceneUpdateTransaction>;

class FDSceneUpdateTransactionObserver {
public:
    virtual ~FDSceneUpdateTransactionObserver() = default;
    virtual void transactionWillLaunchProcess(FDApplicationSceneUpdateTransaction&, const FDProcessPtr&) {}
    virtual void transactionDidLaunchProcess(FDApplicationSceneUpdateTransaction&, const FDProcessPtr&,
                                             const prim::Ref<prim::Error>& error) { (void)error; }
    virtual void transactionWillCommitSceneUpdate(FDApplicationSceneUpdateTransaction&) {}
    virtual void transactionDidCommitSceneUpdate(FDApplicationSceneUpdateTransaction&) {}
    virtual void transactionDidComplete(FDApplicationSceneUpdateTransaction&, bool success) { (void)success; }
};

// Starts (or finds) the application's process and updates its scene. Runs
// on the main queue after begin(); the completion block gets whether both
// succeeded. A process that already runs for the bundle identifier is
// used as it is (its observers still hear will-launch and did-launch with
// it, so that they see its end).
class FDApplicationSceneUpdateTransaction : public std::enable_shared_from_this<FDApplicationSceneUpdateTransaction> {
public:
    using ExecutionContextProvider = std::function<FDProcessExecutionContext()>;
    static FDApplicationSceneUpdateTransactionPtr create(std::string bundleIdentifier,
                                                         ExecutionContextProvider provider);

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    uint64_t transactionID() const { return transactionID_; }
    // Observers are held weakly.
    void addObserver(const std::shared_ptr<FDSceneUpdateTransactionObserver>& observer);
    void updateSceneWithIdentifier(const std::string& identifier, const FDSceneParameters& parameters,
                                   const FDTransitionContextPtr& transitionContext);
    void setCompletionBlock(std::function<void(bool success)> completion);
    void begin();
    // The process the transaction launched or found.
    FDProcessPtr process() const { return process_; }

    FDApplicationSceneUpdateTransaction(std::string bundleIdentifier, ExecutionContextProvider provider);

private:
    void run_();
    std::vector<std::shared_ptr<FDSceneUpdateTransactionObserver>> observers_() const;

    std::string bundleIdentifier_;
    ExecutionContextProvider provider_;
    uint64_t transactionID_ = 0;
    std::vector<std::weak_ptr<FDSceneUpdateTransactionObserver>> observerList_;
    std::optional<std::pair<std::string, FDSceneParameters>> update_;
    std::function<void(bool)> completion_;
    FDProcessPtr process_;
    bool begun_ = false;
};

// ---- Workspace events --------------------------------------------------------

struct FDWorkspaceEvent {
    std::string name;
    std::function<void()> handler;
};
// Runs the event's handler on the main queue, after events executed before it.
void executeWorkspaceEvent(FDWorkspaceEvent event);

// ---- System service ----------------------------------------------------------

inline constexpr const char* kOpenApplicationErrorDomain = "com.corvex.foredeckservices.openapplication";
// The request's option: a number, non-zero to open into the background.
inline constexpr const char* kOpenApplicationOptionActivateSuspended = "__ActivateSuspended";
// Answered when no system application takes requests.
inline constexpr int64_t kOpenApplicationErrorNoHandler = 1;

struct FDOpenApplicationRequest {
    std::string bundleIdentifier;
    std::string clientProcessDescription; // who asks
    prim::Ref<prim::Dictionary> options;  // may be null
};

class FDSystemService;

class FDSystemServiceDelegate {
public:
    virtual ~FDSystemServiceDelegate() = default;
    virtual void systemServiceCanActivateApplicationWithResult(FDSystemService&, const std::string& bundleIdentifier,
                                                               std::function<void(uint64_t)> result) = 0;
    virtual void systemServiceHandleOpenApplicationRequestWithCompletion(
        FDSystemService&, const FDOpenApplicationRequest& request,
        std::function<void(prim::Ref<prim::Error>)> completion) = 0;
    virtual void systemServiceIsPasscodeLockedOrBlockedWithResult(FDSystemService&, std::function<void(bool)> result) = 0;
    virtual void systemServiceHandleActionsOriginWithResult(FDSystemService&, const std::vector<std::string>& actions,
                                                            const std::string& origin,
                                                            std::function<void(bool)> result) = 0;
    virtual void systemServiceDataResetCompletion(FDSystemService&, std::function<void(bool)> completion) = 0;
    virtual void systemServicePrepareForExitAndRelaunch(FDSystemService&, bool relaunch) = 0;
};

// What clients ask of the system application. In this system the askers
// are in the same process (tests, the shell's own callers); each question
// reaches the delegate on the main queue.
class FDSystemService {
public:
    static FDSystemService& sharedInstance();
    void setDelegate(const std::shared_ptr<FDSystemServiceDelegate>& delegate); // held weakly
    std::shared_ptr<FDSystemServiceDelegate> delegate() const;

    void openApplication(const FDOpenApplicationRequest& request,
                         std::function<void(prim::Ref<prim::Error>)> completion);
    void canActivateApplication(const std::string& bundleIdentifier, std::function<void(uint64_t)> result);
    void isPasscodeLockedOrBlocked(std::function<void(bool)> result);
    void handleActions(const std::vector<std::string>& actions, const std::string& origin,
                       std::function<void(bool)> result);
    void dataReset(std::function<void(bool)> completion);
    void prepareForExit(bool relaunch);

private:
    mutable std::mutex mu_;
    std::weak_ptr<FDSystemServiceDelegate> delegate_;
};

// ---- Keyboard arbiter ----------------------------------------------------------

// Launches the keyboard arbiter for the home-screen shell: its scene
// (kKeyboardSceneIdentifier) with a preferred level of 1, made on the main
// queue (callable from any thread). Idempotent.
void launchKeyboardArbiterForHomeScreenShell();

} // namespace tessel::foredeck
