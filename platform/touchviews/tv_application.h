// The application object, its delegate, scenes with state restoration,
// lifecycle transitions that tests (or the process runner) drive, key
// input and touch injection. Everything runs on the main run loop.
#pragma once

#include "platform/primlib/values.h"
#include "platform/touchviews/tv_responder.h"
#include "platform/touchviews/tv_view.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessel::tv {

class TVApplication;
class TVViewController;

enum class TVApplicationState { Active = 0, Inactive = 1, Background = 2 };

// Launch option keys.
extern const std::string TVApplicationLaunchOptionsURLKey;
extern const std::string TVApplicationLaunchOptionsShortcutItemKey;
extern const std::string TVApplicationLaunchOptionsUserActivityDictionaryKey;
extern const std::string TVApplicationLaunchOptionsSearchResultDomainKey;
extern const std::string TVApplicationLaunchOptionsSearchResultIdentifierKey;
extern const std::string TVApplicationSignificantTimeChangeNotification;
extern const std::string TVApplicationUserDidTakeScreenshotNotification;
// Posted on the main thread after the delegate heard of a memory warning;
// object: the application.
extern const std::string TVApplicationDidReceiveMemoryWarningNotification;
// Posted after the delegate heard that the application became active;
// object: the application.
extern const std::string TVApplicationDidBecomeActiveNotification;
// The accessibility setting for darker system colours was switched.
extern const std::string TVAccessibilityDarkerSystemColorsStatusDidChangeNotification;

using TVLaunchOptions = prim::Ref<prim::Dictionary>; // may be null

class TVApplicationShortcutItem {
public:
    TVApplicationShortcutItem(std::string type, std::string localizedTitle,
                              std::string localizedSubtitle = {}, std::string iconName = {},
                              prim::Ref<prim::Dictionary> userInfo = {})
        : type_(std::move(type)), localizedTitle_(std::move(localizedTitle)),
          localizedSubtitle_(std::move(localizedSubtitle)), iconName_(std::move(iconName)),
          userInfo_(std::move(userInfo)) {}
    const std::string& type() const { return type_; }
    const std::string& localizedTitle() const { return localizedTitle_; }
    const std::string& localizedSubtitle() const { return localizedSubtitle_; }
    const std::string& iconName() const { return iconName_; }
    const prim::Ref<prim::Dictionary>& userInfo() const { return userInfo_; }

private:
    std::string type_, localizedTitle_, localizedSubtitle_, iconName_;
    prim::Ref<prim::Dictionary> userInfo_;
};
using TVApplicationShortcutItemPtr = std::shared_ptr<TVApplicationShortcutItem>;

// Every method is optional; the defaults do nothing (launch answers true).
class TVApplicationDelegate {
public:
    virtual ~TVApplicationDelegate() = default;
    virtual bool applicationWillFinishLaunchingWithOptions(TVApplication&, const TVLaunchOptions&) { return true; }
    virtual bool applicationDidFinishLaunchingWithOptions(TVApplication&, const TVLaunchOptions&) { return true; }
    // A launch straight into the background; by default the ordinary
    // launch callback, which finds the application in the background.
    virtual bool applicationDidFinishLaunchingSuspendedWithOptions(TVApplication& app, const TVLaunchOptions& options) {
        return applicationDidFinishLaunchingWithOptions(app, options);
    }
    virtual void applicationDidBecomeActive(TVApplication&) {}
    virtual void applicationWillResignActive(TVApplication&) {}
    virtual void applicationDidEnterBackground(TVApplication&) {}
    virtual void applicationWillEnterForeground(TVApplication&) {}
    virtual void applicationWillTerminate(TVApplication&) {}
    virtual void applicationDidReceiveMemoryWarning(TVApplication&) {}
    virtual bool applicationOpenURLOptions(TVApplication&, const std::string& url, const prim::Ref<prim::Dictionary>& options) {
        (void)url; (void)options; return false;
    }
    virtual void applicationPerformActionForShortcutItemCompletionHandler(
        TVApplication&, const TVApplicationShortcutItem& item, std::function<void(bool)> completion) {
        (void)item; if (completion) completion(false);
    }
    virtual bool applicationWillContinueUserActivityWithType(TVApplication&, const std::string& type) { (void)type; return false; }
    virtual bool applicationContinueUserActivityRestorationHandler(
        TVApplication&, const prim::Ref<prim::Dictionary>& activity,
        std::function<void(const std::vector<std::shared_ptr<TVResponder>>&)> restorationHandler) {
        (void)activity; (void)restorationHandler; return false;
    }
    virtual void applicationDidFailToContinueUserActivityWithTypeError(TVApplication&, const std::string& type,
                                                                      const std::string& error) {
        (void)type; (void)error;
    }
};

// A scene: one window with an identifier whose restorable state (every view
// controller with a restoration identifier, by the path of identifiers from
// the root) is written to a property list under TESSEL_ROOT
// ("Library/Saved Application State/<scene identifier>.plist").
class TVScene {
public:
    explicit TVScene(std::string persistentIdentifier);
    const std::string& persistentIdentifier() const { return identifier_; }
    std::shared_ptr<TVWindow> window() const { return window_; }
    void setWindow(const std::shared_ptr<TVWindow>& w) { window_ = w; }
    // Free-form state the application keeps with the scene.
    const prim::Ref<prim::Dictionary>& restorationDictionary() const { return restoration_; }
    void setRestorationDictionary(prim::Ref<prim::Dictionary> d) { restoration_ = std::move(d); }
    // Writes and reads the file; false (and a log line) on failure. A file
    // that is missing, unreadable or not a dictionary restores nothing.
    bool saveRestorableState() const;
    bool restoreState();
    std::string stateFilePath() const;

private:
    std::string identifier_;
    std::shared_ptr<TVWindow> window_;
    prim::Ref<prim::Dictionary> restoration_;
};
using TVScenePtr = std::shared_ptr<TVScene>;

class TVApplication : public TVResponder {
public:
    TVApplication();
    ~TVApplication() override;

    // The one application; null before one is made. Making a TVApplication
    // with create() installs it.
    static std::shared_ptr<TVApplication> sharedApplication();
    template <class T = TVApplication, class... A>
    static std::shared_ptr<T> create(A&&... args) {
        auto app = std::make_shared<T>(std::forward<A>(args)...);
        setSharedApplication(app);
        return app;
    }
    static void setSharedApplication(const std::shared_ptr<TVApplication>& app);

    // The delegate is not owned (the application may be its own delegate);
    // TVApplicationMain keeps the delegate it made alive.
    TVApplicationDelegate* delegate() const;
    void setDelegate(const std::shared_ptr<TVApplicationDelegate>& d);

    TVApplicationState applicationState() const { return state_; }
    std::shared_ptr<TVWindow> keyWindow() const { return keyWindow_.lock(); }
    std::vector<std::shared_ptr<TVWindow>> windows() const;
    const std::vector<TVScenePtr>& connectedScenes() const { return scenes_; }
    TVScenePtr connectScene(const std::string& identifier);

    // Lifecycle. launch runs the launch callbacks in `state` (Active or
    // Background; an active launch is inactive while the callbacks run and
    // then becomes active). The others move between states, sending the
    // delegate callbacks and the base-class hooks in the platform's order.
    bool launchWithOptions(const TVLaunchOptions& options, TVApplicationState state = TVApplicationState::Active);
    void enterBackground();   // resign active, background, applicationWillSuspend
    void enterForeground();   // will enter foreground, applicationWillResume, active, applicationDidResume
    void resignActive();      // active -> inactive (an alert of the system, a call)
    void becomeActive();      // inactive -> active
    void suspendForEventsOnly() { applicationWillSuspendForEventsOnly(); }
    void resumeForEventsOnly() { applicationDidResumeForEventsOnly(); }
    void suspendUnderLock() { applicationWillSuspendUnderLock(); }
    void simulateMemoryWarning();
    void simulateSignificantTimeChange() { significantTimeChange(); }
    // Asks to go to the background (as the home button does).
    void suspend() { enterBackground(); }
    // Sends applicationWillTerminate and stops the main run loop; the
    // process runner then exits with 0.
    void terminateWithSuccess();
    bool isTerminated() const { return terminated_; }

    // Base-class hooks that subclasses override.
    virtual void applicationWillSuspend() {}
    virtual void applicationWillResume() {}
    virtual void applicationDidResume() {}
    virtual void applicationWillSuspendForEventsOnly() {}
    virtual void applicationDidResumeForEventsOnly() {}
    virtual void applicationWillSuspendUnderLock() {}
    virtual void didReceiveMemoryWarning() {}
    virtual void significantTimeChange() {}
    // The launch image to refresh when the application suspends; none by default.
    virtual std::string nameOfDefaultImageToUpdateAtSuspension() { return {}; }

    // 1 portrait, 3 landscape (from the main screen's shape).
    int64_t statusBarOrientation() const;

    // URLs: the delegate decides; unknown ones are refused.
    virtual void openURLOptionsCompletionHandler(const std::string& url, const prim::Ref<prim::Dictionary>& options,
                                                 std::function<void(bool)> completion);
    virtual bool canOpenURL(const std::string& url) const { (void)url; return false; }

    const std::vector<TVApplicationShortcutItemPtr>& shortcutItems() const { return shortcutItems_; }
    void setShortcutItems(std::vector<TVApplicationShortcutItemPtr> items) { shortcutItems_ = std::move(items); }
    int64_t applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(int64_t n) { badge_ = n; }
    // The status bar's style: 0 dark marks (over light content), 1 light
    // marks (over dark content). Pictures of a window draw the marks so.
    int64_t statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(int64_t style) { statusBarStyle_ = style; }
    // What shows behind the application's windows: 0 its own opaque
    // background, 2 the home-screen wallpaper through clear windows.
    int64_t backgroundStyle() const { return backgroundStyle_; }
    void setBackgroundStyle(int64_t style) { backgroundStyle_ = style; }
    bool statusBarShowsProgress() const { return statusBarProgress_; }
    virtual void setStatusBarShowsProgress(bool shows) { statusBarProgress_ = shows; }

    // While ignoring (counted), injected touches are dropped.
    void beginIgnoringInteractionEvents() { ++ignoring_; }
    void endIgnoringInteractionEvents() { if (ignoring_ > 0) --ignoring_; }
    bool isIgnoringInteractionEvents() const { return ignoring_ > 0; }

    // Delivers an event to its touches' window.
    virtual void sendEvent(const TVEvent& event);
    // A key press on a hardware keyboard: the first key command matching
    // input and modifiers exactly, from _responderForKeyEvents() (by
    // default the key window's first responder) along nextResponder,
    // runs. Answers whether one ran. When none matches, Command-Z undoes and
    // Shift-Command-Z redoes through that responder's undoManager(),
    // answering whether there was something to undo or redo.
    bool handleKeyInput(const std::string& input, uint32_t modifierFlags);

    std::shared_ptr<TVResponder> nextResponder() const override;

    // Sends a named action: to `target` when one is given, else to the
    // target the key window's first responder (else its top view
    // controller) names along the chain (targetForActionWithSender), which
    // performs it. Answers whether a responder performed it.
    bool sendActionToFromSender(std::string_view action, const std::shared_ptr<TVResponder>& target, const void* sender);

    // Where key input and its key commands start (handleKeyInput): by
    // default the key window's first responder (else its topmost view
    // controller). A subclass may answer another responder, one that
    // gathers commands from outside that chain; a named action of a pressed
    // command then goes to the target it names. Command-Z's undo stays with
    // the first responder's undo manager, which edits belong to.
    virtual std::shared_ptr<TVResponder> _responderForKeyEvents() { return keyEventResponder_(); }

    // Toolkit internals.
    void windowBecameKey_(const std::shared_ptr<TVWindow>& w);
    void windowVisibilityChanged_(const std::shared_ptr<TVWindow>& w, bool visible);

private:
    void setState_(TVApplicationState s) { state_ = s; }
    bool undoKeyInput_(const TVResponder& responder, const std::string& input, uint32_t modifierFlags);
    std::shared_ptr<TVResponder> keyEventResponder_() const;

    std::weak_ptr<TVApplicationDelegate> delegate_;
    TVApplicationDelegate* delegateRaw_ = nullptr;
    TVApplicationState state_ = TVApplicationState::Inactive;
    int64_t statusBarStyle_ = 0;
    int64_t backgroundStyle_ = 0;
    std::weak_ptr<TVWindow> keyWindow_;
    std::vector<std::weak_ptr<TVWindow>> windows_;
    std::vector<TVScenePtr> scenes_;
    std::vector<TVApplicationShortcutItemPtr> shortcutItems_;
    int64_t badge_ = 0;
    bool statusBarProgress_ = false;
    int ignoring_ = 0;
    bool terminated_ = false;
    bool launched_ = false;
};
using TVApplicationPtr = std::shared_ptr<TVApplication>;

// The process entry: makes the application with `principal` (a plain
// TVApplication when empty) and its delegate with `delegateFactory` (when
// empty the application is its own delegate if it is one), launches it
// active, runs the main run loop until terminateWithSuccess, and answers
// the exit status.
int TVApplicationMain(int argc, char** argv,
                      std::function<std::shared_ptr<TVApplication>()> principal,
                      std::function<std::shared_ptr<TVApplicationDelegate>()> delegateFactory);

// Touches for tests: each call builds an event and hands it to the
// application (or, with no application, straight to the window) on the
// main run loop; run the loop (RunLoop::runUntil) to deliver. Points are
// in the window's coordinates. Returns the touch, for moves and ends.
class TVEventInjector {
public:
    explicit TVEventInjector(std::shared_ptr<TVWindow> window) : window_(std::move(window)) {}
    TVTouchPtr touchDown(TVPoint p);
    void touchMove(const TVTouchPtr& touch, TVPoint p);
    void touchUp(const TVTouchPtr& touch);
    void touchCancel(const TVTouchPtr& touch);
    // Down and up at one point (`taps` times, with rising tap counts).
    void tap(TVPoint p, unsigned taps = 1);
    // Runs the main run loop until queued events were delivered.
    void flush();

private:
    void post_(const TVTouchPtr& touch, TVTouchPhase phase);
    std::shared_ptr<TVWindow> window_;
    double clock_ = 0;
    unsigned pending_ = 0;
    std::shared_ptr<unsigned> delivered_ = std::make_shared<unsigned>(0);
};

} // namespace tessel::tv
