// PreviewPane stand-in: which files can be previewed and printed, the
// preview of a list of files, and the document interaction controller
// that previews one file or opens the share sheet for it. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/touchviews/tv_activity.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::tv {

// A file that exists and is of a kind the preview draws: PDF, images,
// text, HTML, contact and calendar files, mail messages, movies.
bool PVCanPreviewItemAtURL(const std::string& fileURL);
// A renderer for files that print as pages (PDF, images, text); null for
// the others.
TVPrintPageRendererPtr PVPrintPageRendererForItemAtURL(const std::string& fileURL);

class PVPreviewController;

// What the preview asks of its owner about editing (mark-up) its items.
class PVPreviewControllerDelegate {
public:
    virtual ~PVPreviewControllerDelegate() = default;
    virtual bool previewControllerCanEditItem(PVPreviewController& controller, const std::string& itemURL) {
        (void)controller; (void)itemURL;
        return false;
    }
    // False: an edited item is kept as a new file, never written in place.
    virtual bool previewControllerShouldSaveEditedItemInPlace(PVPreviewController& controller, const std::string& itemURL) {
        (void)controller; (void)itemURL;
        return false;
    }
    // The reader chose to mark the current item up.
    virtual void previewControllerDidRequestMarkupOfItem(PVPreviewController& controller, const std::string& itemURL) {
        (void)controller; (void)itemURL;
    }
};

// An item the reader edited: the edited file, and the name of the item
// before editing (its last path component).
struct PVEditedItem {
    std::string editedFileURL;
    std::string preferredFileName;
};

// What the preview offers on closing after an edit.
struct PVPreviewDismissAction {
    std::string title;
    std::function<void(const std::vector<PVEditedItem>& edited)> handler;
};

class PVPreviewController : public TVViewController {
public:
    explicit PVPreviewController(std::vector<std::string> itemURLs) : items_(std::move(itemURLs)) {}
    std::string className() const override { return "PVPreviewController"; }
    const std::vector<std::string>& itemURLs() const { return items_; }
    size_t currentPreviewItemIndex() const { return current_; }
    void setCurrentPreviewItemIndex(size_t i) { current_ = i < items_.size() ? i : current_; }
    bool sourceIsManaged() const { return managed_; }
    void setSourceIsManaged(bool m) { managed_ = m; }
    // Which actions the preview shows (4: mark-up).
    int64_t appearanceActions() const { return appearanceActions_; }
    void setAppearanceActions(int64_t actions) { appearanceActions_ = actions; }
    std::shared_ptr<PVPreviewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<PVPreviewControllerDelegate>& d) { delegate_ = d; }
    const std::vector<PVPreviewDismissAction>& dismissActions() const { return dismissActions_; }
    void setDismissActions(std::vector<PVPreviewDismissAction> actions) { dismissActions_ = std::move(actions); }
    // The reader's mark-up of the current item: false when the delegate
    // does not let it be edited.
    bool requestMarkupOfCurrentItem();
    // The reader closes after editing and picks the action titled `title`
    // (false when there is none).
    bool dismissWithActionTitled(const std::string& title, const std::vector<PVEditedItem>& edited);
    void loadView() override;

private:
    std::vector<std::string> items_;
    size_t current_ = 0;
    bool managed_ = false;
    int64_t appearanceActions_ = 0;
    std::weak_ptr<PVPreviewControllerDelegate> delegate_;
    std::vector<PVPreviewDismissAction> dismissActions_;
};

class TVDocumentInteractionController;
class TVDocumentInteractionControllerDelegate {
public:
    virtual ~TVDocumentInteractionControllerDelegate() = default;
    // Presents the preview and the share sheet.
    virtual std::shared_ptr<TVViewController> documentInteractionControllerViewControllerForPreview(
        TVDocumentInteractionController& controller) = 0;
    virtual std::vector<TVActivityPtr> additionalActivitiesForDocumentInteractionController(
        TVDocumentInteractionController& controller) {
        (void)controller;
        return {};
    }
    virtual std::vector<std::string> excludedActivityTypesForDocumentInteractionController(
        TVDocumentInteractionController& controller) {
        (void)controller;
        return {};
    }
};

class TVDocumentInteractionController : public std::enable_shared_from_this<TVDocumentInteractionController> {
public:
    // Null for anything but a file URL.
    static std::shared_ptr<TVDocumentInteractionController> interactionControllerWithURL(const std::string& url);

    const std::string& URL() const { return url_; }
    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }
    const std::string& UTI() const { return uti_; }
    void setUTI(std::string u) { uti_ = std::move(u); }
    bool unzipDocuments() const { return unzip_; }
    void setUnzipDocuments(bool u) { unzip_ = u; }
    bool previewPresentsWithMarkup() const { return markup_; }
    void setPreviewPresentsWithMarkup(bool m) { markup_ = m; }
    bool sourceIsManaged() const { return managed_; }
    void setSourceIsManaged(bool m) { managed_ = m; }
    std::shared_ptr<TVDocumentInteractionControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<TVDocumentInteractionControllerDelegate>& d) { delegate_ = d; }

    // False (nothing shown) when the file cannot be previewed or there is
    // no delegate to present from.
    bool presentPreviewAnimated(bool animated);
    // The share sheet of the file, from the delegate's view controller, as a
    // popover pointing at the rectangle in the view. False (nothing shown)
    // when the sheet would offer nothing or could not be presented.
    bool presentOptionsMenuFromRectInViewAnimated(TVRect rect, const std::shared_ptr<TVView>& view, bool animated);
    void setCompletionWithItemsHandler(TVActivityViewController::Completion c) { completion_ = std::move(c); }
    // Takes the options menu the last call presented off the screen; nothing
    // when it is not shown (any more).
    void dismissMenuAnimated(bool animated);
    // What the last call presented.
    std::shared_ptr<PVPreviewController> previewController() const { return preview_.lock(); }
    std::shared_ptr<TVActivityViewController> optionsMenu() const { return options_.lock(); }

private:
    TVDocumentInteractionController() = default;
    std::string url_, name_, uti_;
    bool unzip_ = false, markup_ = false, managed_ = false;
    std::weak_ptr<TVDocumentInteractionControllerDelegate> delegate_;
    TVActivityViewController::Completion completion_;
    std::weak_ptr<PVPreviewController> preview_;
    std::weak_ptr<TVActivityViewController> options_;
};
using TVDocumentInteractionControllerPtr = std::shared_ptr<TVDocumentInteractionController>;

} // namespace tessel::tv
