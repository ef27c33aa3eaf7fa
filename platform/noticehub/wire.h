// The messages between providers, the hub and the user's side: Hopwire
// dictionaries over the hub's SOCK_SEQPACKET socket.
//   provider → hub:  register {op, service, section} → reply {status}
//                    reloadDefaults, invalidate, reloadParameters, add {bulletin, interrupt},
//                    modify {bulletin}, withdraw {recordID}, updateCleared {} (one way)
//   hub → provider:  call {method, ...arguments} → reply {result}
//   user → hub:      list, clear {ids}, clearAll {section}, clearRange {section, from, to},
//                    action {id, actionID}, clearedInfo {service}, parameters {service},
//                    names {service}, opened, providers,
//                    suppressAlerts {section, contexts} → reply {status, ...}
// Everything decoded here came from another process: decoders check every
// field and answer nothing for a value that is not well formed.
#pragma once

#include <optional>
#include <vector>

#include "platform/hopwire/values.h"
#include "platform/noticehub/noticehub.h"

namespace tessel::noticehub::wire {

inline constexpr const char* kOp = "op";
inline constexpr const char* kStatus = "status";

// Provider to hub.
inline constexpr const char* kOpRegister = "register";
inline constexpr const char* kOpReloadDefaults = "reloadDefaults";
inline constexpr const char* kOpInvalidate = "invalidate";
inline constexpr const char* kOpReloadParameters = "reloadParameters";
inline constexpr const char* kOpAdd = "add";
inline constexpr const char* kOpModify = "modify";
inline constexpr const char* kOpWithdraw = "withdraw";
inline constexpr const char* kOpUpdateCleared = "updateCleared";

// Hub to provider.
inline constexpr const char* kOpCall = "call";
inline constexpr const char* kMethod = "method";
inline constexpr const char* kResult = "result";
inline constexpr const char* kMethodSectionIdentifier = "sectionIdentifier";
inline constexpr const char* kMethodSectionParameters = "sectionParameters";
inline constexpr const char* kMethodDefaultSectionInfo = "defaultSectionInfo";
inline constexpr const char* kMethodDefaultSubsectionInfos = "defaultSubsectionInfos";
inline constexpr const char* kMethodDisplayName = "displayNameForSubsectionID";
inline constexpr const char* kMethodMigrate = "migrateSectionInfo";
inline constexpr const char* kMethodBulletins = "bulletins";
inline constexpr const char* kMethodClearAll = "clearAll";
inline constexpr const char* kMethodClearRange = "clearRange";
inline constexpr const char* kMethodClearBulletins = "clearBulletins";
inline constexpr const char* kMethodAction = "action";
inline constexpr const char* kMethodClearedInfoHandler = "clearedInfoHandler";
inline constexpr const char* kMethodSortDescriptors = "sortDescriptors";

// User to hub.
inline constexpr const char* kOpList = "list";
inline constexpr const char* kOpClear = "clear";
inline constexpr const char* kOpClearAll = "clearAll";
inline constexpr const char* kOpClearRange = "clearRange";
inline constexpr const char* kOpAction = "action";
inline constexpr const char* kOpClearedInfo = "clearedInfo";
inline constexpr const char* kOpParameters = "parameters";
inline constexpr const char* kOpOpened = "opened";
inline constexpr const char* kOpProviders = "providers";
inline constexpr const char* kOpNames = "names";
// The application on screen names what it shows; a notification of its
// section with one of these contexts comes without alerting the user.
inline constexpr const char* kOpSuppressAlerts = "suppressAlerts";

// Argument keys.
inline constexpr const char* kService = "service";
inline constexpr const char* kSection = "section";
inline constexpr const char* kBulletin = "bulletin";
inline constexpr const char* kBulletins = "bulletins";
inline constexpr const char* kInterrupt = "interrupt";
inline constexpr const char* kInterrupted = "interrupted";
inline constexpr const char* kRecordID = "recordID";
inline constexpr const char* kClearedInfo = "clearedInfo";
inline constexpr const char* kParameters = "parameters";
inline constexpr const char* kSectionInfo = "sectionInfo";
inline constexpr const char* kOldSectionInfo = "oldSectionInfo";
inline constexpr const char* kMigrated = "migrated";
inline constexpr const char* kSubsectionID = "subsectionID";
inline constexpr const char* kFrom = "from";
inline constexpr const char* kTo = "to";
inline constexpr const char* kResponse = "response";
inline constexpr const char* kId = "id";
inline constexpr const char* kIds = "ids";
inline constexpr const char* kActionID = "actionID";
inline constexpr const char* kURLs = "urls";
inline constexpr const char* kProviders = "providers";
inline constexpr const char* kNames = "names";
inline constexpr const char* kContexts = "contexts";

// Most notifications one answer or one provider carries.
inline constexpr size_t kMaxBulletins = 512;
// Most alert suppression contexts one application names, and their length.
inline constexpr size_t kMaxSuppressionContexts = 256;
inline constexpr size_t kMaxSuppressionContextLength = 1024;

Clock::time_point timeFromWire(double secondsSinceReferenceDate);
double timeToWire(Clock::time_point t);

hopwire::Ref<hopwire::Dictionary> encodeBulletin(const NHBulletinRequest& request);
std::optional<NHBulletinRequest> decodeBulletin(const hopwire::Ref<hopwire::Object>& value);
hopwire::Ref<hopwire::Array> encodeBulletins(const std::vector<NHBulletinRequest>& requests);
// Not an array, or one entry not well formed: none (never a part).
std::optional<std::vector<NHBulletinRequest>> decodeBulletins(const hopwire::Ref<hopwire::Object>& value);

hopwire::Ref<hopwire::Dictionary> encodeActionResponse(const NHActionResponse& response);
std::optional<NHActionResponse> decodeActionResponse(const hopwire::Ref<hopwire::Object>& value);

hopwire::Ref<hopwire::Dictionary> encodeSectionParameters(const NHSectionParameters& parameters);
std::optional<NHSectionParameters> decodeSectionParameters(const hopwire::Ref<hopwire::Object>& value);

hopwire::Ref<hopwire::Dictionary> encodeSubsectionInfo(const NHSubsectionInfo& info);
std::optional<NHSubsectionInfo> decodeSubsectionInfo(const hopwire::Ref<hopwire::Object>& value);
hopwire::Ref<hopwire::Array> encodeSubsectionInfos(const std::vector<NHSubsectionInfo>& infos);
std::optional<std::vector<NHSubsectionInfo>> decodeSubsectionInfos(const hopwire::Ref<hopwire::Object>& value);
hopwire::Ref<hopwire::Dictionary> encodeSectionInfo(const NHSectionInfo& info);
std::optional<NHSectionInfo> decodeSectionInfo(const hopwire::Ref<hopwire::Object>& value);

hopwire::Ref<hopwire::Dictionary> encodeRequestParameters(const NHBulletinRequestParameters& parameters);
std::optional<NHBulletinRequestParameters> decodeRequestParameters(const hopwire::Ref<hopwire::Object>& value);

hopwire::Ref<hopwire::Array> encodeSortDescriptors(const std::vector<NHSortDescriptor>& descriptors);
std::optional<std::vector<NHSortDescriptor>> decodeSortDescriptors(const hopwire::Ref<hopwire::Object>& value);

// Cleared info is the provider's: the hub only stores it. Null travels as
// Null; anything but a dictionary decodes to null.
hopwire::Ref<hopwire::Object> encodeClearedInfo(const prim::Ref<prim::Dictionary>& info);
prim::Ref<prim::Dictionary> decodeClearedInfo(const hopwire::Ref<hopwire::Object>& value);

} // namespace tessel::noticehub::wire
