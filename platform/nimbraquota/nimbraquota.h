// NimbraQuota stand-in: the cloud-storage upgrade offer. See README.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessel::nimbraquota {

// Posted on the process notification centre (object: the shared manager)
// whenever the current offer is set.
inline constexpr const char* kNBQCurrentOfferChangedNotification = "NBQCurrentOfferChangedNotification";

struct NQOffer {
    std::string title;
    bool hidden = false;
    int64_t level = 0;
};

class NQOfferManager {
public:
    static NQOfferManager& sharedOfferManager();
    std::optional<NQOffer> currentOffer() const;
    // Answers the current offer, no error; the completion runs before the
    // call returns, on the caller's thread.
    using OfferCompletion = std::function<void(std::optional<NQOffer> offer, std::optional<std::string> error)>;
    void getOfferWithCompletion(const OfferCompletion& completion) const;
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
