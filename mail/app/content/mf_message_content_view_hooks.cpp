/*
 * Supplies the base behaviour of a message content view's three hooks (attachments, layout,
 * blocked content) and the factories that choose which object serves a view. The attachment and
 * blocked-content bases mostly log or do nothing, and pass a few calls straight to the view. Their
 * factories build the fuller handler for each view until setShared installs one object for all
 * later views. Layout is chosen through a replaceable maker function instead. These choices live
 * in process-wide statics with no locking, so set them before creating the views they should
 * affect, and on the same thread.
 */
#include "mail/app/content/mf_message_content_view_hooks.h"

#include "mail/app/content/mf_message_content_view.h"
#include "mail/app/content/mf_message_content_view_attachments.h"
#include "mail/app/content/mf_message_content_view_blocked_content.h"
#include "mail/app/content/mf_message_content_view_geometry.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

// The logger is a function-local static, so it is built on the first call and does not depend on
// the initialisation order of other source files.
const log::Logger& attachmentsLog() {
    static const log::Logger logger("com.corvex.quillon", "Attachments");
    return logger;
}
const log::Logger& contentLog() {
    static const log::Logger logger("com.corvex.quillon", "MessageContentView");
    return logger;
}

// Holds one slot per handler type, filled on first use with a plain T, so it is not null even
// before setShared runs. The pointer is allocated with new and not deleted, so the handler is
// still usable by code running during static destruction. Returning a reference lets setShared
// replace the content in place.
template <class T>
std::shared_ptr<T>& sharedSlot() {
    static auto* slot = new std::shared_ptr<T>(std::make_shared<T>());
    return *slot;
}
// Whether setShared chose the handler every new view takes.
template <class T>
bool& sharedWasSet() {
    // A separate flag is needed because the slot always holds an object: looking at the slot alone
    // cannot tell the initial T from one that was installed.
    static bool set = false;
    return set;
}

} // namespace

// ---- Attachments: none handled yet -------------------------------------------------------------

void MFMessageContentViewAttachmentHandling::installAttachmentsForEvent(MFMessageContentView& view,
                                                                     const compose::MFMessageLoadingContextEvent&) {
    attachmentsLog().info("#Attachments %p: attachments of the body are not handled yet", static_cast<void*>(&view));
}
void MFMessageContentViewAttachmentHandling::startAttachments(MFMessageContentView&) {}
void MFMessageContentViewAttachmentHandling::attachmentNodeWasTapped(MFMessageContentView& view, const MFAttachmentNodeTap&) {
    attachmentsLog().notice("#Attachments %p: tapped attachment not handled yet", static_cast<void*>(&view));
}
void MFMessageContentViewAttachmentHandling::finishedParsingParcelinkNodes(MFMessageContentView& view,
                                                                        const std::vector<MFParcelinkNodeEntry>& entries) {
    // The cast matches %lu, since size_t is not unsigned long on every platform.
    attachmentsLog().notice("#Attachments %p: %lu large-attachment links not handled yet", static_cast<void*>(&view),
                            static_cast<unsigned long>(entries.size()));
}
void MFMessageContentViewAttachmentHandling::foundImageCIDAttachments(MFMessageContentView& view,
                                                                   const std::vector<MFImageCIDAttachment>& images) {
    attachmentsLog().info("#Attachments %p: %lu inline images not tracked yet", static_cast<void*>(&view),
                          static_cast<unsigned long>(images.size()));
}
void MFMessageContentViewAttachmentHandling::webProcessDidFailLoadingResourceWithURL(MFMessageContentView& view,
                                                                                  const std::string& url) {
    attachmentsLog().notice("#Attachments %p: failed resource %{public}s not handled yet", static_cast<void*>(&view), url);
}
void MFMessageContentViewAttachmentHandling::clearAttachments(MFMessageContentView&) {}
bool MFMessageContentViewAttachmentHandling::webViewShowCustomSheetForElement(MFMessageContentView& view,
                                                                          const webkit::ActivatedElementInfo&) {
    attachmentsLog().notice("#Attachments %p: long-pressed element not handled yet", static_cast<void*>(&view));
    // The answer is false for every element; the element itself is not examined.
    return false;
}

// Returns a copy of the pointer, so a caller keeps its handler alive even if setShared replaces it
// later. Before any setShared call this is the base handler, not the type makeForView builds.
std::shared_ptr<MFMessageContentViewAttachmentHandling> MFMessageContentViewAttachmentHandling::shared() {
    return sharedSlot<MFMessageContentViewAttachmentHandling>();
}
void MFMessageContentViewAttachmentHandling::setShared(std::shared_ptr<MFMessageContentViewAttachmentHandling> h) {
    // A null handler is ignored: the slot keeps its object and the flag stays as it was, so null
    // cannot be used to go back to the default.
    if (!h) return;
    sharedSlot<MFMessageContentViewAttachmentHandling>() = std::move(h);
    // Nothing resets this flag, so from here on every makeForView call returns the slot's handler.
    sharedWasSet<MFMessageContentViewAttachmentHandling>() = true;
}
// Without setShared, two views get two separate MFMessageContentViewAttachments objects, so state
// kept in one is not seen by the other. After setShared(h), both calls return h, which must then
// cope with several views; the view passed to each method tells them apart.
std::shared_ptr<MFMessageContentViewAttachmentHandling> MFMessageContentViewAttachmentHandling::makeForView() {
    if (sharedWasSet<MFMessageContentViewAttachmentHandling>()) return shared();
    return std::make_shared<MFMessageContentViewAttachments>();
}

// ---- Layout: the page's height only; the content view's geometry by default --------------------

void MFMessageContentViewLayout::startObservingContentHeight(MFMessageContentView& view) { view._measureContentHeight(); }
// Undoes startObservingContentHeight by stopping the view's own measuring.
// MFMessageContentViewGeometry overrides both methods, so these versions serve layouts that do
// not.
void MFMessageContentViewLayout::stopObservingContentHeight(MFMessageContentView& view) { view._stopMeasuringContentHeight(); }

namespace {
// Starts as an empty function, which make reads as "use the default layout".
std::function<std::shared_ptr<MFMessageContentViewLayout>()>& layoutMaker() {
    static auto* maker = new std::function<std::shared_ptr<MFMessageContentViewLayout>()>();
    return *maker;
}
} // namespace

// The maker runs once per call and its result is returned unchecked, so a maker that returns null
// gives the caller a null layout. With no maker set, each call creates a new geometry object.
std::shared_ptr<MFMessageContentViewLayout> MFMessageContentViewLayout::make() {
    if (const auto& maker = layoutMaker()) return maker();
    return std::make_shared<MFMessageContentViewGeometry>();
}
// Passing an empty function restores the default layout. Layouts already handed out are
// unaffected, because the maker is consulted only in make.
void MFMessageContentViewLayout::setMaker(std::function<std::shared_ptr<MFMessageContentViewLayout>()> maker) {
    layoutMaker() = std::move(maker);
}

// ---- Blocked content and banners: none yet -----------------------------------------------------

void MFMessageContentViewBlockedContent::updateBannersForEvent(MFMessageContentView&,
                                                              const compose::MFMessageLoadingContextEvent&) {}
void MFMessageContentViewBlockedContent::removeAllBanners(MFMessageContentView&) {}
void MFMessageContentViewBlockedContent::loadBlockedContent(MFMessageContentView& view) {
    contentLog().notice("#Warning #MessageLoading %p: loading blocked content is not supported yet", static_cast<void*>(&view));
}
void MFMessageContentViewBlockedContent::loadBestAlternativePartIfNecessary(MFMessageContentView& view) {
    contentLog().notice("#Warning #MessageLoading %p: loading the best alternative part is not supported yet",
                        static_cast<void*>(&view));
}
void MFMessageContentViewBlockedContent::loadRemainingMessageContentIfNecessary(MFMessageContentView& view) {
    contentLog().notice("#Warning #MessageLoading %p: loading the rest of the message is not supported yet",
                        static_cast<void*>(&view));
}
// Goes directly to the view's own load with true, adding no checks or delay; an override can put
// its own steps before that call.
void MFMessageContentViewBlockedContent::requestWebViewLoad(MFMessageContentView& view) { view._loadWebView(true); }
void MFMessageContentViewBlockedContent::setBlockedContentTypes(MFMessageContentView& view, uint64_t types) {
    view._storeBlockedContentTypes(types);
}
void MFMessageContentViewBlockedContent::contentAnalysisFoundSuggestions(MFMessageContentView& view,
                                                                        const std::vector<prim::Ref<prim::Object>>& s) {
    contentLog().notice("#Warning #MessageLoading %p: %lu suggestions not shown (no banners)", static_cast<void*>(&view),
                        static_cast<unsigned long>(s.size()));
}
void MFMessageContentViewBlockedContent::webProcessDidBlockLoadingResourceWithURL(MFMessageContentView& view,
                                                                                 const std::string& url) {
    // The URL is marked private in the format string; keep that marker when editing the message.
    contentLog().info("#Warning #MessageLoading %p: blocked resource %{private}s", static_cast<void*>(&view), url);
}

std::shared_ptr<MFMessageContentViewBlockedContent> MFMessageContentViewBlockedContent::shared() {
    return sharedSlot<MFMessageContentViewBlockedContent>();
}
void MFMessageContentViewBlockedContent::setShared(std::shared_ptr<MFMessageContentViewBlockedContent> b) {
    if (!b) return;
    sharedSlot<MFMessageContentViewBlockedContent>() = std::move(b);
    sharedWasSet<MFMessageContentViewBlockedContent>() = true;
}
// Follows the same rule as the attachment factory but with its own flag, since the flag is per
// type: installing a shared attachment handler still leaves each view with its own banners object
// here.
std::shared_ptr<MFMessageContentViewBlockedContent> MFMessageContentViewBlockedContent::makeForView() {
    if (sharedWasSet<MFMessageContentViewBlockedContent>()) return shared();
    return std::make_shared<MFMessageContentViewBlockedContentBanners>();
}

} // namespace tessel::quillon
