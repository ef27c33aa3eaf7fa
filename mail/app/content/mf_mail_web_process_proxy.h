// The remote-object protocols between the application and the web-content
// process bundle of a message web view, one-way both ways:
// MFMailWebProcessProxy is the bundle's page object, called by the web view
// dictionary; MFMailWebProcessDelegate is the application's object (the
// content view), called by the bundle. On the wire each call is one message
// of the web view's channel, named "<protocol>.<call>", with a JSON body.
#pragma once

#include <memory>
#include <string>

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

// The bundle page's proxy of `webView`: messages sent over its channel.
MFMailWebProcessProxyRef MFRemoteWebProcessProxyForWebView(const webkit::WebViewRef& webView);

// Gives a message of the page's channel to `delegate`; false (and logged)
// for a name of no delegate call or a body of the wrong form.
bool MFDispatchWebProcessDelegateMessage(MFMailWebProcessDelegate& delegate, const std::string& name,
                                         const std::string& json);

// Property-list values as JSON (data as base64 text, dates as seconds
// since 2001); the bundle reads them so.
std::string MFJSONStringForValue(const prim::Ref<prim::Value>& value);

} // namespace tessel::quillon
