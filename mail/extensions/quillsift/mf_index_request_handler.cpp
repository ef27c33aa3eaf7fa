#include "mail/extensions/quillsift/mf_index_request_handler.h"

#include "mail/app/model/mf_message_references.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_message_content.h"
#include "platform/postdesk/postdesk.h"
#include "platform/postdesk/postdesk_protocols.h"
#include "platform/primlib/texts.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger l("com.corvex.quillon", "General");
    return l;
}

// Calls its handler once; dropping it instead lets go of the handler
// uncalled, which tells the index that no acknowledgement will come.
class Acknowledgement {
public:
    explicit Acknowledgement(std::function<void()> handler) : handler_(std::move(handler)) {}
    void call() {
        if (auto handler = take()) handler();
    }
    void drop() { take(); }

private:
    std::function<void()> take() {
        std::lock_guard lock(mu_);
        return std::exchange(handler_, nullptr);
    }
    std::mutex mu_;
    std::function<void()> handler_;
};

} // namespace

postdesk::PDRemoteProxyRef MFIndexRequestHandler::remoteProxyWithErrorHandler(
    postdesk::PDRemoteProxy::ErrorHandler handler) const {
    return postdesk::PDHopwireService::remoteProxyForHopwireInterface(
        postdesk::GndHopwireInterface::interfaceWithProtocol(postdesk::PDDIndexFeedProtocol,
                                                             postdesk::indexFeedProtocolInterface()),
        std::move(handler));
}

void MFIndexRequestHandler::searchableIndexReindexAllSearchableItemsWithAcknowledgementHandler(
    const indexfeed::IFSearchableIndexRef&, std::function<void()> acknowledgementHandler) {
    auto ack = std::make_shared<Acknowledgement>(std::move(acknowledgementHandler));
    auto proxy = remoteProxyWithErrorHandler([ack](prim::Ref<prim::Error> error) {
        logger().error(
            "#Indexing extension failed to communicate with Quillon for "
            "reindexAllSearchableItemsWithAcknowledgementHandler: %{public}@",
            error ? error->description() : std::string());
        ack->drop();
    });
    // One use: the proxy ends its connection once the application has
    // acknowledged.
    proxy->invoke(postdesk::PDDIndexFeedReindexAllSelector, {}, [ack, proxy](hopwire::Arguments) {
        ack->call();
        proxy->invalidate();
    });
}

void MFIndexRequestHandler::searchableIndexReindexSearchableItemsWithIdentifiersAcknowledgementHandler(
    const indexfeed::IFSearchableIndexRef&, const std::vector<std::string>& identifiers,
    std::function<void()> acknowledgementHandler) {
    auto ack = std::make_shared<Acknowledgement>(std::move(acknowledgementHandler));
    auto proxy = remoteProxyWithErrorHandler([ack](prim::Ref<prim::Error> error) {
        logger().error(
            "#Indexing extension failed to communicate with Quillon for "
            "reindexSearchableItemsWithIdentifiers: %{public}@",
            error ? error->description() : std::string());
        ack->drop();
    });
    auto list = prim::stringArray(identifiers);
    proxy->invoke(postdesk::PDDIndexFeedReindexIdentifiersSelector, {list}, [ack, proxy](hopwire::Arguments) {
        ack->call();
        proxy->invalidate();
    });
}

std::optional<std::vector<uint8_t>> MFIndexRequestHandler::dataForSearchableIndexItemIdentifierTypeIdentifierError(
    const indexfeed::IFSearchableIndexRef&, const std::string& itemIdentifier, const std::string& typeIdentifier,
    prim::Ref<prim::Error>* error) {
    auto fail = [&](prim::Ref<prim::Error> why) -> std::optional<std::vector<uint8_t>> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (itemIdentifier.empty()) return fail(_generateErrorMessageForNoResult());
    auto data = _retrieveDataFromMailWithIdentifier(itemIdentifier).then(
        nullptr, [typeIdentifier](const prim::Ref<prim::Dictionary>& result) {
            return _dataFutureForRFC822DataTypeIdentifier(result->get(postdesk::_PDResultsKeyRFC822Data),
                                                          typeIdentifier);
        });
    // The search is left to finish on its own when the time is up.
    if (!data.wait(kDataTimeLimit))
        return fail(prim::makeError(kMFIndexRequestErrorDomain, kMFIndexRequestErrorTimedOut, "no data within 5 seconds"));
    const auto& result = data.result();
    if (!result) return fail(result.error());
    return *result;
}

prim::Future<prim::Ref<prim::Dictionary>> MFIndexRequestHandler::_retrieveDataFromMailWithIdentifier(
    const std::string& identifier) {
    auto url = mf_URLForMessageLibraryIDExternalID(identifier, std::nullopt);
    postdesk::PDCriterion criterion(postdesk::PDCriterionTypeMessageReference, postdesk::PDCriterionQualifierContains,
                                    prim::String::make(url ? url->absoluteString() : std::string()));
    prim::Promise<prim::Ref<prim::Dictionary>> promise;
    {
        std::lock_guard lock(mu_);
        remoteSearchPromise_ = promise;
    }
    // Option 1: the application fetches new mail before it searches.
    auto search = postdesk::PDSearch::findMessageData({postdesk::_PDResultsKeyRFC822Data}, criterion, 1,
                                                      weak_from_this());
    {
        std::lock_guard lock(mu_);
        search_ = search;
    }
    return promise.future();
}

prim::Future<std::vector<uint8_t>> MFIndexRequestHandler::_dataFutureForRFC822DataTypeIdentifier(
    const prim::Ref<prim::Value>& value, const std::string& typeIdentifier) {
    auto data = prim::cast<prim::Data>(value);
    if (!data || data->bytes().empty())
        return prim::Future<std::vector<uint8_t>>::ready(
            prim::makeError(kMFItemProviderErrorDomain, kMFItemProviderErrorNotAMessage, "the result holds no message"));
    std::vector<uint8_t> bytes(data->bytes().begin(), data->bytes().end());
    auto message = mail::MFMailMessage::messageWithRFC822Data(bytes);
    if (!message)
        return prim::Future<std::vector<uint8_t>>::ready(
            prim::makeError(kMFItemProviderErrorDomain, kMFItemProviderErrorNotAMessage, "the bytes are no message"));
    // A message provides itself, byte for byte as stored, for its own type
    // and every type above it; other types it cannot become.
    if (!mail::MFTypeIdentifierConformsTo(kMFMailEmailTypeIdentifier, typeIdentifier))
        return prim::Future<std::vector<uint8_t>>::ready(prim::makeError(
            kMFItemProviderErrorDomain, kMFItemProviderErrorUnavailableCoercion, "a message is not " + typeIdentifier));
    return prim::Future<std::vector<uint8_t>>::ready(std::move(bytes));
}

prim::Ref<prim::Error> MFIndexRequestHandler::_generateErrorMessageForNoResult() {
    return prim::makeError(indexfeed::IFIndexErrorDomain, indexfeed::IFIndexErrorCodeItemDataUnavailable, "");
}

void MFIndexRequestHandler::searchDidFindResults(postdesk::PDSearch&,
                                                 const std::vector<prim::Ref<prim::Dictionary>>& results) {
    if (results.empty()) return;
    std::lock_guard lock(mu_);
    remoteSearchPromise_.succeed(results.front());
}

void MFIndexRequestHandler::searchDidFinishWithError(postdesk::PDSearch&, prim::Ref<prim::Error> error) {
    // The search calls its delegate no more after this.
    std::lock_guard lock(mu_);
    remoteSearchPromise_.fail(error ? error : _generateErrorMessageForNoResult());
}

} // namespace tessel::quillon
