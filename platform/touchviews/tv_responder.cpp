/*
 * Moves first-responder status between the objects of a window and passes along the responder
 * chain whatever a responder does not handle itself. The window holds the single first-responder
 * slot; becoming, resigning and querying all go through responderWindow() and compare against that
 * slot, so responders keep no flag of their own. Undo lookup and the four touch phases recurse
 * through nextResponder() until an override answers or the chain ends. Touch positions are stored
 * in window coordinates and converted only when asked for.
 */
#include "platform/touchviews/tv_responder.h"

#include "platform/foundation/gnd_undo_manager.h"
#include "platform/touchviews/tv_view.h"

#include <cstdio>

namespace tessel::tv {

const std::string TVKeyInputUpArrow = "TVKeyInputUpArrow";
const std::string TVKeyInputDownArrow = "TVKeyInputDownArrow";
const std::string TVKeyInputLeftArrow = "TVKeyInputLeftArrow";
const std::string TVKeyInputRightArrow = "TVKeyInputRightArrow";
const std::string TVKeyInputEscape = "TVKeyInputEscape";

TVPoint TVTouch::locationInView(const TVView* inView) const {
    if (!inView) return windowLocation_;
    return inView->convertPointFromView(windowLocation_, nullptr);
}

TVPoint TVTouch::previousLocationInView(const TVView* inView) const {
    if (!inView) return previousWindowLocation_;
    return inView->convertPointFromView(previousWindowLocation_, nullptr);
}

std::vector<TVTouchPtr> TVEvent::touchesForView(const TVView& view) const {
    std::vector<TVTouchPtr> out;
    for (const auto& t : touches_) {
        auto v = t->view();
        // A touch holds its view weakly, so one whose view has been destroyed matches nothing.
        // Touches on subviews count as the ancestor's too.
        if (v && (v.get() == &view || v->isDescendantOfView(&view))) out.push_back(t);
    }
    return out;
}

std::shared_ptr<TVKeyCommand> TVKeyCommand::keyCommandWithInputModifierFlagsAction(
    std::string input, uint32_t modifierFlags, Action action, std::string discoverabilityTitle) {
    auto c = std::make_shared<TVKeyCommand>();
    c->input_ = std::move(input);
    c->modifierFlags_ = modifierFlags;
    c->action_ = std::move(action);
    c->discoverabilityTitle_ = std::move(discoverabilityTitle);
    return c;
}

std::string TVKeyCommand::description() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    return "<TVKeyCommand: " + std::string(buf) + "; input: " + input_ + ">";
}

bool TVResponder::becomeFirstResponder() {
    if (!canBecomeFirstResponder()) return false;
    auto w = responderWindow();
    if (!w) return false;
    auto old = w->firstResponder();
    if (old.get() == this) return true;
    // The old holder may refuse through an override, and then the slot is left as it was. This
    // must precede the assignment below, because the base resign empties the slot.
    if (old && !old->resignFirstResponder()) return false;
    w->setFirstResponder_(shared_from_this());
    return true;
}

bool TVResponder::resignFirstResponder() {
    auto w = responderWindow();
    // Clears the slot only if this object holds it, so a resign by another responder cannot drop
    // the current one; it still reports success.
    if (w && w->firstResponder().get() == this) w->setFirstResponder_(nullptr);
    return true;
}

bool TVResponder::isFirstResponder() const {
    auto w = responderWindow();
    return w && w->firstResponder().get() == this;
}

std::shared_ptr<gnd::GndUndoManager> TVResponder::undoManager() const {
    auto next = nextResponder();
    // Virtual call, so the nearest responder that overrides this supplies the manager.
    return next ? next->undoManager() : nullptr;
}

void TVResponder::touchesBegan(const std::vector<TVTouchPtr>& t, const TVEvent& e) {
    if (auto n = nextResponder()) n->touchesBegan(t, e);
}
void TVResponder::touchesMoved(const std::vector<TVTouchPtr>& t, const TVEvent& e) {
    if (auto n = nextResponder()) n->touchesMoved(t, e);
}
void TVResponder::touchesEnded(const std::vector<TVTouchPtr>& t, const TVEvent& e) {
    if (auto n = nextResponder()) n->touchesEnded(t, e);
}
void TVResponder::touchesCancelled(const std::vector<TVTouchPtr>& t, const TVEvent& e) {
    if (auto n = nextResponder()) n->touchesCancelled(t, e);
}

} // namespace tessel::tv
