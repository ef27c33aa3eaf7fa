// Drags of the page's content, over WebKitGTK: a drag lifted at a point is
// of the draggable element there (an attachment element, a link, an
// image), found by a script in a world of our own as long presses find
// theirs (WebKitGTK's own drags start only from a pointer held on the
// window system, which the application's views never hand the engine).
// The engine makes the item's provider, what it represents and the page's
// data of the drag, and asks the UI delegate about them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/log/log.h"
#include "platform/webkit/webkit.h"
#include "platform/webkit/webkit_jsc.h"

namespace tessel::webkit {

namespace {

using detail::numberProperty;
using detail::stringProperty;

constexpr const char* kDragWorld = "tessel-drag";

// The draggable element under a point, with the URL it stands for.
std::string dragScript(double x, double y) {
    return "(function(x,y){var e=document.elementFromPoint(x,y);if(!e)return null;"
           "var t=e.closest('attachment')||e.closest('a[href]')||e.closest('img');if(!t)return null;"
           "var r=t.getBoundingClientRect();var tag=t.tagName.toLowerCase();"
           "var u=tag=='a'?t.getAttribute('href'):tag=='img'?t.getAttribute('src'):'';"
           "return {tag:tag,id:t.id||'',title:t.getAttribute('title')||'',url:u||'',"
           "x:r.x,y:r.y,width:r.width,height:r.height};})(" +
           std::to_string(x) + "," + std::to_string(y) + ")";
}

struct DragQuery {
    std::weak_ptr<WebView> view;
    uint64_t generation = 0;
};

} // namespace

struct WebView::DragSignals {
    static void elementFound(GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<DragQuery> query(static_cast<DragQuery*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (error) {
            detail::engineLog().error("#WebView no element under the drag: %{public}s", error->message);
            g_error_free(error);
        }
        auto self = query->view.lock();
        // A finger let go (or a later lift) since: this one lifts nothing.
        const bool current = self && self->dragPending_ && self->dragGeneration_ == query->generation;
        if (current) self->dragPending_ = false;
        if (!current || !value || !jsc_value_is_object(value)) {
            if (value) g_object_unref(value);
            return;
        }
        ActivatedElementInfo element;
        const std::string tag = stringProperty(value, "tag");
        element.type = tag == "attachment" ? ActivatedElementType::Attachment
                       : tag == "a"        ? ActivatedElementType::Link
                                           : ActivatedElementType::Image;
        element.ID = stringProperty(value, "id");
        element.title = stringProperty(value, "title");
        element.URL = stringProperty(value, "url");
        element.x = numberProperty(value, "x");
        element.y = numberProperty(value, "y");
        element.width = numberProperty(value, "width");
        element.height = numberProperty(value, "height");
        g_object_unref(value);
        self->startDragSession_(element);
    }
};

void WebView::startDragSession_(const ActivatedElementInfo& element) {
    // The engine's own provider: the element's URL (an attachment element
    // has none), named by its title.
    auto given = std::make_shared<DragItemProvider>();
    given->suggestedName = element.title;
    if (!element.URL.empty()) {
        const std::string url = element.URL;
        given->representations.push_back({"public.url", false, [url] { return std::vector<uint8_t>(url.begin(), url.end()); }});
        given->object = url;
    }
    std::vector<DragRepresentedObject> represented;
    if (!element.URL.empty()) represented.push_back({DragRepresentedObject::Kind::URL, element.URL});
    // The page's data of a dragged attachment element: its ID and its
    // preview record, each a keyed archive.
    auto additional = prim::Dictionary::make();
    if (element.type == ActivatedElementType::Attachment && !element.ID.empty() &&
        !configuration_.dragAttachmentIDsType.empty() && !configuration_.dragAttachmentImagesType.empty()) {
        auto ids = prim::Array::make();
        ids->append(element.ID);
        auto record = prim::Dictionary::make();
        record->set("isInlineImage", false);
        auto center = prim::Dictionary::make();
        center->set("x", element.x + element.width / 2);
        center->set("y", element.y + element.height / 2);
        record->set("center", center);
        auto records = prim::Dictionary::make();
        records->set(element.ID, record);
        auto idArchive = gnd::GndKeyedArchiver::archivedData(*ids);
        auto recordArchive = gnd::GndKeyedArchiver::archivedData(*records);
        if (idArchive && recordArchive) {
            additional->set(configuration_.dragAttachmentIDsType, prim::Data::make(*idArchive));
            additional->set(configuration_.dragAttachmentImagesType, prim::Data::make(*recordArchive));
        }
    }
    DragSession session;
    session.element = element;
    if (dragDelegate_.adjustedItemProviders)
        session.itemProviders = dragDelegate_.adjustedItemProviders(given, represented, additional);
    if (session.itemProviders.empty()) session.itemProviders = {given};
    if (dragDelegate_.dataOwner) session.dataOwner = dragDelegate_.dataOwner(session);
    for (const auto& provider : session.itemProviders)
        session.liftPreviews.push_back(dragDelegate_.previewForLiftingItem ? dragDelegate_.previewForLiftingItem(provider)
                                                                           : std::any());
    dragSession_ = session;
    if (dragDelegate_.sessionWillBegin) dragDelegate_.sessionWillBegin(*dragSession_);
}

void WebView::beginDragAtPoint(double x, double y) {
    if (dragSession_ || dragPending_) return;
    dragPending_ = true;
    const std::string script = dragScript(x, y);
    webkit_web_view_evaluate_javascript(static_cast<WebKitWebView*>(view_), script.c_str(),
                                        static_cast<gssize>(script.size()), kDragWorld, nullptr, nullptr,
                                        DragSignals::elementFound, new DragQuery{weak_from_this(), ++dragGeneration_});
}

void WebView::endDrag(DragOperation operation) {
    // A finger let go before the element was found lifts nothing.
    dragPending_ = false;
    ++dragGeneration_;
    if (!dragSession_) return;
    const DragSession session = std::move(*dragSession_);
    dragSession_.reset();
    if (operation == DragOperation::None) {
        // Each item goes back; the engine has no preview of its own to offer.
        lastCancelPreviews_.clear();
        for (const auto& provider : session.itemProviders)
            lastCancelPreviews_.push_back(dragDelegate_.previewForCancellingItem
                                              ? dragDelegate_.previewForCancellingItem(provider, std::any())
                                              : std::any());
    }
    if (dragDelegate_.sessionDidEnd) dragDelegate_.sessionDidEnd(session, operation);
}

} // namespace tessel::webkit
