// MFWKWebViewFactory: makes every message web view alike, in one shared
// pool of web-content processes (the web engine's context, with the
// Quillgloss bundle injected when the application has it), and keeps up to
// 3 spare views made ahead of the first message. Views are grouped so that
// no more than the pool's maximum of web-content processes run: while
// there are fewer groups than the maximum a view starts a group (its own
// process), later ones join the groups in turn (they share its process).
// Without a display (the web engine not started) it makes no views.
// Main thread.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/webkit/webkit.h"

namespace tessel::quillon {

// The face message bodies are drawn in: the interface's.
inline constexpr const char* kMessageBodyFontFamily = "Inter";

class MFWKWebViewFactory {
public:
    static MFWKWebViewFactory& sharedWebViewFactory();
    MFWKWebViewFactory();
    ~MFWKWebViewFactory();

    // Fills the spare queue with 3 views, once per factory.
    void preallocateWebViews();
    // A spare view when there is one, else a new one; null without a display.
    webkit::WebViewRef webView();
    // Made on first use; null without a display.
    webkit::WebContextRef processPool();

    // max(processors, 2).
    static unsigned maximumProcessCountForProcessorCount(unsigned processors) { return processors < 2 ? 2 : processors; }
    unsigned maximumProcessCount() const { return maximumProcessCountForProcessorCount(webkit::activeProcessorCount()); }
    // Spare views held now; none: no queue (before pre-allocation, after a memory warning).
    std::optional<size_t> preallocatedWebViewCount() const;
    // Groups of living views (one web-content process each).
    size_t webProcessGroupCount();
    // The scripts every new view gets (the injected conversation scripts).
    void setUserScripts(std::vector<webkit::UserScript> scripts) { userScripts_ = std::move(scripts); }

    void _didReceiveMemoryWarning();

private:
    webkit::WebViewRef _instantiateWebView();
    static constexpr size_t kPreallocatedCapacity = 3;

    std::optional<std::deque<webkit::WebViewRef>> preallocatedWebViews_;
    bool preallocated_ = false;
    webkit::WebContextRef processPool_;
    std::vector<std::vector<std::weak_ptr<webkit::WebView>>> groups_;
    size_t nextGroup_ = 0;
    std::vector<webkit::UserScript> userScripts_;
};

} // namespace tessel::quillon
