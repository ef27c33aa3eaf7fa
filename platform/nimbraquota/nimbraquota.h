// NimbraQuota stand-in: the cloud-storage upgrade offer. See README.md.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessel::nimbraquota {

struct NQOffer {
    std::string title;
    bool hidden = false;
};

class NQOfferManager {
public:
    static NQOfferManager& sharedOfferManager();
    std::optional<NQOffer> currentOffer() const;
    void setCurrentOffer(std::optional<NQOffer> offer);
    std::optional<std::string> primaryCloudAccountIdentifier() const;
    void setPrimaryCloudAccountIdentifier(std::optional<std::string> identifier);

private:
    mutable std::mutex mutex_;
    std::optional<NQOffer> offer_;
    std::optional<std::string> primary_;
};

class NQLabel {
public:
    explicit NQLabel(std::string text) : text_(std::move(text)) {}
    const std::string& attributedText() const { return text_; }

private:
    std::string text_;
};

class NQUpgradeButton {
public:
    static bool shouldShowForOffer(const NQOffer& offer) { return !offer.hidden; }
    static std::shared_ptr<NQUpgradeButton> upgradeButton(const NQOffer& offer);
    const NQLabel& titleLabel() const { return label_; }

private:
    explicit NQUpgradeButton(std::string title) : label_(std::move(title)) {}
    NQLabel label_;
};

} // namespace tessel::nimbraquota
