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

class PVPreviewController : public TVViewController {
public:
    explicit PVPreviewController(std::vector<std::string> itemURLs) : items_(std::move(itemURLs)) {}
    std::string className() const override { return "PVPreviewController"; }
    const std::vector<std::string>& itemURLs() const { return items_; }
    size_t currentPreviewItemIndex() const { return current_; }
    void setCurrentPreviewItemIndex(size_t i) { current_ = i < items_.size() ? i : current_; }
    bool sourceIsManaged() const { return managed_; }
    void setSourceIsManaged(bool m) { managed_ = m; }
    void loadView() override;

private:
    std::vector<std::string> items_;
    size_t current_ = 0;
    bool managed_ = false;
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
    // The share sheet of the file, from the delegate's view controller.
    bool presentOptionsMenuFromRectInViewAnimated(TVRect rect, const std::shared_ptr<TVView>& view, bool animated);
    void setCompletionWithItemsHandler(TVActivityViewController::Completion c) { completion_ = std::move(c); }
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
