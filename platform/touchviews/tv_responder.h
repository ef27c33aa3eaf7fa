// The responder chain, touches, events and key commands.
#pragma once

#include "platform/touchviews/tv_geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::gnd {
class GndUndoManager;
}

namespace tessel::tv {

class TVView;
class TVWindow;
class TVGestureRecognizer;
class TVResponder;

enum class TVTouchPhase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };

// One finger. The window fills in `view` by hit-testing when the touch
// begins; the touch then stays with that view until it ends.
class TVTouch {
public:
    TVTouchPhase phase() const { return phase_; }
    unsigned tapCount() const { return tapCount_; }
    std::shared_ptr<TVView> view() const { return view_.lock(); }
    std::shared_ptr<TVWindow> window() const { return window_.lock(); }
    // Location in `inView`'s coordinates; null: in the window's.
    TVPoint locationInView(const TVView* inView) const;
    TVPoint previousLocationInView(const TVView* inView) const;
    double timestamp() const { return timestamp_; }

    // Set by the event injection; not for the toolkit's clients.
    TVTouchPhase phase_ = TVTouchPhase::Began;
    unsigned tapCount_ = 1;
    std::weak_ptr<TVView> view_;
    std::weak_ptr<TVWindow> window_;
    TVPoint windowLocation_;
    TVPoint previousWindowLocation_;
    double timestamp_ = 0;
    std::vector<std::weak_ptr<TVGestureRecognizer>> gestureRecognizers_;
    bool cancelledInView_ = false; // a recognizer took the touch over
    // Phases held back from the view while a recognizer that delays touches
    // decides; whether the view has seen the touch begin.
    std::vector<TVTouchPhase> heldPhases_;
    bool beganInView_ = false;
};
using TVTouchPtr = std::shared_ptr<TVTouch>;

enum class TVEventType { Touches = 0, Presses = 3 };

class TVEvent {
public:
    TVEventType type() const { return type_; }
    const std::vector<TVTouchPtr>& allTouches() const { return touches_; }
    std::vector<TVTouchPtr> touchesForView(const TVView& view) const;
    double timestamp() const { return timestamp_; }

    TVEventType type_ = TVEventType::Touches;
    std::vector<TVTouchPtr> touches_;
    double timestamp_ = 0;
};

enum TVKeyModifierFlags : uint32_t {
    TVKeyModifierAlphaShift = 1u << 16,
    TVKeyModifierShift = 1u << 17,
    TVKeyModifierControl = 1u << 18,
    TVKeyModifierAlternate = 1u << 19,
    TVKeyModifierCommand = 1u << 20,
};

// Special inputs.
extern const std::string TVKeyInputUpArrow;
extern const std::string TVKeyInputDownArrow;
extern const std::string TVKeyInputLeftArrow;
extern const std::string TVKeyInputRightArrow;
extern const std::string TVKeyInputEscape;

class TVKeyCommand {
public:
    using Action = std::function<void(const TVKeyCommand&)>;
    static std::shared_ptr<TVKeyCommand> keyCommandWithInputModifierFlagsAction(
        std::string input, uint32_t modifierFlags, Action action,
        std::string discoverabilityTitle = {});
    const std::string& input() const { return input_; }
    uint32_t modifierFlags() const { return modifierFlags_; }
    const std::string& discoverabilityTitle() const { return discoverabilityTitle_; }
    void setDiscoverabilityTitle(std::string t) { discoverabilityTitle_ = std::move(t); }
    const Action& action() const { return action_; }
    // A command without a closure names its action instead: pressed, the
    // action goes to whoever the responder chain names as its target
    // (TVApplication::sendActionToFromSender, the command as sender).
    static std::shared_ptr<TVKeyCommand> keyCommandWithInputModifierFlagsActionName(
        std::string input, uint32_t modifierFlags, std::string actionName, std::string discoverabilityTitle = {});
    const std::string& actionName() const { return actionName_; }
    // Held down, a repeatable command fires again and again; the others once.
    bool isRepeatable() const { return repeatable_; }
    void setRepeatable(bool repeatable) { repeatable_ = repeatable; }
    // "<TVKeyCommand: %p; input: %@>"
    std::string description() const;

private:
    std::string input_;
    uint32_t modifierFlags_ = 0;
    Action action_;
    std::string actionName_;
    std::string discoverabilityTitle_;
    bool repeatable_ = true;
};
using TVKeyCommandPtr = std::shared_ptr<TVKeyCommand>;

// Base of views, view controllers and the application. Key commands are
// looked up from the first responder along `nextResponder`.
class TVResponder : public std::enable_shared_from_this<TVResponder> {
public:
    virtual ~TVResponder() = default;
    virtual std::shared_ptr<TVResponder> nextResponder() const { return nullptr; }
    virtual std::vector<TVKeyCommandPtr> keyCommands() const { return {}; }
    virtual bool canBecomeFirstResponder() const { return false; }
    // Becomes the first responder of its window (views and view
    // controllers whose view is in a window); false when refused.
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    // Virtual so that a view whose editing surface is a subview can answer for it.
    virtual bool isFirstResponder() const;

    // Undo: a responder without a manager of its own answers its next
    // responder's (none at the end of the chain). Command-Z undoes through
    // the key window's first responder's (TVApplication::handleKeyInput).
    virtual std::shared_ptr<gnd::GndUndoManager> undoManager() const;

    // Named actions (tv_responder_actions.cpp). A key command or control
    // without a target sends its action to the responder the chain names.
    // Whether this responder has the action at all (none by default).
    virtual bool respondsToAction(std::string_view action) const;
    // Whether it takes the action now; by default whether it has it.
    virtual bool canPerformActionWithSender(std::string_view action, const void* sender);
    // Who takes the action: this responder when it can perform it, else
    // whoever its next responder names; none at the end of the chain.
    virtual std::shared_ptr<TVResponder> targetForActionWithSender(std::string_view action, const void* sender);
    // Runs the action; false when this responder has no action of that name.
    virtual bool performActionWithSender(std::string_view action, const void* sender);

    // Touches that no gesture recognizer took; default: pass to the next
    // responder.
    virtual void touchesBegan(const std::vector<TVTouchPtr>& touches, const TVEvent& event);
    virtual void touchesMoved(const std::vector<TVTouchPtr>& touches, const TVEvent& event);
    virtual void touchesEnded(const std::vector<TVTouchPtr>& touches, const TVEvent& event);
    virtual void touchesCancelled(const std::vector<TVTouchPtr>& touches, const TVEvent& event);

protected:
    // The window whose first responder this can be.
    virtual std::shared_ptr<TVWindow> responderWindow() const { return nullptr; }
};
using TVResponderPtr = std::shared_ptr<TVResponder>;

} // namespace tessel::tv
