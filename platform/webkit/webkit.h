// The web engine of the message views, over WebKitGTK 4.1: one process pool
// (WebContext) whose custom URL schemes are answered by the URL protocols
// registered with the URL-loading system (platform/foundation), web views
// with their settings, user scripts, script message handlers, the
// remote-object channel to the web-content process bundle, navigation
// decisions, process-termination reports and PNG snapshots.
//
//   webkit::initialize();                       // GTK on $DISPLAY; false without one
//   webkit::attachGLibToRunLoop();              // WebKit's callbacks come from the main run loop
//   auto pool = webkit::WebContext::create({});
//   pool->registerSchemeForCustomProtocol("x-corvex-msg-load-wk2");
//   webkit::WebViewConfiguration c; c.processPool = pool;
//   auto view = webkit::WebView::create(c, {320, 480});
//   view->loadRequest({url});
//
// Everything here is used on the main thread (the thread whose run loop
// iterates GLib's main context). URL protocols may answer from any thread.
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/gnd_url_protocol.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"

namespace tessel::webkit {

// Starts GTK on the display of $DISPLAY, once; false when there is none.
bool initialize();
bool isInitialized();

// Iterates GLib's default main context from `loop`: its descriptors and its
// next timeout wake the loop, and every pass of the loop dispatches what is
// ready. Once per loop; later calls do nothing.
void attachGLibToRunLoop(runloop::RunLoop& loop = runloop::RunLoop::main());

// The number of processors that are online.
unsigned activeProcessorCount();

struct WebContextConfiguration {
    // The directory of the web-content process bundle (a web extension);
    // none: no bundle is injected.
    std::optional<std::filesystem::path> injectedBundleDirectory;
    // What the bundle's initialisation receives (text), when there is one.
    std::string injectedBundleInitializationData;
    // The most web-content processes the pool should run. WebKitGTK has no
    // limit of its own: the factory groups views (related views share one
    // process) to keep it.
    unsigned maximumProcessCount = 0;
    bool usesUIBackgroundAssertion = false; // no meaning on this engine; kept as asked
};

class WebView;

class WebContext : public std::enable_shared_from_this<WebContext> {
public:
    static std::shared_ptr<WebContext> create(const WebContextConfiguration& configuration);
    ~WebContext();
    const WebContextConfiguration& configuration() const { return configuration_; }
    // Requests of `scheme` from the pages are answered by the URL protocol
    // class that accepts them (GndURLProtocol::protocolClassForRequest);
    // refused with -1002 when none does. Repeated calls are one.
    // With `timeoutInterval` (seconds), each request of the scheme carries it
    // to its protocol and fails with -1001 when the protocol has not answered
    // by then; without, the protocol's own limits hold (WebKitGTK gives a
    // page's requests no time-out of their own).
    void registerSchemeForCustomProtocol(const std::string& scheme, std::optional<double> timeoutInterval = std::nullopt);
    bool isSchemeRegistered(const std::string& scheme) const;
    // The engine's context (WebKitWebContext*).
    void* native() const { return context_; }

private:
    WebContext() = default;
    WebContextConfiguration configuration_;
    void* context_ = nullptr;
    std::vector<std::string> schemes_;
};
using WebContextRef = std::shared_ptr<WebContext>;

struct UserScript {
    std::string source;
    bool injectAtDocumentStart = true;
    bool mainFrameOnly = true;
};

struct WebViewConfiguration {
    WebContextRef processPool;
    bool allowsMetaRefresh = false;
    // Off: the page's own scripts do not run (user scripts still do).
    bool allowsJavaScriptMarkup = false;
    bool attachmentElementsEnabled = true;
    // The keys under which a drag of an attachment element carries, in the
    // data the page gives with the drag, the keyed archive of the dragged
    // attachments' IDs and that of their preview records (by ID:
    // "isInlineImage", "center" "x" "y"); empty: no such data.
    std::string dragAttachmentIDsType;
    std::string dragAttachmentImagesType;
    bool waitsForPaintAfterViewDidMoveToWindow = false;
    bool textAutosizingEnabled = false;
    int selectionGranularity = 1; // by character
    uint64_t dataDetectorTypes = 0;
    bool allowsLinkPreview = true;
    std::vector<UserScript> userScripts;
    // The face of text the page gives no font, and of its sans-serif text;
    // empty keeps the engine's own.
    std::string defaultFontFamily;
    // Shares this view's web-content process.
    std::shared_ptr<WebView> relatedView;
};

struct Size {
    int width = 0, height = 0;
};

enum class WebProcessTerminationReason { Crashed, ExceededMemoryLimit, TerminatedByAPI };

// What a long press found on the page: the engine's hit test at the point
// (link, image) and the element under it (an <attachment> element, its id,
// title and rectangle), as the UI delegate is asked about it.
enum class ActivatedElementType { Unspecified = 0, Link = 1, Image = 2, Attachment = 3 };
struct ActivatedElementInfo {
    ActivatedElementType type = ActivatedElementType::Unspecified;
    std::string URL;   // the link's target or the image's source
    std::string ID;    // the element's id attribute
    std::string title; // its title attribute, else the link's title
    // In the page's viewport coordinates.
    double x = 0, y = 0, width = 0, height = 0;
};

// ---- Dragging (webkit_drag.cpp) ----
// A drag of the page's content: the item providers the engine makes for
// the dragged element, what they represent, and the data the page gave
// with them, as the UI delegate is asked about them.
enum class DragOperation { None = 0, Copy = 1, Move = 16 };

// What a dragged item hands over: representations by type, a suggested
// file name, how it presents itself and data only its own team reads.
struct DragItemProvider {
    struct Representation {
        std::string typeIdentifier;
        bool processOnly = false; // visible to this process only
        std::function<std::vector<uint8_t>()> load;
    };
    std::vector<Representation> representations;
    std::string suggestedName;
    int64_t preferredPresentationStyle = 0;
    std::vector<uint8_t> teamData;
    // What the provider stands for (an attachment, a URL), read back by type.
    std::any object;
};
using DragItemProviderRef = std::shared_ptr<DragItemProvider>;

// An object the dragged item represents: a URL, or text with attributes
// (its characters, attachments as U+FFFC).
struct DragRepresentedObject {
    enum class Kind { URL, AttributedText } kind = Kind::URL;
    std::string value;
};

struct DragSession {
    ActivatedElementInfo element;
    std::vector<DragItemProviderRef> itemProviders;
    int64_t dataOwner = 0; // 0 undefined, 1 unmanaged, 2 managed
    // The delegate's lift preview of each item provider (empty: the
    // engine's own), in the providers' order.
    std::vector<std::any> liftPreviews;
};

// How the view's scrolling behaves, as the caller set it up (see the
// README for what takes effect on this engine).
struct ScrollViewSettings {
    bool scrollsToTop = true;
    bool scrollEnabled = true;
    bool bouncesVertically = true;
    bool clearBackground = false;
    int contentInsetAdjustmentBehavior = 0;
    int indicatorInsetAdjustmentBehavior = 0;
};

class WebView : public std::enable_shared_from_this<WebView> {
public:
    static std::shared_ptr<WebView> create(const WebViewConfiguration& configuration, Size size);
    ~WebView();
    const WebViewConfiguration& configuration() const { return configuration_; }

    void setSize(Size size);
    Size size() const { return size_; }

    // A load of `request` (its time-out is the engine's own).
    void loadRequest(const gnd::GndURLRequest& request);
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    // A page shown in place of `unreachableURL` (which stays the view's URL);
    // an empty base URL: none.
    void loadAlternateHTMLString(const std::string& html, const std::string& baseURL, const std::string& unreachableURL);
    void reload();
    void stopLoading();
    std::string URL() const;
    bool isLoading() const;
    // Loads finished (the main document and its resources) since creation.
    uint64_t finishedLoadCount() const { return finishedLoads_; }

    void addUserScript(const UserScript& script);
    void removeAllUserScripts();
    // Style sheets of the user level, for every frame.
    void addUserStyleSheet(const std::string& css);
    void removeAllUserStyleSheets();
    uint64_t userStyleSheetCount() const { return userStyleSheets_; }
    // The smallest font the page is drawn with (points; 0 none).
    double minimumFontSize() const;
    void setMinimumFontSize(double points);
    // Messages posted by the page's scripts to window.webkit.messageHandlers.<name>,
    // as JSON.
    void addScriptMessageHandler(const std::string& name, std::function<void(const std::string& json)> handler);
    // The result as JSON, or the exception's text.
    void evaluateJavaScript(const std::string& script,
                            std::function<void(std::optional<std::string> json, std::string error)> completion);

    // The remote-object channel to the web-content process bundle: one-way
    // messages (a name and a JSON body). Without a bundle they go nowhere.
    void sendMessageToPage(const std::string& name, const std::string& json);
    void setPageMessageHandler(std::function<void(const std::string& name, const std::string& json)> handler);

    // Asked for every navigation; false cancels it. Without
    // allowsMetaRefresh, a navigation that no load of ours, no user action
    // and no link started (a refresh the page asks for) never happens.
    void setNavigationPolicy(std::function<bool(const std::string& url, bool userInitiated)> policy);
    void setLoadFinishedHandler(std::function<void()> handler);
    void setLoadFailedHandler(std::function<void(const std::string& url, const std::string& error)> handler);
    void setWebProcessTerminatedHandler(std::function<void(WebProcessTerminationReason)> handler);
    // The first paint after a load was committed.
    void setFirstPaintHandler(std::function<void()> handler);
    // The web-content process stopped answering (it still runs).
    void setWebProcessUnresponsiveHandler(std::function<void()> handler);

    // Ends the web-content process; the next load starts a new one.
    void killWebContentProcessAndResetState();
    void setRemoteInspectionName(const std::string& name) { inspectionName_ = name; }
    const std::string& remoteInspectionName() const { return inspectionName_; }

    // What the view shows, written as a PNG file (visible region).
    void takeSnapshotPNG(const std::filesystem::path& path, std::function<void(bool ok, std::string error)> completion);
    // Pictures of parts of what the view shows, from one snapshot of the
    // visible region without the selection's highlight: PNG bytes per
    // rectangle (in the page's viewport coordinates), empty for one that
    // holds no pixel of the view or when there is no snapshot.
    struct SnapshotRect {
        double x = 0, y = 0, width = 0, height = 0;
    };
    void takeSnapshotPNGsOfRects(const std::vector<SnapshotRect>& rects,
                                 std::function<void(std::vector<std::vector<uint8_t>> pngs)> completion);

    // ---- Long presses (webkit_elements.cpp) ----
    // The UI delegate's question for a long-pressed element: true when it
    // showed a sheet of its own. The engine's own menu never shows (it is
    // a GTK pop-up outside the application's views).
    void setShowCustomSheetForElementHandler(std::function<bool(const ActivatedElementInfo&)> handler) {
        customSheetHandler_ = std::move(handler);
    }
    // A long press at a point of the page (viewport coordinates): the
    // engine's context-menu gesture there (a secondary-button press).
    void longPressAtPoint(double x, double y);
    // What the last long press found (none before one was answered).
    const std::optional<ActivatedElementInfo>& lastActivatedElement() const { return lastActivatedElement_; }

    // ---- Dragging (webkit_drag.cpp) ----
    // The UI delegate's hooks for drags of the page's content.
    struct DragDelegate {
        std::function<void(const DragSession&)> sessionWillBegin;
        std::function<void(const DragSession&, DragOperation)> sessionDidEnd;
        // The providers of the dragged item given the engine's own, what it
        // represents and the page's data of the drag; none: the given alone.
        std::function<std::vector<DragItemProviderRef>(const DragItemProviderRef&, const std::vector<DragRepresentedObject>&,
                                                       const prim::Ref<prim::Dictionary>&)>
            adjustedItemProviders;
        std::function<int64_t(const DragSession&)> dataOwner;
        // The previews of an item as it lifts, and as a cancelled drag puts
        // it back (given the engine's own: none here); whatever the
        // delegate answers stands, opaque to the engine (empty: its own).
        std::function<std::any(const DragItemProviderRef&)> previewForLiftingItem;
        std::function<std::any(const DragItemProviderRef&, const std::any&)> previewForCancellingItem;
    };
    void setDragDelegate(DragDelegate delegate) { dragDelegate_ = std::move(delegate); }
    // A drag lifted at a point of the page (viewport coordinates): the
    // engine's element there (a link, an image, an attachment element); a
    // point over nothing draggable starts none. Answered asynchronously.
    void beginDragAtPoint(double x, double y);
    // The finger let go: the session ends with the drop's operation.
    void endDrag(DragOperation operation);
    const std::optional<DragSession>& activeDragSession() const { return dragSession_; }
    // The cancel previews of the last drag that ended cancelled (operation
    // None), one per item provider.
    const std::vector<std::any>& lastCancelPreviews() const { return lastCancelPreviews_; }

    // ---- Scrolling ----
    // Stored and read back; a clear background draws the page over
    // transparent pixels. The rest has nothing to act on here: a message
    // page is drawn whole, never scrolled in its view.
    void setScrollViewSettings(const ScrollViewSettings& settings);
    const ScrollViewSettings& scrollViewSettings() const { return scrollSettings_; }

    // The engine's view (WebKitWebView*).
    void* native() const { return view_; }

private:
    struct ElementSignals;
    friend struct ElementSignals;
    static void connectElementSignals_(WebView& view);
    std::function<bool(const ActivatedElementInfo&)> customSheetHandler_;
    std::optional<std::pair<double, double>> pendingLongPress_;
    std::optional<ActivatedElementInfo> lastActivatedElement_;
    ScrollViewSettings scrollSettings_;
    struct DragSignals;
    friend struct DragSignals;
    void startDragSession_(const ActivatedElementInfo& element);
    DragDelegate dragDelegate_;
    std::optional<DragSession> dragSession_;
    std::vector<std::any> lastCancelPreviews_;
    bool dragPending_ = false;
    uint64_t dragGeneration_ = 0;
    WebView() = default;
    struct Signals;
    friend struct Signals;
    WebViewConfiguration configuration_;
    Size size_;
    void* window_ = nullptr;
    void* view_ = nullptr;
    void* contentManager_ = nullptr;
    std::vector<std::pair<std::string, std::shared_ptr<std::function<void(const std::string&)>>>> handlers_;
    std::function<void(const std::string&, const std::string&)> pageMessageHandler_;
    std::function<bool(const std::string&, bool)> navigationPolicy_;
    std::function<void()> loadFinished_;
    std::function<void(const std::string&, const std::string&)> loadFailed_;
    std::function<void(WebProcessTerminationReason)> terminated_;
    std::function<void()> firstPaint_;
    std::function<void()> unresponsive_;
    bool awaitingFirstPaint_ = false;
    uint64_t userStyleSheets_ = 0;
    // The navigation our last load, reload or HTML load starts.
    std::optional<std::string> expectedNavigation_;
    uint64_t finishedLoads_ = 0;
    std::string inspectionName_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
using WebViewRef = std::shared_ptr<WebView>;

} // namespace tessel::webkit
