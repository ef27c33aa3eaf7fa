// Answers "cid:" URLs of a message page: the part of the page's message
// with that content ID (an inline image of an HTML body, an attachment's
// picture). Only the message of the page that asks is searched, so one
// message never shows another's parts. Registered with the URL-loading
// system on first use of the class.
#pragma once

#include <memory>
#include <string>

#include "platform/composesheet/mf_message_loading_context_event.h"
#include "platform/foundation/gnd_url_protocol.h"
#include "platform/primlib/future.h"

namespace tessel::quillon {

class MFContentIDURLProtocol : public gnd::GndURLProtocol {
public:
    static const char* scheme() { return mail::MFContentIDScheme; }
    // The content ID a "cid:" URL names (decoded, angle brackets dropped);
    // empty when it names none.
    static std::string contentIDForURL(const gnd::GndURL& url);
    // A cid URL asked for by a page of a living content URL.
    static bool canInitWithRequest(const gnd::GndURLRequest& request);
    static const ClassRef& protocolClass();

    MFContentIDURLProtocol(const gnd::GndURLRequest& request, gnd::GndURLProtocolClientRef client);
    ~MFContentIDURLProtocol() override;
    void startLoading() override;
    void stopLoading() override;

private:
    void answer(const prim::Ref<prim::Error>& error, const mail::MFContentIDResource* resource);
    std::mutex mu_;
    bool answered_ = false;
    std::shared_ptr<compose::MFLoadEventObservation> observation_;
};

} // namespace tessel::quillon
