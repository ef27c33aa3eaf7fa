#include "mail/app/content/mf_wk_web_view_factory.h"

#include <filesystem>

#include "mail/app/content/mf_content_id_url_protocol.h"
#include "mail/app/content/mf_mail_web_process_proxy.h"
#include "mail/app/content/mf_message_content_url_protocol.h"
#include "mail/app/content/mf_user_script_library.h"
#include "mail/app/model/mail_app_notifications.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {
// Seconds a load of a message part may take.
constexpr double kMailResourceTimeoutInterval = 300;

const log::Logger& factoryLog() {
    static const log::Logger logger("com.corvex.quillon", "WebViewFactory");
    return logger;
}
} // namespace

MFWKWebViewFactory& MFWKWebViewFactory::sharedWebViewFactory() {
    static auto* shared = new MFWKWebViewFactory; // used by every message view until exit
    return *shared;
}

MFWKWebViewFactory::MFWKWebViewFactory() {
    gnd::GndNotificationCenter::defaultCenter().addObserver(
        this, MailApplicationMemoryWarningNotification, nullptr,
        [this](const gnd::GndNotification&) { _didReceiveMemoryWarning(); });
    // The classes register with the URL-loading system on first use.
    MFMessageContentURLProtocol::protocolClass();
    MFMessageContentURLProtocol::registry();
    MFContentIDURLProtocol::protocolClass();
    // Every message view runs the conversation scripts.
    userScripts_ = MFUserScriptLibrary::userScripts();
}

MFWKWebViewFactory::~MFWKWebViewFactory() { gnd::GndNotificationCenter::defaultCenter().removeObserver(this); }

webkit::WebContextRef MFWKWebViewFactory::processPool() {
    if (processPool_ || !webkit::isInitialized()) return processPool_;
    webkit::WebContextConfiguration c;
    const auto bundle = gnd::GndBundle::mainBundle().bundlePath() / "PlugIns" / "Quillgloss.bundle";
    std::error_code ec;
    if (std::filesystem::is_directory(bundle, ec)) c.injectedBundleDirectory = bundle;
    else factoryLog().notice("#WebViewLoading no web process bundle at %{public}s: pages get no constants", bundle.string());
    c.usesUIBackgroundAssertion = false;
    c.maximumProcessCount = maximumProcessCount();
    processPool_ = webkit::WebContext::create(c);
    // Requests of these schemes from the pages reach our URL protocols. The
    // message's own parts (by content ID) may take as long as the mail
    // engine needs to fetch them: 300 s, as the web process bundle asks of
    // every mail resource load.
    processPool_->registerSchemeForCustomProtocol(mail::MFContentIDScheme, kMailResourceTimeoutInterval);
    processPool_->registerSchemeForCustomProtocol(MFMessageContentURLProtocol::scheme());
    return processPool_;
}

size_t MFWKWebViewFactory::webProcessGroupCount() {
    for (auto& g : groups_) std::erase_if(g, [](const auto& w) { return w.expired(); });
    std::erase_if(groups_, [](const auto& g) { return g.empty(); });
    return groups_.size();
}

webkit::WebViewRef MFWKWebViewFactory::_instantiateWebView() {
    auto pool = processPool();
    if (!pool) return nullptr;
    webkit::WebViewConfiguration c;
    c.processPool = pool;
    c.allowsMetaRefresh = false;
    c.allowsJavaScriptMarkup = false;
    c.attachmentElementsEnabled = true;
    // A dragged attachment element carries its ID and preview record as a
    // copied selection does.
    c.dragAttachmentIDsType = MFMailTypeIdentifiersAttachmentIDs;
    c.dragAttachmentImagesType = MFMailTypeIdentifiersAttachmentImages;
    c.waitsForPaintAfterViewDidMoveToWindow = false;
    c.dataDetectorTypes = ~uint64_t(0);
    c.selectionGranularity = 1;
    c.textAutosizingEnabled = false;
    c.allowsLinkPreview = true;
    c.userScripts = userScripts_;
    // Bodies read in the interface's face (TouchViews draws its text in
    // Inter), not in the engine's default one.
    c.defaultFontFamily = kMessageBodyFontFamily;
    size_t group;
    if (webProcessGroupCount() < maximumProcessCount()) {
        group = groups_.size();
        groups_.emplace_back();
    } else {
        group = nextGroup_++ % groups_.size();
        c.relatedView = groups_[group].front().lock();
    }
    // A view has no size until the content view lays it out; one the width
    // of a phone keeps the engine painting.
    auto view = webkit::WebView::create(c, {320, 480});
    // The conversation scrolls, not the message: no scrolling of its own,
    // no bounce, no scroll to top; the page over what lies under it.
    webkit::ScrollViewSettings scroll;
    scroll.scrollsToTop = false;
    scroll.scrollEnabled = false;
    scroll.bouncesVertically = false;
    scroll.clearBackground = true;
    scroll.contentInsetAdjustmentBehavior = 2; // never
    scroll.indicatorInsetAdjustmentBehavior = 1;
    view->setScrollViewSettings(scroll);
    groups_[group].push_back(view);
    return view;
}

void MFWKWebViewFactory::preallocateWebViews() {
    if (preallocated_) return;
    preallocated_ = true;
    preallocatedWebViews_.emplace();
    for (size_t i = 0; i < kPreallocatedCapacity; ++i)
        if (auto v = _instantiateWebView()) preallocatedWebViews_->push_back(std::move(v));
    factoryLog().info("#WebViewLoading pre-allocated %lu web views", static_cast<unsigned long>(preallocatedWebViews_->size()));
}

webkit::WebViewRef MFWKWebViewFactory::webView() {
    if (preallocatedWebViews_ && !preallocatedWebViews_->empty()) {
        auto v = preallocatedWebViews_->front();
        preallocatedWebViews_->pop_front();
        return v;
    }
    return _instantiateWebView();
}

std::optional<size_t> MFWKWebViewFactory::preallocatedWebViewCount() const {
    if (!preallocatedWebViews_) return std::nullopt;
    return preallocatedWebViews_->size();
}

void MFWKWebViewFactory::_didReceiveMemoryWarning() {
    // The spares go for good: pre-allocation never runs again.
    preallocatedWebViews_.reset();
    preallocated_ = true;
}

} // namespace tessel::quillon
