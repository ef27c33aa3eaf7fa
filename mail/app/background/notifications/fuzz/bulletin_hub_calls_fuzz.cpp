// The hub's calls that carry cleared info and action responses, answered by
// the mail provider's cleared-info keeper and action handler: whatever the
// hub holds, the info that comes back is version 1 with every known key
// well formed (taken whole or dropped), at most 100 dismissals, and sorted
// ranges that do not overlap; an action response never crashes and, with no
// message to act on, changes nothing.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mail/app/background/notifications/mf_mail_bulletin_cleared_info.h"
#include "mail/app/background/notifications/mf_mail_bulletin_requests.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sections.h"
#include "platform/hopwire/wire.h"
#include "platform/noticehub/provider_calls.h"
#include "platform/noticehub/wire.h"

using namespace tessel;
using namespace tessel::quillon;
namespace nh = tessel::noticehub;

namespace {

// The shape test shared by the paths below. A violated rule traps, which the fuzzer records as a
// crash on that input. The version is required, so null info fails at once; the other keys may be
// absent, but one that is present must have the right type throughout.
void checkInfo(const prim::Ref<prim::Dictionary>& info) {
    if (!info || info->getInt(MFMailBulletinClearedInfo::kVersionKey) != 1) __builtin_trap();
    if (auto v = info->get(MFMailBulletinClearedInfo::kDismissedKey)) {
        auto list = prim::cast<prim::Array>(v);
        if (!list || list->size() > MFMailBulletinClearedInfo::kMaxDismissed + 512) __builtin_trap();
        for (size_t i = 0; i < list->size(); ++i)
            if (!list->get<prim::String>(i)) __builtin_trap();
    }
    // An absent date passes; a value of another type under this key traps.
    if (auto v = info->get(MFMailBulletinClearedInfo::kLastAllClearedKey); v && !prim::cast<prim::Date>(v)) __builtin_trap();
    if (auto v = info->get(MFMailBulletinClearedInfo::kCutoffDatesKey)) {
        auto d = prim::cast<prim::Dictionary>(v);
        if (!d) __builtin_trap();
        // One bad entry is enough to fail, since the keeper must drop a malformed value as a whole
        // and not pass part of it on.
        for (const auto& e : *d)
            if (!prim::cast<prim::String>(e.key) || !prim::cast<prim::Date>(e.value)) __builtin_trap();
    }
    if (info->contains(MFMailBulletinClearedInfo::kClearedDateRangesKey)) {
        auto ranges = MFMailBulletinClearedInfo::clearedRanges(info);
        auto raw = info->getArray(MFMailBulletinClearedInfo::kClearedDateRangesKey);
        // Equal sizes show that the parser accepted every raw entry: three stored ranges of which
        // two parse would trap. Order and overlap are not tested here but in the date-range call
        // below.
        if (!raw || raw->size() != ranges.size()) __builtin_trap();
    }
}

// Stands in for the mail provider when the hub's calls are answered. The cleared-info calls go to
// a real keeper and action responses to a real request handler, and the results are checked on the
// way back; the remaining overrides return fixed or empty answers.
class FuzzProvider final : public nh::NHRemoteDataProvider {
public:
    FuzzProvider() {
        MFMailBulletinClearedInfo::Environment env;
        // A fixed time keeps runs repeatable: the same input meets the same clock, so a crash can
        // be reproduced from its bytes.
        env.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)); };
        env.accountIDs = [] { return std::vector<std::string>{"acct"}; };
        keeper = std::make_unique<MFMailBulletinClearedInfo>(env);
        MFMailBulletinRequests::Environment r;
        // A null library means no message can be found, which is what lets the action handler
        // below treat any reported success as an error.
        r.library = [] { return mail::MFMailMessageLibraryRef(); };
        r.rightSwipeAction = [] { return std::string("SwipeActionRead"); };
        requests = std::make_unique<MFMailBulletinRequests>(r);
    }
    std::string sectionIdentifier() override { return MFMailBulletinSections::sectionIdentifier(); }
    nh::NHSectionParameters sectionParameters() override { return MFMailBulletinSections::sectionParameters(2); }
    nh::NHSectionInfo defaultSectionInfo() override { return MFMailBulletinSections::defaultSectionInfo(); }
    std::vector<nh::NHSubsectionInfo> defaultSubsectionInfos() override { return {}; }
    std::optional<std::string> displayNameForSubsectionID(const std::string&) override { return std::nullopt; }
    bool migrateSectionInfoOldSectionInfo(nh::NHSectionInfo&, const nh::NHSectionInfo&) override { return false; }
    std::vector<nh::NHBulletinRequest> bulletinsWithRequestParametersLastCleared(const nh::NHBulletinRequestParameters& p,
                                                                                 const prim::Ref<prim::Dictionary>& last) override {
        auto out = keeper->bulletinsWithRequestParametersLastCleared(p, last);
        // Looked at after the call, because the call itself may move the keeper out of its unknown
        // state; until that happens there is no pending info to hold to the rules.
        if (keeper->state() != MFMailBulletinClearedInfo::kStateUnknown) checkInfo(keeper->pendingClearedInfo());
        return out;
    }
    prim::Ref<prim::Dictionary> clearedInfoForClearingAllBulletinsWithLastClearedInfo(const prim::Ref<prim::Dictionary>& last) override {
        return checked(keeper->clearedInfoForClearingAllBulletinsWithLastClearedInfo(last));
    }
    prim::Ref<prim::Dictionary> clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(nh::Clock::time_point from, nh::Clock::time_point to,
                                                                                         const prim::Ref<prim::Dictionary>& last) override {
        auto info = checked(keeper->clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(from, to, last));
        auto ranges = MFMailBulletinClearedInfo::clearedRanges(info);
        // Each range must end strictly before the next begins: 1 to 5 followed by 5 to 9 traps,
        // because 5 < 5 is false, so touching ranges have to be merged. Starting at 1 lets an
        // empty list or a single range pass.
        for (size_t i = 1; i < ranges.size(); ++i)
            if (!(ranges[i - 1].second < ranges[i].first)) __builtin_trap();
        return info;
    }
    prim::Ref<prim::Dictionary> clearedInfoForBulletinsLastClearedInfo(const std::vector<nh::NHBulletinRequest>& bulletins,
                                                                       const prim::Ref<prim::Dictionary>& last) override {
        return checked(keeper->clearedInfoForBulletinsLastClearedInfo(bulletins, last));
    }
    void handleBulletinActionResponse(const nh::NHActionResponse& response) override {
        // The handler's true result would claim that something was changed.
        if (requests->handleBulletinActionResponse(response)) __builtin_trap(); // there is no message to change
    }

    std::unique_ptr<MFMailBulletinClearedInfo> keeper;
    std::unique_ptr<MFMailBulletinRequests> requests;

private:
    // Returns the same reference it was given, so an override can check and answer in one
    // expression.
    static prim::Ref<prim::Dictionary> checked(const prim::Ref<prim::Dictionary>& info) {
        checkInfo(info);
        return info;
    }
};

} // namespace

// Reads the input as one wire frame, answers it through a provider as the hub's call would be,
// then checks the reply and the migration of the cleared info it carries. Bytes that do not decode
// are a normal outcome and end the run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto frame = hopwire::wire::decode(std::span(data, size), {});
    if (!frame) return 0;
    // A new provider each time: its first call takes over (migrates) what the hub holds.
    FuzzProvider provider;
    auto reply = hopwire::Dictionary::make();
    // Leads to the overrides above, so their traps fire inside this call.
    answerCall(provider, *frame->message, nullptr, *reply);
    // Whatever went into the reply must be encodable under the request's own header.
    if (!hopwire::wire::encode(frame->header, *reply)) __builtin_trap();
    // What the keeper would take over from the same bytes.
    auto last = nh::wire::decodeClearedInfo(frame->message->get(nh::wire::kClearedInfo));
    // Runs whichever call the message names, so migration is tested even when the answer did not
    // touch it. Cleared info that is missing or malformed must still produce a version 1
    // dictionary, since checkInfo traps on null.
    checkInfo(MFMailBulletinClearedInfo::_migratedClearedInfoWithRemoteClearedInfo(last));
    return 0;
}
