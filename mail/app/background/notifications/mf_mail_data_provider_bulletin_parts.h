// The notification data provider's requests, quick actions, sound, cleared
// bookkeeping and section settings, made of the pieces beside this file
// and bound to the provider that owns them.
#pragma once

#include <memory>
#include <mutex>

#include "mail/app/background/notifications/mf_mail_bulletin_cleared_info.h"
#include "mail/app/background/notifications/mf_mail_bulletin_requests.h"
#include "mail/app/background/notifications/mf_mail_bulletin_sound.h"
#include "mail/app/background/notifications/mf_mail_notification_message_info.h"
#include "mail/app/background/notifications/mf_message_bulletins_filter.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/noticehub/noticehub.h"

namespace tessel::quillon {

// A declaration is enough because the provider is only passed by reference here. The provider's
// header declares the class below in the same way and holds it by unique pointer, so the
// provider's destructor must be defined where that class is complete.
class MFMailDataProvider;

// Belongs to one provider, which is passed to each call and not stored. Always pass the same one,
// because the sound and cleared helpers keep the provider that first caused them to be made.
class MFMailDataProviderBulletinParts {
public:
    // Uses no member and no lock, so it may run from inside the cleared helper's callbacks.
    noticehub::NHBulletinRequest bulletinRequestForMessageInfo(MFMailDataProvider& provider,
                                                              const MFMailNotificationMessageInfo& info);
    void handleBulletinActionResponse(MFMailDataProvider& provider, const noticehub::NHActionResponse& response);
    // Changes the request in place.
    void addSoundToRequestIfNeeded(MFMailDataProvider& provider, noticehub::NHBulletinRequest& request);
    // Hears the automatic fetches' notifications of `center` for the sound.
    void startObservingAutoFetchNotifications(MFMailDataProvider& provider, gnd::GndNotificationCenter& center);

    std::vector<noticehub::NHBulletinRequest> bulletinsWithRequestParametersLastCleared(
        MFMailDataProvider& provider, const noticehub::NHBulletinRequestParameters& parameters,
        const prim::Ref<prim::Dictionary>& lastCleared);
    prim::Ref<prim::Dictionary> clearedInfoForClearingAllBulletinsWithLastClearedInfo(
        MFMailDataProvider& provider, const prim::Ref<prim::Dictionary>& lastCleared);
    prim::Ref<prim::Dictionary> clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
        MFMailDataProvider& provider, noticehub::Clock::time_point from, noticehub::Clock::time_point to,
        const prim::Ref<prim::Dictionary>& lastCleared);
    prim::Ref<prim::Dictionary> clearedInfoForBulletinsLastClearedInfo(MFMailDataProvider& provider,
                                                                       const std::vector<noticehub::NHBulletinRequest>& bulletins,
                                                                       const prim::Ref<prim::Dictionary>& lastCleared);
    // The cutoffs are in seconds since 1970 and are converted before they reach the bookkeeping.
    void updateClearedInfoCutoffDatesForMailboxes(MFMailDataProvider& provider, const MFMessageBulletinsFilter::CutoffTable& cutoffs);

    // Where the provider parameter has no name, here and below, the answer does not depend on it.
    std::string sectionIdentifier(MFMailDataProvider&);
    std::string universalSectionIdentifier(MFMailDataProvider&);
    noticehub::NHSectionParameters sectionParameters(MFMailDataProvider&);
    noticehub::NHSectionInfo defaultSectionInfo(MFMailDataProvider&);
    std::vector<noticehub::NHSubsectionInfo> defaultSubsectionInfos(MFMailDataProvider& provider);
    std::optional<std::string> displayNameForSubsectionID(MFMailDataProvider& provider, const std::string& subsectionID);
    bool migrateSectionInfoOldSectionInfo(MFMailDataProvider&, noticehub::NHSectionInfo& newInfo,
                                          const noticehub::NHSectionInfo& oldInfo);

private:
    // Made on first use, bound to the provider that asks (one per provider).
    MFMailBulletinSound& sound(MFMailDataProvider& provider);
    MFMailBulletinClearedInfo& clearedInfo(MFMailDataProvider& provider);

    // Guards only the creation of the two lazily made helpers. It is not held while they work.
    std::mutex lock_;
    std::unique_ptr<MFMailBulletinSound> sound_;
    // Its callbacks point back to this object, so it must not outlive it.
    std::unique_ptr<MFMailBulletinClearedInfo> clearedInfo_;
    // Made together with this object and used for action responses only. Requests are built by a
    // separate temporary that has an environment.
    MFMailBulletinRequests actions_;
};

} // namespace tessel::quillon
