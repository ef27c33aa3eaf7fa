#include "platform/nimbraquota/nimbraquota.h"

#include "platform/foundation/gnd_notification_center.h"

namespace tessel::nimbraquota {

NQOfferManager& NQOfferManager::sharedOfferManager() {
    static auto* manager = new NQOfferManager();
    return *manager;
}

std::optional<NQOffer> NQOfferManager::currentOffer() const {
    std::lock_guard lock(mutex_);
    return offer_;
}

void NQOfferManager::getOfferWithCompletion(const OfferCompletion& completion) const {
    if (completion) completion(currentOffer(), std::nullopt);
}

void NQOfferManager::setCurrentOffer(std::optional<NQOffer> offer) {
    {
        std::lock_guard lock(mutex_);
        offer_ = std::move(offer);
    }
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kNBQCurrentOfferChangedNotification, this);
}

std::optional<std::string> NQOfferManager::primaryCloudAccountIdentifier() const {
    std::lock_guard lock(mutex_);
    return primary_;
}

void NQOfferManager::setPrimaryCloudAccountIdentifier(std::optional<std::string> identifier) {
    std::lock_guard lock(mutex_);
    primary_ = std::move(identifier);
}

std::shared_ptr<NQUpgradeButton> NQUpgradeButton::upgradeButton(const NQOffer& offer) {
    return std::shared_ptr<NQUpgradeButton>(new NQUpgradeButton(offer.title));
}

} // namespace tessel::nimbraquota
