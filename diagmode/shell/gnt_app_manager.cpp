#include "diagmode/shell/gnt_app_manager.h"

#include <algorithm>

#include "diagmode/shell/gnt_emergency_call_manager.h"
#include "diagmode/shell/gnt_idle_sleep_manager.h"
#include "diagmode/shell/gnt_system.h"
#include "diagmode/shell/gnt_window_manager.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/dispatch/dispatch.h"
#include "platform/gantryservices/gantry_services.h"
#include "platform/runloop/runloop.h"
#include "platform/shellbasics/shellbasics_sentinel.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/touchviews_window_levels.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_window_notifications.h"

namespace gantry {

using namespace tessel;
using foredeck::FDProcessPtr;
using foredeck::FDScenePtr;

namespace {

const log::Logger& logger() {
    return gantryservices::GantryLogHandleForCategory(gantryservices::kGantryLogCategoryAppManager);
}
const log::Logger& idleLogger() {
    return gantryservices::GantryLogHandleForCategory(gantryservices::kGantryLogCategoryIdleSleep);
}

// Runs `block` on the main thread: at once when already there.
void onMain(std::function<void()> block) {
    if (runloop::RunLoop::isMainThread()) block();
    else dispatch::Queue::main()->async(std::move(block));
}

// The idle-sleep manager's idle timer for an application's request.
void setAppRequestIdleTimerDisabled(bool disabled) {
    GNTIdleSleepManager::sharedInstance().setIdleTimerDisabledForReason(disabled, std::string(kGNTAppRequestIdleReason));
}

foredeck::FDRect mainScreenReferenceBounds() {
    auto b = tv::TVScreen::mainScreen().bounds();
    return {b.origin.x, b.origin.y, b.size.width, b.size.height};
}

} // namespace

// ---- Diff inspector -------------------------------------------------------------

void GNTAppClientSettingsDiffInspector::observeSetting(const std::string& key, Observer observer) {
    observers_.emplace_back(key, std::move(observer));
}

void GNTAppClientSettingsDiffInspector::inspectDiff(const foredeck::FDSceneClientSettingsDiff& diff,
                                                    const GNTAppClientSettingObserverContext& context) const {
    for (const auto& [key, observer] : observers_)
        if (diff.contains(key)) observer(context);
}

// ---- GNTAppLaunch ---------------------------------------------------------------------

GNTAppLaunch::GNTAppLaunch(std::string bundleID, bool backgrounded, bool native)
    : bundleID_(std::move(bundleID)), backgrounded_(backgrounded), native_(native) {}

std::shared_ptr<GNTAppLaunch> GNTAppLaunch::create(const std::string& bundleID, bool backgrounded, bool native) {
    auto launch = std::make_shared<GNTAppLaunch>(bundleID, backgrounded, native);
    launch->build_();
    return launch;
}

std::shared_ptr<GNTAppLaunch> GNTAppLaunch::create() { return create("", false, true); }

void GNTAppLaunch::build_() {
    sceneTransaction_ = foredeck::FDApplicationSceneUpdateTransaction::create(bundleID_, [] {
        foredeck::FDProcessExecutionContext context;
        context.launchIntent = kGNTAppLaunchIntent;
        return context;
    });
    sceneTransaction_->setCompletionBlock(
        [](bool success) { logger().notice("Transaction completed, success: %d", int(success)); });

    double level = 1.0;
    if (native_) {
        logger().notice("Native App Launch");
        windowRepresentation_ = GNTWindowManager::sharedInstance()->createRepresentationWithIdentifier(bundleID_);
        if (windowRepresentation_) level = windowRepresentation_->windowLevel();
    }
    foredeck::FDSceneSettings settings;
    settings.frame = mainScreenReferenceBounds();
    logger().notice("Setting App Launch scene level to: %f", level);
    settings.level = level;
    settings.interfaceOrientation = 1;
    settings.backgrounded = backgrounded_;
    level_ = level;

    foredeck::FDSceneParameters parameters;
    parameters.sceneKind = foredeck::kApplicationSceneKind;
    parameters.displayIdentity = foredeck::kMainDisplayIdentity;
    parameters.settings = settings;

    sceneTransaction_->addObserver(shared_from_this());
    sceneTransaction_->updateSceneWithIdentifier(bundleID_, parameters, nullptr);

    tv::TVStatusBarWindow::sharedStatusBarWindow().setHidden(true);
}

void GNTAppLaunch::launch() {
    logger().notice("Starting transaction.");
    sceneTransaction_->begin();
}

void GNTAppLaunch::transactionWillLaunchProcess(foredeck::FDApplicationSceneUpdateTransaction&,
                                                const FDProcessPtr& process) {
    if (process) process->addObserver(shared_from_this());
}

void GNTAppLaunch::transactionDidLaunchProcess(foredeck::FDApplicationSceneUpdateTransaction&, const FDProcessPtr& process,
                                               const prim::Ref<prim::Error>& error) {
    // A launch that failed still answers its caller, with the failure, so
    // that a requester never waits for a process that will not come.
    if (!process || error) {
        if (onLaunch)
            onLaunch(error ? error
                           : prim::makeError(foredeck::kOpenApplicationErrorDomain, kGNTOpenApplicationLaunchFailed,
                                             "Application [" + bundleID_ + "] could not be launched."));
        return;
    }
    if (onLaunch) onLaunch(nullptr);
}

void GNTAppLaunch::transactionWillCommitSceneUpdate(foredeck::FDApplicationSceneUpdateTransaction&) {
    if (windowRepresentation_) windowRepresentation_->willLaunchApp();
}

void GNTAppLaunch::transactionDidCommitSceneUpdate(foredeck::FDApplicationSceneUpdateTransaction&) {
    if (windowRepresentation_) windowRepresentation_->didLaunchApp();
}

void GNTAppLaunch::applicationProcessDidExit(const FDProcessPtr&) {
    dispatch::Queue::main()->async([self = shared_from_this()] {
        tv::TVStatusBarWindow::sharedStatusBarWindow().setHidden(false);
        if (self->windowRepresentation_) self->windowRepresentation_->dismissViewControllerAnimated(true);
        if (self->onExit) self->onExit();
    });
}

// ---- GNTAppManager ----------------------------------------------------------------------

std::shared_ptr<GNTAppManager> GNTAppManager::sharedInstance() {
    static const std::shared_ptr<GNTAppManager> instance = [] {
        auto m = std::make_shared<GNTAppManager>();
        m->start_();
        return m;
    }();
    return instance;
}

GNTAppManager::GNTAppManager()
    : whitelist_(GNTEmergencyCallManager::setByAddingEmergencyCallAppToSet(
          {kGNTDiagnosticsBundleID, kGNTDiagnosticsServiceBundleID})),
      whitelistPrefixes_({kGNTDiagnosticsServicePrefix}) {}

GNTAppManager::~GNTAppManager() {
    if (keyWindowToken_) gnd::GndNotificationCenter::defaultCenter().removeObserver(keyWindowToken_);
}

void GNTAppManager::start_() {
    auto self = shared_from_this();
    foredeck::FDSystemService::sharedInstance().setDelegate(self);
    foredeck::FDProcessManager::sharedInstance().addObserver(self);
    foredeck::FDSceneManager::sharedInstance().setDelegate(self);
    foredeck::FDSceneManager::sharedInstance().addObserver(self);
    std::weak_ptr<GNTAppManager> weak = self;
    keyWindowToken_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        tv::TVWindowDidBecomeKeyNotification, nullptr, nullptr, [weak](const gnd::GndNotification&) {
            if (auto m = weak.lock()) m->windowDidBecomeKey_();
        });
}

std::vector<std::shared_ptr<GNTAppLaunch>> GNTAppManager::openApps() const { return openApps_; }

void GNTAppManager::launchAppWithBundleIDSuspendedNativeCompletion(
    const std::string& bundleID, bool suspended, bool native, std::function<void(prim::Ref<prim::Error>)> completion) {
    std::weak_ptr<GNTAppManager> weak = weak_from_this();
    foredeck::executeWorkspaceEvent(
        {"OpenApplication: " + bundleID, [weak, bundleID, suspended, native, completion = std::move(completion)] {
             auto self = weak.lock();
             if (!self) return;
             auto launch = GNTAppLaunch::create(bundleID, suspended, native);
             self->openApps_.push_back(launch);
             std::weak_ptr<GNTAppLaunch> weakLaunch = launch;
             launch->onExit = [weak, weakLaunch] {
                 auto m = weak.lock();
                 auto l = weakLaunch.lock();
                 if (m && l) std::erase(m->openApps_, l);
             };
             launch->onLaunch = completion;
             launch->launch();
         }});
}

// ---- System service ---------------------------------------------------------------------

void GNTAppManager::systemServiceHandleOpenApplicationRequestWithCompletion(
    foredeck::FDSystemService&, const foredeck::FDOpenApplicationRequest& request,
    std::function<void(prim::Ref<prim::Error>)> completion) {
    const std::string& bundleID = request.bundleIdentifier;
    if (whitelist_.count(bundleID)) {
        logger().notice("Received open application request for [%@] from %@.", bundleID,
                        request.clientProcessDescription);
        bool suspended = false;
        std::string shown = "(null)";
        if (request.options) {
            if (auto n = request.options->get<prim::Number>(foredeck::kOpenApplicationOptionActivateSuspended)) {
                suspended = n->doubleValue() != 0;
                shown = n->description();
            }
        }
        logger().notice("Suspended request: %@", shown);
        launchAppWithBundleIDSuspendedNativeCompletion(bundleID, suspended, false, std::move(completion));
        return;
    }
    logger().error("Operation not permitted: %@", bundleID);
    if (completion)
        completion(prim::makeError(foredeck::kOpenApplicationErrorDomain, kGNTOpenApplicationNotPermitted,
                                   "Requested application [" + bundleID + "] is not in the whitelist."));
}

void GNTAppManager::systemServiceCanActivateApplicationWithResult(foredeck::FDSystemService&,
                                                                  const std::string& bundleID,
                                                                  std::function<void(uint64_t)> result) {
    if (!result) return;
    if (whitelist_.count(bundleID)) {
        result(0);
        return;
    }
    logger().error("Operation not permitted: %@", bundleID);
    result(kGNTOpenApplicationNotPermitted);
}

void GNTAppManager::systemServiceIsPasscodeLockedOrBlockedWithResult(foredeck::FDSystemService&,
                                                                     std::function<void(bool)> result) {
    if (result) result(true);
}

void GNTAppManager::systemServiceHandleActionsOriginWithResult(foredeck::FDSystemService&,
                                                               const std::vector<std::string>&, const std::string&,
                                                               std::function<void(bool)> result) {
    if (result) result(false);
}

void GNTAppManager::systemServiceDataResetCompletion(foredeck::FDSystemService&, std::function<void(bool)> completion) {
    if (completion) completion(true);
}

void GNTAppManager::systemServicePrepareForExitAndRelaunch(foredeck::FDSystemService&, bool) {}

// ---- Process check ----------------------------------------------------------------------

bool GNTAppManager::isProcessAllowed(const foredeck::FDProcess& process) const {
    const std::string& id = process.bundleIdentifier();
    if (whitelist_.count(id)) return true;
    for (const auto& prefix : whitelistPrefixes_)
        if (id.rfind(prefix, 0) == 0) return true;
    // Read straight from the device traits: the internal test tool is let
    // through only on an internal installation.
    if (devicetraits::boolTrait("corvex-internal-install") && process.name() == kGNTInternalTestToolProcessName)
        return true;
    return false;
}

void GNTAppManager::processManagerDidAddProcess(foredeck::FDProcessManager&, const FDProcessPtr& process) {
    if (!process || process->isSystemApplication() || isProcessAllowed(*process)) return;
    logger().error("Operation not permitted: %@", process->bundleIdentifier());
    // Not killed first: the reboot ends everything.
    GNTSystem::checkoutAndReboot(true);
}

void GNTAppManager::processManagerDidRemoveProcess(foredeck::FDProcessManager&, const FDProcessPtr& process) {
    if (!process || process->bundleIdentifier() != kGNTDiagnosticsBundleID) return;
    onMain([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        setAppRequestIdleTimerDisabled(false);
        logger().error("App exited");
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(kAppManagerPrimaryAppDidExit, self.get());
    });
}

// ---- Termination --------------------------------------------------------------------------

void GNTAppManager::terminateAppWithBundleIDReasonReportCrashDescriptionCompletion(
    const std::string& bundleID, int64_t reason, bool reportCrash, std::optional<std::string> description,
    std::function<void(bool)> completion) {
    std::string text = description ? *description : foredeck::terminationReasonDescription(reason);
    logger().notice("Terminating application (gracefully %d) because %@",
                    int(foredeck::isGracefulTerminationReason(reason)), text);
    std::weak_ptr<GNTAppManager> weak = weak_from_this();
    foredeck::executeWorkspaceEvent(
        {"TerminateApp: " + bundleID + " (" + text + ")",
         [weak, bundleID, reason, reportCrash, text, completion = std::move(completion)]() mutable {
             auto self = weak.lock();
             if (!self) return;
             logger().notice("Terminate event handler called");
             auto processes = foredeck::FDProcessManager::sharedInstance().processesForBundleIdentifier(bundleID);
             std::erase_if(processes, [](const FDProcessPtr& p) { return !p->isApplicationProcess(); });
             self->terminateApps_(processes, reason, reportCrash, text, std::move(completion));
         }});
}

void GNTAppManager::terminateApps_(const std::vector<FDProcessPtr>& processes, int64_t reason, bool reportCrash,
                                   const std::string& description, std::function<void(bool)> completion) {
    std::string names;
    for (const auto& p : processes) names += (names.empty() ? "" : ", ") + p->description();
    logger().notice("Processes to be killed: (%@) for reason (%ld) and description (%@)", names, reason,
                    description);
    auto done = [completion = std::move(completion)] {
        if (completion) completion(true);
    };
    if (processes.empty()) {
        logger().notice("There are no processes to kill…");
        done();
        return;
    }
    logger().notice("We have at least one process to kill");
    auto sentinel = shellbasics::BlockSentinel::create(processes.size(), dispatch::Queue::main(), std::move(done));
    for (const auto& p : processes) {
        if (p->isSystemApplication()) {
            logger().notice("Process is the system application. Let's leave it be.");
            sentinel->signal();
            continue;
        }
        logger().notice("Process is a non-system application. Killing process…");
        p->killForReason(reason, reportCrash, description,
                         [sentinel] { dispatch::Queue::main()->async([sentinel] { sentinel->signal(); }); });
    }
}

// ---- Scenes -------------------------------------------------------------------------------

bool GNTAppManager::isOtherApplicationProcess_(const FDProcessPtr& process) const {
    return process && process->isApplicationProcess() && !process->isSystemApplication();
}

GNTAppClientSettingsDiffInspector& GNTAppManager::appClientSettingsDiffInspector_() {
    if (!appClientSettingsDiffInspector_ptr_) {
        idleLogger().notice("Creating app client settings diff inspector…");
        appClientSettingsDiffInspector_ptr_ = std::make_unique<GNTAppClientSettingsDiffInspector>();
        appClientSettingsDiffInspector_ptr_->observeSetting(
            foredeck::kClientSettingIdleTimerDisabled, [](const GNTAppClientSettingObserverContext& context) {
                idleLogger().notice("Observing idle timer disabled state…");
                const bool disabled = context.updatedClientSettings.idleTimerDisabled;
                const bool backgrounded = context.settings.backgrounded;
                idleLogger().notice("Scene %@ is setting idleTimerDisabled to: %s%s",
                                    context.scene ? context.scene->description() : std::string("(null)"),
                                    std::string(disabled ? "YES" : "NO"),
                                    std::string(backgrounded ? " (ignoring because isBackgrounded)" : ""));
                if (backgrounded) return;
                idleLogger().notice(disabled ? "Disabling idle timer per app request"
                                             : "Enabling idle timer per app request");
                setAppRequestIdleTimerDisabled(disabled);
            });
    }
    return *appClientSettingsDiffInspector_ptr_;
}

void GNTAppManager::sceneManagerSceneDidUpdateClientSettingsWithDiff(
    foredeck::FDSceneManager&, const FDScenePtr& scene, const foredeck::FDSceneClientSettingsDiff& diff,
    const foredeck::FDSceneClientSettings& oldClientSettings, const foredeck::FDTransitionContextPtr& transition) {
    if (!scene || !isOtherApplicationProcess_(scene->clientProcess())) return;
    logger().notice("Process is a non-system application.");
    GNTAppClientSettingObserverContext context{scene, scene->settings(), oldClientSettings, scene->clientSettings(),
                                               transition};
    appClientSettingsDiffInspector_().inspectDiff(diff, context);
}

foredeck::FDTransitionContextPtr GNTAppManager::sceneManagerCreateDefaultTransitionContextForScene(
    foredeck::FDSceneManager&, const FDScenePtr& scene) {
    if (!scene || !isOtherApplicationProcess_(scene->clientProcess())) return nullptr;
    auto context = std::make_shared<foredeck::FDTransitionContext>();
    context->application = true;
    return context;
}

void GNTAppManager::sceneManagerDidCommitUpdateForSceneTransactionIDSuccess(foredeck::FDSceneManager&,
                                                                            const FDScenePtr& scene, uint64_t, bool) {
    if (scene && scene->identifier() == foredeck::kKeyboardSceneIdentifier) updateLevelForScene_(scene);
}

void GNTAppManager::windowDidBecomeKey_() {
    if (auto keyboard = foredeck::FDSceneManager::sharedInstance().sceneWithIdentifier(foredeck::kKeyboardSceneIdentifier))
        updateLevelForScene_(keyboard);
}

double GNTAppManager::effectiveKeyboardSceneLevelForClientSettings(const foredeck::FDSceneClientSettings& client) const {
    const std::string& host = client.preferredSceneHostIdentifier;
    auto system = foredeck::FDProcessManager::sharedInstance().systemApplicationProcess();
    const std::string systemID = system ? system->bundleIdentifier() : std::string();
    if (!host.empty() && host != systemID) return 11;
    auto app = tv::TVApplication::sharedApplication();
    auto key = app ? app->keyWindow() : nullptr;
    if (!key) return 11;
    if (key->firstResponder()) return tv::TVWindowLevelOfWindow(*key) + 2;
    return client.preferredLevel;
}

void GNTAppManager::updateLevelForScene_(const FDScenePtr& scene) {
    const auto client = scene->clientSettings();
    double level = client.preferredLevel;
    logger().notice("Updating level for scene (%@) to client settings' preferred level %f", scene->description(),
                    level);
    if (scene->identifier() == foredeck::kKeyboardSceneIdentifier) level = effectiveKeyboardSceneLevelForClientSettings(client);
    level = std::clamp(level, 0.0, foredeck::kSceneLevelMaximum);
    auto settings = scene->settings();
    logger().notice("Comparing scene settings level (%f) to level (%f)", settings.level, level);
    if (settings.level == level) return;
    logger().notice("Scene (%@) is setting level to: %f", scene->description(), level);
    settings.level = level;
    // Re-levelling only changes the level: the commit this causes comes back
    // here and finds the level already set.
    scene->updateSettings(settings, nullptr);
}

} // namespace gantry
