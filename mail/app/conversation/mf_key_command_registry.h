// MFKeyCommandRegistry: gathers the hardware-keyboard commands of the
// screens that are interested (the reactors) into one responder.
#pragma once

#include <functional>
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
    // The application object's registry once start-up made it, else the one
    // setGlobalRegistry installed; null before either.
    static std::shared_ptr<MFKeyCommandRegistry> globalRegistry();
    // Installs the registry globalRegistry answers without an application
    // object's (tests).
    static void setGlobalRegistry(const std::shared_ptr<MFKeyCommandRegistry>& registry);
    // The application object's registry, or null: the shell installs it at
    // start; while nothing is installed there is none.
    using ApplicationRegistrySource = std::function<std::shared_ptr<MFKeyCommandRegistry>()>;
    static void setApplicationRegistrySource(ApplicationRegistrySource source);

    // Held weakly; registering twice keeps one entry.
    void registerReactorForKeyCommands(const std::shared_ptr<tv::TVResponder>& reactor);
    void unregisterReactorForKeyCommands(const std::shared_ptr<tv::TVResponder>& reactor);

    std::vector<tv::TVKeyCommandPtr> combinedKeyCommands() const;
    std::vector<tv::TVKeyCommandPtr> keyCommands() const override { return combinedKeyCommands(); }
    // The application.
    std::shared_ptr<tv::TVResponder> nextResponder() const override;
    // The first reactor (registration order) that performs the action.
    std::shared_ptr<tv::TVResponder> targetForActionWithSender(std::string_view action, const void* sender) override;

private:
    std::vector<std::shared_ptr<tv::TVResponder>> liveReactors_() const;
    mutable std::vector<std::weak_ptr<tv::TVResponder>> reactorSet_;
};

} // namespace tessel::quillon
