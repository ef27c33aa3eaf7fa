// GNTAppManager: the system application's answers to the scene manager in
// the diagnostics mode. Only the diagnostics application and its service
// processes may run; any other process that starts makes the shell check out
// and reboot. It launches applications (the diagnostics application from the
// last pane, and what an allowed application asks to open), terminates them
// on request, tells the shell when the diagnostics application has gone,
// passes an application's wish to keep the display awake to the idle-sleep
// manager, and keeps the keyboard scene at the right level.
//
// GNTAppLaunch is one launch: the scene-update transaction with the scene's
// settings and the window representation that stands for the application in
// the shell's window stack.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foredeck/foredeck_processes.h"
#include "platform/foredeck/foredeck_scenes.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/primlib/error.h"

namespace gantry {

class GNTWindowRepresentation;

// Posted (object: the manager) when the diagnostics application's process ended.
inline constexpr const char* kAppManagerPrimaryAppDidExit = "AppManagerPrimaryAppDidExit";

inline constexpr const char* kGNTDiagnosticsBundleID = "com.corvex.Diagnostics";
inline constexpr const char* kGNTDiagnosticsServiceBundleID = "com.corvex.DiagnosticsService";
inline constexpr const char* kGNTDiagnosticsServicePrefix = "com.corvex.DiagnosticsService.";
// The process name of the internal test tool allowed on internal installations.
inline constexpr const char* kGNTInternalTestToolProcessName = "gantryctl";
// The idle-sleep reason of an application's wish.
inline constexpr const char* kGNTAppRequestIdleReason = "AppRequest";
// The launch intent of an application process started by the shell.
inline constexpr int64_t kGNTAppLaunchIntent = 4;
// The open-application error of an identifier outside the allow-list.
inline constexpr int64_t kGNTOpenApplicationNotPermitted = 3;
// A launch whose process could not be started, when the platform gave no error.
inline constexpr int64_t kGNTOpenApplicationLaunchFailed = 4;

// What the diff inspector's observers receive.
struct GNTAppClientSettingObserverContext {
    tessel::foredeck::FDScenePtr scene;
    tessel::foredeck::FDSceneSettings settings;
    tessel::foredeck::FDSceneClientSettings oldClientSettings;
    tessel::foredeck::FDSceneClientSettings updatedClientSettings;
    tessel::foredeck::FDTransitionContextPtr transition;
};

// The UI framework's client-settings diff inspector: observers by setting key.
class GNTAppClientSettingsDiffInspector {
public:
    using Observer = std::function<void(const GNTAppClientSettingObserverContext&)>;
    void observeSetting(const std::string& key, Observer observer);
    void inspectDiff(const tessel::foredeck::FDSceneClientSettingsDiff& diff,
                     const GNTAppClientSettingObserverContext& context) const;

private:
    std::vector<std::pair<std::string, Observer>> observers_;
};

class GNTAppLaunch : public std::enable_shared_from_this<GNTAppLaunch>,
                     public tessel::foredeck::FDSceneUpdateTransactionObserver,
                     public tessel::foredeck::FDApplicationProcessObserver {
public:
    // `native`: the application gets a window representation in the shell's
    // window stack. Builds the transaction; `launch` begins it.
    static std::shared_ptr<GNTAppLaunch> create(const std::string& bundleID, bool backgrounded, bool native);
    // An empty bundle identifier, not backgrounded, native.
    static std::shared_ptr<GNTAppLaunch> create();

    void launch();

    const std::string& bundleID() const { return bundleID_; }
    const tessel::foredeck::FDApplicationSceneUpdateTransactionPtr& sceneTransaction() const { return sceneTransaction_; }
    const std::shared_ptr<GNTWindowRepresentation>& windowRepresentation() const { return windowRepresentation_; }
    double sceneLevel() const { return level_; }

    std::function<void(tessel::prim::Ref<tessel::prim::Error>)> onLaunch;
    std::function<void()> onExit;

    // Transaction and process callbacks.
    void transactionWillLaunchProcess(tessel::foredeck::FDApplicationSceneUpdateTransaction&,
                                      const tessel::foredeck::FDProcessPtr& process) override;
    void transactionDidLaunchProcess(tessel::foredeck::FDApplicationSceneUpdateTransaction&,
                                     const tessel::foredeck::FDProcessPtr& process,
                                     const tessel::prim::Ref<tessel::prim::Error>& error) override;
    void transactionWillCommitSceneUpdate(tessel::foredeck::FDApplicationSceneUpdateTransaction&) override;
    void transactionDidCommitSceneUpdate(tessel::foredeck::FDApplicationSceneUpdateTransaction&) override;
    void applicationProcessDidExit(const tessel::foredeck::FDProcessPtr& process) override;

    GNTAppLaunch(std::string bundleID, bool backgrounded, bool native);

private:
    void build_();

    std::string bundleID_;
    bool backgrounded_;
    bool native_;
    double level_ = 1.0;
    tessel::foredeck::FDApplicationSceneUpdateTransactionPtr sceneTransaction_;
    std::shared_ptr<GNTWindowRepresentation> windowRepresentation_;
};

class GNTAppManager : public std::enable_shared_from_this<GNTAppManager>,
                      public tessel::foredeck::FDSystemServiceDelegate,
                      public tessel::foredeck::FDProcessManagerObserver,
                      public tessel::foredeck::FDSceneManagerDelegate,
                      public tessel::foredeck::FDSceneManagerObserver {
public:
    // Made at the service start; becomes the delegate and an observer of
    // Foredeck's system service, process manager and scene manager.
    static std::shared_ptr<GNTAppManager> sharedInstance();

    void launchAppWithBundleIDSuspendedNativeCompletion(const std::string& bundleID, bool suspended, bool native,
                                                        std::function<void(tessel::prim::Ref<tessel::prim::Error>)> completion);
    void terminateAppWithBundleIDReasonReportCrashDescriptionCompletion(const std::string& bundleID, int64_t reason,
                                                                        bool reportCrash,
                                                                        std::optional<std::string> description,
                                                                        std::function<void(bool)> completion);

    const std::set<std::string>& whitelist() const { return whitelist_; }
    const std::set<std::string>& whitelistPrefixes() const { return whitelistPrefixes_; }
    // Launches whose process has not exited (main thread).
    std::vector<std::shared_ptr<GNTAppLaunch>> openApps() const;
    // Whether the process check lets a process run.
    bool isProcessAllowed(const tessel::foredeck::FDProcess& process) const;

    // Foredeck system-service delegate.
    void systemServiceCanActivateApplicationWithResult(tessel::foredeck::FDSystemService&, const std::string& bundleID,
                                                       std::function<void(uint64_t)> result) override;
    void systemServiceHandleOpenApplicationRequestWithCompletion(
        tessel::foredeck::FDSystemService&, const tessel::foredeck::FDOpenApplicationRequest& request,
        std::function<void(tessel::prim::Ref<tessel::prim::Error>)> completion) override;
    void systemServiceIsPasscodeLockedOrBlockedWithResult(tessel::foredeck::FDSystemService&,
                                                          std::function<void(bool)> result) override;
    void systemServiceHandleActionsOriginWithResult(tessel::foredeck::FDSystemService&,
                                                    const std::vector<std::string>& actions, const std::string& origin,
                                                    std::function<void(bool)> result) override;
    void systemServiceDataResetCompletion(tessel::foredeck::FDSystemService&, std::function<void(bool)> completion) override;
    void systemServicePrepareForExitAndRelaunch(tessel::foredeck::FDSystemService&, bool relaunch) override;

    // Process-manager observer.
    void processManagerDidAddProcess(tessel::foredeck::FDProcessManager&, const tessel::foredeck::FDProcessPtr&) override;
    void processManagerDidRemoveProcess(tessel::foredeck::FDProcessManager&, const tessel::foredeck::FDProcessPtr&) override;

    // Scene-manager delegate.
    void sceneManagerSceneDidUpdateClientSettingsWithDiff(tessel::foredeck::FDSceneManager&,
                                                          const tessel::foredeck::FDScenePtr& scene,
                                                          const tessel::foredeck::FDSceneClientSettingsDiff& diff,
                                                          const tessel::foredeck::FDSceneClientSettings& oldClientSettings,
                                                          const tessel::foredeck::FDTransitionContextPtr& transition) override;
    int64_t sceneManagerHostingPolicyForScene(tessel::foredeck::FDSceneManager&, const tessel::foredeck::FDScenePtr&) override {
        return 0;
    }
    tessel::foredeck::FDTransitionContextPtr sceneManagerCreateDefaultTransitionContextForScene(
        tessel::foredeck::FDSceneManager&, const tessel::foredeck::FDScenePtr& scene) override;

    // Scene-manager observer.
    void sceneManagerDidCommitUpdateForSceneTransactionIDSuccess(tessel::foredeck::FDSceneManager&,
                                                                 const tessel::foredeck::FDScenePtr& scene,
                                                                 uint64_t transactionID, bool success) override;

    // The keyboard scene's level for its client settings (see the .cpp).
    double effectiveKeyboardSceneLevelForClientSettings(const tessel::foredeck::FDSceneClientSettings& settings) const;

    GNTAppManager();
    ~GNTAppManager();

private:
    void start_();
    void windowDidBecomeKey_();
    void updateLevelForScene_(const tessel::foredeck::FDScenePtr& scene);
    void terminateApps_(const std::vector<tessel::foredeck::FDProcessPtr>& processes, int64_t reason, bool reportCrash,
                        const std::string& description, std::function<void(bool)> completion);
    GNTAppClientSettingsDiffInspector& appClientSettingsDiffInspector_();
    bool isOtherApplicationProcess_(const tessel::foredeck::FDProcessPtr& process) const;

    std::set<std::string> whitelist_;
    std::set<std::string> whitelistPrefixes_;
    std::vector<std::shared_ptr<GNTAppLaunch>> openApps_;
    std::unique_ptr<GNTAppClientSettingsDiffInspector> appClientSettingsDiffInspector_ptr_;
    tessel::gnd::GndObserverToken keyWindowToken_ = 0;
};

} // namespace gantry
