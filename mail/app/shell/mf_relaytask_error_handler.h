// MFRelaytaskErrorHandler: reports a continuation of an activity from
// another device (or a replayed prediction) that failed, and restores the
// interface afterwards. The error builders below make its errors.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_alert_controller.h"

namespace tessel::quillon {

inline constexpr const char* MFRelaytaskErrorDomain = "MFRelaytaskErrorDomain";
inline constexpr const char* kRelaytaskActivityInfoKey = "ceActivityInfo";
inline constexpr const char* kRelaytaskActivityTypeKey = "ceActivityType";
inline constexpr const char* kRelaytaskActivityIsRelaytaskKey = "ceActivityIsRelaytask";
inline constexpr const char* kRelaytaskAlertTypeKey = "alertType";
inline constexpr const char* kRelaytaskAlertTypeError = "relaytaskError";
// The search-index framework's activity type for opening a searchable item.
inline constexpr const char* kSearchableItemActionType = "com.corvex.searchindex.action";
// The localized-description key of an error's user info.
inline constexpr const char* kGndLocalizedDescriptionKey = "NSLocalizedDescription";

// GndError(Relaytask): code -1 with the formatted text as description and
// the context under "ceActivityInfo".
prim::Ref<prim::Error> mailRelaytaskErrorWithActivityContextInfoErrorFormat(
    const prim::Ref<prim::Dictionary>& contextInfo, const std::string& format,
    const std::vector<std::string>& arguments = {});
// Code 101, "Simulated relaytask error.".
prim::Ref<prim::Error> mailRelaytaskSimulatedError();

class MFRelaytaskErrorHandler : public std::enable_shared_from_this<MFRelaytaskErrorHandler> {
public:
    MFRelaytaskErrorHandler() = default;

    void handleRelaytaskError(const prim::Ref<prim::Error>& error);
    void recoverUIAfterRelaytaskFailureWithType(const std::string& activityType);
    // As the alert's delegate; `context` is the alert's context record.
    void alertViewDidDismissWithButtonIndex(const prim::Ref<prim::Dictionary>& context, int64_t buttonIndex);

    const std::function<void()>& recoverUIAfterRelaytaskErrorBlock() const { return recoverBlock_; }
    void setRecoverUIAfterRelaytaskErrorBlock(std::function<void()> block) { recoverBlock_ = std::move(block); }

    // Shows the alert (default: from the shared application's root view
    // controller). Tests replace it.
    using AlertPresenter = std::function<void(const tv::TVAlertControllerPtr&)>;
    void setAlertPresenter(AlertPresenter presenter) { presenter_ = std::move(presenter); }

private:
    std::function<void()> recoverBlock_;
    AlertPresenter presenter_;
};

using MFRelaytaskErrorHandlerRef = std::shared_ptr<MFRelaytaskErrorHandler>;

} // namespace tessel::quillon
