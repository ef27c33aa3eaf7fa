// Quillgloss, inside a web-content process of the message views.
//
// One MFMailWebProcessPlugInPageController per page (WebKitWebPage) talks to
// Quillon over the page's user messages, one-way both ways:
//   Quillon -> page: "MFMailWebProcessProxy.<call>" (a JSON body), served by
//                    the page's MFMailWebProcessLoadDelegate;
//   page -> Quillon: "MFMailWebProcessDelegate.<call>" (a JSON body).
// The load delegate keeps the named dictionaries Quillon mirrors into the
// page (each a global object of its name for the page scripts), refuses
// remote loads while "externalConstants" says "showRemoteImages" is false,
// adds Range.prototype.text and builds the pasteboard archives of a copied
// selection. Everything runs on the web process's main thread.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include "mail/plugins/quillgloss/rule/mf_remote_content_rule.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillgloss {

// Pasteboard types of a copied selection's attachments (the body of
// "MFMailWebProcessDelegate.webProcessDidWriteToPasteboard").
inline constexpr const char* MFMailTypeIdentifiersAttachmentIDs = "com.corvex.mail.attachment-ids";
inline constexpr const char* MFMailTypeIdentifiersAttachmentImages = "com.corvex.mail.attachment-images";

// JSON text of values and back, through a script context of the bundle's
// own (values are kept as JSON between pages and script contexts).
std::string jsonOfString(const std::string& s);

// One named dictionary of the page: its storage (values as JSON text, the
// null object as "null") and its change callback.
class MFMailWebProcessDictionaryWrapper : public std::enable_shared_from_this<MFMailWebProcessDictionaryWrapper> {
public:
    explicit MFMailWebProcessDictionaryWrapper(std::string name) : name_(std::move(name)) {}
    ~MFMailWebProcessDictionaryWrapper();

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::map<std::string, std::string>& dictionary() const { return storage_; }

    std::optional<std::string> objectForKey(const std::string& key) const;
    // An empty value (nothing) is stored as null.
    void setObjectForKey(const std::string& json, const std::string& key);
    void removeObjectForKey(const std::string& key);
    // The storage becomes `entries`; the callback gets every key of them.
    void setDictionary(const std::vector<std::pair<std::string, std::string>>& entries);
    // Each key takes its value, null removes it; the callback gets the given keys.
    void setValuesForKeysWithDictionary(const std::vector<std::pair<std::string, std::string>>& entries);

    JSCValue* onChangeCallback() const { return onChangeCallback_; }
    void setOnChangeCallback(JSCValue* callback);

    // The script object of this wrapper in `context` (getValue, setValue,
    // removeValueForKey, name, dictionary, onChangeCallback).
    JSCValue* scriptObjectInContext(JSCContext* context);

private:
    void callChangeCallback(const std::vector<std::string>& keys);

    std::string name_;
    std::map<std::string, std::string> storage_;
    JSCValue* onChangeCallback_ = nullptr;
};
using MFMailWebProcessDictionaryWrapperRef = std::shared_ptr<MFMailWebProcessDictionaryWrapper>;

// The page's side of MFMailWebProcessProxy, and its load reports.
class MFMailWebProcessLoadDelegate {
public:
    explicit MFMailWebProcessLoadDelegate(WebKitWebPage* page) : page_(page) {}
    ~MFMailWebProcessLoadDelegate() {
        *alive_ = false;
        if (currentJSContext_) g_object_unref(currentJSContext_);
    }

    // Messages of MFMailWebProcessProxy; false for a name of no call or a
    // body of the wrong form.
    bool receiveProxyMessage(const std::string& name, const std::string& json);
    void setMessageContentScheme(const std::string& scheme) { messageContentScheme_ = scheme; }
    void registerDictionary(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& name);
    void setDictionaryForWebViewDictionaryWithName(const std::vector<std::pair<std::string, std::string>>& entries,
                                                   const std::string& name);
    void setValuesForKeysWithDictionaryForWebViewDictionaryWithName(
        const std::vector<std::pair<std::string, std::string>>& entries, const std::string& name);

    // The request decision: false cancels the request. A redirect
    // (`redirected`) is decided alike but starts no new resource.
    bool willSendRequest(WebKitURIRequest* request, bool redirected);
    void didStartProvisionalLoad() { resourceURLs_.clear(); }
    void didInitiateLoadForResource(const std::string& url) { resourceURLs_.insert(url); }
    void didFinishLoadForResource(const std::string& url) { resourceURLs_.erase(url); }
    void didFailLoadForResource(const std::string& url, const std::string& error);
    void didFinishDocumentLoadForFrame(const std::string& url);
    void didFinishLoadForFrame(const std::string& url);
    void globalObjectIsAvailableForFrame(WebKitFrame* frame);
    // A selection was copied: the two archives, then the report.
    void didCopySelection(const std::string& attachmentIDsJSON, const std::string& attachmentImagesJSON);

    // The mail delegate is gone: nothing more is sent.
    void invalidate() { page_ = nullptr; }
    bool isValid() const { return page_ != nullptr; }
    void sendToMailDelegate(const std::string& call, const std::string& json);

    const std::optional<std::string>& messageContentScheme() const { return messageContentScheme_; }
    MFMailWebProcessDictionaryWrapperRef wrapperNamed(const std::string& name) const;

private:
    void synchronizeGlobalObjectContext();

    WebKitWebPage* page_;
    std::optional<std::string> messageContentScheme_;
    // Requests started since the last provisional load (WebKitGTK gives
    // the page no resource identifiers: a resource is its URL).
    std::multiset<std::string> resourceURLs_;
    // Held: the engine hands out a new wrapper of a frame's context on each
    // request and drops it with the last reference, while a dictionary
    // registered later is published into this one.
    JSCContext* currentJSContext_ = nullptr;
    std::map<std::string, MFMailWebProcessDictionaryWrapperRef> dictionaryWrappers_;
    bool didSynchronize_ = false;
    // Cleared with the delegate: the page's script functions outlive it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class MFMailWebProcessPlugInPageController {
public:
    explicit MFMailWebProcessPlugInPageController(WebKitWebPage* page);
    ~MFMailWebProcessPlugInPageController();
    void invalidate();
    MFMailWebProcessLoadDelegate& loadDelegate() { return *loadDelegate_; }

private:
    WebKitWebPage* page_;
    std::unique_ptr<MFMailWebProcessLoadDelegate> loadDelegate_;
    std::vector<gulong> handlers_;
    gulong worldHandler_ = 0;
};

} // namespace quillgloss
