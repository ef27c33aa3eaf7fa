// Long presses on the page and the view's scroll settings, over WebKitGTK: a long
// press is the engine's context-menu gesture (a secondary-button press at
// the point); its "context-menu" signal brings the engine's hit test (link,
// image), and a script in a world of our own reads the element under the
// point (WebKitGTK's hit test names no element, id or rectangle).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/log/log.h"
#include "platform/webkit/webkit.h"
#include "platform/webkit/webkit_jsc.h"

namespace tessel::webkit {

namespace {

using detail::numberProperty;
using detail::stringProperty;

// A world apart from the page's scripts, so a page cannot change what it
// reports.
constexpr const char* kElementWorld = "tessel-activated-element";

// The element under a point: the attachment element it is in, else the
// link or image, else the element itself.
std::string elementScript(double x, double y) {
    return "(function(x,y){var e=document.elementFromPoint(x,y);if(!e)return null;"
           "var t=e.closest('attachment')||e.closest('a[href]')||e.closest('img')||e;"
           "var r=t.getBoundingClientRect();"
           "return {tag:t.tagName.toLowerCase(),id:t.id||'',title:t.getAttribute('title')||'',"
           "x:r.x,y:r.y,width:r.width,height:r.height};})(" +
           std::to_string(x) + "," + std::to_string(y) + ")";
}

GdkDevice* pointerDevice() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// A secondary-button event of the pointer at a point of `widget`, as the
// window system would deliver it.
GdkEvent* pointerEvent(GdkEventType type, GtkWidget* widget, double x, double y) {
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkEvent* event = gdk_event_new(type);
    int rootX = 0, rootY = 0;
    if (window) gdk_window_get_root_coords(window, static_cast<int>(x), static_cast<int>(y), &rootX, &rootY);
    event->button.window = window ? GDK_WINDOW(g_object_ref(window)) : nullptr;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = rootX;
    event->button.y_root = rootY;
    event->button.button = GDK_BUTTON_SECONDARY;
    if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON3_MASK;
    if (auto* device = pointerDevice()) {
        gdk_event_set_device(event, device);
        gdk_event_set_source_device(event, device);
    }
    return event;
}

struct ElementQuery {
    std::weak_ptr<WebView> view;
    ActivatedElementInfo hit;
};

} // namespace

struct WebView::ElementSignals {
    static void elementFound(GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<ElementQuery> query(static_cast<ElementQuery*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (error) {
            detail::engineLog().error("#WebView no element under the long press: %{public}s", error->message);
            g_error_free(error);
        }
        auto self = query->view.lock();
        ActivatedElementInfo info = query->hit;
        if (value && jsc_value_is_object(value)) {
            // An attachment element is one whatever the engine's hit test said.
            if (stringProperty(value, "tag") == "attachment") info.type = ActivatedElementType::Attachment;
            info.ID = stringProperty(value, "id");
            if (info.title.empty()) info.title = stringProperty(value, "title");
            info.x = numberProperty(value, "x");
            info.y = numberProperty(value, "y");
            info.width = numberProperty(value, "width");
            info.height = numberProperty(value, "height");
        }
        if (value) g_object_unref(value);
        if (!self) return;
        self->lastActivatedElement_ = info;
        if (self->customSheetHandler_) self->customSheetHandler_(info);
    }

    static gboolean contextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* result, gpointer data) {
        auto* self = static_cast<WebView*>(data);
        // The engine's own menu is a GTK pop-up outside the views: never shown.
        if (!self->pendingLongPress_) return TRUE;
        const auto [x, y] = *self->pendingLongPress_;
        self->pendingLongPress_.reset();
        auto* query = new ElementQuery{self->weak_from_this(), {}};
        if (webkit_hit_test_result_context_is_link(result)) {
            query->hit.type = ActivatedElementType::Link;
            const char* uri = webkit_hit_test_result_get_link_uri(result);
            const char* title = webkit_hit_test_result_get_link_title(result);
            query->hit.URL = uri ? uri : "";
            query->hit.title = title ? title : "";
        } else if (webkit_hit_test_result_context_is_image(result)) {
            query->hit.type = ActivatedElementType::Image;
            const char* uri = webkit_hit_test_result_get_image_uri(result);
            query->hit.URL = uri ? uri : "";
        }
        const std::string script = elementScript(x, y);
        webkit_web_view_evaluate_javascript(static_cast<WebKitWebView*>(self->view_), script.c_str(),
                                            static_cast<gssize>(script.size()), kElementWorld, nullptr, nullptr,
                                            elementFound, query);
        return TRUE;
    }
};

void WebView::connectElementSignals_(WebView& v) {
    auto* view = static_cast<WebKitWebView*>(v.view_);
    g_signal_connect(view, "context-menu", G_CALLBACK(ElementSignals::contextMenu), &v);
}

void WebView::longPressAtPoint(double x, double y) {
    auto* widget = GTK_WIDGET(view_);
    if (!gtk_widget_get_realized(widget)) return;
    pendingLongPress_ = std::make_pair(x, y);
    GdkEvent* press = pointerEvent(GDK_BUTTON_PRESS, widget, x, y);
    gtk_main_do_event(press);
    gdk_event_free(press);
    GdkEvent* release = pointerEvent(GDK_BUTTON_RELEASE, widget, x, y);
    gtk_main_do_event(release);
    gdk_event_free(release);
}

void WebView::setScrollViewSettings(const ScrollViewSettings& settings) {
    scrollSettings_ = settings;
    // Clear: what the page leaves unpainted shows what lies under the view.
    GdkRGBA background = settings.clearBackground ? GdkRGBA{0, 0, 0, 0} : GdkRGBA{1, 1, 1, 1};
    webkit_web_view_set_background_color(static_cast<WebKitWebView*>(view_), &background);
}

} // namespace tessel::webkit
