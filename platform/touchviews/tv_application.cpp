/*
 * Drives an application through launch, activity, background and termination, and routes touches,
 * key presses and named actions to windows and responders. Each transition checks the current
 * state first, then calls the delegate and the subclass hooks in a fixed order. Scenes save and
 * restore their view controllers by walking the same tree of identifiers both ways.
 * TVApplicationMain ties it together: it installs the shared application, launches it and runs the
 * main loop. The injector at the end queues touches on that loop, and they come back in through
 * sendEvent.
 */
#include "platform/touchviews/tv_application.h"

#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_undo_manager.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_view_controller.h"
#include "platform/touchviews/tv_window_notifications.h"
#include "platform/timezone/locale_setting.h"

#include <algorithm>

namespace tessel::tv {

namespace {
const log::Logger kLog("com.corvex.touchviews", "application");
// A strong reference: the installed application lives until another, or null, is installed in its
// place.
std::shared_ptr<TVApplication> gShared;
} // namespace

const std::string TVApplicationLaunchOptionsURLKey = "TVApplicationLaunchOptionsURLKey";
const std::string TVApplicationLaunchOptionsShortcutItemKey = "TVApplicationLaunchOptionsShortcutItemKey";
const std::string TVApplicationLaunchOptionsUserActivityDictionaryKey = "TVApplicationLaunchOptionsUserActivityDictionaryKey";
const std::string TVApplicationLaunchOptionsSearchResultDomainKey = "TVApplicationLaunchOptionsSearchResultDomainKey";
const std::string TVApplicationLaunchOptionsSearchResultIdentifierKey = "TVApplicationLaunchOptionsSearchResultIdentifierKey";
const std::string TVApplicationSignificantTimeChangeNotification = "TVApplicationSignificantTimeChangeNotification";
const std::string TVApplicationDidReceiveMemoryWarningNotification = "TVApplicationDidReceiveMemoryWarningNotification";
const std::string TVApplicationDidBecomeActiveNotification = "TVApplicationDidBecomeActiveNotification";
const std::string TVApplicationUserDidTakeScreenshotNotification = "TVApplicationUserDidTakeScreenshotNotification";
const std::string TVAccessibilityDarkerSystemColorsStatusDidChangeNotification =
    "TVAccessibilityDarkerSystemColorsStatusDidChangeNotification";

// ---- TVScene ----

TVScene::TVScene(std::string persistentIdentifier) : identifier_(std::move(persistentIdentifier)) {}

// The identifier becomes part of a file name, which is why connectScene accepts plain file names
// only.
std::string TVScene::stateFilePath() const {
    return paths::resolve("Library/Saved Application State/" + identifier_ + ".plist").string();
}

// Controllers are keyed by the path of restoration identifiers from the
// root; one without an identifier ends its branch (nothing below it is
// saved, as there is no stable name to find it by again).
static void collectRestorable(const TVViewControllerPtr& vc, const std::string& prefix,
                              const std::function<void(const TVViewControllerPtr&, const std::string&)>& visit) {
    if (!vc || vc->restorationIdentifier().empty()) return;
    std::string path = prefix + "/" + vc->restorationIdentifier();
    // The parent is visited before its children are asked for, so on restoring, children it
    // creates while decoding are found too. A root "main" with a child "list" that presents "edit"
    // gives "/main", "/main/list" and "/main/list/presented/edit". The path is the key, so
    // siblings need different identifiers.
    visit(vc, path);
    for (auto& c : vc->childViewControllers()) collectRestorable(c, path, visit);
    if (auto p = vc->presentedViewController()) collectRestorable(p, path + "/presented", visit);
}

// Without a window the file is still written, with an empty set of controllers.
bool TVScene::saveRestorableState() const {
    auto root = prim::Dictionary::make();
    // A deep copy keeps the tree being written apart from the dictionary the application goes on
    // using.
    if (restoration_) root->set("restorationDictionary", prim::deepCopy(restoration_));
    auto controllers = prim::Dictionary::make();
    if (window_)
        collectRestorable(window_->rootViewController(), "", [&](const TVViewControllerPtr& vc, const std::string& path) {
            auto coder = prim::Dictionary::make();
            vc->encodeRestorableStateWithCoder(*coder);
            controllers->set(path, coder);
        });
    root->set("viewControllers", controllers);
    std::filesystem::path file = stateFilePath();
    if (!paths::ensureDirectory(file.parent_path())) {
        kLog.error("cannot make the directory of %{public}s", file.string());
        return false;
    }
    // Mode 0600 lets only the file's owner read or write the saved state.
    auto r = prim::writePlistFile(file, *root, prim::PlistFormat::Binary, 0600);
    if (!r) {
        kLog.error("cannot save the state of scene %{public}s: %{public}s", identifier_, r.error()->message());
        return false;
    }
    return true;
}

// The window and its controllers must be in place before this call: it decodes into controllers
// that exist and creates none itself. Without a window only the free-form dictionary comes back,
// and the answer is still true.
bool TVScene::restoreState() {
    auto r = prim::readPlistFile(stateFilePath());
    // No log line here, as a scene that was never saved has no file.
    if (!r) return false;
    auto root = prim::cast<prim::Dictionary>(r.value());
    if (!root) {
        kLog.error("saved state of scene %{public}s is not a dictionary; ignored", identifier_);
        return false;
    }
    if (auto d = root->getDict("restorationDictionary")) restoration_ = d;
    auto controllers = root->getDict("viewControllers");
    if (controllers && window_)
        collectRestorable(window_->rootViewController(), "", [&](const TVViewControllerPtr& vc, const std::string& path) {
            // A controller with no entry in the file keeps the state it has.
            if (auto coder = controllers->getDict(path)) vc->decodeRestorableStateWithCoder(*coder);
        });
    return true;
}

// ---- TVApplication ----

TVApplication::TVApplication() = default;
TVApplication::~TVApplication() = default;

std::shared_ptr<TVApplication> TVApplication::sharedApplication() { return gShared; }

void TVApplication::setSharedApplication(const std::shared_ptr<TVApplication>& app) { gShared = app; }

// The raw pointer is handed out only while the weak one shows the delegate alive; once its owner
// lets go, callers get null and skip their callback.
TVApplicationDelegate* TVApplication::delegate() const { return delegate_.expired() ? nullptr : delegateRaw_; }

void TVApplication::setDelegate(const std::shared_ptr<TVApplicationDelegate>& d) {
    delegate_ = d;
    delegateRaw_ = d.get();
}

// Windows are held weakly, so any that have been destroyed are left out here.
std::vector<std::shared_ptr<TVWindow>> TVApplication::windows() const {
    std::vector<std::shared_ptr<TVWindow>> out;
    for (auto& w : windows_)
        if (auto s = w.lock()) out.push_back(s);
    return out;
}

TVScenePtr TVApplication::connectScene(const std::string& identifier) {
    if (!paths::isSafeComponent(identifier)) {
        kLog.error("refusing scene identifier that is not a plain file name");
        return nullptr;
    }
    // Connecting the same identifier again answers the existing scene, so two scenes never share
    // one state file.
    for (auto& s : scenes_)
        if (s->persistentIdentifier() == identifier) return s;
    auto s = std::make_shared<TVScene>(identifier);
    scenes_.push_back(s);
    return s;
}

// Works once per application. The result is the delegate's answer; when the first callback says
// false the second is skipped, yet an active launch still goes on to become active.
bool TVApplication::launchWithOptions(const TVLaunchOptions& options, TVApplicationState state) {
    if (launched_) {
        kLog.error("application launched twice; ignored");
        return false;
    }
    launched_ = true;
    // Keeps the application alive through the callbacks, even if one of them installs another
    // shared application.
    auto keep = std::static_pointer_cast<TVApplication>(shared_from_this());
    bool ok = true;
    if (state == TVApplicationState::Background) {
        setState_(TVApplicationState::Background);
        if (auto d = delegate()) {
            ok = d->applicationWillFinishLaunchingWithOptions(*this, options);
            if (ok) ok = d->applicationDidFinishLaunchingSuspendedWithOptions(*this, options);
        }
        return ok;
    }
    setState_(TVApplicationState::Inactive);
    if (auto d = delegate()) {
        ok = d->applicationWillFinishLaunchingWithOptions(*this, options);
        if (ok) ok = d->applicationDidFinishLaunchingWithOptions(*this, options);
    }
    // A delegate may terminate the application from a launch callback; it must not be told
    // afterwards that it became active.
    if (!terminated_) becomeActive();
    return ok;
}

void TVApplication::resignActive() {
    if (state_ != TVApplicationState::Active) return;
    // The delegate is called while the state is still Active; becomeActive does the reverse and
    // sets the state before its callback.
    if (auto d = delegate()) d->applicationWillResignActive(*this);
    setState_(TVApplicationState::Inactive);
}

void TVApplication::becomeActive() {
    if (state_ == TVApplicationState::Active) return;
    setState_(TVApplicationState::Active);
    if (auto d = delegate()) d->applicationDidBecomeActive(*this);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(TVApplicationDidBecomeActiveNotification, this);
}

void TVApplication::enterBackground() {
    if (state_ == TVApplicationState::Background || terminated_) return;
    // Does nothing when already inactive, so the delegate hears of resigning only when leaving the
    // active state.
    resignActive();
    setState_(TVApplicationState::Background);
    if (auto d = delegate()) d->applicationDidEnterBackground(*this);
    applicationWillSuspend();
}

void TVApplication::enterForeground() {
    if (state_ != TVApplicationState::Background || terminated_) return;
    // The delegate still sees Background here. The state is Inactive by applicationWillResume and
    // Active by applicationDidResume.
    if (auto d = delegate()) d->applicationWillEnterForeground(*this);
    setState_(TVApplicationState::Inactive);
    applicationWillResume();
    becomeActive();
    applicationDidResume();
}

int64_t TVApplication::statusBarOrientation() const {
    TVRect b = TVScreen::mainScreen().bounds();
    // A square screen counts as portrait: 1024 by 768 gives 3, while 768 by 1024 and 768 by 768
    // give 1.
    return b.width() > b.height() ? 3 : 1;
}

void TVApplication::simulateMemoryWarning() {
    // The application's own hook runs first, then the delegate, then the observers of the
    // notification.
    didReceiveMemoryWarning();
    if (auto d = delegate()) d->applicationDidReceiveMemoryWarning(*this);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(TVApplicationDidReceiveMemoryWarningNotification,
                                                                     this);
}

void TVApplication::terminateWithSuccess() {
    if (terminated_) return;
    if (auto d = delegate()) d->applicationWillTerminate(*this);
    // Besides stopping the loop, this flag blocks later moves to and from the background and keeps
    // TVApplicationMain from starting a loop after a launch that terminated.
    terminated_ = true;
    runloop::RunLoop::main().stop();
}

void TVApplication::openURLOptionsCompletionHandler(const std::string& url, const prim::Ref<prim::Dictionary>& options,
                                                    std::function<void(bool)> completion) {
    bool ok = false;
    if (auto d = delegate()) ok = d->applicationOpenURLOptions(*this, url, options);
    // The completion runs before this method returns, with false when there is no delegate.
    if (completion) completion(ok);
}

void TVApplication::sendEvent(const TVEvent& event) {
    // Only touch events are dropped while interaction is ignored; other types still go through.
    if (isIgnoringInteractionEvents() && event.type() == TVEventType::Touches) return;
    std::vector<std::shared_ptr<TVWindow>> targets;
    // Gathers each window once, in the order of its first touch. Two fingers in one window make
    // one delivery of the whole event, not two; touches without a window add no target.
    for (auto& t : event.allTouches())
        if (auto w = t->window(); w && std::find(targets.begin(), targets.end(), w) == targets.end()) targets.push_back(w);
    for (auto& w : targets) w->sendEvent(event);
}

std::shared_ptr<TVResponder> TVApplication::keyEventResponder_() const {
    auto w = keyWindow();
    if (!w) return nullptr;
    // The first responder wins; without one, the controller presented last on top of the root, and
    // the window itself when it has no root controller.
    if (auto first = w->firstResponder()) return first;
    auto vc = w->rootViewController();
    while (vc && vc->presentedViewController()) vc = vc->presentedViewController();
    return vc ? std::shared_ptr<TVResponder>(vc) : std::shared_ptr<TVResponder>(w);
}

bool TVApplication::handleKeyInput(const std::string& input, uint32_t modifierFlags) {
    // The two can differ when a subclass overrides the first: commands are searched from start,
    // undo from editing.
    const auto start = _responderForKeyEvents();
    const auto editing = keyEventResponder_();
    auto r = start;
    // The chain is short; the bound only guards against a loop a subclass
    // could make with its own nextResponder.
    for (int steps = 0; r && steps < 1000; ++steps, r = r->nextResponder()) {
        for (auto& cmd : r->keyCommands()) {
            if (!cmd || cmd->input() != input || cmd->modifierFlags() != modifierFlags) continue;
            // A command with a closure always takes the press, whatever the closure does; its
            // action name is not looked at.
            if (cmd->action()) {
                cmd->action()(*cmd);
                return true;
            }
            // A named action goes to the target the start names; one that
            // no responder takes leaves the press to the next command.
            if (cmd->actionName().empty()) continue;
            auto target = start->targetForActionWithSender(cmd->actionName(), cmd.get());
            if (target && sendActionToFromSender(cmd->actionName(), target, cmd.get())) return true;
        }
    }
    return editing && undoKeyInput_(*editing, input, modifierFlags);
}

bool TVApplication::sendActionToFromSender(std::string_view action, const std::shared_ptr<TVResponder>& target,
                                           const void* sender) {
    auto receiver = target;
    // A given target is asked directly, without a search. If it does not perform the action, no
    // other responder is tried.
    if (!receiver) {
        auto start = keyEventResponder_();
        receiver = start ? start->targetForActionWithSender(action, sender) : nullptr;
    }
    return receiver && receiver->performActionWithSender(action, sender);
}

bool TVApplication::undoKeyInput_(const TVResponder& responder, const std::string& input, uint32_t modifierFlags) {
    // Command-Z undoes and Shift-Command-Z redoes, when no key command took
    // the press, through the undo manager the chain hands on.
    const bool undo = modifierFlags == TVKeyModifierCommand;
    const bool redo = modifierFlags == (TVKeyModifierCommand | TVKeyModifierShift);
    // Shift may turn the letter into a capital, so both forms are accepted, but the modifiers must
    // match exactly: Command-Z with Option held is neither undo nor redo.
    if ((input != "z" && input != "Z") || (!undo && !redo)) return false;
    auto manager = responder.undoManager();
    if (!manager) return false;
    if (undo) {
        // Answering false with nothing to undo tells the caller that the press was not used.
        if (!manager->canUndo()) return false;
        manager->undo();
    } else {
        if (!manager->canRedo()) return false;
        manager->redo();
    }
    return true;
}

std::shared_ptr<TVResponder> TVApplication::nextResponder() const {
    auto d = delegate_.lock();
    auto r = std::dynamic_pointer_cast<TVResponder>(d);
    // An application that is its own delegate must end the chain here, or walking it would come
    // back to the same object without end.
    if (r.get() == this) return nullptr;
    return r;
}

void TVApplication::windowBecameKey_(const std::shared_ptr<TVWindow>& w) {
    auto old = keyWindow();
    if (old == w) return;
    if (old) old->resignKeyWindow();
    // Set between the two calls: the old window resigns while it is still the key window, and the
    // new one is already key when told so.
    keyWindow_ = w;
    if (w) {
        w->becomeKeyWindow();
        gnd::GndNotificationCenter::defaultCenter().postNotificationName(TVWindowDidBecomeKeyNotification, w.get());
    }
}

void TVApplication::windowVisibilityChanged_(const std::shared_ptr<TVWindow>& w, bool visible) {
    // Removes the window before adding it back, so showing it twice leaves one entry, moved to the
    // end. Entries of destroyed windows go at the same time.
    std::erase_if(windows_, [&](const std::weak_ptr<TVWindow>& x) { return x.expired() || x.lock() == w; });
    if (visible) windows_.push_back(w);
    else if (keyWindow() == w) keyWindow_.reset();
}

int TVApplicationMain(int, char**, std::function<std::shared_ptr<TVApplication>()> principal,
                      std::function<std::shared_ptr<TVApplicationDelegate>()> delegateFactory) {
    runloop::RunLoop::setMainThread();
    // The application follows the system's locale setting from its start.
    timezone::startPostingCurrentLocaleChanges();
    auto app = principal ? principal() : std::make_shared<TVApplication>();
    if (!app) return 1;
    TVApplication::setSharedApplication(app);
    // The application holds its delegate weakly, so this local variable is what keeps a
    // factory-made delegate alive while the loop runs.
    std::shared_ptr<TVApplicationDelegate> d;
    if (delegateFactory) d = delegateFactory();
    else d = std::dynamic_pointer_cast<TVApplicationDelegate>(app);
    if (d) app->setDelegate(d);
    app->launchWithOptions(nullptr, TVApplicationState::Active);
    // Blocks here until the loop is stopped. The status is 0 afterwards, and 1 only when no
    // application could be made.
    if (!app->isTerminated()) runloop::RunLoop::main().run();
    return 0;
}

// ---- TVEventInjector ----

TVTouchPtr TVEventInjector::touchDown(TVPoint p) {
    auto t = std::make_shared<TVTouch>();
    t->window_ = window_;
    // Both locations start at the same point, so the first event shows no movement. They are set
    // now, while the phase and time are set on delivery.
    t->windowLocation_ = p;
    t->previousWindowLocation_ = p;
    post_(t, TVTouchPhase::Began);
    return t;
}

void TVEventInjector::touchMove(const TVTouchPtr& touch, TVPoint p) {
    // A queued move does not keep its touch alive; if the touch is gone by delivery the move is
    // dropped. post_ holds the touch strongly instead, so its events do arrive.
    std::weak_ptr<TVTouch> weak = touch;
    ++pending_;
    clock_ += 0.01;
    double when = clock_;
    auto window = window_;
    auto delivered = delivered_;
    runloop::RunLoop::main().perform([weak, p, when, window, delivered] {
        // Counted before the check for a lost touch; otherwise a dropped move would leave flush
        // waiting until its time limit.
        ++*delivered;
        auto t = weak.lock();
        if (!t) return;
        // Locations change on delivery, not when queued. Down at 10, then moves to 20 and 30,
        // queued together, report 10 to 20 and then 20 to 30.
        t->previousWindowLocation_ = t->windowLocation_;
        t->windowLocation_ = p;
        t->phase_ = TVTouchPhase::Moved;
        t->timestamp_ = when;
        TVEvent e;
        e.touches_ = {t};
        e.timestamp_ = when;
        if (auto a = TVApplication::sharedApplication()) a->sendEvent(e);
        else window->sendEvent(e);
    });
}

void TVEventInjector::touchUp(const TVTouchPtr& touch) { post_(touch, TVTouchPhase::Ended); }

void TVEventInjector::touchCancel(const TVTouchPtr& touch) { post_(touch, TVTouchPhase::Cancelled); }

void TVEventInjector::tap(TVPoint p, unsigned taps) {
    for (unsigned i = 1; i <= taps; ++i) {
        auto t = touchDown(p);
        // Set after the down is queued but before the loop delivers it, so both events of the
        // touch carry the count. A double tap is two touches, with counts 1 and 2 and times 0.01
        // to 0.04 on a new injector.
        t->tapCount_ = i;
        touchUp(t);
    }
}

void TVEventInjector::post_(const TVTouchPtr& touch, TVTouchPhase phase) {
    ++pending_;
    clock_ += 0.01;
    double when = clock_;
    auto window = window_;
    // The closure shares the counter, so it can still run after the injector has been destroyed.
    auto delivered = delivered_;
    runloop::RunLoop::main().perform([touch, phase, when, window, delivered] {
        ++*delivered;
        touch->phase_ = phase;
        touch->timestamp_ = when;
        // An end or cancel happens where the touch last was, so it reports no movement of its own.
        if (phase != TVTouchPhase::Began) touch->previousWindowLocation_ = touch->windowLocation_;
        TVEvent e;
        e.touches_ = {touch};
        e.timestamp_ = when;
        if (auto a = TVApplication::sharedApplication()) a->sendEvent(e);
        else window->sendEvent(e);
    });
}

// Both counts run over the injector's whole life, so the wait covers everything queued before this
// call. It gives up after five seconds, without reporting that it did.
void TVEventInjector::flush() {
    auto delivered = delivered_;
    unsigned want = pending_;
    runloop::RunLoop::main().runUntil([&] { return *delivered >= want; }, std::chrono::seconds(5));
}

} // namespace tessel::tv
