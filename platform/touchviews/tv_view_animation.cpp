/*
 * Turns value changes made inside an animation block into animations on the view's layer, and
 * reports back when they have ended. TVRunViewAnimations pushes a group on a stack and runs the
 * caller's block; setters that reach TVViewAnimateValue_ meanwhile find that group on top, add a
 * curve to the layer and raise its pending count, which the curve's completion lowers again. Layer
 * springs skip the group and carry their own completion. The render loop moves them all, by a
 * display link kept while something runs or by steps of a manual clock. The stack, the loop and
 * the groups have no locks, so one thread must own them.
 */
#include "platform/touchviews/tv_view_animation.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/dispatch/dispatch.h"
#include "platform/runloop/runloop.h"

namespace tessel::tv {

class TVViewAnimationGroup : public std::enable_shared_from_this<TVViewAnimationGroup> {
public:
    // Weak on both sides: an animation's completion holds the group, so a strong pointer here
    // would close a cycle that keeps both alive.
    struct Started {
        std::weak_ptr<TVView> view;
        std::string keyPath;
        std::weak_ptr<layers::Animation> animation;
    };
    TVViewAnimationParameters parameters;
    std::function<void(bool)> done;
    size_t pending = 0;
    bool finished = true;
    // True while the block still runs. A value set twice can take pending back to 0 in the middle
    // of the block, which must not count as the end; TVRunViewAnimations clears this and then
    // looks at pending itself.
    bool inCall = true;
    std::vector<Started> started;

    // One false is enough for the whole group: ends of true, false, true report false.
    void animationEnded(bool f) {
        finished = finished && f;
        if (--pending == 0 && !inCall) post();
    }
    // Moving `done` out first makes a second call find nothing, so the caller hears once. It goes
    // through the main queue and thus never runs inside the animator's tick or the block itself.
    void post() {
        auto d = std::move(done);
        done = nullptr;
        if (!d) return;
        const bool f = finished;
        dispatch::Queue::main()->async([d = std::move(d), f] { d(f); });
    }
};

namespace {

// Frames of the display link, in seconds.
constexpr double kFrame = layers::DisplayLink::kFrameDuration;

// A nullptr entry marks a block that does not animate. The raw pointers stay valid because
// TVRunViewAnimations holds the group from push to pop.
std::vector<TVViewAnimationGroup*>& contexts() {
    static std::vector<TVViewAnimationGroup*> stack;
    return stack;
}

// y of a cubic Bézier timing curve (0,0)-(x1,y1)-(x2,y2)-(1,1) at x = t.
double bezier(double x1, double y1, double x2, double y2, double t) {
    // The end points are 0 and 1, so the first term of the cubic vanishes and the last has the
    // factor 1.
    auto coord = [](double a, double b, double s) {
        const double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    // Finds the curve parameter s whose x is t by halving. This works because x rises with s while
    // x1 and x2 lie in 0 to 1. For ease-in (0.42, 0, 1, 1) at t = 0.5, the first try s = 0.5 gives
    // x = 0.6575, too far, so hi becomes 0.5 and s 0.25.
    double lo = 0, hi = 1, s = t;
    for (int i = 0; i < 40; ++i) {
        const double x = coord(x1, x2, s);
        if (std::abs(x - t) < 1e-7) break;
        if (x < t) lo = s;
        else hi = s;
        s = (lo + hi) / 2;
    }
    return coord(y1, y2, s);
}

// One value's move: held at its start through the delay, then along the
// options' curve or a spring that comes to rest at the duration's end.
class TVCurveAnimation : public layers::Animation {
public:
    TVCurveAnimation(const std::string& keyPath, double from, double to, const TVViewAnimationParameters& p)
        : layers::Animation(keyPath, from, to), params_(p), spring_("", 0, 1) {
        if (p.spring) {
            // The lower bound keeps the division by zeta below finite for a ratio of 0.
            const double zeta = std::clamp(p.dampingRatio, 0.05, 10.0);
            // Under-damped: the envelope falls to a thousandth by the end;
            // critically and over-damped springs converge as fast as that allows.
            const double w0 = std::max(std::log(1000.0) / zeta, 9.23) / p.duration;
            // With unit mass, a stiffness of w0² and a damping of 2·zeta·w0 give the wanted
            // frequency and ratio. A ratio of 0.5 over 0.5 s has w0 = 13.82 / 0.5 = 27.6, so a
            // stiffness of about 763; at a ratio of 1 the 9.23 is the larger and w0 is 18.46.
            spring_.mass = 1;
            spring_.stiffness = w0 * w0;
            spring_.damping = 2 * zeta * w0;
            spring_.initialVelocity = std::isfinite(p.initialVelocity) ? p.initialVelocity : 0;
        }
    }
    double duration() const override { return params_.delay + params_.duration; }
    // The last branch gives the exact end value, which a spring has only come close to by then.
    // With a delay of 0.2 and a duration of 0.3, second 0.1 still shows the start and second 0.35
    // is halfway along the curve.
    double valueAtTime(double seconds) const override {
        const double t = seconds - params_.delay;
        if (t <= 0) return fromValue();
        if (t >= params_.duration) return toValue();
        return fromValue() + (toValue() - fromValue()) * progress(t);
    }
    bool allowsUserInteraction() const { return params_.options & TVViewAnimationOptionAllowUserInteraction; }

private:
    // Reached only with t strictly between 0 and the duration, so the division is sound. The
    // spring takes t in seconds, the curves take it as a fraction of the duration.
    double progress(double t) const {
        if (params_.spring) return spring_.valueAtTime(t);
        const double x = t / params_.duration;
        switch (params_.options & TVViewAnimationOptionCurveMask) {
        case TVViewAnimationOptionCurveEaseIn: return bezier(0.42, 0, 1, 1, x);
        case TVViewAnimationOptionCurveEaseOut: return bezier(0, 0, 0.58, 1, x);
        case TVViewAnimationOptionCurveLinear: return x;
        default: return bezier(0.42, 0, 0.58, 1, x);
        }
    }
    TVViewAnimationParameters params_;
    layers::SpringAnimation spring_;
};

} // namespace

std::optional<double> TVViewModelValue_(const TVView& view, const std::string& keyPath) {
    // "transform.mRC", rows and columns 1 to 4.
    if (keyPath.size() == 13 && keyPath.compare(0, 11, "transform.m") == 0) {
        // Digits become indexes from 0: "transform.m43" reads m[3][2]. A "0" gives -1 and a "5"
        // gives 4, and both are turned away by the range check.
        const int r = keyPath[11] - '1', c = keyPath[12] - '1';
        if (r >= 0 && r < 4 && c >= 0 && c < 4) return view.transform3D().m[r][c];
        return std::nullopt;
    }
    if (keyPath == layers::kPositionX) return view.center().x;
    if (keyPath == layers::kPositionY) return view.center().y;
    if (keyPath == layers::kBoundsWidth) return view.bounds().size.width;
    if (keyPath == layers::kBoundsHeight) return view.bounds().size.height;
    if (keyPath == kTVBoundsOriginX) return view.bounds().origin.x;
    if (keyPath == kTVBoundsOriginY) return view.bounds().origin.y;
    if (keyPath == layers::kOpacity) return view.alpha();
    // The background colour keys end here too, so TVViewAddLayerSpring refuses them.
    return std::nullopt;
}

namespace {

// A spring of what is left of the way (1 down to 0), laid over the way from
// its start to its end; without an end of its own the end is the view's
// model value as it is now, read on every frame.
class TVLayerSpringAnimation : public layers::Animation {
public:
    TVLayerSpringAnimation(const std::string& keyPath, double from, double to, bool followsModel,
                           std::weak_ptr<TVView> view, const TVLayerSpring& p)
        : layers::Animation(keyPath, from, to), followsModel_(followsModel), view_(std::move(view)), share_("", 1, 0) {
        // The spring runs on a bare share from 1 to 0, so the distance can change under way
        // without disturbing its motion.
        share_.mass = p.mass;
        share_.stiffness = p.stiffness;
        share_.damping = p.damping;
        share_.initialVelocity = std::isfinite(p.initialVelocity) ? p.initialVelocity : 0;
    }
    double duration() const override { return share_.duration(); }
    // From 100 to 300 with a share of 0.25 left, this shows 300 - 200 · 0.25 = 250; if the model
    // moves to 400 at that moment, it shows 325. A share below 0 carries the value past the end.
    double valueAtTime(double seconds) const override {
        const double end = target();
        return end + (fromValue() - end) * share_.valueAtTime(seconds);
    }

private:
    // Once the view is gone, the end given at the start stands in for the model value.
    double target() const {
        if (!followsModel_) return toValue();
        auto view = view_.lock();
        auto model = view ? TVViewModelValue_(*view, keyPath()) : std::nullopt;
        return model ? *model : toValue();
    }
    bool followsModel_;
    std::weak_ptr<TVView> view_;
    layers::SpringAnimation share_;
};

// Used for the refusal as well as for the end, so the caller's completion never runs inside
// TVViewAddLayerSpring.
void postCompletion(const std::function<void(bool)>& completion, bool finished) {
    if (completion) dispatch::Queue::main()->async([completion, finished] { completion(finished); });
}

} // namespace

std::string TVTransformKeyPath(int row, int column) {
    return "transform.m" + std::to_string(row + 1) + std::to_string(column + 1);
}

TVViewAnimations_::~TVViewAnimations_() {
    // Whoever waits on these animations hears that they ended.
    if (layer) layer->removeAllAnimations();
}

// ---- Render loop ----

TVRenderLoop& TVRenderLoop::shared() {
    // Never deleted, so the `this` held by the display link's callback stays valid to the end of
    // the process.
    static TVRenderLoop* loop = new TVRenderLoop();
    return *loop;
}

std::shared_ptr<layers::ManualClock> TVRenderLoop::useManualClock() {
    auto clock = std::make_shared<layers::ManualClock>();
    animator().setClock(clock);
    return clock;
}

void TVRenderLoop::useDefaultClock() { animator().setClock(nullptr); }

// The comma expression makes this the run loop's main thread before the clock goes in; it sits in
// the initializer because `clock` is const.
TVManualClockScope::TVManualClockScope()
    : clock((runloop::RunLoop::setMainThread(), TVRenderLoop::shared().useManualClock())) {}

TVManualClockScope::~TVManualClockScope() { TVRenderLoop::shared().useDefaultClock(); }

void TVRenderLoop::stepFrames(int count) {
    for (int i = 0; i < count; ++i) {
        animator().advance(kFrame);
        ++frames_;
    }
}

void TVRenderLoop::advance(double seconds) {
    // The small addition keeps rounding from losing a frame when the quotient lands just under a
    // whole number. At 60 frames a second, 0.04 s is 2.4 frames: two steps, then a rest of about
    // 0.0067 s.
    const int whole = static_cast<int>(std::floor(seconds / kFrame + 1e-9));
    stepFrames(whole);
    const double rest = seconds - whole * kFrame;
    // The rest can be rounding noise or slightly negative after that addition, hence the
    // threshold. It moves the clock but is not counted as a frame.
    if (rest > 1e-12) animator().advance(rest);
}

bool TVRenderLoop::hasRunningAnimations() const { return animator().hasRunningAnimations(); }

bool TVRenderLoop::advanceAndRunCompletions(double seconds) {
    advance(seconds);
    return runPostedCompletions();
}

bool TVRenderLoop::runPostedCompletions(double timeoutSeconds) {
    auto timeout = std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(timeoutSeconds));
    // The marker goes in behind the completions already queued, so once it has run, so have they.
    // The flag is shared because after a timeout the marker may still run when this call has
    // returned.
    auto drained = std::make_shared<bool>(false);
    dispatch::Queue::main()->async([drained] { *drained = true; });
    return runloop::RunLoop::main().runUntil([drained] { return *drained; }, timeout);
}

bool TVRenderLoop::waitForAnimationsToEnd(double timeoutSeconds) {
    auto timeout = std::chrono::duration_cast<runloop::Duration>(std::chrono::duration<double>(timeoutSeconds));
    // The timeout applies to each of the two waits, so the whole call can take up to twice as
    // long.
    if (!runloop::RunLoop::main().runUntil([this] { return !hasRunningAnimations(); }, timeout)) return false;
    // The completions were posted to the main queue as the last ones ended.
    return runPostedCompletions(timeoutSeconds);
}

void TVRenderLoop::animationAdded_() {
    if (link_) return;
    link_ = layers::DisplayLink::displayLinkWithCallback([this](layers::DisplayLink&) { frame_(); });
    link_->addToMainRunLoop();
}

void TVRenderLoop::frame_() {
    // On a manual clock the test's steps are the frames.
    if (!animator().clock()->isManual()) {
        ++frames_;
        animator().tick();
    }
    // Checked after the tick, so the frame that ends the last animation also stops the link; the
    // next animationAdded_ makes a new one. On a manual clock this check is all the link does.
    if (!hasRunningAnimations() && link_) {
        link_->invalidate();
        link_.reset();
    }
}

// ---- Animation blocks ----

bool TVViewAnimationActive_() {
    // Only the innermost block counts, and animations switched off inside a running block stop it
    // from animating further values.
    return !contexts().empty() && contexts().back() != nullptr && TVView::areAnimationsEnabled();
}

void TVViewAnimateValue_(TVView& view, const std::string& keyPath, double from, double to) {
    if (!TVViewAnimationActive_()) return;
    auto* group = contexts().back();
    // A view still being made starts where it is set.
    auto owned = view.weak_from_this().lock();
    if (!owned) return;
    std::weak_ptr<TVView> weak = std::static_pointer_cast<TVView>(owned);
    auto& state = view.ensureAnimations_();
    if (!state.layer) state.layer = layers::LayerAnimator::shared().makeLayer();
    if ((group->parameters.options & TVViewAnimationOptionBeginFromCurrentState) && state.layer->animationForKey(keyPath))
        from = state.layer->presentationValue(keyPath);
    // Set twice in one block, a value makes one animation, from where the
    // first change started it.
    auto running = state.layer->animationForKey(keyPath);
    // The test of `running` matters: without it an expired weak pointer would equal a null
    // `running` and count as a match.
    auto mine = std::find_if(group->started.begin(), group->started.end(), [&](const auto& s) {
        return running && s.animation.lock() == running;
    });
    if (mine != group->started.end()) {
        // The completion is cleared before the removal, or the removal would report an interrupted
        // end and turn the group's result false. The count is lowered by hand in its place. Alpha
        // set from 1 to 0.5 and then to 0 in one block thus becomes a single move from 1 to 0.
        from = running->fromValue();
        running->completion = nullptr;
        --group->pending;
        group->started.erase(mine);
        state.layer->removeAnimationForKey(keyPath);
        running = nullptr;
    }
    // An animation from an earlier block still has to be replaced even when the two values are
    // equal, or it would go on running.
    if (from == to && !running) return;
    auto animation = std::make_shared<TVCurveAnimation>(keyPath, from, to, group->parameters);
    ++group->pending;
    // The group lives as long as one of its animations has not ended.
    animation->completion = [g = group->shared_from_this()](bool finished) { g->animationEnded(finished); };
    group->started.push_back({weak, keyPath, animation});
    state.layer->setModelValue(keyPath, to);
    state.layer->addAnimationForKey(animation, keyPath);
    TVRenderLoop::shared().animationAdded_();
}

double TVViewPresentationValue_(const TVView& view, const std::string& keyPath, double model) {
    // Looking must not create state: a view that was never animated has no layer, and its model
    // value is the answer.
    auto* state = view.animations_internal_();
    if (!state || !state->layer) return model;
    // Additive animations add to the model value as it is now.
    state->layer->setModelValue(keyPath, model);
    // Blocks key their animations by key path; a layer spring has a key of its own.
    for (const auto& key : state->layer->animationKeys()) {
        auto animation = state->layer->animationForKey(key);
        if (animation && animation->keyPath() == keyPath) return state->layer->presentationValue(keyPath);
    }
    return model;
}

// A single curve that allows interaction opens the view to touches, whatever the others say. Layer
// springs fail the cast and never block them.
bool TVViewIgnoresTouchesWhileAnimating_(const TVView& view) {
    auto* state = view.animations_internal_();
    if (!state || !state->layer) return false;
    bool any = false;
    for (const auto& key : state->layer->animationKeys()) {
        auto curve = std::dynamic_pointer_cast<TVCurveAnimation>(state->layer->animationForKey(key));
        if (!curve) continue;
        if (curve->allowsUserInteraction()) return false;
        any = true;
    }
    return any;
}

std::shared_ptr<layers::Animation> TVViewAddLayerSpring(TVView& view, const std::string& keyPath,
                                                        const std::string& key, std::optional<double> from,
                                                        std::optional<double> to, const TVLayerSpring& spring,
                                                        std::function<void(bool)> completion) {
    const auto model = TVViewModelValue_(view, keyPath);
    auto owned = view.weak_from_this().lock();
    if (!model || !owned) {
        postCompletion(completion, false);
        return nullptr;
    }
    auto& state = view.ensureAnimations_();
    if (!state.layer) state.layer = layers::LayerAnimator::shared().makeLayer();
    // Read before the new spring is added, so one being replaced under the same key hands over the
    // value it shows now.
    const double start = from ? *from : TVViewPresentationValue_(view, keyPath, *model);
    auto animation = std::make_shared<TVLayerSpringAnimation>(keyPath, start, to ? *to : *model, !to,
                                                              std::static_pointer_cast<TVView>(owned), spring);
    animation->completion = [completion = std::move(completion)](bool finished) { postCompletion(completion, finished); };
    state.layer->setModelValue(keyPath, to ? *to : *model);
    state.layer->addAnimationForKey(animation, key);
    TVRenderLoop::shared().animationAdded_();
    return animation;
}

TVViewAnimationGroupPtr TVRunViewAnimations(const TVViewAnimationParameters& parameters,
                                            const std::function<void()>& animations, std::function<void(bool)> done) {
    auto group = std::make_shared<TVViewAnimationGroup>();
    group->parameters = parameters;
    group->done = std::move(done);
    // An infinite or NaN duration is treated like 0, since no curve could be evaluated on it.
    const bool animate = TVView::areAnimationsEnabled() && parameters.duration > 0 && std::isfinite(parameters.duration);
    if (!animate) {
        // Applied and completed at once, inside the call; a block nested in
        // an animating one does not animate either.
        contexts().push_back(nullptr);
        if (animations) animations();
        contexts().pop_back();
        group->inCall = false;
        if (auto d = std::move(group->done)) d(true);
        return group;
    }
    group->parameters.delay = std::isfinite(parameters.delay) && parameters.delay > 0 ? parameters.delay : 0;
    contexts().push_back(group.get());
    if (animations) animations();
    contexts().pop_back();
    group->inCall = false;
    // Covers a block that started nothing as well as one whose animations had all ended before it
    // returned, when animationEnded held the report back.
    if (group->pending == 0) group->post();
    return group;
}

void TVRemoveViewAnimations(const TVViewAnimationGroupPtr& group) {
    if (!group) return;
    // A copy, so that nothing set off by a removal can change the list under the loop.
    auto started = group->started;
    for (const auto& s : started) {
        auto view = s.view.lock();
        auto animation = s.animation.lock();
        if (!view || !animation) continue;
        auto* state = view->animations_internal_();
        // The key may by now belong to a later block's animation; comparing the objects leaves
        // that one running.
        if (state && state->layer && state->layer->animationForKey(s.keyPath) == animation)
            state->layer->removeAnimationForKey(s.keyPath);
    }
}

} // namespace tessel::tv
