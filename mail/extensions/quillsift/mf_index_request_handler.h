// Quillsift's principal class: the on-device index's requests for the mail
// items. Re-index requests go on to the mail application's index feed, which
// acknowledges them to the index itself; an item's data is the message's
// complete RFC 822 bytes, found through a search of the application.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/model/mf_message_url.h"
#include "mail/extensions/common/pd_mail_services.h"
#include "platform/indexfeed/if_index_extension.h"
#include "platform/primlib/future.h"

namespace tessel::quillon {

// The type of a whole message, as the index asks for it.
inline constexpr const char* kMFMailEmailTypeIdentifier = "com.corvex.mail.email";
// The conversion's error when the message cannot be had in the type asked
// for.
inline constexpr const char* kMFItemProviderErrorDomain = "MFItemProviderErrorDomain";
enum MFItemProviderError : int64_t {
    kMFItemProviderErrorUnavailableCoercion = -1100,
    kMFItemProviderErrorNotAMessage = -1101,
};

// A data request that the application did not answer in time.
inline constexpr const char* kMFIndexRequestErrorDomain = "MFIndexRequestErrorDomain";
inline constexpr int64_t kMFIndexRequestErrorTimedOut = 1;

class MFIndexRequestHandler final : public indexfeed::IFIndexExtensionRequestHandler,
                                    public postdesk::PDSearchDelegate,
                                    public std::enable_shared_from_this<MFIndexRequestHandler> {
public:
    // How long a data request waits for the message.
    static constexpr dispatch::Duration kDataTimeLimit = std::chrono::seconds(5);

    void searchableIndexReindexAllSearchableItemsWithAcknowledgementHandler(
        const indexfeed::IFSearchableIndexRef& searchableIndex, std::function<void()> acknowledgementHandler) override;
    void searchableIndexReindexSearchableItemsWithIdentifiersAcknowledgementHandler(
        const indexfeed::IFSearchableIndexRef& searchableIndex, const std::vector<std::string>& identifiers,
        std::function<void()> acknowledgementHandler) override;
    std::optional<std::vector<uint8_t>> dataForSearchableIndexItemIdentifierTypeIdentifierError(
        const indexfeed::IFSearchableIndexRef& searchableIndex, const std::string& itemIdentifier,
        const std::string& typeIdentifier, prim::Ref<prim::Error>* error) override;

    postdesk::PDRemoteProxyRef remoteProxyWithErrorHandler(postdesk::PDRemoteProxy::ErrorHandler handler) const;
    // The first result dictionary of the search for the message.
    prim::Future<prim::Ref<prim::Dictionary>> _retrieveDataFromMailWithIdentifier(const std::string& identifier);
    static prim::Future<std::vector<uint8_t>> _dataFutureForRFC822DataTypeIdentifier(const prim::Ref<prim::Value>& data,
                                                                                     const std::string& typeIdentifier);
    static prim::Ref<prim::Error> _generateErrorMessageForNoResult();

    void searchDidFindResults(postdesk::PDSearch& search,
                              const std::vector<prim::Ref<prim::Dictionary>>& results) override;
    void searchDidFinishWithError(postdesk::PDSearch& search, prim::Ref<prim::Error> error) override;

private:
    std::mutex mu_;
    prim::Promise<prim::Ref<prim::Dictionary>> remoteSearchPromise_;
    std::shared_ptr<postdesk::PDSearch> search_;
};

} // namespace tessel::quillon
