/*
 * Carries presses and commits from a previewing context to its delegate, and keeps each
 * controller's list of registered contexts. Unregistering takes a context off the list and marks
 * it, after which presses and commits through a reference still held do nothing.
 */
#include "platform/touchviews/tv_view_controller_previewing.h"

#include <algorithm>

namespace tessel::tv {

TVViewControllerPtr TVViewControllerPreviewing::previewAtLocation(TVPoint location) {
    // The locked pointer keeps the delegate alive for the length of the call.
    auto d = delegate();
    if (!registered_ || !d || !sourceView()) return nullptr;
    return d->previewingContextViewControllerForLocation(*this, location);
}

void TVViewControllerPreviewing::commitViewController(const TVViewControllerPtr& controller) {
    auto d = delegate();
    if (registered_ && d && controller) d->previewingContextCommitViewController(*this, controller);
}

TVViewControllerPreviewingRef TVViewController::registerForPreviewingWithDelegateSourceView(
    const std::shared_ptr<TVViewControllerPreviewingDelegate>& delegate, const TVViewPtr& sourceView) {
    auto context = std::make_shared<TVViewControllerPreviewing>(delegate, sourceView);
    if (sourceView) context->setSourceRect(sourceView->bounds());
    previewingContexts_.push_back(context);
    return context;
}

void TVViewController::unregisterForPreviewingWithContext(const TVViewControllerPreviewingRef& context) {
    if (!context) return;
    auto& list = previewingContexts_;
    const auto before = list.size();
    list.erase(std::remove(list.begin(), list.end(), context), list.end());
    // Only a context found in this list is marked, so passing another controller's context leaves
    // that one working.
    if (list.size() != before) context->setRegistered_(false);
}

} // namespace tessel::tv
