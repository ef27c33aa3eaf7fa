/*
 * Turns one call message into one call of the provider: the method name picks a branch, the branch
 * decodes its arguments, and what the provider returns is encoded into the reply. A branch with
 * required arguments checks them before it asks the provider, so a refused call has no effect
 * there. The last cleared info is decoded once, ahead of the branches, and handed to those for
 * bulletins and clearing. Apart from the logger, nothing here is kept between calls.
 */
#include "platform/noticehub/provider_calls.h"

#include <cmath>
#include <string_view>

#include "platform/log/log.h"
#include "platform/noticehub/wire.h"

namespace tessel::noticehub {

namespace {

const log::Logger& callLog() {
    static const log::Logger logger("com.corvex.noticehub", "Provider");
    return logger;
}

// None for a missing date, one of another kind, or one out of range; the caller then refuses the
// whole call.
std::optional<Clock::time_point> dateArgument(const hopwire::Dictionary& message, const char* key) {
    auto date = message.get<hopwire::Date>(key);
    // The comparison is negated so that NaN fails too: NaN < 1e12 is false, as is 1e300 < 1e12.
    // Only a finite, bounded number reaches the conversion to a time point.
    if (!date || !(std::abs(date->value()) < 1e12)) return std::nullopt;
    return wire::timeFromWire(date->value());
}

} // namespace

void answerCall(NHRemoteDataProvider& provider, const hopwire::Dictionary& message,
                const NHClearedInfoHandler& clearedInfoHandler, hopwire::Dictionary& reply) {
    const char* methodText = message.getString(wire::kMethod);
    // A message without a method name becomes the empty name and goes through the same comparisons
    // as any other.
    const std::string_view method = methodText ? methodText : "";
    // Cleared info of any shape reaches the provider, which owns its format;
    // a value that is not a dictionary arrives as none.
    auto lastCleared = wire::decodeClearedInfo(message.get(wire::kClearedInfo));
    // Only logs. The reply is left as it was, and since this returns nothing, a branch can end
    // with `return bad()`.
    auto bad = [&] { callLog().error("malformed %{public}s call from the notification hub", std::string(method)); };

    if (method == wire::kMethodSectionIdentifier) {
        reply.set(wire::kResult, provider.sectionIdentifier());
    } else if (method == wire::kMethodSectionParameters) {
        reply.set(wire::kResult, wire::encodeSectionParameters(provider.sectionParameters()));
    } else if (method == wire::kMethodDefaultSectionInfo) {
        reply.set(wire::kResult, wire::encodeSectionInfo(provider.defaultSectionInfo()));
    } else if (method == wire::kMethodDefaultSubsectionInfos) {
        reply.set(wire::kResult, wire::encodeSubsectionInfos(provider.defaultSubsectionInfos()));
    } else if (method == wire::kMethodDisplayName) {
        const char* id = message.getString(wire::kSubsectionID);
        if (!id) return bad();
        // A subsection without a name is no error: the reply just carries no result, and nothing
        // is logged.
        if (auto name = provider.displayNameForSubsectionID(id)) reply.set(wire::kResult, *name);
    } else if (method == wire::kMethodMigrate) {
        auto newInfo = wire::decodeSectionInfo(message.get(wire::kSectionInfo));
        auto oldInfo = wire::decodeSectionInfo(message.get(wire::kOldSectionInfo));
        if (!newInfo || !oldInfo) return bad();
        // The provider edits newInfo in place, so it is encoded only after this call. It goes back
        // whatever the provider returned; the flag travels beside it.
        const bool migrated = provider.migrateSectionInfoOldSectionInfo(*newInfo, *oldInfo);
        reply.set(wire::kMigrated, migrated);
        reply.set(wire::kResult, wire::encodeSectionInfo(*newInfo));
    } else if (method == wire::kMethodBulletins) {
        auto parameters = wire::decodeRequestParameters(message.get(wire::kParameters));
        if (!parameters) return bad();
        reply.set(wire::kResult, wire::encodeBulletins(provider.bulletinsWithRequestParametersLastCleared(*parameters, lastCleared)));
    } else if (method == wire::kMethodClearAll) {
        reply.set(wire::kResult, wire::encodeClearedInfo(provider.clearedInfoForClearingAllBulletinsWithLastClearedInfo(lastCleared)));
    } else if (method == wire::kMethodClearRange) {
        auto from = dateArgument(message, wire::kFrom);
        auto to = dateArgument(message, wire::kTo);
        if (!from || !to) return bad();
        reply.set(wire::kResult, wire::encodeClearedInfo(
                                     provider.clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(*from, *to, lastCleared)));
    } else if (method == wire::kMethodClearBulletins) {
        auto bulletins = wire::decodeBulletins(message.get(wire::kBulletins));
        if (!bulletins) return bad();
        reply.set(wire::kResult, wire::encodeClearedInfo(provider.clearedInfoForBulletinsLastClearedInfo(*bulletins, lastCleared)));
    } else if (method == wire::kMethodAction) {
        auto response = wire::decodeActionResponse(message.get(wire::kResponse));
        if (!response) return bad();
        provider.handleBulletinActionResponse(*response);
        reply.set(wire::kResult, true);
    } else if (method == wire::kMethodClearedInfoHandler) {
        // No handler waiting (the hub asked twice): what it holds stays.
        reply.set(wire::kResult, wire::encodeClearedInfo(clearedInfoHandler ? clearedInfoHandler(lastCleared) : lastCleared));
    } else if (method == wire::kMethodSortDescriptors) {
        reply.set(wire::kResult, wire::encodeSortDescriptors(provider.sortDescriptors()));
    } else {
        bad();
    }
}

} // namespace tessel::noticehub
