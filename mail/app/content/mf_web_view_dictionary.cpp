/*
 * Keeps string-keyed values locally and mirrors them to a web process under a JavaScript name.
 * Each mutator changes storage_ first, notes what changed and then calls synchronize, which sends
 * either the changed keys or, after a wholesale replacement, the full contents. Until a proxy is
 * registered synchronize sends nothing and the notes pile up.
 */
#include "mail/app/content/mf_web_view_dictionary.h"

#include <cstdio>

#include "mail/app/content/mf_message_content_url_protocol.h"

namespace tessel::quillon {

std::vector<std::string> MFWebViewDictionary::allKeys() const {
    std::vector<std::string> out;
    for (const auto& k : storage_->keys())
        if (auto s = prim::cast<prim::String>(k)) out.push_back(s->value());
    return out;
}

std::vector<std::string> MFWebViewDictionary::allKeysForObject(const prim::Ref<prim::Value>& object) const {
    std::vector<std::string> out;
    if (!object) return out;
    for (const auto& key : allKeys()) {
        auto v = storage_->get(key);
        if (v && v->isEqual(*object)) out.push_back(key);
    }
    return out;
}

std::vector<prim::Ref<prim::Value>> MFWebViewDictionary::allValues() const {
    std::vector<prim::Ref<prim::Value>> out;
    for (const auto& key : allKeys()) out.push_back(storage_->get(key));
    return out;
}

// The result matches keys in length and order, so answers can be paired by index; a missing key
// gets the marker.
std::vector<prim::Ref<prim::Value>> MFWebViewDictionary::objectsForKeysNotFoundMarker(
    const std::vector<std::string>& keys, const prim::Ref<prim::Value>& marker) const {
    std::vector<prim::Ref<prim::Value>> out;
    for (const auto& k : keys) {
        auto v = storage_->get(k);
        out.push_back(v ? v : marker);
    }
    return out;
}

void MFWebViewDictionary::enumerateKeysAndObjects(
    const std::function<void(const std::string&, const prim::Ref<prim::Value>&, bool&)>& fn) const {
    bool stop = false;
    // allKeys returns a copy, so fn may change the dictionary during the walk; a key removed
    // meanwhile arrives with a null value.
    for (const auto& key : allKeys()) {
        fn(key, storage_->get(key), stop);
        if (stop) break;
    }
}

bool MFWebViewDictionary::isEqualToDictionary(const MFWebViewDictionary& other) const {
    if (&other == this) return true;
    return storage_->isEqual(*other.storage_);
}

std::string MFWebViewDictionary::description() const {
    auto contents = storage_->description();
    auto first = contents.find_first_not_of(" \t\r\n");
    auto last = contents.find_last_not_of(" \t\r\n");
    contents = first == std::string::npos ? std::string() : contents.substr(first, last - first + 1);
    char address[32];
    snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<MFWebViewDictionary: " + std::string(address) + "> jsName='" + javascriptName_ + "' => " + contents;
}

void MFWebViewDictionary::setObjectForKey(prim::Ref<prim::Value> object, const std::string& key) {
    if (!object) return removeObjectForKey(key);
    storage_->set(key, std::move(object));
    changedKeys_.insert(key);
    synchronize();
}

void MFWebViewDictionary::removeObjectForKey(const std::string& key) {
    storage_->remove(key);
    changedKeys_.insert(key);
    synchronize();
}

void MFWebViewDictionary::removeObjectsForKeys(const std::vector<std::string>& keys) {
    for (const auto& k : keys) {
        storage_->remove(k);
        changedKeys_.insert(k);
    }
    synchronize();
}

// Merges into the present contents. A Null value removes its key, the same way a removal is
// written in the messages synchronize sends.
void MFWebViewDictionary::setValuesForKeysWithDictionary(const prim::Dictionary& values) {
    for (const auto& key : values.keys()) {
        auto k = prim::cast<prim::String>(key);
        if (!k) continue;
        auto v = values.get(*key);
        if (!v || prim::cast<prim::Null>(v)) storage_->remove(k->value());
        else storage_->set(k->value(), v);
        changedKeys_.insert(k->value());
    }
    // One call after the loop puts all the changes in one message.
    synchronize();
}

// The entries go into a new dictionary, leaving out keys that are not strings; adding or removing
// keys in contents later has no effect here.
void MFWebViewDictionary::setDictionary(const prim::Dictionary& contents) {
    storage_ = prim::Dictionary::make();
    for (const auto& key : contents.keys())
        if (auto k = prim::cast<prim::String>(key)) storage_->set(k->value(), contents.get(*key));
    // No single keys are noted: entries that vanished are not in the new storage, so a message of
    // changed keys could not name them.
    requiresResynchronization_ = true;
    synchronize();
}

void MFWebViewDictionary::removeAllObjects() {
    storage_->clear();
    requiresResynchronization_ = true;
    synchronize();
}

void MFWebViewDictionary::registerWithWebViewJavascriptName(const webkit::WebViewRef& webView, const std::string& name) {
    registerWithProxyJavascriptName(MFRemoteWebProcessProxyForWebView(webView), name);
}

// A null proxy stops the mirroring but leaves the contents and the name in place.
void MFWebViewDictionary::registerWithProxyJavascriptName(MFMailWebProcessProxyRef proxy, const std::string& name) {
    javascriptName_ = name;
    webProcessProxy_ = std::move(proxy);
    if (!webProcessProxy_) return;
    webProcessProxy_->setMessageContentScheme(MFMessageContentURLProtocol::scheme());
    webProcessProxy_->registerDictionaryName(storage_, javascriptName_);
}

void MFWebViewDictionary::synchronize() {
    // changedKeys_ stays filled: with "a" set before registration and "b" after it, the first
    // message carries both.
    if (!webProcessProxy_) return; // the registration sends everything
    if (requiresResynchronization_) {
        webProcessProxy_->setDictionaryForWebViewDictionaryWithName(storage_, javascriptName_);
        requiresResynchronization_ = false;
        // The full contents already cover the noted keys.
        changedKeys_.clear();
        return;
    }
    auto changed = prim::Dictionary::make();
    for (const auto& key : changedKeys_) {
        auto v = storage_->get(key);
        // A key no longer in storage_ goes out as Null: removing "a" sends {a: Null}, so the other
        // side learns of the removal.
        changed->set(key, v ? v : prim::Ref<prim::Value>(prim::Null::get()));
    }
    changedKeys_.clear();
    webProcessProxy_->setValuesForKeysWithDictionaryForWebViewDictionaryWithName(changed, javascriptName_);
}

} // namespace tessel::quillon
