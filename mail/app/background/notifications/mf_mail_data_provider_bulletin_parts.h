// The notification data provider's requests, quick actions, sound, cleared
// bookkeeping and section settings, made of the pieces beside this file.
// The application installs them once, before the provider starts:
//
//   MFMailDataProvider::setPartsFactory([] { return std::make_shared<MFMailDataProviderBulletinParts>(); });
//
// Built only where the data provider's own header is present.
#pragma once

#if __has_include("mail/app/background/notifications/mf_mail_data_provider.h")
#define MF_HAS_MAIL_DATA_PROVIDER_PARTS 1

#include <memory>
#include <mutex>

#include "mail/app/background/notifications/mf_mail_bulletin_cleared_info.h"
#include "mail/app/background/notifications/mf_mail_bulletin_requests.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sound.h"
#include "mail/app/background/notifications/mf_mail_data_provider.h"

namespace tessel::quillon {

class MFMailDataProviderBulletinParts : public MFMailDataProviderParts {
public:
    noticehub::NHBulletinRequest bulletinRequestForMessageInfo(MFMailDataProvider& provider,
                                                              const MFMailNotificationMessageInfo& info) override;
    void handleBulletinActionResponse(MFMailDataProvider& provider, const noticehub::NHActionResponse& response) override;
    void addSoundToRequestIfNeeded(MFMailDataProvider& provider, noticehub::NHBulletinRequest& request) override;
    void autoFetchNotification(MFMailDataProvider& provider, const gnd::GndNotification& notification) override;

    std::vector<noticehub::NHBulletinRequest> bulletinsWithRequestParametersLastCleared(
        MFMailDataProvider& provider, const noticehub::NHBulletinRequestParameters& parameters,
        const prim::Ref<prim::Dictionary>& lastCleared) override;
    prim::Ref<prim::Dictionary> clearedInfoForClearingAllBulletinsWithLastClearedInfo(
        MFMailDataProvider& provider, const prim::Ref<prim::Dictionary>& lastCleared) override;
    prim::Ref<prim::Dictionary> clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
        MFMailDataProvider& provider, noticehub::Clock::time_point from, noticehub::Clock::time_point to,
        const prim::Ref<prim::Dictionary>& lastCleared) override;
    prim::Ref<prim::Dictionary> clearedInfoForBulletinsLastClearedInfo(MFMailDataProvider& provider,
                                                                       const std::vector<noticehub::NHBulletinRequest>& bulletins,
                                                                       const prim::Ref<prim::Dictionary>& lastCleared) override;
    void updateClearedInfoCutoffDatesForMailboxes(MFMailDataProvider& provider, const MFMessageBulletinsFilter::CutoffTable& cutoffs) override;

    std::string sectionIdentifier(MFMailDataProvider&) override;
    std::string universalSectionIdentifier(MFMailDataProvider&) override;
    noticehub::NHSectionParameters sectionParameters(MFMailDataProvider&) override;
    noticehub::NHSectionInfo defaultSectionInfo(MFMailDataProvider&) override;
    std::vector<noticehub::NHSubsectionInfo> defaultSubsectionInfos(MFMailDataProvider& provider) override;
    std::optional<std::string> displayNameForSubsectionID(MFMailDataProvider& provider, const std::string& subsectionID) override;
    bool migrateSectionInfoOldSectionInfo(MFMailDataProvider&, noticehub::NHSectionInfo& newInfo,
                                          const noticehub::NHSectionInfo& oldInfo) override;

private:
    // Made on first use, bound to the provider that asks (one per provider).
    MFMailBulletinSound& sound(MFMailDataProvider& provider);
    MFMailBulletinClearedInfo& clearedInfo(MFMailDataProvider& provider);

    std::mutex lock_;
    std::unique_ptr<MFMailBulletinSound> sound_;
    std::unique_ptr<MFMailBulletinClearedInfo> clearedInfo_;
    MFMailBulletinRequests actions_;
};

} // namespace tessel::quillon

#endif
