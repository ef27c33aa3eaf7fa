/*
 * Keeps the process-wide list of protocol classes and picks one for a request, builds the errors
 * that loads fail with, and gathers one load's answer in a client that can be waited on.
 * Registration and lookup share a mutex-guarded list. The collecting client's callbacks write into
 * one Answer under its own mutex, and only a finish or a failure wakes waitForAnswer, so answer()
 * and text() may see part of a body before that.
 */
#include "platform/foundation/gnd_url_protocol.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace tessel::gnd {

namespace {

struct Registry {
    std::mutex mu;
    std::vector<GndURLProtocol::ClassRef> classes; // in registration order
};

Registry& registry() {
    static Registry* r = new Registry; // used by loader threads until exit
    return *r;
}

} // namespace

// A null URL leaves the info dictionary empty. Codes without a text of their own share the last
// one: GndURLErrorTimedOut reads "URL loading failed", so callers must tell errors apart by code.
prim::Ref<prim::Error> GndURLError(int64_t code, const GndURLRef& failingURL) {
    auto info = prim::Dictionary::make();
    if (failingURL)
        info->set(GndURLErrorFailingURLStringErrorKey, prim::String::make(failingURL->absoluteString()));
    const char* text = code == GndURLErrorCancelled ? "cancelled"
                       : code == GndURLErrorResourceUnavailable ? "resource unavailable"
                       : code == GndURLErrorUnsupportedURL      ? "unsupported URL"
                                                                : "URL loading failed";
    return prim::makeError(GndURLErrorDomain, code, text, info);
}

void GndURLProtocol::registerClass(ClassRef cls) {
    if (!cls) return;
    auto& r = registry();
    std::lock_guard lock(r.mu);
    // The first registration keeps its place; to replace a class, unregister its name first, and
    // the new one then goes last in the list and is asked first.
    for (const auto& c : r.classes)
        if (c->name == cls->name) return;
    r.classes.push_back(std::move(cls));
}

void GndURLProtocol::unregisterClass(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    std::erase_if(r.classes, [&](const ClassRef& c) { return c->name == name; });
}

bool GndURLProtocol::isRegistered(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    return std::any_of(r.classes.begin(), r.classes.end(), [&](const ClassRef& c) { return c->name == name; });
}

GndURLProtocol::ClassRef GndURLProtocol::protocolClassForRequest(const GndURLRequest& request) {
    // The copied references keep each class alive through its check, even if another thread
    // unregisters it meanwhile.
    std::vector<ClassRef> classes;
    {
        auto& r = registry();
        std::lock_guard lock(r.mu);
        classes = r.classes;
    }
    // Asked outside the lock: a class's check may take locks of its own.
    for (auto it = classes.rbegin(); it != classes.rend(); ++it)
        if ((*it)->canInitWithRequest && (*it)->canInitWithRequest(request)) return *it;
    return nullptr;
}

void GndURLCollectingClient::didReceiveResponse(GndURLProtocol&, const GndURLResponse& response,
                                                GndURLCacheStoragePolicy policy) {
    std::lock_guard lock(mu_);
    ++answer_.calls;
    answer_.hasResponse = true;
    answer_.response = response;
    answer_.policy = policy;
}

// Appends without waking the waiter, since more data cannot end the wait.
void GndURLCollectingClient::didLoadData(GndURLProtocol&, const std::vector<uint8_t>& data) {
    std::lock_guard lock(mu_);
    ++answer_.calls;
    answer_.data.insert(answer_.data.end(), data.begin(), data.end());
}

void GndURLCollectingClient::didFinishLoading(GndURLProtocol&) {
    {
        std::lock_guard lock(mu_);
        ++answer_.calls;
        answer_.finished = true;
    }
    cv_.notify_all();
}

void GndURLCollectingClient::didFailWithError(GndURLProtocol&, const prim::Ref<prim::Error>& error) {
    {
        std::lock_guard lock(mu_);
        ++answer_.calls;
        answer_.error = error;
    }
    cv_.notify_all();
}

// The condition is tested before sleeping, so an answer that came before this call returns true at
// once. False means the time ran out.
bool GndURLCollectingClient::waitForAnswer(double seconds) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                        [&] { return answer_.finished || answer_.error; });
}

GndURLCollectingClient::Answer GndURLCollectingClient::answer() const {
    std::lock_guard lock(mu_);
    return answer_;
}

std::string GndURLCollectingClient::text() const {
    std::lock_guard lock(mu_);
    return std::string(answer_.data.begin(), answer_.data.end());
}

} // namespace tessel::gnd
