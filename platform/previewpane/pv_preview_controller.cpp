/*
 * Tells from a file URL whether the file can be previewed or printed, and presents a preview or a
 * share sheet for it. The URL is first cut down to a path, which comes out empty for a URL of
 * another scheme; the kind is then judged by the extension, not by the contents.
 * TVDocumentInteractionController asks its delegate for the view controller to present from on
 * each call, and remembers what it presented through weak references, so it does not keep a closed
 * sheet alive.
 */
#include "platform/previewpane/pv_preview_controller.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_popover_presentation_controller.h"

namespace tessel::tv {
namespace {

std::string pathOfURL(const std::string& url) {
    static constexpr char kScheme[] = "file://";
    return url.compare(0, sizeof kScheme - 1, kScheme) == 0 ? url.substr(sizeof kScheme - 1) : std::string();
}

// "Report.PDF" gives "pdf" and "a.tar.gz" gives "gz"; a name with no extension gives an empty
// string, which matches no kind. The cast is needed because tolower is undefined for most negative
// values a char may hold.
std::string extensionOf(const std::string& path) {
    std::string e = std::filesystem::path(path).extension().string();
    if (!e.empty()) e.erase(0, 1);
    for (auto& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

bool existingFile(const std::string& path) {
    std::error_code ec;
    // With an error code the check answers false instead of throwing when the path cannot be
    // examined. A directory is refused too.
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

} // namespace

bool PVCanPreviewItemAtURL(const std::string& fileURL) {
    static const char* kinds[] = {"pdf", "png", "jpg", "jpeg", "gif", "heic", "tiff", "txt", "html", "htm", "rtf",
                                  "vcf", "ics", "eml", "mp4", "mov", "csv", "md"};
    const std::string path = pathOfURL(fileURL);
    if (!existingFile(path)) return false;
    const std::string e = extensionOf(path);
    return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return e == k; });
}

bool PVPreviewController::requestMarkupOfCurrentItem() {
    auto d = delegate();
    if (!d || current_ >= items_.size() || !d->previewControllerCanEditItem(*this, items_[current_])) return false;
    d->previewControllerDidRequestMarkupOfItem(*this, items_[current_]);
    return true;
}

bool PVPreviewController::dismissWithActionTitled(const std::string& title, const std::vector<PVEditedItem>& edited) {
    for (const auto& action : dismissActions_) {
        if (action.title != title) continue;
        // With equal titles the first action wins. The dismissal is asked for before the handler
        // runs, and an action without a handler still closes the preview and counts as found.
        dismissViewControllerAnimatedCompletion(true);
        if (action.handler) action.handler(edited);
        return true;
    }
    return false;
}

TVPrintPageRendererPtr PVPrintPageRendererForItemAtURL(const std::string& fileURL) {
    // Shorter than the preview's list: vcf, ics, eml, mp4, mov, csv and md can be previewed but
    // get no renderer. A new kind that does both must be added to both lists.
    static const char* kinds[] = {"pdf", "png", "jpg", "jpeg", "gif", "heic", "tiff", "txt", "html", "htm", "rtf"};
    const std::string path = pathOfURL(fileURL);
    if (!existingFile(path)) return nullptr;
    const std::string e = extensionOf(path);
    if (std::none_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return e == k; })) return nullptr;
    return std::make_shared<TVPrintPageRenderer>(fileURL);
}

void PVPreviewController::loadView() {
    TVViewController::loadView();
    auto label = std::make_shared<TVLabel>(TVRect{16, 16, view()->bounds().size.width - 32, 22});
    if (current_ < items_.size()) label->setText(std::filesystem::path(pathOfURL(items_[current_])).filename().string());
    view()->addSubview(label);
}

TVDocumentInteractionControllerPtr TVDocumentInteractionController::interactionControllerWithURL(const std::string& url) {
    if (pathOfURL(url).empty()) return nullptr;
    auto c = TVDocumentInteractionControllerPtr(new TVDocumentInteractionController);
    c->url_ = url;
    c->name_ = std::filesystem::path(pathOfURL(url)).filename().string();
    return c;
}

bool TVDocumentInteractionController::presentPreviewAnimated(bool animated) {
    auto d = delegate();
    if (!d || !PVCanPreviewItemAtURL(url_)) return false;
    auto presenter = d->documentInteractionControllerViewControllerForPreview(*this);
    if (!presenter) return false;
    auto preview = std::make_shared<PVPreviewController>(std::vector<std::string>{url_});
    preview->setSourceIsManaged(managed_);
    preview->setTitle(name_);
    presenter->presentViewControllerAnimatedCompletion(preview, animated);
    preview_ = preview;
    return true;
}

bool TVDocumentInteractionController::presentOptionsMenuFromRectInViewAnimated(TVRect rect,
                                                                            const std::shared_ptr<TVView>& view,
                                                                            bool animated) {
    auto d = delegate();
    if (!d) return false;
    auto presenter = d->documentInteractionControllerViewControllerForPreview(*this);
    if (!presenter) return false;
    auto sheet = std::make_shared<TVActivityViewController>(TVActivityItems{TVActivityItem::url(url_)},
                                                            d->additionalActivitiesForDocumentInteractionController(*this));
    // The exclusions are set before the activities are counted, so a sheet whose whole offer is
    // excluded is refused below.
    sheet->setExcludedActivityTypes(d->excludedActivityTypesForDocumentInteractionController(*this));
    // A sheet with nothing to pick is no menu at all.
    if (sheet->activities().empty()) return false;
    sheet->setCompletionWithItemsHandler(completion_);
    sheet->setModalPresentationStyle(TVModalPresentationStyle::Popover);
    auto popover = sheet->popoverPresentationController();
    popover->setSourceView(view);
    popover->setSourceRect(rect);
    presenter->presentViewControllerAnimatedCompletion(sheet, animated);
    // The presenter refuses while it shows something else or is off screen:
    // the caller is told nothing was shown.
    if (presenter->presentedViewController() != sheet) return false;
    // Stored after the check, so a refused call leaves optionsMenu() as it was.
    options_ = sheet;
    return true;
}

void TVDocumentInteractionController::dismissMenuAnimated(bool animated) {
    auto sheet = options_.lock();
    auto presenter = sheet ? sheet->presentingViewController() : nullptr;
    // Dismissing goes through the presenter, which may by now show something else; the comparison
    // makes sure that what goes is still the sheet presented here.
    if (!presenter || presenter->presentedViewController() != sheet) return;
    presenter->dismissViewControllerAnimatedCompletion(animated);
}

} // namespace tessel::tv
