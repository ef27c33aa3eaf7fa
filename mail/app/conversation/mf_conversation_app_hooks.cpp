/*
 * Keeps one process-wide set of callbacks behind a mutex and forwards each static call to the
 * matching one. A forwarder copies the set under the lock and calls the callback after releasing
 * it. An empty callback means a null result, no action or, for network use, a yes.
 */
#include "mail/app/conversation/mf_conversation_app_hooks.h"

#include <mutex>

#include "platform/mailengine/support/mf_future.h"

namespace tessel::quillon {

namespace {
std::mutex& hooksMutex() {
    static std::mutex mutex;
    return mutex;
}
MFConversationApplicationHooks& hooksSlot() {
    static MFConversationApplicationHooks hooks;
    return hooks;
}
} // namespace

// The set is replaced whole, not merged: a callback left empty in the new set falls back even if
// the old set had one.
void MFConversationApplicationHooks::install(MFConversationApplicationHooks hooks) {
    std::lock_guard lock(hooksMutex());
    hooksSlot() = std::move(hooks);
}

// It returns a copy because std::mutex is not recursive: a callback run under the lock would
// deadlock on calling another forwarder.
MFConversationApplicationHooks MFConversationApplicationHooks::installed() {
    std::lock_guard lock(hooksMutex());
    return hooksSlot();
}

std::shared_ptr<tv::TVSplitViewController> MFConversationApplicationHooks::splitView() {
    auto hook = installed().applicationSplitView;
    return hook ? hook() : nullptr;
}

tv::TVBarButtonItemPtr MFConversationApplicationHooks::splitViewDisplayModeButtonItem() {
    auto hook = installed().displayModeButtonItem;
    return hook ? hook() : nullptr;
}

void MFConversationApplicationHooks::focusViewControllerInSplitView(const tv::TVViewControllerPtr& splitView,
                                                                    const tv::TVViewControllerPtr& focused) {
    if (auto hook = installed().focusInSplitView) hook(splitView, focused);
}

void MFConversationApplicationHooks::showComposeWithContext(std::shared_ptr<compose::MFMailCompositionContext> context,
                                                            bool animated, std::optional<std::string> initialTitle) {
    if (auto hook = installed().showCompose) hook(std::move(context), animated, std::move(initialTitle));
}

prim::Future<bool> MFConversationApplicationHooks::canPerformNetworkOperations(const mail::MailAccountRef& account) {
    if (auto hook = installed().accountCanPerformNetworkOperations) return hook(account);
    return mail::futures::futureWithBlock<bool>([]() -> prim::Result<bool> { return true; });
}

} // namespace tessel::quillon
