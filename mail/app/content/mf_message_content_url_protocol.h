// The content URL protocol: answers a message loading context's content URL
// with the loaded message as one HTML page, waiting for the context's load;
// a load that gave no body answers with a short page that says why, or the
// "NO_BODY" page. Registered with the URL-loading system on first use of
// the class. The URL-loading system calls instances on its own threads.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "mail/app/content/mf_message_content_url_protocol_registry.h"
#include "platform/composesheet/mf_message_loading_context_event.h"
#include "platform/foundation/gnd_url_protocol.h"
#include "platform/mailengine/support/mf_cancelation_token.h"
#include "platform/primlib/future.h"

namespace tessel::quillon {

class MFMessageContentURLProtocol : public gnd::GndURLProtocol {
public:
    static const char* scheme() { return "x-corvex-msg-load-wk2"; }
    static std::shared_ptr<MFMessageContentURLProtocolRegistry> registry();
    static void setRegistry(std::shared_ptr<MFMessageContentURLProtocolRegistry> registry);
    static gnd::GndURLRef URLForLoadingContext(const compose::MFMessageLoadingContextRef& context);
    static compose::MFMessageLoadingContextRef loadingContextForURL(const gnd::GndURLRef& url);
    static bool canInitWithRequest(const gnd::GndURLRequest& request);
    static gnd::GndURLRequest canonicalRequestForRequest(const gnd::GndURLRequest& request) { return request; }
    static bool requestIsCacheEquivalentToRequest(const gnd::GndURLRequest&, const gnd::GndURLRequest&) { return false; }
    // The class as the URL-loading system knows it (registered by now).
    static const ClassRef& protocolClass();
    // Makes the watch companion's content parser read a message's content
    // through this protocol (MFBangleServerMessageContentParser::setContentURLForLoadingContext).
    static void installForWatchContent();

    // initWithRequest:cachedResponse:client:
    static std::shared_ptr<MFMessageContentURLProtocol> make(const gnd::GndURLRequest& request,
                                                             const gnd::GndCachedURLResponse* cachedResponse,
                                                             gnd::GndURLProtocolClientRef client);
    MFMessageContentURLProtocol(const gnd::GndURLRequest& request, gnd::GndURLProtocolClientRef client);
    ~MFMessageContentURLProtocol() override;

    void startLoading() override;
    void stopLoading() override;

    const compose::MFMessageLoadingContextRef& loadingContext() const { return loadingContext_; }

    // The page of a load: its bytes, or none when nothing could be made.
    static std::optional<std::vector<uint8_t>> pageDataForLoadEvent(const compose::MFMessageLoadingContextEvent& event,
                                                                    const prim::Ref<prim::Error>& error);
    // The markup a body part of a load puts on the page (none for an
    // attachment, whose element comes from the attachment manager, and for
    // a document that does not read in its character set).
    static std::optional<std::string> bodyMarkupOfPart(const mail::MFMessageContentPart& part);
    // The answer for `data` (none: the -1008 error); the page moves into it.
    static prim::Result<gnd::GndCachedURLResponse> cachedResponseWithData(const gnd::GndURLRef& url,
                                                                           std::optional<std::vector<uint8_t>> data);

private:
    static void ensureClassRegistered();
    void didLoadContentEvent(const compose::MFMessageLoadingContextEvent& event, const prim::Ref<prim::Error>& error);

    std::shared_ptr<mail::MFCancelationToken> token_ = std::make_shared<mail::MFCancelationToken>();
    compose::MFMessageLoadingContextRef loadingContext_;
    prim::Promise<gnd::GndCachedURLResponse> promise_;
};

} // namespace tessel::quillon
