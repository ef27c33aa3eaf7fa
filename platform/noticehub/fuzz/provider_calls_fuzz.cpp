// The hub's calls as a provider's library decodes them: any frame is
// turned into a call and answered by a provider that checks what reaches
// it. Cleared info reaches it as a dictionary or not at all; an action
// response only whole; and every answer encodes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/hopwire/wire.h"
#include "platform/noticehub/provider_calls.h"
#include "platform/noticehub/wire.h"

using namespace tessel;
using namespace tessel::noticehub;

namespace {

class CheckingProvider final : public NHRemoteDataProvider {
public:
    std::string sectionIdentifier() override { return "com.corvex.fuzz"; }
    NHSectionParameters sectionParameters() override { return {}; }
    NHSectionInfo defaultSectionInfo() override { return defaultSectionInfoForType(kNHSectionInfoTypeSection, "com.corvex.fuzz"); }
    std::vector<NHSubsectionInfo> defaultSubsectionInfos() override { return {defaultSubsectionInfo("a")}; }
    std::optional<std::string> displayNameForSubsectionID(const std::string& id) override { return id; }
    bool migrateSectionInfoOldSectionInfo(NHSectionInfo& newInfo, const NHSectionInfo& oldInfo) override {
        for (auto& s : newInfo.subsections) s.alertType = oldInfo.alertType;
        return oldInfo.version == 0;
    }
    std::vector<NHBulletinRequest> bulletinsWithRequestParametersLastCleared(const NHBulletinRequestParameters& p,
                                                                             const prim::Ref<prim::Dictionary>& last) override {
        check(last);
        if (p.enabledSectionIDs.size() > 4096) __builtin_trap();
        return {};
    }
    prim::Ref<prim::Dictionary> clearedInfoForClearingAllBulletinsWithLastClearedInfo(const prim::Ref<prim::Dictionary>& last) override {
        check(last);
        return last;
    }
    prim::Ref<prim::Dictionary> clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
        Clock::time_point, Clock::time_point, const prim::Ref<prim::Dictionary>& last) override {
        check(last);
        return last;
    }
    prim::Ref<prim::Dictionary> clearedInfoForBulletinsLastClearedInfo(const std::vector<NHBulletinRequest>& bulletins,
                                                                       const prim::Ref<prim::Dictionary>& last) override {
        check(last);
        for (const auto& b : bulletins)
            if (b.recordID.empty() || !b.context) __builtin_trap();
        return last;
    }
    void handleBulletinActionResponse(const NHActionResponse& response) override {
        if (!response.context) __builtin_trap();
        // What was decoded encodes and decodes to the same.
        auto again = wire::decodeActionResponse(wire::encodeActionResponse(response));
        if (!again || again->actionID != response.actionID || again->actionType != response.actionType) __builtin_trap();
    }

private:
    static void check(const prim::Ref<prim::Dictionary>& info) {
        if (info && !prim::cast<prim::Dictionary>(info)) __builtin_trap();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto frame = hopwire::wire::decode(std::span(data, size), {});
    if (!frame) return 0;
    static CheckingProvider provider;
    auto reply = hopwire::Dictionary::make();
    const NHClearedInfoHandler handler = [](const prim::Ref<prim::Dictionary>& stored) { return stored; };
    answerCall(provider, *frame->message, handler, *reply);
    // The answer goes back over the wire: it must encode.
    if (!hopwire::wire::encode(frame->header, *reply)) __builtin_trap();
    // The values the hub decodes from providers, on the same bytes.
    for (const char* key : {wire::kBulletin, wire::kBulletins, wire::kResult, wire::kResponse})
        if (auto b = wire::decodeBulletin(frame->message->get(key))) {
            auto again = wire::decodeBulletin(wire::encodeBulletin(*b));
            if (!again || !(*again == *b)) __builtin_trap();
        }
    (void)wire::decodeBulletins(frame->message->get(wire::kBulletins));
    (void)wire::decodeSectionParameters(frame->message->get(wire::kResult));
    (void)wire::decodeSubsectionInfos(frame->message->get(wire::kResult));
    return 0;
}
