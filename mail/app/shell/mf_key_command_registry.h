// MFKeyCommandRegistry: gathers the hardware-keyboard commands of the
// screens that are interested (the reactors) into one responder.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/touchviews/tv_responder.h"

namespace tessel::quillon {

// Adopted by the reactors. A reactor answers keyCommands (as a responder)
// and says which actions it performs, so the registry can pick a target.
class MFKeyCommandReacting {
public:
    virtual ~MFKeyCommandReacting() = default;
    virtual bool respondsToKeyCommandAction(std::string_view action) const {
        (void)action;
        return false;
    }
};

// The description of a key command in mail's debugging output:
// "<TVKeyCommand: 0x...; title: <title>; input: <input>>".
std::string mf_keyCommandDescription(const tv::TVKeyCommand& command);

class MFKeyCommandRegistry : public tv::TVResponder {
public:
    MFKeyCommandRegistry() = default;
    // The application object's registry; null before start-up made it.
    static std::shared_ptr<MFKeyCommandRegistry> globalRegistry();
    // Installs the registry globalRegistry answers (start-up, tests).
    static void setGlobalRegistry(const std::shared_ptr<MFKeyCommandRegistry>& registry);

    // Held weakly; registering twice keeps one entry.
    void registerReactorForKeyCommands(const std::shared_ptr<tv::TVResponder>& reactor);
    void unregisterReactorForKeyCommands(const std::shared_ptr<tv::TVResponder>& reactor);

    std::vector<tv::TVKeyCommandPtr> combinedKeyCommands() const;
    std::vector<tv::TVKeyCommandPtr> keyCommands() const override { return combinedKeyCommands(); }
    // The application.
    std::shared_ptr<tv::TVResponder> nextResponder() const override;
    // The first reactor (registration order) that performs the action.
    std::shared_ptr<tv::TVResponder> targetForActionWithSender(std::string_view action, const void* sender) const;

private:
    std::vector<std::shared_ptr<tv::TVResponder>> liveReactors_() const;
    mutable std::vector<std::weak_ptr<tv::TVResponder>> reactorSet_;
};

} // namespace tessel::quillon
