// The parts of PostDesk that both the mail application and its clients
// build from: the service's name, the Hopwire declarations of the exported
// protocols that clients call, and the email model with its archive.
//
//   auto remote = postdesk::searchProtocolInterface();         // what the client calls
//   auto results = postdesk::searchResultsProtocolInterface(); // what it answers
//   auto archive = postdesk::PDEmailModel{...}.archive();
//   auto model = postdesk::PDEmailModel::fromArchive(archive); // none when it does not read
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/hopwire/interface.h"

namespace tessel::postdesk {

// The mail application's message-based service, where "hopwire-endpoint"
// hands out the exported protocols' endpoints.
inline constexpr const char* PDMailServicesMachServiceName = "com.corvex.quillon.services.hopwire";

inline constexpr const char* PDDSearchFindSelector = "findMessageData:matchingCriterion:options:";
inline constexpr const char* PDDSearchFoundResultsSelector = "foundResults:error:";
// The result key of a message's complete RFC 822 bytes.
inline constexpr const char* _PDResultsKeyRFC822Data = "_PDResultsKeyRFC822Data";

inline constexpr const char* PDDMessageSnapshotFromLibraryIDSelector =
    "loadMessageSnapshotFromLibraryID:screenshotConfiguration:completion:";
inline constexpr const char* PDDMessageSnapshotFromMessageURLSelector =
    "loadMessageSnapshotFromMessageURL:screenshotConfiguration:completion:";

inline constexpr const char* PDDDebugGathererGatherSelector = "gatherDebugDiagnostics:withCompletion:";

inline constexpr const char* PDDVIPOrderedVIPsSelector = "orderedVIPAddressesAndUnreadCountsWithCompletion:";
inline constexpr const char* PDDVIPAllVIPSendersSelector = "allVIPSendersWithCompletion:";
inline constexpr const char* PDDVIPSaveVIPSenderSelector = "saveVIPSender:withCompletion:";
inline constexpr const char* PDDVIPDeleteVIPSenderSelector = "deleteVIPSenderWithIdentifier:withCompletion:";

inline constexpr const char* PDDStorageReclaimSpaceSelector =
    "reclaimSpaceOlderThan:spaceTarget:isPeriodicPurge:completion:";
inline constexpr const char* PDDStorageReclaimableSpaceSelector = "reclaimableSpaceWithCompletion:";

inline constexpr const char* PDDIndexFeedReindexAllSelector = "reindexAllSearchableItemsWithAcknowledgementHandler:";
inline constexpr const char* PDDIndexFeedReindexIdentifiersSelector =
    "reindexSearchableItemsWithIdentifiers:acknowledgementHandler:";

inline constexpr const char* PDDUserEventAgentFetchWithTypeSelector = "fetchWithType:completion:";
inline constexpr const char* PDDUserEventAgentResetPushStateSelector = "resetPushStateWithCompletion:";
inline constexpr const char* PDDUserEventAgentDownloadMessageBodiesSelector = "downloadMessageBodiesWithCompletion:";

// PDDUserEventAgentProtocol: a fetch with a fetch-type flag word, the reset
// of the push state and the body download; each answers a boolean and an
// error.
hopwire::InterfacePtr userEventAgentProtocolInterface();

// PDDDebugGathererProtocol: option bits (PDDDebugGathererOption); the reply
// is a dictionary whose keys are the bits' decimal texts, and an error.
hopwire::InterfacePtr debugGathererProtocolInterface();

// PDDVIPServicesProtocol: VIPs travel as dictionaries of the kVIP keys
// (postdesk.h); the lists' replies are an array of them and an error.
hopwire::InterfacePtr vipServicesProtocolInterface();

// PDDStorageProtocol: reclaim (cut-off date, target bytes, periodic flag)
// and the reclaimable amount; each answers a byte count and an error.
hopwire::InterfacePtr storageProtocolInterface();

// PDDIndexFeedProtocol: re-index everything, or the items of a list of
// identifiers; the acknowledgement is a reply without arguments.
hopwire::InterfacePtr indexFeedProtocolInterface();

// PDDMessageSnapshotProtocol: a library identifier (text) or a message URL
// (URL or text), and the screenshot configuration's archive; the reply is
// the picture's PNG bytes, and an error.
hopwire::InterfacePtr messageSnapshotProtocolInterface();

// PDDSearchProtocol: result keys, a criterion (see postdesk.h), option bits.
hopwire::InterfacePtr searchProtocolInterface();
// PDDSearchResultsProtocol: records (none at the end) and an error.
hopwire::InterfacePtr searchResultsProtocolInterface();

// A message a client wants sent or saved, as the application builds it.
struct PDEmailModel {
    enum Type : int64_t { New = 1, Reply = 2, Forward = 3 };

    std::string sender;
    std::vector<std::string> to, cc, bcc;
    std::string subject;
    int64_t type = New;
    std::string body;
    // The Message-ID of the message replied to or forwarded.
    std::string reference;
    // Leaves the account's signature out of the body.
    bool excludeSignature = false;

    // A property list of the fields.
    std::vector<uint8_t> archive() const;
    // None when the bytes are not such a property list, a field has the
    // wrong kind, or there is no sender.
    static std::optional<PDEmailModel> fromArchive(std::span<const uint8_t> bytes);
};

// Whether the model can be sent at all: a sender and at least one
// recipient.
bool PDCanSendMail(const PDEmailModel& email);

} // namespace tessel::postdesk
