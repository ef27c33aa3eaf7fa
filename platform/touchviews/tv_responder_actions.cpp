// Named actions along the responder chain, and key commands that carry one.
#include "platform/touchviews/tv_responder.h"

namespace tessel::tv {

std::shared_ptr<TVKeyCommand> TVKeyCommand::keyCommandWithInputModifierFlagsActionName(
    std::string input, uint32_t modifierFlags, std::string actionName, std::string discoverabilityTitle) {
    // The null closure leaves action() empty, which marks the command as one that carries a name.
    auto c = keyCommandWithInputModifierFlagsAction(std::move(input), modifierFlags, nullptr, std::move(discoverabilityTitle));
    c->actionName_ = std::move(actionName);
    return c;
}

bool TVResponder::respondsToAction(std::string_view) const { return false; }

bool TVResponder::canPerformActionWithSender(std::string_view action, const void*) { return respondsToAction(action); }

std::shared_ptr<TVResponder> TVResponder::targetForActionWithSender(std::string_view action, const void* sender) {
    // Locking the weak pointer yields null for a responder not owned by a shared_ptr, where
    // shared_from_this() would throw.
    if (canPerformActionWithSender(action, sender)) return weak_from_this().lock();
    auto next = nextResponder();
    // Asks the next responder through the virtual method, so an override there can redirect the
    // action instead of only accepting or declining it.
    return next ? next->targetForActionWithSender(action, sender) : nullptr;
}

bool TVResponder::performActionWithSender(std::string_view, const void*) { return false; }

} // namespace tessel::tv
