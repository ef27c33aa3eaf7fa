/*
 * Merges the key commands of weakly held reactors into one responder and routes a chosen action
 * back to the first reactor that performs it. Registration order is kept, so it decides both the
 * order of the commands and which reactor wins an action. The shared instance comes from an
 * installed source or, failing that, from a slot; one mutex guards both of these, but not the
 * reactor list.
 */
#include "mail/app/conversation/mf_key_command_registry.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/touchviews/tv_application.h"

namespace tessel::quillon {

namespace {
// Function-local statics are built on first use, so a call made during another file's static
// initialization still finds them ready.
std::mutex& globalMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<MFKeyCommandRegistry>& globalSlot() {
    static std::shared_ptr<MFKeyCommandRegistry> r;
    return r;
}
MFKeyCommandRegistry::ApplicationRegistrySource& applicationSource() {
    static MFKeyCommandRegistry::ApplicationRegistrySource source;
    return source;
}
} // namespace

std::string mf_keyCommandDescription(const tv::TVKeyCommand& command) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&command));
    return "<TVKeyCommand: " + std::string(address) + "; title: " + command.discoverabilityTitle() +
           "; input: " + command.input() + ">";
}

std::shared_ptr<MFKeyCommandRegistry> MFKeyCommandRegistry::globalRegistry() {
    ApplicationRegistrySource source;
    {
        // The source is copied under the lock and called outside it. The mutex is not recursive,
        // so a source that called back into these static methods would otherwise block itself.
        std::lock_guard lock(globalMutex());
        source = applicationSource();
    }
    // The application object's registry, once start-up made it.
    if (source)
        if (auto registry = source()) return registry;
    std::lock_guard lock(globalMutex());
    return globalSlot();
}

void MFKeyCommandRegistry::setApplicationRegistrySource(ApplicationRegistrySource source) {
    std::lock_guard lock(globalMutex());
    applicationSource() = std::move(source);
}

void MFKeyCommandRegistry::setGlobalRegistry(const std::shared_ptr<MFKeyCommandRegistry>& registry) {
    std::lock_guard lock(globalMutex());
    globalSlot() = registry;
}

void MFKeyCommandRegistry::registerReactorForKeyCommands(const std::shared_ptr<tv::TVResponder>& reactor) {
    if (!reactor) return;
    std::erase_if(reactorSet_, [](const std::weak_ptr<tv::TVResponder>& w) { return w.expired(); });
    // A repeat registration returns early and keeps its first place, and with it its precedence
    // for actions.
    for (const auto& w : reactorSet_)
        if (w.lock() == reactor) return;
    reactorSet_.push_back(reactor);
}

void MFKeyCommandRegistry::unregisterReactorForKeyCommands(const std::shared_ptr<tv::TVResponder>& reactor) {
    std::erase_if(reactorSet_, [&](const std::weak_ptr<tv::TVResponder>& w) {
        auto r = w.lock();
        return !r || r == reactor;
    });
}

std::vector<std::shared_ptr<tv::TVResponder>> MFKeyCommandRegistry::liveReactors_() const {
    std::vector<std::shared_ptr<tv::TVResponder>> live;
    // The strong references keep each reactor alive while the caller walks the list, even if a
    // callback drops its last other owner.
    for (const auto& w : reactorSet_)
        if (auto r = w.lock()) live.push_back(std::move(r));
    return live;
}

std::vector<tv::TVKeyCommandPtr> MFKeyCommandRegistry::combinedKeyCommands() const {
    std::vector<tv::TVKeyCommandPtr> all;
    for (const auto& reactor : liveReactors_()) {
        // Commands are joined as they come; two reactors offering the same input both appear.
        auto commands = reactor->keyCommands();
        all.insert(all.end(), commands.begin(), commands.end());
    }
    return all;
}

std::shared_ptr<tv::TVResponder> MFKeyCommandRegistry::nextResponder() const {
    return tv::TVApplication::sharedApplication();
}

std::shared_ptr<tv::TVResponder> MFKeyCommandRegistry::targetForActionWithSender(std::string_view action,
                                                                                 const void* sender) {
    (void)sender;
    for (const auto& reactor : liveReactors_()) {
        // A reactor without this interface still contributes commands above but is passed over as
        // a target.
        auto reacting = dynamic_cast<const MFKeyCommandReacting*>(reactor.get());
        if (reacting && reacting->respondsToKeyCommandAction(action)) return reactor;
    }
    return nullptr;
}

} // namespace tessel::quillon
