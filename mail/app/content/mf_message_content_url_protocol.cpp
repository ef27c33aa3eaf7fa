/*
 * Answers URL requests for message bodies with one HTML page built from a loading context. The
 * registry makes a URL for a context and finds the context again from it; canInitWithRequest
 * accepts only URLs it still knows. startLoading observes the context, the first load event is
 * turned into page bytes and a response, and this settles promise_, whose completion handler, set
 * in make, calls the client. token_ holds what must end with the load: the future and the
 * observation. stopLoading and the destructor both cancel it.
 */
#include "mail/app/content/mf_message_content_url_protocol.h"

#include <cstring>

#include "mail/app/content/mf_message_content_view_error.h"
#include "mail/app/services/watch/mf_bangle_message_content_parser.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& loadingLog() {
    static const log::Logger logger("com.corvex.quillon", "MessageLoading");
    return logger;
}

std::mutex& classLock() {
    static auto* m = new std::mutex;
    return *m;
}

// Null means that the shared registry is used; classLock() must be held to touch it.
std::shared_ptr<MFMessageContentURLProtocolRegistry>& registryInUse() {
    static auto* r = new std::shared_ptr<MFMessageContentURLProtocolRegistry>;
    return *r;
}

} // namespace

// The static initializer registers the class once, even with several threads arriving together.
// registry() and setRegistry() both call this first, so a URL made by URLForLoadingContext exists
// only after the registration.
void MFMessageContentURLProtocol::ensureClassRegistered() {
    static const bool registered = [] {
        gnd::GndURLProtocol::registerClass(protocolClass());
        return true;
    }();
    (void)registered;
}

void MFMessageContentURLProtocol::installForWatchContent() {
    MFBangleServerMessageContentParser::setContentURLForLoadingContext(
        [](const compose::MFMessageLoadingContextRef& context) {
            // The protocol answers from the first use of its class on.
            protocolClass();
            return URLForLoadingContext(context);
        });
}

const gnd::GndURLProtocol::ClassRef& MFMessageContentURLProtocol::protocolClass() {
    static const auto* cls = new ClassRef(std::make_shared<const Class>(Class{
        "MFMessageContentURLProtocol",
        [](const gnd::GndURLRequest& r) { return canInitWithRequest(r); },
        [](const gnd::GndURLRequest& r, const gnd::GndCachedURLResponse* cached, gnd::GndURLProtocolClientRef client)
            -> std::shared_ptr<gnd::GndURLProtocol> { return make(r, cached, std::move(client)); }}));
    return *cls;
}

std::shared_ptr<MFMessageContentURLProtocolRegistry> MFMessageContentURLProtocol::registry() {
    ensureClassRegistered();
    std::lock_guard guard(classLock());
    auto& r = registryInUse();
    // The pointer is returned by value, so a registry replaced meanwhile by setRegistry lives
    // until the caller is done.
    return r ? r : MFMessageContentURLProtocolRegistry::sharedRegistry();
}

void MFMessageContentURLProtocol::setRegistry(std::shared_ptr<MFMessageContentURLProtocolRegistry> registry) {
    ensureClassRegistered();
    std::lock_guard guard(classLock());
    registryInUse() = std::move(registry);
}

gnd::GndURLRef MFMessageContentURLProtocol::URLForLoadingContext(const compose::MFMessageLoadingContextRef& context) {
    return registry()->URLForLoadingContextScheme(context, scheme());
}

compose::MFMessageLoadingContextRef MFMessageContentURLProtocol::loadingContextForURL(const gnd::GndURLRef& url) {
    return registry()->loadingContextForURL(url);
}

bool MFMessageContentURLProtocol::canInitWithRequest(const gnd::GndURLRequest& request) {
    if (!request.URL) return false;
    // The scheme is compared first, so requests of other schemes never reach the registry or its
    // lock.
    if (!gnd::GndEqualsIgnoringASCIICase(request.URL->scheme(), scheme())) return false;
    return loadingContextForURL(request.URL) != nullptr;
}

std::shared_ptr<MFMessageContentURLProtocol> MFMessageContentURLProtocol::make(
    const gnd::GndURLRequest& request, const gnd::GndCachedURLResponse*, gnd::GndURLProtocolClientRef client) {
    auto protocol = std::make_shared<MFMessageContentURLProtocol>(request, std::move(client));
    // Client calls hold the protocol weakly: a protocol gone answers nobody.
    std::weak_ptr<MFMessageContentURLProtocol> weak = protocol;
    auto future = protocol->promise_.future();
    // The handler is attached before the protocol is handed out, so it is in place before
    // startLoading can settle the promise.
    future.onComplete(nullptr, [weak](const prim::Result<gnd::GndCachedURLResponse>& result) {
        auto self = weak.lock();
        if (!self || !self->client()) return;
        auto& client = *self->client();
        if (result.ok()) {
            // The client is given response, data and finish in this order; a failure replaces all
            // three.
            client.didReceiveResponse(*self, result.value().response, gnd::GndURLCacheStoragePolicy::NotAllowed);
            client.didLoadData(*self, result.value().data);
            client.didFinishLoading(*self);
        } else {
            client.didFailWithError(*self, result.error());
        }
    });
    // Cancelling the token also cancels the future, so an unfinished load ends when the protocol
    // is stopped or destroyed.
    protocol->token_->addCancelationBlock([future] { future.cancel(); });
    return protocol;
}

MFMessageContentURLProtocol::MFMessageContentURLProtocol(const gnd::GndURLRequest& request,
                                                         gnd::GndURLProtocolClientRef client)
    : gnd::GndURLProtocol(request, std::move(client)), loadingContext_(loadingContextForURL(request.URL)) {}

MFMessageContentURLProtocol::~MFMessageContentURLProtocol() { token_->cancel(); }

void MFMessageContentURLProtocol::startLoading() {
    if (!loadingContext_) {
        // The context went between the check and the start.
        promise_.fail(gnd::GndURLError(gnd::GndURLErrorResourceUnavailable, request().URL));
        return;
    }
    // The observer is weak because the protocol keeps the observation through token_; a strong
    // reference would hold the protocol alive, and its destructor would not come to cancel.
    std::weak_ptr<MFMessageContentURLProtocol> weak =
        std::static_pointer_cast<MFMessageContentURLProtocol>(shared_from_this());
    auto observation = compose::MFAddLoadEventObserver(
        loadingContext_, [weak](const compose::MFMessageLoadingContextEvent& event, const prim::Ref<prim::Error>& error) {
            if (auto self = weak.lock()) self->didLoadContentEvent(event, error);
        });
    token_->addCancelable(mail::MFBlockCancelable::cancelableWithBlock([observation] { observation->cancel(); }));
}

void MFMessageContentURLProtocol::stopLoading() {
    // The cancelled error is put into the promise before the token cancels the future, so this
    // error is the one offered first.
    promise_.fail(gnd::GndURLError(gnd::GndURLErrorCancelled, request().URL));
    token_->cancel();
}

// Joins all parts in order into one page and always returns a value: when nothing is appended, the
// NO_BODY notice is the page. An event without content takes the error's fragment instead, and an
// error without a fragment ends at the notice too.
std::optional<std::vector<uint8_t>> MFMessageContentURLProtocol::pageDataForLoadEvent(
    const compose::MFMessageLoadingContextEvent& event, const prim::Ref<prim::Error>& error) {
    std::vector<uint8_t> consumer;
    bool appended = false;
    auto append = [&](std::string_view s) {
        const size_t at = consumer.size();
        consumer.resize(at + s.size());
        // An empty string_view may have a null pointer, which memcpy does not accept even for zero
        // bytes.
        if (!s.empty()) std::memcpy(consumer.data() + at, s.data(), s.size());
        appended = true;
    };
    const auto& manager = event.attachmentManager;
    if (!event.content) {
        auto fragment = mf_messageFragment(error);
        std::string messageID;
        if (event.context && event.context->message()) messageID = event.context->message()->messageID();
        loadingLog().error("#MessageLoading loading message %{public}s had error (%{public}s/%ld): fragment %{public}s",
                           messageID, error ? error->domain() : std::string("(null)"),
                           static_cast<long>(error ? error->code() : 0),
                           fragment ? fragment->markupString : std::string("(null)"));
        if (fragment) append(fragment->markupString);
    } else {
        const bool showMarkup = gnd::GndUserDefaults::standardUserDefaults().boolForKey("ShowAttachmentMarkup");
        for (const auto& part : *event.content) {
            if (auto* text = std::get_if<mail::MFMessageTextAttachment>(&part)) {
                if (!manager) continue;
                auto attachment = manager->attachmentForTextAttachment(*text);
                // A part that cannot be resolved is left out and the others still show.
                if (!attachment.ok()) continue;
                auto markup = attachment.value()->markupStringForDisplayWithData(attachment.value()->fetchLocalData(), 0,
                                                                                 0, true);
                if (showMarkup) markup = mail::MFShowAttachmentMarkup(markup);
                // Empty markup is not appended, since append marks the page as having a body and
                // would suppress the notice.
                if (!markup.empty()) append(markup);
            } else if (auto markup = bodyMarkupOfPart(part)) {
                append(*markup);
            }
        }
    }
    if (!appended) {
        auto text = gnd::GndBundle::mainBundle().localizedStringForKey("NO_BODY", "Main");
        append(MFMessageContentNoticePage(text));
    }
    return consumer;
}

std::optional<std::string> MFMessageContentURLProtocol::bodyMarkupOfPart(const mail::MFMessageContentPart& part) {
    if (auto* doc = std::get_if<mail::MFWebMessageDocument>(&part)) {
        // Empty HTML yields no markup, so a message of nothing else gets the notice.
        if (doc->htmlData.empty()) return std::nullopt;
        auto encoding = mail::MFEncodingForCharset(doc->preferredCharacterSet);
        auto string = mail::MFCreateStringWithData(doc->htmlData, encoding);
        // The second try is made only when another encoding failed; if the first already used
        // kMFInvalidEncoding it would merely repeat.
        if (!string && encoding != mail::kMFInvalidEncoding)
            string = mail::MFCreateStringWithData(doc->htmlData, mail::kMFInvalidEncoding);
        return string;
    }
    if (auto* markup = std::get_if<std::string>(&part)) return *markup;
    return std::nullopt;
}

prim::Result<gnd::GndCachedURLResponse> MFMessageContentURLProtocol::cachedResponseWithData(
    const gnd::GndURLRef& url, std::optional<std::vector<uint8_t>> data) {
    if (!data) return gnd::GndURLError(gnd::GndURLErrorResourceUnavailable, url);
    gnd::GndCachedURLResponse cached;
    cached.response.URL = url;
    cached.response.MIMEType = "text/html";
    // The length is counted in bytes and read before the move below takes the vector's contents.
    cached.response.expectedContentLength = static_cast<int64_t>(data->size());
    cached.response.textEncodingName = mail::MFCharsetForEncoding(mail::MFUTF8Encoding());
    cached.data = std::move(*data);
    cached.storagePolicy = gnd::GndURLCacheStoragePolicy::NotAllowed;
    return cached;
}

void MFMessageContentURLProtocol::didLoadContentEvent(const compose::MFMessageLoadingContextEvent& event,
                                                      const prim::Ref<prim::Error>& error) {
    // Only the first event makes the page; later ones, or any after stopLoading, return before the
    // parts are decoded again.
    if (promise_.isFinished()) return;
    promise_.finish(cachedResponseWithData(request().URL, pageDataForLoadEvent(event, error)));
}

} // namespace tessel::quillon
