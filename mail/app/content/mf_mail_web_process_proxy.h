// The remote-object protocols between the application and the web-content
// process bundle of a message web view, one-way both ways:
// MFMailWebProcessProxy is the bundle's page object, called by the web view
// dictionary; MFMailWebProcessDelegate is the application's object (the
// content view), called by the bundle. On the wire each call is one message
// of the web view's channel, named "<protocol>.<call>", with a JSON body.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "platform/webkit/webkit.h"

namespace tessel::quillon {

class MFMailWebProcessProxy {
public:
    virtual ~MFMailWebProcessProxy() = default;
    virtual void setMessageContentScheme(const std::string& scheme) = 0;
    virtual void registerDictionaryName(const prim::Ref<prim::Dictionary>& dictionary, const std::string& name) = 0;
    virtual void setDictionaryForWebViewDictionaryWithName(const prim::Ref<prim::Dictionary>& dictionary,
                                                           const std::string& name) = 0;
    // A null value stands for a removed key.
    virtual void setValuesForKeysWithDictionaryForWebViewDictionaryWithName(const prim::Ref<prim::Dictionary>& dictionary,
                                                                            const std::string& name) = 0;
};
using MFMailWebProcessProxyRef = std::shared_ptr<MFMailWebProcessProxy>;

class MFMailWebProcessDelegate {
public:
    virtual ~MFMailWebProcessDelegate() = default;
    virtual void webProcessDidFailLoadingResourceWithURL(const std::string& url) = 0;
    virtual void webProcessDidFinishDocumentLoadForURL(const std::string& url) = 0;
    virtual void webProcessDidFinishLoadForURL(const std::string& url) = 0;
    virtual void webProcessDidBlockLoadingResourceWithURL(const std::string& url) = 0;
    virtual void webProcessDidCreateBrowserContextControllerLoadDelegate() = 0;
    virtual void webProcessDidWriteToPasteboard() = 0;
};

// Pasteboard types of the attachments inside a copied selection: a keyed
// archive of the array of their content IDs, and one of the dictionary of
// content ID to drag-preview record ("isInlineImage" boolean, "center" with
// "x" and "y"). The web process bundle names them alike.
inline constexpr const char* MFMailTypeIdentifiersAttachmentIDs = "com.corvex.mail.attachment-ids";
inline constexpr const char* MFMailTypeIdentifiersAttachmentImages = "com.corvex.mail.attachment-images";

// The bundle page's proxy of `webView`: messages sent over its channel.
MFMailWebProcessProxyRef MFRemoteWebProcessProxyForWebView(const webkit::WebViewRef& webView);

// Gives a message of the page's channel to `delegate`; false (and logged)
// for a name of no delegate call or a body of the wrong form.
// "webProcessDidWriteToPasteboard" carries the pasteboard data the bundle
// built for the copied selection; it is written to the general pasteboard
// (as the engine writes what its editing delegate gives) before the
// delegate hears of it.
bool MFDispatchWebProcessDelegateMessage(MFMailWebProcessDelegate& delegate, const std::string& name,
                                         const std::string& json);

// Writes the pasteboard data of a copied selection, the bundle's body
// {IDs type: [content ID, ...], images type: {content ID: record}}, to the
// general pasteboard as one item of the two keyed archives. A record
// carries "isInlineImage", "center" and, when `images` holds a picture of
// that content ID, "image" (PNG bytes). False (nothing written) for a body
// of the wrong form.
bool MFWritePasteboardDataForSelection(const std::string& json,
                                       const std::map<std::string, std::vector<uint8_t>>& images = {});

// The same for the view the copy happened in: the picture of each copied
// attachment is taken from the view first (the rectangle the bundle gives,
// without the selection's highlight); `done` runs after the write (also
// after a failed one).
void MFWritePasteboardDataForSelectionOfWebView(const webkit::WebViewRef& webView, const std::string& json,
                                                std::function<void()> done);

// Property-list values as JSON (data as base64 text, dates as seconds
// since 2001); the bundle reads them so.
std::string MFJSONStringForValue(const prim::Ref<prim::Value>& value);

} // namespace tessel::quillon
