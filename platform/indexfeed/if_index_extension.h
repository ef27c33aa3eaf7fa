// The index's extensions: a program that the index starts on an
// application's behalf to index that application's items again, or to hand
// over the data of one item. Its principal class is a subclass of
// IFIndexExtensionRequestHandler; its main only calls IFIndexExtensionMain.
//
// The index starts the program with the operation and its arguments:
//   reindexAll
//   reindexItems <identifier>...
//   dataForItem <item identifier> <type identifier>
// and reads one answer, a binary property-list dictionary, from standard
// output: "acknowledged" (boolean) for the re-index operations; "data", or
// "errorDomain" and "errorCode", for the data. Exit status 0; 64 for a
// usage error, 74 when the answer could not be written.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/indexfeed/if_searchable_index.h"
#include "platform/primlib/error.h"

namespace tessel::indexfeed {

// Errors of the index and of its extensions.
inline constexpr const char* IFIndexErrorDomain = "IFIndexErrorDomain";
enum IFIndexErrorCode : int64_t {
    IFIndexErrorCodeUnknown = -1,
    // The extension has no data for the item.
    IFIndexErrorCodeItemDataUnavailable = -1001,
};

class IFIndexExtensionRequestHandler {
public:
    virtual ~IFIndexExtensionRequestHandler() = default;

    // Index everything again; the handler runs once that is done. A handler
    // dropped without being called tells the index that no acknowledgement
    // will come (the request could not be passed on).
    virtual void searchableIndexReindexAllSearchableItemsWithAcknowledgementHandler(
        const IFSearchableIndexRef& searchableIndex, std::function<void()> acknowledgementHandler) = 0;
    virtual void searchableIndexReindexSearchableItemsWithIdentifiersAcknowledgementHandler(
        const IFSearchableIndexRef& searchableIndex, const std::vector<std::string>& identifiers,
        std::function<void()> acknowledgementHandler) = 0;
    // The item's data in the type asked for; none, with `error`, when there
    // is none. Without an override there never is.
    virtual std::optional<std::vector<uint8_t>> dataForSearchableIndexItemIdentifierTypeIdentifierError(
        const IFSearchableIndexRef& searchableIndex, const std::string& itemIdentifier,
        const std::string& typeIdentifier, prim::Ref<prim::Error>* error);
};

struct IFIndexExtensionOptions {
    // How long the program waits for an acknowledgement before it answers
    // that none came.
    std::chrono::milliseconds acknowledgementLimit = std::chrono::seconds(120);
};

using IFIndexExtensionPrincipalClass = std::function<std::shared_ptr<IFIndexExtensionRequestHandler>()>;
int IFIndexExtensionMain(int argc, char** argv, const IFIndexExtensionPrincipalClass& principalClass,
                         const IFIndexExtensionOptions& options = {});

// The answers as they travel, so that the index reads what the program
// wrote (none when the bytes are not such an answer).
std::vector<uint8_t> IFEncodeAcknowledgement(bool acknowledged);
std::optional<bool> IFDecodeAcknowledgement(std::span<const uint8_t> bytes);
std::vector<uint8_t> IFEncodeItemData(const std::optional<std::vector<uint8_t>>& data, const prim::Ref<prim::Error>& error);
// The data, or the extension's error (an answer that does not read: a
// kIFExtensionHostErrorBadAnswer error of the host's domain).
prim::Result<std::vector<uint8_t>> IFDecodeItemData(std::span<const uint8_t> bytes);

// Errors of the index's side of running an extension.
inline constexpr const char* kIFExtensionHostErrorDomain = "IFExtensionHostErrorDomain";
enum IFExtensionHostError : int64_t {
    kIFExtensionHostErrorLaunch = 1,
    kIFExtensionHostErrorTimedOut = 2,
    kIFExtensionHostErrorFailed = 3,   // ended with a status other than 0
    kIFExtensionHostErrorBadAnswer = 4,
};

} // namespace tessel::indexfeed
