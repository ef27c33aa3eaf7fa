/*
 * Hands out a URL for a loading context and finds the context again from a URL, through two maps
 * that are filled together. One leads from the context to its URL, the other from the URL's
 * normalised text back to the context. Both hold the context weakly, so a dead pair stays until
 * the next purge, which runs when a URL is asked for or the entries are counted. The public
 * instance methods take the lock; the key and purge helpers do not.
 */
#include "mail/app/content/mf_message_content_url_protocol_registry.h"

#include <atomic>

namespace tessel::quillon {

namespace {
// Numbers the URLs of every registry of the process; it only grows.
std::atomic<uint64_t> urlCounter{0};
} // namespace

const std::shared_ptr<MFMessageContentURLProtocolRegistry>& MFMessageContentURLProtocolRegistry::sharedRegistry() {
    // Allocated once and not deleted, so a loading thread still running at process exit does not
    // meet a destroyed registry.
    static const auto* shared =
        new std::shared_ptr<MFMessageContentURLProtocolRegistry>(std::make_shared<MFMessageContentURLProtocolRegistry>());
    return *shared;
}

std::string MFMessageContentURLProtocolRegistry::key(const gnd::GndURL& url, bool withQuery) {
    // The scheme compares without case; the rest as written.
    std::string scheme = url.scheme();
    for (auto& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string rest = withQuery ? url.resourceSpecifier() : [&] {
        // The scheme and its colon are cut off here, so that both branches give the text after
        // "scheme:". "ABC:7#top" with the query wanted becomes "abc:7".
        auto s = url.absoluteStringWithoutQuery();
        return url.hasScheme() ? s.substr(url.scheme().size() + 1) : s;
    }();
    if (withQuery) {
        auto hash = rest.find('#');
        if (hash != std::string::npos) rest.resize(hash);
    }
    return scheme + ":" + rest;
}

// Call with lock_ held. The storage_ key is rebuilt from the URL before the urls_ entry goes, as
// that entry is the way from a dead context to its key.
void MFMessageContentURLProtocolRegistry::purgeLocked() {
    for (auto it = urls_.begin(); it != urls_.end();) {
        if (it->first.expired()) {
            storage_.erase(key(*it->second, true));
            it = urls_.erase(it);
        } else {
            ++it;
        }
    }
}

gnd::GndURLRef MFMessageContentURLProtocolRegistry::URLForLoadingContextScheme(
    const compose::MFMessageLoadingContextRef& context, std::string_view scheme) {
    if (!context) return nullptr;
    std::lock_guard guard(lock_);
    purgeLocked();
    std::weak_ptr<compose::MFMessageLoadingContext> weak = context;
    // The map orders by ownership, not by address, so a new context at a dead one's address does
    // not find the old URL.
    if (auto it = urls_.find(weak); it != urls_.end()) return it->second;
    gnd::GndURLComponents components;
    components.scheme = std::string(scheme);
    components.path = std::to_string(urlCounter.fetch_add(1));
    auto url = components.URL();
    if (!url) return nullptr; // a scheme that is not one
    urls_.emplace(weak, url);
    storage_[key(*url, true)] = weak;
    return url;
}

compose::MFMessageLoadingContextRef MFMessageContentURLProtocolRegistry::loadingContextForURL(
    const gnd::GndURLRef& url) {
    if (!url) return nullptr;
    std::lock_guard guard(lock_);
    auto it = storage_.find(key(*url, true));
    // The exact text is tried first. "s:7?part=2" misses and is looked up again as "s:7".
    if (it == storage_.end() && url->query()) it = storage_.find(key(*url, false));
    if (it == storage_.end()) return nullptr;
    // The entry may outlive its context until a purge; lock() then gives null.
    return it->second.lock();
}

size_t MFMessageContentURLProtocolRegistry::count() {
    std::lock_guard guard(lock_);
    purgeLocked();
    return urls_.size();
}

} // namespace tessel::quillon
