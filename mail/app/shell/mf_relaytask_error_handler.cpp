#include "mail/app/shell/mf_relaytask_error_handler.h"

#include "mail/app/model/mf_strings.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_view.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& relaytaskLog() {
    static const log::Logger kLog("com.corvex.mail", "Relaytask");
    return kLog;
}


void presentFromRoot(const tv::TVAlertControllerPtr& alert) {
    std::shared_ptr<tv::TVViewController> root;
    auto app = tv::TVApplication::sharedApplication();
    if (app && app->keyWindow()) root = app->keyWindow()->rootViewController();
    if (!root) return;
    while (root->presentedViewController() && !root->presentedViewController()->isBeingDismissed())
        root = root->presentedViewController();
    root->presentViewControllerAnimatedCompletion(alert, true);
}

} // namespace

prim::Ref<prim::Error> mailRelaytaskErrorWithActivityContextInfoErrorFormat(const prim::Ref<prim::Dictionary>& contextInfo,
                                                                            const std::string& format,
                                                                            const std::vector<std::string>& arguments) {
    std::string text = gnd::GndStringWithFormat(format, arguments);
    auto info = prim::Dictionary::make();
    info->set(kGndLocalizedDescriptionKey, text);
    if (contextInfo) info->set(kRelaytaskActivityInfoKey, prim::deepCopy(contextInfo));
    return prim::makeError(MFRelaytaskErrorDomain, -1, text, info);
}

prim::Ref<prim::Error> mailRelaytaskSimulatedError() {
    const std::string text = "Simulated relaytask error.";
    return prim::makeError(MFRelaytaskErrorDomain, 101, text, prim::dict({{kGndLocalizedDescriptionKey, text}}));
}

void MFRelaytaskErrorHandler::handleRelaytaskError(const prim::Ref<prim::Error>& error) {
    relaytaskLog().error("#Relay-Task Continuation failed: %{public}s",
                         error ? error->domain() + " " + std::to_string(error->code()) : std::string("(null)"));
    prim::Ref<prim::Dictionary> context;
    if (error && error->userInfo()) context = error->userInfo()->getDict(kRelaytaskActivityInfoKey);
    std::string type = context ? context->getString(kRelaytaskActivityTypeKey).value_or(std::string()) : std::string();
    int64_t flag = context ? context->getInt(kRelaytaskActivityIsRelaytaskKey).value_or(0) : 0;

    if (type == kSearchableItemActionType) {
        recoverUIAfterRelaytaskFailureWithType(type);
        return;
    }
    std::string title = MFLocalizedString(flag == 2 ? "VESPER_PREDICTION_FAILED_ERROR_TITLE" : "RELAYTASK_FAILED_ERROR_TITLE");
    std::string message = MFLocalizedString(flag == 2 ? "VESPER_PREDICTION_FAILED_ERROR_BODY" : "RELAYTASK_FAILED_ERROR_BODY");
    if (error && error->domain() != MFRelaytaskErrorDomain && !error->message().empty()) message = error->message();

    auto alertContext = context ? prim::deepCopy(context) : prim::Dictionary::make();
    alertContext->set(kRelaytaskAlertTypeKey, kRelaytaskAlertTypeError);

    auto alert = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(title, message,
                                                                                      tv::TVAlertControllerStyle::Alert);
    std::weak_ptr<MFRelaytaskErrorHandler> weak = weak_from_this();
    alert->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
        MFLocalizedString("OK"), tv::TVAlertActionStyle::Cancel, [weak, alertContext](tv::TVAlertAction&) {
            if (auto self = weak.lock()) self->alertViewDidDismissWithButtonIndex(alertContext, 0);
        }));
    if (presenter_) {
        presenter_(alert);
    } else {
        presentFromRoot(alert);
    }
}

void MFRelaytaskErrorHandler::recoverUIAfterRelaytaskFailureWithType(const std::string& activityType) {
    if (recoverBlock_) {
        auto block = std::move(recoverBlock_);
        recoverBlock_ = nullptr;
        block();
        return;
    }
    relaytaskLog().error("Tried to recover from relaytask failure %{public}s but recoverUIHandlerBlock is nil", activityType);
}

void MFRelaytaskErrorHandler::alertViewDidDismissWithButtonIndex(const prim::Ref<prim::Dictionary>& context,
                                                                 int64_t buttonIndex) {
    (void)buttonIndex; // every button ends the failed continuation alike
    if (!context) return;
    if (context->getString(kRelaytaskAlertTypeKey) != std::optional<std::string>(kRelaytaskAlertTypeError)) return;
    recoverUIAfterRelaytaskFailureWithType(context->getString(kRelaytaskActivityTypeKey).value_or(std::string()));
}

} // namespace tessel::quillon
