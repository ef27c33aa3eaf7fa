#include "mail/app/background/mf_user_sync_stakeholder.h"

#include "platform/mailengine/mf_network_controller.h"

namespace tessel::quillon {

std::shared_ptr<MFUserSyncStakeholder> MFUserSyncStakeholder::sharedStakeholder() {
    static std::shared_ptr<MFUserSyncStakeholder> stakeholder(new MFUserSyncStakeholder());
    return stakeholder;
}

MFUserSyncStakeholder::MFUserSyncStakeholder() {
    // The network controller tells its observers of every change; the
    // stakeholder has nothing to do with it yet beyond being told.
    networkToken_ = mail::MFNetworkController::sharedInstance().addObserver([](bool) {});
}

MFUserSyncStakeholder::~MFUserSyncStakeholder() {
    mail::MFNetworkController::sharedInstance().removeObserver(networkToken_);
}

bool MFUserSyncStakeholder::isNetworkAvailable() const {
    return mail::MFNetworkController::sharedInstance().isDataAvailable();
}

} // namespace tessel::quillon
