/*
 * Serves the parts of a message to its own page by content ID. A request is accepted when its URL
 * names an ID and its main document is a content URL that still resolves to a loading context.
 * startLoading looks that context up again and observes its load events; the first event, or a
 * stop, settles the request through answer(), which reports to the client once.
 */
#include "mail/app/content/mf_content_id_url_protocol.h"

#include "mail/app/content/mf_message_content_url_protocol.h"

namespace tessel::quillon {

std::string MFContentIDURLProtocol::contentIDForURL(const gnd::GndURL& url) {
    if (!gnd::GndEqualsIgnoringASCIICase(url.scheme(), scheme())) return {};
    auto decoded = gnd::GndPercentDecode(url.resourceSpecifier());
    if (!decoded) return {};
    std::string id = *decoded;
    // The brackets go as a pair or not at all: "<a@b>" gives "a@b", "<a@b" stays as it is. "<>"
    // gives an empty ID, which canInitWithRequest refuses.
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    return id;
}

bool MFContentIDURLProtocol::canInitWithRequest(const gnd::GndURLRequest& request) {
    if (!request.URL || contentIDForURL(*request.URL).empty() || !request.mainDocumentURL) return false;
    if (!gnd::GndEqualsIgnoringASCIICase(request.mainDocumentURL->scheme(), MFMessageContentURLProtocol::scheme()))
        return false;
    return MFMessageContentURLProtocol::loadingContextForURL(request.mainDocumentURL) != nullptr;
}

const gnd::GndURLProtocol::ClassRef& MFContentIDURLProtocol::protocolClass() {
    static const auto* cls = [] {
        // Allocated once and not deleted, so the returned reference outlives static destruction.
        // The static's initializer also limits registration to one, even when first calls race.
        auto* c = new ClassRef(std::make_shared<const Class>(Class{
            "MFContentIDURLProtocol", [](const gnd::GndURLRequest& r) { return canInitWithRequest(r); },
            [](const gnd::GndURLRequest& r, const gnd::GndCachedURLResponse*, gnd::GndURLProtocolClientRef client)
                -> std::shared_ptr<gnd::GndURLProtocol> {
                return std::make_shared<MFContentIDURLProtocol>(r, std::move(client));
            }}));
        gnd::GndURLProtocol::registerClass(*c);
        return c;
    }();
    return *cls;
}

MFContentIDURLProtocol::MFContentIDURLProtocol(const gnd::GndURLRequest& request, gnd::GndURLProtocolClientRef client)
    : gnd::GndURLProtocol(request, std::move(client)) {}

MFContentIDURLProtocol::~MFContentIDURLProtocol() {
    if (observation_) observation_->cancel();
}

void MFContentIDURLProtocol::answer(const prim::Ref<prim::Error>& error, const mail::MFContentIDResource* resource) {
    {
        // The lock covers the flag alone. The client is called after its release, so a client that
        // stops the load from a callback finds answered_ set and does not deadlock.
        std::lock_guard guard(mu_);
        if (answered_) return;
        answered_ = true;
    }
    auto& c = *client();
    if (error || !resource) {
        c.didFailWithError(*this, error ? error : gnd::GndURLError(gnd::GndURLErrorResourceUnavailable, request().URL));
        return;
    }
    gnd::GndURLResponse response;
    response.URL = request().URL;
    response.MIMEType = resource->mimeType.empty() ? "application/octet-stream" : resource->mimeType;
    response.expectedContentLength = static_cast<int64_t>(resource->data.size());
    c.didReceiveResponse(*this, response, gnd::GndURLCacheStoragePolicy::NotAllowed);
    c.didLoadData(*this, resource->data);
    c.didFinishLoading(*this);
}

void MFContentIDURLProtocol::startLoading() {
    auto context = request().mainDocumentURL ? MFMessageContentURLProtocol::loadingContextForURL(request().mainDocumentURL)
                                             : nullptr;
    if (!context || !client()) {
        if (client()) answer(gnd::GndURLError(gnd::GndURLErrorResourceUnavailable, request().URL), nullptr);
        return;
    }
    // This object holds the observation, so a strong pointer in its callback could keep the object
    // alive.
    std::weak_ptr<MFContentIDURLProtocol> weak = std::static_pointer_cast<MFContentIDURLProtocol>(shared_from_this());
    const auto cid = contentIDForURL(*request().URL);
    observation_ = compose::MFAddLoadEventObserver(
        context, [weak, cid](const compose::MFMessageLoadingContextEvent& event, const prim::Ref<prim::Error>&) {
            auto self = weak.lock();
            if (!self) return;
            // Points into the event, so answer() has to read it before the callback returns. Of
            // several parts with the same ID the last one wins.
            const mail::MFContentIDResource* found = nullptr;
            for (const auto& r : event.resources)
                if (r.contentID == cid) found = &r;
            self->answer(nullptr, found);
        });
}

void MFContentIDURLProtocol::stopLoading() {
    if (observation_) observation_->cancel();
    // After a finished load answered_ is set, and this cancellation is dropped.
    if (client()) answer(gnd::GndURLError(gnd::GndURLErrorCancelled, request().URL), nullptr);
}

} // namespace tessel::quillon
