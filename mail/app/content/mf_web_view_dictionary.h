// MFWebViewDictionary: the constants of one message web view, mirrored into
// its page by the web-content process bundle under a script name
// ("externalConstants"). Every change is sent at once: only the changed
// keys, or the whole contents after it was replaced or emptied (and at
// creation). Before registration changes are kept and sent with it.
// Main thread.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/content/mf_mail_web_process_proxy.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

class MFWebViewDictionary {
public:
    MFWebViewDictionary() = default;
    explicit MFWebViewDictionary(size_t /*capacity*/) {}

    // Reading, from the storage.
    size_t count() const { return storage_->size(); }
    prim::Ref<prim::Value> objectForKey(const std::string& key) const { return storage_->get(key); }
    prim::Ref<prim::Value> operator[](const std::string& key) const { return objectForKey(key); }
    std::vector<std::string> allKeys() const;
    std::vector<std::string> allKeysForObject(const prim::Ref<prim::Value>& object) const;
    std::vector<prim::Ref<prim::Value>> allValues() const;
    std::vector<prim::Ref<prim::Value>> objectsForKeysNotFoundMarker(const std::vector<std::string>& keys,
                                                                     const prim::Ref<prim::Value>& marker) const;
    void enumerateKeysAndObjects(const std::function<void(const std::string&, const prim::Ref<prim::Value>&, bool& stop)>& fn) const;
    size_t hash() const { return storage_->hash(); }
    bool isEqualToDictionary(const MFWebViewDictionary& other) const;
    bool isEqualToDictionary(const prim::Dictionary& other) const { return storage_->isEqual(other); }
    // "<MFWebViewDictionary: 0x…> jsName='…' => {…}"
    std::string description() const;

    // Changing: each change is synchronized at once.
    void setObjectForKey(prim::Ref<prim::Value> object, const std::string& key);
    void removeObjectForKey(const std::string& key);
    void removeObjectsForKeys(const std::vector<std::string>& keys);
    void setValuesForKeysWithDictionary(const prim::Dictionary& values);
    // Replace or empty the whole contents: the next update sends them all.
    void setDictionary(const prim::Dictionary& contents);
    void removeAllObjects();

    // Takes the web view's bundle proxy, names the content scheme to it and
    // registers the whole storage under `name`.
    void registerWithWebViewJavascriptName(const webkit::WebViewRef& webView, const std::string& name);
    // The same over a given proxy (a web view's, or a test's).
    void registerWithProxyJavascriptName(MFMailWebProcessProxyRef proxy, const std::string& name);
    void synchronize();
    const std::string& javascriptName() const { return javascriptName_; }
    bool requiresResynchronization() const { return requiresResynchronization_; }
    const std::set<std::string>& changedKeys() const { return changedKeys_; }

private:
    prim::Ref<prim::Dictionary> storage_ = prim::Dictionary::make();
    std::set<std::string> changedKeys_;
    bool requiresResynchronization_ = true;
    MFMailWebProcessProxyRef webProcessProxy_;
    std::string javascriptName_;
};

} // namespace tessel::quillon
